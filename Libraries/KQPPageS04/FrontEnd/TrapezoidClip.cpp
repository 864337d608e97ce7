// Trapezoid clipping: each subject trapezoid against the clip trapezoids it meets. Containment and
// disjointness are decided first; the general case clips the subject's polygon against the clip
// trapezoid's two sides and cuts the result back into trapezoids.
#include "TrapezoidClip.h"

#include "FillDeps.h"
#include "GClip.h"
#include "Trapezoid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Wide = __int128;

int64_t trunc_to_int64(double v)
{
    if (!(v == v)) {
        return 0;
    }
    return static_cast<int64_t>(std::clamp(v, -9.2e18, 9.2e18));
}

int32_t trunc_to_int32(double v)
{
    if (!(v == v)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// x of the line (x0, y0)-(x1, y1) at y, in double.
double line_x(double x0, double y0, double x1, double y1, double y)
{
    if (y1 == y0) {
        return x0;
    }
    return x0 + (y - y0) * (x1 - x0) / (y1 - y0);
}

double side_x(const trapezoid* t, bool left, double y)
{
    if (left) {
        return line_x(t->leftTop, t->top, t->leftBottom, t->bottom, y);
    }
    return line_x(t->rightTop, t->top, t->rightBottom, t->bottom, y);
}

bool steep(const edge* e)
{
    return e != nullptr && (e->step >= 16 || e->step <= -16);
}

// One polygon vertex: x in 1/16 pixel, y in 1/16 pixel shifted left by kShift.
struct Node {
    int64_t x;
    int64_t y;
    edge* side;   // the edge along which the side starting here runs; null for a cut
};

constexpr int kMaxNodes = 16;

struct Polygon {
    int count = 0;
    Node nodes[kMaxNodes];

    void Add(const Node& n)
    {
        if (count > 0 && nodes[count - 1].x == n.x && nodes[count - 1].y == n.y) {
            nodes[count - 1].side = n.side;   // merged: the later side wins
            return;
        }
        if (count < kMaxNodes) {
            nodes[count++] = n;
        }
    }
};

// A line in polygon units.
struct Line {
    int64_t x0, y0, x1, y1;
};

template <int kShift>
Line edge_line(const edge* e)
{
    return Line{e->xTop, int64_t(e->yTop) << kShift, e->xBottom, int64_t(e->yBottom) << kShift};
}

// 0 outside, 1 on, 2 inside; side 1 is the clip's left edge (inside to its right), 0 its right.
int is_inside(int64_t x, int64_t y, int side, const Line& e)
{
    const int64_t lo = std::min(e.x0, e.x1), hi = std::max(e.x0, e.x1);
    if (x < lo) {
        return side == 1 ? 0 : 2;
    }
    if (x > hi) {
        return side == 1 ? 2 : 0;
    }
    const Wide c = Wide(e.y1 - e.y0) * (e.x0 - x) + Wide(y - e.y0) * (e.x1 - e.x0);
    if (c == 0) {
        return 1;
    }
    if (side == 1) {
        return c < 0 ? 2 : 0;
    }
    return c > 0 ? 2 : 0;
}

// Crossing of the polygon side prev -> cur with the clip line.
Node intersect(const Node& prev, const Node& cur, const Line& sideLine, const Line& clipLine, edge* clipEdge,
               bool leaving)
{
    Node out{};
    out.side = leaving ? clipEdge : prev.side;
    const double ax = double(sideLine.x0), ay = double(sideLine.y0);
    const double adx = double(sideLine.x1 - sideLine.x0), ady = double(sideLine.y1 - sideLine.y0);
    const int64_t ymin = std::min(prev.y, cur.y), ymax = std::max(prev.y, cur.y);
    const Node& upper = prev.y <= cur.y ? prev : cur;
    const Node& lower = prev.y <= cur.y ? cur : prev;
    if (clipLine.x0 == clipLine.x1) {
        // A vertical clip side: the crossing sits exactly on it.
        const int64_t x = clipLine.x0;
        if (sideLine.x1 == sideLine.x0) {
            out.x = cur.x;
            out.y = cur.y;
            return out;
        }
        int64_t y = trunc_to_int64(ay + (double(x) - ax) * ady / adx);
        y = std::clamp(y, ymin, ymax);
        out.x = x;
        out.y = y;
        return out;
    }
    const Wide bdx = clipLine.x1 - clipLine.x0, bdy = clipLine.y1 - clipLine.y0;
    const Wide den = Wide(sideLine.x1 - sideLine.x0) * bdy - Wide(sideLine.y1 - sideLine.y0) * bdx;
    if (den == 0) {
        out.x = cur.x;
        out.y = cur.y;
        return out;
    }
    const Wide num = Wide(clipLine.x0 - sideLine.x0) * bdy - Wide(clipLine.y0 - sideLine.y0) * bdx;
    const double t = double(num) / double(den);
    const int64_t x = trunc_to_int64(ax + adx * t);
    const int64_t y = trunc_to_int64(ay + ady * t);
    if (y < ymin) {
        out.x = upper.x;
        out.y = upper.y;
    } else if (y > ymax) {
        out.x = lower.x;
        out.y = lower.y;
    } else {
        // A crossing lies on the side: keep it within the side's x range against rounding.
        out.x = std::clamp(x, std::min(prev.x, cur.x), std::max(prev.x, cur.x));
        out.y = y;
    }
    return out;
}

template <int kShift>
Line polygon_side_line(const Node& prev, const Node& cur)
{
    if (prev.side != nullptr) {
        return edge_line<kShift>(prev.side);
    }
    return Line{prev.x, prev.y, cur.x, cur.y};
}

// One pass of polygon clipping against one clip side: keep the inside, add the crossings.
template <int kShift>
void clip_pass(const Polygon& in, Polygon* out, int side, edge* clipEdge)
{
    out->count = 0;
    if (in.count == 0) {
        return;
    }
    const Line clipLine = edge_line<kShift>(clipEdge);
    int cls[kMaxNodes];
    for (int i = 0; i < in.count; ++i) {
        cls[i] = is_inside(in.nodes[i].x, in.nodes[i].y, side, clipLine);
    }
    for (int i = 0; i < in.count; ++i) {
        const int p = (i + in.count - 1) % in.count;
        const Node& prev = in.nodes[p];
        const Node& cur = in.nodes[i];
        const bool pin = cls[p] != 0, cin = cls[i] != 0;
        if (pin && cin) {
            out->Add(cur);
        } else if (pin && !cin) {
            Node x{};
            if (cls[p] == 1) {
                x = prev;
                x.side = clipEdge;
            } else {
                x = intersect(prev, cur, polygon_side_line<kShift>(prev, cur), clipLine, clipEdge, true);
            }
            out->Add(x);
        } else if (!pin && cin) {
            Node x{};
            if (cls[i] == 1) {
                x = cur;
                x.side = prev.side;
            } else {
                x = intersect(prev, cur, polygon_side_line<kShift>(prev, cur), clipLine, clipEdge, false);
            }
            out->Add(x);
            out->Add(cur);
        }
    }
    if (out->count > 1 && out->nodes[out->count - 1].x == out->nodes[0].x &&
        out->nodes[out->count - 1].y == out->nodes[0].y) {
        --out->count;
    }
}

struct Piece {
    int64_t top, bottom;
    int32_t leftTop, leftBottom, rightTop, rightBottom;
    edge* leftEdge;
    edge* rightEdge;
};

template <int kShift>
uint16_t output_piece(const Piece& p, GDFillType type, device* dev)
{
    // The two trapezoid records differ only in their top and bottom (1/16 or 1/65536 pixel).
    auto sides = [&p](auto& t) {
        t.leftTop = p.leftTop;
        t.leftBottom = p.leftBottom;
        t.rightTop = p.rightTop;
        t.rightBottom = p.rightBottom;
        t.leftEdge = p.leftEdge;
        t.rightEdge = p.rightEdge;
    };
    if constexpr (kShift == 0) {
        trapezoid t{};
        t.top = static_cast<int32_t>(p.top);
        t.bottom = static_cast<int32_t>(p.bottom);
        sides(t);
        return dOutputTrapezoid(&t, type, dev);
    } else {
        DLTrapez t{};
        t.top = p.top;
        t.bottom = p.bottom;
        sides(t);
        return dOutputTrapezoid64(&t, type, dev);
    }
}

// Cuts a convex polygon at every vertex y into trapezoids between two of its sides.
template <int kShift>
uint16_t simple_divide(const Polygon& poly, GDFillType type, device* dev)
{
    const int n = poly.count;
    int64_t ys[kMaxNodes];
    int yc = 0;
    for (int i = 0; i < n; ++i) {
        ys[yc++] = poly.nodes[i].y;
    }
    std::sort(ys, ys + yc);
    yc = static_cast<int>(std::unique(ys, ys + yc) - ys);
    if (yc < 2) {
        if (type != 2) {
            return 0;
        }
        int64_t lo = poly.nodes[0].x, hi = poly.nodes[0].x;
        for (int i = 1; i < n; ++i) {
            lo = std::min(lo, poly.nodes[i].x);
            hi = std::max(hi, poly.nodes[i].x);
        }
        Piece p{ys[0], ys[0], int32_t(lo), int32_t(lo), int32_t(hi), int32_t(hi), nullptr, nullptr};
        return output_piece<kShift>(p, type, dev);
    }
    for (int b = 0; b + 1 < yc; ++b) {
        const int64_t ya = ys[b], yb = ys[b + 1];
        const double ym = (double(ya) + double(yb)) * 0.5;
        int found = 0;
        int sideIndex[2] = {-1, -1};
        double mid[2] = {0, 0};
        for (int i = 0; i < n && found < 2; ++i) {
            const Node& a = poly.nodes[i];
            const Node& c = poly.nodes[(i + 1) % n];
            const int64_t lo = std::min(a.y, c.y), hi = std::max(a.y, c.y);
            if (lo == hi || lo > ya || hi < yb) {
                continue;
            }
            sideIndex[found] = i;
            mid[found] = line_x(double(a.x), double(a.y), double(c.x), double(c.y), ym);
            ++found;
        }
        if (found < 2) {
            continue;
        }
        int li = 0, ri = 1;
        if (mid[1] < mid[0]) {
            std::swap(li, ri);
        }
        const Node& la = poly.nodes[sideIndex[li]];
        const Node& lc = poly.nodes[(sideIndex[li] + 1) % n];
        const Node& ra = poly.nodes[sideIndex[ri]];
        const Node& rc = poly.nodes[(sideIndex[ri] + 1) % n];
        // A cut between two vertices is placed on the side's edge line: the vertices are
        // truncated, and a corner between them would pull a one-row piece's bound inside the
        // edge's own pixels.
        auto at = [](const Node& p, const Node& q, int64_t y) {
            if (y == p.y) {
                return int32_t(std::clamp<int64_t>(p.x, INT32_MIN, INT32_MAX));
            }
            if (y == q.y) {
                return int32_t(std::clamp<int64_t>(q.x, INT32_MIN, INT32_MAX));
            }
            if (const edge* e = p.side; e != nullptr && e->yBottom != e->yTop) {
                const double ey0 = double(int64_t(e->yTop) << kShift);
                const double ey1 = double(int64_t(e->yBottom) << kShift);
                return trunc_to_int32(line_x(e->xTop, ey0, e->xBottom, ey1, double(y)));
            }
            return trunc_to_int32(line_x(double(p.x), double(p.y), double(q.x), double(q.y), double(y)));
        };
        Piece p{};
        p.top = ya;
        p.bottom = yb;
        p.leftTop = at(la, lc, ya);
        p.leftBottom = at(la, lc, yb);
        p.rightTop = at(ra, rc, ya);
        p.rightBottom = at(ra, rc, yb);
        p.leftEdge = la.side;
        p.rightEdge = ra.side;
        if (p.leftEdge == nullptr || p.rightEdge == nullptr) {
            continue;
        }
        const uint16_t status = output_piece<kShift>(p, type, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// The general intersection of S (already limited to the band) with C.
template <int kShift>
uint16_t clip_polygon(const trapezoid& s, int64_t top, int64_t bottom, const trapezoid& c, GDFillType type,
                      device* dev)
{
    // S's corners at the band's top and bottom, on S's own edge lines.
    auto sx = [&](bool left, int64_t y) -> int64_t {
        const edge* e = left ? s.leftEdge : s.rightEdge;
        const double yy = double(y) / double(int64_t(1) << kShift);
        if (e != nullptr && e->yBottom != e->yTop) {
            return trunc_to_int64(line_x(e->xTop, e->yTop, e->xBottom, e->yBottom, yy));
        }
        return trunc_to_int64(side_x(&s, left, yy));
    };
    Polygon a;
    a.Add(Node{sx(true, top), top, nullptr});
    a.Add(Node{sx(false, top), top, s.rightEdge});
    if (bottom != top) {
        a.Add(Node{sx(false, bottom), bottom, nullptr});
        a.Add(Node{sx(true, bottom), bottom, s.leftEdge});
    } else {
        a.nodes[0].side = s.leftEdge;
    }
    Polygon b;
    clip_pass<kShift>(a, &b, 0, c.rightEdge);
    Polygon r;
    clip_pass<kShift>(b, &r, 1, c.leftEdge);
    for (int i = 0; i < r.count; ++i) {
        if (r.nodes[i].y < top || r.nodes[i].y > bottom) {
            return 0;
        }
    }
    if (r.count >= 3) {
        return simple_divide<kShift>(r, type, dev);
    }
    if (r.count == 2) {
        const Node& p = r.nodes[0];
        const Node& q = r.nodes[1];
        if (p.y == q.y && type != 2) {
            return 0;
        }
        const Node& u = p.y <= q.y ? p : q;
        const Node& l = p.y <= q.y ? q : p;
        Piece piece{u.y, l.y, int32_t(u.x), int32_t(l.x), int32_t(u.x), int32_t(l.x), p.side, q.side};
        if (piece.leftEdge == nullptr) {
            piece.leftEdge = piece.rightEdge;
        }
        if (piece.rightEdge == nullptr) {
            piece.rightEdge = piece.leftEdge;
        }
        return output_piece<kShift>(piece, type, dev);
    }
    if (r.count == 1 && type == 2) {
        Piece piece{r.nodes[0].y, r.nodes[0].y, int32_t(r.nodes[0].x), int32_t(r.nodes[0].x),
                    int32_t(r.nodes[0].x), int32_t(r.nodes[0].x), nullptr, nullptr};
        return output_piece<kShift>(piece, type, dev);
    }
    return 0;
}

enum class Relation { Disjoint, SubjectInside, ClipInside, Other };

Relation classify(const trapezoid& s, const trapezoid& c, int32_t top, int32_t bottom)
{
    const double ys[2] = {double(top), double(bottom)};
    bool disjointLeft = true, disjointRight = true, sInside = true, cInside = true;
    for (double y : ys) {
        const double sl = side_x(&s, true, y), sr = side_x(&s, false, y);
        const double cl = side_x(&c, true, y), cr = side_x(&c, false, y);
        disjointLeft = disjointLeft && sr <= cl;
        disjointRight = disjointRight && sl >= cr;
        sInside = sInside && cl <= sl && sr <= cr;
        cInside = cInside && sl <= cl && cr <= sr;
    }
    if (disjointLeft || disjointRight) {
        return Relation::Disjoint;
    }
    if (sInside) {
        return Relation::SubjectInside;
    }
    if (cInside) {
        return Relation::ClipInside;
    }
    return Relation::Other;
}

// x of S's side at y on its own edge line (double, truncated), as the polygon corners are.
int32_t subject_x(const trapezoid& s, bool left, int32_t y)
{
    const edge* e = left ? s.leftEdge : s.rightEdge;
    if (e != nullptr && e->yBottom != e->yTop) {
        return trunc_to_int32(line_x(e->xTop, e->yTop, e->xBottom, e->yBottom, y));
    }
    return trunc_to_int32(side_x(&s, left, y));
}

// When the next clip trapezoid starts where C ends and S reaches below, the rest of S starts
// there (the list is sorted by top: no later clip trapezoid covers a row above it). Pieces that
// later clip trapezoids keep whole then carry corners of their own rows, not S's, and a clip
// collected through this one stays exact.
void advance_past(trapezoid* s, const trapezoid* c)
{
    const trapezoid* next = c->next;
    if (next == nullptr || next->top != c->bottom || s->bottom <= c->bottom || s->top >= c->bottom) {
        return;
    }
    s->leftTop = subject_x(*s, true, c->bottom);
    s->rightTop = subject_x(*s, false, c->bottom);
    s->top = c->bottom;
}

// S against one clip trapezoid; *whole is set when S lay wholly inside C.
uint16_t clip_one(trapezoid* s, trapezoid* c, GDFillType type, device* dev, bool* whole)
{
    *whole = false;
    if (c->leftEdge == nullptr || c->rightEdge == nullptr || s->leftEdge == nullptr ||
        s->rightEdge == nullptr) {
        return 0;   // zero-height pieces hold no area
    }
    const int32_t top = std::max(s->top, c->top);
    const int32_t bottom = std::min(s->bottom, c->bottom);
    if (top > bottom || (top == bottom && type != 2)) {
        return 0;
    }
    // Sides between the corners lie between the corners' x: pieces apart by more than that (and
    // a sixteenth for the truncation) are disjoint, as classify would find at greater cost. A
    // clip of many glyphs meets each small subject with mostly such pieces.
    if (int64_t(std::max(c->rightTop, c->rightBottom)) <
            int64_t(std::min(s->leftTop, s->leftBottom)) - 1 ||
        int64_t(std::min(c->leftTop, c->leftBottom)) >
            int64_t(std::max(s->rightTop, s->rightBottom)) + 1) {
        return 0;
    }
    switch (classify(*s, *c, top, bottom)) {
    case Relation::Disjoint:
        return 0;
    case Relation::SubjectInside:
        if (top == s->top && bottom == s->bottom) {
            *whole = true;
            return dOutputTrapezoid(s, type, dev);
        }
        return dOutputTrapezoid2(s, top, bottom, type, dev);
    case Relation::ClipInside:
        return dOutputTrapezoid2(c, top, bottom, type, dev);
    case Relation::Other:
        break;
    }
    if (steep(s->leftEdge) || steep(s->rightEdge) || steep(c->leftEdge) || steep(c->rightEdge)) {
        return clip_polygon<12>(*s, int64_t(top) << 12, int64_t(bottom) << 12, *c, type, dev);
    }
    return clip_polygon<0>(*s, top, bottom, *c, type, dev);
}

}  // namespace

uint16_t RectRegionClip(trapezoid* subject, trapezoid* rectangle, GDFillType type, device* dev)
{
    bool whole = false;
    return clip_one(subject, rectangle, type, dev, &whole);
}

uint16_t dClipTrapezoid(trapezoid* s, GClip* clip, GDFillType type, device* dev)
{
    if (clip->cursor == nullptr) {
        return 0;
    }
    const GDBox sbox{std::min(s->leftTop, s->leftBottom), std::max(s->rightTop, s->rightBottom), s->top,
                     s->bottom};
    const GDVisibility visibility = dIsVisible(sbox, clip->box, clip->rectangular);
    if (visibility == 1) {
        return 0;
    }
    if (clip->rectangular) {
        if (visibility == 0 && dev->pageMode != 3) {
            return dOutputTrapezoid(s, type, dev);
        }
        return RectRegionClip(s, clip->cursor, type, dev);
    }
    if (s->leftTop == s->leftBottom && s->rightTop == s->rightBottom && sbox.left <= clip->box.left &&
        sbox.right >= clip->box.right && sbox.top <= clip->box.top && sbox.bottom >= clip->box.bottom) {
        for (trapezoid* c = clip->cursor; c != nullptr; c = c->next) {
            const uint16_t status = dOutputTrapezoid(c, type, dev);
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }
    while (clip->cursor != nullptr && clip->cursor->bottom < s->top) {
        clip->cursor = clip->cursor->next;
    }
    trapezoid rest = *s;   // advanced past each clip trapezoid it leaves
    for (trapezoid* c = clip->cursor; c != nullptr && c->top <= rest.bottom; c = c->next) {
        if (c->bottom < rest.top) {
            continue;   // ends above what is left of S: nothing to cut, nothing to advance past
        }
        bool whole = false;
        const uint16_t status = clip_one(&rest, c, type, dev, &whole);
        if (status != 0 || whole) {
            return status;
        }
        advance_past(&rest, c);
    }
    return 0;
}

// Caps at the open ends of wide strokes, joins between neighbouring pieces (bevel, miter, round)
// and the digital disks of round caps, kept per half width and scale for the whole page.
#include "Fill.h"
#include "GClip.h"
#include "GPath.h"
#include "Parallelogram.h"
#include "StrokeShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Upper bound in bytes for the page's list of cap disks; gInitRound starts the list again when a
// new shape would pass it.
constexpr size_t kRoundListBytes = 256 * 1024;

bool box_inside(const GBox& b, const GBox& area)
{
    return b.left >= area.left && b.right <= area.right && b.top >= area.top && b.bottom <= area.bottom;
}

// Edges gathered so far are thrown away so that the next polygon does not begin with leftovers;
// the caller's status is handed back unchanged.
uint16_t fail_edges(uint16_t status, device* dev)
{
    GDDisposeEdge(dev);
    return status;
}

// Cross product of a-b and b-c: from (0,0) through (1,0) to (1,1) it is +1. A mirroring matrix
// (sign -1) flips the result, so that the sign keeps naming the same side of the offset. Doubles
// avoid integer overflow with 16.16 input.
double turn_of(double ax, double ay, double bx, double by, double cx, double cy, short sign)
{
    double t = (bx - ax) * (cy - by) - (cx - bx) * (by - ay);
    return sign == -1 ? -t : t;
}

struct DP {
    double x, y;
};

// A piece in double: exact for both number forms, so that join edges meet the pieces' sides.
struct DPar {
    DP corners[4];
    DP start, end, offset;
};

DPar to_dpar(const RectAngle& r)
{
    DPar d;
    if (r.kind == 0) {
        const FixedGParallelo& f = r.fixed;
        auto cv = [](GDPoint p) { return DP{p.x / 65536.0, p.y / 65536.0}; };
        for (int i = 0; i < 4; ++i) d.corners[i] = cv(f.corners[i]);
        d.start = cv(f.start);
        d.end = cv(f.end);
        d.offset = cv(f.offset);
    } else {
        const GParallelo& f = r.flt;
        auto cv = [](DRPoint p) { return DP{p.x, p.y}; };
        for (int i = 0; i < 4; ++i) d.corners[i] = cv(f.corners[i]);
        d.start = cv(f.start);
        d.end = cv(f.end);
        d.offset = cv(f.offset);
    }
    return d;
}

// Values that came from 16.16 were divided by a power of two, so they return here bit for bit;
// others are truncated towards zero.
int32_t fx(double v)
{
    return static_cast<int32_t>(v * 65536.0);
}

DRPoint fl(DP p)
{
    return DRPoint{float(p.x), float(p.y)};
}

// Corners of a join; side follows the turn: positive takes the +offset side.
struct JoinCorners {
    DP p, outerPrev, innerPrev, outerNext, innerNext;
};

// Corners 0 and 3 lie at a piece's start and 1 and 2 at its end, with 0 and 1 on the +offset side.
// The join therefore takes 1 and 2 from the previous piece and 0 and 3 from the next.
JoinCorners corners_of(const DPar& prev, const DPar& next, bool positive)
{
    JoinCorners j;
    j.p = prev.end;
    j.outerPrev = positive ? prev.corners[1] : prev.corners[2];
    j.innerPrev = positive ? prev.corners[2] : prev.corners[1];
    j.outerNext = positive ? next.corners[0] : next.corners[3];
    j.innerNext = positive ? next.corners[3] : next.corners[0];
    return j;
}

// A closed polygon whose first and last edges lie on the two pieces' sides: those edges take the
// sides' digital lines so that the join meets the pieces without gaps or double pixels.
uint16_t fill_join_polygon(const JoinCorners& j, const DP* middle, int middleCount, gstate* gs, device* dev)
{
    // Three points are fixed, so there is room for at most five middle points; a bevel passes none
    // and a miter passes its tip.
    DP pts[8];
    int n = 0;
    pts[n++] = j.p;
    pts[n++] = j.outerPrev;
    for (int i = 0; i < middleCount; ++i) {
        pts[n++] = middle[i];
    }
    pts[n++] = j.outerNext;
    GBox box{float(pts[0].x), float(pts[0].x), float(pts[0].y), float(pts[0].y)};
    for (int i = 1; i < n; ++i) {
        gEncloseWithBox(float(pts[i].x), float(pts[i].y), &box);
    }
    if (gIsVisible(box, gs->clip.floatBox) == 1) {
        return 0;
    }
    // One choice for the whole polygon: if its box lies in the fixed area all edges are added in
    // 16.16, otherwise all go through the float pre-clip.
    const bool inside = box_inside(box, _FIXED_AREA);
    for (int i = 0; i < n; ++i) {
        const DP a = pts[i], b = pts[(i + 1) % n];
        uint16_t status;
        const bool first = i == 0, last = i == n - 1;
        if (first || last) {
            // The first edge runs along the previous piece's end side and the last along the next
            // piece's start side. The full side is passed with the shorter edge, and both point
            // the same way.
            const DP l0 = first ? j.innerPrev : j.outerNext, l1 = first ? j.outerPrev : j.innerNext;
            status = inside ? GDAppendJoinerEdge(fx(l0.x), fx(l0.y), fx(l1.x), fx(l1.y), fx(a.x), fx(a.y), fx(b.x),
                                                 fx(b.y), dev)
                            : gPreClipForJoin(fl(l0), fl(l1), fl(a), fl(b), dev);
        } else {
            status = inside ? GDAppendEdge(fx(a.x), fx(a.y), fx(b.x), fx(b.y), dev) : gPreClip(fl(a), fl(b), dev);
        }
        if (status != 0) {
            return fail_edges(status, dev);
        }
    }
    GDCloseEdge(dev);
    // Painting gets a copy of the clip, so that gs->clip keeps its state for the pieces that
    // follow.
    GClip working = gs->clip;
    return GDPaintSimple(&working, 0, dev);
}

// The next piece starts where the previous one ends, so three points are enough for the turn.
double join_turn(const DPar& prev, const DPar& next, short sign)
{
    return turn_of(prev.start.x, prev.start.y, prev.end.x, prev.end.y, next.end.x, next.end.y, sign);
}

// Truncates towards zero to eighths: 0.99 becomes 0.875 and -0.3 becomes -0.25. Anything shorter
// than an eighth becomes 0, which the callers test for.
double cut8(double v)
{
    return std::trunc(v * 8.0) / 8.0;
}

// Finds the tip where the two outer sides meet and fills p, outer corner, tip, outer corner. When
// the miter limit is passed it leaves out the tip, which gives a bevel.
uint16_t miter_join(const DPar& prev, const DPar& next, bool bothFixed, gstate* gs, device* dev)
{
    const double t = join_turn(prev, next, gs->matrix.determinantSign);
    double ax = cut8(prev.offset.x), ay = cut8(prev.offset.y);
    double bx = cut8(next.offset.x), by = cut8(next.offset.y);
    if (t == 0 || (ax == 0 && ay == 0) || (bx == 0 && by == 0)) {
        return 0;
    }
    // k is the tangent of half the angle between the offsets. Two equivalent quotients exist, and
    // the one with the larger denominator is used. For offsets (2,0) and (0,2) k is 1 and the tip
    // lies at (2,2) from the joint.
    double s = ay + by, n = ax - bx;
    if (std::fabs(ax + bx) > std::fabs(ay + by)) {
        s = ax + bx;
        n = by - ay;
    }
    // The larger sum is zero only when the offsets are opposite, as where the line turns straight
    // back; the sides are then parallel and have no tip.
    if (s == 0) {
        return 0;
    }
    const double k = n / s;
    double mx = ax - ay * k, my = ay + ax * k;
    const double d1x = cut8(prev.end.x - prev.start.x), d1y = cut8(prev.end.y - prev.start.y);
    const double d2x = cut8(next.end.x - next.start.x), d2y = cut8(next.end.y - next.start.y);
    bool bevel;
    if (bothFixed && gs->matrix.unitOrientation == 1 && d1x * d2x + d1y * d2y >= 0) {
        // At most 90 degrees: the miter ratio is at most sqrt 2.
        bevel = gs->miterLimitFixed != -1 && gs->miterLimitFixed <= 92679;
    } else {
        // The tip is found in user space, where both offsets are half the line width across
        // their pieces; under a matrix that scales unevenly the device offsets differ in
        // length and the same formula there would miss the corner (a notch at the join).
        DRPoint da{float(ax), float(ay)}, db{float(bx), float(by)}, ua{}, ub{};
        DTransform(&da, &ua, &gs->matrix.inverse);
        DTransform(&db, &ub, &gs->matrix.inverse);
        double us = double(ua.y) + ub.y, un = double(ua.x) - ub.x;
        if (std::fabs(double(ua.x) + ub.x) > std::fabs(double(ua.y) + ub.y)) {
            us = double(ua.x) + ub.x;
            un = double(ub.y) - ua.y;
        }
        if (us == 0) {
            return 0;
        }
        const double uk = un / us;
        DRPoint um{float(ua.x - ua.y * uk), float(ua.y + ua.x * uk)}, dm{};
        // The distance from joint to tip is compared with halfMiter in user space; only afterwards
        // is the tip taken back to device space for drawing.
        const double len = um.x == 0 ? std::fabs(um.y) : um.y == 0 ? std::fabs(um.x) : std::hypot(um.x, um.y);
        bevel = len > gs->halfMiter;
        gs->matrix.dTransformFn(&um, &dm, &gs->matrix.ctm);
        mx = dm.x;
        my = dm.y;
    }
    const JoinCorners j = corners_of(prev, next, t > 0);
    if (bevel) {
        return fill_join_polygon(j, nullptr, 0, gs, dev);
    }
    // The tip was worked out from the +offset side; for a negative turn the outer side is the
    // opposite one, so the vector is mirrored through the joint.
    if (t < 0) {
        mx = -mx;
        my = -my;
    }
    const DP tip{j.p.x + mx, j.p.y + my};
    return fill_join_polygon(j, &tip, 1, gs, dev);
}

// Gives degrees from 0 up to 360, because atan2 returns negative angles for the lower half.
double angle_of(DP v)
{
    double a = std::atan2(double(v.y), double(v.x)) * 180.0 / kPi;
    return a < 0 ? a + 360.0 : a;
}

// Paints the join in two parts: the bevel triangle, then the round segment between the bevel's
// outer edge and the arc. A straight continuation has no triangle.
uint16_t round_join(const DPar& prev, const DPar& next, gstate* gs, device* dev)
{
    const double t = join_turn(prev, next, gs->matrix.determinantSign);
    const JoinCorners j = corners_of(prev, next, t >= 0);
    if (t != 0) {
        (void)fill_join_polygon(j, nullptr, 0, gs, dev);   // the arc is drawn whatever happens here
    }
    const double radius = double(gs->halfWidth) * gs->scaleFactor;
    const DP va{j.outerPrev.x - j.p.x, j.outerPrev.y - j.p.y}, vb{j.outerNext.x - j.p.x, j.outerNext.y - j.p.y};
    const double aa = angle_of(va), ab = angle_of(vb);
    // The angle is cut to tenths of a degree and the shorter way round is taken: 350 and 10 differ
    // by 340, which becomes 20.
    double delta = std::floor(std::fabs(ab - aa) * 10.0) / 10.0;
    if (delta > 180.0) {
        delta = 360.0 - delta;
    }
    // The arc starts at the corner from which positive rotation by delta reaches the other.
    double forward = ab - aa;
    if (forward < 0) {
        forward += 360.0;
    }
    // From 350 to 10 forward is 20, so the arc starts at the previous piece's corner; from 10 to
    // 350 it is 340, so it starts at the next piece's corner.
    const bool fromPrev = forward <= 180.0;
    const DP startC = fromPrev ? j.outerPrev : j.outerNext, endC = fromPrev ? j.outerNext : j.outerPrev;
    // A radius that does not fit 16.16 gets no arc, and the join stays a bevel.
    if (radius * 65536.0 > 2147483647.0) {
        return 0;
    }
    const int r16 = int(radius * 65536.0);
    const int q = int(delta / 90.0);
    // Whole quarter turns and the rest are counted apart: 135 degrees gives one quarter plus a
    // section count for 45 degrees.
    const int sections = q * Get_Section(r16, 90 << 16, gs->flatnessFixed) +
                         Get_Section(r16, int((delta - 90.0 * q) * 65536.0), gs->flatnessFixed);
    if (sections <= 0) {
        return 0;
    }
    const double theta = (delta / sections) * kPi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    // Chord end -> start, the steps along the arc, the exact end corner.
    DRPoint pts[256];
    // The limit keeps the points within the array: two corners and at most 249 steps make 251 of
    // 256.
    const int steps = std::min(sections, 250);
    int n = 0;
    pts[n++] = fl(endC);
    pts[n++] = fl(startC);
    double dx = startC.x - j.p.x, dy = startC.y - j.p.y;
    // Each step rotates the previous vector by theta. The last section is not stepped to, since
    // the polygon closes on the exact end corner stored first and rounding does not open a gap
    // there.
    for (int i = 1; i < steps; ++i) {
        const double nx = dx * c - dy * s, ny = dy * c + dx * s;
        dx = nx;
        dy = ny;
        pts[n++] = DRPoint{float(j.p.x + dx), float(j.p.y + dy)};
    }
    return StrokeFillFloatPolygon(pts, n, gs, dev);
}

bool offset_zero(const RectAngle& r)
{
    return r.kind == 0 ? (r.fixed.offset.x == 0 && r.fixed.offset.y == 0)
                       : (r.flt.offset.x == 0 && r.flt.offset.y == 0);
}

int32_t scaled_radius(const gstate* gs)
{
    int64_t r = gs->halfWidthFixed;
    if (gs->scaleFactor != 1.0f) {
        r = int64_t(double(r) * gs->matrix.matrixScale);
    }
    // The clamp keeps a large scale from wrapping the radius to a negative 32-bit value.
    return int32_t(std::min<int64_t>(r, 0x7FFFFFFF));
}

// Builds the disk as pairs of half extent and row position in sixteenths of a pixel, one row for
// each eighth, from the top row down. The caller owns the block; null means that allocation
// failed.
_roundshape* build_round(int32_t key, int32_t r)
{
    // For a radius of 3.0 (196608) this gives 56 rows, while the disk needs 24 above the centre,
    // the centre row and 24 below, 49 in all.
    const uint32_t capacity = uint32_t(((int64_t(r) + 65535) >> 15) * 8) | 8;
    const size_t bytes = sizeof(_roundshape) + size_t(capacity) * 2 * sizeof(int32_t);
    auto* shape = static_cast<_roundshape*>(IMMDMem_Alloc(static_cast<unsigned int>(bytes), 1));
    if (shape == nullptr) {
        return nullptr;
    }
    shape->key = key;
    int32_t* rows = shape->rows;
    uint32_t count = 0;
    // Several steps on the same row only widen it, so each y has one entry that holds the largest
    // x.
    auto record = [&](int32_t x, int32_t y) {
        if (count > 0 && rows[2 * (count - 1) + 1] == 2 * y) {
            rows[2 * (count - 1)] = std::max(rows[2 * (count - 1)], 2 * x);
        } else if (count < capacity) {
            rows[2 * count] = 2 * x;
            rows[2 * count + 1] = 2 * y;
            ++count;
        }
    };
    // A Bresenham circle walk through one quarter, from the top to the centre row, in eighths of a
    // pixel; d is the circle error at the diagonal neighbour. With R = 1 the recorded pairs are
    // (0,2) and (2,0).
    const int32_t R = r >> 13;
    int32_t x = 0, y = R;
    int64_t d = 2 * (1 - int64_t(R)), delta = 0;
    record(x, y);
    while (y > 0) {
        bool vertical = true;
        if (d < 0) {
            delta = 2 * (d + y) - 1;
            if (delta <= 0) {
                d += 2 * x + 3;
                ++x;
                record(x, y);
                vertical = false;
            }
        } else if (d > 0) {
            delta = 2 * (d - x) - 1;
        }
        if (vertical) {
            d += 3 - 2 * int64_t(y);
            --y;
            if (d <= 0 || delta <= 0) {
                d += 2 * x + 3;
                ++x;
            }
            record(x, y);
        }
    }
    if (count >= 2) {
        const uint32_t upper = count;
        // Mirrors the upper rows downwards. It starts one above the centre row so that this row is
        // not doubled, and keeps the rows in falling order; R = 1 gains (0,-2).
        for (uint32_t i = upper - 1; i-- > 0 && count < capacity;) {
            rows[2 * count] = rows[2 * i];
            rows[2 * count + 1] = -rows[2 * i + 1];
            ++count;
        }
    }
    int32_t maxExtent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        maxExtent = std::max(maxExtent, rows[2 * i]);
    }
    shape->rowCount = count;
    shape->maxExtent = maxExtent;
    shape->top = rows[1];
    return shape;
}

}  // namespace

// Gives 0 for a straight line, 2 for a positive turn and 1 for a negative one; the 16.16 scaling
// does not matter because only the sign is used.
int FixedWhichSide(const GDPoint* a, const GDPoint* b, const GDPoint* c, short determinantSign)
{
    const double t = turn_of(a->x, a->y, b->x, b->y, c->x, c->y, determinantSign);
    return t == 0 ? 0 : (t > 0 ? 2 : 1);
}

// Builds the same triangle as fill_join_polygon, but straight from the 16.16 corners, without
// conversion or a visibility test. The outer edge in the middle lies on no side of a piece and so
// is a plain edge.
uint16_t MakeFixedBevelJoin(FixedGParallelo* prev, FixedGParallelo* next, gstate* gs, device* dev)
{
    const int side = FixedWhichSide(&prev->start, &prev->end, &next->end, gs->matrix.determinantSign);
    if (side == 0) {
        return 0;
    }
    const bool positive = side == 2;
    const GDPoint p = prev->end;
    const GDPoint op = positive ? prev->corners[1] : prev->corners[2];
    const GDPoint ip = positive ? prev->corners[2] : prev->corners[1];
    const GDPoint on = positive ? next->corners[0] : next->corners[3];
    const GDPoint in = positive ? next->corners[3] : next->corners[0];
    uint16_t status = GDAppendJoinerEdge(ip.x, ip.y, op.x, op.y, p.x, p.y, op.x, op.y, dev);
    if (status == 0) {
        status = GDAppendEdge(op.x, op.y, on.x, on.y, dev);
    }
    if (status == 0) {
        status = GDAppendJoinerEdge(on.x, on.y, in.x, in.y, on.x, on.y, p.x, p.y, dev);
    }
    if (status != 0) {
        return fail_edges(status, dev);
    }
    GDCloseEdge(dev);
    GClip working = gs->clip;
    return GDPaintSimple(&working, 0, dev);
}

uint16_t MakeBevelJoin(GParallelo* prev, GParallelo* next, gstate* gs, device* dev)
{
    RectAngle a{}, b{};
    a.kind = b.kind = 1;
    a.flt = *prev;
    b.flt = *next;
    const DPar p = to_dpar(a), q = to_dpar(b);
    const double t = join_turn(p, q, gs->matrix.determinantSign);
    if (t == 0) {
        return 0;
    }
    return fill_join_polygon(corners_of(p, q, t > 0), nullptr, 0, gs, dev);
}

// Works for any mix of fixed and float pieces: two fixed pieces with a bevel take the direct way,
// all others go through double. Thin lines and unknown join styles give no join and status 0.
uint16_t gMakeJoin(RectAngle* prev, RectAngle* next, _st_work* work, gstate* gs, device* dev)
{
    (void)work;
    if (!IsWideLine(gs)) {
        return 0;
    }
    if (gs->lineJoin == 0) {
        // This changes the graphics state itself, so style 0 stays 3 for later joins too.
        gs->lineJoin = 3;
    }
    const bool bothFixed = prev->kind == 0 && next->kind == 0;
    if (gs->lineJoin == 1 && bothFixed) {
        return MakeFixedBevelJoin(&prev->fixed, &next->fixed, gs, dev);
    }
    const DPar a = to_dpar(*prev), b = to_dpar(*next);
    switch (gs->lineJoin) {
    case 1: {
        const double t = join_turn(a, b, gs->matrix.determinantSign);
        return t == 0 ? 0 : fill_join_polygon(corners_of(a, b, t > 0), nullptr, 0, gs, dev);
    }
    case 2: return miter_join(a, b, bothFixed, gs, dev);
    case 3: return round_join(a, b, gs, dev);
    default: return 0;
    }
}

// Style 1 paints a disk and style 2 extends the piece by a quarter-turned offset; other styles
// leave the end as it is. A zero offset gives no direction to extend in.
uint16_t gMakeCap(RectAngle* r, GCapPos pos, _st_work* work, gstate* gs, device* dev)
{
    if (!IsWideLine(gs)) {
        return 0;
    }
    if (gs->lineCap == 1) {
        return gRoundMake(r, pos, work, gs, dev);
    }
    if (gs->lineCap != 2 || offset_zero(*r)) {
        return 0;
    }
    RectAngle f = *r;
    if (f.kind == 0) {
        const FixedGParallelo& p = f.fixed;
        int64_t ex = pos == 0 ? p.offset.y : -int64_t(p.offset.y);
        int64_t ey = pos == 0 ? -int64_t(p.offset.x) : p.offset.x;
        // The cap extends the piece outward, also under mirroring matrices.
        const int64_t dx = int64_t(p.end.x) - p.start.x, dy = int64_t(p.end.y) - p.start.y;
        // The sign of this dot product tells whether the extension points along the piece. For
        // (0,0) to (10,0) with offset (0,2) the end cap first gets (-2,0), which gives -20, and is
        // flipped to (2,0).
        const int64_t along = ex * dx + ey * dy;
        if ((pos == 1 && along < 0) || (pos == 0 && along > 0)) {
            ex = -ex;
            ey = -ey;
        }
        GDPoint c[4];
        // The cap shares the piece's end side and keeps its corner order, with 0 and 3 at the
        // start and 1 and 2 at the end.
        if (pos == 0) {
            c[0] = {int32_t(p.corners[0].x + ex), int32_t(p.corners[0].y + ey)};
            c[1] = p.corners[0];
            c[2] = p.corners[3];
            c[3] = {int32_t(p.corners[3].x + ex), int32_t(p.corners[3].y + ey)};
        } else {
            c[0] = p.corners[1];
            c[1] = {int32_t(p.corners[1].x + ex), int32_t(p.corners[1].y + ey)};
            c[2] = {int32_t(p.corners[2].x + ex), int32_t(p.corners[2].y + ey)};
            c[3] = p.corners[2];
        }
        return PaintFixedCorners(c, gs, dev);
    }
    const GParallelo& p = f.flt;
    float ex = pos == 0 ? p.offset.y : -p.offset.y;
    float ey = pos == 0 ? -p.offset.x : p.offset.x;
    const float along = ex * (p.end.x - p.start.x) + ey * (p.end.y - p.start.y);
    if ((pos == 1 && along < 0) || (pos == 0 && along > 0)) {
        ex = -ex;
        ey = -ey;
    }
    // Only the corners are replaced; start, end and offset stay those of the piece.
    GParallelo cap = p;
    if (pos == 0) {
        cap.corners[0] = {p.corners[0].x + ex, p.corners[0].y + ey};
        cap.corners[1] = p.corners[0];
        cap.corners[2] = p.corners[3];
        cap.corners[3] = {p.corners[3].x + ex, p.corners[3].y + ey};
    } else {
        cap.corners[0] = p.corners[1];
        cap.corners[1] = {p.corners[1].x + ex, p.corners[1].y + ey};
        cap.corners[2] = {p.corners[2].x + ex, p.corners[2].y + ey};
        cap.corners[3] = p.corners[2];
    }
    return ParallelogramProcess(&cap, gs, dev);
}

// Finds or builds the disk for this stroke's caps. The early return is a success with roundShape
// null, and only a failed allocation gives an error.
uint16_t gInitRound(_st_work* work, gstate* gs, device* dev)
{
    work->roundShape = nullptr;
    if (!IsWideLine(gs) || gs->halfWidthFixed == -1 || gs->matrix.matrixType == 0 ||
        gs->halfWidthFixed > 0x0FFFFFFF) {
        return 0;
    }
    const int32_t r = scaled_radius(gs);
    // A disk depends on the scaled radius: a shape made under another scale is not reused.
    for (auto* s = static_cast<_roundshape*>(dev->roundShape); s != nullptr; s = s->next) {
        if (s->key == gs->halfWidthFixed && s->top == 2 * (r >> 13)) {
            work->roundShape = s;
            return 0;
        }
    }
    _roundshape* built = build_round(gs->halfWidthFixed, r);
    if (built == nullptr) {
        return kGDNoMemory;
    }
    // The page's shapes share one block (the new one first), so that the page frees them with
    // its one block; a list grown past its bound starts again with the new shape alone.
    auto bytes_of = [](const _roundshape* sh) { return sizeof(_roundshape) + size_t(sh->rowCount) * 2 * sizeof(int32_t); };
    auto* old = static_cast<_roundshape*>(dev->roundShape);
    size_t total = bytes_of(built);
    for (const _roundshape* sh = old; sh != nullptr; sh = sh->next) {
        total += bytes_of(sh);
    }
    if (total > kRoundListBytes) {
        // The old list is released before the new block is requested, and dev->roundShape is
        // cleared with it, so that it does not point to freed memory if the allocation then fails.
        total = bytes_of(built);
        gRoundClear(old);
        old = nullptr;
        dev->roundShape = nullptr;
    }
    auto* block = static_cast<unsigned char*>(IMMDMem_Alloc(static_cast<unsigned int>(total), 0));
    if (block == nullptr) {
        IMMDMem_Free(built);
        return kGDNoMemory;
    }
    _roundshape* prev = nullptr;
    size_t at = 0;
    auto append = [&](const _roundshape* sh) {
        auto* copy = reinterpret_cast<_roundshape*>(block + at);
        // The copy brings the old link along, so next is cleared and then set by the following
        // append to an address inside the new block.
        std::memcpy(copy, sh, bytes_of(sh));
        copy->next = nullptr;
        if (prev != nullptr) {
            prev->next = copy;
        }
        prev = copy;
        at += bytes_of(sh);
    };
    append(built);
    for (const _roundshape* sh = old; sh != nullptr; sh = sh->next) {
        append(sh);
    }
    IMMDMem_Free(built);
    // The old block may go only after its shapes were copied. All shapes have moved, so a pointer
    // into the former list is invalid from here on.
    gRoundClear(old);
    dev->roundShape = block;
    work->roundShape = reinterpret_cast<_roundshape*>(block);
    return 0;
}

// Paints a disk at the piece's start or end: outside the clip nothing, wholly inside directly,
// otherwise through a working copy of the clip.
uint16_t gRoundMake(RectAngle* r, GCapPos pos, _st_work* work, gstate* gs, device* dev)
{
    const _roundshape* shape = work->roundShape;
    if (shape == nullptr) {
        return 0;
    }
    GDPoint centre;
    if (r->kind == 0) {
        const GDPoint p = pos == 1 ? r->fixed.end : r->fixed.start;
        // Centres are in sixteenths like the shape's rows: 2.5 is 163840 in 16.16, and shifted by
        // 12 gives 40, the same as 2.5 * 16 in the float branch.
        centre = GDPoint{p.x >> 12, p.y >> 12};
    } else {
        const DRPoint p = pos == 1 ? r->flt.end : r->flt.start;
        const float limit = 268435456.0f;
        if (std::fabs(p.x) + gs->halfWidth >= limit || std::fabs(p.y) + gs->halfWidth >= limit) {
            return 0;
        }
        centre = GDPoint{int32_t(p.x * 16.0f), int32_t(p.y * 16.0f)};
    }
    const GDBox box{centre.x - shape->maxExtent, centre.x + shape->maxExtent, centre.y - shape->top,
                    centre.y + shape->top};
    const GDVisibility v = dIsVisible(box, gs->clip.box, gs->clip.rectangular);
    if (v == 1) {
        return 0;
    }
    if (v == 0) {
        return GDRoundLset(centre, shape, dev);
    }
    GClip working = gs->clip;
    return GDClipedRoundLset(centre, shape, &working, dev);
}

// Pass the head only, since a later shape is not the start of an allocation.
void gRoundClear(_roundshape* list)
{
    IMMDMem_Free(list);   // every shape of the list lives in the head's block
}

// Fill and outline flattening: IMMDFill and IMMDDotPaint, the segment processors of both number
// forms, the curve flatteners, the section count of arc cells and the 16.16 vector length.
#include "Fill.h"

#include "FillDeps.h"
#include "GClip.h"
#include "GPath.h"
#include "Trapezoid.h"
#include "TrapezoidClip.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Recursion bound of the flatteners: 2^31 of extent shrinks below one pixel in 16 halvings;
// the bound only guards degenerate tolerances.
constexpr int kMaxSplitDepth = 40;

// The running state of one subpath: the pen position in float and in 16.16. In mode 2 fixedPoint
// is stale and must not be read, because the position may not fit 16.16. A line or curve that ends
// inside the fixed area sets it again.
struct _pre_info {
    uint32_t mode;      // 0 whole path fixed, 1 subpath fixed, 2 point outside, 3 point inside
    DRPoint point;
    GDPoint fixedPoint;
};

// Both limits are inclusive. A NaN coordinate fails the comparisons and counts as outside, which
// keeps it away from the integer conversion.
bool inside_fixed(float x, float y)
{
    return x >= _FIXED_AREA.left && x <= _FIXED_AREA.right && y >= _FIXED_AREA.top && y <= _FIXED_AREA.bottom;
}

bool box_inside(const GBox& b, const GBox& area)
{
    return b.left >= area.left && b.right <= area.right && b.top >= area.top && b.bottom <= area.bottom;
}

// Truncates toward zero: 1.5 becomes 98304, and -0.00001 becomes 0. A value outside the range of
// int32_t would be undefined behaviour in the cast.
int32_t to_fixed(float v)
{
    return static_cast<int32_t>(v * 65536.0f);   // callers keep v inside the fixed area
}

GDPoint to_fixed(DRPoint p)
{
    return GDPoint{to_fixed(p.x), to_fixed(p.y)};
}

// Turns path cells into edges. The Fixed forms work in 16.16 integers, the others in floats that
// go through gPreClip. gs may be null when only Fixed is called, since Fixed takes its tolerance
// as an argument.
struct Flattener {
    gstate* gs;
    device* dev;

    uint16_t Edge(GDPoint a, GDPoint b) const { return GDAppendEdge(a.x, a.y, b.x, b.y, dev); }

    // Halves the cubic until its control points lie close to the chord, then adds the chord.
    // notTop is false for a whole curve and forces one split, because a symmetric S measures as
    // flat: (0,0) (10,0) (0,10) (10,10) gives d = 0, while its first half, (0,0) (5,0) (5,2.5)
    // (5,5), gives 3.75.
    uint16_t Fixed(GDPoint p0, GDPoint p1, GDPoint p2, GDPoint p3, bool notTop, int64_t tol, int depth) const
    {
        // Half the sum of |p0 + p3 - p1 - p2| in x and y. It is taken in 64 bits because the sum
        // of four 32-bit coordinates can overflow.
        const int64_t d = (std::llabs(int64_t(p3.y) + p0.y - p1.y - p2.y) +
                           std::llabs(int64_t(p3.x) + p0.x - p1.x - p2.x)) / 2;
        if ((notTop && d < tol) || depth >= kMaxSplitDepth) {
            return Edge(p0, p3);
        }
        auto mid = [](GDPoint a, GDPoint b) {
            // The shift rounds down, so the middle of 1 and 2 is 1 and that of -1 and 0 is -1.
            return GDPoint{int32_t((int64_t(a.x) + b.x) >> 1), int32_t((int64_t(a.y) + b.y) >> 1)};
        };
        const GDPoint q0 = mid(p0, p1), q1 = mid(p1, p2), q2 = mid(p2, p3);
        const GDPoint r0 = mid(q0, q1), r1 = mid(q1, q2);
        const GDPoint s = mid(r0, r1);
        // The first half goes before the second so that edges come out in path order. Both halves
        // use the same s, so rounding cannot open a gap between them.
        const uint16_t status = Fixed(p0, q0, r0, s, true, tol, depth + 1);
        if (status != 0) {
            return status;
        }
        return Fixed(s, r1, q2, p3, true, tol, depth + 1);
    }

    // The same subdivision in floats, for curves that may leave the 16.16 range. The tolerance
    // here is in whole units, not in 1/65536. The clip box is tested again at each level, so the
    // parts of a large curve that lie off to one side stop splitting early.
    uint16_t Float(DRPoint p0, DRPoint p1, DRPoint p2, DRPoint p3, bool notTop, float tol, int depth) const
    {
        const GBox& box = gs->clip.floatBox;
        const bool left = p0.x < box.left && p1.x < box.left && p2.x < box.left && p3.x < box.left;
        const bool right = p0.x > box.right && p1.x > box.right && p2.x > box.right && p3.x > box.right;
        const bool above = p0.y < box.top && p1.y < box.top && p2.y < box.top && p3.y < box.top;
        const bool below = p0.y > box.bottom && p1.y > box.bottom && p2.y > box.bottom && p3.y > box.bottom;
        // A cubic stays within the hull of its four points, so with all of them beyond one side no
        // part of it can enter the box. The chord is still passed on, which keeps the outline
        // connected from p0 to p3.
        if (left || right || above || below) {
            return gPreClip(p0, p3, dev);
        }
        const float d = 0.5f * (std::fabs(p0.y + p3.y - p1.y - p2.y) + std::fabs(p0.x + p3.x - p1.x - p2.x));
        // A NaN distance never becomes flat: it takes the chord like the depth bound.
        if ((notTop && d < tol) || depth >= kMaxSplitDepth || !(d == d)) {
            return gPreClip(p0, p3, dev);
        }
        auto mid = [](DRPoint a, DRPoint b) { return DRPoint{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
        const DRPoint q0 = mid(p0, p1), q1 = mid(p1, p2), q2 = mid(p2, p3);
        const DRPoint r0 = mid(q0, q1), r1 = mid(q1, q2);
        const DRPoint s = mid(r0, r1);
        const uint16_t status = Float(p0, q0, r0, s, true, tol, depth + 1);
        if (status != 0) {
            return status;
        }
        return Float(s, r1, q2, p3, true, tol, depth + 1);
    }

    // A cubic whose points fit in one pixel becomes its control polygon.
    uint16_t FixedCommon(_pre_info* pi, const GDPoint c[3]) const
    {
        GDPoint list[4];
        int count = 0;
        list[count++] = pi->fixedPoint;
        int32_t minX = pi->fixedPoint.x, maxX = minX, minY = pi->fixedPoint.y, maxY = minY;
        for (int i = 0; i < 3; ++i) {
            minX = std::min(minX, c[i].x);
            maxX = std::max(maxX, c[i].x);
            minY = std::min(minY, c[i].y);
            maxY = std::max(maxY, c[i].y);
            // 65536 is one pixel in 16.16, and an extent of exactly that still counts as small.
            // The box grows point by point, so the first point that stretches it further hands the
            // whole curve to Fixed. No edge has been added by then.
            if (int64_t(maxX) - minX > 65536 || int64_t(maxY) - minY > 65536) {
                return Fixed(pi->fixedPoint, c[0], c[1], c[2], false, gs->flatnessFixed, 0);
            }
            // A point equal to the last one kept is dropped, so no zero-length edge is made. If
            // all four points coincide, count stays 1 and the curve adds nothing.
            if (list[count - 1].x != c[i].x || list[count - 1].y != c[i].y) {
                list[count++] = c[i];
            }
        }
        for (int i = 0; i + 1 < count; ++i) {
            const uint16_t status = Edge(list[i], list[i + 1]);
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }

    // Needs p inside the fixed area. The float position keeps p itself, not the truncated value,
    // so that the closing test in gMakeFillOutline can compare it exactly with the subpath's
    // start.
    uint16_t FixedLine(_pre_info* pi, DRPoint p) const
    {
        const GDPoint end = to_fixed(p);
        const uint16_t status = Edge(pi->fixedPoint, end);
        pi->point = p;
        pi->fixedPoint = end;
        return status;
    }

    uint16_t FixedI_Line(_pre_info* pi, IMMDPoint p) const
    {
        // The shift is done unsigned because the coordinate may be negative: -2 becomes
        // 0xFFFE0000, which reads back as -131072.
        const GDPoint end{int32_t(uint32_t(p.x) << 16), int32_t(uint32_t(p.y) << 16)};
        const uint16_t status = Edge(pi->fixedPoint, end);
        pi->point = DRPoint{float(p.x), float(p.y)};
        pi->fixedPoint = end;
        return status;
    }

    uint16_t FixedBezier3(_pre_info* pi, const GDPoint c[3], DRPoint endPoint) const
    {
        const uint16_t status = FixedCommon(pi, c);
        pi->point = endPoint;
        pi->fixedPoint = c[2];
        return status;
    }

    // A line whose ends may lie outside the fixed area. It becomes a direct 16.16 edge only when
    // both ends are inside; otherwise it goes through gPreClip in floats. fixedEnd, if given, is
    // the exact 16.16 form of p and is read only when p is inside.
    uint16_t LineProcess(_pre_info* pi, DRPoint p, const GDPoint* fixedEnd) const
    {
        // A line of no length adds no edge and leaves the mode and both positions as they were.
        if (p.x == pi->point.x && p.y == pi->point.y) {
            return 0;
        }
        uint16_t status = 0;
        if (inside_fixed(p.x, p.y)) {
            const GDPoint end = fixedEnd != nullptr ? *fixedEnd : to_fixed(p);
            status = pi->mode == 3 ? Edge(pi->fixedPoint, end) : gPreClip(pi->point, p, dev);
            pi->mode = 3;
            pi->fixedPoint = end;
        } else {
            status = gPreClip(pi->point, p, dev);
            pi->mode = 2;
        }
        pi->point = p;
        return status;
    }

    // Takes the integer flattener only when the start and all three points are inside the fixed
    // area. One outside control point sends the whole curve to Float, even if both ends are
    // inside.
    uint16_t Bezier3Process(_pre_info* pi, const DRPoint c[3], const GDPoint* fixedIn) const
    {
        bool allInside = true;
        GDPoint f[3];
        for (int i = 0; i < 3; ++i) {
            const bool in = inside_fixed(c[i].x, c[i].y);
            allInside = allInside && in;
            if (in) {
                // Entries for outside points stay unset. That is harmless because f is read only
                // when allInside holds.
                f[i] = fixedIn != nullptr ? fixedIn[i] : to_fixed(c[i]);
            }
        }
        uint16_t status;
        if (pi->mode == 3 && allInside) {
            status = Fixed(pi->fixedPoint, f[0], f[1], f[2], false, gs->flatnessFixed, 0);
        } else {
            status = Float(pi->point, c[0], c[1], c[2], false, gs->flatness, 0);
        }
        // The next mode depends on the end point alone, so a curve that bulges out and returns
        // lets the following cell use integers again.
        if (inside_fixed(c[2].x, c[2].y)) {
            pi->mode = 3;
            pi->fixedPoint = fixedIn != nullptr ? fixedIn[2] : to_fixed(c[2]);
        } else {
            pi->mode = 2;
        }
        pi->point = c[2];
        return status;
    }

    // Converts the polynomial s + linear*t + quadratic*t^2 + cubic*t^3 to Bezier points. With s =
    // 0, linear = 3, quadratic = 3 and cubic = 0 the points are 1, 3 and 6, and 6 is also the
    // polynomial's value at t = 1.
    static void ArcControls(const pathcell3* a, DRPoint s, DRPoint c[3])
    {
        c[0] = DRPoint{s.x + a->linear.x / 3.0f, s.y + a->linear.y / 3.0f};
        c[1] = DRPoint{s.x + 2.0f * a->linear.x / 3.0f + a->quadratic.x / 3.0f,
                       s.y + 2.0f * a->linear.y / 3.0f + a->quadratic.y / 3.0f};
        c[2] = DRPoint{s.x + a->quadratic.x + a->cubic.x + a->linear.x, s.y + a->quadratic.y + a->cubic.y + a->linear.y};
    }

    uint16_t DiffBezier3(_pre_info* pi, const pathcell3* a) const
    {
        DRPoint c[3];
        ArcControls(a, pi->point, c);
        return Bezier3Process(pi, c, nullptr);
    }

    // Flattens an arc cell by forward differences: n equal steps of t, each costing only
    // additions. If Get_Section returns -1, the cell is converted to a Bezier and subdivided
    // instead.
    uint16_t FixedDiffBezier3(_pre_info* pi, const pathcell3* a) const
    {
        const int n = Get_Section(a->radius, a->sweep, gs->flatnessFixed);
        const DRPoint s = pi->point;
        if (n == -1) {
            DRPoint c[3];
            ArcControls(a, s, c);
            const GDPoint f[3] = {to_fixed(c[0]), to_fixed(c[1]), to_fixed(c[2])};
            return FixedBezier3(pi, f, c[2]);
        }
        // A short sweep can round down to 0 or 1 sections. The arc is then its chord, and the
        // divisions by n below are never reached with 0.
        if (n <= 1) {
            const DRPoint e{s.x + a->cubic.x + a->quadratic.x + a->linear.x, s.y + a->cubic.y + a->quadratic.y + a->linear.y};
            const GDPoint end = to_fixed(e);
            const uint16_t status = Edge(pi->fixedPoint, end);
            pi->fixedPoint = end;
            // The float position is rebuilt from the truncated end so that both forms name the
            // same place. If this differs slightly from the subpath's start, the closing line
            // bridges the difference.
            pi->point = DRPoint{float(end.x) / 65536.0f, float(end.y) / 65536.0f};
            return status;
        }
        // Coefficients may exceed the 16.16 range of points; keep them in 64 bits.
        auto wide = [](float v) { return static_cast<int64_t>(double(v) * 65536.0); };
        const int64_t A[2] = {wide(a->cubic.x), wide(a->cubic.y)};
        const int64_t B[2] = {wide(a->quadratic.x), wide(a->quadratic.y)};
        const int64_t C[2] = {wide(a->linear.x), wide(a->linear.y)};
        const int64_t n2 = int64_t(n) * n, n3 = n2 * n;
        int64_t d1[2], d2[2], d3[2];
        for (int k = 0; k < 2; ++k) {
            // First, second and third differences for a step of 1/n. With quadratic = 4, the other
            // terms 0 and n = 2, bv is 1, so d1 = 1 and d2 = 2: the first step lands on 1, which
            // is 4 * (1/2)^2.
            const int64_t av = A[k] / n3, bv = B[k] / n2, cv = C[k] / n;
            d1[k] = av + bv + cv;
            d2[k] = 6 * av + 2 * bv;
            d3[k] = 6 * av;
        }
        const GDPoint start = pi->fixedPoint;
        int64_t px = start.x, py = start.y;
        GDPoint from = start;
        for (int i = 1; i < n; ++i) {
            px += d1[0];
            py += d1[1];
            const GDPoint to{int32_t(px), int32_t(py)};
            const uint16_t status = Edge(from, to);
            if (status != 0) {
                return status;
            }
            from = to;
            // d1 must take the old d2 before d2 takes d3. Swapping the two lines would move each
            // point after the first whenever the cubic term is not zero.
            for (int k = 0; k < 2; ++k) {
                d1[k] += d2[k];
                d2[k] += d3[k];
            }
        }
        // The loop makes only n - 1 steps. The last section runs to the sum of the full
        // coefficients, so the truncation of the divisions above does not build up in the end
        // point.
        const GDPoint end{int32_t(start.x + A[0] + B[0] + C[0]), int32_t(start.y + A[1] + B[1] + C[1])};
        const uint16_t status = Edge(from, end);
        pi->fixedPoint = end;
        pi->point = DRPoint{float(end.x) / 65536.0f, float(end.y) / 65536.0f};
        return status;
    }

    // Sends one cell to the processor for its kind and the current number form. The mode is read
    // afresh for each cell because an earlier cell may have changed it. An unknown kind adds
    // nothing and reports success.
    uint16_t Cell(_pre_info* pi, const pathcell* cell, bool unitOrientation) const
    {
        const bool fixedForm = pi->mode <= 1;
        switch (cell->kind) {
        case kCellLine: {
            const DRPoint p = reinterpret_cast<const pathcell_line*>(cell)->point;
            return fixedForm ? FixedLine(pi, p) : LineProcess(pi, p, nullptr);
        }
        case kCellBezier3: {
            const DRPoint* c = reinterpret_cast<const pathcell_bezier3*>(cell)->points;
            if (fixedForm) {
                const GDPoint f[3] = {to_fixed(c[0]), to_fixed(c[1]), to_fixed(c[2])};
                return FixedBezier3(pi, f, c[2]);
            }
            return Bezier3Process(pi, c, nullptr);
        }
        case kCellArc: {
            const auto* a = reinterpret_cast<const pathcell3*>(cell);
            // Without unit orientation a fixed-form arc goes through Bezier3Process. Mode 0 or 1
            // is not 3 there, so the curve is flattened in floats. The mode then becomes 3 or 2,
            // and the later cells of the subpath take the range-checked processors.
            return (fixedForm && unitOrientation) ? FixedDiffBezier3(pi, a) : DiffBezier3(pi, a);
        }
        case kCellIntLine: {
            const IMMDPoint p = reinterpret_cast<const pathcell_ilineto*>(cell)->point;
            if (fixedForm) {
                return FixedI_Line(pi, p);
            }
            const DRPoint fp{float(p.x), float(p.y)};
            // A coordinate beyond the 16-bit range loses its high bits here, 70000 turning into
            // 4464. LineProcess ignores f for such a point because the float form is outside the
            // fixed area.
            const GDPoint f{int32_t(uint32_t(p.x) << 16), int32_t(uint32_t(p.y) << 16)};
            return LineProcess(pi, fp, &f);
        }
        case kCellIntBezier3: {
            const IMMDPoint* ip = reinterpret_cast<const pathcell_ibezier3*>(cell)->points;
            const DRPoint c[3] = {{float(ip[0].x), float(ip[0].y)}, {float(ip[1].x), float(ip[1].y)},
                                  {float(ip[2].x), float(ip[2].y)}};
            GDPoint f[3];
            for (int i = 0; i < 3; ++i) {
                f[i] = GDPoint{int32_t(uint32_t(ip[i].x) << 16), int32_t(uint32_t(ip[i].y) << 16)};
            }
            return fixedForm ? FixedBezier3(pi, f, c[2]) : Bezier3Process(pi, c, f);
        }
        default:
            return 0;
        }
    }
};

// The seal lasts for one call: a sealed path survives this paint, but the flag is cleared, so the
// next paint empties the path unless it is sealed again.
void empty_path_unless_sealed(pageres* page)
{
    if (!page->gstateTop->pathSealed) {
        gDisposePath(page->path);
    }
    page->gstateTop->pathSealed = 0;
}

// Function 0xFF counts as white whatever the colour. Function 0xF0 does so only with a pure white
// foreground and no pattern.
bool is_white(const gstate* gs)
{
    const IMMDColor& c = gs->foreColor;
    const bool whiteColour = c.red == 0xFF && c.green == 0xFF && c.blue == 0xFF;
    return gs->logicalFunc == 0xFF || (gs->logicalFunc == 0xF0 && whiteColour && gs->pattern.data == nullptr);
}

// Writes out what is still held back, in the order Lset, Vset, Rectset. The first failure is
// returned and the remaining sets are not attempted.
uint16_t flush_pending(device* dev)
{
    uint16_t status = dEncodeRemainedLset(dev);
    if (status == 0) {
        status = dEncodeRemainedVset(dev);
    }
    if (status == 0) {
        status = dEncodeRemainedRectset(dev);
    }
    return status;
}

}  // namespace

// Chooses the plain lists for up to 39 cells and the bucketed ones from 40. It must run before the
// first edge of an outline, since edges and crossings are filed according to this value.
void SetRegistType(pageres* page)
{
    const int32_t mode = page->path->cellPool->cellCount > 39 ? 2 : 1;
    page->dev->edgeList.registration = mode;
    page->dev->crossList.registration = mode;
}

// Passing a null gstate works because Fixed never reads it. A nonzero notTop lets the curve become
// a single chord without a first split.
uint16_t FixedBezier3Fill(GDPoint p0, GDPoint p1, GDPoint p2, GDPoint p3, short notTop, int tolerance, device* dev)
{
    const Flattener f{nullptr, dev};
    return f.Fixed(p0, p1, p2, p3, notTop != 0, tolerance, 0);
}

// Adds the edges of each visible subpath to the device's edge list, closing open ones. On failure
// the edges already added stay in the list, and the caller has to dispose of them, as IMMDFill
// does.
uint16_t gMakeFillOutline(GBox clipBox, pageres* page)
{
    SetRegistType(page);
    GPath* path = page->path;
    if (path->firstSubpath == nullptr || gIsVisible(path->bounds, clipBox) == 1) {
        return 0;
    }
    gstate* gs = page->gstateTop;
    const Flattener f{gs, page->dev};
    const bool wholeFixed = box_inside(path->bounds, _FIXED_AREA);
    const bool unit = gs->matrix.unitOrientation != 0;
    for (subpath* sp = path->firstSubpath; sp != nullptr; sp = sp->next) {
        if (sp->firstCell == nullptr) {
            continue;
        }
        _pre_info pi{};
        if (wholeFixed) {
            pi.mode = 0;
        } else {
            // Subpaths are tested against the clip one by one only when the path as a whole does
            // not fit the fixed area.
            if (gIsVisible(sp->bounds, clipBox) == 1) {
                continue;
            }
            if (box_inside(sp->bounds, _FIXED_AREA)) {
                pi.mode = 1;
            } else {
                pi.mode = inside_fixed(sp->start.x, sp->start.y) ? 3 : 2;
            }
        }
        pi.point = sp->start;
        // Converting a start outside the area could overflow, so fixedPoint stays zero and unused
        // until a cell ends inside.
        if (pi.mode != 2) {
            pi.fixedPoint = to_fixed(sp->start);
        }
        for (const pathcell* cell = sp->firstCell; cell != nullptr; cell = cell->next) {
            const uint16_t status = f.Cell(&pi, cell, unit);
            if (status != 0) {
                return status;
            }
        }
        // Filling needs closed contours, so an open subpath gets a line back to its start. The
        // mode is read again here because the cells may have changed it since the start.
        if (pi.point.x != sp->start.x || pi.point.y != sp->start.y) {
            const uint16_t status = pi.mode <= 1 ? f.FixedLine(&pi, sp->start) : f.LineProcess(&pi, sp->start, nullptr);
            if (status != 0) {
                return status;
            }
        }
        GDCloseEdge(page->dev);
    }
    return 0;
}

// Paints a square of 32 by 32 sixteenths, two pixels a side, from the left and top of dot. Its
// edges live on the stack, so the trapezoid must not be kept after the call.
uint16_t GDDotPaint(GDBox dot, GClip* clip, GDVisibility visibility, device* dev)
{
    // With pixel rules 2 and 3 the square lies above the given y: a top of 160 gives rows 128 to
    // 160 instead of 160 to 192.
    const int32_t top = (dev->orientation == 2 || dev->orientation == 3) ? dot.top - 32 : dot.top;
    edge left{}, right{};
    dSetEdgeMember4(dot.left, top, dot.left, top + 32, &left, dev->orientation);
    // The right side is given from bottom to top, opposite to the left one, as in a closed
    // contour.
    dSetEdgeMember4(dot.left + 32, top + 32, dot.left + 32, top, &right, dev->orientation);
    trapezoid t{};
    t.top = top;
    t.bottom = top + 32;
    t.leftTop = t.leftBottom = dot.left;
    t.rightTop = t.rightBottom = dot.left + 32;
    t.leftEdge = &left;
    t.rightEdge = &right;
    if (visibility != 0) {
        return dClipTrapezoid(&t, clip, 0, dev);
    }
    return dOutputTrapezoid(&t, 0, dev);
}

// Vector length by CORDIC: sixteen shift-and-add steps turn the vector onto the x axis, and one
// multiplication removes the growth they cause. The result has the units of the input and is
// capped at the largest int; 196608 and 262144, 3 and 4 in 16.16, give about 327680, which is 5.
int CORDIC_HYPOT(int x, int y)
{
    int64_t ax = std::llabs(int64_t(x)), ay = std::llabs(int64_t(y));
    if (ax == 0) {
        return static_cast<int>(std::min<int64_t>(ay, std::numeric_limits<int>::max()));
    }
    if (ay == 0) {
        return static_cast<int>(std::min<int64_t>(ax, std::numeric_limits<int>::max()));
    }
    if (ax == ay) {
        // 92682 / 65536 is the square root of 2, so equal sides need no steps.
        return static_cast<int>(std::min<int64_t>((ax * 92682) >> 16, std::numeric_limits<int>::max()));
    }
    int64_t u = std::max(ax, ay), v = std::min(ax, ay);
    int k = 0;
    bool scaledDown = false;
    if (u >= (int64_t(1) << 29)) {
        // Bits 29 and above: make room for the growth of the vectoring steps.
        while (u >= (int64_t(1) << 29)) {
            u >>= 2;
            v >>= 2;
            scaledDown = true;
            ++k;
        }
    } else {
        // Small inputs are shifted up until bit 28 is set, so that the right shifts in the steps
        // keep their precision. u is at least 1 here, since zero sides returned earlier.
        while ((u & (int64_t(1) << 28)) == 0 && k < 28) {
            u <<= 1;
            v <<= 1;
            ++k;
        }
    }
    for (int i = 0; i < 16; ++i) {
        // Both updates must use the same u, so it is saved before the first one changes it.
        const int64_t oldU = u;
        if (v < 0) {
            u -= v >> i;
            v += oldU >> i;
        } else {
            u += v >> i;
            v -= oldU >> i;
        }
    }
    int64_t w = u;
    if (scaledDown) {
        w = u << (2 * k);
    } else if (k >= 1) {
        // Undoes the scaling and rounds to nearest. With k = 0 the rounding term would shift by
        // -1, hence the guard.
        w = (u + (int64_t(1) << (k - 1))) >> k;
    }
    // 39797 / 65536 is about 0.60725, the inverse of the growth of about 1.64676 over the steps.
    const int64_t r = (((w & 0xFFFF) * 39797) >> 16) + (w >> 16) * 39797;
    return static_cast<int>(std::min<int64_t>(r, std::numeric_limits<int>::max()));
}

// Looks up how many sections keep an arc within tolerance. The key is tolerance / radius in 16.16:
// tolerance 16384 with radius 6553600 gives 163, and the first row whose key is not above that is
// 146, so 14 sections. -1 tells the caller to subdivide instead.
int Get_Section(int radius, int sweep, int tolerance)
{
    struct Row {
        uint32_t sections;
        int32_t key;
    };
    static constexpr Row kSdata[20] = {
        {2, 7055}, {4, 1781}, {6, 793}, {8, 446}, {10, 286}, {12, 198}, {14, 146}, {16, 112}, {18, 88}, {20, 71},
        {22, 59},  {24, 50},  {26, 42}, {28, 36}, {30, 32},  {32, 28},  {34, 25},  {36, 22},  {38, 20}, {40, 18},
    };
    if (radius == 0) {
        return -1;
    }
    const double qd = double(tolerance) / double(radius) * 65536.0;
    // Truncated first: a ratio between 7054 and 7055 is 7054 and takes the next row.
    const double qt = std::trunc(qd);
    if (qt > 7054.0) {
        return 2;
    }
    // Finer than the last row of the table. This exit also ensures that the search below finds a
    // row, since the last key is 18.
    if (qt < 18.0) {
        return -1;
    }
    const int32_t q = static_cast<int32_t>(qt);
    int lo = 0, hi = 19;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (kSdata[mid].key <= q) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const int n = static_cast<int>(kSdata[lo].sections);
    // 5898240 is 90 * 65536 and 5242880 is 80 * 65536. A sweep below 80 in 16.16 gets its share of
    // n, rounded down: 45 turns 14 sections into 7. From 80 upward the full count is kept.
    if (sweep <= 5242879) {
        return static_cast<int>(int64_t(n) * sweep / 5898240);
    }
    return n;
}

extern "C" {

// Fills the current path and normally uses it up. The outline goes into the device's edge list,
// GDPaint turns the list into output, and the pending sets are flushed. An empty path or clip
// returns success before the rule is checked.
IMMD_EXPORT unsigned short IMMDFill(unsigned short rule, unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    gglobal* g = ContextOf(context);
    pageres* page = g->page;
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    GPath* path = page->path;
    if (path->firstSubpath == nullptr) {
        gs->pathSealed = 0;
        return 0;
    }
    if (gs->clip.trapezoids == nullptr) {
        empty_path_unless_sealed(page);
        return 0;
    }
    if (rule > 1) {
        return kIMMDBadArgument;
    }
    const bool white = is_white(gs);
    if (white && !GDCheckPcode(dev)) {
        empty_path_unless_sealed(page);
        return 0;
    }
    dev->allocateLists = white ? 0 : 1;
    *dev->targetType = kTargetFill;
    uint16_t status = gMakeFillOutline(gs->clip.floatBox, page);
    if (status == 0) {
        GDPreparePaint(gs, dev, gs->logicalFunc);
        if (dev->logicalFunc == 0xAA || dev->orientation == -1 || gs->clip.cursor == nullptr) {
            // GDPaint is not called on this branch, so the edges must be dropped here or they
            // would join the next outline.
            GDDisposeEdge(dev);
        } else {
            GClip working = gs->clip;   // the cursor advances in this copy only
            status = GDPaint(rule, &working, 0, dev);
        }
    } else {
        GDDisposeEdge(dev);
    }
    if (status != 0) {
        // After a failure the path is disposed of even if it was sealed, unlike on the success
        // path.
        gDisposePath(path);
        dClearPCodeRect(dev);
        *dev->targetType = kTargetOther;
        return status;
    }
    empty_path_unless_sealed(page);
    status = flush_pending(dev);
    dClearPCodeRect(dev);
    *dev->targetType = kTargetOther;
    return status;
}

// Paints a dot at a user-space point without touching the current path. An invisible dot returns
// success, and the clean-up at the end still runs.
IMMD_EXPORT unsigned short IMMDDotPaint(int x, int y, unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    gglobal* g = ContextOf(context);
    pageres* page = g->page;
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    DRPoint in{float(x), float(y)};
    DRPoint p{};
    gs->matrix.transformFn(&in, &p, &gs->matrix.ctm);
    // Converts to sixteenths of a pixel, so 10.53 becomes 168. The clamp keeps the cast defined:
    // 2147483520 is the largest float below 2^31.
    const float fx = std::clamp(p.x * 16.0f, -2147483648.0f, 2147483520.0f);
    const float fy = std::clamp(p.y * 16.0f, -2147483648.0f, 2147483520.0f);
    // Only the position matters here; GDDotPaint gives the dot its size.
    const GDBox dot{int32_t(fx), int32_t(fx), int32_t(fy), int32_t(fy)};
    const GDVisibility visibility = dIsVisible(dot, gs->clip.box, gs->clip.rectangular);
    *dev->targetType = kTargetFill;
    uint16_t status = 0;
    if (visibility != 1 && dev->orientation != -1 && gs->clip.cursor != nullptr) {
        GDPreparePaint(gs, dev, gs->logicalFunc);
        GClip working = gs->clip;
        status = GDDotPaint(dot, &working, visibility, dev);
        if (status == 0) {
            status = flush_pending(dev);
        }
    }
    dClearPCodeRect(dev);
    *dev->targetType = kTargetOther;
    return status;
}

}  // extern "C"

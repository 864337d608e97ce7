// IMMDStroke: the current path stroked segment by segment. Straight pieces become parallelograms,
// curves are flattened to one pixel first, pieces are joined and capped, dashed strokes are cut
// into dashes. Inside the fixed area everything runs in 16.16; outside it in float.
#include "Fill.h"
#include "GClip.h"
#include "GPath.h"
#include "StrokeShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kMaxSplitDepth = 40;   // guards degenerate curves only

// The borders count as inside. A NaN bound fails its comparison, so such a box is reported as
// outside.
bool box_inside(const GBox& b, const GBox& area)
{
    return b.left >= area.left && b.right <= area.right && b.top >= area.top && b.bottom <= area.bottom;
}

// penBox runs left, top, right, bottom while GBox runs left, right, top, bottom, hence the crossed
// indices. The first two pen values are minima, so adding them moves left and top outward.
GBox widened(GBox b, const _st_work* w)
{
    return GBox{b.left + w->penBox[0], b.right + w->penBox[2], b.top + w->penBox[1], b.bottom + w->penBox[3]};
}

GDPoint fixed_point(DRPoint p)
{
    return GDPoint{ToFixed(p.x), ToFixed(p.y)};
}

DRPoint float_point(GDPoint p)
{
    return DRPoint{FromFixed(p.x), FromFixed(p.y)};
}

struct Stroker {
    _st_work* w;
    gstate* gs;
    device* dev;

    // Fixed and float pieces both end up here: the piece is joined to the one before, remembered,
    // then dashed or painted. A zero-length piece is dropped without error unless the device has
    // kCapZeroSegment.
    uint16_t Piece(RectAngle* r, bool zero)
    {
        if (zero && (dev->capabilityFlags & kCapZeroSegment) == 0) {
            return 0;
        }
        // The first accepted piece is kept because Subpath needs it at the end, for the closing
        // join or the start cap.
        if (w->first) {
            w->firstRect = *r;
            w->lastRect = *r;
            w->first = 0;
        } else {
            // The join has to be made before lastRect is overwritten, since it lies between the
            // old piece and the new one.
            if (w->joinNext) {
                const uint16_t status = gMakeJoin(&w->lastRect, r, w, gs, dev);
                if (status != 0) {
                    return status;
                }
            }
            // A zero-length piece has no direction, so the previous piece stays in place for the
            // next join.
            if (!zero) {
                w->lastRect = *r;
            }
        }
        if (w->dashed) {
            RectAngle copy = *r;
            return r->kind == 0 ? FixedMakeDash(&copy, w, gs, dev) : MakeDash(&copy, w, gs, dev);
        }
        return StrokePaintPiece(r, gs, dev);
    }

    // One straight 16.16 segment from the current point.
    uint16_t FixedLine(GDPoint end)
    {
        // The start comes from the last fixed end where there is one, because w->point is float
        // and can lose low bits: 65536001 (just above 1000.0) would come back as 65536000 and the
        // pieces would not meet.
        const GDPoint start = w->lastRect.kind == 0 ? w->lastRect.fixed.end : fixed_point(w->point);
        RectAngle r;
        FixedMakeParallelogram(&r, &start, &end, gs, dev);
        const uint16_t status = Piece(&r, start.x == end.x && start.y == end.y);
        w->point = float_point(end);
        return status;
    }

    // One straight float segment: in 16.16 while the piece stays inside the fixed area.
    uint16_t FloatLine(DRPoint end)
    {
        // After a float piece the following lines stay float, since this asks for a fixed
        // lastRect. A curve that fits the fixed area can still switch back through FloatCubic.
        if (w->lastRect.kind == 0 && StrokeFixedCopiesValid(gs, w) && StrokeInsideFixed(end.x, end.y, w)) {
            return FixedLine(fixed_point(end));
        }
        const DRPoint start = w->point;
        RectAngle r;
        MakeParallelogram(&r, &start, &end, gs);
        const uint16_t status = Piece(&r, start.x == end.x && start.y == end.y);
        w->point = end;
        return status;
    }

    // Halves the curve by de Casteljau's construction until the curve's midpoint is closer to the
    // chord's midpoint than the flatness. The leaves draw lines from left to right, each starting
    // where the last one ended, so the order of the two recursive calls matters.
    uint16_t FixedBezier(GDPoint p0, GDPoint p1, GDPoint p2, GDPoint p3, int depth)
    {
        // The sum is taken in 64 bits because two 16.16 coordinates can overflow 32: 30000.0 +
        // 30000.0 is 3932160000.
        auto mid = [](GDPoint a, GDPoint b) {
            return GDPoint{int32_t((int64_t(a.x) + b.x) >> 1), int32_t((int64_t(a.y) + b.y) >> 1)};
        };
        const GDPoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
        const GDPoint p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
        const GDPoint chord = mid(p0, p3);
        const int dist = CORDIC_HYPOT(m.x - chord.x, m.y - chord.y);
        // The first level is split whatever the distance, since an S-shaped curve can look flat at
        // its middle: (0,0), (1,3), (2,-3), (3,0) has both midpoints at (1.5, 0).
        if ((depth != 0 && dist < gs->flatnessFixed) || depth >= kMaxSplitDepth) {
            return FixedLine(p3);
        }
        const uint16_t status = FixedBezier(p0, p01, p012, m, depth + 1);
        return status != 0 ? status : FixedBezier(m, p123, p23, p3, depth + 1);
    }

    // Whether a piece of a curve can paint inside the clip: its hull widened by the pen, and by
    // the longest miter when joins are mitred, since a join at a vertex outside can reach in.
    bool CanReachClip(DRPoint p0, DRPoint p1, DRPoint p2, DRPoint p3) const
    {
        const float pen = std::max({std::fabs(w->penBox[0]), std::fabs(w->penBox[1]),
                                    std::fabs(w->penBox[2]), std::fabs(w->penBox[3])});
        // With a pen extent of 5 and a miter limit of 10 the reach is 5 * 10 + 2 = 52; for other
        // joins it is 7.
        const float reach = pen * (gs->lineJoin == 2 ? std::max(1.0f, gs->miterLimit) : 1.0f) + 2.0f;
        const GBox box{std::min({p0.x, p1.x, p2.x, p3.x}) - reach, std::max({p0.x, p1.x, p2.x, p3.x}) + reach,
                       std::min({p0.y, p1.y, p2.y, p3.y}) - reach, std::max({p0.y, p1.y, p2.y, p3.y}) + reach};
        return gIsVisible(box, gs->clip.floatBox) != 1;
    }

    uint16_t FloatBezier(DRPoint p0, DRPoint p1, DRPoint p2, DRPoint p3, int depth)
    {
        // The curve's midpoint lies 3/8 of this control point sum away from the chord's midpoint,
        // so the factor 0.5 errs towards more splitting. For (0,0), (0,4), (4,4), (4,0) flat is 4
        // while the real distance is 3.
        const float flat = 0.5f * (std::fabs(p0.x + p3.x - p1.x - p2.x) + std::fabs(p0.y + p3.y - p1.y - p2.y));
        // A NaN would fail the flatness test at each level and double the pieces down to the depth
        // limit, so a value that is not finite ends the recursion at once.
        if ((depth != 0 && flat < gs->flatness) || depth >= kMaxSplitDepth || !std::isfinite(flat)) {
            return FloatLine(p3);
        }
        // Splitting what cannot reach the clip would flatten a huge curve to no end: the chord
        // of such a piece stands for it, and only pieces near the clip are split further.
        if (depth != 0 && !CanReachClip(p0, p1, p2, p3)) {
            return FloatLine(p3);
        }
        auto mid = [](DRPoint a, DRPoint b) { return DRPoint{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
        const DRPoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
        const DRPoint p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
        const uint16_t status = FloatBezier(p0, p01, p012, m, depth + 1);
        return status != 0 ? status : FloatBezier(m, p123, p23, p3, depth + 1);
    }

    uint16_t FixedCubic(const DRPoint pts[3])
    {
        const GDPoint p3 = fixed_point(pts[2]);
        uint16_t status;
        // With no fixed flatness (-1) there is nothing to measure against, so the curve is
        // replaced by its chord.
        if (gs->flatnessFixed == -1) {
            status = FixedLine(p3);
        } else {
            const GDPoint p0 = w->lastRect.kind == 0 ? w->lastRect.fixed.end : fixed_point(w->point);
            status = FixedBezier(p0, fixed_point(pts[0]), fixed_point(pts[1]), p3, 0);
        }
        // FixedLine left the rounded 16.16 end here; the path's own float value replaces it so
        // that the rounding does not carry into later cells.
        w->point = pts[2];
        return status;
    }

    // A cubic stays within the hull of its control points, so their box widened by the pen covers
    // the stroke's body. That box decides between fixed point, a bare chord and float subdivision.
    uint16_t FloatCubic(const DRPoint pts[3])
    {
        GBox box{w->point.x, w->point.x, w->point.y, w->point.y};
        for (int i = 0; i < 3; ++i) {
            gEncloseWithBox(pts[i].x, pts[i].y, &box);
        }
        box = widened(box, w);
        uint16_t status;
        if (StrokeFixedCopiesValid(gs, w) && box_inside(box, _FIXED_AREA)) {
            return FixedCubic(pts);
        }
        // Mitred joins are left out of this shortcut because a miter tip can reach past the
        // widened box and into the clip.
        if (gs->lineJoin != 2 && gIsVisible(box, gs->clip.floatBox) == 1) {
            status = FloatLine(pts[2]);   // invisible: the chord keeps the joins right
        } else {
            status = FloatBezier(w->point, pts[0], pts[1], pts[2], 0);
        }
        w->point = pts[2];
        return status;
    }

    // Arc cells: power form to control points relative to the current point.
    static void arc_controls(const pathcell3* a, DRPoint from, DRPoint pts[3])
    {
        // For from + L*t + Q*t^2 + C*t^3 the inner controls are L/3 and 2L/3 + Q/3 away from the
        // start, and the end is L + Q + C away. With L=3, Q=3, C=-2 the offsets are 1, 3 and 4.
        pts[0] = DRPoint{from.x + a->linear.x / 3.0f, from.y + a->linear.y / 3.0f};
        pts[1] = DRPoint{from.x + 2.0f * a->linear.x / 3.0f + a->quadratic.x / 3.0f,
                         from.y + 2.0f * a->linear.y / 3.0f + a->quadratic.y / 3.0f};
        pts[2] = DRPoint{from.x + a->linear.x + a->quadratic.x + a->cubic.x,
                         from.y + a->linear.y + a->quadratic.y + a->cubic.y};
    }

    // Steps along the arc's power form in n equal parts by forward differences. It hands over to
    // the cubic code when arcAsCubic is set or Get_Section gives -1.
    uint16_t FixedArc(const pathcell3* a)
    {
        DRPoint pts[3];
        if (w->arcAsCubic) {
            arc_controls(a, w->point, pts);
            return FloatCubic(pts);
        }
        const int n = Get_Section(a->radius, a->sweep, gs->flatnessFixed);
        if (n == -1) {
            arc_controls(a, w->point, pts);
            return FixedCubic(pts);
        }
        const GDPoint start = w->lastRect.kind == 0 ? w->lastRect.fixed.end : fixed_point(w->point);
        const int64_t lx = ToFixed(a->linear.x), ly = ToFixed(a->linear.y);
        const int64_t qx = ToFixed(a->quadratic.x), qy = ToFixed(a->quadratic.y);
        const int64_t cx = ToFixed(a->cubic.x), cy = ToFixed(a->cubic.y);
        const GDPoint end{int32_t(start.x + lx + qx + cx), int32_t(start.y + ly + qy + cy)};
        uint16_t status = 0;
        if (n >= 2) {
            // These are the first, second and third differences for a step of 1/n. With linear 4,
            // quadratic 4, cubic 0 and n = 4, d1 is 1.25 and d2 is 0.5, which gives the points
            // 1.25, 3 and 5.25 before the end at 8.
            const int64_t n2 = int64_t(n) * n, n3 = n2 * n;
            int64_t d1x = lx / n + qx / n2 + cx / n3, d1y = ly / n + qy / n2 + cy / n3;
            int64_t d2x = 2 * qx / n2 + 6 * cx / n3, d2y = 2 * qy / n2 + 6 * cy / n3;
            const int64_t d3x = 6 * cx / n3, d3y = 6 * cy / n3;
            int64_t x = start.x, y = start.y;
            for (int i = 1; i < n && status == 0; ++i) {
                x += d1x;
                y += d1y;
                d1x += d2x;
                d1y += d2y;
                d2x += d3x;
                d2y += d3y;
                status = FixedLine(GDPoint{int32_t(x), int32_t(y)});
            }
        }
        // The divisions above truncate and the error adds up over the steps, so the last line goes
        // to the end computed directly from the coefficients.
        if (status == 0) {
            status = FixedLine(end);
        }
        w->point = float_point(end);
        return status;
    }

    // Every cell is reached through the common pathcell header and cast by its kind, so kind has
    // to match the real layout. An unknown kind is skipped and leaves the current point alone.
    uint16_t Cell(const pathcell* cell)
    {
        const bool fixedRoute = w->route == 0;
        switch (cell->kind) {
        case kCellLine: {
            const DRPoint p = reinterpret_cast<const pathcell_line*>(cell)->point;
            return fixedRoute ? FixedLine(fixed_point(p)) : FloatLine(p);
        }
        case kCellBezier3: {
            const DRPoint* pts = reinterpret_cast<const pathcell_bezier3*>(cell)->points;
            return fixedRoute ? FixedCubic(pts) : FloatCubic(pts);
        }
        case kCellArc: {
            const auto* a = reinterpret_cast<const pathcell3*>(cell);
            if (fixedRoute) {
                return FixedArc(a);
            }
            DRPoint pts[3];
            arc_controls(a, w->point, pts);
            return FloatCubic(pts);
        }
        case kCellIntLine: {
            const IMMDPoint p = reinterpret_cast<const pathcell_ilineto*>(cell)->point;
            const DRPoint f{float(p.x), float(p.y)};
            // The product fits 32 bits from -32768 to 32767. It is used only on the fixed route,
            // whose bounds were tested against _FIXED_AREA.
            return fixedRoute ? FixedLine(GDPoint{p.x * 65536, p.y * 65536}) : FloatLine(f);
        }
        case kCellIntBezier3: {
            const IMMDPoint* ip = reinterpret_cast<const pathcell_ibezier3*>(cell)->points;
            const DRPoint pts[3] = {{float(ip[0].x), float(ip[0].y)},
                                    {float(ip[1].x), float(ip[1].y)},
                                    {float(ip[2].x), float(ip[2].y)}};
            return fixedRoute ? FixedCubic(pts) : FloatCubic(pts);
        }
        default:
            return 0;
        }
    }

    // Run at the start of each dashed subpath, so that the pattern begins afresh there instead of
    // going on from the previous subpath.
    void LoadDash()
    {
        w->dashIndex = gs->dashStartIndex;
        w->dashOn = gs->dashStartOn;
        w->dashCount = gs->dashCount;
        w->dashRemainder = gs->dashStartRemainder;
        w->dashRemainderFixed = gs->dashStartRemainderFixed;
        w->dashLengths = gs->dash;
        w->dashLengthsFixed = gs->dashFixedUsable ? gs->dashFixed : nullptr;
    }

    // Strokes one subpath: resets the per-subpath state in w, runs the cells, then closes and
    // joins a closed subpath or caps an open one. The first non-zero status ends it.
    uint16_t Subpath(const subpath* sp, bool fixedRoute)
    {
        if (w->dashed) {
            LoadDash();
        }
        w->first = 1;
        w->startOn = w->dashed ? w->dashOn : 1;
        w->point = sp->start;
        w->closing = 0;
        w->route = fixedRoute ? 0 : 1;
        w->lastRect = RectAngle{};
        // lastRect is seeded with the start point because FixedLine takes its start from there. On
        // the float route the seed is still fixed when the pen fits the area at the start, which
        // lets FloatLine begin in 16.16.
        if (fixedRoute || (StrokeFixedCopiesValid(gs, w) && StrokeInsideFixed(sp->start.x, sp->start.y, w))) {
            w->lastRect.kind = 0;
            w->lastRect.fixed.end = fixed_point(sp->start);
        } else {
            w->lastRect.kind = 1;
            w->lastRect.flt.end = sp->start;
        }
        if (w->dashed) {
            w->dashCapCode = sp->closed ? 1 : 2;
        }
        for (const pathcell* cell = sp->firstCell; cell != nullptr; cell = cell->next) {
            const uint16_t status = Cell(cell);
            if (status != 0) {
                return status;
            }
            // The walk ends at lastCell even if that cell has a successor.
            if (cell == sp->lastCell) {
                break;
            }
        }
        // No piece was accepted, so firstRect holds nothing from this subpath and there is nothing
        // to cap or join.
        if (w->first) {
            return 0;
        }
        if (sp->closed) {
            // Gaps below an eighth of a unit count as closed: 0.1 * 8 floors to 0, while 0.125 * 8
            // gives 1 and adds a closing line. That line becomes lastRect, which the join below
            // then uses.
            if (std::floor(std::fabs(w->point.x - sp->start.x) * 8.0f) != 0.0f ||
                std::floor(std::fabs(w->point.y - sp->start.y) * 8.0f) != 0.0f) {
                w->closing = 1;
                const uint16_t status = fixedRoute ? FixedLine(fixed_point(sp->start)) : FloatLine(sp->start);
                if (status != 0) {
                    return status;
                }
            }
            if (w->joinNext && w->startOn) {
                return gMakeJoin(&w->lastRect, &w->firstRect, w, gs, dev);
            }
            if (w->dashed) {
                const bool startCap = w->dashOn ? (w->dashRemainder == 0 && !((w->dashCount & 1) && w->dashIndex == 0))
                                                : w->dashRemainder > 0;
                if (startCap) {
                    return gMakeCap(&w->firstRect, 0, w, gs, dev);
                }
            }
            return 0;
        }
        if (!w->dashed) {
            const uint16_t status = gMakeCap(&w->firstRect, 0, w, gs, dev);
            return status != 0 ? status : gMakeCap(&w->lastRect, 1, w, gs, dev);
        }
        // The end cap depends on the dash state that the last cell left in w. With dashOn set and
        // a remainder of 2.5 the end is capped; with dashOn clear the same remainder gives no cap.
        bool endCap;
        if (w->dashOn == 0) {
            endCap = w->dashRemainder == 0;
        } else if (w->dashRemainder > 0) {
            endCap = true;
        } else if (w->dashRemainder == 0) {
            endCap = (w->dashCount & 1) && w->dashIndex == 0;
        } else {
            endCap = false;
        }
        return endCap ? gMakeCap(&w->lastRect, 1, w, gs, dev) : 0;
    }
};

bool is_white(const gstate* gs)
{
    const IMMDColor& c = gs->foreColor;
    const bool whiteColour = c.red == 0xFF && c.green == 0xFF && c.blue == 0xFF;
    return gs->logicalFunc == 0xFF || (gs->logicalFunc == 0xF0 && whiteColour && gs->pattern.data == nullptr);
}

// True sends the stroke's result through dFlushXORLset at the end instead of the three list
// encoders. Codes not listed here depend on the device's alphaMode.
bool overlap_free(IMMDLogicalFunc rop, const device* dev)
{
    switch (rop) {
    case 0x05: case 0x50: case 0x55: case 0x5A: case 0x5F: case 0xA5: case 0xF5:
        return true;
    default:
        return dev->alphaMode == 1;
    }
}

// A sealed path survives this one stroke: only the seal is removed, and the next call disposes of
// the path.
void leave_path(pageres* page)
{
    if (page->gstateTop->pathSealed) {
        page->gstateTop->pathSealed = 0;
    } else {
        gDisposePath(page->path);
    }
}

// Finds the device extents of a square of half the line width on each side, as left, top, right,
// bottom.
void pen_box(const gstate* gs, float box[4])
{
    const float h = gs->halfWidth;
    DRPoint corners[4] = {{h, h}, {-h, -h}, {h, -h}, {-h, h}};
    // Two opposite corners give the full box only while axes map to axes. Turned by 45 degrees,
    // (2,2) and (-2,-2) both land on x = 0 and the width would vanish, so type 0 takes all four.
    const int n = gs->matrix.matrixType == 0 ? 4 : 2;
    box[0] = box[1] = 1e30f;
    box[2] = box[3] = -1e30f;
    for (int i = 0; i < n; ++i) {
        DRPoint out{};
        gs->matrix.dTransformFn(&corners[i], &out, const_cast<DRMatrix*>(&gs->matrix.ctm));
        box[0] = std::min(box[0], out.x);
        box[1] = std::min(box[1], out.y);
        box[2] = std::max(box[2], out.x);
        box[3] = std::max(box[3], out.y);
    }
}

}  // namespace

// A value of -1 marks a setting that has no 16.16 copy. One such setting is enough to rule out
// fixed point, and a dashed stroke needs its fixed dash lengths too.
bool StrokeFixedCopiesValid(const gstate* gs, const _st_work* work)
{
    return gs->halfWidthFixed != -1 && gs->miterLimitFixed != -1 && gs->flatnessFixed != -1 &&
           gs->halfMiterFixed != -1 && (!work->dashed || gs->dashFixedUsable == 1);
}

bool StrokeInsideFixed(float x, float y, const _st_work* w)
{
    return x + w->penBox[0] >= _FIXED_AREA.left && x + w->penBox[2] <= _FIXED_AREA.right &&
           y + w->penBox[1] >= _FIXED_AREA.top && y + w->penBox[3] <= _FIXED_AREA.bottom;
}

void RectToFloat(RectAngle* r)
{
    if (r->kind != 0) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        r->flt.corners[i] = float_point(r->fixed.corners[i]);
    }
    r->flt.start = float_point(r->fixed.start);
    r->flt.end = float_point(r->fixed.end);
    r->flt.offset = float_point(r->fixed.offset);
    r->kind = 1;
}

// A cosmetic cap is added only after the body was painted with status 0, in the same number form
// as the body.
uint16_t StrokePaintPiece(RectAngle* r, gstate* gs, device* dev)
{
    uint16_t status;
    if (r->kind == 0) {
        status = PaintFixedCorners(r->fixed.corners, gs, dev);
        if (status == 0 && r->cosmeticCap != 0) {
            status = FixedCosmeticCap(&r->fixed, r->cosmeticCap, &gs->clip, dev);
        }
    } else {
        status = ParallelogramProcess(&r->flt, gs, dev);
        if (status == 0 && r->cosmeticCap != 0) {
            status = CosmeticCap(&r->flt, r->cosmeticCap, &gs->clip, dev);
        }
    }
    return status;
}

extern "C" {

IMMD_EXPORT unsigned short IMMDStroke(unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr || g->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = g->page;
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    GPath* path = page->path;
    // An empty path counts as success, and a pending seal is cleared so that it does not carry
    // over to a later path.
    if (path->firstSubpath == nullptr) {
        gs->pathSealed = 0;
        *dev->targetType = kTargetOther;
        return 0;
    }
    // Without clip trapezoids nothing can be painted, but the path is still used up as after a
    // normal stroke.
    if (gs->clip.trapezoids == nullptr) {
        leave_path(page);
        return 0;
    }
    if ((dev->capabilityFlags & kCapLineArt) != 0) {
        *dev->targetType = gs->halfWidth <= gs->thinLineLimit ? kTargetLineArt : kTargetFill;
    }
    const bool white = is_white(gs);
    if (white && !GDCheckPcode(dev)) {
        leave_path(page);
        *dev->targetType = kTargetOther;
        return 0;
    }
    dev->allocateLists = white ? 0 : 1;
    GDPrepareStroke(gs, dev, gs->logicalFunc);
    // This reads the device after GDPrepareStroke has been given it together with the logical
    // function, so keep it below that call.
    const bool xorSpans = overlap_free(dev->requestedLogicalFunc, dev);
    uint16_t status = 0;
    // A failed stroke drops the path and whatever it had gathered.
    auto fail = [&](uint16_t failure) {
        // Unlike leave_path, a failure disposes of the path even when it is sealed.
        gDisposePath(path);
        gs->pathSealed = 0;
        dFreeXORRows(dev);
        dClearPCodeRect(dev);
        *dev->targetType = kTargetOther;
        return failure;
    };
    // When this fails nothing is painted, yet the path is still released and the lists are flushed
    // below.
    if (dev->logicalFunc != 0xAA && dev->orientation != -1 && gs->clip.cursor != nullptr) {
        dev->edgeList.registration = 1;
        dev->crossList.registration = 1;
        // The order counts: penBox feeds the fixed area tests, and StrokeFixedCopiesValid reads
        // dashed, so both are set before fixedAllowed is worked out.
        _st_work work{};
        pen_box(gs, work.penBox);
        work.arcAsCubic = gs->matrix.unitOrientation != 1;
        work.dashed = gs->dashCount != 0;
        work.joinNext = work.dashed ? 0 : (IsWideLine(gs) ? 1 : 0);
        Stroker s{&work, gs, dev};
        if (work.dashed) {
            s.LoadDash();
        }
        // The disk must exist before the first cap, because gRoundMake paints nothing when
        // roundShape is null.
        if (gs->lineCap == 1 || gs->lineJoin == 0 || gs->lineJoin == 3) {
            status = gInitRound(&work, gs, dev);
            if (status != 0) {
                return fail(status);
            }
        }
        const bool fixedAllowed = StrokeFixedCopiesValid(gs, &work);
        const bool wholeFixed = fixedAllowed && box_inside(widened(path->bounds, &work), _FIXED_AREA);
        for (const subpath* sp = path->firstSubpath; sp != nullptr && status == 0; sp = sp->next) {
            // A subpath that shares its first cell with the next one has no cells of its own;
            // stroking it would draw the next one's cells twice.
            if (sp->firstCell == nullptr || (sp->next != nullptr && sp->next->firstCell == sp->firstCell)) {
                continue;
            }
            // Testing each subpath by itself keeps one far-off subpath from pushing the others
            // into float.
            const bool fixedRoute = wholeFixed || (fixedAllowed && box_inside(widened(sp->bounds, &work), _FIXED_AREA));
            status = s.Subpath(sp, fixedRoute);
        }
    }
    if (status != 0) {
        return fail(status);
    }
    leave_path(page);
    // The encoders run one after another, each only if the one before succeeded. The path is
    // already released here, so a failure is returned without going through fail.
    if (xorSpans) {
        status = dFlushXORLset(dev);
    } else {
        status = dEncodeRemainedLset(dev);
        if (status == 0) {
            status = dEncodeRemainedVset(dev);
        }
        if (status == 0) {
            status = dEncodeRemainedRectset(dev);
        }
    }
    dClearPCodeRect(dev);
    *dev->targetType = kTargetOther;
    return status;
}

unsigned short IMMDGradientFill(IMMDPoint*, IMMDColor*, IMMDPoint*, IMMDColor*, int, unsigned long)
{
    return 0;
}

}  // extern "C"

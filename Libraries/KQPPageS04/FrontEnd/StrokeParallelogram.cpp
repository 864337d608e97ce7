// Stroke parallelograms: each straight piece widened by the pen on both sides, in 16.16 or float,
// their painting through the clip, and the half-diamond end marks of thin lines.
#include "Fill.h"
#include "GClip.h"
#include "GPath.h"
#include "Parallelogram.h"
#include "StrokeShapes.h"

#include <cmath>
#include <cstdlib>

namespace {

// The comparisons are inclusive, so a box that touches the border of the area still counts as
// inside. Callers use the answer to choose between direct 16.16 conversion and gPreClip.
bool box_inside(const GBox& b, const GBox& area)
{
    return b.left >= area.left && b.right <= area.right && b.top >= area.top && b.bottom <= area.bottom;
}

// Works for both number forms, and start, end and offset must be set before the call. The corners
// run round the outline, so neighbours in the array are joined by a side; a zero offset folds the
// shape onto the line itself.
template <typename P>
void set_corners(P* p)
{
    p->corners[0] = {p->start.x + p->offset.x, p->start.y + p->offset.y};
    p->corners[1] = {p->end.x + p->offset.x, p->end.y + p->offset.y};
    p->corners[2] = {p->end.x - p->offset.x, p->end.y - p->offset.y};
    p->corners[3] = {p->start.x - p->offset.x, p->start.y - p->offset.y};
}

// Thin lines: one pixel across the minor axis; the end mark that goes with the direction.
void thin_offset(double dx, double dy, double half, double* ox, double* oy, GCosmeticCapPos* cap)
{
    // A tie counts as horizontal: dx = 3, dy = -3 gives the offset (0, half) and mark 2. The value
    // of half is in the caller's units, 32768 for 16.16 and 0.5 for float.
    if (std::fabs(dx) >= std::fabs(dy)) {
        *ox = 0;
        *oy = half;
        *cap = dx >= 0 ? 2 : 4;
    } else {
        *ox = half;
        *oy = 0;
        *cap = dy >= 0 ? 1 : 3;
    }
}

// Consulted for the fixed form alone, and it decides the result only when at least one start
// coordinate lies on a whole pixel.
bool cap_wanted_by_orientation(GCosmeticCapPos cap, int32_t orientation)
{
    switch (cap) {
    case 2: return orientation == 1 || orientation == 2;
    case 4: return orientation == 0 || orientation == 3;
    case 1: return orientation == 2 || orientation == 3;
    case 3: return orientation == 0 || orientation == 1;
    default: return false;
    }
}

// Offsets of the non-unit matrices, in device units; dx, dy in device units.
void matrix_offset(const gstate* gs, double dx, double dy, double* ox, double* oy)
{
    // The offset is the perpendicular taken before the matrix and then carried through it, which
    // p, q and r express directly in device terms. With a = 2, d = 1, b = c = 0 they are 1, 0 and
    // 4, so a piece with dx = 0, dy = 1 has len 2 and an ox of 2 * hw.
    const GMatrix& m = gs->matrix;
    const double a = m.ctm.a, b = m.ctm.b, c = m.ctm.c, d = m.ctm.d;
    const double p = b * b + d * d, q = a * b + c * d, r = a * a + c * c;
    const double hw = gs->halfWidth;
    if (m.matrixType == 0) {
        // A singular matrix can make len zero even for a piece with length; the offset then
        // becomes zero instead of a division by zero.
        const double len = std::sqrt(p * dx * dx - 2 * q * dx * dy + r * dy * dy);
        *ox = len > 0 ? hw * (r * dy - q * dx) / len : 0;
        *oy = len > 0 ? hw * (q * dy - p * dx) / len : 0;
        return;
    }
    // The other matrix types leave out the mixed term q. Axis-parallel pieces need no root: one
    // matrix entry scales the pen, taken from b or c for a negative type and from a or d
    // otherwise. The signs agree with the slanted case below.
    const bool negative = m.matrixType < 0;
    if (dy == 0) {
        const double s = negative ? std::fabs(b) : std::fabs(d);
        *ox = 0;
        *oy = dx >= 0 ? -s * hw : s * hw;
    } else if (dx == 0) {
        const double s = negative ? std::fabs(c) : std::fabs(a);
        *ox = dy >= 0 ? s * hw : -s * hw;
        *oy = 0;
    } else {
        const double len = std::sqrt(p * dx * dx + r * dy * dy);
        *ox = hw * r * dy / len;
        *oy = -hw * p * dx / len;
    }
}

// The edge loops leave through here when an append fails, so the edges gathered so far are
// disposed of and the status that stopped the loop still reaches the caller.
uint16_t fail_edges(uint16_t status, device* dev)
{
    GDDisposeEdge(dev);
    return status;
}

// Needs at least one point, since pts[0] seeds the box. The side list closes itself through the
// modulo: with n = 4 the last side runs from point 3 back to point 0.
uint16_t fill_float_polygon(const DRPoint* pts, int n, gstate* gs, device* dev)
{
    GBox box{pts[0].x, pts[0].x, pts[0].y, pts[0].y};
    for (int i = 1; i < n; ++i) {
        gEncloseWithBox(pts[i].x, pts[i].y, &box);
    }
    // A polygon outside the clip's box is a success with nothing painted, and it returns before
    // any edge is appended.
    if (gIsVisible(box, gs->clip.floatBox) == 1) {
        return 0;
    }
    // The choice is made once for the whole polygon: a single point outside the fixed area sends
    // every side through gPreClip as floats, because ToFixed holds only for values inside that
    // area.
    const bool inside = box_inside(box, _FIXED_AREA);
    for (int i = 0; i < n; ++i) {
        const DRPoint a = pts[i], b = pts[(i + 1) % n];
        const uint16_t status = inside ? GDAppendEdge(ToFixed(a.x), ToFixed(a.y), ToFixed(b.x), ToFixed(b.y), dev)
                                       : gPreClip(a, b, dev);
        if (status != 0) {
            return fail_edges(status, dev);
        }
    }
    GDCloseEdge(dev);
    // Painting takes a pointer to a clip, so it gets a local copy and the fields of gs->clip stay
    // as they were.
    GClip working = gs->clip;
    return GDPaintSimple(&working, 0, dev);
}

}  // namespace

void FixedMakeParallelogram(RectAngle* out, const GDPoint* start, const GDPoint* end, gstate* gs, device* dev)
{
    FixedGParallelo& p = out->fixed;
    // Kind 0 tells later steps to read the fixed record; the float record is left untouched here.
    out->kind = 0;
    out->cosmeticCap = 0;
    p.start = *start;
    p.end = *end;
    p.offset = GDPoint{0, 0};
    // The differences are widened first, because two int32 coordinates far apart can differ by
    // more than an int32 holds.
    const int64_t dx = int64_t(end->x) - start->x, dy = int64_t(end->y) - start->y;
    const GMatrix& m = gs->matrix;
    // A piece without length has no direction to widen across, so its four corners all fall on the
    // start point and it gets no end mark.
    if (dx == 0 && dy == 0) {
        set_corners(&p);
        return;
    }
    int64_t ox = 0, oy = 0;
    if (gs->halfWidth >= 0 && !IsWideLine(gs)) {
        double fx = 0, fy = 0;
        GCosmeticCapPos cap = 0;
        thin_offset(double(dx), double(dy), 32768.0, &fx, &fy, &cap);
        ox = int64_t(fx);
        oy = int64_t(fy);
        // When both start coordinates have a fraction, the mark stays whatever the orientation. A
        // start at x = 0x20000 is on a whole column, so mark 2 then survives only for orientation
        // 1 or 2.
        const bool fractional = (start->x & 0xFFFF) != 0 && (start->y & 0xFFFF) != 0;
        out->cosmeticCap = fractional || cap_wanted_by_orientation(cap, dev->orientation) ? cap : 0;
    } else if (m.unitOrientation == 1) {
        const int64_t h = gs->halfWidthFixed;
        // The signs follow the rule (dy, -dx) scaled to h, so a piece going right gets a negative
        // oy and one going down a positive ox.
        if (dy == 0) {
            oy = dx > 0 ? -h : h;
        } else if (dx == 0) {
            ox = dy > 0 ? h : -h;
        } else {
            // Integer division truncates towards zero, so a negative dividend is shifted first.
            // With dy = 3, dx = -47 becomes -49 and gives -16, which passes the test for 16 below,
            // while dx = 47 gives 15 and does not.
            const int64_t dxa = dx < 0 ? dx - dy + 1 : dx;
            const int64_t dya = dy < 0 ? dy - dx + 1 : dy;
            const int64_t sx = dxa / dy, sy = dya / dx;
            // On a nearly flat piece with a half width of at most two pixels, |dx| stands in for
            // the length. At a ratio of 16 the two differ by about 0.2 percent. For dx = 32, dy =
            // 1, h = 65536 the offset is (2048, -65536).
            if (std::llabs(sx) >= 16 && h <= 131072) {
                ox = dy * h / std::llabs(dx);
                oy = dx >= 0 ? -h : h;
            } else if (std::llabs(sy) >= 16 && h <= 131072) {
                ox = dy >= 0 ? h : -h;
                oy = -(dx * h) / std::llabs(dy);
            } else if (h != 0) {
                const double len = double(CORDIC_HYPOT(int(dx), int(dy)));
                if (len > 0) {
                    ox = int64_t(double(h) * double(dy) / len);
                    oy = int64_t(-double(h) * double(dx) / len);
                }
            }
        }
    } else {
        double fx = 0, fy = 0;
        // matrix_offset works in device units, so the 16.16 differences are scaled down on the way
        // in and the offset is scaled up again and truncated on the way out.
        matrix_offset(gs, double(dx) / 65536.0, double(dy) / 65536.0, &fx, &fy);
        ox = int64_t(fx * 65536.0);
        oy = int64_t(fy * 65536.0);
    }
    // Negating the offset swaps corner 0 with 3 and corner 1 with 2. The covered area stays the
    // same, but the side that comes first changes. This applies to thin lines as well.
    if (m.determinantSign == -1) {
        ox = -ox;
        oy = -oy;
    }
    p.offset = GDPoint{int32_t(ox), int32_t(oy)};
    set_corners(&p);
}

void MakeParallelogram(RectAngle* out, const DRPoint* start, const DRPoint* end, gstate* gs)
{
    GParallelo& p = out->flt;
    out->kind = 1;
    out->cosmeticCap = 0;
    p.start = *start;
    p.end = *end;
    p.offset = DRPoint{0, 0};
    const double dx = double(end->x) - start->x, dy = double(end->y) - start->y;
    const GMatrix& m = gs->matrix;
    if (dx == 0 && dy == 0) {
        set_corners(&p);
        return;
    }
    double ox = 0, oy = 0;
    if (gs->halfWidth >= 0 && !IsWideLine(gs)) {
        // The mark is stored as thin_offset chooses it; the orientation and fraction tests of the
        // fixed form are not applied here.
        thin_offset(dx, dy, 0.5, &ox, &oy, &out->cosmeticCap);
    } else if (m.unitOrientation == 1) {
        const double h = gs->halfWidth;
        if (dy == 0) {
            oy = dx > 0 ? -h : h;
        } else if (dx == 0) {
            ox = dy > 0 ? h : -h;
        } else {
            // trunc keeps the whole part, as integer division does in the fixed form.
            const double sx = std::trunc((dx < 0 ? dx - dy + 1 : dx) / dy);
            const double sy = std::trunc((dy < 0 ? dy - dx + 1 : dy) / dx);
            // The width limit is read from the 16.16 copy even in the float form: 131072 is two
            // pixels.
            const bool narrow = gs->halfWidthFixed <= 131072;
            if (std::fabs(sx) >= 16 && narrow) {
                ox = dy * h / std::fabs(dx);
                oy = dx >= 0 ? -h : h;
            } else if (std::fabs(sy) >= 16 && narrow) {
                ox = dy >= 0 ? h : -h;
                oy = -dx * h / std::fabs(dy);
            } else {
                // Both differences are nonzero in this branch, so the length cannot be zero.
                const double len = std::hypot(dx, dy);
                ox = h * dy / len;
                oy = -h * dx / len;
            }
        }
    } else {
        matrix_offset(gs, dx, dy, &ox, &oy);
    }
    if (m.determinantSign == -1) {
        ox = -ox;
        oy = -oy;
    }
    p.offset = DRPoint{float(ox), float(oy)};
    set_corners(&p);
}

uint16_t PaintFixedCorners(const GDPoint corners[4], gstate* gs, device* dev)
{
    GClip working = gs->clip;
    return GDPaintParallelogram(corners, &working, 0, dev);
}

uint16_t ParallelogramProcess(GParallelo* p, gstate* gs, device* dev)
{
    // Reads only the corners, which must have been set beforehand; start, end and offset play no
    // part.
    GBox box{p->corners[0].x, p->corners[0].x, p->corners[0].y, p->corners[0].y};
    for (int i = 1; i < 4; ++i) {
        gEncloseWithBox(p->corners[i].x, p->corners[i].y, &box);
    }
    if (gIsVisible(box, gs->clip.floatBox) == 1) {
        return 0;
    }
    // Inside the fixed area the corners are truncated to 16.16 and painted as one parallelogram,
    // without building an edge list. Otherwise the shape goes on as a general float polygon.
    if (box_inside(box, _FIXED_AREA)) {
        GDPoint c[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = GDPoint{ToFixed(p->corners[i].x), ToFixed(p->corners[i].y)};
        }
        return PaintFixedCorners(c, gs, dev);
    }
    return fill_float_polygon(p->corners, 4, gs, dev);
}

namespace {

// The triangle is the half of the diamond that lies behind the start, against the line's
// direction. For a start at (10, 20) and mark 2, a line going right, it is (10, 19.5), (9.5, 20),
// (10, 20.5). Other values return false and leave out unset.
bool mark_triangle(float x, float y, GCosmeticCapPos pos, DRPoint out[3])
{
    const float h = 0.5f;
    switch (pos) {
    case 1: out[0] = {x, y - h}; out[1] = {x - h, y}; out[2] = {x + h, y}; return true;
    case 2: out[0] = {x, y - h}; out[1] = {x - h, y}; out[2] = {x, y + h}; return true;
    case 3: out[0] = {x - h, y}; out[1] = {x, y + h}; out[2] = {x + h, y}; return true;
    case 4: out[0] = {x, y - h}; out[1] = {x, y + h}; out[2] = {x + h, y}; return true;
    default: return false;
    }
}

// Takes the clip itself instead of the graphics state, since the cap functions are handed only a
// clip. The edge steps are those of the float polygon with three sides.
uint16_t paint_mark(const DRPoint tri[3], GClip* clip, device* dev)
{
    GBox box{tri[0].x, tri[0].x, tri[0].y, tri[0].y};
    gEncloseWithBox(tri[1].x, tri[1].y, &box);
    gEncloseWithBox(tri[2].x, tri[2].y, &box);
    if (gIsVisible(box, clip->floatBox) == 1) {
        return 0;
    }
    const bool inside = box_inside(box, _FIXED_AREA);
    for (int i = 0; i < 3; ++i) {
        const DRPoint a = tri[i], b = tri[(i + 1) % 3];
        const uint16_t status = inside ? GDAppendEdge(ToFixed(a.x), ToFixed(a.y), ToFixed(b.x), ToFixed(b.y), dev)
                                       : gPreClip(a, b, dev);
        if (status != 0) {
            return fail_edges(status, dev);
        }
    }
    GDCloseEdge(dev);
    GClip working = *clip;
    return GDPaintSimple(&working, 0, dev);
}

}  // namespace

uint16_t FixedCosmeticCap(FixedGParallelo* p, GCosmeticCapPos pos, GClip* clip, device* dev)
{
    // The mark's vertices are half pixels off the start: exact in 16.16, built directly.
    const int32_t x = p->start.x, y = p->start.y, h = 32768;
    GDPoint t[3];
    switch (pos) {
    case 1: t[0] = {x, y - h}; t[1] = {x - h, y}; t[2] = {x + h, y}; break;
    case 2: t[0] = {x, y - h}; t[1] = {x - h, y}; t[2] = {x, y + h}; break;
    case 3: t[0] = {x - h, y}; t[1] = {x, y + h}; t[2] = {x + h, y}; break;
    case 4: t[0] = {x, y - h}; t[1] = {x, y + h}; t[2] = {x + h, y}; break;
    default: return 0;
    }
    // The box covers the whole diamond, not just the half being drawn, so one expression serves
    // all four marks; it may be slightly larger than the triangle needs.
    const GBox box{FromFixed(x - h), FromFixed(x + h), FromFixed(y - h), FromFixed(y + h)};
    if (gIsVisible(box, clip->floatBox) == 1) {
        return 0;
    }
    // Near or beyond the border of the fixed area the mark is rebuilt in float, so that its sides
    // can go through gPreClip.
    if (!box_inside(box, _FIXED_AREA)) {
        DRPoint tri[3];
        mark_triangle(FromFixed(x), FromFixed(y), pos, tri);
        return paint_mark(tri, clip, dev);
    }
    for (int i = 0; i < 3; ++i) {
        const GDPoint a = t[i], b = t[(i + 1) % 3];
        const uint16_t status = GDAppendEdge(a.x, a.y, b.x, b.y, dev);
        if (status != 0) {
            return fail_edges(status, dev);
        }
    }
    GDCloseEdge(dev);
    GClip working = *clip;
    return GDPaintSimple(&working, 0, dev);
}

uint16_t CosmeticCap(GParallelo* p, GCosmeticCapPos pos, GClip* clip, device* dev)
{
    // A mark value of 0 ends here as a success with nothing painted.
    DRPoint tri[3];
    if (!mark_triangle(p->start.x, p->start.y, pos, tri)) {
        return 0;
    }
    return paint_mark(tri, clip, dev);
}

// Shared by the other stroke files: a polygon of float points filled through the clip.
uint16_t StrokeFillFloatPolygon(const DRPoint* pts, int n, gstate* gs, device* dev)
{
    return fill_float_polygon(pts, n, gs, dev);
}

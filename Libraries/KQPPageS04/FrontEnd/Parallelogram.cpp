// Parallelogram painting for strokes, square caps, dash pieces and image areas. Rows and columns
// follow the pixel rule of the page's orientation, exactly as trapezoid output does.
#include "Parallelogram.h"

#include "FillDeps.h"
#include "GClip.h"
#include "Trapezoid.h"
#include "TrapezoidClip.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t side_x_at(const GDPoint& a, const GDPoint& b, int32_t y)
{
    if (y == a.y || b.y == a.y) {
        return a.x;
    }
    if (y == b.y) {
        return b.x;
    }
    const double x = double(a.x) + double(int64_t(y) - a.y) * double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y);
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Columns of the pixel rule between two vertical sides at xl and xr (1/16 pixel).
void columns(int32_t xl, int32_t xr, DGDIRule rule, int32_t* c0, int32_t* c1)
{
    if (rule == 1 || rule == 2) {
        *c0 = (xl >> 4) + 1;
        *c1 = xr >> 4;
    } else {
        *c0 = static_cast<int32_t>((int64_t(xl) + 15) >> 4);
        *c1 = static_cast<int32_t>(((int64_t(xr) + 15) >> 4) - 1);
    }
}

}  // namespace

uint16_t GDPaintParallelogram(const GDPoint corners[4], GClip* clip, GDFillType type, device* dev)
{
    return GDPaintParallelogramCommon(corners, clip, type, dev, 0);
}

uint16_t GDPaintParallelogram4(const GDPoint corners[4], GClip* clip, GDFillType type, device* dev)
{
    return GDPaintParallelogramCommon(corners, clip, type, dev, 1);
}

uint16_t GDPaintParallelogramCommon(const GDPoint corners[4], GClip* clip, GDFillType type, device* dev,
                                    uint8_t sixteenths)
{
    GDPoint q[4];
    for (int i = 0; i < 4; ++i) {
        q[i] = sixteenths ? corners[i] : GDPoint{corners[i].x >> 12, corners[i].y >> 12};
    }
    // Corner order around the outline, kept to find each corner's neighbours after sorting.
    const GDPoint ring[4] = {q[0], q[1], q[2], q[3]};
    GDPoint p[4] = {q[0], q[1], q[2], q[3]};
    std::sort(p, p + 4, [](const GDPoint& a, const GDPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    const GDBox box{std::min({p[0].x, p[1].x, p[2].x, p[3].x}), std::max({p[0].x, p[1].x, p[2].x, p[3].x}), p[0].y,
                    p[3].y};
    const GDVisibility visibility = dIsVisible(box, clip->box, clip->rectangular);
    if (visibility == 1) {
        return 0;
    }
    const DGDIRule rule = dev->orientation;
    if (visibility == 0 && type == 0 && p[0].y == p[1].y && p[2].y == p[3].y && p[0].x == p[2].x && p[1].x == p[3].x) {
        int32_t c0, c1;
        columns(p[0].x, p[1].x, rule, &c0, &c1);
        const int32_t r0 = dFirstRow(p[0].y, rule), r1 = dLastRow(p[3].y, rule);
        if (c0 > c1 || r0 > r1) {
            return 0;
        }
        if (r0 == r1) {
            return dev->spanEmitter(c0, c1, r0, dev);
        }
        return dev->rectangleEmitter(c0, c1, r0, r1, dev);
    }
    // The top corner's neighbours on the outline are the two middle corners of a parallelogram;
    // for other quadrilaterals take the neighbours from the ring.
    int top = 0;
    for (int i = 0; i < 4; ++i) {
        if (ring[i].x == p[0].x && ring[i].y == p[0].y) {
            top = i;
            break;
        }
    }
    const GDPoint a = ring[(top + 1) % 4], b = ring[(top + 3) % 4], bottom = ring[(top + 2) % 4];
    // Sides: top -> a -> bottom and top -> b -> bottom, in clip-lasting records when collecting.
    edge local[4];
    edge* e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = &local[i];
        if (type == 2) {
            if (dev->edgeStorage == nullptr) {
                dev->edgeStorage = dNewEdgeStorage();
            }
            e[i] = GDAllocEdge(dev->edgeStorage);
            if (e[i] == nullptr) {
                return kIMMDNoMemory;
            }
        }
    }
    const GDPoint top0 = ring[top];
    dSetEdgeMember4(top0.x, top0.y, a.x, a.y, e[0], rule);
    dSetEdgeMember4(a.x, a.y, bottom.x, bottom.y, e[1], rule);
    dSetEdgeMember4(top0.x, top0.y, b.x, b.y, e[2], rule);
    dSetEdgeMember4(b.x, b.y, bottom.x, bottom.y, e[3], rule);
    // Inside the clip with slanted top and bottom and the middle corners on both sides of the
    // top: rows straight from the two chains' digital lines, no trapezoids.
    if (visibility == 0 && type == 0 && a.y != top0.y && b.y != top0.y && a.y != bottom.y && b.y != bottom.y &&
        ((a.x < top0.x && b.x > top0.x) || (b.x < top0.x && a.x > top0.x))) {
        const bool aLeft = a.x < b.x;
        const edge* chains[2][2] = {{aLeft ? e[0] : e[2], aLeft ? e[1] : e[3]}, {aLeft ? e[2] : e[0], aLeft ? e[3] : e[1]}};
        const int32_t first = dFirstRow(top0.y, rule), last = dLastRow(bottom.y, rule);
        DLineWalker walk[2];
        int piece[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            piece[side] = first > chains[side][0]->lastRow ? 1 : 0;
            walk[side].Start(chains[side][piece[side]], first, rule);
        }
        for (int32_t row = first; row <= last; ++row) {
            for (int side = 0; side < 2; ++side) {
                if (piece[side] == 0 && row > chains[side][0]->lastRow) {
                    piece[side] = 1;
                    walk[side].Start(chains[side][1], row, rule);
                }
            }
            const int64_t left = walk[0].bound, right = walk[1].bound;
            if (left <= right - 1) {
                const uint16_t status = dev->spanEmitter(int32_t(left), int32_t(right - 1), row, dev);
                if (status != 0) {
                    return status;
                }
            }
            walk[0].Next();
            walk[1].Next();
        }
        return 0;
    }
    // Band limits: the y values of the four corners in order.
    int32_t ys[4] = {top0.y, a.y, b.y, bottom.y};
    std::sort(ys, ys + 4);
    GClip working = *clip;
    for (int band = 0; band < 3; ++band) {
        const int32_t y0 = ys[band], y1 = ys[band + 1];
        if (y1 <= y0 && !(type == 2 && band == 0 && ys[3] == ys[0])) {
            continue;
        }
        // Chain A: e0 above a.y, e1 below; chain B: e2 above b.y, e3 below.
        const edge* ca = (y1 <= a.y && a.y > top0.y) ? e[0] : e[1];
        const edge* cb = (y1 <= b.y && b.y > top0.y) ? e[2] : e[3];
        const GDPoint aFrom = ca == e[0] ? top0 : a, aTo = ca == e[0] ? a : bottom;
        const GDPoint bFrom = cb == e[2] ? top0 : b, bTo = cb == e[2] ? b : bottom;
        trapezoid t{};
        t.top = y0;
        t.bottom = y1;
        const int32_t xa0 = side_x_at(aFrom, aTo, y0), xa1 = side_x_at(aFrom, aTo, y1);
        const int32_t xb0 = side_x_at(bFrom, bTo, y0), xb1 = side_x_at(bFrom, bTo, y1);
        const bool aLeft = int64_t(xa0) + xa1 < int64_t(xb0) + xb1 ||
                           (int64_t(xa0) + xa1 == int64_t(xb0) + xb1 && xa0 <= xb0);
        t.leftTop = aLeft ? xa0 : xb0;
        t.leftBottom = aLeft ? xa1 : xb1;
        t.rightTop = aLeft ? xb0 : xa0;
        t.rightBottom = aLeft ? xb1 : xa1;
        t.leftEdge = const_cast<edge*>(aLeft ? ca : cb);
        t.rightEdge = const_cast<edge*>(aLeft ? cb : ca);
        const uint16_t status =
            visibility == 0 ? dOutputTrapezoid(&t, type, dev) : dClipTrapezoid(&t, &working, type, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

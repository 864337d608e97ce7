// Path building.
#include "GfxPath.h"

#include "gmem.h"

#include <algorithm>
#include <climits>

namespace {
// Both the capacity a new array starts with and the least that growing can yield.
constexpr int kGrowStep = 16;

// Room for at least `needed`, at least doubled: fixed steps make long paths quadratic.
int grown(int capacity, int needed)
{
    // Doubling a capacity above INT_MAX / 2 would overflow, so it stops at INT_MAX. A capacity of
    // 16 with 17 needed gives 32.
    const int doubled = capacity > INT_MAX / 2 ? INT_MAX : 2 * capacity;
    return std::max({doubled, needed, kGrowStep});
}
}

// A subpath is born with its start point, so pointCount is at least 1 and the accesses to the
// first and last point elsewhere need no check.
GfxSubpath::GfxSubpath(double x1, double y1)
    : pointCount(1), pointCapacity(kGrowStep), closed(0)
{
    x = static_cast<double*>(gmallocn(pointCapacity, sizeof(double)));
    y = static_cast<double*>(gmallocn(pointCapacity, sizeof(double)));
    curve = static_cast<int*>(gmallocn(pointCapacity, sizeof(int)));
    x[0] = x1;
    y[0] = y1;
    curve[0] = 0;
}

// Takes over the capacity as well as the count, so the copy has the same spare room; only the
// points in use are copied.
GfxSubpath::GfxSubpath(GfxSubpath* subpath)
    : pointCount(subpath->pointCount), pointCapacity(subpath->pointCapacity),
      closed(subpath->closed)
{
    x = static_cast<double*>(gmallocn(pointCapacity, sizeof(double)));
    y = static_cast<double*>(gmallocn(pointCapacity, sizeof(double)));
    curve = static_cast<int*>(gmallocn(pointCapacity, sizeof(int)));
    for (int i = 0; i < pointCount; ++i) {
        x[i] = subpath->x[i];
        y[i] = subpath->y[i];
        curve[i] = subpath->curve[i];
    }
}

GfxSubpath::~GfxSubpath()
{
    gfree(x);
    gfree(y);
    gfree(curve);
}

// `needed` counts the points to be added, not the total. The three arrays share one index and one
// capacity and therefore grow together. They may move, so pointers taken from x, y or curve before
// are stale.
void GfxSubpath::Grow(int needed)
{
    if (pointCount + needed <= pointCapacity) {
        return;
    }
    pointCapacity = grown(pointCapacity, pointCount + needed);
    x = static_cast<double*>(greallocn(x, pointCapacity, sizeof(double)));
    y = static_cast<double*>(greallocn(y, pointCapacity, sizeof(double)));
    curve = static_cast<int*>(greallocn(curve, pointCapacity, sizeof(int)));
}

void GfxSubpath::lineTo(double x1, double y1)
{
    Grow(1);
    x[pointCount] = x1;
    y[pointCount] = y1;
    curve[pointCount] = 0;
    ++pointCount;
}

// The curve starts at the last point already stored, so three entries are enough: flags 1, 1, 0.
// On a subpath with just its start point the count goes from 1 to 4.
void GfxSubpath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    Grow(3);
    x[pointCount] = x1;
    y[pointCount] = y1;
    x[pointCount + 1] = x2;
    y[pointCount + 1] = y2;
    x[pointCount + 2] = x3;
    y[pointCount + 2] = y3;
    curve[pointCount] = curve[pointCount + 1] = 1;
    curve[pointCount + 2] = 0;
    pointCount += 3;
}

void GfxSubpath::close()
{
    // The comparison is exact: a last point that differs at all from the first gets a line back to
    // it. A closed subpath thus ends on its start point, without a doubled point when it was
    // already there.
    if (x[pointCount - 1] != x[0] || y[pointCount - 1] != y[0]) {
        lineTo(x[0], y[0]);
    }
    closed = 1;
}

GfxPath::GfxPath()
    : pendingMove(0), moveX(0), moveY(0), subpathCount(0), subpathCapacity(kGrowStep)
{
    subpaths = static_cast<GfxSubpath**>(gmallocn(subpathCapacity, sizeof(GfxSubpath*)));
}

// The capacity passed in must be at least the count, as it sizes the array that the loop fills.
// Each subpath is duplicated, so the two paths share nothing.
GfxPath::GfxPath(int pendingMoveA, double moveXA, double moveYA, GfxSubpath** subpathsA,
                 int subpathCountA, int subpathCapacityA)
    : pendingMove(pendingMoveA), moveX(moveXA), moveY(moveYA), subpathCount(subpathCountA),
      subpathCapacity(subpathCapacityA)
{
    subpaths = static_cast<GfxSubpath**>(gmallocn(subpathCapacity, sizeof(GfxSubpath*)));
    for (int i = 0; i < subpathCount; ++i) {
        subpaths[i] = subpathsA[i]->copy();
    }
}

GfxPath::~GfxPath()
{
    for (int i = 0; i < subpathCount; ++i) {
        delete subpaths[i];
    }
    gfree(subpaths);
}

// Subpaths are created only when something is drawn, so a move-to alone adds none.
void GfxPath::StartPendingSubpath()
{
    if (!pendingMove) {
        return;
    }
    if (subpathCount >= subpathCapacity) {
        subpathCapacity = grown(subpathCapacity, subpathCount + 1);
        subpaths = static_cast<GfxSubpath**>(
            greallocn(subpaths, subpathCapacity, sizeof(GfxSubpath*)));
    }
    subpaths[subpathCount] = new GfxSubpath(moveX, moveY);
    ++subpathCount;
    // Without this reset every following segment would start a new subpath at the old move-to
    // point.
    pendingMove = 0;
}

// Only notes the point; a second move-to in a row replaces the first.
void GfxPath::moveTo(double x, double y)
{
    pendingMove = 1;
    moveX = x;
    moveY = y;
}

void GfxPath::lineTo(double x, double y)
{
    StartPendingSubpath();
    if (subpathCount == 0) {
        return;  // no current point: the interpreter checks, this keeps it harmless
    }
    subpaths[subpathCount - 1]->lineTo(x, y);
}

void GfxPath::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    StartPendingSubpath();
    if (subpathCount == 0) {
        return;  // no current point: the interpreter checks, this keeps it harmless
    }
    subpaths[subpathCount - 1]->curveTo(x1, y1, x2, y2, x3, y3);
}

void GfxPath::close()
{
    // Closing right after a move-to creates a subpath of one point marked closed, so isPath then
    // holds.
    StartPendingSubpath();
    if (subpathCount == 0) {
        return;  // no current point: the interpreter checks, this keeps it harmless
    }
    subpaths[subpathCount - 1]->close();
}

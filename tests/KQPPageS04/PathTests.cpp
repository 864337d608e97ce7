// Path construction through the exported calls: argument checks and their order, subpaths and the
// cells they hold, integer cells under unit matrices, arcs and ellipses, and rollback on failure.
#include "FillPageHarness.h"
#include "KQPPageS04/IMMDDevice.h"
#include "KQPPageS04/IMMDMemory.h"
#include "FrontEnd/GPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fillpage::Session;

// Goes from the context handle through its page without a null check, so it can be used only while
// a page is open.
GPath* PathOf(const Session& s)
{
    return ContextOf(s.context)->page->path;
}

gstate* StateOf(const Session& s)
{
    return ContextOf(s.context)->page->gstateTop;
}

// The vector is a snapshot of borrowed pointers in list order. A subpath added later is missing
// from it, so the tests call this again after each call that may add one. The pointers must not be
// used once the path has been emptied.
std::vector<subpath*> Subpaths(const Session& s)
{
    std::vector<subpath*> out;
    for (subpath* sp = PathOf(s)->firstSubpath; sp != nullptr; sp = sp->next) {
        out.push_back(sp);
    }
    return out;
}

// Walks the cells until a null next, so it relies on the last cell ending the chain. A subpath
// with only a start point gives an empty vector.
std::vector<uint32_t> Kinds(const subpath* sp)
{
    std::vector<uint32_t> out;
    for (const pathcell* c = sp->firstCell; c != nullptr; c = c->next) {
        out.push_back(c->kind);
    }
    return out;
}

// No move-to is made here, so every drawing call could also fail for want of a current point. The
// code that comes back therefore shows which check runs first.
TEST(Path, ArgumentChecksComeInTableOrder)
{
    Session s(64, 64, 16);
    ASSERT_NE(s.context, 0u);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    IMMDPoint pts[3] = {{1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(IMMDLinesTo(pts, 0, s.context), kIMMDBadArgument) << "count 0 before the current point";
    EXPECT_EQ(IMMDLinesTo(nullptr, 1, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDLinesTo(pts, 1, s.context), kIMMDNoCurrentPoint);
    // The pointer is null, yet the missing current point is reported: for this call that check
    // comes before the one on the pointer, the reverse of IMMDLinesTo.
    EXPECT_EQ(IMMDBezier3To(nullptr, s.context), kIMMDNoCurrentPoint);
    EXPECT_EQ(IMMDBezier3To(pts, s.context), kIMMDNoCurrentPoint);
    EXPECT_EQ(IMMDGroupBezier3To(pts, 0, s.context), kIMMDBadArgument);
    // Three points make one whole curve, so the count passes and the current point is the next
    // thing to fail.
    EXPECT_EQ(IMMDGroupBezier3To(pts, 3, s.context), kIMMDNoCurrentPoint);
    EXPECT_EQ(IMMDScanLines(nullptr, 3, 1, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDRectPath(0, 0, 0, 5, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDClosePath(s.context), 0) << "closing an empty path changes nothing";
    EXPECT_EQ(PathOf(s)->firstSubpath, nullptr);
}

TEST(Path, SubpathsCellsAndCurrentPoint)
{
    Session s(64, 64, 16);
    // The shift by (10, 20) makes caller and device coordinates differ, so the expected values
    // below also show that stored points are already transformed.
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 10, 20), 0);
    ASSERT_EQ(IMMDMoveTo(1, 2, s.context), 0);
    ASSERT_EQ(IMMDMoveTo(3, 4, s.context), 0);
    auto sps = Subpaths(s);
    ASSERT_EQ(sps.size(), 2u) << "two move-tos leave two subpaths";
    // The second move-to opens a new subpath instead of moving the first one, which stays in the
    // list without cells.
    EXPECT_EQ(sps[0]->firstCell, nullptr);
    IMMDPoint line[2] = {{5, 4}, {5, 9}};
    ASSERT_EQ(IMMDLinesTo(line, 2, s.context), 0);
    IMMDPoint curve[3] = {{6, 9}, {7, 9}, {8, 8}};
    ASSERT_EQ(IMMDBezier3To(curve, s.context), 0);
    EXPECT_EQ(Kinds(Subpaths(s)[1]), (std::vector<uint32_t>{kCellIntLine, kCellIntLine, kCellIntBezier3}))
        << "a unit matrix keeps integer cells";
    // The curve ends at (8, 8), and the shift by (10, 20) gives (18, 28).
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 18.0f);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.y, 28.0f);
    ASSERT_EQ(IMMDClosePath(s.context), 0);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 13.0f) << "closing returns to the subpath's start";
    // The line after the close has to start somewhere: a third subpath is opened at the closed
    // one's start, (3, 4) shifted to (13, 24).
    ASSERT_EQ(IMMDLinesTo(line, 1, s.context), 0);
    sps = Subpaths(s);
    ASSERT_EQ(sps.size(), 3u) << "a closed subpath is never extended";
    EXPECT_FLOAT_EQ(sps[2]->start.x, 13.0f);
    EXPECT_FLOAT_EQ(sps[2]->start.y, 24.0f);
    IMMDXPoint pairs[2] = {{0, 5}, {7, 9}};
    // Each pair becomes a subpath of its own, so two pairs on row 3 take the count from 3 to 5.
    // The last pair starts at 7, which the shift turns into 17.
    ASSERT_EQ(IMMDScanLines(pairs, 3, 2, s.context), 0);
    sps = Subpaths(s);
    ASSERT_EQ(sps.size(), 5u);
    EXPECT_EQ(Kinds(sps[4]), (std::vector<uint32_t>{kCellLine})) << "scan lines are float cells";
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 17.0f) << "current point at the start of the last pair";
    ASSERT_EQ(IMMDNewPath(s.context), 0);
    EXPECT_EQ(PathOf(s)->firstSubpath, nullptr);
    // Both ends of the list must be cleared; a stale lastSubpath would let the next append link to
    // a released subpath.
    EXPECT_EQ(PathOf(s)->lastSubpath, nullptr);
}

TEST(Path, ScaledMatrixStoresFloatCells)
{
    Session s(64, 64, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    // The matrix itself stays a unit matrix. The scale alone is enough to switch the cells from
    // integer to float, even though the scaled coordinates may still be whole numbers.
    ASSERT_EQ(IMMDSetScale(0.5f, s.context), 0);
    ASSERT_EQ(IMMDMoveTo(10, 10, s.context), 0);
    IMMDPoint pts[3] = {{20, 10}, {20, 20}, {11, 21}};
    ASSERT_EQ(IMMDLinesTo(pts, 1, s.context), 0);
    ASSERT_EQ(IMMDBezier3To(pts, s.context), 0);
    EXPECT_EQ(Kinds(Subpaths(s)[0]), (std::vector<uint32_t>{kCellLine, kCellBezier3}));
    // The kind decides the layout behind a pathcell pointer; this cast is valid because the first
    // cell is a kCellLine. Its x is 20 * 0.5 = 10.
    const auto* c = reinterpret_cast<const pathcell_line*>(Subpaths(s)[0]->firstCell);
    EXPECT_FLOAT_EQ(c->point.x, 10.0f);
}

struct RectCase {
    int w, h, rx, ry;
    unsigned short want;
    const char* why;
};

// A radius may be at most half the side in integer division, and the limit uses the size of the
// width without its sign: 10 and -10 both allow 5, and 11 / 2 also gives 5.
TEST(Path, RoundRectangleLimits)
{
    constexpr RectCase kCases[] = {
        {10, 10, 5, 5, 0, "radius half the side"},
        {10, 10, 6, 5, kIMMDBadArgument, "radius beyond half the side"},
        {11, 10, 5, 5, 0, "11 / 2 is 5"},
        {10, 10, 0, 5, kIMMDBadArgument, "radius not above 0"},
        {0, 10, 1, 1, kIMMDBadArgument, "no width"},
        {-10, 10, 5, 5, 0, "negative width"},
    };
    Session s(64, 64, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    for (const RectCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // The accepted rectangles pile up in the same path, which does no harm because only the
        // returned code is compared.
        EXPECT_EQ(IMMDRoundRectPath(20, 20, c.w, c.h, c.rx, c.ry, s.context), c.want);
    }
}

TEST(Path, NegativeWidthRectangleRunsTowardsSmallerX)
{
    Session s(64, 64, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    // The box runs from x = 30 to 30 - 10 = 20 and from y = 5 to 5 + 4 = 9. The bounds come out
    // ordered, with left below right, although the width is negative.
    ASSERT_EQ(IMMDRectPath(30, 5, -10, 4, s.context), 0);
    const subpath* sp = Subpaths(s)[0];
    EXPECT_EQ(sp->closed, 1);
    EXPECT_FLOAT_EQ(sp->bounds.left, 20.0f);
    EXPECT_FLOAT_EQ(sp->bounds.right, 30.0f);
    EXPECT_FLOAT_EQ(sp->bounds.bottom, 9.0f);
}

TEST(Path, ArcsAndEllipses)
{
    Session s(256, 256, 32);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    // The corners give a centre of (60, 60) and a radius of 50 on both axes.
    IMMDPoint circle[2] = {{10, 10}, {110, 110}};
    ASSERT_EQ(IMMDEllipsePath(circle, s.context), 0);
    const subpath* sp = Subpaths(s)[0];
    std::vector<uint32_t> kinds = Kinds(sp);
    ASSERT_EQ(kinds, (std::vector<uint32_t>(4, kCellArc))) << "a circle under a unit matrix: four arc cells";
    for (const pathcell* c = sp->firstCell; c != nullptr; c = c->next) {
        // Angles and radii in arc cells are 16.16 fixed point: 0x5A is 90, so each cell covers a
        // quarter turn, and the radius of 50 is stored as 50 << 16.
        EXPECT_EQ(reinterpret_cast<const pathcell3*>(c)->sweep, 0x5A0000);
        EXPECT_EQ(reinterpret_cast<const pathcell3*>(c)->radius, 50 << 16);
    }
    ASSERT_EQ(IMMDNewPath(s.context), 0);
    // This box is 200 wide and 100 high, so the two radii differ and a cell with a single radius
    // cannot describe the curve.
    IMMDPoint oval[2] = {{10, 10}, {210, 110}};
    ASSERT_EQ(IMMDEllipsePath(oval, s.context), 0);
    EXPECT_EQ(Kinds(Subpaths(s)[0]), (std::vector<uint32_t>(4, kCellBezier3))) << "an ellipse is cubic";
    ASSERT_EQ(IMMDNewPath(s.context), 0);
    // Equal start and end directions: zero sweep, only the start point.
    IMMDPoint arc[4] = {{10, 10}, {110, 110}, {200, 60}, {200, 60}};
    // The last two points only give directions from the centre (60, 60). Both lie straight to the
    // right, so the start point is (60 + 50, 60) = (110, 60), not (200, 60).
    ASSERT_EQ(IMMDArcTo(arc, s.context), 0);
    EXPECT_EQ(Subpaths(s)[0]->firstCell, nullptr);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 110.0f);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.y, 60.0f);
    // Left and right are both 10, so the box has no width. The calls still answer 0, and the one
    // subpath counted afterwards is the one left by the arc above.
    IMMDPoint empty[4] = {{10, 10}, {10, 110}, {0, 0}, {1, 1}};
    EXPECT_EQ(IMMDArcTo(empty, s.context), 0);
    EXPECT_EQ(IMMDFanPath(empty, s.context), 0);
    EXPECT_EQ(Subpaths(s).size(), 1u) << "an empty box adds nothing";
    // The pie starts at the right of the circle, (110, 60), and ends at its top, (60, 10).
    IMMDPoint pie[4] = {{10, 10}, {110, 110}, {110, 60}, {60, 10}};
    ASSERT_EQ(IMMDFanPath(pie, s.context), 0);
    kinds = Kinds(Subpaths(s)[1]);
    // Calling back() on an empty vector is undefined, so the test has to stop here if there are no
    // cells.
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), kCellLine) << "a pie ends with the line to the centre";
    EXPECT_EQ(Subpaths(s)[1]->closed, 1);
    // Closed figures leave the current point at their start, not where the arc ended.
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 110.0f);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.y, 60.0f);
    ASSERT_EQ(IMMDBowPath(pie, s.context), 0);
    kinds = Kinds(Subpaths(s)[2]);
    ASSERT_FALSE(kinds.empty());
    EXPECT_NE(kinds.back(), kCellLine) << "a chord closes straight from the arc's end";
    EXPECT_EQ(Subpaths(s)[2]->closed, 1);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 110.0f);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.y, 60.0f);
}

// 359.97 degrees is cut to 359.9. Three quarter turns take 270, which leaves 89.9 for the fourth
// cell. The tolerance of 0.01 rules out both an uncut sweep (89.97) and one rounded up to a full
// turn (90).
TEST(Path, SweepIsCutToTenthsOfADegree)
{
    Session s(256, 256, 32);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    DRArc arc{};
    arc.center = DRPoint{100.0f, 100.0f};
    arc.radiusX = arc.radiusY = 50.0f;
    arc.startAngle = 0.0f;
    arc.endAngle = 359.97f;
    arc.direction = 1;
    GPath* path = PathOf(s);
    // Arc_to_Bezier3 is called directly, so the test does the preparation itself: take a subpath
    // from the page's pool, then set its start to the arc's point at angle 0, (100 + 50, 100).
    subpath* sp = gNewSubPath(path->cellPool);
    ASSERT_NE(sp, nullptr);
    gMakeMoveto(150.0f, 100.0f, sp);
    DRPoint end{};
    ASSERT_EQ(Arc_to_Bezier3(arc, DRPoint{150.0f, 100.0f}, &StateOf(s)->matrix, sp, &end, path->cellPool), 0);
    std::vector<int32_t> sweeps;
    for (const pathcell* c = sp->firstCell; c != nullptr; c = c->next) {
        sweeps.push_back(reinterpret_cast<const pathcell3*>(c)->sweep);
    }
    ASSERT_EQ(sweeps.size(), 4u);
    EXPECT_EQ(sweeps[0], 0x5A0000);
    EXPECT_NEAR(sweeps[3] / 65536.0, 89.9, 0.01);
    // Linking comes last, once the cells are complete; until then the subpath is reached only
    // through sp.
    gAppendSubPath(path, sp);
}

TEST(Path, FailureLeavesThePathAsItWas)
{
    Session s(64, 64, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDMoveTo(1, 1, s.context), 0);
    IMMDPoint one[1] = {{2, 2}};
    ASSERT_EQ(IMMDLinesTo(one, 1, s.context), 0);
    std::vector<IMMDPoint> many(200);
    for (int i = 0; i < 200; ++i) {
        many[i] = IMMDPoint{i, i % 7};
    }
    const DRPoint before = StateOf(s)->currentPoint;
    // 200 cells need several pool blocks; the first block request beyond the first fails.
    IMMDMemTest_FailAfter(0);
    // An EXPECT lets the test go on after a mismatch, so the next line still switches the forced
    // failure off. An ASSERT would return with it armed.
    EXPECT_EQ(IMMDLinesTo(many.data(), 200, s.context), kIMMDNoMemory);
    // The switch takes no context, so it must be turned off before any other allocation is
    // expected to succeed.
    IMMDMemTest_FailAfter(-1);
    const auto sps = Subpaths(s);
    ASSERT_EQ(sps.size(), 1u);
    EXPECT_EQ(Kinds(sps[0]).size(), 1u) << "cells of the failed call are released";
    // Releasing the cells is not enough: the last surviving cell must also lose its link, or a
    // walk would run on into released memory.
    EXPECT_EQ(sps[0]->lastCell->next, nullptr);
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, before.x);
    ASSERT_EQ(IMMDLinesTo(many.data(), 200, s.context), 0) << "the pool is usable afterwards";
    // The one line from before the failure plus the 200 of the repeated call.
    EXPECT_EQ(Kinds(Subpaths(s)[0]).size(), 201u);
}

// The pool works like a stack: releasing a cell also gives up all cells taken after it, across
// block borders.
TEST(Path, PoolReleasesFromAnyCellOnwards)
{
    pathstack* pool = InitPathCell();
    ASSERT_NE(pool, nullptr);
    std::vector<void*> cells;
    for (int i = 0; i < 60; ++i) {
        cells.push_back(GetPathCell(40, pool));
        ASSERT_NE(cells.back(), nullptr);
    }
    EXPECT_EQ(pool->cellCount, 60);
    // Different first and current blocks prove that 60 cells did not fit in one block, so the
    // releases below really cross a border.
    EXPECT_NE(pool->firstBlock, pool->currentBlock);
    FreePathCell(cells[20], pool);
    // The count drops to 0 although cells 0 to 19 were taken before the released one, so after a
    // release it does not tell how many earlier cells remain.
    EXPECT_EQ(pool->cellCount, 0);
    void* again = GetPathCell(40, pool);
    EXPECT_EQ(again, cells[20]) << "the next cell takes the released place";
    FreePathCell(cells[0], pool);
    // Releasing the very first cell brings the pool back to its first block, and the next request
    // gets the first address again.
    EXPECT_EQ(pool->firstBlock, pool->currentBlock);
    EXPECT_EQ(GetPathCell(40, pool), cells[0]);
    EndPathCell(pool);
}

}  // namespace

namespace {

TEST(Path, SixteenBitFormsAndGroupsOfCurves)
{
    Session s(64, 64, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDMoveTo16(1, 2, s.context), 0);
    // The negative x checks that 16-bit coordinates are accepted as signed values.
    IMMDPoint16 line[2] = {{5, 4}, {-3, 9}};
    ASSERT_EQ(IMMDLinesTo16(line, 2, s.context), 0);
    IMMDPoint16 curve[3] = {{6, 9}, {7, 9}, {8, 8}};
    ASSERT_EQ(IMMDBezier3To16(curve, s.context), 0);
    IMMDPoint group[7] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
    // A trailing partial group is not read: seven points make two curves.
    ASSERT_EQ(IMMDGroupBezier3To(group, 7, s.context), 0);
    IMMDPoint16 group16[6] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};
    ASSERT_EQ(IMMDGroupBezier3To16(group16, 6, s.context), 0);
    IMMDXPoint16 pairs[1] = {{2, 9}};
    ASSERT_EQ(IMMDScanLines16(pairs, 4, 1, s.context), 0);
    const auto sps = Subpaths(s);
    ASSERT_EQ(sps.size(), 2u);
    // Two lines, one single curve, two curves from the seven points and two from the six 16-bit
    // points. The scan line is not among them, as it has its own subpath.
    EXPECT_EQ(Kinds(sps[0]), (std::vector<uint32_t>{kCellIntLine, kCellIntLine, kCellIntBezier3, kCellIntBezier3,
                                                    kCellIntBezier3, kCellIntBezier3, kCellIntBezier3}));
    EXPECT_FLOAT_EQ(StateOf(s)->currentPoint.x, 2.0f);
    const auto* last = reinterpret_cast<const pathcell_ibezier3*>(sps[0]->lastCell);
    // The third point of a curve cell is its end, here the last point of group16, (6, 6).
    EXPECT_EQ(last->points[2].x, 6);
    EXPECT_EQ(IMMDLinesTo16(line, 0, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDGroupBezier3To16(group16, 0, s.context), kIMMDBadArgument);
}

// IMMDInit is called without IMMDNewPage, so the context exists but has no page. The arguments are
// kept plausible so that the missing page is what each call reports, ahead of a missing current
// point.
TEST(Path, CallsWithoutAPageAnswerBadArgument)
{
    // The host's mistake of drawing with no open page gives a code, not a crash.
    JobInfo job{};
    PageInfo info{15, 15, 8};
    const unsigned long ctx = IMMDInit(&job, &info);
    ASSERT_NE(ctx, 0u);
    IMMDPoint pts[4] = {{0, 0}, {4, 4}, {1, 1}, {2, 2}};
    IMMDPoint16 pts16[3] = {{0, 0}, {1, 1}, {2, 2}};
    IMMDXPoint pairs[1] = {{0, 4}};
    const unsigned short results[] = {
        IMMDNewPath(ctx), IMMDMoveTo(1, 1, ctx), IMMDMoveTo16(1, 1, ctx), IMMDLinesTo(pts, 1, ctx),
        IMMDLinesTo16(pts16, 1, ctx), IMMDBezier3To(pts, ctx), IMMDBezier3To16(pts16, ctx),
        IMMDGroupBezier3To(pts, 3, ctx), IMMDGroupBezier3To16(pts16, 3, ctx), IMMDClosePath(ctx),
        IMMDScanLines(pairs, 1, 1, ctx), IMMDRectPath(0, 0, 2, 2, ctx), IMMDRoundRectPath(0, 0, 9, 9, 2, 2, ctx),
        IMMDArcTo(pts, ctx), IMMDEllipsePath(pts, ctx), IMMDFanPath(pts, ctx), IMMDBowPath(pts, ctx),
        IMMDFill(0, ctx), IMMDDotPaint(1, 1, ctx), IMMDClip(0, 0, ctx), IMMDClearClip(ctx), IMMDPushClip(ctx),
        IMMDPopClip(ctx),
    };
    for (unsigned short r : results) {
        EXPECT_EQ(r, kIMMDBadArgument);
    }
    // A context that never had a page must still end normally.
    EXPECT_EQ(IMMDEnd(ctx), 0);
}

TEST(Path, ChordIsClosedStraight)
{
    Session s(128, 128, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    IMMDPoint chord[4] = {{10, 10}, {110, 110}, {110, 60}, {60, 10}};
    ASSERT_EQ(IMMDBowPath(chord, s.context), 0);
    const subpath* sp = Subpaths(s)[0];
    EXPECT_EQ(sp->closed, 1);
    EXPECT_FLOAT_EQ(sp->start.x, 110.0f);
    EXPECT_FLOAT_EQ(sp->start.y, 60.0f);
    // This loop checks kinds only and would accept an empty list; ArcsAndEllipses asserts that
    // such a chord has cells.
    for (uint32_t kind : Kinds(sp)) {
        EXPECT_EQ(kind, kCellArc) << "only the arc: the fill closes it straight";
    }
}

}  // namespace

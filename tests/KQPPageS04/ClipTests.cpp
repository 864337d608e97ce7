// Clips through the exported calls: argument checks, rectangular and general regions, empty clips,
// intersection with the current clip, the clip stack with its repeat counts, the limit of live
// regions, and the float pre-clipping of far segments.
#include "FillPageHarness.h"
#include "OracleRaster.h"
#include "ScanTestDevice.h"
#include "FrontEnd/GPath.h"
#include "KQPPageS04/IMMDDevice.h"
#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fillpage::Colour;
using fillpage::Polyline;
using fillpage::Session;
using oracle::Contour;
using oracle::Shape;

// Page size in pixels. The sessions here use bands of 16 rows, so the page has four bands.
constexpr int kW = 80;
constexpr int kH = 64;

// Looks up the top graphics state on each call, because pushing and popping states changes which
// one is on top.
gstate* StateOf(const Session& s)
{
    return ContextOf(s.context)->page->gstateTop;
}

// Converts whole pixels to the oracle's 1/16 pixel: (3, 5) becomes (48, 80).
Shape ShapeOf(const std::vector<IMMDPoint>& pts)
{
    Contour c;
    for (const IMMDPoint& p : pts) {
        c.push_back({16 * p.x, 16 * p.y});
    }
    return Shape{c};
}

// Paints the whole page, so what arrives is the shape of the current clip. A failed ASSERT returns
// from this helper only, and the calling test goes on.
void FillPage(const Session& s)
{
    ASSERT_EQ(IMMDRectPath(0, 0, kW, kH, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
}

TEST(Clip, ArgumentsAndTheFirstMatrix)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(IMMDRectPath(1, 1, 5, 5, s.context), 0);
    EXPECT_EQ(IMMDClip(0, 0, s.context), 0) << "before the first matrix nothing is clipped";
    EXPECT_EQ(ContextOf(s.context)->page->path->firstSubpath, nullptr) << "but the path is emptied";
    // The first matrix is what installs the page clip, so the state's clip is looked at from here
    // on.
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    EXPECT_EQ(StateOf(s)->clip.rectangular, 1) << "the page clip";
    ASSERT_EQ(IMMDRectPath(1, 1, 5, 5, s.context), 0);
    // Both arguments accept 0 and 1: the first is the filling rule, and 1 as the second intersects
    // with the current clip. Each is tried out of range on its own.
    EXPECT_EQ(IMMDClip(0, 2, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDClip(2, 0, s.context), kIMMDBadArgument);
    EXPECT_NE(ContextOf(s.context)->page->path->firstSubpath, nullptr) << "a bad argument keeps the path";
    // Uses the rectangle still in the path after the two refused calls. A rectangle cut by the
    // page stays a rectangle.
    EXPECT_EQ(IMMDClip(0, 1, s.context), 0);
    EXPECT_EQ(StateOf(s)->clip.rectangular, 1) << "a rectangle";
    IMMDPoint tri[3] = {{2, 2}, {30, 4}, {10, 40}};
    ASSERT_EQ(IMMDMoveTo(0, 0, s.context), 0);
    ASSERT_EQ(IMMDLinesTo(tri, 3, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
    EXPECT_EQ(StateOf(s)->clip.rectangular, 0) << "a triangle";
    EXPECT_EQ(IMMDVoidPushClip(s.context), 0);
}

TEST(Clip, EmptyClipPaintsNothing)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    // The rectangle starts at (200, 200), outside the 80 by 64 page, so nothing of it is left.
    ASSERT_EQ(IMMDRectPath(200, 200, 10, 10, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
    // An empty region has no trapezoids and is marked rectangular, so code that tests the flag
    // must still expect a null list.
    EXPECT_EQ(StateOf(s)->clip.trapezoids, nullptr);
    EXPECT_EQ(StateOf(s)->clip.rectangular, 1);
    FillPage(s);
    ASSERT_EQ(IMMDDotPaint(3, 3, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    // Nothing was painted by the fill or the dot, and blank bands are not sent.
    EXPECT_EQ(s.page.bandsSent, 0);
}

TEST(Clip, IntersectionMatchesBothOracles)
{
    const std::vector<IMMDPoint> first = {{3, 5}, {70, 2}, {60, 60}, {8, 50}};
    // The corners lie outside the page, so the page boundary cuts this clip too. Both outlines are
    // convex, which makes the two filling rules agree and lets the oracle render both as even-odd.
    const std::vector<IMMDPoint> second = {{40, -10}, {85, 30}, {40, 70}, {-5, 30}};
    for (int rule = 0; rule < 2; ++rule) {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0, 0);
        Polyline(s, first);
        ASSERT_EQ(IMMDClip(rule, 0, s.context), 0);
        Polyline(s, second);
        ASSERT_EQ(IMMDClip(rule, 1, s.context), 0);
        FillPage(s);
        ASSERT_EQ(s.Close(), 0);
        const Shape a = ShapeOf(first), b = ShapeOf(second);
        const auto wa = oracle::Render(a, kW, kH, 0, false), wb = oracle::Render(b, kW, kH, 0, false);
        const auto near = oracle::NearCrossings({&a, &b}, kW, kH);
        int bad = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const size_t i = size_t(y) * kW + x;
                if (!near[i] && s.page.Painted(x, y) != (wa[i] && wb[i])) {
                    ++bad;
                }
            }
        }
        EXPECT_EQ(bad, 0) << "rule " << rule;
    }
}

TEST(Clip, StackCountsRepeatsAndRestores)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    // A copy by value, because the clip in the state changes below while its trapezoid pointer is
    // what each pop must bring back.
    const GClip page = StateOf(s)->clip;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(IMMDPushClip(s.context), 0);
    }
    _CClip* stack = ContextOf(s.context)->page->clipStack;
    EXPECT_EQ(stack->count, 1);
    // The entry counts the pushes after the first, so ten pushes read as 9.
    EXPECT_EQ(stack->entries[0].repeat, 9) << "ten pushes of one clip share one entry";
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(IMMDRectPath(i, i, 20, 20, s.context), 0);
        ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
        // Each pop uses up one repeat. The entry itself goes with the tenth pop, which leaves the
        // count at 0.
        ASSERT_EQ(IMMDPopClip(s.context), 0);
        EXPECT_EQ(StateOf(s)->clip.trapezoids, page.trapezoids) << "pop " << i << " restores the page clip";
    }
    EXPECT_EQ(stack->count, 0);
    EXPECT_EQ(IMMDPopClip(s.context), 0) << "an empty stack is no error";
    // Each round makes a new region, so no pushes are merged and every one needs its own entry.
    // Ten fit, and the one at i = 10 is refused.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(IMMDRectPath(i, i, 20, 20, s.context), 0);
        ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
        EXPECT_EQ(IMMDPushClip(s.context), i < 10 ? 0 : kIMMDBadArgument) << "push " << i;
    }
    // With the stack full, pushing the clip at its top again is refused too.
    ASSERT_EQ(IMMDPopClip(s.context), 0);
    ASSERT_EQ(IMMDPushClip(s.context), 0);
    ASSERT_EQ(stack->count, 10);
    const uint16_t repeat = stack->entries[9].repeat;
    EXPECT_EQ(IMMDPushClip(s.context), kIMMDBadArgument);
    EXPECT_EQ(stack->entries[9].repeat, repeat) << "nothing changed";
}

TEST(Clip, PopAfterClipRestoresThePushedRegion)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDRectPath(10, 10, 20, 15, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
    ASSERT_EQ(IMMDPushClip(s.context), 0);
    ASSERT_EQ(IMMDRectPath(40, 30, 10, 10, s.context), 0);
    // Replaces the current clip while the first rectangle is held by the stack alone.
    ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
    ASSERT_EQ(IMMDPopClip(s.context), 0);
    FillPage(s);
    ASSERT_EQ(IMMDClearClip(s.context), 0);
    // With the clip cleared, the page itself is the limit: of the 30 by 30 rectangle, columns 70
    // to 79 and rows 60 to 63 remain.
    ASSERT_EQ(IMMDRectPath(70, 60, 30, 30, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool want = (x >= 10 && x < 30 && y >= 10 && y < 25) || (x >= 70 && y >= 60);
            ASSERT_EQ(s.page.Painted(x, y), want) << x << "," << y;
        }
    }
}

TEST(Clip, FifteenLiveRegionsAreTheLimit)
{
    // The session lives in an inner scope, so its memory is released before the blocks are counted
    // again.
    const long before = IMMDMemTest_LiveBlocks();
    {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        // The page clip plus nine stacked regions plus four held by pushed states plus the current.
        ASSERT_EQ(IMMDPushClip(s.context), 0);
        // The page clip took one stack entry already, so these nine fill the stack to its ten
        // entries.
        for (int i = 0; i < 9; ++i) {
            ASSERT_EQ(IMMDRectPath(i, i, 20, 20, s.context), 0);
            ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
            ASSERT_EQ(IMMDPushClip(s.context), 0);
        }
        // The first clip of this loop is region 11. Regions 11 to 14 are each kept by a pushed
        // state, and region 15 is left as the current one.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(IMMDRectPath(i, 30 + i, 20, 20, s.context), 0);
            ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
            if (i < 4) {
                ASSERT_EQ(IMMDPushGState(s.context), 0);
            }
        }
        ASSERT_EQ(IMMDRectPath(50, 50, 5, 5, s.context), 0);
        EXPECT_EQ(IMMDClip(0, 0, s.context), kIMMDBadArgument) << "no sixteenth region";
        EXPECT_NE(ContextOf(s.context)->page->path->firstSubpath, nullptr) << "the path is kept";
        // This pop gives up the current region and brings back the one held by the state; the clip
        // pop then replaces that one too.
        ASSERT_EQ(IMMDPopGState(s.context), 0);
        ASSERT_EQ(IMMDPopClip(s.context), 0);
        EXPECT_EQ(IMMDClip(0, 0, s.context), 0) << "a region freed by the pops serves again";
        ASSERT_EQ(s.Close(), 0);
    }
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before) << "every region is freed with the page";
}

TEST(Clip, BandWindowClipsFollowTheWindow)
{
    // Page mode 8 draws through a window of bands that IMMDNextBand moves; a clip made in one
    // window keeps working after the window (and the default clip) moved on.
    Session s(kW, kH, 16, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    FillPage(s);
    ASSERT_EQ(IMMDNextBand(2, s.context), 0) << "window: bands 0 and 1";
    IMMDPoint tri[3] = {{70, 0}, {75, 60}, {2, 40}};
    ASSERT_EQ(IMMDMoveTo(2, 2, s.context), 0);
    ASSERT_EQ(IMMDLinesTo(tri, 3, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 1, s.context), 0);
    // The stack now refers to this region as well while the window moves on.
    ASSERT_EQ(IMMDPushClip(s.context), 0);
    FillPage(s);
    ASSERT_EQ(IMMDNextBand(2, s.context), 0) << "window: bands 2 and 3";
    // Drawn through the clip left over from the first window, before a new clip is made in the
    // second.
    FillPage(s);
    ASSERT_EQ(IMMDMoveTo(2, 2, s.context), 0);
    ASSERT_EQ(IMMDLinesTo(tri, 3, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 1, s.context), 0);
    FillPage(s);
    ASSERT_EQ(s.Close(), 0);
    // The first point is the one given to IMMDMoveTo; the path is closed back to it.
    const Shape t = ShapeOf({{2, 2}, {70, 0}, {75, 60}, {2, 40}});
    const auto want = oracle::Render(t, kW, kH, 0, false);
    int painted = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Bands 0 and 1 are rows 0 to 31, where the first clip was made, and they must match
            // the oracle exactly. Rows below are only added to the total.
            if (y < 32) {
                EXPECT_EQ(s.page.Painted(x, y), want[size_t(y) * kW + x] != 0) << x << "," << y;
            }
            painted += s.page.Painted(x, y);
        }
    }
    EXPECT_GT(painted, 0);
}

TEST(Clip, MovingTheWindowKeepsRegionsThatStatesHold)
{
    // A state pushed before the window moves keeps its clip; popping it back must not leave it
    // pointing at a freed region.
    Session s(kW, kH, 16, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDNextBand(2, s.context), 0);
    // The rectangle would cover rows 4 to 43, but it is made while the window holds bands 0 and 1.
    ASSERT_EQ(IMMDRectPath(4, 4, 40, 40, s.context), 0);
    ASSERT_EQ(IMMDClip(0, 1, s.context), 0);
    ASSERT_EQ(IMMDPushGState(s.context), 0);
    IMMDPoint tri[3] = {{70, 0}, {75, 60}, {2, 40}};
    ASSERT_EQ(IMMDMoveTo(2, 2, s.context), 0);
    ASSERT_EQ(IMMDLinesTo(tri, 3, s.context), 0);
    // Makes a second region, so the rectangle is now held by the pushed state alone when the
    // window moves.
    ASSERT_EQ(IMMDClip(0, 1, s.context), 0);
    ASSERT_EQ(IMMDNextBand(2, s.context), 0);
    ASSERT_EQ(IMMDPopGState(s.context), 0);
    FillPage(s);
    ASSERT_EQ(s.Close(), 0);
    // The restored clip is the rectangle as cut by the first window, whose clip reaches one row
    // into the next band (rows up to 32).
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The only fill came after the window had moved, so the painted rows 4 to 32 come from
            // the restored clip and not from the window in force.
            EXPECT_EQ(s.page.Painted(x, y), x >= 4 && x < 44 && y >= 4 && y <= 32) << x << "," << y;
        }
    }
}

TEST(Clip, FarSegmentIsPreclippedToTheLimit)
{
    scantest::TestDevice d(16, 16, 0);
    // At 1/16 pixel, -3e8 becomes -4.8e9, which does not fit in 32 bits. The end (10, 5) becomes
    // (160, 80).
    ASSERT_EQ(gPreClip(DRPoint{-3e8f, 5.0f}, DRPoint{10.0f, 5.0f}, &d.dev), 0);
    const edge* e = d.dev.edgeList.head;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->next, nullptr);
    // The limit is -2147483647, one above the smallest 32-bit value, so its sign can still be
    // changed without overflow.
    EXPECT_EQ(e->xTop, int32_t(0x80000001u));
    EXPECT_EQ(e->xBottom, 160);
    EXPECT_EQ(e->yTop, 80);
    EXPECT_EQ(e->yBottom, 80);
    // Empties the list, so that the second segment's pieces are counted from zero.
    GDDisposeEdge(&d.dev);
    // A slanted segment from beyond a corner into the page: pieces along the limits, then the
    // exact part; the last piece ends at the inside point.
    ASSERT_EQ(gPreClip(DRPoint{-1e9f, -2e9f}, DRPoint{8.0f, 4.0f}, &d.dev), 0);
    int count = 0;
    bool reachesEnd = false;
    for (const edge* f = d.dev.edgeList.head; f != nullptr; f = f->next) {
        ++count;
        // Accepts the end point on any piece, so the check does not depend on the order of the
        // list.
        reachesEnd = reachesEnd || (f->xBottom == 128 && f->yBottom == 64);
        EXPECT_GE(f->yTop, int32_t(0x80000001u));
    }
    // One piece would join the clamped corner straight to the end and change the slope inside the
    // page.
    EXPECT_GE(count, 2);
    EXPECT_TRUE(reachesEnd);
}

}  // namespace

namespace {

TEST(ClipFailure, OutOfMemoryAnywhereIsReportedAndRecovered)
{
    // Every allocation of a clip, an intersection, a fill and a curve is made to fail in turn: each
    // call answers 0 or 0xFF01, the page stays usable and nothing leaks.
    const long before = IMMDMemTest_LiveBlocks();
    // Each round repeats the same calls on a fresh session with the failure moved one allocation
    // further.
    for (long n = 0; n < 600; ++n) {
        {
            Session s(kW, kH, 16);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            Colour(s, 0, 0, 0);
            std::vector<IMMDPoint> star;
            for (int i = 0; i < 48; ++i) {
                const double a = 6.283185307179586 * i / 48;
                // Radii of 30 and 12 alternate around (40, 32), which gives 24 spikes within the
                // page. The many slanted sides make the clip and the fill allocate more than a
                // simple shape would.
                const double r = (i % 2) ? 30 : 12;
                star.push_back(IMMDPoint{int(40 + r * std::cos(a)), int(32 + r * std::sin(a))});
            }
            // Armed after the session, matrix and colour are set up, so the failure falls in the
            // calls under test.
            IMMDMemTest_FailAfter(n);
            std::vector<unsigned short> results;
            // The results are stored and checked later, so the sequence runs on after a failed
            // call and also covers calls made on a path or clip that was not completed.
            auto polygon = [&]() {
                results.push_back(IMMDMoveTo(star[0].x, star[0].y, s.context));
                results.push_back(IMMDLinesTo(star.data() + 1, short(star.size() - 1), s.context));
            };
            polygon();
            results.push_back(IMMDClip(1, 0, s.context));
            IMMDPoint box[2] = {{5, 5}, {70, 60}};
            results.push_back(IMMDEllipsePath(box, s.context));
            results.push_back(IMMDClip(0, 1, s.context));
            results.push_back(IMMDPushClip(s.context));
            polygon();
            results.push_back(IMMDFill(0, s.context));
            // If the push above failed, the stack is empty and this pop still answers 0.
            results.push_back(IMMDPopClip(s.context));
            // Turns the failures off, so the fill and the close below have to succeed on the same
            // page.
            IMMDMemTest_FailAfter(-1);
            for (unsigned short r : results) {
                EXPECT_TRUE(r == 0 || r == kIMMDNoMemory) << "allocation " << n << " result " << r;
            }
            FillPage(s);
            EXPECT_EQ(s.Close(), 0);
        }
        // ASSERT stops at the first round that leaks, because later rounds compare with the same
        // starting count and would fail as well.
        ASSERT_EQ(IMMDMemTest_LiveBlocks(), before) << "allocation " << n;
    }
}

}  // namespace

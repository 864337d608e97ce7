// Edge list, events and single trapezoids: what is appended, which events the crossing search
// finds, how many trapezoids the sweep makes, and the one-row clamp at a trapezoid's corners.
#include "ScanTestDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using scantest::TestDevice;

// Checks the scan converter stage by stage on small outlines whose results can be worked out by
// hand. Contour feeds closed outlines into a TestDevice's edge list, the crossing search or
// GDPaint works through them, and the outcome is read back from the device's lists or its byte
// canvas. Coordinates are sixteenths of a pixel, except the 16.16 values given to GDAppendEdge and
// the whole pixels of the clip trapezoid. The clip points into a block that the test frees itself,
// so that block has to last until the final GDPaint.
struct Pt {
    int32_t x, y;
};

// Joins the last point back to the first, so callers list each corner once. A failed ASSERT_EQ
// leaves just this helper; the calling test runs on.
void Contour(device* dev, const std::vector<Pt>& pts)
{
    for (size_t i = 0; i < pts.size(); ++i) {
        const Pt a = pts[i], b = pts[(i + 1) % pts.size()];
        ASSERT_EQ(GDAppendEdge4(a.x, a.y, b.x, b.y, dev), 0);
    }
    GDCloseEdge(dev);
}

int CountCrossings(device* dev)
{
    int n = 0;
    for (const DCross* c = dev->crossList.head; c != nullptr; c = c->next) {
        n += c->kind == kDCrossCrossing;
    }
    return n;
}

// Counts trapezoids by collecting them (fill type 2) instead of painting.
int CountTrapezoids(device* dev)
{
    int n = 0;
    for (const trapezoid* t = dev->trapezList.head; t != nullptr; t = t->next) {
        ++n;
    }
    return n;
}

TEST(ScanEdge, AppendingDropsPointsThatMeetInSixteenths)
{
    TestDevice d(8, 8, 0);
    // A sixteenth is 0x1000 in 16.16, so 0x10000 and 0x10800 both cut to 16 and the edge has no
    // length left.
    ASSERT_EQ(GDAppendEdge(0x10000, 0x10000, 0x10800, 0x10800, &d.dev), 0);
    EXPECT_EQ(d.dev.edgeList.head, nullptr) << "the same 1/16-pixel point";
    ASSERT_EQ(GDAppendEdge4(16, 16, 16, 16, &d.dev), 0);
    EXPECT_NE(d.dev.edgeList.head, nullptr) << "the 28.4 form keeps even a zero-length edge";
    // Empties the list, so that the head read below is the next edge and not the zero-length one.
    GDDisposeEdge(&d.dev);
    // Runs upward from (32, 80) to (16, 16) in sixteenths. The slope is 16/64 of 65536, which is
    // 16384.
    ASSERT_EQ(GDAppendEdge(0x20000, 0x50000, 0x10000, 0x10000, &d.dev), 0);
    const edge* e = d.dev.edgeList.head;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->yTop, 16) << "stored running downward";
    EXPECT_EQ(e->xBottom, 32);
    EXPECT_EQ(e->direction, -1);
    EXPECT_EQ(e->slope, 16384) << "dx/dy = 1/4 in 16.16";
}

TEST(ScanEdge, CrossingSearchAndSweep)
{
    struct Case {
        std::vector<std::vector<Pt>> contours;
        int crossings;
        int trapezoids;
        const char* why;
    };
    // Both bow-ties cross at (80, 80). Horizontal sides leave one triangle above and one below;
    // vertical sides leave a left and a right triangle, each cut at y = 80, which makes four.
    const std::vector<Case> cases = {
        {{{{0, 0}, {160, 0}, {160, 96}, {0, 96}}}, 0, 1, "a rectangle takes the fast path"},
        {{{{0, 0}, {160, 160}, {0, 160}, {160, 0}}}, 1, 2, "a bow-tie: one crossing, above and below it"},
        {{{{0, 0}, {160, 160}, {160, 0}, {0, 160}}}, 1, 4, "the sideways bow-tie: two triangles in two bands"},
        {{{{0, 0}, {80, 80}, {0, 160}}, {{160, 0}, {80, 80}, {160, 160}}}, 0, 4, "touching at a vertex is no crossing"},
        {{{{0, 0}, {320, 0}, {320, 320}, {0, 320}}, {{80, 80}, {240, 80}, {240, 240}, {80, 240}}}, 0, 4,
         "a hole under even-odd: above, two beside, below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestDevice d(64, 64, 0);
        trapezoid* page = GDSetDefaultClipTrapez(-100, 100, -100, 100, 0);
        GClip clip = scantest::OpenClip(page);
        for (const auto& contour : c.contours) {
            Contour(&d.dev, contour);
        }
        edge* horizontals = nullptr;
        ASSERT_EQ(dFindCross4(&horizontals, &d.dev), 0);
        EXPECT_EQ(CountCrossings(&d.dev), c.crossings);
        // The contours are appended afresh, so GDPaint does not start from what the direct search
        // left in the edge list.
        GDDisposeEdge(&d.dev);
        for (const auto& contour : c.contours) {
            Contour(&d.dev, contour);
        }
        ASSERT_EQ(GDPaint(0, &clip, 2, &d.dev), 0);
        EXPECT_EQ(CountTrapezoids(&d.dev), c.trapezoids);
        dUnlinkTrapezList(d.dev.trapezList.head);
        dInitTrapezList(&d.dev.trapezList);
        IMMDMem_Free(page);
    }
}

TEST(ScanEdge, OneRowTrapezoidIsHeldInsideItsCorners)
{
    // The edges run far beyond the corners; the single row keeps to the corner x values.
    TestDevice d(64, 8, 0);
    edge l{}, r{};
    dSetEdgeMember4(0, -160, 320, 160, &l, 0);      // slope > 0: held at the top left corner
    dSetEdgeMember4(800, -160, 480, 160, &r, 0);    // slope < 0: held at the top-right corner
    // Row 2 (y = 32) is the one row between 30 and 34. There the left edge is at x = 192, pixel
    // 12, and the right edge at 608, pixel 38; the corners at 304 and 512 hold the span to pixels
    // 19 to 32.
    trapezoid t{nullptr, 30, 34, 304, 320, 512, 496, &l, &r};
    ASSERT_EQ(dOutputTrapezoid(&t, 0, &d.dev), 0);
    int first = -1, last = -1;
    for (int x = 0; x < 64; ++x) {
        if (d.canvas.pixels[size_t(2) * 64 + x] != 0) {
            last = x;
            if (first < 0) {
                first = x;
            }
        }
    }
    EXPECT_EQ(first, 19) << "raised to the top-left corner's pixel";
    EXPECT_EQ(last, 32) << "lowered to the pixel of the top-right corner (negative slope)";
}

TEST(ScanEdge, SpansAreCutToThePageColumns)
{
    TestDevice d(16, 8, 0);
    trapezoid* page = GDSetDefaultClipTrapez(-100, 100, -100, 100, 0);
    GClip clip = scantest::OpenClip(page);
    Contour(&d.dev, {{-400, 0}, {-16, 0}, {-16, 64}, {-400, 64}});
    ASSERT_EQ(GDPaint(0, &clip, 0, &d.dev), 0);
    // Starts at x = 256, which is column 16, one past the last column of the page.
    Contour(&d.dev, {{16 * 16, 0}, {600, 0}, {600, 64}, {16 * 16, 64}});
    ASSERT_EQ(GDPaint(0, &clip, 0, &d.dev), 0);
    EXPECT_EQ(d.canvas.spans + d.canvas.rects, 0) << "wholly left of column 0 or right of the page";
    // Row 3 (y = 48) is below the slanted top, so the shape covers it from pixel -25 to 37. The
    // clip reaches 100 pixels each way and cuts nothing here, so keeping to columns 0 to 15 is up
    // to the painter.
    Contour(&d.dev, {{-400, 0}, {600, 16}, {600, 64}, {-400, 64}});
    ASSERT_EQ(GDPaint(0, &clip, 0, &d.dev), 0);
    EXPECT_EQ(d.canvas.outside, 0);
    EXPECT_NE(d.canvas.pixels[size_t(3) * 16 + 15], 0);
    EXPECT_NE(d.canvas.pixels[size_t(3) * 16 + 0], 0);
    IMMDMem_Free(page);
}

}  // namespace

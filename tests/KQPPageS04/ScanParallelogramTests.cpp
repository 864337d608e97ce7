// The parallelogram painter against the pixel oracle: random parallelograms inside the clip (the
// direct path) and across a general clip, in all four orientations, plus the degenerate cases.
#include "OracleRaster.h"
#include "ScanTestDevice.h"
#include "FrontEnd/Parallelogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using oracle::Contour;
using oracle::Shape;
using scantest::TestDevice;

// Paints parallelograms and stacked-row disks directly, without building an edge list by hand, and
// compares the canvas with the oracle's picture of the same outline. The random test gives each
// figure to both entry points, one taking sixteenths and the other 16.16, and expects the same
// pixels from both. Where a clip takes part, its trapezoid is in pixels and its box in sixteenths,
// and the two have to describe the same page. The disk test paints one shape twice on one device,
// so it saves and clears the canvas in between.
constexpr int kW = 48;
constexpr int kH = 40;

TEST(ScanParallelogram, RandomParallelogramsMatchTheOracle)
{
    std::mt19937 rng(314);
    std::uniform_int_distribution<int> pos(-80, 16 * kW + 80), off(-200, 200);
    for (int i = 0; i < 300; ++i) {
        // Scales the vertical position by 40/48, so starts spread over the page's height as they
        // do over its width: 848 becomes 706.
        const int sx = pos(rng), sy = pos(rng) * kH / kW, ex = sx + off(rng), ey = sy + off(rng);
        int ox = off(rng) / 4, oy = off(rng) / 4;
        // With ox at 0 the sides along the offset are vertical. For sy = 0 and ey = 100, oy is 50
        // and the corner heights are 50, 150, 50 and -50.
        if (i % 5 == 0) {
            ox = 0;   // axis-aligned pieces now and then
            oy = (ey - sy) / 2;
        }
        // Start and end, each moved by plus and minus the offset, in order around the outline.
        // Opposite corners add up to the same sum, so the figure is an exact parallelogram in
        // whole sixteenths.
        const GDPoint c[4] = {{sx + ox, sy + oy}, {ex + ox, ey + oy}, {ex - ox, ey - oy}, {sx - ox, sy - oy}};
        for (int orientation = 0; orientation < 4; ++orientation) {
            for (int form = 0; form < 2; ++form) {
                TestDevice d(kW, kH, orientation);
                trapezoid* page = GDSetDefaultClipTrapez(0, kW, 0, kH, orientation);
                GClip clip = scantest::OpenClip(page);
                clip.box = GDBox{0, 16 * kW, 0, 16 * kH};
                GDPoint fixed[4];
                for (int k = 0; k < 4; ++k) {
                    // From sixteenths to 16.16: 16 << 12 is 65536, one pixel.
                    fixed[k] = GDPoint{c[k].x << 12, c[k].y << 12};
                }
                ASSERT_EQ(form == 0 ? GDPaintParallelogram4(c, &clip, 0, &d.dev)
                                    : GDPaintParallelogram(fixed, &clip, 0, &d.dev),
                          0);
                Contour poly;
                for (const GDPoint& p : c) {
                    poly.push_back({p.x, p.y});
                }
                const Shape shape{poly};
                const Shape pageRect{{{0, 0}, {16 * kW, 0}, {16 * kW, 16 * kH}, {0, 16 * kH}}};
                // The outline is convex and winds at most once, so even-odd and nonzero would give
                // the same picture.
                const auto a = oracle::Render(shape, kW, kH, orientation, false);
                const auto b = oracle::Render(pageRect, kW, kH, orientation, false);
                // Includes the places where the figure's sides cross the page border, since the
                // clip cuts them there.
                const auto near = oracle::NearCrossings({&shape, &pageRect}, kW, kH);
                int bad = 0, doubles = 0;
                for (size_t k = 0; k < a.size(); ++k) {
                    if (near[k]) {
                        continue;
                    }
                    doubles += d.canvas.pixels[k] > 1;
                    bad += (d.canvas.pixels[k] != 0) != (a[k] && b[k]);
                }
                EXPECT_EQ(bad, 0) << "case " << i << " orientation " << orientation << " form " << form;
                EXPECT_EQ(doubles, 0) << "case " << i;
                IMMDMem_Free(page);
            }
        }
    }
}

TEST(ScanParallelogram, SquareAndDegenerateCorners)
{
    struct Case {
        int orientation;
        int first;
    };
    // Under orientation 0 the square from 0 to 32 paints pixels 0 and 1 on both axes, under
    // orientation 2 pixels 1 and 2.
    for (const Case c : {Case{0, 0}, Case{2, 1}}) {
        TestDevice d(8, 8, c.orientation);
        trapezoid* page = GDSetDefaultClipTrapez(0, 8, 0, 8, c.orientation);
        GClip clip = scantest::OpenClip(page);
        const GDPoint square[4] = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
        ASSERT_EQ(GDPaintParallelogram4(square, &clip, 0, &d.dev), 0);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool want = x >= c.first && x <= c.first + 1 && y >= c.first && y <= c.first + 1;
                EXPECT_EQ(d.canvas.pixels[size_t(y) * 8 + x] != 0, want) << x << "," << y;
            }
        }
        // Resets the span and rectangle counters as well as the pixels; the check on the single
        // point relies on both starting at zero.
        d.Clear();
        const GDPoint point[4] = {{40, 40}, {40, 40}, {40, 40}, {40, 40}};
        ASSERT_EQ(GDPaintParallelogram4(point, &clip, 0, &d.dev), 0);
        EXPECT_EQ(d.canvas.spans + d.canvas.rects, 0) << "coincident corners paint nothing";
        IMMDMem_Free(page);
    }
}

}  // namespace

namespace {

// A disk of radius r pixels as rows every half pixel, y from +top down to -top (1/16 pixel).
std::vector<int32_t> DiskRows(int r16, uint32_t* count)
{
    std::vector<int32_t> rows;
    // Rows are half a pixel apart, counted from the top. Radius 24 gives seven rows from 24 to
    // -24, but radius 90 ends at -86 because -94 would pass the bottom.
    for (int y = r16; y >= -r16; y -= 8) {
        // Each row is a pair, half width first and then height. For radius 24 at y = 8 the half
        // width is 22.6, cut to 22.
        rows.push_back(int32_t(std::sqrt(double(r16) * r16 - double(y) * y)));
        rows.push_back(y);
    }
    *count = uint32_t(rows.size() / 2);
    return rows;
}

TEST(ScanRoundShape, SlicesMatchTheOracleOfTheirOutline)
{
    for (int orientation = 0; orientation < 4; ++orientation) {
        for (int r16 : {24, 90, 200}) {
            uint32_t count = 0;
            const std::vector<int32_t> rows = DiskRows(r16, &count);
            // The rows follow the header in one block, so the buffer has room for both and has to
            // outlive the two paint calls.
            std::vector<unsigned char> block(sizeof(_roundshape) + rows.size() * sizeof(int32_t));
            auto* shape = reinterpret_cast<_roundshape*>(block.data());
            shape->top = r16;
            shape->rowCount = count;
            std::copy(rows.begin(), rows.end(), shape->rows);
            // Off the pixel grid on purpose of the fractions 5/16 and 3/16. Even radius 200 spans
            // x 125 to 525 and y 75 to 475, inside the 768 x 640 page, so the clipped and the
            // plain disk share one expected picture.
            const GDPoint centre{16 * 20 + 5, 16 * 17 + 3};
            Contour outline;
            for (uint32_t i = 0; i < count; ++i) {
                // Row heights grow upward while page y grows downward, hence the subtraction. This
                // goes down the right side; the next loop comes back up the left side and closes
                // the outline.
                outline.push_back({centre.x + rows[2 * i], centre.y - rows[2 * i + 1]});
            }
            for (uint32_t i = count; i-- > 0;) {
                outline.push_back({centre.x - rows[2 * i], centre.y - rows[2 * i + 1]});
            }
            const auto want = oracle::Render(Shape{outline}, kW, kH, orientation, false);
            TestDevice d(kW, kH, orientation);
            ASSERT_EQ(GDRoundLset(centre, shape, &d.dev), 0);
            // Keeps the first result, because the clipped paint below goes to the same canvas.
            std::vector<uint8_t> plain = d.canvas.pixels;
            d.Clear();
            trapezoid* page = GDSetDefaultClipTrapez(0, kW, 0, kH, orientation);
            GClip clip = scantest::OpenClip(page);
            clip.box = GDBox{0, 16 * kW, 0, 16 * kH};
            clip.rectangular = 0;   // through the general clip path
            ASSERT_EQ(GDClipedRoundLset(centre, shape, &clip, &d.dev), 0);
            int bad = 0, badClipped = 0;
            for (size_t k = 0; k < want.size(); ++k) {
                bad += (plain[k] != 0) != (want[k] != 0);
                badClipped += (d.canvas.pixels[k] != 0) != (want[k] != 0);
            }
            EXPECT_EQ(bad, 0) << "orientation " << orientation << " radius " << r16;
            EXPECT_EQ(badClipped, 0) << "orientation " << orientation << " radius " << r16;
            IMMDMem_Free(page);
        }
    }
}

}  // namespace

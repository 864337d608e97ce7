// Scan conversion against the independent pixel oracle: random simple and self-crossing polygons
// in all four orientations under both fill rules, and clipped fills against oracle(shape) and
// oracle(clip). Fixed seeds; a mismatch prints the polygon.
#include "KQPPTestHost.h"
#include "OracleRaster.h"
#include "ScanTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

using oracle::Contour;
using oracle::Pt;
using oracle::Shape;
using scantest::AddShape;
using scantest::Describe;
using scantest::TestDevice;

// Paints generated and fixed outlines onto a 48 x 40 byte canvas and compares each pixel with an
// independently rendered picture of the same outline. Most tests go through ExpectShape, which
// builds the device and clip, adds the shape, paints it and hands both pictures to CompareCanvas;
// the test for far geometry does these steps itself because its sides enter through gPreClip. The
// emitters write through one global canvas pointer set by the TestDevice constructor, so only the
// newest device may be painted. Within a test all cases draw from one generator, so adding or
// removing a draw changes every later case.
constexpr int kWidth = 48;
constexpr int kHeight = 40;

// A star-shaped polygon: simple, possibly concave, corners anywhere in 1/16 pixel or on a grid.
Contour StarPolygon(std::mt19937& rng, int grid)
{
    std::uniform_int_distribution<int> count(3, 11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = count(rng);
    // The centre may lie up to 40 sixteenths (2.5 pixels) off the page, so that some outlines are
    // cut by its border.
    const double cx = -40 + unit(rng) * (16 * kWidth + 80);
    const double cy = -40 + unit(rng) * (16 * kHeight + 80);
    const double rmax = 16 + unit(rng) * 300;
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) {
        angles.push_back(unit(rng) * 6.283185307179586);
    }
    // Taking the corners in order of angle around the centre is what keeps the outline from
    // winding over itself, whatever their distances.
    std::sort(angles.begin(), angles.end());
    Contour c;
    for (double a : angles) {
        const double r = rmax * (0.3 + 0.7 * unit(rng));
        int64_t x = int64_t(std::llround(cx + r * std::cos(a)));
        int64_t y = int64_t(std::llround(cy + r * std::sin(a)));
        // Division truncates toward zero: with grid 16, 31 becomes 16 and -17 becomes -16.
        // Different corners can therefore land on one point.
        if (grid > 1) {
            x = (x / grid) * grid;
            y = (y / grid) * grid;
        }
        // Drops a corner equal to the one before it. The last is not compared with the first, and
        // fewer than three corners may remain.
        if (!c.empty() && c.back().x == x && c.back().y == y) {
            continue;
        }
        c.push_back({x, y});
    }
    return c;
}

// Corners are joined in the order they are drawn, so sides often cross. They reach up to 60
// sixteenths beyond the page, and equal neighbours are not removed.
Contour RandomPolygon(std::mt19937& rng)
{
    std::uniform_int_distribution<int> count(4, 9);
    std::uniform_int_distribution<int> xs(-60, 16 * kWidth + 60);
    std::uniform_int_distribution<int> ys(-60, 16 * kHeight + 60);
    Contour c;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        c.push_back({xs(rng), ys(rng)});
    }
    return c;
}

struct Compare {
    int mismatches = 0;
    int doubles = 0;
    // Index of the first mismatch, y * width + x, or -1 when there is none.
    int first = -1;
};

// The canvas holds paint counts, so a value above 1 is a pixel painted twice even where the shape
// is right. Pixels marked in ignore are left out of both counts; a null ignore counts them all.
Compare CompareCanvas(const TestDevice& d, const std::vector<uint8_t>& want, const std::vector<uint8_t>* ignore)
{
    Compare c;
    for (size_t i = 0; i < want.size(); ++i) {
        const uint8_t got = d.canvas.pixels[i];
        const bool counted = ignore == nullptr || (*ignore)[i] == 0;
        if (got > 1 && counted) {
            ++c.doubles;
        }
        if ((got != 0) != (want[i] != 0) && counted) {
            if (c.first < 0) {
                c.first = int(i);
            }
            ++c.mismatches;
        }
    }
    return c;
}

void ExpectShape(const Shape& shape, int orientation, int rule, bool allowNearCrossings, int registration = 1)
{
    TestDevice d(kWidth, kHeight, orientation);
    // The registration has to be chosen before AddShape, because edges are entered into the list
    // as they are appended.
    d.dev.edgeList.registration = registration;
    d.dev.crossList.registration = registration;
    // The clip reaches 100000 pixels each way, far beyond any outline used here, so the fill is
    // tested without clipping.
    trapezoid* page = GDSetDefaultClipTrapez(-100000, 100000, -100000, 100000, orientation);
    ASSERT_NE(page, nullptr);
    GClip clip = scantest::OpenClip(page);
    AddShape(shape, &d.dev);
    // Shows that the buckets really were built; without this check a run on the plain list would
    // pass as a bucketed one.
    if (registration == 2) {
        ASSERT_NE(d.dev.edgeList.buckets, nullptr);
        ASSERT_NE(d.dev.crossList.buckets, nullptr);
    }
    ASSERT_EQ(GDPaint(rule, &clip, 0, &d.dev), 0);
    // Rule 0 is even-odd and rule 1 nonzero, so the oracle's last argument is true for rule 1.
    const auto want = oracle::Render(shape, kWidth, kHeight, orientation, rule == 1);
    std::vector<uint8_t> near;
    if (allowNearCrossings) {
        near = oracle::NearCrossings({&shape}, kWidth, kHeight);
    }
    const Compare c = CompareCanvas(d, want, allowNearCrossings ? &near : nullptr);
    EXPECT_EQ(c.mismatches, 0) << "orientation " << orientation << " rule " << rule << " first at ("
                               << (c.first % kWidth) << "," << (c.first / kWidth) << ") " << Describe(shape);
    EXPECT_EQ(c.doubles, 0) << "pixels painted twice: " << Describe(shape);
    IMMDMem_Free(page);
}

TEST(ScanOracle, SimplePolygonsMatchPixelForPixel)
{
    // The generator's sequence is fixed by the C++ standard but the distributions are not, so a
    // case number names the same polygon only under the same standard library.
    std::mt19937 rng(20261227);
    // Grid 1 allows any sixteenth, 8 half pixels and 16 whole pixels. Pixels are sampled at whole
    // coordinates, so the coarse grids put corners and sides right on sample points, where the
    // orientation decides.
    for (int grid : {1, 8, 16}) {
        for (int i = 0; i < 120; ++i) {
            Shape shape{StarPolygon(rng, grid)};
            // Snapping to the grid can fold a star over itself; keep only simple ones here.
            while (oracle::HasCrossing(shape)) {
                shape = Shape{StarPolygon(rng, grid)};
            }
            for (int orientation = 0; orientation < 4; ++orientation) {
                for (int rule = 0; rule < 2; ++rule) {
                    SCOPED_TRACE(testing::Message() << "grid " << grid << " case " << i);
                    ExpectShape(shape, orientation, rule, false);
                }
            }
        }
    }
}

TEST(ScanOracle, SelfCrossingPolygonsMatchAwayFromCrossings)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 150; ++i) {
        // Two sides can cross at a point that is no whole sixteenth, so the pixels NearCrossings
        // marks there are not held to an exact match.
        const Shape shape{RandomPolygon(rng)};
        for (int orientation = 0; orientation < 4; ++orientation) {
            for (int rule = 0; rule < 2; ++rule) {
                SCOPED_TRACE(testing::Message() << "case " << i);
                ExpectShape(shape, orientation, rule, true);
            }
        }
    }
}

TEST(ScanOracle, BucketedRegistrationGivesTheSamePixels)
{
    // Long outlines register edges and events in per-y buckets; many corners, shared tops and
    // several contours exercise the finger walking both ways.
    std::mt19937 rng(77);
    for (int i = 0; i < 60; ++i) {
        Shape shape;
        const int contours = 1 + i % 3;
        for (int k = 0; k < contours; ++k) {
            Contour c = StarPolygon(rng, (i % 2) ? 16 : 1);
            std::uniform_int_distribution<int> extra(0, 40);
            Contour many;
            for (size_t j = 0; j < c.size(); ++j) {
                const Pt a = c[j], b = c[(j + 1) % c.size()];
                // Cuts each side into 1 to 6 pieces: extra is at most 40, and 1 + 40 / 8 = 6.
                const int n = 1 + extra(rng) / 8;
                for (int t = 0; t < n; ++t) {
                    // At t = 0 this is the corner itself; b is left to the next side. Integer
                    // division can move the inner points slightly off the side (0 to 10 in three
                    // pieces gives 0, 3, 6), which is harmless because the oracle renders the same
                    // points.
                    many.push_back({a.x + (b.x - a.x) * t / n, a.y + (b.y - a.y) * t / n});
                }
            }
            shape.push_back(many);
        }
        for (int orientation = 0; orientation < 4; ++orientation) {
            for (int rule = 0; rule < 2; ++rule) {
                SCOPED_TRACE(testing::Message() << "case " << i);
                ExpectShape(shape, orientation, rule, true, 2);
            }
        }
    }
}

TEST(ScanOracle, NestedContoursFollowTheRule)
{
    // Same direction: nonzero fills the hole, even-odd leaves it; opposite direction: both leave it.
    const Contour outer{{16, 16}, {600, 24}, {560, 560}, {40, 500}};
    const Contour sameDir{{160, 160}, {400, 170}, {380, 400}, {170, 380}};
    // The same four corners backwards. Inside the hole the winding is 1 + 1 = 2 for sameDir but 1
    // - 1 = 0 here; the even-odd count is 2 for both.
    const Contour reverse{{170, 380}, {380, 400}, {400, 170}, {160, 160}};
    for (int orientation = 0; orientation < 4; ++orientation) {
        for (int rule = 0; rule < 2; ++rule) {
            ExpectShape(Shape{outer, sameDir}, orientation, rule, false);
            ExpectShape(Shape{outer, reverse}, orientation, rule, false);
        }
    }
}

// A job's cancel flag belongs to its own context: a context that ended with its flag raised
// cancels no scan made afterwards.
TEST(ScanOracle, AnEndedContextCancelsNoLaterScan)
{
    TestHost host;
    host.cancel = 1;
    const unsigned long context = host.Init(20, 80, 10, 0);
    ASSERT_NE(context, 0u);
    IMMDEnd(context);
    const Contour bow{{16, 16}, {600, 500}, {600, 16}, {16, 500}};   // crosses itself
    // GDPaint has to return 0 and the pixels have to match, so a scan cut short by the old flag
    // would show.
    ExpectShape(Shape{bow}, 0, 0, true);
}

struct SquareCase {
    int orientation;
    int firstPixel;
    const char* why;
};

TEST(ScanOracle, SquareOfTwoPixelsFollowsTheOrientation)
{
    constexpr SquareCase kCases[] = {
        {0, 0, "rule 0 includes the top and left sides"},
        {1, 1, "rule 1 excludes the left side"},
        {2, 1, "rule 2 excludes the top and left sides"},
        {3, 0, "rule 3 includes the left side only"},
    };
    for (const SquareCase& c : kCases) {
        SCOPED_TRACE(c.why);
        TestDevice d(8, 8, c.orientation);
        trapezoid* page = GDSetDefaultClipTrapez(-100, 100, -100, 100, c.orientation);
        GClip clip = scantest::OpenClip(page);
        AddShape(Shape{{{0, 0}, {32, 0}, {32, 32}, {0, 32}}}, &d.dev);
        ASSERT_EQ(GDPaint(0, &clip, 0, &d.dev), 0);
        // The square touches the sample points 0, 16 and 32 on each axis, and the orientation
        // decides which two count. Orientation 1 paints columns 1 and 2 but rows 0 and 1.
        const int fx = (c.orientation == 1 || c.orientation == 2) ? 1 : 0;
        const int fy = (c.orientation == 2 || c.orientation == 3) ? 1 : 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool want = x >= fx && x <= fx + 1 && y >= fy && y <= fy + 1;
                EXPECT_EQ(d.canvas.pixels[size_t(y) * 8 + x] != 0, want) << x << "," << y;
            }
        }
        EXPECT_EQ(d.canvas.rects, 1) << "two vertical edges make one rectangle";
        IMMDMem_Free(page);
    }
}

}  // namespace

namespace {

TEST(ScanOracle, FarGeometryIsPreclippedWithoutChangingThePage)
{
    // Corners up to 2^31 pixels away go through the float pre-clipping (cut at 2^27 pixels); the
    // page's pixels are those of the uncut shape.
    std::mt19937 rng(2718);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int checked = 0;
    for (int i = 0; i < 300; ++i) {
        const int n = 3 + i % 3;
        std::vector<DRPoint> pts;
        for (int k = 0; k < n; ++k) {
            const bool far = unit(rng) < 0.6;
            // Far corners get a scale between 2^20 and 2^30 pixels, so one outline can mix corners
            // on the page with very distant ones.
            const double scale = far ? std::ldexp(1.0, 20 + int(unit(rng) * 11)) : 1.0;
            double x = far ? (unit(rng) * 2 - 1) * scale : unit(rng) * kWidth;
            double y = far ? (unit(rng) * 2 - 1) * scale : unit(rng) * kHeight;
            // Whole sixteenths, so that the oracle sees the same corners.
            pts.push_back(DRPoint{float(std::floor(x * 16) / 16), float(std::floor(y * 16) / 16)});
        }
        Contour c;
        for (const DRPoint& p : pts) {
            // Taken from the float and not from x and y, so both sides see the rounded corner.
            // 2^30 pixels is 2^34 sixteenths, hence 64 bits.
            c.push_back({int64_t(double(p.x) * 16), int64_t(double(p.y) * 16)});
        }
        const Shape shape{c};
        if (oracle::HasCrossing(shape)) {
            continue;
        }
        for (int orientation = 0; orientation < 4; orientation += 2) {
            TestDevice d(kWidth, kHeight, orientation);
            trapezoid* page = GDSetDefaultClipTrapez(0, kWidth, 0, kHeight, orientation);
            GClip clip = scantest::OpenClip(page);
            // Replaces the unlimited box of OpenClip with the page in sixteenths, to agree with
            // the clip trapezoid, which is given in pixels.
            clip.box = GDBox{0, 16 * kWidth, 0, 16 * kHeight};
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(gPreClip(pts[k], pts[(k + 1) % n], &d.dev), 0);
            }
            GDCloseEdge(&d.dev);
            ASSERT_EQ(GDPaint(i % 2, &clip, 0, &d.dev), 0);
            const Shape pageRect{{{0, 0}, {16 * kWidth, 0}, {16 * kWidth, 16 * kHeight}, {0, 16 * kHeight}}};
            const auto a = oracle::Render(shape, kWidth, kHeight, orientation, i % 2 == 1);
            // The page border follows the pixel rule too: under orientation 2 the rectangle leaves
            // out row 0 and column 0. A pixel is expected only where shape and page both have it.
            const auto b = oracle::Render(pageRect, kWidth, kHeight, orientation, false);
            const auto near = oracle::NearCrossings({&shape, &pageRect}, kWidth, kHeight);
            int bad = 0;
            for (size_t k = 0; k < a.size(); ++k) {
                bad += !near[k] && ((d.canvas.pixels[k] != 0) != (a[k] && b[k]));
            }
            EXPECT_EQ(bad, 0) << "case " << i << " orientation " << orientation << " " << Describe(shape);
            IMMDMem_Free(page);
            ++checked;
        }
    }
    // Crossing outlines are skipped and not redrawn, so this guards against a run that tests too
    // little; 300 cases in two orientations give at most 600.
    EXPECT_GT(checked, 300);
}

}  // namespace

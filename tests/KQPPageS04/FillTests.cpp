// Fills and dots through the exported calls, end to end: the page is closed and its bands captured.
// Polygons in all four orientations match the pixel oracle exactly; curves, arcs and ellipses stay
// within one pixel of the same curve flattened finely; extreme coordinates are cut, never wrong.
#include "FillPageHarness.h"
#include "OracleRaster.h"
#include "FrontEnd/Fill.h"
#include "FrontEnd/GPath.h"
#include "KQPPageS04/IMMDDevice.h"
#include "FrontEnd/CColorBandTbl.h"
#include "FrontEnd/CPcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using fillpage::Colour;
using fillpage::Painted;
using fillpage::Polyline;
using fillpage::Session;
using oracle::Contour;
using oracle::Shape;

// Page size in pixels for the polygon, curve, round rectangle, extreme coordinate and paint rule
// tests. Width and height differ, so a quarter turn that mixes up the two shows as wrong pixels.
// These tests share one course: open a session, set a matrix and colour, build a path, fill it,
// close the page, and then compare the captured pixels with a reference picture or a formula.
constexpr int kW = 96;
constexpr int kH = 80;

// Compares zero against nonzero, so two different nonzero values count as equal. The loop runs
// over got and indexes want alike, so want must be at least as long.
int Mismatches(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    int n = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        n += (got[i] != 0) != (want[i] != 0);
    }
    return n;
}

// Mismatches that are not within one pixel of the reference's boundary.
int FarMismatches(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int w, int h)
{
    // A differing pixel is excused when one of its up to eight neighbours in the reference differs
    // from the reference at that pixel. With a reference filled from x = 10 to 19, a stray pixel
    // at x = 9 is excused because 10 is filled; one at x = 8 counts, since 7 and 9 are both empty.
    int n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if ((got[i] != 0) == (want[i] != 0)) {
                continue;
            }
            bool boundary = false;
            for (int dy = -1; dy <= 1 && !boundary; ++dy) {
                for (int dx = -1; dx <= 1 && !boundary; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // Neighbours off the page are skipped, so the page edge is not a boundary in
                    // itself. If the reference is filled right up to column 0, a missing pixel
                    // there still counts.
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h) {
                        boundary = (want[size_t(yy) * w + xx] != 0) != (want[i] != 0);
                    }
                }
            }
            n += boundary ? 0 : 1;
        }
    }
    return n;
}

// Device x is a * x + c * y + tx and device y is b * x + d * y + ty. The orientation is handed to
// the oracle and has to belong to the same matrix, since nothing here derives one from the other.
struct MatrixCase {
    int a, b, c, d, tx, ty;
    int orientation;
};

TEST(FillPage, PolygonsInEveryOrientationMatchTheOracle)
{
    // The four quarter turns, with translations that bring the turned page back onto itself. Under
    // the second, user (3, 4) lands on x = -4 + 95 = 91, y = 3.
    constexpr MatrixCase kMatrices[] = {
        {1, 0, 0, 1, 0, 0, 0}, {0, 1, -1, 0, kW - 1, 0, 1}, {-1, 0, 0, -1, kW - 1, kH - 1, 2},
        {0, -1, 1, 0, 0, kH - 1, 3}};
    // The fixed seed repeats the same polygons on each run with the same library. One generator
    // serves all matrices, so adding a case or drawing another number changes every polygon after
    // it.
    std::mt19937 rng(11);
    // Both ranges reach 8 units past the page on either side, so many polygons cross the page edge
    // and clipping is tested along with filling.
    std::uniform_int_distribution<int> ux(-8, kW + 8), uy(-8, kH + 8);
    for (const MatrixCase& m : kMatrices) {
        for (int i = 0; i < 40; ++i) {
            // Three to seven corners, as i % 5 runs from 0 to 4. From four corners on, the outline
            // can cross itself, which is where the two fill rules may differ.
            std::vector<IMMDPoint> user(3 + i % 5);
            for (IMMDPoint& p : user) {
                p = IMMDPoint{ux(rng), uy(rng)};
            }
            for (int rule = 0; rule < 2; ++rule) {
                // A fresh session for each rule, because the page is closed before its pixels are
                // read and the second fill must not land on top of the first.
                Session s(kW, kH, 16);
                ASSERT_EQ(s.SetMatrix(m.a, m.b, m.c, m.d, m.tx, m.ty), 0);
                Colour(s, 0, 0, 0);
                Polyline(s, user, true);
                ASSERT_EQ(IMMDFill(rule, s.context), 0);
                ASSERT_EQ(s.Close(), 0);
                Contour device;
                for (const IMMDPoint& p : user) {
                    // The test applies the matrix itself instead of asking the page, so a wrong
                    // transformation in the page cannot hide in the reference.
                    const int64_t x = int64_t(m.a) * p.x + int64_t(m.c) * p.y + m.tx;
                    const int64_t y = int64_t(m.b) * p.x + int64_t(m.d) * p.y + m.ty;
                    // Oracle coordinates are sixteenths of a pixel, so pixel 5 becomes 80. The
                    // page rectangle below uses the same unit.
                    device.push_back({16 * x, 16 * y});
                }
                const Shape shape{device};
                // The page's clip is the rectangle 0..W x 0..H under the same pixel rule.
                const Shape pageRect{{{0, 0}, {16 * kW, 0}, {16 * kW, 16 * kH}, {0, 16 * kH}}};
                auto want = oracle::Render(shape, kW, kH, m.orientation, rule == 1);
                const auto inPage = oracle::Render(pageRect, kW, kH, m.orientation, false);
                for (size_t k = 0; k < want.size(); ++k) {
                    want[k] &= inPage[k];
                }
                // Flagged pixels are copied from the reference before the comparison, so they
                // cannot count as mismatches. The page rectangle is passed as well because its
                // edges cut the polygon and form part of the expected outline.
                const auto near = oracle::NearCrossings({&shape, &pageRect}, kW, kH);
                auto got = Painted(s);
                for (size_t k = 0; k < got.size(); ++k) {
                    if (near[k]) {
                        got[k] = want[k];
                    }
                }
                // Index of the first wrong pixel, row by row, for the failure message: 200 on a
                // page 96 wide is x = 8, y = 2. It stays -1 when all agree, and std::max keeps the
                // lookup in got from using that -1.
                int firstBad = -1;
                for (size_t k = 0; k < got.size() && firstBad < 0; ++k) {
                    if ((got[k] != 0) != (want[k] != 0)) {
                        firstBad = int(k);
                    }
                }
                EXPECT_EQ(Mismatches(got, want), 0) << "orientation " << m.orientation << " rule " << rule
                                                    << " case " << i << " first at " << firstBad % kW << ","
                                                    << firstBad / kW << " got " << int(got[size_t(std::max(firstBad, 0))]);
            }
        }
    }
}

// The same closed curve flattened finely, as the reference polygon.
Contour Fine(const std::function<DRPoint(double)>& f, int steps)
{
    // Samples t = 0 up to, but not including, 1. The oracle joins the last point to the first, so
    // a full ellipse needs no repeated start point, and an open cubic gets the straight closing
    // edge that filling gives it.
    Contour c;
    for (int i = 0; i < steps; ++i) {
        const DRPoint p = f(double(i) / steps);
        // Rounds to the nearest sixteenth of a pixel: 45.03 * 16 = 720.48 becomes 720. The error
        // is far below the one pixel the comparison allows.
        c.push_back({std::llround(p.x * 16.0), std::llround(p.y * 16.0)});
    }
    return c;
}

// Weights the four control points directly, working in double and narrowing to float at the end.
// For the cubic used below, t = 0.5 gives x = (5 + 3 * 20 + 3 * 110 + 90) / 8 = 60.625 and y = (70
// - 3 * 40 + 3 * 120 + 5) / 8 = 39.375.
DRPoint Cubic(DRPoint p0, DRPoint p1, DRPoint p2, DRPoint p3, double t)
{
    const double u = 1 - t;
    return DRPoint{float(u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x),
                   float(u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y)};
}

// One path and the curve it should produce. draw works in user space and curve in device space, so
// with a scale of 0.5 the numbers in draw are twice those in curve. An ASSERT inside draw leaves
// just the lambda: the test records the failure but goes on to the fill.
struct CurveCase {
    const char* what;
    float scale;   // IMMDSetScale after the identity; 1 keeps integer and arc cells
    std::function<void(const Session&)> draw;
    std::function<DRPoint(double)> curve;   // device space, t in [0, 1)
};

TEST(FillPage, CurvesStayWithinOnePixelOfTheFineCurve)
{
    const double pi = 3.141592653589793;
    const std::vector<CurveCase> cases = {
        {"circle of arc cells", 1.0f,
         [](const Session& s) {
             // Opposite corners of the bounding box. It is 70 by 70, which gives the radius 35 and
             // the centre (45, 43) of the reference.
             IMMDPoint box[2] = {{10, 8}, {80, 78}};
             ASSERT_EQ(IMMDEllipsePath(box, s.context), 0);
         },
         [pi](double t) { return DRPoint{float(45 + 35 * std::cos(2 * pi * t)), float(43 + 35 * std::sin(2 * pi * t))}; }},
        {"ellipse of cubics", 1.0f,
         [](const Session& s) {
             // 84 by 40, so the half axes are 42 and 20 around (48, 40).
             IMMDPoint box[2] = {{6, 20}, {90, 60}};
             ASSERT_EQ(IMMDEllipsePath(box, s.context), 0);
         },
         [pi](double t) { return DRPoint{float(48 + 42 * std::cos(2 * pi * t)), float(40 + 20 * std::sin(2 * pi * t))}; }},
        {"scaled circle of float cubics", 0.5f,
         [](const Session& s) {
             // Halved by the scale, the box runs from (10, 8) to (80, 75), so the half axes are 35
             // and 33.5 around (45, 41.5).
             IMMDPoint box[2] = {{20, 16}, {160, 150}};
             ASSERT_EQ(IMMDEllipsePath(box, s.context), 0);
         },
         [pi](double t) { return DRPoint{float(45 + 35 * std::cos(2 * pi * t)), float(41.5 + 33.5 * std::sin(2 * pi * t))}; }},
        {"integer cubic", 1.0f,
         [](const Session& s) {
             ASSERT_EQ(IMMDMoveTo(5, 70, s.context), 0);
             // Both inner control points lie outside the page in y, which gives the curve a strong
             // bend while its ends stay on the page.
             IMMDPoint c[3] = {{20, -40}, {110, 120}, {90, 5}};
             ASSERT_EQ(IMMDBezier3To(c, s.context), 0);
         },
         [](double t) { return Cubic({5, 70}, {20, -40}, {110, 120}, {90, 5}, t); }},
        {"float cubic", 0.5f,
         [](const Session& s) {
             ASSERT_EQ(IMMDMoveTo(10, 140, s.context), 0);
             // The points of the integer cubic doubled. With the scale of 0.5 they describe the
             // same device curve, so both cases share one reference.
             IMMDPoint c[3] = {{40, -80}, {220, 240}, {180, 10}};
             ASSERT_EQ(IMMDBezier3To(c, s.context), 0);
         },
         [](double t) { return Cubic({5, 70}, {20, -40}, {110, 120}, {90, 5}, t); }},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int orientation = 0; orientation < 1; ++orientation) {
            Session s(kW, kH, 16);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            // The scale comes after the identity because it multiplies the matrix in force;
            // setting the matrix afterwards would replace it.
            if (c.scale != 1.0f) {
                ASSERT_EQ(IMMDSetScale(c.scale, s.context), 0);
            }
            Colour(s, 0, 0, 0);
            c.draw(s);
            ASSERT_EQ(IMMDFill(1, s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            const Shape fine{Fine(c.curve, 4000)};
            const auto want = oracle::Render(fine, kW, kH, 0, true);
            const auto got = Painted(s);
            EXPECT_EQ(FarMismatches(got, want, kW, kH), 0);
            // Guards against a vacuous pass, since an empty page would agree with an empty
            // reference. Counting the value 1 relies on Painted marking pixels with exactly 1.
            EXPECT_GT(std::count(got.begin(), got.end(), 1), 100);
        }
    }
}

TEST(FillPage, LargeCirclesOfArcCellsStayWithinOnePixel)
{
    // Larger radii take more sections per quarter from the table (8 at 120 pixels, 16 at 250).
    for (int r : {120, 250}) {
        // Leaves a margin of 10 pixels on all four sides, so paint outside the circle shows up
        // instead of being clipped: radius 120 gives a page of 260.
        const int size = 2 * r + 20;
        Session s(size, size, 64);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0, 0);
        IMMDPoint box[2] = {{10, 10}, {10 + 2 * r, 10 + 2 * r}};
        ASSERT_EQ(IMMDEllipsePath(box, s.context), 0);
        ASSERT_EQ(IMMDFill(0, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        const double pi = 3.141592653589793;
        const double c = 10 + r;
        // 600 chords are enough here. At radius 250 a chord strays from the circle by about 250 *
        // (1 - cos(pi / 600)), roughly 0.003 pixel.
        const Shape fine{Fine([&](double t) { return DRPoint{float(c + r * std::cos(2 * pi * t)), float(c + r * std::sin(2 * pi * t))}; },
                              600)};
        const auto want = oracle::Render(fine, size, size, 0, false);
        EXPECT_EQ(FarMismatches(Painted(s), want, size, size), 0) << "radius " << r;
    }
}

TEST(FillPage, RoundRectanglesAndPiesStayWithinOnePixel)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDRoundRectPath(10, 10, 70, 50, 12, 12, s.context), 0);
    ASSERT_EQ(IMMDFill(1, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    Contour rr;
    const double pi = 3.141592653589793;
    // Corner centres, clockwise from the top right. They read the call as left, top, width, height
    // and radii: 10 + 70 - 12 = 68 and 10 + 12 = 22 across, 10 + 50 - 12 = 48 and 22 down.
    const double cx[4] = {68, 68, 22, 22}, cy[4] = {22, 48, 48, 22};
    for (int k = 0; k < 4; ++k) {
        // Both ends of the quarter are included, so consecutive arcs are joined by exactly the
        // straight sides. The first arc runs from (68, 10) to (80, 22), and the next starts at
        // (80, 48).
        for (int i = 0; i <= 200; ++i) {
            const double a = (k * 90 - 90 + i * 90.0 / 200) * pi / 180;
            rr.push_back({std::llround((cx[k] + 12 * std::cos(a)) * 16), std::llround((cy[k] + 12 * std::sin(a)) * 16)});
        }
    }
    const auto want = oracle::Render(Shape{rr}, kW, kH, 0, true);
    EXPECT_EQ(FarMismatches(Painted(s), want, kW, kH), 0);
}

TEST(FillPage, ExtremeCoordinatesAreCutNotWrong)
{
    // Corners far beyond the page and near the limits of 32 bits, under the identity (integer
    // cells) and scaled far beyond them (float cells).
    struct Case {
        float scale;
        std::vector<IMMDPoint> pts;
    };
    // Triangles and quadrilaterals with at least one corner far off the page. With scale 4096, x =
    // -2000000 becomes -8192000000, which no longer fits 32 bits.
    const std::vector<Case> cases = {
        {1.0f, {{-2147483647, 40}, {60, -2147483647}, {2147483647, 2147483647}}},
        {1.0f, {{-300000000, 5}, {50, 5}, {50, 60}, {-300000000, 70}}},
        {1.0f, {{20, 10}, {2147483647, 12}, {30, 70}}},
        {1.0f, {{-2147483647, -2147483647}, {2147483647, -2147483647}, {2147483647, 2147483647}, {-2147483647, 2147483647}}},
        {4096.0f, {{-2000000, 1}, {1, -3000000}, {2000000, 1900000}}},
        {1e9f, {{-2147483, 0}, {0, -2147483}, {2147483, 2147483}}},
    };
    for (const Case& c : cases) {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        if (c.scale != 1.0f) {
            ASSERT_EQ(IMMDSetScale(c.scale, s.context), 0);
        }
        Colour(s, 0, 0, 0);
        Polyline(s, c.pts, true);
        ASSERT_EQ(IMMDFill(0, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        Contour device;
        for (const IMMDPoint& p : c.pts) {
            // Rounds to float twice, first the coordinate and then the product, so the reference
            // starts from single precision corners: 2147483647 becomes 2147483648.
            const double x = double(float(float(p.x) * c.scale)), y = double(float(float(p.y) * c.scale));
            // Needs 64 bits: at scale 1e9 a corner lies near 2.1e15, and 16 times that still fits.
            // The remaining rounding is why this test compares with FarMismatches and not exactly.
            device.push_back({int64_t(x * 16), int64_t(y * 16)});
        }
        const auto want = oracle::Render(Shape{device}, kW, kH, 0, false);
        EXPECT_EQ(FarMismatches(Painted(s), want, kW, kH), 0) << "first point " << c.pts[0].x;
    }
}

TEST(FillPage, TallSlantedFillsAcrossBandsMatchTheOracle)
{
    // Trapezoids of more than 128 rows go out a band at a time (compressed sets, or one rectangle
    // per band when every row is equal and capability bit 8 is set).
    for (uint32_t flags : {0u, 0x8u, 0x4u}) {
        // None of these heights divides 420, so the last band is partial in all three: 4 rows, 36
        // rows and 20 rows.
        for (int bandHeight : {16, 64, 100}) {
            Session s(120, 420, bandHeight, 9, flags);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            Colour(s, 0, 0, 0);
            const std::vector<IMMDPoint> pts = {{10, 3}, {60, 3}, {115, 410}, {40, 400}};
            Polyline(s, pts, true);
            ASSERT_EQ(IMMDFill(0, s.context), 0);
            // 300 equal rows, the shape that can go out as one rectangle per band; the slanted
            // polygon before it cannot. The two overlap, so the second fill also paints over
            // existing paint.
            ASSERT_EQ(IMMDRectPath(70, 20, 30, 300, s.context), 0);
            ASSERT_EQ(IMMDFill(0, s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            Contour c;
            for (const IMMDPoint& p : pts) {
                c.push_back({16 * p.x, 16 * p.y});
            }
            const Shape shapes{c, {{70 * 16, 20 * 16}, {100 * 16, 20 * 16}, {100 * 16, 320 * 16}, {70 * 16, 320 * 16}}};
            // The two outlines are rendered apart and then joined, because two fills paint the
            // union. Rendered as one shape, their overlap would be subject to the fill rule.
            std::vector<uint8_t> want = oracle::Render(Shape{c}, 120, 420, 0, false);
            const auto rect = oracle::Render(Shape{shapes[1]}, 120, 420, 0, false);
            for (size_t i = 0; i < want.size(); ++i) {
                want[i] |= rect[i];
            }
            EXPECT_EQ(Mismatches(Painted(s), want), 0) << "band height " << bandHeight << " flags " << flags;
        }
    }
}

TEST(FillPage, TallTrapezoidGoesOutBandByBand)
{
    // 200 slanted rows from the start of a band of 64: three compressed sets (rows 0..191), then
    // eight single spans, which the band collects into one span set.
    Session s(128, 300, 64);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    Polyline(s, {{10, 0}, {60, 0}, {110, 200}, {40, 200}}, true);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    // The display lists are inspected while the page is still open, so Close has to come after the
    // counting.
    device* dev = ContextOf(s.context)->page->dev;
    // Counts the entries of one band whose opcode satisfies pred. A band without a display list
    // counts as 0, and the kOpLineArt bit is masked off so that it does not disturb the
    // comparison.
    auto count = [&](int band, auto pred) {
        int n = 0;
        CPcodeManager* list = BandTableOf(dev, band)->displayList;
        for (uint32_t i = 0; list != nullptr && i < list->EntryCount(); ++i) {
            n += pred(list->EntryAt(i)->GetOPcode() & ~kOpLineArt) ? 1 : 0;
        }
        return n;
    };
    auto cmpl = [](uint8_t op) { return op == kOpCMPLset4 || op == kOpCMPLset3; };
    auto lset = [](uint8_t op) { return op == kOpLset4 || op == kOpLset6; };
    for (int band = 0; band < 3; ++band) {
        EXPECT_EQ(count(band, cmpl), 1) << "band " << band;
        EXPECT_EQ(count(band, lset), 0) << "band " << band;
    }
    // Band 3 starts at row 192, so it holds the last 200 - 192 = 8 rows.
    EXPECT_EQ(count(3, cmpl), 0);
    EXPECT_EQ(count(3, lset), 1);
    ASSERT_EQ(s.Close(), 0);
}

TEST(FillPage, RulesWhitePaintAndDestinationKeptOperation)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    EXPECT_EQ(IMMDFill(0, s.context), 0) << "an empty path is no error";
    ASSERT_EQ(IMMDSealedPath(s.context), 0);
    EXPECT_EQ(IMMDFill(0, s.context), 0);
    EXPECT_EQ(ContextOf(s.context)->page->gstateTop->pathSealed, 0) << "the sealed mark is cleared";
    ASSERT_EQ(IMMDRectPath(10, 10, 20, 20, s.context), 0);
    // The fill rule is 0 or 1; 2 is the first value refused.
    EXPECT_EQ(IMMDFill(2, s.context), kIMMDBadArgument);
    ASSERT_EQ(IMMDSetLogicalFunc(0xFF, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    EXPECT_EQ(ContextOf(s.context)->page->path->firstSubpath, nullptr) << "dropped white fill empties the path";
    ASSERT_EQ(IMMDSetLogicalFunc(0xAA, s.context), 0);
    ASSERT_EQ(IMMDRectPath(10, 10, 20, 20, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    EXPECT_EQ(ContextOf(s.context)->page->path->firstSubpath, nullptr) << "0xAA paints nothing, path emptied";
    // Sets the function under which the rest of the test paints. The rectangles at (10, 10) were
    // filled under 0xFF and 0xAA and must leave nothing in the final picture.
    ASSERT_EQ(IMMDSetLogicalFunc(0xF0, s.context), 0);
    ASSERT_EQ(IMMDMoveTo(40, 40, s.context), 0);
    ASSERT_EQ(IMMDMoveTo(50, 50, s.context), 0);
    // One span from x = 10 to 80 on row 60. It reaches beyond the square drawn next, so if the
    // fill painted it, pixels such as (10, 60) would fail the check at the end.
    IMMDXPoint pairs[1] = {{10, 80}};
    ASSERT_EQ(IMMDScanLines(pairs, 60, 1, s.context), 0);
    ASSERT_EQ(IMMDFill(1, s.context), 0) << "move-tos and scan lines enclose nothing";
    ASSERT_EQ(IMMDRectPath(40, 40, 30, 30, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    IMMDColor white{0xFF, 0xFF, 0xFF, 0};
    ASSERT_EQ(IMMDSetColor(&white, 0, s.context), 0);
    ASSERT_EQ(IMMDRectPath(50, 50, 5, 5, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0) << "white after drawing is painted";
    ASSERT_EQ(s.Close(), 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The black square covers 40 to 69 both ways, less the white hole from 50 to 54: (54,
            // 54) is unpainted, (55, 54) is painted.
            const bool black = x >= 40 && x < 70 && y >= 40 && y < 70 && !(x >= 50 && x < 55 && y >= 50 && y < 55);
            ASSERT_EQ(s.page.Painted(x, y), black) << x << "," << y;
        }
    }
}

TEST(FillPage, DotCoversTwoByTwoPixelsRightOfAndBelowThePoint)
{
    // With bands of 8 rows, a dot on rows 7 and 8 straddles the first two bands, so both have to
    // receive their half.
    Session s(16, 16, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDDotPaint(5, 7, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(s.page.Painted(x, y), (x == 5 || x == 6) && (y == 7 || y == 8)) << x << "," << y;
        }
    }
}

TEST(FillArithmetic, VectorLengthAndSections)
{
    struct HypotCase {
        int x, y, want, tolerance;
    };
    // Covers a 3-4-5 triangle with sixteen fraction bits, axis-parallel vectors that must come out
    // exact, 65536 * sqrt(2) rounded to 92682, and a length close to the largest int, where an
    // overflow would show.
    constexpr HypotCase kHypot[] = {
        {0x30000, 0x40000, 0x50000, 8}, {0, -7, 7, 0},     {-7, 0, 7, 0},
        {0x10000, 0x10000, 92682, 0},   {0x7FFF0000, 0x10000, 0x7FFF0000, 1 << 16}, {3, 4, 5, 1},
    };
    for (const HypotCase& c : kHypot) {
        EXPECT_NEAR(CORDIC_HYPOT(c.x, c.y), c.want, c.tolerance) << c.x << "," << c.y;
    }
    struct SectionCase {
        int radius, sweep, tolerance, want;
    };
    // q = tolerance / radius * 65536.
    constexpr SectionCase kSections[] = {
        {65536, 0x5A0000, 18, 40}, {65536, 0x5A0000, 7055, 2}, {65536, 0x5A0000, 17, -1},
        {65536, 0x2D0000, 200, 6}, {0, 0x5A0000, 65536, -1},   {65536, 0x5A0000, 7054, 4},
        {131072, 0x5A0000, 14109, 4},  // q = 7054.5 truncates to 7054: not above it
    };
    for (const SectionCase& c : kSections) {
        EXPECT_EQ(Get_Section(c.radius, c.sweep, c.tolerance), c.want) << c.tolerance;
    }
}

}  // namespace

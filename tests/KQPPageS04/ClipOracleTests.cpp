// Clipped scan conversion against the oracle: a clip region collected from one shape, then another
// shape painted through it, must give oracle(shape) AND oracle(clip) (away from the points where
// an edge of the shape crosses an edge of the clip). Covers rectangular clips, general clips, the
// 64-bit path of nearly horizontal edges and zero-height pieces.
#include "OracleRaster.h"
#include "ScanTestDevice.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using oracle::Contour;
using oracle::Pt;
using oracle::Shape;
using scantest::TestDevice;

constexpr int kWidth = 56;
constexpr int kHeight = 44;

std::string Describe(const Shape& shape)
{
    std::ostringstream os;
    for (const Contour& c : shape) {
        os << "[";
        for (const Pt& p : c) {
            os << "(" << p.x << "," << p.y << ")";
        }
        os << "]";
    }
    return os.str();
}

void AddShape(const Shape& shape, device* dev)
{
    for (const Contour& c : shape) {
        for (size_t i = 0; i < c.size(); ++i) {
            const Pt a = c[i];
            const Pt b = c[(i + 1) % c.size()];
            ASSERT_EQ(GDAppendEdge4(int32_t(a.x), int32_t(a.y), int32_t(b.x), int32_t(b.y), dev), 0);
        }
        GDCloseEdge(dev);
    }
}

// The clip region of `shape` (even-odd), collected into its own edge storage as a clip would.
struct Region {
    GClip clip{};
    _EdgeStorage* storage = nullptr;
    trapezoid* page = nullptr;

    Region(const Shape& shape, TestDevice& d)
    {
        page = GDSetDefaultClipTrapez(-4096, 4096, -4096, 4096, d.dev.orientation);
        GClip open = scantest::OpenClip(page);
        storage = dNewEdgeStorage();
        _EdgeStorage* saved = d.dev.edgeStorage;
        d.dev.edgeStorage = storage;
        AddShape(shape, &d.dev);
        EXPECT_EQ(GDPaint(0, &open, 2, &d.dev), 0);
        d.dev.edgeStorage = saved;
        clip.edges = storage;
        clip.trapezoids = d.dev.trapezList.head;
        clip.cursor = clip.trapezoids;
        clip.box = d.dev.trapezList.bounds;
        const trapezoid* t = clip.trapezoids;
        clip.rectangular = (t == nullptr || (t->next == nullptr && t->leftTop == t->leftBottom &&
                                             t->rightTop == t->rightBottom)) ? 1 : 0;
        dInitTrapezList(&d.dev.trapezList);
    }
    ~Region()
    {
        dUnlinkTrapezList(clip.trapezoids);
        dFreeEdgeStorage(storage);
        IMMDMem_Free(page);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
};

Contour Star(std::mt19937& rng, double cx, double cy, double rmax, int grid)
{
    std::uniform_int_distribution<int> count(3, 9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = count(rng);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) {
        angles.push_back(unit(rng) * 6.283185307179586);
    }
    std::sort(angles.begin(), angles.end());
    Contour c;
    for (double a : angles) {
        const double r = rmax * (0.35 + 0.65 * unit(rng));
        int64_t x = std::llround(cx + r * std::cos(a));
        int64_t y = std::llround(cy + r * std::sin(a));
        if (grid > 1) {
            x = (x / grid) * grid;
            y = (y / grid) * grid;
        }
        if (!c.empty() && c.back().x == x && c.back().y == y) {
            continue;
        }
        c.push_back({x, y});
    }
    return c;
}

Shape SimpleStar(std::mt19937& rng, int grid)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (;;) {
        Shape s{Star(rng, 16 * kWidth * unit(rng), 16 * kHeight * unit(rng), 60 + 360 * unit(rng), grid)};
        if (s[0].size() >= 3 && !oracle::HasCrossing(s)) {
            return s;
        }
    }
}

void ExpectClipped(const Shape& shape, const Shape& clipShape, int orientation, int rule)
{
    TestDevice d(kWidth, kHeight, orientation);
    Region region(clipShape, d);
    GClip working = region.clip;
    AddShape(shape, &d.dev);
    const GDVisibility v = dIsVisible(d.dev.edgeList.bounds, working.box, working.rectangular);
    ASSERT_EQ(GDPaint(rule, &working, 0, &d.dev), 0);
    const auto a = oracle::Render(shape, kWidth, kHeight, orientation, rule == 1);
    const auto b = oracle::Render(clipShape, kWidth, kHeight, orientation, false);
    const auto near = oracle::NearCrossings({&shape, &clipShape}, kWidth, kHeight);
    int mismatches = 0, doubles = 0, first = -1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (near[i]) {
            continue;
        }
        const bool want = a[i] && b[i];
        const uint8_t got = d.canvas.pixels[i];
        doubles += got > 1;
        if ((got != 0) != want) {
            ++mismatches;
            if (first < 0) {
                first = int(i);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "orientation " << orientation << " rule " << rule << " visibility " << v
                             << " first at (" << first % kWidth << "," << first / kWidth << ") shape "
                             << Describe(shape) << " clip " << Describe(clipShape);
    EXPECT_EQ(doubles, 0) << Describe(shape) << " clip " << Describe(clipShape);
}

TEST(ClipOracle, RandomShapesThroughRandomClips)
{
    std::mt19937 rng(4242);
    for (int i = 0; i < 150; ++i) {
        const int grid = (i % 3 == 0) ? 16 : 1;
        const Shape shape = SimpleStar(rng, grid);
        const Shape clipShape = SimpleStar(rng, grid);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(shape, clipShape, orientation, i % 2);
        }
    }
}

TEST(ClipOracle, RectangularClipsCutAtTheirSides)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> xs(-40, 16 * kWidth + 40), ys(-40, 16 * kHeight + 40);
    for (int i = 0; i < 150; ++i) {
        int x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
        if (i % 2 == 0) {
            x0 &= ~15;
            x1 &= ~15;
            y0 &= ~15;
            y1 &= ~15;
        }
        if (x0 == x1 || y0 == y1) {
            continue;
        }
        const Shape rect{{{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::min(y0, y1)},
                          {std::max(x0, x1), std::max(y0, y1)}, {std::min(x0, x1), std::max(y0, y1)}}};
        const Shape shape = SimpleStar(rng, 1);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(shape, rect, orientation, 0);
        }
    }
}

TEST(ClipOracle, NearlyHorizontalEdgesTakeTheWidePath)
{
    // Edges moving 16 or more pixels per row switch the clip arithmetic to 1/65536-pixel y.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> xs(-200, 16 * kWidth + 200), ys(0, 16 * kHeight);
    for (int i = 0; i < 120; ++i) {
        const int y = ys(rng);
        const Shape sliver{{{xs(rng), y}, {xs(rng), y + 1 + int(rng() % 20)}, {xs(rng), y + 30 + int(rng() % 50)}}};
        if (oracle::HasCrossing(sliver)) {
            continue;
        }
        const Shape clipShape = SimpleStar(rng, 1);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(sliver, clipShape, orientation, 0);
            ExpectClipped(clipShape, sliver, orientation, 0);
        }
    }
}

TEST(ClipOracle, CollectingKeepsZeroHeightPiecesPaintingDoesNot)
{
    TestDevice d(16, 16, 0);
    trapezoid* page = GDSetDefaultClipTrapez(-100, 100, -100, 100, 0);
    GClip open = scantest::OpenClip(page);
    edge l{}, r{};
    dSetEdgeMember4(32, 40, 32, 40, &l, 0);
    dSetEdgeMember4(96, 40, 96, 40, &r, 0);
    trapezoid flat{nullptr, 40, 40, 32, 32, 96, 96, &l, &r};
    ASSERT_EQ(dOutputTrapezoid(&flat, 0, &d.dev), 0);
    EXPECT_EQ(d.canvas.spans + d.canvas.rects, 0);
    ASSERT_EQ(dOutputTrapezoid(&flat, 2, &d.dev), 0);
    ASSERT_NE(d.dev.trapezList.head, nullptr);
    EXPECT_EQ(d.dev.trapezList.head->top, d.dev.trapezList.head->bottom);
    (void)open;
    IMMDMem_Free(page);
}

}  // namespace

// Tetrahedral interpolation in both grids: nodes are exact, the grey diagonal is a straight line
// between diagonal nodes, and every point matches the reference, ties included.
#include "CMInterpolate.h"
#include "CMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using cmtest::Control;
using cmtest::Table;

// Checks the library's RGB to CMYK conversion against a reference and against raw grid nodes, on a
// 9-point and a 17-point grid from one random table. The fixture enables both controls before a
// test starts, and the tone test enables again after its setters. convert packs the inks with C
// lowest and K highest, the layout node and RefInterpolate also return, so one equality compares
// all four inks.
uint32_t convert(CMControl* c, uint32_t r, uint32_t g, uint32_t b)
{
    uint8_t out[4];
    // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. The
    // expected inks come from r, g and b alone, so the 0xAB top byte must not affect them.
    EXPECT_EQ(CMTransformRGBtoCMYK___(c, r | g << 8 | b << 16 | 0xAB000000u, &out[0], &out[1],
                                      &out[2], &out[3], nullptr),
              0u);
    return out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
}

struct Grids : ::testing::Test {
    Table table;
    Control g17{table.Section(), table.sectionAt};
    Control g9{table.Section(), table.sectionAt};
    void SetUp() override
    {
        // The default intent 0 has a 17-point grid and intent 1 a 9-point one; a failed check here
        // skips the test body.
        ASSERT_EQ(CMSettingEnable___(g17.c), 0u);
        ASSERT_EQ(CMSetColorMatchIntent___(g9.c, 1), 0u);
        ASSERT_EQ(CMSettingEnable___(g9.c), 0u);
        ASSERT_EQ(g17.c->lutBlock[1], 17);
        ASSERT_EQ(g9.c->lutBlock[1], 9);
    }
};

uint32_t node(const CMControl& c, int i, int j, int k)
{
    const int n = c.lutBlock[1];
    // Red moves slowest and the ink planes lie n * n * n bytes apart: in grid 9, node (1, 0, 2) is
    // byte 83 of each plane.
    const uint8_t* p = c.lutBlock + kCMLutBlockPlanes + (i * n + j) * n + k;
    return p[0] | p[n * n * n] << 8 | p[2 * n * n * n] << 16 | uint32_t(p[3 * n * n * n]) << 24;
}

TEST_F(Grids, NodesAreExact)
{
    for (CMControl* c : {g9.c, g17.c}) {
        const int n = c->lutBlock[1];
        // Gives 0, 31, 63 up to 255 for 9 points. After 0, each level is the last input of the
        // cell below its node, where the weight reaches 65536 and the lower node drops out.
        auto level = [&](int i) { return uint32_t(i == 0 ? 0 : i * (256 / (n - 1)) - 1); };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(convert(c, level(i), level(j), level(k)), node(*c, i, j, k))
                        << n << ": " << i << " " << j << " " << k;
    }
}

TEST_F(Grids, PinnedPoints)
{
    // 128 in grid 9: upper node 5 at weight 2048 on the diagonal line from node 4.
    const uint32_t lo = node(*g9.c, 4, 4, 4), hi = node(*g9.c, 5, 5, 5);
    const uint32_t got = convert(g9.c, 128, 128, 128);
    for (int p = 0; p < 4; ++p) {
        const uint32_t a = (lo >> (8 * p)) & 0xFF, b = (hi >> (8 * p)) & 0xFF;
        EXPECT_EQ((got >> (8 * p)) & 0xFF, (a * (65536 - 2048) + b * 2048) >> 16);
    }
    EXPECT_EQ(convert(g9.c, 31, 0, 0), node(*g9.c, 1, 0, 0)) << "weight 0x10000 on R";
    EXPECT_EQ(convert(g17.c, 15, 0, 255), node(*g17.c, 1, 0, 16));
    EXPECT_EQ(convert(g9.c, 0, 0, 0), node(*g9.c, 0, 0, 0));
}

TEST_F(Grids, MatchesReferenceIncludingTiesAndDiagonal)
{
    std::mt19937 rng(11);
    for (CMControl* c : {g9.c, g17.c}) {
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(convert(c, v, v, v), cmtest::RefInterpolate(*c, v, v, v)) << v;
        }
        // Equal weights in every pairing: wR = wG > wB, wR = wB > wG, wG = wB > wR and the
        // reverse, all three equal off the diagonal cell.
        for (int i = 0; i < 4000; ++i) {
            const uint32_t a = rng() % 256, b = rng() % 256;
            // In grid 9, a = 40 and a2 = 72 both weigh 2048 * 9 = 18432, in cells 1 and 2. From
            // 224 up the step would pass 255, so a2 stays a.
            const uint32_t a2 = a + 32 <= 255 ? a + 32 : a;  // same weight, next cell
            const uint32_t pts[][3] = {{a, a, b}, {a, b, a}, {b, a, a}, {a, a2, b}};
            for (const auto& p : pts) {
                ASSERT_EQ(convert(c, p[0], p[1], p[2]),
                          cmtest::RefInterpolate(*c, p[0], p[1], p[2]))
                    << p[0] << " " << p[1] << " " << p[2];
            }
        }
        for (int i = 0; i < 200000; ++i) {
            const uint32_t r = rng() % 256, g = rng() % 256, b = rng() % 256;
            ASSERT_EQ(convert(c, r, g, b), cmtest::RefInterpolate(*c, r, g, b))
                << r << " " << g << " " << b;
        }
    }
}

// The converters read an interleaved copy of the grid; the planes themselves give the same.
TEST_F(Grids, InterleavedGridEqualsPlanes)
{
    std::mt19937 rng(3);
    for (CMControl* c : {g9.c, g17.c}) {
        LUTDATA lut = kvcm::LutPlanes(*c);
        for (int i = 0; i < 100000; ++i) {
            const uint32_t pixel = uint32_t(rng());
            // Random colours are hardly ever grey, so one pixel in five copies its low byte to all
            // three channels.
            const uint32_t v = i % 5 == 0 ? (pixel & 0xFF) * 0x010101u : pixel & 0xFFFFFF;
            uint8_t a[4], b[4];
            ASSERT_EQ(CMTransformRGBtoCMYK___(c, v, &a[0], &a[1], &a[2], &a[3], nullptr), 0u);
            ASSERT_EQ(CMTransformRGBtoCMYK___(c, v, &b[0], &b[1], &b[2], &b[3], &lut), 0u);
            ASSERT_EQ(0, std::memcmp(a, b, 4)) << std::hex << v;
        }
    }
}

TEST_F(Grids, ToneControlAppliesBeforeInterpolation)
{
    ASSERT_EQ(CMSetSaturation___(g9.c, 50), 0u);
    ASSERT_EQ(CMSetBrightness___(g9.c, -20), 0u);
    ASSERT_EQ(CMSettingEnable___(g9.c), 0u);
    uint8_t r, g, b;
    ASSERT_EQ(CMRGBControl___(g9.c, 200, 100, 50, &r, &g, &b), 0u);
    const int m = std::min({g9.c->toneR[200], g9.c->toneG[100], g9.c->toneB[50]});
    EXPECT_EQ(b, m) << "the smallest channel stays";
    // Saturation 50 scales the distance from m by 1500 thousandths: with m = 30, a tone value of
    // 130 becomes 180.
    EXPECT_EQ(r, std::min(255, m + 1500 * (g9.c->toneR[200] - m) / 1000));
    EXPECT_EQ(convert(g9.c, 200, 100, 50), cmtest::RefInterpolate(*g9.c, r, g, b));
    uint8_t k[4];
    EXPECT_EQ(CMTransformRGBtoCMYK___(nullptr, 0, &k[0], &k[1], &k[2], &k[3], nullptr), 2u);
}

}  // namespace

// Tone curves: the integer power, brightness and contrast curves and the tables built from them.
#include "CMTestSupport.h"
#include "CMToneCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the integer tone arithmetic on its own first, then the tables a control builds from it.
// LogInt and IPower are held against logarithms and real powers, and the brightness and contrast
// curves against fixed points and pinned values. The fixture tests change settings, call
// CMSettingEnable___, and then read the tone tables and output curves, which the enable call
// fills.
TEST(CMToneCurve, LogIntFromPrimeFactors)
{
    struct Case { short x; int want; const char* why; };
    // The expected values follow 5000 ln x, added up over the prime factors: 58 = 2 * 29 gives
    // 3466 + 16836 = 20302.
    const Case cases[] = {
        {1, 0, "no factors"},
        {255, 27706, "3 x 5 x 17"},
        {2, 3466, "first prime"},
        {509, 31162, "last prime of the table"},
        {29 * 2, 3466 + 16836, "one large prime"},
        {29 * 29, 0, "two large factors are left out"},
        {521 * 3, 5493, "a factor above 509 is left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LogInt(c.x), c.want);
    }
}

TEST(CMToneCurve, IPowerFixedPointsAndAccuracy)
{
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(IPower(short(x), 100), x);
    }
    // The powers are hundredths, running 1, 8, 15 up to 498. They step over 100, which the loop
    // above covers exactly.
    for (int p = 1; p <= 500; p += 7) {
        EXPECT_EQ(IPower(0, short(p)), 0);
        EXPECT_EQ(IPower(255, short(p)), 255);
        int last = 0;
        for (int x = 1; x < 255; ++x) {
            const int v = IPower(short(x), short(p));
            // The odd-integer search on 5000 ln x lands within a step and a half of the true power.
            const double exact = 255.0 * std::pow(x / 255.0, p / 100.0);
            // For x = 64 and p = 50 the true value is about 127.75, so 127, 128 and 129 pass.
            EXPECT_NEAR(v, exact, 1.5) << "x " << x << " p " << p;
            EXPECT_GE(v, last) << "monotone in x";
            last = v;
        }
    }
}

TEST(CMToneCurve, CalcGammaSelectsTablesAndPower)
{
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(calcGamma(uint8_t(x), 180), x);
        EXPECT_EQ(calcGamma(uint8_t(x), 150), g15to18[x]);
        EXPECT_EQ(calcGamma(uint8_t(x), 220), g22to18[x]);
        // A gamma without a table becomes a power relative to 180: 200 * 100 / 180 is 111 in whole
        // numbers.
        EXPECT_EQ(calcGamma(uint8_t(x), 200), IPower(short(x), 111));
        EXPECT_EQ(g15to18[x], int(std::floor(255 * std::pow(x / 255.0, 1.5 / 1.8) + 0.5)));
        EXPECT_EQ(g22to18[x], int(std::floor(255 * std::pow(x / 255.0, 2.2 / 1.8) + 0.5)));
    }
}

TEST(CMToneCurve, BrightnessAndContrastKeepEndsAndZeroSetting)
{
    for (int s = -50; s <= 50; ++s) {
        EXPECT_EQ(IBrightness(0, s), 0);
        EXPECT_EQ(IBrightness(255, s), 255);
        EXPECT_EQ(IContrast(0, s), 0);
        EXPECT_EQ(IContrast(255, s), 255);
        for (int x = 1; x < 255; ++x) {
            const int b = IBrightness(short(x), s);
            const int c = IContrast(short(x), s);
            EXPECT_TRUE(b >= 0 && b <= 255 && c >= 0 && c <= 255) << x << " " << s;
        }
    }
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(IBrightness(short(x), 0), x);
        EXPECT_EQ(IContrast(short(x), 0), x);
    }
}

TEST(CMToneCurve, CurvePinnedValues)
{
    struct Case { int x, setting, want; bool contrast; const char* why; };
    // The straight parts can be checked by hand: brightness -50 at 200 is 255 - 2 * 55 = 145, and
    // contrast 50 at 140 is 128 + 2 * 12 = 152.
    const Case cases[] = {
        {62, 50, 124, false, "brightness 50: line of slope 2 below t = 63"},
        {63, 50, 128, false, "brightness 50: cubic from t on"},
        {100, -50, 18, false, "brightness -50: cubic from 0, in double precision"},
        {200, -50, 145, false, "brightness -50: line ending at 255"},
        {128, 50, 128, true, "contrast 50 keeps the middle"},
        {140, 50, 152, true, "contrast 50: slope 2 around the middle"},
        {150, -50, 139, true, "contrast -50: slope one half around the middle"},
        {128, -50, 128, true, "contrast -50 keeps the middle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.contrast ? IContrast(short(c.x), c.setting)
                             : IBrightness(short(c.x), c.setting),
                  c.want);
    }
}

struct ToneFixture : ::testing::Test {
    cmtest::Table table;
    cmtest::Control control{table.Section(), table.sectionAt};
};

TEST_F(ToneFixture, SaturationAloneLeavesPureGammaTables)
{
    CMControl& c = *control.c;
    // Saturation depends on all three channels of a pixel, so it cannot go into per-channel tables
    // and must leave them as plain gamma.
    ASSERT_EQ(CMSetSaturation___(&c, 30), 0u);
    ASSERT_EQ(CMSetInputGamma___(&c, 220), 0u);
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(c.toneR[x], g22to18[x]);
        EXPECT_EQ(c.toneG[x], g22to18[x]);
        EXPECT_EQ(c.toneB[x], g22to18[x]);
    }
}

TEST_F(ToneFixture, StrengthsSpareBlackAndWhite)
{
    CMControl& c = *control.c;
    ASSERT_EQ(CMSetRedStrength___(&c, 40), 0u);
    ASSERT_EQ(CMSetBlueStrength___(&c, -40), 0u);
    ASSERT_EQ(CMSetBrightness___(&c, 10), 0u);
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    // Without the exception for the ends, strength 40 would lift black to 40 and -40 would pull
    // white down to 215.
    EXPECT_EQ(c.toneR[0], 0);
    EXPECT_EQ(c.toneB[255], 255);
    for (int x = 1; x < 255; ++x) {
        // Strength is added after brightness and contrast, then limited to 0 to 255. Contrast 0
        // changes nothing here.
        const int v = IContrast(IBrightness(short(x), 10), 0);
        EXPECT_EQ(c.toneR[x], std::min(255, v + 40));
        EXPECT_EQ(c.toneG[x], v);
        EXPECT_EQ(c.toneB[x], std::max(0, v - 40));
    }
}

TEST_F(ToneFixture, OutputCurvesIdentityForTableIntents)
{
    CMControl& c = *control.c;
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    uint8_t grey[256];
    ASSERT_EQ(CMGetGrayTable___(&c, grey), 0u);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(grey[x], x);
        EXPECT_EQ(c.outCurve[0][x], x);
    }
}

TEST_F(ToneFixture, GreyIntentBuildsReversedKRampFromTheDiagonal)
{
    CMControl& c = *control.c;
    ASSERT_EQ(CMSetColorMatchIntent___(&c, 0x81), 0u);  // table intent 1: a 9-point grid
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    ASSERT_EQ(c.lutBlock[1], 9);
    const uint8_t* K = c.lutBlock + kCMLutBlockPlanes + 3 * 729;
    // One step along the grey diagonal moves all three indices of the 9-point grid, 91 bytes in
    // all.
    const int a = 81 + 9 + 1;
    // Every entry is filled: nodes exactly, the rest by the rounded line between them.
    for (int i = 0; i < 8; ++i) {
        const int lo = i == 0 ? 0 : 32 * i - 1, hi = 32 * (i + 1) - 1;
        const int d = K[a * i], e = K[a * (i + 1)];
        // Slope in thousandths, cut toward zero. From 100 at level 31 to 38 at level 63 it is
        // -1937, and level 32 gets 100 + (500 - 1937) / 1000 = 99.
        const int s = (e - d) * 1000 / (hi - lo);
        for (int x = lo; x < hi; ++x) {
            const int want = x == lo ? d : d + (500 + s * (x - lo)) / 1000;
            EXPECT_EQ(c.outCurve[3][255 - x], want) << x;
        }
    }
    // The loop ends before level 255, so white is checked here; the curve is reversed, which puts
    // it at entry 0.
    EXPECT_EQ(c.outCurve[3][0], K[a * 8]);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(0, std::memcmp(c.outCurve[p], c.outCurve[3], 256));
    }
}

TEST(CMToneCurve, GreyIntentRefusesLevelsThatDoNotRise)
{
    cmtest::Table table;
    for (int media = 0; media < 2; ++media) {
        // Level 3 equal to level 2 would divide by zero.
        const uint32_t at = table.BlockOffset(media, 1, 4, {});
        // Levels start at byte 3 of a block, so this turns level 3 from 95 into 63. Halftone 4 is
        // the table's default, and both media are changed before the control is opened.
        table.bytes[at + 3 + 3] = table.bytes[at + 3 + 2];
    }
    cmtest::Control control(table.Section(), table.sectionAt);
    ASSERT_EQ(CMSetColorMatchIntent___(control.c, 0x81), 0u);
    EXPECT_EQ(CMSettingEnable___(control.c), 2u);
    // Intent 0x01 uses the same altered block, so success here shows that the refusal belongs to
    // the grey intent and not to the block.
    ASSERT_EQ(CMSetColorMatchIntent___(control.c, 0x01), 0u);
    EXPECT_EQ(CMSettingEnable___(control.c), 0u) << "table intents never read the levels";
}

}  // namespace

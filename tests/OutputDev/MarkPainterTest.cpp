// The mark painter's distance mapping with quarter turns taken out, and the mark settings'
// Base64 option texts.
#include "CAltKVParams.h"
#include "Security.h"

#include <gtest/gtest.h>

TEST(MarkPainter, TransformDeltaTakesOutQuarterTurns)
{
    struct Case { double m[4]; double x, y; const char* why; };
    const Case cases[] = {
        {{8.33, 0, 0, 8.33}, 8.33 * 3, 8.33 * 5, "upright: unchanged"},
        {{0, 8.33, -8.33, 0}, 8.33 * 3, 8.33 * 5, "a quarter turn is taken out"},
        {{0, -8.33, 8.33, 0}, 8.33 * 3, 8.33 * 5, "the other quarter turn too"},
        {{-8.33, 0, 0, -8.33}, 8.33 * 3, 8.33 * 5, "a half turn too"},
        {{8.33, 0, 0, -8.33}, 8.33 * 3, -8.33 * 5, "a mirror stays: the sign of y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        double x = 0, y = 0;
        Security::transformDelta(c.m, 3, 5, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
}

TEST(MarkSettings, Base64OptionTexts)
{
    std::string out;
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("Q09QWQ==", "", &out), 0);
    EXPECT_EQ(out, "COPY");
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("", "kept", &out), 0);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString(std::string(256, 'Q'), "", &out), -50);
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("====", "", &out), -50);
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("QQ==", "", nullptr), -108);
}

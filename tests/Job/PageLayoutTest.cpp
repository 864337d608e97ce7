// Job-wide layout facts: rotation angle and the feed-edge switch between copies.
#include "CPTKPDataManager.h"
#include "CPTKPPageLayoutManager.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

using job_test::Held;
using job_test::MakeSetting;

// Checks what CPTKPPageLayoutManager derives for a whole job from its print setting: the rotation
// angle and the feed edge. Every case builds a setting, then a data manager from it, then the
// layout manager from that, because each step reads the one before.
TEST(PageLayout, RotationAngle)
{
    struct AngleCase {
        const char* why;
        std::initializer_list<job_test::IntKey> setting;
        int32_t want;
    };
    // Landscape, long edge first and two cells side by side each turn 0 into 270. Landscape and
    // long edge together come back to 0. Each flip adds half a turn, modulo 360: 270 + 180 = 450
    // gives 90, and two flips give 0.
    const AngleCase cases[] = {
        {"portrait, short edge", {}, 0},
        {"portrait flipped", {{"Rotate180", 1}}, 180},
        {"both flips cancel", {{"Rotate180", 1}, {"KVRotate180", 1}}, 0},
        {"landscape", {{"Landscape", 1}}, 270},
        {"landscape flipped", {{"Landscape", 1}, {"KVRotate180", 1}}, 90},
        {"long edge first", {{"ImageDirection", 1}}, 270},
        {"landscape, long edge first", {{"Landscape", 1}, {"ImageDirection", 1}}, 0},
        {"2 cells side by side", {{"Nup", 1}, {"LayoutColumns", 2}}, 270},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.why);
        Held setting(MakeSetting(c.setting));
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
        CPTKPPageLayoutManager layout;
        ASSERT_EQ(layout.OnInitialize(&data), 0);
        EXPECT_EQ(layout.GetRotationAngle(), c.want);
    }
}

TEST(PageLayout, FeedEdgeSwitchesOnlyWithThePaperOutputMethod)
{
    for (int32_t method : {0, 1}) {
        SCOPED_TRACE(method);
        Held setting(MakeSetting({{"PaperOutputMethod", method}, {"ImageDirection", 1}}));
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
        CPTKPPageLayoutManager layout;
        ASSERT_EQ(layout.OnInitialize(&data), 0);
        EXPECT_TRUE(layout.IsLongEdgeFeed());
        ASSERT_EQ(layout.SwitchFeedEdge(), 0);
        // With method 1 the edge goes from long to short and back on the second call. With method
        // 0 both calls succeed and change nothing.
        EXPECT_EQ(layout.IsLongEdgeFeed(), method != 1);
        ASSERT_EQ(layout.SwitchFeedEdge(), 0);
        EXPECT_TRUE(layout.IsLongEdgeFeed());
    }
    Held missing(job_test::MakeDictionary({{"InputResolutionH", 600}, {"InputResolutionV", 600}}));
    CPTKPDataManager data;
    EXPECT_NE(data.InitializeForTesting(missing.dict(), 1), 0);
}

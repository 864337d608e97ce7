// The job's font configuration: the data manager makes it at start-up and hands the same
// object to every user until the job ends.
#include "CPTKPDataManager.h"
#include "Font/CFont.h"
#include "Font/UnicodeMap.h"
#include "GString.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

using job_test::Held;
using job_test::MakeSetting;

TEST(JobFont, DataManagerMakesTheConfiguration)
{
    Held setting(MakeSetting({}));
    CPTKPDataManager data;
    EXPECT_EQ(data.GetFont(), nullptr);
    ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
    CFont* font = data.GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(data.GetFont(), font);
    EXPECT_EQ(font->mapNameToUnicode("Aacute"), 0xC1u);
    EXPECT_EQ(font->getMacRomanCharCode("Adieresis"), 0x80u);
    GString utf8("UTF-8");
    UnicodeMap* map = font->getUnicodeMap(&utf8);
    ASSERT_NE(map, nullptr);
    map->decRefCnt();
    EXPECT_EQ(font->getTextEncoding(), nullptr);  // "Shift-JIS" has no map file
}

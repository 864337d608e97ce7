// Pass masks, the pre-scan decision and the photo-enhancement parameters; page size and
// resolution.
#include "CPTKPDataManager.h"
#include "CPTKPPageSize.h"
#include "CPassManager.h"
#include "CPrintModeManager.h"
#include "CSettingManager.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

using job_test::Held;
using job_test::MakeSetting;

// Turns small dictionaries of integer settings into managers and checks the values derived from
// them. The pass and resolution tests hand a CSettingManager straight to the class under test,
// while the print-mode and page-size tests go through a CPTKPDataManager built from the
// dictionary. Set-up calls return 0 on success and are asserted, because the getters that follow
// depend on them. Many getters also return a status and deliver the value through a pointer, so
// both are checked.
TEST(PassManager, MasksFromTheSetting)
{
    // One row gives the keys switched on and the masks expected for passes 2 and 3. Passes 1 and 4
    // have no column because they must stay 0 in every row.
    struct PassCase {
        const char* why;
        std::initializer_list<job_test::IntKey> setting;
        uint32_t pass2, pass3;
    };
    // The same switch can use different bits in the two passes: blank skipping is 0x8 in pass 2
    // but 0x10 in pass 3, where 0x8 means object distinction. With everything on, pass 2 is 0x1 +
    // 0x4 + 0x8 = 0xD and pass 3 is 0x1 + 0x4 + 0x8 + 0x10 = 0x1D.
    const PassCase cases[] = {
        {"nothing on", {}, 0, 0},
        {"photo correction", {{"ColorManagement", 1}}, 0x1, 0x1},
        {"red eye", {{"FixRedEye", 1}}, 0x4, 0x4},
        {"blank skipping", {{"SkipBlankPage", 1}}, 0x8, 0x10},
        {"object distinction", {{"ObjectDistinction", 1}}, 0, 0x8},
        {"all", {{"ColorManagement", 1}, {"FixRedEye", 1}, {"SkipBlankPage", 1}, {"ObjectDistinction", 1}},
         0xD, 0x1D},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.why);
        Held setting(MakeSetting(c.setting));
        CSettingManager settings;
        ASSERT_EQ(settings.OnInitialize(nullptr, setting.dict()), 0);
        CPassManager passes;
        ASSERT_EQ(passes.OnInitialize(&settings), 0);
        EXPECT_EQ(passes.GetNPassMode(1), 0u);
        EXPECT_EQ(passes.GetNPassMode(2), c.pass2);
        EXPECT_EQ(passes.GetNPassMode(3), c.pass3);
        EXPECT_EQ(passes.GetNPassMode(4), 0u);
    }
    Held bare(job_test::MakeDictionary({{"FixRedEye", 0}, {"ColorManagement", 0}, {"SkipBlankPage", 0}}));
    CSettingManager settings;
    ASSERT_EQ(settings.OnInitialize(nullptr, bare.dict()), 0);
    CPassManager passes;
    EXPECT_EQ(passes.OnInitialize(&settings), 0);   // "ObjectDistinction" may be absent
    // The second argument selects the operation. Operation 1 puts in 0x5, operation 2 takes 0x1
    // out again and leaves 0x4, and operation 3 replaces the mask, giving 0x9 rather than 0xD. An
    // unknown operation such as 7 leaves the mask as it was.
    passes.SetNPassMode(2, 1, 0x5);
    passes.SetNPassMode(2, 2, 0x1);
    EXPECT_EQ(passes.GetNPassMode(2), 0x4u);
    passes.SetNPassMode(2, 3, 0x9);
    EXPECT_EQ(passes.GetNPassMode(2), 0x9u);
    passes.SetNPassMode(2, 7, 0x0);
    EXPECT_EQ(passes.GetNPassMode(2), 0x9u);
}

TEST(PrintMode, PreScanAndPhotoParameters)
{
    struct PreScanCase {
        std::initializer_list<job_test::IntKey> setting;
        int want;
    };
    // Any one of these four settings is enough to ask for a pre-scan, so each is tried alone.
    // "AutomaticColorDecision" counts here although it has no row in the pass-mask test above.
    for (const PreScanCase& c : {PreScanCase{{}, 0}, PreScanCase{{{"AutomaticColorDecision", 1}}, 1},
                                 PreScanCase{{{"FixRedEye", 1}}, 1}, PreScanCase{{{"SkipBlankPage", 1}}, 1},
                                 PreScanCase{{{"ColorManagement", 1}}, 1}}) {
        Held setting(MakeSetting(c.setting));
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeForTesting(setting.dict(), 1), 0);
        EXPECT_EQ(data.GetPrintModeManager()->IsNeedToPreScan(), c.want);
    }

    // These values are translated, not copied: gamma 25 comes out as 2, filter 0 as -1, tone 3 as
    // 2 and gain 2 as 10. "ColorManagement" has to be on, since the photo information is refused
    // without it.
    Held photo(MakeSetting({{"ColorManagement", 1}, {"HalftoneGamma", 25}, {"KFNFilter", 0},
                            {"KFNTone", 3}, {"KFNGain", 2}, {"KFNDigitalCamera", 1},
                            {"KFNBeautifulSkin", 2}, {"MediaID", 4}}));
    CPTKPDataManager data;
    ASSERT_EQ(data.InitializeForTesting(photo.dict(), 1), 0);
    CPrintModeManager* mode = data.GetPrintModeManager();
    int32_t type = 0;
    ASSERT_EQ(mode->GetColorCorrectionType(&type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(mode->GetEnhance(), 1);
    EXPECT_EQ(mode->GetStretch(), 1);
    EXPECT_TRUE(mode->IsNeedToFixPhoto());
    uint32_t gamma = 0;
    ASSERT_EQ(mode->GetGamma(&gamma), 0);
    EXPECT_EQ(gamma, 2u);
    _KfnInfo info {};
    ASSERT_EQ(mode->GetKFNInfo(&info), 0);
    EXPECT_EQ(info.version, 64);
    EXPECT_EQ(info.filter, -1);
    EXPECT_EQ(info.tone, 2);
    EXPECT_EQ(info.gain, 10);
    EXPECT_EQ(info.camera, 3);
    _PrtInfo2 printer {};
    ASSERT_EQ(mode->GetPtrInfo2(&printer), 0);
    EXPECT_EQ(printer.kind, 1);
    EXPECT_EQ(printer.mediaID, 4);

    // A negative gamma passes through unchanged, unlike the 25 above. It travels in an unsigned
    // variable, so it must be cast back before comparing with -5.
    Held negative(MakeSetting({{"HalftoneGamma", -5}, {"KFNFilter", 1}, {"KFNTone", 1},
                               {"KFNGain", 0}, {"KFNDigitalCamera", 0}, {"KFNBeautifulSkin", 0}}));
    CPTKPDataManager plain;
    ASSERT_EQ(plain.InitializeForTesting(negative.dict(), 1), 0);
    ASSERT_EQ(plain.GetPrintModeManager()->GetGamma(&gamma), 0);
    EXPECT_EQ(static_cast<int32_t>(gamma), -5);
    // Starts zeroed so that the version check shows a refused call leaves the structure unfilled;
    // a successful one sets version 64.
    _KfnInfo off {};
    EXPECT_EQ(plain.GetPrintModeManager()->GetKFNInfo(&off), -50);   // no photo pass
    EXPECT_EQ(off.version, 0);
}

TEST(PageSize, ApplicationPaperMarginsAndFeedEdge)
{
    // A mutable copy is needed because the paper rectangle is an array and is added after the
    // integer keys.
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutableCopy(
        nullptr, 0, Held(MakeSetting({{"PaperSizeID", -1}, {"ImageDirection", 1}})).dict());
    Held held(dictionary);
    CFMutableArrayRef rect = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // The order is top, left, bottom, right, so the paper is 220 - 20 = 200 wide and 310 - 10 =
    // 300 long.
    for (double v : {10.0, 20.0, 310.0, 220.0}) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
        CFArrayAppendValue(rect, n);
        CFRelease(n);
    }
    CFDictionarySetValue(dictionary, CFSTR("ApplicationPaperRect"), rect);
    CFRelease(rect);
    CPTKPDataManager data;
    ASSERT_EQ(data.InitializeForTesting(dictionary, 1), 0);

    SJobRect area;   // reaches past the paper on the left and the top
    area.top = -5;
    area.left = 12;
    area.bottom = 290;
    area.right = 190;
    CPTKPPageSize size;
    ASSERT_EQ(size.OnInitialize(&data, area), 0);
    EXPECT_EQ(size.GetPaperWidth(0), 200);
    EXPECT_EQ(size.GetPaperLength(0), 300);
    EXPECT_EQ(size.GetPaperWidth(1), 300);   // "ImageDirection" 1 swaps the axes when asked
    EXPECT_EQ(size.GetTopMargin(0), 0);      // never negative
    EXPECT_EQ(size.GetLeftMargin(0), 12);
    EXPECT_EQ(size.GetTopMargin(1), 12);
    // The area runs from left 12 to right 190, which is 178. With argument 1 the axes swap, so the
    // same 178 is then returned as the height.
    EXPECT_EQ(size.GetPrintingAreaWidth(0), 178);
    EXPECT_EQ(size.GetPrintingAreaHeight(1), 178);
    // Turning the feed edge off cancels the swap: argument 1 now gives the plain width of 200,
    // although "ImageDirection" is still 1.
    size.SetFeedEdge(false);
    EXPECT_EQ(size.GetPaperWidth(1), 200);

    // Without "BaseResolution" the resolution uses 600 while the page size fails.
    CFMutableDictionaryRef noBase = CFDictionaryCreateMutableCopy(nullptr, 0, dictionary);
    CFDictionaryRemoveValue(noBase, CFSTR("BaseResolution"));
    Held heldNoBase(noBase);
    CPTKPDataManager other;
    ASSERT_EQ(other.InitializeForTesting(noBase, 1), 0);
    EXPECT_EQ(other.GetResolution()->GetBaseResolution(), 600);
    CPTKPPageSize failing;
    EXPECT_EQ(failing.OnInitialize(&other, area), -50);
}

TEST(Resolution, RatiosOfInputToBase)
{
    // The two input resolutions differ so that mixed-up axes would show. Argument 1 selects
    // horizontal, 600 / 300 = 2, and argument 0 vertical, 1200 / 300 = 4.
    Held setting(MakeSetting({{"BaseResolution", 300}, {"InputResolutionH", 600},
                              {"InputResolutionV", 1200}}));
    CSettingManager settings;
    ASSERT_EQ(settings.OnInitialize(nullptr, setting.dict()), 0);
    CPTKPResolution resolution;
    ASSERT_EQ(resolution.OnInitialize(&settings), 0);
    double ratio = 0;
    ASSERT_EQ(resolution.GetBaseResolutionToInputResolutionRatio(&ratio, 1), 0);
    EXPECT_EQ(ratio, 2.0);
    ASSERT_EQ(resolution.GetBaseResolutionToInputResolutionRatio(&ratio, 0), 0);
    EXPECT_EQ(ratio, 4.0);
    // The value is converted in place: 101 at the base resolution becomes 101 * 2 = 202 at the
    // horizontal input resolution.
    uint32_t value = 101;
    ASSERT_EQ(resolution.ChangeBaseResolutionToInputResolution(&value, 1), 0);
    EXPECT_EQ(value, 202u);
}

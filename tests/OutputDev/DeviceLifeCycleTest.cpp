// The page device's life cycle: library pages per sheet and N-up cell, cell clips, duplex back
// sides, colour order, band width and plane buffers decided at every sheet end.
#include "DeviceRig.h"

#include "CException.h"

#include <gtest/gtest.h>

namespace {

using device_test::DeviceRig;
using device_test::MakeState;

// A plain one-page job must open its library page with exactly these seven calls, in this order.
// The clip rectangle has the size of the test job's printing area, 4700 - 100 = 4600 dots wide and
// 6500 - 100 = 6400 dots high, placed at the origin.
TEST(DeviceLifeCycle, OneSheetOpensAndClosesOneLibraryPage)
{
    DeviceRig rig({});
    auto state = MakeState(600);
    rig.Page(state.get(), [] {});
    const std::vector<std::string> want = {"NewPage(9)", "SelectSpace(0)",
                                           "SetMatrix(1,0,0,1,0,0)", "NewPath()", "MoveTo(0,0)",
                                           "RectPath(0,0,4600,6400)", "Clip(1,0)"};
    // Without this size check, begin() + 7 below could run past the end of a shorter record.
    ASSERT_GE(rig.immd.calls.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(rig.immd.calls.begin(), rig.immd.calls.begin() + 7), want);
    EXPECT_EQ(rig.immd.calls.back(), "ClosePage()");
    EXPECT_EQ(rig.immd.Count("SetReverseSide"), 0);
}

TEST(DeviceLifeCycle, PageStartOptions)
{
    DeviceRig rig({{"FlipHorizontal", 1}, {"DataCompressType", 2}});
    auto state = MakeState(600);
    rig.device.startPage(1, state.get());
    // 32777 is 32768 + 9, the page mode of a plain sheet with one more bit set. The quantization
    // call has to come between opening the page and selecting the space.
    EXPECT_EQ(rig.immd.calls[0], "NewPage(32777)");
    EXPECT_EQ(rig.immd.calls[1], "SetQuantization()");
    EXPECT_EQ(rig.immd.calls[2], "SelectSpace(0)");
}

TEST(DeviceLifeCycle, TwoUpSheetDrawsBothCellsIntoOnePage)
{
    DeviceRig rig({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 2}}, 2);
    // Two cells side by side: the second starts 2400 dots to the right.
    auto first = MakeState(300);
    auto second = MakeState(300);
    // ctm[4] is the horizontal offset of the page matrix. At 300 dpi a cell of 576 x 792 points
    // measures 2400 x 3300 dots, hence 2400 for the right-hand cell.
    second->ctm[4] = 2400;
    rig.Page(first.get(), [] {});
    EXPECT_EQ(rig.immd.Count("NewPage"), 1);
    EXPECT_EQ(rig.immd.Count("ClosePage"), 0) << "the sheet is not complete yet";
    // Taken before the record is cleared: entry 0 is the clip of the whole sheet, entry 1 that of
    // the first cell. The second cell opens no page and sets no sheet clip, so its own clip is
    // entry 0 later.
    const auto cellClip = rig.immd.Named("RectPath");
    rig.immd.Clear();
    rig.Page(second.get(), [] {});
    EXPECT_EQ(rig.immd.Count("NewPage"), 0);
    EXPECT_EQ(rig.immd.Count("SetLineWidth(1)"), 0) << "no tracker reset inside a sheet";
    EXPECT_EQ(rig.immd.Count("ClosePage"), 1);
    // Each cell is clipped to itself within the sheet (landscape layout: 6600 x 4800).
    ASSERT_EQ(cellClip.size(), 2u);
    EXPECT_EQ(cellClip[1], "RectPath(0,0,2400,3300)");
    EXPECT_EQ(rig.immd.Named("RectPath")[0], "RectPath(2400,0,2400,3300)");
}

TEST(DeviceLifeCycle, FirstSlotThatDrawsOpensTheSheetAfterBlankOnes)
{
    DeviceRig rig({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 2}, {"SkipBlankPage", 1}}, 2);
    // The first cell was found blank: the job loop draws nothing and only ends the slot.
    rig.Pages()->SetBlankPDFPage(1);
    // No startPage came before this call, so endPage has to cope with a slot for which no library
    // page is open. Page() would also advance to the next slot; here that takes a separate call.
    rig.device.endPage();
    rig.Pages()->SetNextPDFPage();
    EXPECT_EQ(rig.immd.Count("NewPage"), 0);
    auto second = MakeState(300);
    second->ctm[4] = 2400;
    rig.Page(second.get(), [] {});
    EXPECT_EQ(rig.immd.Count("NewPage"), 1) << "the second cell opens the sheet's library page";
    EXPECT_EQ(rig.immd.Count("ClosePage"), 1);
}

TEST(DeviceLifeCycle, OpenPhysicalPageByteOpensANewPageMidSheet)
{
    DeviceRig rig({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 2}}, 2);
    auto state = MakeState(300);
    rig.Pages()->SetNextPDFPage();  // start at the second cell
    rig.device.mNewSheet = 1;
    rig.device.startPage(2, state.get());
    EXPECT_EQ(rig.immd.Count("NewPage"), 1);
    // The second cell is the last of its two-up sheet, so this endPage is also the sheet end at
    // which the flag goes back to 0.
    rig.device.endPage();
    EXPECT_EQ(rig.device.mNewSheet, 0) << "cleared at the sheet end";
}

// One row of the duplex table. reversedFaces counts faces from 0 whereas the texts in why count
// from 1, so {0, 2} stands for faces 1 and 3.
struct DuplexCase {
    int duplex, binding, feed, nupLandscape, position;
    std::vector<int> reversedFaces;
    const char* why;
};

// Plays four faces per setting, clearing the record before each, and collects those that called
// SetReverseSide once. Comparing the whole list catches a reversal on the wrong face as well as a
// missing one.
TEST(DeviceLifeCycle, DuplexBackSides)
{
    const DuplexCase cases[] = {
        {1, 2, 0, 0, 0, {0, 2}, "binding 2 with the edges alike: faces 1, 3 replay reversed"},
        {1, 3, 0, 0, 0, {}, "binding 3 with the edges alike: no face"},
        {1, 3, 1, 0, 0, {0, 2}, "binding 3 with the edges different: faces 1, 3 as well"},
        {1, 2, 2, 0, 0, {}, "an unknown feed edge: no face"},
        {2, 2, 0, 0, 1, {}, "booklet fed on edge 0: no face"},
        {2, 2, 1, 0, 1, {0, 2}, "booklet, position 1: inverted before each face"},
        {0, 2, 0, 0, 0, {}, "simplex"},
    };
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE(c.why);
        DeviceRig rig({{"DuplexPrint", c.duplex},
                       {"DoubleSideBinding", c.binding},
                       {"FeedEdge", c.feed},
                       {"NupedLandscape", c.nupLandscape},
                       {"BookletBindingPosition", c.position}},
                      4);
        std::vector<int> reversed;
        for (int face = 0; face < 4; ++face) {
            rig.immd.Clear();
            auto state = MakeState(600);
            rig.Page(state.get(), [] {});
            if (rig.immd.Count("SetReverseSide") == 1) {
                reversed.push_back(face);
            }
        }
        EXPECT_EQ(reversed, c.reversedFaces);
    }
}

// The expected widths match the row bytes divided by 4 on a colour sheet and by 2 on a grey one,
// rounded up to a multiple of 8: 1000 / 4 = 250 becomes 256, 1024 / 4 = 256 stays, 1000 / 2 = 500
// becomes 504. Zero row bytes give width 0 and still count as success.
TEST(DeviceLifeCycle, BandWidthFromTheLibraryRowBytes)
{
    struct Case {
        uint16_t rowBytes;
        bool colourSheet;
        int want;
    };
    const Case cases[] = {{1000, true, 256}, {1024, true, 256}, {1000, false, 504}, {0, true, 0}};
    for (const Case& c : cases) {
        // A grey sheet is a monochrome job's or one the automatic colour decision found grey.
        DeviceRig rig({{"ColorID", 1}, {"AutomaticColorDecision", 1}});
        rig.immd.rowBytes = c.rowBytes;
        rig.Pages()->SetColorPDFPage(c.colourSheet ? 1 : 0);
        auto state = MakeState(600);
        rig.device.startPage(1, state.get());
        // Starts at a width no case expects, so a call that leaves it unwritten cannot pass.
        int width = -1;
        EXPECT_EQ(rig.device.GetIMMDBandWidth(&width), 0);
        EXPECT_EQ(width, c.want) << c.rowBytes;
    }
    DeviceRig rig({});
    EXPECT_EQ(rig.device.GetIMMDBandWidth(nullptr), -108);
}

// The choice is made at the sheet end, so each case runs a whole page before it looks at the
// device. In the table, order 0 is one RGBX buffer, 1 is five planes and 2 is a sheet without
// colour.
TEST(DeviceLifeCycle, ColourOrderAndPlaneBuffersPerSheet)
{
    // Plane sizes are built from the 128 lines of RasterBandHeight and the band width. The single
    // RGBX buffer takes 128 * 4 * 256 = 131072 bytes, and one plane of five takes 128 * 256 =
    // 32768.
    struct Case {
        int colour, automatic, dpi;
        bool colourSheet;
        int order;
        int planes;           // buffers allocated
        uint64_t planeBytes;  // of the first
        const char* why;
    };
    // Row bytes 1024: a colour sheet's band is 256 pixels wide, another sheet's 512.
    const Case cases[] = {
        {0, 0, 1200, false, 2, 1, 128 * 4 * 512, "monochrome at 1200 dpi: one buffer"},
        {1, 0, 1200, true, 0, 1, 128 * 4 * 256, "colour at 1200 dpi: RGBX"},
        {1, 0, 600, true, 1, 5, 128 * 256, "colour at 600 dpi: five planes"},
        {1, 1, 600, false, 2, 2, 128 * 512, "automatic decision, a grey sheet: K and X"},
        {1, 1, 300, true, 1, 5, 128 * 256, "automatic decision, a colour sheet"},
        {0, 0, 300, false, 2, 2, 128 * 512, "monochrome at 300 dpi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DeviceRig rig({{"ColorID", c.colour},
                       {"AutomaticColorDecision", c.automatic},
                       {"InputResolutionH", c.dpi},
                       {"InputResolutionV", c.dpi}});
        rig.Pages()->SetColorPDFPage(c.colourSheet ? 1 : 0);
        auto state = MakeState(c.dpi);
        rig.Page(state.get(), [] {});
        EXPECT_EQ(rig.device.GetColorOrder(), c.order);
        // Looks at all five slots, so those past the expected count must be null.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rig.device.GetPlane(i) != nullptr, i < c.planes) << i;
        }
        EXPECT_EQ(rig.device.GetPlaneSize(0), c.planeBytes);
    }
}

TEST(DeviceLifeCycle, UnequalResolutionsFailTheSheet)
{
    DeviceRig rig({{"InputResolutionH", 600}, {"InputResolutionV", 300}});
    auto state = MakeState(600);
    // startPage accepts the unequal pair. The refusal comes from endPage, before the library page
    // is closed.
    rig.device.startPage(1, state.get());
    try {
        rig.device.endPage();
        ADD_FAILURE() << "600 x 300 dpi was accepted";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorCode(), -50);
    }
    EXPECT_EQ(rig.immd.Count("ClosePage"), 0);
}

TEST(DeviceLifeCycle, AFailedPageInformationFailsTheSheet)
{
    DeviceRig rig({});
    // Only the answer is bad: the recorder still fills in 1024 row bytes. A device that ignored
    // the answer would find a usable width and end the sheet normally.
    rig.immd.pageInfoAnswer = 0xFF02;
    auto state = MakeState(600);
    rig.device.startPage(rig.Pages()->GetCurrentPDFPageNumber(), state.get());
    EXPECT_THROW(rig.device.endPage(), CException) << "no band width is no success";
    EXPECT_EQ(rig.immd.Count("ClosePage"), 0);
}

TEST(DeviceLifeCycle, ASideOfDummySlotsGoesOutBlank)
{
    // Three pages, duplex: the second sheet's front is a dummy slot that no page start opened.
    DeviceRig rig({{"DuplexPrint", 1}}, 3);
    auto state = MakeState(600);
    rig.Page(state.get(), [] {});
    rig.Page(state.get(), [] {});
    // Three pages in duplex take two sheets, which have four sides. If the third slot were not the
    // dummy, the checks below would run on an ordinary page and prove nothing about blank sides.
    ASSERT_TRUE(rig.Pages()->IsDummyPDFPage());
    rig.immd.Clear();
    int width = -1;
    EXPECT_EQ(rig.device.GetIMMDBandWidth(&width), 0);
    EXPECT_EQ(width, 0);
    EXPECT_NO_THROW(rig.device.endPage()) << "a blank side is no failure";
    EXPECT_EQ(rig.immd.Count("GetPageInfo"), 0) << "no library page to ask";
    rig.Pages()->SetNextPDFPage();
    rig.immd.Clear();
    rig.Page(state.get(), [] {});
    EXPECT_EQ(rig.immd.Count("NewPage"), 1) << "the back side opens its own page";
    EXPECT_EQ(rig.immd.Count("ClosePage"), 1);
}

TEST(DeviceLifeCycle, ABandThatCannotBeWrittenFailsItsSheet)
{
    DeviceRig rig({});  // a colour sheet, and no colour converter bound
    // The callback gets the address of this base-class pointer as an integer, not the address of
    // the device. The variable must therefore stay alive until endPage has replayed the bands.
    COutputDev* cell = &rig.device;
    // 32 pixels of four bytes are the 128 bytes passed to the callback. The rectangle from 0,0 to
    // 3,7 covers them as 4 columns by 8 rows, both ends included.
    std::vector<uint32_t> band(32, 0xFF0000FFu);
    int delivered = 0;
    rig.immd.onClosePage = [&] {
        IMMDRect rect = {0, 0, 3, 7};
        for (unsigned short n = 0; n < 2; ++n, ++delivered) {
            EXPECT_EQ(CKQPPageS04OutputDev::ImmdImgDataut(
                          0x700, n, reinterpret_cast<uint8_t*>(band.data()), 128,
                          reinterpret_cast<unsigned long>(&cell), &rect),
                      0u)
                << "the library is never asked to replay";
        }
    };
    auto state = MakeState(600);
    rig.device.startPage(1, state.get());
    try {
        rig.device.endPage();
        ADD_FAILURE() << "a sheet without its bands ended as a success";
    } catch (const CException& e) {
        EXPECT_NE(e.GetErrorCode(), 0);
    }
    EXPECT_EQ(delivered, 2) << "the remaining bands are still delivered";
    EXPECT_NE(rig.job.data.GetFailureReason().find("sheet 1"), std::string::npos);

    // The next sheet starts clean.
    rig.immd.onClosePage = nullptr;
    rig.Pages()->SetNextPDFPage();
    rig.device.startPage(1, state.get());
    // With the replay hook gone no band arrives, so an exception here would point to a failure
    // carried over from the first sheet.
    EXPECT_NO_THROW(rig.device.endPage());
}

TEST(DeviceLifeCycle, SettingsAreReadUpToTheFirstThatFails)
{
    // A duplex job whose binding edge is missing: the reads stop there, so the character
    // emphasis read after it keeps its default.
    DeviceRig complete({{"DuplexPrint", 1}, {"EmphasizeCharacter", 3}});
    // This control shows that 3 is read when the binding key is there. Without it, the 0 below
    // could just as well come from a key that nobody reads.
    EXPECT_EQ(complete.device.CharacterEmphasis(), 3);
    DeviceRig stopped({{"DuplexPrint", 1}, {"EmphasizeCharacter", 3}}, 1, {"DoubleSideBinding"});
    EXPECT_EQ(stopped.device.CharacterEmphasis(), 0);
}

TEST(DeviceLifeCycle, BlankSheetIsNotClosed)
{
    DeviceRig rig({{"SkipBlankPage", 1}});
    rig.Pages()->SetBlankPDFPage(1);
    // The blank slot is ended without having been started, so there is no library page to query or
    // close.
    rig.device.endPage();
    EXPECT_EQ(rig.immd.Count("ClosePage"), 0);
    EXPECT_EQ(rig.immd.Count("GetPageInfo"), 0);
}

TEST(DeviceLifeCycle, PageBorderIsStrokedBeforeTheSheetCloses)
{
    DeviceRig rig({{"PageBorder", 2}, {"InputResolutionH", 300}, {"InputResolutionV", 300}});
    SJobRect area;
    area.top = 0;
    area.left = 0;
    area.bottom = 1000;
    area.right = 800;
    (void)rig.job.data.SetDrawArea(area);
    auto state = MakeState(300);
    rig.Page(state.get(), [] {});
    // One frame 2 pixels wide, 10 inside the draw area; the clip 9 pixels outside the frame.
    const auto rects = rig.immd.Named("RectPath");
    ASSERT_EQ(rects.size(), 3u);
    // The frame is inset by 10 on each side: 800 - 20 = 780 by 1000 - 20 = 980. Going out again by
    // 9 gives the clip: corner at 10 - 9 = 1, sides 780 + 18 = 798 and 980 + 18 = 998. Entry 0 is
    // the sheet's own clip.
    EXPECT_EQ(rects[1], "RectPath(1,1,798,998)");
    EXPECT_EQ(rects[2], "RectPath(10,10,780,980)");
    EXPECT_EQ(rig.immd.Count("SetLineWidth(2)"), 1);
    EXPECT_EQ(rig.immd.Count("Stroke()"), 1);
}

TEST(DeviceLifeCycle, CopyEndClosesTheContextAndDropsTheTracker)
{
    DeviceRig rig({});
    EXPECT_NE(rig.device.GetTracker(), nullptr);
    rig.device.endCopy();
    // The rig cleared the record after startCopy, so End() must be the only entry. The rig's
    // destructor calls endCopy again, which means a second call has to be tolerated.
    EXPECT_EQ(rig.immd.calls, std::vector<std::string>{"End()"});
    EXPECT_EQ(rig.device.GetTracker(), nullptr);
    auto state = MakeState(600);
    EXPECT_THROW(rig.device.startPage(1, state.get()), CException) << "no copy, no page";
}

}  // namespace

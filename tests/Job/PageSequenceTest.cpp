// Slot sequences of the page-information manager: copies share one sequence; N-up, duplex,
// page sets, reverse order, booklets, blank and dummy pages.
#include "CPTKPPageInfoManager.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using job_test::Held;
using job_test::MakeSetting;

namespace {

// Checks the order in which CPTKPPageInfoManager sends the pages of a PDF, where -1 stands for a
// dummy slot that holds no page. OnInitialize works out the sequence from a print setting and a
// page count; SetFirstPDFPage then goes to its start and SetNextPDFPage steps on until it returns
// false. The helper walk collects a whole sequence this way. The later tests step by hand, since
// they look at what the manager says about the side, blankness or colour at one slot.
struct SequenceCase {
    const char* why;
    int32_t pages;
    std::initializer_list<job_test::IntKey> setting;
    std::vector<int32_t> want;
};

std::vector<int32_t> walk(CPTKPPageInfoManager* manager)
{
    std::vector<int32_t> slots;
    if (!manager->SetFirstPDFPage()) {
        return slots;
    }
    // SetFirstPDFPage already stands on the first slot, so the number is read before the first
    // step; stepping first would lose it.
    do {
        slots.push_back(manager->GetCurrentPDFPageNumber());
    } while (manager->SetNextPDFPage());
    return slots;
}

}  // namespace

TEST(PageSequence, WorkedSequences)
{
    // The slots are rounded up to whole sides: 5 pages in 2 cells make 3 sides and 6 slots, one of
    // them -1. Reverse order turns the sides around but not their cells: 5 -1, 3 4, 1 2. Plain
    // duplex sends the second side of a sheet first: 2 1, 4 3, -1 5. A booklet fills up to a
    // multiple of 4, so 10 pages become 12, and the outer sheet pairs 2 with the absent 11 and the
    // absent 12 with 1. Binding 3 swaps the two cells of each side.
    const SequenceCase cases[] = {
        {"one page a side", 3, {}, {1, 2, 3}},
        {"5 pages, 2 cells", 5, {{"Nup", 1}, {"LayoutColumns", 2}}, {1, 2, 3, 4, 5, -1}},
        {"5 pages, 2 cells, reverse", 5, {{"Nup", 1}, {"LayoutColumns", 2}, {"ReverseOrder", 1}},
         {5, -1, 3, 4, 1, 2}},
        {"6 pages, 4 cells", 6, {{"Nup", 1}, {"LayoutColumns", 2}, {"LayoutRows", 2}},
         {1, 2, 3, 4, 5, 6, -1, -1}},
        {"5 pages, duplex", 5, {{"DuplexPrint", 1}}, {2, 1, 4, 3, -1, 5}},
        {"3 pages, duplex, inserted blank side", 3, {{"DuplexPrint", 1}, {"InsertBlankPage", 1}},
         {1, -1, 3, 2}},
        {"3 pages, duplex, reverse", 3, {{"DuplexPrint", 1}, {"ReverseOrder", 1}}, {3, -1, 1, 2}},
        {"8 pages, 2 cells, booklet, binding 1", 8,
         {{"Nup", 1}, {"LayoutColumns", 2}, {"DuplexPrint", 2}, {"BookletPrinting", 1},
          {"BookletBindingPosition", 1}},
         {2, 7, 8, 1, 4, 5, 6, 3}},
        {"8 pages, 2 cells, booklet, binding 3", 8,
         {{"Nup", 1}, {"LayoutColumns", 2}, {"DuplexPrint", 2}, {"BookletPrinting", 1},
          {"BookletBindingPosition", 3}},
         {7, 2, 1, 8, 5, 4, 3, 6}},
        {"10 pages, 2 cells, booklet, binding 1", 10,
         {{"Nup", 1}, {"LayoutColumns", 2}, {"DuplexPrint", 2}, {"BookletPrinting", 1},
          {"BookletBindingPosition", 1}},
         {2, -1, -1, 1, 4, 9, 10, 3, 6, 7, 8, 5}},
        {"16 pages, 2 cells, booklets of 2 sheets", 16,
         {{"Nup", 1}, {"LayoutColumns", 2}, {"DuplexPrint", 2}, {"BookletPrinting", 2},
          {"BookletBindingPosition", 1}, {"BookletNumberOfSheets", 2}},
         {2, 7, 8, 1, 4, 5, 6, 3, 10, 15, 16, 9, 12, 13, 14, 11}},
        {"5 pages, duplex, page set 1", 5, {{"DuplexPrint", 1}, {"PageSet", 1}}, {3, 1, -1, 5}},
        {"5 pages, duplex, page set 2", 5, {{"DuplexPrint", 1}, {"PageSet", 2}}, {4, 2}},
        // One cell a side makes 6 slots, not a multiple of 4: the booklet is completed with
        // dummy pages instead of stalling, and every page is still printed.
        {"5 pages, booklet of single cells", 5,
         {{"DuplexPrint", 2}, {"BookletPrinting", 1}, {"BookletBindingPosition", 1}},
         {1, -1, -1, 2, 3, -1, 5, 4}},
        {"9 pages, booklets of 2 sheets, one cell: the last booklet is short", 9,
         {{"DuplexPrint", 2}, {"BookletPrinting", 2}, {"BookletBindingPosition", 1},
          {"BookletNumberOfSheets", 2}},
         {1, 8, 7, 2, 3, 6, 5, 4, 9, -1, -1, -1}},
        // A booklet of no sheets would never advance: it counts as one sheet.
        {"4 pages, booklets of 0 sheets", 4,
         {{"DuplexPrint", 2}, {"BookletPrinting", 2}, {"BookletBindingPosition", 1},
          {"BookletNumberOfSheets", 0}},
         {1, 4, 3, 2}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.why);
        Held setting(MakeSetting(c.setting));
        CPTKPPageInfoManager manager;
        ASSERT_EQ(manager.OnInitialize(setting.dict(), c.pages), 0);
        EXPECT_EQ(walk(&manager), c.want);
        // The total counts slots, dummy ones included: 5 pages in 2 cells give 6.
        EXPECT_EQ(manager.GetTotalPDFPageNumber(), static_cast<int32_t>(c.want.size()));
        // A second copy walks the same sequence.
        EXPECT_EQ(walk(&manager), c.want);
    }
}

TEST(PageSequence, RefusedSettings)
{
    struct RefusedCase {
        const char* why;
        int32_t pages;
        std::initializer_list<job_test::IntKey> setting;
        OSStatus want;
    };
    // Each of these would leave nothing to print: a single page has no even-numbered page for set
    // 2, a document may be empty, and zero columns leave no cell to put a page in.
    const RefusedCase cases[] = {
        {"one page, duplex, page set 2 leaves no slot", 1, {{"DuplexPrint", 1}, {"PageSet", 2}}, -50},
        {"no page", 0, {}, -50},
        {"zero cells", 2, {{"Nup", 1}, {"LayoutColumns", 0}}, -50},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.why);
        Held setting(MakeSetting(c.setting));
        CPTKPPageInfoManager manager;
        EXPECT_EQ(manager.OnInitialize(setting.dict(), c.pages), c.want);
    }
    CPTKPPageInfoManager manager;
    // A null dictionary gives -108, while one that lacks required keys gives -50.
    EXPECT_EQ(manager.OnInitialize(nullptr, 3), -108);
    Held missing(job_test::MakeDictionary({{"Nup", 0}}));
    EXPECT_EQ(manager.OnInitialize(missing.dict(), 3), -50);
}

TEST(PageSequence, SidePositionsAndEnd)
{
    Held setting(MakeSetting({}));
    CPTKPPageInfoManager single;
    ASSERT_EQ(single.OnInitialize(setting.dict(), 2), 0);
    ASSERT_TRUE(single.SetFirstPDFPage());
    // With one page a side, the first slot is not reported as a start, though each slot is the end
    // of its side.
    EXPECT_FALSE(single.IsStartOfPDFPagesPerSheet());
    EXPECT_TRUE(single.IsEndOfPDFPagesPerSheet());
    ASSERT_TRUE(single.SetNextPDFPage());
    // Stepping past the last slot returns false and does not move, so the page number can still be
    // read afterwards.
    EXPECT_FALSE(single.SetNextPDFPage());
    EXPECT_TRUE(single.IsEndOfPDFPage());
    EXPECT_EQ(single.GetCurrentPDFPageNumber(), 2);   // the current slot stays

    Held four(MakeSetting({{"Nup", 1}, {"LayoutColumns", 2}, {"LayoutRows", 2}}));
    CPTKPPageInfoManager nup;
    // Five pages in sides of four cells make two sides and eight slots, numbered 0 to 7 here.
    ASSERT_EQ(nup.OnInitialize(four.dict(), 5), 0);
    ASSERT_TRUE(nup.SetFirstPDFPage());
    EXPECT_TRUE(nup.IsStartOfPDFPagesPerSheet());
    // Cells within a side are counted from 1, whereas the side number checked below is counted
    // from 0.
    EXPECT_EQ(nup.GetCurrentNUpedPDFPagePerSheet(), 1);
    for (int i = 0; i < 5; ++i) {
        nup.SetNextPDFPage();
    }
    // Slot 5 is the second cell of side 1: page 6 does not exist.
    EXPECT_EQ(nup.GetCurrentPDFPageNumber(), -1);
    // The question is about the whole side, so one real page on it is enough for false, even while
    // standing on an empty cell.
    EXPECT_FALSE(nup.IsDummyPage());   // page 5 shares the side
    nup.SetNextPDFPage();
    nup.SetNextPDFPage();
    // Two more steps reach slot 7, the last cell. 7 / 4 gives side 1, the second of two.
    EXPECT_EQ(nup.GetCurrentSheetPageNumber(), 1);
    EXPECT_EQ(nup.GetTotalSheetPageNumber(), 2);
}

TEST(PageSequence, BlankFlagsOfASideNeedEveryCell)
{
    Held setting(MakeSetting({{"Nup", 1}, {"LayoutColumns", 2}, {"LayoutRows", 2},
                              {"SkipBlankPage", 1}}));
    CPTKPPageInfoManager manager;
    ASSERT_EQ(manager.OnInitialize(setting.dict(), 4), 0);
    ASSERT_TRUE(manager.SetFirstPDFPage());
    // A blank flag is set for the current slot only, so the test steps between the calls: the
    // first three cells get 1, 0 and 1.
    manager.SetBlankPDFPage(1);
    manager.SetNextPDFPage();
    manager.SetBlankPDFPage(0);
    manager.SetNextPDFPage();
    manager.SetBlankPDFPage(1);
    EXPECT_FALSE(manager.IsBlankPDFPage());   // cell 2 drew something
    // Goes back to correct cell 2 alone. The answer at cell 3 then turns to blank, without cells 1
    // and 3 being set a second time.
    manager.SetFirstPDFPage();
    manager.SetNextPDFPage();
    manager.SetBlankPDFPage(1);
    manager.SetNextPDFPage();
    EXPECT_TRUE(manager.IsBlankPDFPage());

    Held noSkip(MakeSetting({{"SkipBlankPage", 0}}));
    CPTKPPageInfoManager keeping;
    ASSERT_EQ(keeping.OnInitialize(noSkip.dict(), 1), 0);
    keeping.SetFirstPDFPage();
    keeping.SetBlankPDFPage(1);
    // With SkipBlankPage at 0 a page is not reported as blank, even right after its flag was set.
    EXPECT_FALSE(keeping.IsBlankPDFPage());
}

TEST(PageSequence, ColourFlagsStartFromTheSetting)
{
    struct ColourCase {
        int32_t colorID, automatic;
        bool want;
    };
    // A page starts as colour only when ColorID is 1 and the automatic decision is off. With the
    // decision on it starts as not colour.
    for (const ColourCase& c : {ColourCase{0, 0, false}, ColourCase{1, 0, true},
                                ColourCase{1, 1, false}}) {
        Held setting(MakeSetting({{"ColorID", c.colorID}, {"AutomaticColorDecision", c.automatic}}));
        CPTKPPageInfoManager manager;
        ASSERT_EQ(manager.OnInitialize(setting.dict(), 1), 0);
        manager.SetFirstPDFPage();
        EXPECT_EQ(manager.IsColorPDFPage(), c.want);
        manager.SetColorPDFPage(1);
        // Whatever the start value was, setting the flag makes the page a colour page.
        EXPECT_TRUE(manager.IsColorPDFPage());
    }
}

TEST(PageSequence, LastInputPageIsTheLastSlotThatHoldsAPage)
{
    // Comparing the slot index with the page count answers too early with leading dummy slots:
    // 2-up below, it would answer at a dummy slot and the side of page 3 would end without the
    // trust mark that the last input page draws.
    struct LastCase {
        int pages;
        std::initializer_list<job_test::IntKey> keys;
        // One answer for each slot in sending order, dummy slots included.
        std::vector<bool> want;
        const char* why;
    };
    // The true answer belongs to the last slot that holds a page, not to the highest page number.
    // In the 2-up case page 3 is at index 6 and the dummy slot after it answers false; in the
    // reverse case page 5 is sent first and page 2, at index 5, is the last.
    const LastCase cases[] = {
        {3, {{"DuplexPrint", 1}, {"InsertBlankPage", 1}}, {false, false, false, true},
         "1, -1, 3, 2: page 2 is sent last"},
        {3,
         {{"DuplexPrint", 1}, {"InsertBlankPage", 1}, {"Nup", 1}, {"LayoutColumns", 2},
          {"LayoutRows", 1}},
         {false, false, false, false, false, false, true, false},
         "2-up: 1, 2, -1, -1, -1, -1, 3, -1"},
        {5, {{"Nup", 1}, {"LayoutColumns", 2}, {"LayoutRows", 1}, {"ReverseOrder", 1}},
         {false, false, false, false, false, true}, "reverse: 5, -1, 3, 4, 1, 2"},
        {2, {}, {false, true}, "a plain job"},
    };
    for (const LastCase& c : cases) {
        SCOPED_TRACE(c.why);
        Held setting(MakeSetting(c.keys));
        CPTKPPageInfoManager manager;
        ASSERT_EQ(manager.OnInitialize(setting.dict(), c.pages), 0);
        std::vector<bool> last;
        // The manager has to stand on its first slot before the loop asks, as the answer is for
        // the current slot.
        manager.SetFirstPDFPage();
        do {
            last.push_back(manager.IsLastInputPDFPage());
        } while (manager.SetNextPDFPage());
        EXPECT_EQ(last, c.want);
    }
}

// The pre-scan record's counting and colour detection, and the N-up layout of logical pages.
#include "DeviceTestSupport.h"
#include "TwoPass.h"

#include "CPTKPPageInfoManager.h"
#include "GfxColorSpace.h"
#include "PDFReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using device_test::MakeState;
using device_test::TestJob;

// Converts the values with dblToCol in list order; the components left out stay zero through the
// empty initialiser. The list may not be longer than the component array of GfxColor.
GfxColor colour_of(std::initializer_list<double> values)
{
    GfxColor c = {};
    int i = 0;
    for (double v : values) {
        c.c[i++] = dblToCol(v);
    }
    return c;
}

TEST(PreScanRecord, ColourOrGreyByColourSpace)
{
    GfxDeviceRGBColorSpace rgb;
    GfxDeviceGrayColorSpace grey;
    GfxDeviceCMYKColorSpace cmyk;
    struct Case {
        GfxColorSpace* space;
        GfxColor colour;
        int n;
        bool colourful;
        const char* why;
    };
    // The RGB rows fix the rule: a value is grey when its three components are equal and sit at 0
    // or at 1. Equality alone is not enough (128/255 three times is colour), and neither is
    // sitting at an extreme (1, 0, 1 is colour). CMYK is judged by its RGB equivalent, so 0, 0, 0,
    // 1 counts as black.
    const Case cases[] = {
        {&rgb, colour_of({128 / 255.0, 128 / 255.0, 128 / 255.0}), 3, true, "mid grey RGB counts as colour"},
        {&rgb, colour_of({1, 0, 0}), 3, true, "red"},
        {&rgb, colour_of({0, 0, 0}), 3, false, "black RGB"},
        {&rgb, colour_of({1, 1, 1}), 3, false, "white RGB"},
        {&rgb, colour_of({1, 0, 1}), 3, true, "extremes that differ"},
        {&grey, colour_of({0.5}), 1, false, "a one-component colour is grey"},
        {&cmyk, colour_of({0, 0, 0, 1}), 4, false, "CMYK black is RGB 0, 0, 0"},
        {&cmyk, colour_of({1, 0, 0, 0}), 4, true, "CMYK cyan"},
        {&cmyk, colour_of({0, 0, 0, 0}), 4, false, "CMYK white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(TwoPass::IsColorValue(c.space, c.colour, c.n), c.colourful);
    }
}

// An Indexed colour is judged by its palette entry in the base space, by that space's rules.
TEST(PreScanRecord, IndexedColoursByTheirPaletteEntry)
{
    // The Indexed space takes ownership of its base space, so the bare new needs no delete here.
    // The second argument is the highest index, not the count: 3 makes four entries, which over
    // RGB are the twelve bytes copied below.
    GfxIndexedColorSpace overRgb(new GfxDeviceRGBColorSpace(), 3);
    const unsigned char rgbPalette[] = {255, 0, 0, 0, 0, 0, 128, 128, 128, 255, 255, 255};
    std::copy(std::begin(rgbPalette), std::end(rgbPalette), overRgb.getLookup());
    GfxIndexedColorSpace overGrey(new GfxDeviceGrayColorSpace(), 1);
    overGrey.getLookup()[0] = 0;
    overGrey.getLookup()[1] = 128;
    GfxIndexedColorSpace overCmyk(new GfxDeviceCMYKColorSpace(), 1);
    // Two entries of four bytes in the order C, M, Y, K: entry 0 is full black ink, entry 1 full
    // magenta.
    const unsigned char cmykPalette[] = {0, 0, 0, 255, 0, 255, 0, 0};
    std::copy(std::begin(cmykPalette), std::end(cmykPalette), overCmyk.getLookup());
    struct Case {
        GfxColorSpace* space;
        double index;
        bool colourful;
        const char* why;
    };
    const Case cases[] = {
        {&overRgb, 0, true, "a red entry is colour"},
        {&overRgb, 1, false, "a black entry is grey"},
        {&overRgb, 2, true, "a mid-grey RGB entry counts as colour, as RGB does"},
        {&overRgb, 3, false, "a white entry is grey"},
        {&overRgb, 9, false, "an index past the palette takes the last entry"},
        {&overGrey, 1, false, "a palette over DeviceGray is grey"},
        {&overCmyk, 0, false, "CMYK black"},
        {&overCmyk, 1, true, "CMYK magenta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The index goes in as an entry number, not as a fraction, and the count is 1 because an
        // Indexed colour has one component whatever its base space has. Index 9 is held to the
        // highest index, 3, which is white and so grey.
        EXPECT_EQ(TwoPass::IsColorValue(c.space, colour_of({c.index}), 1), c.colourful);
    }
}

TEST(PreScanRecord, ColourReportsCountAndFlagThePage)
{
    TestJob job({{"ColorID", 1}, {"AutomaticColorDecision", 1}});
    ASSERT_EQ(job.status, 0);
    CPTKPPageInfoManager* pages = job.data.GetPageInfoManager();
    // A current page is needed first: the record passes its colour finding to the page manager of
    // the same job data, and IsColorPDFPage reads it back from there.
    ASSERT_TRUE(pages->SetFirstPDFPage());
    TwoPass record(&job.data);
    auto state = MakeState(600);
    record.TwoPassParamInit(1);
    EXPECT_TRUE(record.IsBlankPage());
    state->setFillColorSpace(new GfxDeviceGrayColorSpace());
    state->fillColor = colour_of({0.5});
    // The second argument is the component count, 1 for grey here and 3 for the RGB stroke further
    // down. Blank state and colour flag are separate results: a grey fill ends the first without
    // setting the second.
    record.updateFillColor(state.get(), 1);
    EXPECT_FALSE(record.IsBlankPage()) << "a colour change counts as drawing";
    EXPECT_FALSE(pages->IsColorPDFPage());
    state->setStrokeColorSpace(new GfxDeviceRGBColorSpace());
    state->strokeColor = colour_of({0, 0, 1});
    record.updateStrokeColor(state.get(), 3);
    EXPECT_TRUE(pages->IsColorPDFPage());
    record.updateFillColor(state.get(), 1);
    EXPECT_TRUE(pages->IsColorPDFPage()) << "grey never clears a colour page";
    // Two fills and one stroke make 3; the repeated grey fill counts again although the state has
    // not changed in between.
    EXPECT_EQ(record.GetOperationCount(), 3);
    record.TwoPassParamInit(1);
    EXPECT_TRUE(record.IsBlankPage());
}

TEST(NupLayout, CellOrderTables)
{
    struct Case {
        int cells, direction, portrait;
        std::vector<int> positions;
    };
    // Reading the positions row by row shows the path. With 4 cells and direction 3, {1, 3, 0, 2}
    // goes down the right column, then down the left. With 6 cells and direction 1, {2, 1, 0, 5,
    // 4, 3} runs right to left in rows of three, while the 6-cell case with portrait 0 fits rows
    // of two.
    const Case cases[] = {
        {2, 1, 1, {1, 0}},
        {2, 3, 0, {0, 1}},
        {4, 3, 1, {1, 3, 0, 2}},
        {6, 1, 1, {2, 1, 0, 5, 4, 3}},
        {6, 2, 0, {0, 2, 4, 1, 3, 5}},
        {9, 3, 1, {2, 5, 8, 1, 4, 7, 0, 3, 6}},
        {16, 2, 1, {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int i = 0; i < c.cells; ++i) {
            got.push_back(PDFReference::getPageNumber(i, c.cells, c.direction, c.portrait));
        }
        EXPECT_EQ(got, c.positions) << c.cells << " cells, direction " << c.direction;
    }
    // Three cells have no order and give -1. A single cell passes the index through, even 5, so
    // the limit that turns away index 4 of 4 does not apply to it.
    EXPECT_EQ(PDFReference::getPageNumber(2, 3, 0, 1), -1);
    EXPECT_EQ(PDFReference::getPageNumber(5, 1, 0, 1), 5);
    EXPECT_EQ(PDFReference::getPageNumber(4, 4, 0, 1), -1) << "an index outside the cells";
}

TEST(NupLayout, SinglePageAtScaleOne)
{
    TestJob job({});
    ASSERT_EQ(job.status, 0);
    // Margins of their own on every side, so that a top taken for a left shows.
    SJobRect area;
    area.top = 150;
    area.left = 60;
    area.bottom = 6500;
    area.right = 4700;
    // The area must be set before calcLayoutParam runs, because the offsets and the draw area are
    // derived from it.
    ASSERT_EQ(job.data.GetPageSize()->OnInitialize(&job.data, area), 0);
    SLayoutParam layout;
    PDFReference::calcLayoutParam(&job.data, 1, 600, &layout);
    EXPECT_EQ(layout.sliceX, 150);  // the top margin enters x
    EXPECT_EQ(layout.sliceY, -60);  // and the left margin y
    EXPECT_EQ(layout.cellWidth, 4800);
    EXPECT_EQ(layout.cellHeight, 6600);
    EXPECT_EQ(layout.drawResolution, 600.0);
    EXPECT_EQ(layout.drawArea.top, 0);
    EXPECT_EQ(layout.drawArea.left, 0);
    // The draw area is the printing area moved to the origin: 6500 - 150 = 6350 and 4700 - 60 =
    // 4640.
    EXPECT_EQ(layout.drawArea.bottom, 6350);
    EXPECT_EQ(layout.drawArea.right, 4640);
    SJobRect stored;
    // The calculation also leaves its draw area in the job data, besides filling the caller's
    // structure.
    ASSERT_EQ(job.data.GetDrawArea(&stored), 0);
    EXPECT_EQ(stored.bottom, 6350);
}

TEST(NupLayout, FourCellsOnASquareArea)
{
    // A square printing area of 4800 dots at 600 dpi: d 20, g 12, m 44, gap 240.
    TestJob job({{"Nup", 1}, {"LayoutRows", 2}, {"LayoutColumns", 2}});
    ASSERT_EQ(job.status, 0);
    SJobRect area;
    area.top = 0;
    area.left = 0;
    area.bottom = 4800;
    area.right = 4800;
    ASSERT_EQ(job.data.GetPageSize()->OnInitialize(&job.data, area), 0);
    SLayoutParam first, last;
    PDFReference::calcLayoutParam(&job.data, 1, 600, &first);
    PDFReference::calcLayoutParam(&job.data, 4, 600, &last);
    // The cell side of 2192 comes from 4800 = 240 + 2 * (2192 + 2 * 44). Fitting 4800 dots into
    // 2192 lowers the resolution from 600 to 274.
    EXPECT_DOUBLE_EQ(first.drawResolution, 600.0 * 2192 / 4800);
    // Offsets (44, 44) and (2564, 2564); the draw area reaches out by g + V = 32.
    EXPECT_EQ(first.drawArea.left, 44 - 32);
    EXPECT_EQ(first.drawArea.top, 44 - 32);
    // The last cell starts after the first cell, its margins and the gap: 44 + 2192 + 44 + 240 +
    // 44 = 2564.
    EXPECT_EQ(last.drawArea.left, 2564 - 32);
    EXPECT_EQ(last.drawArea.top, 2564 - 32);
    EXPECT_EQ(last.drawArea.right - last.drawArea.left, 2192 + 64);
}

TEST(NupLayout, BookletCellsCountFromTheSecondPage)
{
    TestJob job({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 2}, {"DuplexPrint", 2},
                 {"BookletBindingPosition", 1}});
    ASSERT_EQ(job.status, 0);
    SLayoutParam page8, page1;
    // Both results fit a cell index of page % 2 instead of (page - 1) % 2: 8 gives cell 0 and 1
    // gives cell 1, the reverse of plain two-up order.
    PDFReference::calcLayoutParam(&job.data, 8, 600, &page8);
    PDFReference::calcLayoutParam(&job.data, 1, 600, &page1);
    EXPECT_LT(page8.drawArea.left, page1.drawArea.left) << "page 8 in cell 0, page 1 in cell 1";
}

TEST(NupLayout, ThreeCellsUseTheSingleCellRules)
{
    TestJob job({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 3}});
    ASSERT_EQ(job.status, 0);
    SLayoutParam layout;
    // With no cell order for three, the layout keeps full resolution, and sliceX is again the top
    // margin, here the one TestJob set up.
    PDFReference::calcLayoutParam(&job.data, 2, 600, &layout);
    EXPECT_EQ(layout.drawResolution, 600.0);
    EXPECT_EQ(layout.sliceX, 100);
}

}  // namespace

// Page order printed end to end: every page k of the document draws k separate squares, so each
// printed side tells which pages it holds by the squares counted in each of its cells, whatever
// the turn or scale of the cell. A side of dummy slots must go out as a blank side (0 squares)
// and the job must end with exit 0.
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Page k: k squares of 18 points, 34 points apart, in one row across the page.
std::string squares_document(int pages)
{
    std::vector<std::string> contents;
    for (int k = 1; k <= pages; ++k) {
        std::string content;
        for (int i = 0; i < k; ++i) {
            content += std::to_string(40 + 34 * i) + " 400 18 18 re f\n";
        }
        contents.push_back(content);
    }
    return job_test::MakePDF(contents);
}

// The inked blocks of a monochrome job's page (its RGBX bands travel as plane 3), 8 pixels a
// block, with the squares found in the upper and the lower half of the sheet.
class InkGrid {
public:
    static constexpr int kBlock = 8;

    explicit InkGrid(const kqpp::Page& page)
    {
        for (const kqpp::RasterRecord& r : page.rasters) {
            if (r.plane != 3 || r.bytes.empty()) {
                continue;
            }
            mWidth = std::max<int>(mWidth, static_cast<int>(r.width + kBlock - 1) / kBlock);
            const int bottom = static_cast<int>(r.firstLine + r.lines);
            mHeight = std::max<int>(mHeight, (bottom + kBlock - 1) / kBlock);
        }
        mInk.assign(static_cast<size_t>(mWidth) * mHeight, 0);
        for (const kqpp::RasterRecord& r : page.rasters) {
            if (r.plane != 3 || r.bytes.empty()) {
                continue;
            }
            for (uint32_t line = 0; line < r.lines; ++line) {
                const uint8_t* row = r.bytes.data() + line * r.rowBytes;
                for (uint32_t x = 0; x < r.width; ++x) {
                    const uint8_t* p = row + 4 * x;
                    if (p[0] < 128 || p[1] < 128 || p[2] < 128) {
                        mInk[((r.firstLine + line) / kBlock) * mWidth + x / kBlock] = 1;
                    }
                }
            }
        }
    }

    // Squares (connected inked blocks) whose first block lies in the upper half, and below it;
    // `sheetBlocks` is the sheet height in blocks.
    std::pair<int, int> SquaresByHalf(int sheetBlocks)
    {
        int upper = 0, lower = 0;
        std::vector<int> stack;
        for (int y = 0; y < mHeight; ++y) {
            for (int x = 0; x < mWidth; ++x) {
                if (mInk[y * mWidth + x] != 1) {
                    continue;
                }
                (2 * y < sheetBlocks ? upper : lower) += 1;
                stack.assign(1, y * mWidth + x);
                mInk[y * mWidth + x] = 2;
                while (!stack.empty()) {
                    const int at = stack.back();
                    stack.pop_back();
                    const int ax = at % mWidth, ay = at / mWidth;
                    const int next[4][2] = {{ax - 1, ay}, {ax + 1, ay}, {ax, ay - 1}, {ax, ay + 1}};
                    for (const auto& n : next) {
                        if (n[0] >= 0 && n[0] < mWidth && n[1] >= 0 && n[1] < mHeight &&
                            mInk[n[1] * mWidth + n[0]] == 1) {
                            mInk[n[1] * mWidth + n[0]] = 2;
                            stack.push_back(n[1] * mWidth + n[0]);
                        }
                    }
                }
            }
        }
        return {upper, lower};
    }

private:
    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mInk;  // 0 paper, 1 ink, 2 ink already counted
};

int setting_value(const std::string& lines, const std::string& key)
{
    const size_t at = ("\n" + lines).find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::atoi(lines.c_str() + at + key.size() + 1);
}

struct SequenceCase {
    int pages;
    const char* options;
    int cells;                 // cells per side
    std::vector<int> slots;    // the sequence as printed, -1 for a dummy slot
};

// The worked sequences of the page order, each with the options that ask for it.
const SequenceCase kSequences[] = {
    {5, "number-up=2", 2, {1, 2, 3, 4, 5, -1}},
    {5, "number-up=2 outputorder=reverse", 2, {5, -1, 3, 4, 1, 2}},
    {5, "sides=two-sided-long-edge", 1, {2, 1, 4, 3, -1, 5}},
    {3, "sides=two-sided-long-edge InsertBlankPage=1", 1, {1, -1, 3, 2}},
    {3, "sides=two-sided-long-edge outputorder=reverse", 1, {3, -1, 1, 2}},
    {8, "number-up=2 DuplexPrint=2 BookletPrinting=1 BookletBindingPosition=1", 2,
     {2, 7, 8, 1, 4, 5, 6, 3}},
    {8, "number-up=2 DuplexPrint=2 BookletPrinting=1 BookletBindingPosition=3", 2,
     {7, 2, 1, 8, 5, 4, 3, 6}},
    {10, "number-up=2 DuplexPrint=2 BookletPrinting=1 BookletBindingPosition=1", 2,
     {2, -1, -1, 1, 4, 9, 10, 3, 6, 7, 8, 5}},
    {16,
     "number-up=2 DuplexPrint=2 BookletPrinting=2 BookletNumberOfSheets=2 "
     "BookletBindingPosition=1",
     2,
     {2, 7, 8, 1, 4, 5, 6, 3, 10, 15, 16, 9, 12, 13, 14, 11}},
    {5, "sides=two-sided-long-edge page-set=odd", 1, {3, 1, -1, 5}},
    {5, "sides=two-sided-long-edge page-set=even", 1, {4, 2}},
    // 2-up duplex: the second sheet's front is a side of dummy slots.
    {5, "number-up=2 sides=two-sided-long-edge", 2, {3, 4, 1, 2, -1, -1, 5, -1}},
    // A booklet at one cell a side: its dummy slots are whole sides.
    {3, "DuplexPrint=2 BookletPrinting=1 BookletBindingPosition=1", 1, {1, -1, 3, 2}},
    // Page ranges select the pages before anything else: the sequence is that of the selected
    // pages alone (the slots name the document's page each side shows).
    {5, "page-ranges=2-3", 1, {2, 3}},
    {7, "page-ranges=1-2,4,6- number-up=2", 2, {1, 2, 4, 6, 7, -1}},
    {6, "page-ranges=2-5 sides=two-sided-long-edge outputorder=reverse", 1, {4, 5, 2, 3}},
    {6, "page-ranges=-3 number-up=2 outputorder=reverse", 2, {3, -1, 1, 2}},
    {9, "page-ranges=3-8 sides=two-sided-long-edge page-set=even", 1, {6, 4, -1, 8}},
    {5, "page-ranges=5,1-2,2", 1, {1, 2, 5}},
};

TEST(PrintedSequence, EveryWorkedSequencePrintsWithItsBlankSides)
{
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages, " + c.options);
        const std::string options = std::string("Resolution=300dpi ColorModel=Gray ") + c.options;
        kqpp::Job job;
        const filter_run::FilterResult run = printed_job::PrintDocument(
            "sequence", squares_document(c.pages), {"7", "user", "title", "1", options});
        ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
        EXPECT_TRUE(job.ended);
        const size_t sides = c.slots.size() / static_cast<size_t>(c.cells);
        ASSERT_EQ(job.pages.size(), sides);
        // The printing system counts the job's pages from one accounting line a printed side.
        std::string accounting;
        for (size_t at = run.err.find("PAGE: "); at != std::string::npos;
             at = run.err.find("PAGE: ", at + 1)) {
            accounting += run.err.substr(at, run.err.find('\n', at) + 1 - at);
        }
        std::string want;
        for (size_t side = 1; side <= sides; ++side) {
            want += "PAGE: " + std::to_string(side) + " 1\n";
        }
        EXPECT_EQ(accounting, want);
        const int areaHeight = setting_value(job.settings, "KQPP.PrintAreaHeight");
        const int sheetBlocks = (areaHeight + InkGrid::kBlock - 1) / InkGrid::kBlock;
        for (size_t side = 0; side < sides; ++side) {
            SCOPED_TRACE("side " + std::to_string(side + 1));
            std::vector<int> want;
            for (int cell = 0; cell < c.cells; ++cell) {
                want.push_back(std::max(0, c.slots[side * c.cells + cell]));
            }
            InkGrid grid(job.pages[side]);
            const auto [upper, lower] = grid.SquaresByHalf(sheetBlocks);
            std::vector<int> got;
            if (c.cells == 1) {
                got = {upper + lower};
            } else {
                got = {upper, lower};
            }
            // A cell's place on its side follows the page number and the binding: compare the
            // pages a side holds, not where they sit.
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want);
            const bool dummySide =
                std::all_of(want.begin(), want.end(), [](int page) { return page == 0; });
            EXPECT_EQ(setting_value(job.pages[side].values, "IsDummyPage"), dummySide ? 1 : 0);
        }
    }
}

TEST(PrintedSequence, PageRangesActOnEveryCopyAndEachSideIsCounted)
{
    kqpp::Job job;
    const filter_run::FilterResult run = printed_job::PrintDocument(
        "ranges", squares_document(4),
        {"7", "user", "title", "2", "Resolution=300dpi ColorModel=Gray page-ranges=2-3"});
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), 4u) << "two pages, two copies";
    for (size_t side = 0; side < 4; ++side) {
        InkGrid grid(job.pages[side]);
        const auto [upper, lower] = grid.SquaresByHalf(1 << 20);
        EXPECT_EQ(upper + lower, side % 2 == 0 ? 2 : 3) << "side " << side + 1;
    }
    EXPECT_NE(run.err.find("PAGE: 4 1\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("PAGE: 5 "), std::string::npos) << run.err;
}

TEST(PrintedSequence, PageRangesThatCannotBeReadOrSelectNoPageRefuseTheJob)
{
    for (const char* ranges : {"abc", "3-1", "1,,2", "0", "-", "2-x", "1;3", "6-"}) {
        SCOPED_TRACE(ranges);
        const filter_run::FilterResult run = printed_job::PrintDocument(
            "ranges", squares_document(5),
            {"7", "user", "title", "1",
             std::string("Resolution=300dpi ColorModel=Gray page-ranges=") + ranges});
        EXPECT_EQ(run.status, 206);
        EXPECT_NE(run.err.find(std::string("ERROR: the option page-ranges=") + ranges),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("PAGE:"), std::string::npos) << run.err;
    }
}

// Page k: k squares in a row in the top-left corner, so a side shows both which page it is and
// which way round it lies.
std::string corner_squares_document(int pages)
{
    std::vector<std::string> contents;
    for (int k = 1; k <= pages; ++k) {
        std::string content;
        for (int i = 0; i < k; ++i) {
            content += std::to_string(40 + 34 * i) + " 760 18 18 re f\n";
        }
        contents.push_back(content);
    }
    return job_test::MakePDF(contents);
}

struct ComposedSide {
    uint32_t areaWidth = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    bool Ink(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
        return p[0] < 128 || p[1] < 128 || p[2] < 128;
    }
};

std::vector<ComposedSide> print_sides(const std::string& pdf, const std::string& options,
                                      std::vector<int>* reverseSides)
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument(
            "duplex", pdf,
            {"7", "user", "title", "1", "Resolution=300dpi ColorModel=Gray " + options}),
        &job));
    const int areaWidth = std::max(0, setting_value(job.settings, "KQPP.PrintAreaWidth"));
    const int areaHeight = std::max(0, setting_value(job.settings, "KQPP.PrintAreaHeight"));
    std::vector<ComposedSide> sides;
    for (const kqpp::Page& page : job.pages) {
        ComposedSide side;
        side.areaWidth = uint32_t(areaWidth);
        side.rgb = kqpp::ComposePage(job.settings, page, side.areaWidth, uint32_t(areaHeight), &side.width,
                                     &side.height);
        sides.push_back(std::move(side));
        if (reverseSides != nullptr) {
            reverseSides->push_back(setting_value(page.values, "ReverseSide"));
        }
    }
    return sides;
}

// Prints four pages simplex and duplex with `options`, and checks that each side shows its page
// upright, or turned whole by 180 degrees when `turnsFirstFaces` (bands last first and each band
// turned, so no line is cut at a band edge). Sheets send their first face (the back) first.
void expect_duplex_sides(const std::string& options, bool turnsFirstFaces)
{
    SCOPED_TRACE(options);
    const std::string pdf = corner_squares_document(4);
    const std::vector<ComposedSide> simplex = print_sides(pdf, "", nullptr);
    std::vector<int> reverse;
    const std::vector<ComposedSide> duplex = print_sides(pdf, options, &reverse);
    ASSERT_EQ(simplex.size(), 4u);
    ASSERT_EQ(duplex.size(), 4u);
    EXPECT_EQ(reverse, (std::vector<int>{1, 0, 1, 0}));
    const int order[] = {2, 1, 4, 3};
    for (size_t n = 0; n < duplex.size(); ++n) {
        SCOPED_TRACE("side " + std::to_string(n + 1));
        const bool turned = turnsFirstFaces && reverse[n] == 1;
        const ComposedSide& got = duplex[n];
        const ComposedSide& page = simplex[size_t(order[n] - 1)];
        ASSERT_EQ(got.width, page.width);
        ASSERT_EQ(got.height, page.height);
        ASSERT_GT(page.areaWidth, 0u);
        ASSERT_LE(page.areaWidth, page.width);
        size_t inked = 0, wrong = 0;
        for (uint32_t y = 0; y < page.height; ++y) {
            for (uint32_t x = 0; x < page.areaWidth; ++x) {
                const bool want = page.Ink(x, y);
                const bool have = turned
                                      ? got.Ink(page.areaWidth - 1 - x, got.height - 1 - y)
                                      : got.Ink(x, y);
                inked += want ? 1 : 0;
                wrong += want != have ? 1 : 0;
            }
        }
        EXPECT_GT(inked, 0u);
        EXPECT_EQ(wrong, 0u) << "of " << inked << " inked pixels";
        // The marker corner: top left on an upright side, bottom right on a turned one.
        bool topLeft = false, bottomRight = false, elsewhere = false;
        for (uint32_t y = 0; y < got.height; ++y) {
            for (uint32_t x = 0; x < got.width; ++x) {
                if (got.Ink(x, y)) {
                    const bool top = 2 * y < got.height, left = 2 * x < got.width;
                    (top && left ? topLeft : !top && !left ? bottomRight : elsewhere) = true;
                }
            }
        }
        EXPECT_EQ(topLeft, !turned);
        EXPECT_EQ(bottomRight, turned);
        EXPECT_FALSE(elsewhere);
    }
}

TEST(PrintedSequence, DuplexBackSidesDecodeAsTheirPageTurnedWhole)
{
    expect_duplex_sides("sides=two-sided-long-edge", true);
}

// Bound at the short edge, the sheet's turn over in the printer already shows the back the
// right way up: the library sends it as drawn, and it must decode upright although it is
// marked as the reverse side.
TEST(PrintedSequence, ShortEdgeBackSidesDecodeUpright)
{
    expect_duplex_sides("sides=two-sided-short-edge", false);
    expect_duplex_sides("Duplex=DuplexTumble", false);
}

TEST(PrintedSequence, APageWithoutATypePrintsAsItsPage)
{
    std::string pdf = squares_document(3);
    // Page 2 loses its Type; blanks of the same length keep the cross-reference table right.
    const size_t second = pdf.find("/Type /Page /Parent", pdf.find("/Type /Page /Parent") + 1);
    ASSERT_NE(second, std::string::npos);
    pdf.replace(second, 12, std::string(12, ' '));
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument(
            "untyped", pdf, {"7", "user", "title", "1", "Resolution=300dpi ColorModel=Gray"}),
        &job));
    ASSERT_EQ(job.pages.size(), 3u);
    const int areaHeight = setting_value(job.settings, "KQPP.PrintAreaHeight");
    for (int page = 0; page < 3; ++page) {
        InkGrid grid(job.pages[page]);
        const auto [upper, lower] = grid.SquaresByHalf((areaHeight + 7) / 8);
        EXPECT_EQ(upper + lower, page + 1) << "page " << page + 1;
    }
}

}  // namespace

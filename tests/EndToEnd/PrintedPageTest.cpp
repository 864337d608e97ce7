// Pages printed end to end: the filter runs over small PDFs of filled, stroked and clipped
// shapes, and the printer stream it writes is decoded back into the page's pixels. At 1200 dpi
// the bands travel as RGBX, so the colours can be checked exactly.
#include "JobPdfFixture.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A PDF whose pages have the given content streams, on A4 unless told other boxes.
std::string make_pdf(const std::vector<std::string>& contents,
                     const std::string& boxes = "/MediaBox [0 0 595 842]")
{
    return job_test::MakePDF(contents, boxes + " /Resources << >>",
                             job_test::EmptyContents::kEmptyStream);
}

struct RGB {
    int r, g, b;
};

// One printed page rebuilt from its RGBX bands; lines without a band are paper white.
class PrintedPage {
public:
    explicit PrintedPage(const kqpp::Page& page) : mValues(page.values)
    {
        for (const kqpp::RasterRecord& r : page.rasters) {
            // RGBX bands: the colour form, or a monochrome job's K plane that carries them.
            const bool rgbx = r.plane == -1 || (r.plane == 3 && r.rowBytes == 4 * r.width);
            if (!rgbx || r.bytes.empty()) {
                continue;
            }
            mWidth = std::max(mWidth, r.width);
            for (uint32_t line = 0; line < r.lines; ++line) {
                mRows[r.firstLine + line] = std::vector<uint8_t>(
                    r.bytes.begin() + line * r.rowBytes, r.bytes.begin() + (line + 1) * r.rowBytes);
            }
        }
    }
    // The pixel at device column x, line y.
    RGB At(int x, int y) const
    {
        auto row = mRows.find(static_cast<uint32_t>(y));
        if (row == mRows.end() || x < 0 || static_cast<size_t>(x) * 4 + 2 >= row->second.size()) {
            return {255, 255, 255};
        }
        const uint8_t* p = row->second.data() + x * 4;
        return {p[0], p[1], p[2]};
    }
    // A point of the PDF page on A4 with margins of 1/6 inch, at 1200 dpi unless told.
    RGB AtPoint(double x, double y, double dpi = 1200) const
    {
        const double margin = dpi / 6;
        return At(static_cast<int>(x * dpi / 72 - margin), static_cast<int>((842 - y) * dpi / 72 - margin));
    }
    size_t BandLines() const { return mRows.size(); }
    const std::string& Values() const { return mValues; }

private:
    std::string mValues;
    uint32_t mWidth = 0;
    std::map<uint32_t, std::vector<uint8_t>> mRows;
};

struct PrintedJob {
    int status = -1;
    std::string err;
    kqpp::Job job;
};

PrintedJob print_pdf(const std::string& pdf, const std::string& options)
{
    const filter_run::FilterResult run =
        printed_job::PrintDocument("printed", pdf, {"7", "user", "title", "1", options});
    PrintedJob out;
    out.status = run.status;
    out.err = run.err;
    std::string error;
    const std::vector<uint8_t> bytes(run.out.begin(), run.out.end());
    EXPECT_TRUE(kqpp::ReadJob(bytes, &out.job, &error)) << error << "\n" << run.err;
    return out;
}

PrintedJob print(const std::vector<std::string>& contents, const std::string& options)
{
    return print_pdf(make_pdf(contents), options);
}

void expect_near(const RGB& got, const RGB& want, const char* where)
{
    SCOPED_TRACE(where);
    EXPECT_NEAR(got.r, want.r, 1);
    EXPECT_NEAR(got.g, want.g, 1);
    EXPECT_NEAR(got.b, want.b, 1);
}

constexpr const char kShapes[] =
    "0.9 0.1 0.1 rg 72 600 200 120 re f\n"              // red rectangle
    "0 0 1 rg 320 620 m 520 620 l 420 760 l h f\n"      // blue triangle
    "q 100 100 100 100 re W n 0 1 0 rg 50 50 300 300 re f Q\n"  // green clipped to a square
    "0.1 0.3 0.8 RG 6 w 72 400 m 500 400 l S\n";        // a stroke

TEST(PrintedPage, FilledAndClippedShapesLandWhereThePDFPutsThem)
{
    const PrintedJob printed = print({kShapes}, "Resolution=1200dpi");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const PrintedPage page(printed.job.pages[0]);
    ASSERT_GT(page.BandLines(), 0u);
    expect_near(page.AtPoint(172, 660), {230, 26, 26}, "inside the red rectangle");
    expect_near(page.AtPoint(420, 650), {0, 0, 255}, "inside the triangle");
    expect_near(page.AtPoint(150, 150), {0, 255, 0}, "inside the clip");
    expect_near(page.AtPoint(75, 75), {255, 255, 255}, "the green fill outside its clip");
    expect_near(page.AtPoint(300, 150), {255, 255, 255}, "right of the clip");
    expect_near(page.AtPoint(290, 660), {255, 255, 255}, "between the rectangle and the triangle");
    expect_near(page.AtPoint(330, 750), {255, 255, 255}, "beside the triangle's apex");
    expect_near(page.AtPoint(300, 800), {255, 255, 255}, "the top of the page");
    // The rectangle's edges, to the pixel: 72 pt is device column 1000 and 272 pt 4333.33,
    // which the conversion (+ 0.9, truncated) makes 4334, the first column after it.
    expect_near(page.At(1000, 2000), {230, 26, 26}, "first column of the rectangle");
    expect_near(page.At(999, 2000), {255, 255, 255}, "left of the rectangle");
    expect_near(page.At(4333, 2000), {230, 26, 26}, "last column of the rectangle");
    expect_near(page.At(4334, 2000), {255, 255, 255}, "right of the rectangle");
}

TEST(PrintedPage, BoxesWhoseCornersComeInAnyOrder)
{
    // Two opposite corners in any order: the page prints as with the lower left first, where
    // reading the numbers as they stand clipped it all away.
    const struct {
        const char* boxes;
        const char* why;
    } cases[] = {
        {"/MediaBox [0 0 595 842]", "lower left first"},
        {"/MediaBox [595 842 0 0]", "media box, upper right first"},
        {"/MediaBox [0 842 595 0]", "media box, upper left first"},
        {"/MediaBox [0 0 595 842] /CropBox [590 838 5 4]", "crop box, upper right first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PrintedJob printed = print_pdf(
            make_pdf({"0.9 0.1 0.1 rg 72 600 200 120 re f"}, c.boxes), "Resolution=1200dpi");
        ASSERT_EQ(printed.status, 0) << printed.err;
        ASSERT_EQ(printed.job.pages.size(), 1u);
        const PrintedPage page(printed.job.pages[0]);
        expect_near(page.AtPoint(172, 660), {230, 26, 26}, "inside the rectangle");
        expect_near(page.AtPoint(300, 400), {255, 255, 255}, "paper beside it");
    }
}

TEST(PrintedPage, ContentsSplitIntoStreamsWithoutTrailingWhiteSpace)
{
    // Each stream ends on its last operator, right against the next stream's first operand:
    // the streams are read as if a newline stood between them.
    kv_test::PDFTestWriter w;
    const std::vector<std::string> parts = {"0 0 1 rg 72 600 200 120 re f",
                                            "1 0 0 rg 72 400 200 120 re f",
                                            "0 1 0 rg 320 400 200 120 re f"};
    std::string refs;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<std::string> filters =
            i == 1 ? std::vector<std::string>{"FlateDecode"} : std::vector<std::string>{};
        refs += std::to_string(w.AddStream(parts[i], filters)) + " 0 R ";
    }
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << >> /Contents [" + refs +
                           "] >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    const PrintedJob printed = print_pdf(w.Finish(root), "Resolution=1200dpi");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const PrintedPage sheet(printed.job.pages[0]);
    expect_near(sheet.AtPoint(172, 660), {0, 0, 255}, "the first stream's rectangle");
    expect_near(sheet.AtPoint(172, 460), {255, 0, 0}, "the second stream's, in its own colour");
    expect_near(sheet.AtPoint(420, 460), {0, 255, 0}, "the third stream's, in its own colour");
}

TEST(PrintedPage, StrokesWithWidthAndDashes)
{
    const PrintedJob printed =
        print({"0.1 0.3 0.8 RG 6 w 72 400 m 500 400 l S\n"
               "0 0 0 RG 4 w [20 20] 0 d 72 300 m 500 300 l S\n"
               "0 1 0 RG 0.1 w [] 0 d 72 200 m 500 200 l S"},
              "Resolution=1200dpi");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const PrintedPage page(printed.job.pages[0]);
    expect_near(page.AtPoint(300, 400), {25, 76, 204}, "on the 6 pt line");
    expect_near(page.AtPoint(300, 402), {25, 76, 204}, "inside its width");
    expect_near(page.AtPoint(300, 404), {255, 255, 255}, "past its width");
    expect_near(page.AtPoint(82, 300), {0, 0, 0}, "in the first dash");
    expect_near(page.AtPoint(102, 300), {255, 255, 255}, "in the first gap");
    expect_near(page.AtPoint(122, 300), {0, 0, 0}, "in the second dash");
    // A 0.1 pt hairline at 1200 dpi is stroked two pixels wide: some line of it is green.
    int green = 0;
    const int y = static_cast<int>((842 - 200) * 1200 / 72 - 200);
    for (int dy = -3; dy <= 3; ++dy) {
        const RGB p = page.At(4000, y + dy);
        green += p.g == 255 && p.r == 0 ? 1 : 0;
    }
    EXPECT_GE(green, 1);
    EXPECT_LE(green, 3);
}

// The ink of one colour plane (0 C, 1 M, 2 Y, 3 K) at a point of a 600 dpi page; 0 where the
// plane was sent empty or no band holds the line.
int ink_at(const kqpp::Page& page, int plane, double x, double y)
{
    const int column = static_cast<int>(x * 600 / 72 - 100);
    const int line = static_cast<int>((842 - y) * 600 / 72 - 100);
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || line < static_cast<int>(r.firstLine) ||
            line >= static_cast<int>(r.firstLine + r.lines)) {
            continue;
        }
        if (r.bytes.empty()) {
            return 0;
        }
        return r.bytes[(line - r.firstLine) * r.rowBytes + column];
    }
    return 0;
}

TEST(PrintedPage, ColourJobAt600DpiPrintsInkPlanes)
{
    const PrintedJob printed = print({kShapes}, "");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const kqpp::Page& page = printed.job.pages[0];
    bool planes = false;
    for (const kqpp::RasterRecord& r : page.rasters) {
        planes = planes || (r.plane >= 0 && r.plane <= 3);
    }
    ASSERT_TRUE(planes) << "the colour bands were not converted";
    // Red takes magenta and yellow and no cyan; blue cyan and magenta and no yellow.
    EXPECT_EQ(ink_at(page, 0, 172, 660), 0);
    EXPECT_GT(ink_at(page, 1, 172, 660), 0);
    EXPECT_EQ(ink_at(page, 1, 172, 660), ink_at(page, 2, 172, 660));
    EXPECT_GT(ink_at(page, 0, 420, 650), 0);
    EXPECT_GT(ink_at(page, 1, 420, 650), 0);
    EXPECT_EQ(ink_at(page, 2, 420, 650), 0);
    for (int plane = 0; plane < 4; ++plane) {
        EXPECT_EQ(ink_at(page, plane, 290, 660), 0) << "paper between the shapes, plane " << plane;
        EXPECT_EQ(ink_at(page, plane, 75, 75), 0) << "outside the clip, plane " << plane;
    }
    // The planes of a band go out in the order X, Y, M, C, K.
    std::vector<int32_t> order;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.band == page.rasters[0].band) {
            order.push_back(r.plane);
        }
    }
    EXPECT_EQ(order, (std::vector<int32_t>{4, 2, 1, 0, 3}));
}

TEST(PrintedPage, MonochromeJobPrintsGreyLevels)
{
    const PrintedJob printed = print({kShapes}, "ColorModel=Gray");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const PrintedPage page(printed.job.pages[0]);
    // Red 229, 25, 25 as grey: 229 x 0.299 + 25 x 0.587 + 25 x 0.114, truncated.
    expect_near(page.AtPoint(172, 660, 600), {85, 85, 85}, "the rectangle in grey");
    expect_near(page.AtPoint(420, 650, 600), {29, 29, 29}, "blue in grey");
    expect_near(page.AtPoint(290, 660, 600), {255, 255, 255}, "paper between the shapes");
}

TEST(PrintedPage, PageDictionaryOfTheSheet)
{
    const PrintedJob printed = print({kShapes}, "Resolution=1200dpi");
    ASSERT_EQ(printed.job.pages.size(), 1u);
    const std::string& values = printed.job.pages[0].values;
    EXPECT_NE(values.find("PageOrientation=0"), std::string::npos) << values;
    EXPECT_NE(values.find("ReverseSide=0"), std::string::npos) << values;
    EXPECT_NE(values.find("IsDummyPage=0"), std::string::npos) << values;
    EXPECT_NE(values.find("RasterBandWidth="), std::string::npos) << values;
}

TEST(PrintedPage, EachPageOfTheJobIsItsOwnSheet)
{
    const PrintedJob printed =
        print({"1 0 0 rg 100 100 50 50 re f", "0 0 1 rg 300 500 50 50 re f"}, "Resolution=1200dpi");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_EQ(printed.job.pages.size(), 2u);
    const PrintedPage first(printed.job.pages[0]);
    const PrintedPage second(printed.job.pages[1]);
    expect_near(first.AtPoint(125, 125), {255, 0, 0}, "page 1");
    expect_near(first.AtPoint(325, 525), {255, 255, 255}, "page 2's square is not on page 1");
    expect_near(second.AtPoint(325, 525), {0, 0, 255}, "page 2");
    expect_near(second.AtPoint(125, 125), {255, 255, 255}, "page 1's square is not on page 2");
}

TEST(PrintedPage, AutomaticColourDecisionPerSheet)
{
    const PrintedJob printed =
        print({"1 0 0 rg 100 100 50 50 re f", "0.5 g 100 100 50 50 re f"},
              "Resolution=1200dpi ColorModel=Auto");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_NE(printed.job.settings.find("AutomaticColorDecision=1"), std::string::npos)
        << "the option reaches the automatic colour decision";
    ASSERT_EQ(printed.job.pages.size(), 2u);
    EXPECT_NE(printed.job.pages[0].values.find("ColorMode=0"), std::string::npos)
        << printed.job.pages[0].values;
    EXPECT_NE(printed.job.pages[1].values.find("ColorMode=1"), std::string::npos)
        << printed.job.pages[1].values;
    // The colour sheet goes as RGBX, the grey one as the object-kind and K planes.
    ASSERT_FALSE(printed.job.pages[0].rasters.empty());
    ASSERT_FALSE(printed.job.pages[1].rasters.empty());
    EXPECT_EQ(printed.job.pages[0].rasters[0].plane, -1);
    EXPECT_EQ(printed.job.pages[1].rasters[0].plane, 4);
    EXPECT_EQ(printed.job.pages[1].rasters[1].plane, 3);
}

TEST(PrintedPage, TwoUpSheetHoldsBothPagesInTheirCells)
{
    // Each page is filled whole: the cells show where the layout put them.
    const std::string full = "0 0 1 rg 0 0 595 842 re f";
    const PrintedJob printed = print({full, full}, "Resolution=1200dpi number-up=2");
    ASSERT_EQ(printed.status, 0) << printed.err;
    ASSERT_NE(printed.job.settings.find("Nup=1"), std::string::npos)
        << "the option reaches the N-up setting";
    ASSERT_EQ(printed.job.pages.size(), 1u) << "two logical pages on one sheet";
    const PrintedPage sheet(printed.job.pages[0]);
    // Down the middle of the sheet: blue (first cell), a white gap, blue (second cell).
    std::vector<std::pair<bool, int>> runs;  // blue?, lines
    for (int y = 0; y < 14000; y += 4) {
        const RGB p = sheet.At(4700, y);
        const bool blue = p.b == 255 && p.r == 0 && p.g == 0;
        if (runs.empty() || runs.back().first != blue) {
            runs.push_back({blue, 0});
        }
        runs.back().second += 4;
    }
    ASSERT_GE(runs.size(), 3u);
    EXPECT_TRUE(runs[0].first);
    EXPECT_FALSE(runs[1].first);
    EXPECT_TRUE(runs[2].first);
    EXPECT_GT(runs[1].second, 200) << "the gap between the cells";
    EXPECT_NEAR(runs[0].second, runs[2].second, 16) << "cells of one size";
    expect_near(sheet.At(20, 3000), {255, 255, 255}, "the cell margin at the sheet's edge");
}

}  // namespace

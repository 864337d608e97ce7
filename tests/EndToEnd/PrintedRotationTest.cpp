// A page turned by /Rotate prints as the same page drawn already turned: turned onto the sheet
// like any wide page, and whole, at every quarter turn of a tall or a wide box, alone or in an
// N-up cell.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Ink or paper of a monochrome job's sheet (RGBX bands on plane 3) on a grid of samples.
std::string SampleSheet(const std::string& pdf, const std::string& options)
{
    const filter_run::FilterResult run = printed_job::PrintDocument(
        "rotation", pdf,
        {"7", "user", "title", "1", "Resolution=300dpi ColorModel=Gray " + options});
    EXPECT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    if (!kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error) ||
        job.pages.size() != 1) {
        ADD_FAILURE() << "no single page: " << error;
        return "";
    }
    uint32_t width = 0, height = 0;
    std::map<uint32_t, const uint8_t*> rows;
    for (const kqpp::RasterRecord& r : job.pages[0].rasters) {
        if (r.plane != 3 || r.bytes.empty()) {
            continue;
        }
        width = std::max(width, r.width);
        height = std::max(height, r.firstLine + r.lines);
        for (uint32_t line = 0; line < r.lines; ++line) {
            rows[r.firstLine + line] = r.bytes.data() + line * r.rowBytes;
        }
    }
    std::string grid;
    constexpr int kSteps = 12;
    for (int j = 0; j < kSteps; ++j) {
        for (int i = 0; i < kSteps; ++i) {
            const auto row = rows.find(static_cast<uint32_t>((j + 0.5) / kSteps * height));
            const uint8_t* p = row == rows.end()
                                   ? nullptr
                                   : row->second + 4 * static_cast<uint32_t>((i + 0.5) / kSteps * width);
            grid += p == nullptr || (p[0] > 200 && p[1] > 200 && p[2] > 200) ? '.' : '#';
        }
        grid += '\n';
    }
    return grid;
}

// A w x h page filled, but for a paper-white marker in its top left corner; `turn` (a cm)
// first takes it into the box that `page` gives.
std::string MarkedPage(double w, double h, const std::string& page, const std::string& turn)
{
    char content[256];
    std::snprintf(content, sizeof(content), "%s 0 0 1 rg 0 0 %g %g re f 1 g 0 %g 160 160 re f",
                  turn.c_str(), w, h, h - 160);
    return kv_test::PDFTestWriter::SimpleDocument({page + " /Resources << >>"}, {content});
}

TEST(PrintedRotation, ARotatedPagePrintsAsTheSamePageDrawnTurned)
{
    struct Case {
        double w, h;
        int rotate;
        const char* turn;  // the page's space into the turned view, as a cm
    };
    const Case cases[] = {
        {595, 842, 90, "0 -1 1 0 0 595 cm"},   {595, 842, 180, "-1 0 0 -1 595 842 cm"},
        {595, 842, 270, "0 1 -1 0 842 0 cm"},  {842, 595, 90, "0 -1 1 0 0 842 cm"},
        {842, 595, 180, "-1 0 0 -1 842 595 cm"}, {842, 595, 270, "0 1 -1 0 595 0 cm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " /Rotate " << c.rotate);
        char rotated[64], turned[64];
        std::snprintf(rotated, sizeof(rotated), "/MediaBox [0 0 %g %g] /Rotate %d", c.w, c.h,
                      c.rotate);
        const bool quarter = c.rotate % 180 != 0;
        std::snprintf(turned, sizeof(turned), "/MediaBox [0 0 %g %g]", quarter ? c.h : c.w,
                      quarter ? c.w : c.h);
        // Alone on the sheet, and in a cell of four.
        for (const char* options : {"", "number-up=4"}) {
            SCOPED_TRACE(options);
            const std::string printed = SampleSheet(MarkedPage(c.w, c.h, rotated, ""), options);
            const std::string expected =
                SampleSheet(MarkedPage(c.w, c.h, turned, c.turn), options);
            EXPECT_NE(expected.find('.'), std::string::npos) << "the marker shows";
            EXPECT_NE(expected.find('#'), std::string::npos) << "the page shows";
            EXPECT_EQ(printed, expected);
        }
    }
}

struct ShownPage {
    double w, h;
    int rotate;
};

// Each page of the document printed whole, at its size, as the reference renderer shows it: a
// page that is tall as shown as it is, a wide one turned a quarter turn counter-clockwise onto
// the tall sheet (its top along the sheet's left edge), so that a tall page shown turned
// clockwise (/Rotate 90) prints as it was laid out.
void ExpectPrintedAsShown(const std::vector<ShownPage>& pages)
{
    std::vector<std::string> bodies, contents;
    for (const ShownPage& p : pages) {
        char body[96], content[256];
        std::snprintf(body, sizeof(body), "/MediaBox [0 0 %g %g] /Rotate %d /Resources << >>", p.w,
                      p.h, p.rotate);
        // A frame, the upper left quarter filled, a square in the lower right quarter.
        std::snprintf(content, sizeof(content),
                      "0 g 8 w 30 30 %g %g re S 40 %g %g %g re f %g 60 80 80 re f", p.w - 60,
                      p.h - 60, p.h / 2, p.w / 2 - 40, p.h / 2 - 40, p.w - 160);
        bodies.push_back(body);
        contents.push_back(content);
    }
    const std::string pdf = kv_test::PDFTestWriter::SimpleDocument(bodies, contents);
    const std::string path = "/tmp/kv-rotation-reference-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    const filter_run::FilterResult run = printed_job::PrintDocument(
        "rotation-mixed", pdf, {"7", "user", "title", "1", "Resolution=300dpi ColorModel=Gray"});
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), pages.size());
    for (size_t n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "page " << n + 1 << ", /Rotate " << pages[n].rotate);
        reference_render::Picture shown;
        ASSERT_TRUE(reference_render::Render(
            path, 72, 1, &shown,
            "-dFirstPage=" + std::to_string(n + 1) + " -dLastPage=" + std::to_string(n + 1)));
        const bool wide = shown.width > shown.height;
        std::map<uint32_t, const uint8_t*> rows;
        uint32_t width = 0;
        for (const kqpp::RasterRecord& r : job.pages[n].rasters) {
            if (r.plane == 3 && !r.bytes.empty()) {
                width = std::max(width, r.width);
                for (uint32_t line = 0; line < r.lines; ++line) {
                    rows[r.firstLine + line] = r.bytes.data() + line * r.rowBytes;
                }
            }
        }
        // Paper points inside the printable area, a sample every 10 points.
        long agree = 0, samples = 0, ink = 0;
        for (double y = 20; y < 822; y += 10) {
            for (double x = 20; x < 575; x += 10) {
                const auto row = rows.find(static_cast<uint32_t>(y / 72 * 300) - 50);
                const uint32_t column = static_cast<uint32_t>(x / 72 * 300) - 50;
                const bool printed = row != rows.end() && column < width &&
                                     row->second[4 * column] < 128;
                // The shown page's point at this place of the sheet.
                const reference_render::Rgb r = wide ? shown.At(842 - y, x) : shown.At(x, y);
                agree += printed == (r.r < 128);
                ink += printed;
                ++samples;
            }
        }
        EXPECT_GT(ink, samples / 5) << "the page prints";
        EXPECT_GE(double(agree) / double(samples), 0.98) << agree << " of " << samples;
    }
    std::remove(path.c_str());
}

TEST(PrintedRotation, AWidePageInATallCellTurnsToFitIt)
{
    // After a tall page, in a sheet of four tall cells: the wide page, and its content drawn
    // turned a quarter turn counter-clockwise on a tall page.
    auto document = [](const std::string& box, const std::string& turn) {
        return kv_test::PDFTestWriter::SimpleDocument(
            {"/MediaBox [0 0 595 842] /Resources << >>", box + " /Resources << >>"},
            {"0 0 1 rg 40 40 200 200 re f",
             turn + " 0 0 1 rg 0 0 842 595 re f 1 g 0 435 160 160 re f"});
    };
    const std::string expected =
        SampleSheet(document("/MediaBox [0 0 595 842]", "0 1 -1 0 595 0 cm"), "number-up=4");
    EXPECT_NE(expected.find('.'), std::string::npos) << "the marker shows";
    EXPECT_EQ(SampleSheet(document("/MediaBox [0 0 842 595]", ""), "number-up=4"), expected);
}

TEST(PrintedRotation, EveryPageOfAMixedDocumentPrintsWholeAsTheReferenceShowsIt)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "no reference renderer";
    }
    {
        SCOPED_TRACE("every quarter turn and a wide page, each between two tall pages");
        ExpectPrintedAsShown({{595, 842, 0}, {842, 595, 0}, {595, 842, 0}, {595, 842, 90},
                              {595, 842, 0}, {595, 842, 180}, {595, 842, 0}, {595, 842, 270},
                              {595, 842, 0}});
    }
    {
        SCOPED_TRACE("a wide page first, then a tall one");
        ExpectPrintedAsShown({{842, 595, 0}, {842, 595, 90}});
    }
    {
        SCOPED_TRACE("a tall page shown turned clockwise, alone: as it was laid out");
        ExpectPrintedAsShown({{595, 842, 90}});
    }
}

}  // namespace

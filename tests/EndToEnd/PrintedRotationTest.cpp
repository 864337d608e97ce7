// A page turned by /Rotate prints as the same page drawn already turned: turned onto the sheet
// like any wide page, and whole, at every quarter turn of a tall or a wide box, alone or in an
// N-up cell.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace

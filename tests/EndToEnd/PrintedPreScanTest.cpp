// The pre-scan over a multi-page document written by another program (cairo): blank pages are
// left out when the job asks, and each sheet's colour mode follows what its page draws.
#include "FilterRun.h"
#include "KQPPStream.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Four A4 pages: a red box; black text and a black box; nothing; a blue box further right.
std::string document()
{
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &bytes, 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 72, 72, 144, 144);
    cairo_fill(cr);
    cairo_show_page(cr);

    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 72, 72, 144, 144);
    cairo_fill(cr);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, 72, 400);
    cairo_line_to(cr, 400, 400);
    cairo_stroke(cr);
    cairo_show_page(cr);

    cairo_show_page(cr);

    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 300, 72, 144, 144);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

// The RGBX pixel at a point in PDF points from the top-left at 1200 dpi, less the 1/6-inch
// margins; white where no band was sent.
uint32_t pixel_at(const kqpp::Page& page, double x, double y)
{
    const int column = static_cast<int>(x / 72 * 1200) - 200;
    const int line = static_cast<int>(y / 72 * 1200) - 200;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane == -1 && line >= int(r.firstLine) && line < int(r.firstLine + r.lines) &&
            column >= 0 && column < int(r.width) && !r.bytes.empty()) {
            uint32_t word = 0;
            std::memcpy(&word, r.bytes.data() + size_t(line - r.firstLine) * r.rowBytes + column * 4, 4);
            return word & 0xFFFFFF;
        }
    }
    return 0xFFFFFF;
}

kqpp::Job print(const std::string& options)
{
    const std::string path = "/tmp/kv-prescan-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << document();
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", options, path});
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    EXPECT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error))
        << error;
    return job;
}

bool mono_sheet(const kqpp::Page& page)
{
    // A mono sheet goes as the object-kind and K planes, a colour sheet as RGBX bands.
    return page.values.find("ColorMode=1") != std::string::npos && page.rasters.size() >= 2 &&
           page.rasters[0].plane == 4 && page.rasters[1].plane == 3;
}

bool colour_sheet(const kqpp::Page& page)
{
    return page.values.find("ColorMode=0") != std::string::npos && !page.rasters.empty() &&
           page.rasters[0].plane == -1;
}

TEST(PrintedPreScan, BlankPagesAreSkippedAndGreyPagesPrintMono)
{
    const kqpp::Job job = print("Resolution=1200dpi ColorModel=Auto SkipBlankPage=1");
    ASSERT_EQ(job.pages.size(), 3u) << "the empty third page is left out";
    EXPECT_TRUE(colour_sheet(job.pages[0])) << job.pages[0].values;
    EXPECT_EQ(pixel_at(job.pages[0], 144, 144), 0x0000FFu);
    EXPECT_TRUE(mono_sheet(job.pages[1])) << job.pages[1].values;
    EXPECT_TRUE(colour_sheet(job.pages[2])) << job.pages[2].values;
    EXPECT_EQ(pixel_at(job.pages[2], 372, 144), 0xFF0000u) << "the last sheet is page 4";
}

TEST(PrintedPreScan, BlankPagesPrintUnlessSkipped)
{
    const kqpp::Job job = print("Resolution=1200dpi ColorModel=Auto");
    ASSERT_EQ(job.pages.size(), 4u);
    EXPECT_NE(job.pages[2].values.find("ColorMode=1"), std::string::npos)
        << "a blank page is a white mono sheet: " << job.pages[2].values;
    EXPECT_TRUE(colour_sheet(job.pages[3]));
}

}  // namespace

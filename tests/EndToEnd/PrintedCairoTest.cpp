// A multi-page vector PDF written by another program (cairo) prints end to end: each page's
// fills land where the document puts them, in their colours.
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

// Three A4 pages: a filled box whose place moves from page to page, a stroked circle, a clip.
std::string cairo_document()
{
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &bytes, 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < 3; ++page) {
        cairo_set_source_rgb(cr, page == 1 ? 0 : 1, page == 1 ? 0.6 : 0, page == 2 ? 1 : 0);
        cairo_rectangle(cr, 72 + 100 * page, 72, 144, 144);  // points from the top-left
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 4);
        cairo_arc(cr, 300, 500, 100, 0, 6.2832);
        cairo_stroke(cr);
        cairo_save(cr);
        cairo_rectangle(cr, 100, 650, 200, 100);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.8);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

// The pixel of the decoded page at a point given in PDF points from the top-left, at 1200 dpi
// (RGBX planes), less the printing area's 1/6-inch margins.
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
    return 0xFFFFFF;  // no band sent there: white
}

TEST(PrintedCairo, MultiPageVectorDocumentPrintsEveryPage)
{
    const std::string path = "/tmp/kv-cairo-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << cairo_document();
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", "Resolution=1200dpi", path});
    std::remove(path.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error))
        << error;
    ASSERT_EQ(job.pages.size(), 3u);
    const uint32_t colours[3] = {0x0000FF, 0x009900, 0xFF00FF};  // red, green, magenta (R | G << 8 | B << 16)
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const double boxX = 72 + 100 * page + 72;  // the middle of the page's box
        EXPECT_EQ(pixel_at(job.pages[page], boxX, 144), colours[page]);
        EXPECT_EQ(pixel_at(job.pages[page], boxX, 300), 0xFFFFFFu)
            << "below the box the paper stays white";
        EXPECT_NE(pixel_at(job.pages[page], 400, 500), 0xFFFFFFu) << "on the circle's stroke";
        EXPECT_EQ(pixel_at(job.pages[page], 300, 500), 0xFFFFFFu) << "inside the circle";
        EXPECT_NE(pixel_at(job.pages[page], 200, 700), 0xFFFFFFu) << "inside the clip";
        EXPECT_EQ(pixel_at(job.pages[page], 400, 700), 0xFFFFFFu) << "outside the clip";
    }
}

}  // namespace

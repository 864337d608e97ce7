// A multi-page vector PDF written by another program (cairo) prints end to end: each page's
// fills land where the document puts them, in their colours.
#include "CairoPDF.h"
#include "KQPPStream.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Three A4 pages: a filled box whose place moves from page to page, a stroked circle, a clip.
std::string cairo_document()
{
    return cairo_pdf::Document(595, 842, [&](cairo_t* cr) {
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
    });
}

// The pixel of the decoded page at a point given in PDF points from the top-left, at 1200 dpi
// (RGBX planes), less the printing area's 1/6-inch margins.
uint32_t pixel_at(const kqpp::Page& page, double x, double y)
{
    return reference_render::PrintedWordAt(page, x, y, 1200);
}

TEST(PrintedCairo, MultiPageVectorDocumentPrintsEveryPage)
{
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("cairo", cairo_document(),
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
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

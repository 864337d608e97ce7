// The pre-scan over a multi-page document written by another program (cairo): blank pages are
// left out when the job asks, and each sheet's colour mode follows what its page draws.
#include "CairoPDF.h"
#include "KQPPStream.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four A4 pages: a red box; black text and a black box; nothing; a blue box further right.
std::string document()
{
    return cairo_pdf::Document(595, 842, [&](cairo_t* cr) {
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
    });
}

// The RGBX pixel at a point in PDF points from the top-left at 1200 dpi, less the 1/6-inch
// margins; white where no band was sent.
uint32_t pixel_at(const kqpp::Page& page, double x, double y)
{
    return reference_render::PrintedWordAt(page, x, y, 1200);
}

kqpp::Job print(const std::string& options)
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("prescan", document(), {"42", "user", "title", "1", options}),
        &job));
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

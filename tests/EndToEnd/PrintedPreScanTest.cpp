// The pre-scan over a multi-page document written by another program (cairo): blank pages are
// left out when the job asks, and each sheet's colour mode follows what its page draws.
#include "CairoPDF.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// Four A5 pages drawn in their top inch, so that few bands go out: colour, grey, colour set
// through an Indexed palette, grey set through an Indexed palette. The grey pages hold what a
// mono sheet carries: text, grey and black fills, a stroke and a grey image.
std::string mixed_document()
{
    const std::string resources =
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
        "/Encoding /WinAnsiEncoding >> >> /ColorSpace << /P [/Indexed /DeviceRGB 2 "
        "<000000 FF0000 FFFFFF>] >> >>";
    const std::string page = "/MediaBox [0 0 420 595] " + resources;
    const std::string text = " BT /F1 18 Tf 30 540 Td (Sheet by sheet) Tj ET";
    const std::string image =
        " q 60 0 0 20 300 530 cm BI /W 4 /H 2 /CS /G /BPC 8 /F /AHx ID "
        "00406080C0E0FF20> EI Q";
    const std::vector<std::string> contents = {
        "1 0 0 rg 20 500 100 60 re f 0 0.6 0 RG 4 w 150 520 m 280 560 l S 0 g" + text,
        "0.5 g 20 500 100 60 re f 0 G 4 w 150 520 m 280 560 l S 0 g" + text + image,
        "/P cs 1 sc 20 500 100 60 re f 0 sc" + text,
        "/P cs 0 sc 20 500 100 60 re f 0 g" + text + image,
    };
    return kv_test::PDFTestWriter::SimpleDocument({page, page, page, page}, contents);
}

// The decoded sheet, RGB, down to the lowest band sent.
std::vector<uint8_t> decoded(const kqpp::Job& job, size_t sheet, uint32_t* width, uint32_t* height)
{
    return kqpp::ComposePage(job.settings, job.pages[sheet], 0, 0, width, height);
}

// Each sheet of an automatic-colour job decodes to the pixels of the same page printed by the
// job it was decided for: the colour job for colour sheets, the grey job for mono sheets.
TEST(PrintedPreScan, AutomaticColourSheetsDecodeAsTheColourOrTheGreyJob)
{
    const std::string pdf = mixed_document();
    const bool colourful[] = {true, false, true, false};
    // 600 dpi takes the road of 300 dpi: CMYK planes for colour sheets, K for mono ones.
    for (const char* resolution : {"300dpi", "1200dpi"}) {
        SCOPED_TRACE(resolution);
        kqpp::Job jobs[3];
        const char* models[] = {"Auto", "RGB", "Gray"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(printed_job::ReadPrinted(
                printed_job::PrintDocument(
                    "autocolour", pdf,
                    {"42", "user", "title", "1",
                     std::string("PageSize=A5 Resolution=") + resolution + " ColorModel=" +
                         models[i]}),
                &jobs[i]));
            ASSERT_EQ(jobs[i].pages.size(), 4u) << models[i];
        }
        for (size_t sheet = 0; sheet < 4; ++sheet) {
            SCOPED_TRACE(testing::Message() << "sheet " << sheet + 1);
            const kqpp::Page& page = jobs[0].pages[sheet];
            EXPECT_NE(page.values.find(colourful[sheet] ? "ColorMode=0" : "ColorMode=1"),
                      std::string::npos)
                << page.values;
            const kqpp::Job& same = jobs[colourful[sheet] ? 1 : 2];
            uint32_t w = 0, h = 0, sw = 0, sh = 0;
            const std::vector<uint8_t> automatic = decoded(jobs[0], sheet, &w, &h);
            const std::vector<uint8_t> expected = decoded(same, sheet, &sw, &sh);
            ASSERT_EQ(w, sw);
            ASSERT_EQ(h, sh);
            ASSERT_GT(h, 0u) << "the sheet's drawing went out";
            size_t differ = 0;
            for (size_t i = 0; i < automatic.size(); ++i) {
                differ += automatic[i] != expected[i];
            }
            EXPECT_EQ(differ, 0u) << "bytes that differ of " << automatic.size();
            size_t ink = 0;
            for (uint8_t v : automatic) {
                ink += v < 128;
            }
            EXPECT_GT(ink, automatic.size() / 200) << "the drawing shows";
        }
    }
}

}  // namespace

// Soft masks and transparency groups print through: a slide page with a block shadow made as
// presentation classes make it (a luminosity mask whose group draws a graded rectangle), logos
// under a luminosity mask with backdrop and transfer function and under an alpha mask, and a
// transparency group painted at half alpha, read back from the printer stream and compared with
// a reference renderer's drawing of the same page.
#include "CairoPDF.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPageWidth = 595, kPageHeight = 842;
constexpr int kDpi = 1200;

using reference_render::Rgb;

std::string n(int object)
{
    return std::to_string(object) + " 0 R";
}

// The slide. Coordinates in the comments are PDF points, y up.
std::string slide_document()
{
    kv_test::PDFTestWriter w;
    // The shadow's mask: black around, white inside, fading to black over 12 points below
    // (y -8 to 4) and right of it (x 256 to 268), in the block's space.
    const int fadeDown = w.Add(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 0 12] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> /Extend [true true] >>");
    const int fadeRight = w.Add(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 12 0] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> /Extend [true true] >>");
    const int shadowMask = w.AddStream(
        "0 g -20 -20 320 170 re f 1 g 0 4 256 130 re f "
        "q 0 -8 256 12 re W n 1 0 0 1 0 -8 cm /Sh sh Q "
        "q 256 4 12 130 re W n 1 0 0 1 256 0 cm /Sv sh Q",
        {},
        "/Type /XObject /Subtype /Form /BBox [-20 -20 280 140] /Group << /S /Transparency "
        "/CS /DeviceGray >> /Resources << /Shading << /Sh " +
            n(fadeDown) + " /Sv " + n(fadeRight) + " >> >>");
    // The first logo's mask: a radial fading, white in the middle.
    const int radial = w.Add(
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 0 50 50 50] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >> /Extend [false false] >>");
    const int logoMask = w.AddStream(
        "/R sh", {},
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS "
        "/DeviceRGB >> /Resources << /Shading << /R " +
            n(radial) + " >> >>");
    // The second logo's mask: a square at alpha 0.4 and a triangle at full alpha.
    const int alphaMask = w.AddStream(
        "/H gs 0 0 1 rg 0 0 100 100 re f /F gs 10 10 m 90 10 l 50 90 l h f", {},
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> "
        "/Resources << /ExtGState << /H << /ca 0.4 >> /F << /ca 1 >> >> >>");
    // Two overlapping opaque rectangles in a transparency group.
    const int group = w.AddStream(
        "1 0 0 rg 0 0 120 60 re f 0 0 1 rg 60 30 120 60 re f", {},
        "/Type /XObject /Subtype /Form /BBox [0 0 180 90] /Group << /S /Transparency >>");
    const std::string content =
        // title bar
        "0.2 0.2 0.7 rg 0 792 595 50 re f\n"
        // the block at (60, 560): its shadow, title bar and body
        "q 1 0 0 1 60 560 cm\n"
        " q /Shadow gs 0 g 6 -6 260 130 re f Q\n"
        " 0.2 0.2 0.7 rg 0 100 260 30 re f\n"
        " 0.9 0.9 0.95 rg 0 0 260 100 re f\n"
        "Q\n"
        // the logos at (380, 600) and (380, 450)
        "q 1 0 0 1 380 600 cm /LogoMask gs 1 0.5 0 rg 0 0 100 100 re f 0 0.6 0 rg 25 25 50 50 "
        "re f Q\n"
        "q 1 0 0 1 380 450 cm /AlphaMask gs 0.8 0 0.8 rg 0 0 100 100 re f Q\n"
        // a black bar under the group and its ungrouped twin, both at half alpha
        "0 0 0 rg 50 300 500 20 re f\n"
        "q /Half gs 1 0 0 1 60 260 cm /Grp Do Q\n"
        "q /Half gs 1 0 0 1 300 260 cm 1 0 0 rg 0 0 120 60 re f 0 0 1 rg 60 30 120 60 re f Q\n";
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add(
        "<< /Type /Page /Parent " + n(pages) +
        " /MediaBox [0 0 595 842] /Resources << /ExtGState << "
        "/Shadow << /SMask << /S /Luminosity /G " + n(shadowMask) + " >> >> "
        "/LogoMask << /SMask << /S /Luminosity /G " + n(logoMask) + " /BC [0 0 0] >> >> "
        "/AlphaMask << /SMask << /S /Alpha /G " + n(alphaMask) + " >> >> "
        "/Half << /ca 0.5 >> >> /XObject << /Grp " + n(group) + " >> >> /Contents " +
        n(contents) + " >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + n(page) + "] /Count 1 >>");
    return w.Finish(w.Add("<< /Type /Catalog /Pages " + n(pages) + " >>"));
}

// The printed page's RGB bands by line.
class Printed {
public:
    explicit Printed(const kqpp::Page& page)
    {
        for (const kqpp::RasterRecord& r : page.rasters) {
            if (r.plane != -1 || r.bytes.empty()) {
                continue;
            }
            if (lines.size() < r.firstLine + r.lines) {
                lines.resize(r.firstLine + r.lines, nullptr);
                widths.resize(r.firstLine + r.lines, 0);
            }
            for (uint32_t l = 0; l < r.lines; ++l) {
                lines[r.firstLine + l] = r.bytes.data() + size_t(l) * r.rowBytes;
                widths[r.firstLine + l] = r.width;
            }
        }
    }
    // At PDF points from the paper's top-left corner; the printing area starts 1/6 inch in.
    Rgb At(double x, double y) const
    {
        const int margin = 200 * kDpi / 1200;
        const int column = int(x / 72 * kDpi) - margin, line = int(y / 72 * kDpi) - margin;
        if (line < 0 || column < 0 || size_t(line) >= lines.size() || lines[size_t(line)] == nullptr ||
            uint32_t(column) >= widths[size_t(line)]) {
            return {255, 255, 255};
        }
        const uint8_t* p = lines[size_t(line)] + size_t(column) * 4;
        return {p[0], p[1], p[2]};
    }

private:
    std::vector<const uint8_t*> lines;
    std::vector<uint32_t> widths;
};

const kqpp::Job& printed_slide()
{
    static kqpp::Job job;
    static bool printed = false;
    if (!printed) {
        printed = true;
        EXPECT_TRUE(printed_job::ReadPrinted(
            printed_job::PrintDocument("softmask", slide_document(),
                                       {"42", "user", "title", "1", "Resolution=1200dpi"}),
            &job));
    }
    return job;
}

int grey(const Rgb& c)
{
    return (c.r + c.g + c.b) / 3;
}

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

TEST(PrintedSoftMask, BlockShadowFadesAndLeavesTheTitleClear)
{
    const kqpp::Job& job = printed_slide();
    ASSERT_EQ(job.pages.size(), 1u);
    const Printed page(job.pages[0]);
    auto at = [&](double x, double y) { return page.At(x, kPageHeight - y); };
    // The block title stays its blue, no bar of black over it.
    EXPECT_TRUE(near(at(200, 675), {51, 51, 179}, 24));
    // Below the block the shadow is grey, darkest at the block and paler further down, and
    // it is paper where the mask fades out.
    const int nearBlock = grey(at(200, 559)), further = grey(at(200, 556.5));
    EXPECT_GT(nearBlock, 60) << "no solid black under the block";
    EXPECT_LT(nearBlock, 235) << "a shadow under the block";
    EXPECT_GT(further, nearBlock + 10) << "the shadow fades";
    EXPECT_GT(grey(at(200, 553)), 240) << "paper beyond the shadow";
    // Right of the block likewise, fading to the right.
    const int beside = grey(at(321, 620)), outer = grey(at(324, 620));
    EXPECT_LT(beside, 235);
    EXPECT_GT(outer, beside + 10);
}

TEST(PrintedSoftMask, LogosShowThroughTheirMasks)
{
    const kqpp::Job& job = printed_slide();
    ASSERT_EQ(job.pages.size(), 1u);
    const Printed page(job.pages[0]);
    auto at = [&](double x, double y) { return page.At(x, kPageHeight - y); };
    // Luminosity mask: full in the middle, none in the corners outside the circle.
    EXPECT_TRUE(near(at(430, 650), {0, 153, 0}, 30)) << "the middle shows whole";
    EXPECT_GT(grey(at(382, 602)), 245) << "a corner outside the circle is paper";
    const Rgb half = at(390, 650);  // 40 points out of 50 from the middle: mask 0.2
    EXPECT_GT(half.b, 150);
    EXPECT_LT(half.b, 245);
    // Alpha mask: the triangle whole, the square around it at 0.4.
    EXPECT_TRUE(near(at(430, 470), {204, 0, 204}, 30)) << "inside the triangle";
    EXPECT_TRUE(near(at(385, 540), {235, 153, 235}, 30)) << "the square at 0.4";
}

TEST(PrintedSoftMask, GroupWithConstantAlphaCompositesAsAUnit)
{
    const kqpp::Job& job = printed_slide();
    ASSERT_EQ(job.pages.size(), 1u);
    const Printed page(job.pages[0]);
    auto at = [&](double x, double y) { return page.At(x, kPageHeight - y); };
    // In the group the blue covers the red, and the whole shows at one half: the overlap
    // over white is the half blue of the blue alone.
    EXPECT_TRUE(near(at(150, 305 - 10), {128, 128, 255}, 20)) << "overlap over white";
    EXPECT_TRUE(near(at(200, 340), {128, 128, 255}, 20)) << "blue alone";
    EXPECT_TRUE(near(at(80, 270), {255, 128, 128}, 20)) << "red alone";
    // Ungrouped, each rectangle blends by itself: the overlap is darker than the blue alone.
    EXPECT_LT(grey(at(390, 295)), grey(at(440, 340)) - 20);
}

// Compares the printed page with the reference renderer's drawing of the same PDF: every
// inked pixel of either within the printing area, against the printed pixels at its centre and
// one reference pixel around it (edges may move by a pixel, gradients by a few levels). Answers the
// inked and the differing pixels, with the first few differences described.
void compare_with_reference(const Printed& page, const std::string& pdf, int* inked,
                            int* differing, std::string* where)
{
    *inked = *differing = 0;
    const std::string path = "/tmp/kv-softmask-ref-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    reference_render::Picture reference;
    const bool rendered = reference_render::Render(path, 100, 3, &reference);
    std::remove(path.c_str());
    ASSERT_TRUE(rendered);
    const double margin = 12, step = 72.0 / reference.dpi;
    for (int l = 0; l < reference.height; ++l) {
        for (int c = 0; c < reference.width; ++c) {
            const double x = (c + 0.5) * 72 / reference.dpi, y = (l + 0.5) * 72 / reference.dpi;
            if (x < margin + step || y < margin + step || x > kPageWidth - margin - step ||
                y > kPageHeight - margin - step) {
                continue;
            }
            const Rgb want = reference.At(x, y);
            const Rgb got = page.At(x, y);
            if (std::min({want.r, want.g, want.b}) >= 250 &&
                std::min({got.r, got.g, got.b}) >= 250) {
                continue;
            }
            ++*inked;
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy) {
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    matched = near(want, page.At(x + dx * step, y + dy * step), 40);
                }
            }
            if (!matched && ++*differing <= 5) {
                *where += " (" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                          std::to_string(want.r) + " " + std::to_string(want.g) + " " +
                          std::to_string(want.b) + " printed " + std::to_string(got.r) + " " +
                          std::to_string(got.g) + " " + std::to_string(got.b) + ";";
            }
        }
    }
}

TEST(PrintedSoftMask, SlidePrintsAsTheReferenceDrawsIt)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    const kqpp::Job& job = printed_slide();
    ASSERT_EQ(job.pages.size(), 1u);
    int inked = 0, differing = 0;
    std::string where;
    compare_with_reference(Printed(job.pages[0]), slide_document(), &inked, &differing, &where);
    RecordProperty("inked", inked);
    RecordProperty("differing", differing);
    ASSERT_GT(inked, 10000);
    EXPECT_LE(differing * 100, inked * 3)
        << differing << " of " << inked << " inked pixels differ from the reference:" << where;
}

// What another program writes for masks and group alpha: cairo's mask through a gradient, a
// group painted at an alpha, and a gradient-masked image.
std::string cairo_masked_document()
{
    // Small shapes: each masked area is drawn in several windows at 1200 dpi.
    return cairo_pdf::Document(kPageWidth, kPageHeight, [](cairo_t* cr) {
        // A logo through a fading gradient.
        cairo_pattern_t* fade = cairo_pattern_create_linear(100, 0, 200, 0);
        cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 1);
        cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
        cairo_set_source_rgb(cr, 0.9, 0.3, 0.1);
        cairo_save(cr);
        cairo_rectangle(cr, 100, 100, 100, 60);
        cairo_clip(cr);
        cairo_mask(cr, fade);
        cairo_restore(cr);
        cairo_pattern_destroy(fade);
        // Overlapping shapes in a group at 0.4.
        cairo_push_group(cr);
        cairo_set_source_rgb(cr, 0, 0.5, 0);
        cairo_arc(cr, 150, 300, 40, 0, 6.2832);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 0.8);
        cairo_rectangle(cr, 160, 270, 80, 60);
        cairo_fill(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.4);
        // An image through a radial mask.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16);
        uint8_t* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        cairo_surface_flush(image);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                uint32_t* p = reinterpret_cast<uint32_t*>(data + y * stride) + x;
                *p = ((x / 4 + y / 4) % 2) != 0 ? 0x2040C0 : 0xF0C020;
            }
        }
        cairo_surface_mark_dirty(image);
        cairo_save(cr);
        cairo_translate(cr, 120, 420);
        cairo_scale(cr, 5, 5);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_pattern_t* round = cairo_pattern_create_radial(8, 8, 2, 8, 8, 8);
        cairo_pattern_add_color_stop_rgba(round, 0, 0, 0, 0, 1);
        cairo_pattern_add_color_stop_rgba(round, 1, 0, 0, 0, 0);
        cairo_mask(cr, round);
        cairo_pattern_destroy(round);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        cairo_show_page(cr);
    });
}

TEST(PrintedSoftMask, CairoMasksAndGroupAlphaPrintAsTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    const std::string pdf = cairo_masked_document();
    ASSERT_NE(pdf.find("/SMask"), std::string::npos) << "cairo wrote its masks as soft masks";
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("cairo-softmask", pdf,
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
    ASSERT_EQ(job.pages.size(), 1u);
    int inked = 0, differing = 0;
    std::string where;
    compare_with_reference(Printed(job.pages[0]), pdf, &inked, &differing, &where);
    RecordProperty("inked", inked);
    RecordProperty("differing", differing);
    ASSERT_GT(inked, 3000);
    EXPECT_LE(differing * 100, inked * 3)
        << differing << " of " << inked << " inked pixels differ from the reference:" << where;
}

}  // namespace

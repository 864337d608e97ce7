// Transparent drawing prints blended: fills under a constant opacity over the page's earlier
// drawing, and an image through its soft mask, read back from the printer stream.
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPageHeight = 842;

using reference_render::Rgb;

std::string transparent_document()
{
    kv_test::PDFTestWriter w;
    // 2 x 2 RGB: red green / blue yellow, with a soft mask of 255 128 / 64 0.
    const std::string rgb("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12);
    const int smask = w.AddStream(std::string("\xFF\x80\x40\x00", 4), {},
                                  "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int image = w.AddStream(rgb, {},
                                  "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask " +
                                      std::to_string(smask) + " 0 R");
    const std::string content =
        "0 g 50 400 500 300 re f\n"
        "/Half gs 1 0 0 rg 100 450 200 200 re f\n"
        "/Quarter gs 0 0 1 rg 250 500 200 100 re f\n"
        "/Opaque gs q 200 0 0 200 320 150 cm /Im Do Q\n"
        "0 1 0 rg 60 150 100 100 re f\n";
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add(
        "<< /Type /Page /Parent " + std::to_string(pages) +
        " 0 R /MediaBox [0 0 595 842] /Resources << /ExtGState << /Half << /ca 0.5 >> "
        "/Quarter << /ca 0.25 >> /Opaque << /ca 1 >> >> /XObject << /Im " +
        std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

TEST(PrintedAlpha, ConstantOpacityAndSoftMasksBlendOverThePage)
{
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("alpha", transparent_document(),
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
    ASSERT_EQ(job.pages.size(), 1u);
    // The printer's colour conversion moves blended values by a few levels; solid colours
    // would be 100 and more away.
    struct Point {
        const char* what;
        double x, y;
        Rgb want;
    } points[] = {
        {"black ground", 70, 420, {0, 0, 0}},
        {"red at one half over black", 150, 600, {128, 0, 0}},
        {"blue at one quarter over black", 400, 520, {0, 0, 64}},
        {"blue at one quarter over the half red", 280, 550, {96, 0, 64}},
        {"opaque sample of the masked image", 360, 300, {255, 0, 0}},
        {"green through mask 128 over white", 480, 300, {128, 255, 128}},
        {"blue through mask 64 over white", 360, 200, {191, 191, 255}},
        {"yellow through mask 0: the paper", 480, 200, {255, 255, 255}},
        {"opacity back at 1: solid green", 100, 200, {0, 255, 0}},
    };
    for (const Point& p : points) {
        // The points are given with y up, from the paper's bottom edge.
        const Rgb got = reference_render::PrintedAt(job.pages[0], p.x, kPageHeight - p.y, 1200);
        EXPECT_TRUE(std::abs(got.r - p.want.r) <= 16 && std::abs(got.g - p.want.g) <= 16 &&
                    std::abs(got.b - p.want.b) <= 16)
            << p.what << ": printed " << got.r << " " << got.g << " " << got.b;
    }
}

}  // namespace

// Shaded and patterned pages print as a reference renderer (Ghostscript) draws the same PDF:
// axial, radial and function-based shadings with Extend, shading patterns with a Background,
// coloured and uncoloured tiling patterns, mesh shadings, and text filled with patterns, each
// read on a grid of points in its area; documents written by other programs (cairo, and
// Ghostscript's own PDF writer from PostScript) among them. A stroke with a shading pattern
// paints its outline only.
#include "CairoPDF.h"
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPageWidth = 595, kPageHeight = 842;
constexpr int kReferenceDpi = 72;
constexpr int kPrintDpi = 1200;

using reference_render::Rgb;

// One painted area (PDF points, y up) and how far the renders may differ there: smooth
// shadings print in bands a person would not tell apart from the reference's steps.
struct Area {
    const char* what;
    double x, y, w, h;
    int tolerance;
    int edgePoints = 0;  // points that may differ where a curved outline is drawn as a polygon
};

std::string shading_document(std::vector<Area>* areas)
{
    kv_test::PDFTestWriter w;
    const std::string redBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const int axial = w.Add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [80 0 220 0]"
                            " /Extend [true true] /Function " + redBlue + " >>");
    const int radial = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                             " /Coords [425 725 15 425 725 60] /Extend [true true] /Function"
                             " << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0]"
                             " /N 1 >> >>");
    const int offRadial = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                                " /Coords [80 125 0 200 125 70] /Function " + redBlue + " >>");
    const int calc = w.AddStream("{ 0.5 }", {},
                                 "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]");
    const int function = w.Add("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1]"
                               " /Matrix [200 0 0 150 50 450] /Function " +
                               std::to_string(calc) + " 0 R >>");
    const int shPattern = w.Add("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace"
                                " /DeviceRGB /Coords [0 490 0 560] /Background [0 0 1]"
                                " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0]"
                                " /C1 [1 0 1] /N 1 >> >> >>");
    const int coloured = w.AddStream("1 0 0 rg 0 0 10 10 re f 0 0.6 0 rg 10 10 10 10 re f", {},
                                     "/PatternType 1 /PaintType 1 /TilingType 1"
                                     " /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>");
    const int uncoloured = w.AddStream("0 0 10 20 re f", {},
                                       "/PatternType 1 /PaintType 2 /TilingType 1"
                                       " /BBox [0 0 20 20] /XStep 20 /YStep 20"
                                       " /Matrix [1 0 0 1 5 0] /Resources << >>");
    const std::string contents =
        "q 50 650 200 150 re W n /Ax sh Q\n"
        "q 300 650 250 150 re W n /Ra sh Q\n"
        "/Pattern cs /Fn scn 50 450 200 150 re f\n"  // a function shading through a pattern
        "/Pattern cs /Sp scn 300 450 250 150 re f\n"
        "/Pattern cs /Tc scn 50 250 200 150 re f\n"
        "/CsU cs 0 0 0.8 /Tu scn 300 250 250 150 re f\n"
        "q 50 50 250 150 re W n /Or sh Q\n"
        "/Pattern CS /Sp SCN 12 w 350 60 150 120 re S\n"
        "/Pattern CS /Tc SCN 6 w 60 425 m 540 425 l S\n";
    const int fnPattern =
        w.Add("<< /PatternType 2 /Shading " + std::to_string(function) + " 0 R >>");
    const int stream = w.AddStream(contents, {"FlateDecode"});
    const int pages = w.Reserve();
    const int page = w.Add(
        "<< /Type /Page /Parent " + std::to_string(pages) +
        " 0 R /MediaBox [0 0 595 842] /Resources << /Shading << /Ax " + std::to_string(axial) +
        " 0 R /Ra " + std::to_string(radial) + " 0 R /Or " + std::to_string(offRadial) +
        " 0 R >> /Pattern << /Fn " + std::to_string(fnPattern) + " 0 R /Sp " +
        std::to_string(shPattern) + " 0 R /Tc " + std::to_string(coloured) + " 0 R /Tu " +
        std::to_string(uncoloured) +
        " 0 R >> /ColorSpace << /CsU [/Pattern /DeviceRGB] >> >> /Contents " +
        std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    *areas = {
        {"axial shading", 50, 650, 200, 150, 24},
        {"radial shading", 300, 650, 250, 150, 24},
        {"function shading", 50, 450, 200, 150, 24},
        {"shading pattern with background", 300, 450, 250, 150, 24},
        {"coloured tiling pattern", 50, 250, 200, 150, 24},
        {"uncoloured tiling pattern", 300, 250, 250, 150, 24},
        {"radial shading of apart circles", 50, 50, 250, 150, 24, 6},
        // Strokes paint their pattern through their outline: the tiles' red squares and the
        // gaps between them along the line, the shading's background down the box's side.
        {"stroke with a tiling pattern", 60, 422.5, 480, 5, 24},
        {"stroke with a shading pattern", 345, 62.5, 10, 115, 24},
    };
    return w.Finish(root);
}

// The printed page, read at PDF points from the top-left.
Rgb printed_at(const kqpp::Page& page, double x, double y)
{
    return reference_render::PrintedAt(page, x, y, kPrintDpi);
}

using Reference = reference_render::Picture;

bool render_reference(const std::string& pdf, Reference* ref)
{
    return reference_render::Render(pdf, kReferenceDpi, 3, ref);
}

bool have_reference_renderer()
{
    return reference_render::Available();
}

// Prints the document at kPrintDpi and reads every area against the reference render.
void expect_areas_match(const std::string& pdf, const std::vector<Area>& areas, kqpp::Job* job)
{
    static int serial = 0;
    const std::string path = "/tmp/kv-patterns-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial++) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    Reference reference;
    const bool rendered = render_reference(path, &reference);
    filter_run::FilterResult run = filter_run::RunFilter(
        {"42", "user", "title", "1", "Resolution=" + std::to_string(kPrintDpi) + "dpi", path});
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    ASSERT_TRUE(rendered);
    ASSERT_TRUE(printed_job::ReadPrinted(run, job));
    ASSERT_EQ(job->pages.size(), 1u);

    for (const Area& a : areas) {
        int bad = 0, painted = 0;
        std::string first;
        // Points in the middle of 2.5-point cells, off the tile edges of the patterns.
        for (double u = a.x + 2.5; u < a.x + a.w; u += 5) {
            for (double v = a.y + 2.5; v < a.y + a.h; v += 5) {
                const double px = u, py = kPageHeight - v;
                const Rgb want = reference.At(px, py);
                const Rgb got = printed_at(job->pages[0], px, py);
                if (got.r + got.g + got.b < 3 * 250) {
                    ++painted;
                }
                if (std::abs(want.r - got.r) > a.tolerance ||
                    std::abs(want.g - got.g) > a.tolerance ||
                    std::abs(want.b - got.b) > a.tolerance) {
                    if (bad++ == 0) {
                        first = "at (" + std::to_string(u) + ", " + std::to_string(v) +
                                "): reference " + std::to_string(want.r) + " " +
                                std::to_string(want.g) + " " + std::to_string(want.b) +
                                ", printed " + std::to_string(got.r) + " " +
                                std::to_string(got.g) + " " + std::to_string(got.b);
                    }
                }
            }
        }
        EXPECT_GT(painted, 0) << a.what;
        EXPECT_LE(bad, a.edgePoints) << a.what << ": " << bad << " points differ, first " << first;
    }
}

TEST(PrintedPattern, ShadingsAndTilesMatchTheReferenceRender)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string pdf = shading_document(&areas);
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
    if (HasFatalFailure()) {
        return;
    }
    // The shading-pattern stroke paints its outline and leaves the inside of the path alone.
    for (double u = 370; u < 490; u += 10) {
        for (double v = 80; v < 170; v += 10) {
            const Rgb inside = printed_at(job.pages[0], u, kPageHeight - v);
            EXPECT_EQ(inside.r + inside.g + inside.b, 3 * 255) << u << " " << v;
        }
    }
}

// Meshes: free-form triangles, a lattice, and a tensor patch whose colours come from a
// function, through a pattern (curved Coons patches are in the documents of other programs).
std::string mesh_document(std::vector<Area>* areas)
{
    kv_test::PDFTestWriter w;
    auto bytes = [](std::initializer_list<int> v) {
        std::string s;
        for (int b : v) {
            s.push_back(static_cast<char>(b));
        }
        return s;
    };
    // Type 4: flag, x, y (8 bits each over 0..255 -> the Decode range), r g b.
    const int free = w.AddStream(bytes({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0,
                                        0, 128, 255, 0, 0, 255, 1, 255, 255, 255, 255, 0}),
                                 {},
                                 "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8"
                                 " /BitsPerComponent 8 /BitsPerFlag 8"
                                 " /Decode [50 250 650 800 0 1 0 1 0 1]");
    // Type 5: 3 x 2 vertices, grey.
    const int lattice = w.AddStream(bytes({0, 0, 0, 128, 0, 255, 255, 0, 0,
                                           0, 255, 255, 128, 255, 0, 255, 255, 128}),
                                    {},
                                    "/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                                    " /BitsPerComponent 8 /VerticesPerRow 3"
                                    " /Decode [300 550 650 800 0 1]");
    auto p16 = [](double v) {
        const int q = static_cast<int>(v / 600.0 * 65535.0 + 0.5);
        return std::string{static_cast<char>(q >> 8), static_cast<char>(q & 0xFF)};
    };
    // Type 7: a flat tensor patch over 300..550 x 450..600 whose corners carry t through a
    // function from yellow to purple; as a pattern.
    std::string tensor(1, '\0');
    const double xs[4] = {300, 383.33, 466.67, 550}, ys[4] = {450, 500, 550, 600};
    // The 12 edge points, then the 4 inner ones, in the order the data give them.
    const int edge[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                             {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    const int inner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    for (const auto& e : edge) {
        tensor += p16(xs[e[1]]) + p16(ys[e[0]]);
    }
    for (const auto& e : inner) {
        tensor += p16(xs[e[1]]) + p16(ys[e[0]]);
    }
    tensor += bytes({0, 255, 255, 0});
    const int tensorPatch = w.AddStream(
        tensor, {},
        "/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8"
        " /BitsPerFlag 8 /Decode [0 600 0 600 0 1] /Function << /FunctionType 2 /Domain [0 1]"
        " /C0 [1 1 0] /C1 [0.5 0 0.5] /N 1 >>");
    const int pattern = w.Add("<< /PatternType 2 /Shading " + std::to_string(tensorPatch) +
                              " 0 R >>");
    const std::string contents =
        "/Fr sh\n/La sh\n"
        "/Pattern cs /Te scn 300 450 250 150 re f\n";
    const int stream = w.AddStream(contents, {"FlateDecode"});
    const int pages = w.Reserve();
    const int page = w.Add(
        "<< /Type /Page /Parent " + std::to_string(pages) +
        " 0 R /MediaBox [0 0 595 842] /Resources << /Shading << /Fr " + std::to_string(free) +
        " 0 R /La " + std::to_string(lattice) + " 0 R >> /Pattern << /Te " +
        std::to_string(pattern) + " 0 R >> >> /Contents " +
        std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    // Mesh colours change smoothly across each piece; the outline points of the triangles
    // may fall either side of the edge.
    *areas = {
        {"free-form triangle mesh", 50, 650, 200, 150, 24, 16},
        {"lattice mesh", 300, 650, 250, 150, 24, 8},
        {"tensor patch through a function", 300, 450, 250, 150, 24, 4},
    };
    return w.Finish(root);
}

TEST(PrintedPattern, MeshShadingsPrintInPlace)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string pdf = mesh_document(&areas);
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// Radial shadings of two circles that nearly touch inside, the small one poking out by five
// points, extended both ways: the circles sweep an almost flat cone that covers most of the clip
// and meets it at its corners, far beyond where any circle touches a side of the clip.
std::string touching_radial_document(std::vector<Area>* areas)
{
    kv_test::PDFTestWriter w;
    const std::string redBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const int growing = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                              " /Coords [150 670 10 190 700 55] /Extend [true true]"
                              " /Function " + redBlue + " >>");
    const int shrinking = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                                " /Coords [440 300 55 400 270 10] /Extend [true true]"
                                " /Function " + redBlue + " >>");
    const std::string contents = "q 50 600 250 200 re W n /Gr sh Q\n"
                                 "q 300 200 250 200 re W n /Sr sh Q\n";
    const int stream = w.AddStream(contents);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Shading << /Gr " +
                           std::to_string(growing) + " 0 R /Sr " + std::to_string(shrinking) +
                           " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    // The cone's straight sides cross each area; points next to them may fall either side.
    *areas = {
        {"growing circles that nearly touch", 50, 600, 250, 200, 24, 40},
        {"shrinking circles that nearly touch", 300, 200, 250, 200, 24, 40},
    };
    return w.Finish(root);
}

TEST(PrintedPattern, RadialShadingOfNearlyTouchingCirclesFillsItsCone)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string pdf = touching_radial_document(&areas);
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// Text filled with a coloured tiling pattern and with an axial shading pattern; the clip of
// the glyphs bounds both. Stems of bold capitals, read inside and around.
std::string patterned_text_document(std::vector<Area>* areas)
{
    kv_test::PDFTestWriter w;
    const int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"
                           " /Encoding /WinAnsiEncoding >>");
    const int tiles = w.AddStream("1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << >>");
    const int shade = w.Add("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace"
                            " /DeviceRGB /Coords [50 0 550 0] /Function << /FunctionType 2"
                            " /Domain [0 1] /C0 [0 0.6 0] /C1 [1 0.5 0] /N 1 >> >> >>");
    const std::string contents =
        "BT /F 200 Tf /Pattern cs /Ti scn 50 550 Td (IHH) Tj ET\n"
        "BT /F 200 Tf /Pattern cs /Sh scn 50 250 Td (HIH) Tj ET\n";
    const int stream = w.AddStream(contents);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F " +
                           std::to_string(font) + " 0 R >> /Pattern << /Ti " +
                           std::to_string(tiles) + " 0 R /Sh " + std::to_string(shade) +
                           " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    // The installed stand-in of the font and the reference's own differ by a point or two at
    // the glyph edges.
    *areas = {
        {"text filled with tiles", 50, 540, 480, 160, 24, 40},
        {"text filled with a shading", 50, 240, 480, 160, 24, 40},
    };
    return w.Finish(root);
}

TEST(PrintedPattern, PatternFilledTextPrintsThePatternInsideTheGlyphs)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string pdf = patterned_text_document(&areas);
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
    if (HasFatalFailure()) {
        return;
    }
    // Inside the first stem: both tile colours appear, never black; outside the glyphs, white.
    int red = 0, blue = 0, other = 0;
    for (double u = 62; u < 88; u += 2.5) {
        for (double v = 560; v < 680; v += 2.5) {
            const Rgb c = printed_at(job.pages[0], u, kPageHeight - v);
            red += c.r > 200 && c.g < 60 && c.b < 60;
            blue += c.b > 200 && c.r < 60 && c.g < 60;
            other += !(c.r > 200 && c.g < 60 && c.b < 60) && !(c.b > 200 && c.r < 60 && c.g < 60) &&
                     !(c.r == 255 && c.g == 255 && c.b == 255);
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 20);
    EXPECT_LT(other, 8);
    const Rgb gap = printed_at(job.pages[0], 50, kPageHeight - 720);
    EXPECT_EQ(gap.r + gap.g + gap.b, 3 * 255);
}

// One page of `contents` over `resources` (the inside of a resource dictionary, with object
// numbers already written into `w`).
std::string one_page(kv_test::PDFTestWriter& w, const std::string& resources,
                     const std::string& contents)
{
    const int stream = w.AddStream(contents);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << " + resources +
                           " >> /Contents " + std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

// Text goes on after a string filled with a tiling pattern as after an ordinary one: the next
// string on the same line, the next line, and a fill-and-stroke string's outline, which
// belongs on its own glyphs.
TEST(PrintedPattern, TextAfterAPatternFilledStringStaysInPlace)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"
                           " /Encoding /WinAnsiEncoding >>");
    const int tiles = w.AddStream("1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>");
    const std::string pdf = one_page(
        w,
        "/Font << /F " + std::to_string(font) + " 0 R >> /Pattern << /P " +
            std::to_string(tiles) + " 0 R >>",
        "BT /F 60 Tf 50 700 Td /Pattern cs /P scn (II) Tj 0 g ( HH) Tj 0 -100 Td (HIH) Tj ET\n"
        "BT /F 60 Tf 2 Tr 4 w 0 0.6 0 RG 50 400 Td /Pattern cs /P scn (HI) Tj 0 g 0 Tr"
        " ( IH) Tj ET\n");
    const std::vector<Area> areas = {
        {"string after the patterned one", 140, 690, 200, 60, 24, 40},
        {"the next line", 40, 590, 200, 60, 24, 40},
        {"outline on its own glyphs", 40, 390, 300, 60, 24, 60},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
    if (HasFatalFailure()) {
        return;
    }
    // Nothing lands below the outlined line, where the tiles' last path would put it.
    int inked = 0;
    for (double u = 2.5; u < 595; u += 5) {
        for (double v = 2.5; v < 340; v += 5) {
            const Rgb c = printed_at(job.pages[0], u, kPageHeight - v);
            inked += c.r + c.g + c.b < 3 * 255;
        }
    }
    EXPECT_EQ(inked, 0);
}

// A shading pattern's BBox lies in the pattern's space, which its Matrix places: the shading
// paints inside the moved box, and only there.
TEST(PrintedPattern, ShadingBBoxLiesInThePatternSpace)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const std::string redBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const int moved = w.Add("<< /PatternType 2 /Matrix [1 0 0 1 300 400] /Shading"
                            " << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0]"
                            " /BBox [0 0 150 100] /Function " + redBlue + " >> >>");
    const int scaled = w.Add("<< /PatternType 2 /Matrix [2 0 0 2 50 100] /Shading"
                             " << /ShadingType 3 /ColorSpace /DeviceRGB"
                             " /Coords [50 50 0 50 50 50] /BBox [10 10 90 90]"
                             " /Extend [true true] /Function " + redBlue + " >> >>");
    const std::string pdf = one_page(
        w,
        "/Pattern << /A " + std::to_string(moved) + " 0 R /B " + std::to_string(scaled) +
            " 0 R >>",
        "/Pattern cs /A scn 250 380 300 150 re f /B scn 40 90 220 220 re f\n");
    const std::vector<Area> areas = {
        {"axial shading in its moved box", 250, 380, 300, 150, 24, 4},
        {"radial shading in its scaled box", 40, 90, 220, 220, 24, 8},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// Radial shadings whose first circle is a point outside the second circle paint the cone
// between them (and its extensions), not the whole clip.
TEST(PrintedPattern, RadialShadingFromAPointOutsideTheEndCirclePaintsACone)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const std::string redBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const int plain = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                            " /Coords [100 600 0 300 650 60] /Function " + redBlue + " >>");
    const int extended = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                               " /Coords [450 300 0 300 250 80] /Extend [true true]"
                               " /Function " + redBlue + " >>");
    const std::string pdf = one_page(
        w,
        "/Shading << /A " + std::to_string(plain) + " 0 R /B " + std::to_string(extended) +
            " 0 R >>",
        "q 50 500 450 300 re W n /A sh Q q 50 100 500 350 re W n /B sh Q\n");
    // The cone's straight sides and the circle cross the areas.
    const std::vector<Area> areas = {
        {"cone from a point", 50, 500, 450, 300, 24, 40},
        {"extended cone from a point", 50, 100, 500, 350, 24, 40},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// Text stroked with a pattern (render modes 1, 2, 5 and 6): the tiles or the shading paint
// through the outline of the glyphs' stroke, never black; the fill of modes 2 and 6 is green.
TEST(PrintedPattern, TextStrokedWithAPatternPaintsThePattern)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"
                           " /Encoding /WinAnsiEncoding >>");
    const int tiles = w.AddStream("1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >>");
    const int shade = w.Add("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace"
                            " /DeviceRGB /Coords [40 0 560 0] /Extend [true true] /Function"
                            " << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1]"
                            " /N 1 >> >> >>");
    std::string contents;
    const char* rows[] = {"/T SCN 1 Tr 40 700", "/S SCN 2 Tr 40 540", "/T SCN 5 Tr 40 380",
                          "/S SCN 6 Tr 40 220"};
    for (const char* row : rows) {
        contents += std::string("q BT /F 110 Tf 8 w 0 1 0 rg /Pattern CS ") + row +
                    " Td (HIHI) Tj ET Q\n";
    }
    const std::string pdf = one_page(
        w,
        "/Font << /F " + std::to_string(font) + " 0 R >> /Pattern << /T " +
            std::to_string(tiles) + " 0 R /S " + std::to_string(shade) + " 0 R >>",
        contents);
    // The stand-in font and the reference's differ by a point or two at every glyph edge.
    const std::vector<Area> areas = {
        {"mode 1 with tiles", 30, 690, 330, 100, 24, 80},
        {"mode 2 with a shading", 30, 530, 330, 100, 24, 80},
        {"mode 5 with tiles", 30, 370, 330, 100, 24, 80},
        {"mode 6 with a shading", 30, 210, 330, 100, 24, 80},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
    if (HasFatalFailure()) {
        return;
    }
    int black = 0, red = 0, blue = 0;
    for (double u = 30; u < 360; u += 0.7) {
        for (double v = 210; v < 790; v += 0.9) {
            const Rgb c = printed_at(job.pages[0], u, kPageHeight - v);
            black += c.r + c.g + c.b < 3 * 40;
            red += c.r > 200 && c.g < 60 && c.b < 60;
            blue += c.b > 200 && c.r < 60 && c.g < 60;
        }
    }
    EXPECT_EQ(black, 0);
    EXPECT_GT(red, 1000);
    EXPECT_GT(blue, 1000);
}

// Radial shadings of circles apart, under a fill alpha of one half over a green bar: each point
// of the shading blends once, as one object, with no darker seams where ring pieces overlap,
// through sh and through a shading pattern.
TEST(PrintedPattern, RadialShadingUnderAlphaBlendsEachPointOnce)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const std::string redBlue =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
    const int extended = w.Add("<< /ShadingType 3 /ColorSpace /DeviceRGB"
                               " /Coords [100 600 20 350 650 80] /Extend [true true]"
                               " /Function " + redBlue + " >>");
    const int half = w.Add("<< /Type /ExtGState /ca 0.5 /CA 0.5 >>");
    const int pattern = w.Add("<< /PatternType 2 /Shading << /ShadingType 3 /ColorSpace"
                              " /DeviceRGB /Coords [150 250 10 400 250 90] /Function " +
                              redBlue + " >> >>");
    const std::string pdf = one_page(
        w,
        "/Shading << /A " + std::to_string(extended) + " 0 R >> /ExtGState << /G " +
            std::to_string(half) + " 0 R >> /Pattern << /P " + std::to_string(pattern) +
            " 0 R >>",
        "0 1 0 rg 50 150 500 80 re f 50 550 500 40 re f\n"
        "q /G gs 50 500 500 300 re W n /A sh Q\n"
        "q /G gs /Pattern cs /P scn 50 100 500 300 re f Q\n");
    // The cone's sides and the circles' outlines cross the areas.
    const std::vector<Area> areas = {
        {"extended radial shading under alpha", 50, 500, 500, 300, 24, 40},
        {"radial shading pattern under alpha", 50, 100, 500, 300, 24, 40},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// Share of the points of an area (PDF points from the bottom) that `is` picks out, printed and
// in the reference render, on a grid finer than the cells and out of step with them.
struct Shares {
    double printed, reference;
};

template <class Pick>
Shares inked_shares(const kqpp::Page& page, const Reference& ref, double x, double y, double w,
                    double h, Pick is)
{
    int printed = 0, reference = 0, all = 0;
    for (double u = x + 0.05; u < x + w; u += 0.37) {
        for (double v = y + 0.05; v < y + h; v += 0.41) {
            const double py = kPageHeight - v;
            printed += is(printed_at(page, u, py));
            reference += is(ref.At(u, py));
            ++all;
        }
    }
    return {double(printed) / all, double(reference) / all};
}

// Tiling fills of very many tiles print whole: a pattern whose 20-point cells are filled with a
// pattern of half-point cells (276,000 inner tiles in all) prints as far down the page as up,
// where a budget of tiles shared by the nested fills left the lower cells empty (and a single
// fill of that many tiles printed nothing).
TEST(PrintedPattern, TilingFillsOfManyTilesPrintWhole)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int inner = w.AddStream("0 0 1 rg 0 0 0.25 0.25 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 0.5 0.5] /XStep 0.5 /YStep 0.5 /Resources << >>");
    const int outer = w.AddStream("/Pattern cs /I scn 0 0 10 10 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources"
                                  " << /Pattern << /I " + std::to_string(inner) + " 0 R >> >>");
    const std::string pdf = one_page(w, "/Pattern << /O " + std::to_string(outer) + " 0 R >>",
                                     "/Pattern cs /O scn 0 380 600 460 re f\n");
    constexpr int kDpi = 300;
    const std::string path = "/tmp/kv-many-tiles-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    Reference reference;
    const bool rendered = reference_render::Render(path, kDpi, 3, &reference);
    filter_run::FilterResult run = filter_run::RunFilter(
        {"42", "user", "title", "1", "Resolution=" + std::to_string(kPrintDpi) + "dpi", path});
    std::remove(path.c_str());
    ASSERT_TRUE(rendered);
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), 1u);
    auto blue = [](const Rgb& c) { return c.b > 200 && c.r < 80 && c.g < 80; };
    struct Band {
        const char* what;
        double y, h;
    };
    const Band bands[] = {
        {"nested cells, top", 740, 80},
        {"nested cells, bottom", 400, 80},
    };
    for (const Band& b : bands) {
        const Shares s = inked_shares(job.pages[0], reference, 20, b.y, 555, b.h, blue);
        // A sixteenth of each outer cell is blue; the reference grows tiny squares by its own
        // pixel rule, so only the order of the share is held.
        EXPECT_GT(s.reference, 0.02) << b.what;
        EXPECT_GT(s.printed, s.reference * 0.5) << b.what;
        EXPECT_LT(s.printed, s.reference * 2 + 0.02) << b.what;
    }
}

// A page drawn by cairo (y down from the top, in points): a linear gradient padded at both
// ends, a radial gradient, a mesh of two patches and a repeating surface pattern.
std::string cairo_document(std::vector<Area>* areas)
{
    const std::string bytes = cairo_pdf::Document(595, 842, [&](cairo_t* cr) {
        cairo_pattern_t* linear = cairo_pattern_create_linear(100, 0, 200, 0);
        cairo_pattern_add_color_stop_rgb(linear, 0, 0.9, 0.1, 0.1);
        cairo_pattern_add_color_stop_rgb(linear, 0.5, 1, 1, 0);
        cairo_pattern_add_color_stop_rgb(linear, 1, 0.1, 0.2, 0.9);
        cairo_pattern_set_extend(linear, CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 50, 50, 200, 150);
        cairo_set_source(cr, linear);
        cairo_fill(cr);
        cairo_pattern_destroy(linear);

        cairo_pattern_t* radial = cairo_pattern_create_radial(425, 125, 10, 425, 125, 70);
        cairo_pattern_add_color_stop_rgb(radial, 0, 1, 1, 1);
        cairo_pattern_add_color_stop_rgb(radial, 1, 0, 0.4, 0);
        cairo_pattern_set_extend(radial, CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 300, 50, 250, 150);
        cairo_set_source(cr, radial);
        cairo_fill(cr);
        cairo_pattern_destroy(radial);

        cairo_pattern_t* mesh = cairo_pattern_create_mesh();
        cairo_mesh_pattern_begin_patch(mesh);
        cairo_mesh_pattern_move_to(mesh, 50, 250);
        cairo_mesh_pattern_curve_to(mesh, 100, 230, 150, 270, 250, 250);
        cairo_mesh_pattern_line_to(mesh, 250, 400);
        cairo_mesh_pattern_curve_to(mesh, 180, 380, 120, 420, 50, 400);
        cairo_mesh_pattern_line_to(mesh, 50, 250);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, 1, 0, 0);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, 0, 1, 0);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, 0, 0, 1);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 3, 1, 1, 0);
        cairo_mesh_pattern_end_patch(mesh);
        cairo_mesh_pattern_begin_patch(mesh);
        cairo_mesh_pattern_move_to(mesh, 300, 250);
        cairo_mesh_pattern_line_to(mesh, 550, 250);
        cairo_mesh_pattern_line_to(mesh, 425, 400);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 0, 0, 1, 1);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 1, 1, 0, 1);
        cairo_mesh_pattern_set_corner_color_rgb(mesh, 2, 0.2, 0.2, 0.2);
        cairo_mesh_pattern_end_patch(mesh);
        cairo_rectangle(cr, 0, 220, 595, 220);
        cairo_set_source(cr, mesh);
        cairo_fill(cr);
        cairo_pattern_destroy(mesh);

        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
        cairo_t* tc = cairo_create(tile);
        cairo_set_source_rgb(tc, 1, 1, 1);
        cairo_paint(tc);
        cairo_set_source_rgb(tc, 0.8, 0, 0.4);
        cairo_rectangle(tc, 0, 0, 10, 10);
        cairo_fill(tc);
        cairo_set_source_rgb(tc, 0, 0.5, 0.2);
        cairo_rectangle(tc, 10, 10, 10, 10);
        cairo_fill(tc);
        cairo_destroy(tc);
        cairo_pattern_t* repeat = cairo_pattern_create_for_surface(tile);
        cairo_pattern_set_extend(repeat, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(repeat, CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 50, 480, 200, 150);
        cairo_set_source(cr, repeat);
        cairo_fill(cr);
        cairo_pattern_destroy(repeat);
        cairo_surface_destroy(tile);

        cairo_show_page(cr);
    });
    // Areas in PDF points from the bottom (cairo's y from the top turned over).
    *areas = {
        {"cairo linear gradient", 50, 842 - 200, 200, 150, 24},
        {"cairo radial gradient", 300, 842 - 200, 250, 150, 24, 6},
        {"cairo mesh, curved patch", 50, 842 - 420, 200, 170, 24, 16},
        {"cairo mesh, triangle patch", 300, 842 - 400, 250, 150, 24, 16},
        {"cairo repeating image", 50, 842 - 630, 200, 150, 24, 8},
    };
    return bytes;
}

TEST(PrintedPattern, CairoDocumentShadingsAndPatternsPrintInPlace)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string pdf = cairo_document(&areas);
    // What cairo wrote is what is being checked: shadings of the axial, radial and patch
    // kinds and a tiling pattern.
    for (const char* entry : {"/ShadingType 2", "/ShadingType 3", "/PatternType 1"}) {
        EXPECT_NE(pdf.find(entry), std::string::npos) << entry;
    }
    EXPECT_TRUE(pdf.find("/ShadingType 6") != std::string::npos ||
                pdf.find("/ShadingType 7") != std::string::npos);
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

// A page that Ghostscript's PDF writer made from PostScript (shfill of types 1, 4, 5 and 6,
// coloured and uncoloured tiling patterns); the fixture and its source sit beside this test.
TEST(PrintedPattern, PostScriptConvertedShadingsPrintInPlace)
{
    if (!have_reference_renderer()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    const std::string pdf = kv_test::ReadFile(std::string(KV_E2E_FIXTURES) + "/ps-shadings.pdf");
    ASSERT_FALSE(pdf.empty());
    const std::vector<Area> areas = {
        {"triangle mesh", 50, 650, 200, 150, 24, 16},
        {"lattice mesh", 300, 650, 250, 150, 24, 8},
        {"Coons patch", 20, 420, 250, 210, 24, 24},
        {"function shading", 300, 450, 250, 150, 24, 4},
        // Each cell holds a triangle of 6 points, which the reference's pixels of a point
        // touch all round.
        {"coloured tiling pattern", 50, 250, 200, 150, 24, 32},
        {"uncoloured tiling pattern", 300, 250, 250, 150, 24, 8},
    };
    kqpp::Job job;
    expect_areas_match(pdf, areas, &job);
}

}  // namespace

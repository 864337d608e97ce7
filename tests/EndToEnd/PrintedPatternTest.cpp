// Shaded and patterned pages print as a reference renderer (Ghostscript) draws the same PDF:
// axial, radial and function-based shadings with Extend, shading patterns with a Background,
// coloured and uncoloured tiling patterns, each read on a grid of points in its area; a
// stroke with a shading pattern paints its outline only.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"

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

struct Rgb {
    int r, g, b;
};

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
        "/Pattern CS /Sp SCN 12 w 350 60 150 120 re S\n";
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
    };
    return w.Finish(root);
}

// The printed page in RGBX planes, read at PDF points from the top-left.
Rgb printed_at(const kqpp::Page& page, double x, double y)
{
    const int margin = 200 * kPrintDpi / 1200;
    const int column = static_cast<int>(x / 72 * kPrintDpi) - margin;
    const int line = static_cast<int>(y / 72 * kPrintDpi) - margin;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane == -1 && line >= int(r.firstLine) && line < int(r.firstLine + r.lines) &&
            column >= 0 && column < int(r.width) && !r.bytes.empty()) {
            const uint8_t* p = r.bytes.data() + size_t(line - r.firstLine) * r.rowBytes +
                               size_t(column) * 4;
            return {p[0], p[1], p[2]};
        }
    }
    return {255, 255, 255};
}

struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb At(double x, double y) const
    {
        const int c = int(x / 72 * kReferenceDpi), l = int(y / 72 * kReferenceDpi);
        if (c < 0 || l < 0 || c >= width || l >= height) {
            return {255, 255, 255};
        }
        const uint8_t* p = rgb.data() + (size_t(l) * size_t(width) + size_t(c)) * 3;
        return {p[0], p[1], p[2]};
    }
};

bool render_reference(const std::string& pdf, Reference* ref)
{
    const std::string ppm = pdf + ".ppm";
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" +
                                std::to_string(kReferenceDpi) + " -sOutputFile=" + ppm + " " +
                                pdf + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    const std::string bytes = kv_test::ReadFile(ppm);
    std::remove(ppm.c_str());
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < bytes.size()) {
            const char c = bytes[pos];
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') {
                    ++pos;
                }
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!t.empty()) {
                    break;
                }
                ++pos;
            } else {
                t.push_back(c);
                ++pos;
            }
        }
        return t;
    };
    if (token() != "P6") {
        return false;
    }
    ref->width = std::atoi(token().c_str());
    ref->height = std::atoi(token().c_str());
    if (token() != "255") {
        return false;
    }
    const size_t start = pos + 1;
    const size_t size = size_t(ref->width) * size_t(ref->height) * 3;
    if (bytes.size() < start + size) {
        return false;
    }
    ref->rgb.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return true;
}

TEST(PrintedPattern, ShadingsAndTilesMatchTheReferenceRender)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Area> areas;
    const std::string path = "/tmp/kv-patterns-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, shading_document(&areas)));
    Reference reference;
    const bool rendered = render_reference(path, &reference);
    filter_run::FilterResult run = filter_run::RunFilter(
        {"42", "user", "title", "1", "Resolution=" + std::to_string(kPrintDpi) + "dpi", path});
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    ASSERT_TRUE(rendered);
    ASSERT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error))
        << error;
    ASSERT_EQ(job.pages.size(), 1u);

    for (const Area& a : areas) {
        int bad = 0, painted = 0;
        std::string first;
        // Points in the middle of 2.5-point cells, off the tile edges of the patterns.
        for (double u = a.x + 2.5; u < a.x + a.w; u += 5) {
            for (double v = a.y + 2.5; v < a.y + a.h; v += 5) {
                const double px = u, py = kPageHeight - v;
                const Rgb want = reference.At(px, py);
                const Rgb got = printed_at(job.pages[0], px, py);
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
    // The shading-pattern stroke paints its outline in one colour of the shading and leaves
    // the inside of the path alone.
    const Rgb outline = printed_at(job.pages[0], 350, kPageHeight - 120);
    EXPECT_LT(outline.r + outline.g + outline.b, 3 * 250);
    for (double u = 370; u < 490; u += 10) {
        for (double v = 80; v < 170; v += 10) {
            const Rgb inside = printed_at(job.pages[0], u, kPageHeight - v);
            EXPECT_EQ(inside.r + inside.g + inside.b, 3 * 255) << u << " " << v;
        }
    }
}

}  // namespace

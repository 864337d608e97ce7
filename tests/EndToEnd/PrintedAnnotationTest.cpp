// Annotations on the printed sheet: a filled form's fields, a checked box whose appearance state
// is chosen by /AS, a stamp whose appearance is turned by its own matrix, and annotations that
// must not print (hidden, not marked to print, no appearance). The decoded printer stream is
// compared with the reference renderer's print of the same file.
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using reference_render::Rgb;

constexpr double kPageHeight = 842;
constexpr int kDpi = 1200;         // colour jobs at 1200 dpi travel as RGBX bands
constexpr int kReferenceDpi = 150;

std::string form_document()
{
    kv_test::PDFTestWriter w;
    auto appearance = [&](const std::string& box, const std::string& content,
                          const std::string& extra = "") {
        return std::to_string(w.AddStream(content, {}, "/Type /XObject /Subtype /Form /BBox " +
                                                           box + " " + extra));
    };
    // A text field filled in: its value drawn as a dark-blue bar inside a framed box.
    const std::string field = appearance(
        "[0 0 200 40]", "0.9 0.9 1 rg 0 0 200 40 re f 0 0 0.5 rg 10 12 120 16 re f");
    // A check box: "Yes" is green, "Off" red; /AS picks "Yes".
    const std::string yes = appearance("[0 0 30 30]", "0 0.6 0 rg 3 3 24 24 re f");
    const std::string off = appearance("[0 0 30 30]", "1 0 0 rg 3 3 24 24 re f");
    // A stamp drawn upright in a 100 x 50 box and turned a quarter by its matrix: on the page it
    // stands 50 wide and 100 tall, fitted to a 100 x 200 rectangle. Its matrix takes (x, y) to
    // (50 - y, x): the inked left half (x < 50) ends up as the lower half of the rectangle.
    const std::string stamp =
        appearance("[0 0 100 50]", "0.8 0 0.8 rg 0 0 50 50 re f", "/Matrix [0 1 -1 0 50 0]");
    // Appearances that must not print.
    const std::string black = appearance("[0 0 10 10]", "0 g 0 0 10 10 re f");
    const int contents = w.AddStream("0.5 g 40 40 515 4 re f\n");
    const int pages = w.Reserve();
    const std::string annots =
        "[<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /F 4 /Rect [100 700 300 740] /AP << /N " +
        field + " 0 R >> >>"
        " << /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /F 4 /Rect [100 600 130 630] /AS /Yes"
        " /AP << /N << /Yes " + yes + " 0 R /Off " + off + " 0 R >> >> >>"
        " << /Type /Annot /Subtype /Stamp /F 4 /Rect [350 450 450 650] /AP << /N " + stamp +
        " 0 R >> >>"
        " << /Type /Annot /Subtype /Square /F 6 /Rect [100 300 200 400] /AP << /N " + black +
        " 0 R >> >>"
        " << /Type /Annot /Subtype /Square /F 0 /Rect [250 300 350 400] /AP << /N " + black +
        " 0 R >> >>"
        " << /Type /Annot /Subtype /Square /F 4 /Rect [400 300 500 400] >>]";
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Annots " + annots + " /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    return w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= 48 && std::abs(a.g - b.g) <= 48 && std::abs(a.b - b.b) <= 48;
}

TEST(PrintedAnnotation, FieldsAndStampsPrintTheirAppearanceAsTheReferencePrintsThem)
{
    const std::string pdf = form_document();
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("annot", pdf,
                                   {"42", "user", "title", "1",
                                    "Resolution=" + std::to_string(kDpi) + "dpi"}),
        &job));
    ASSERT_EQ(job.pages.size(), 1u);

    // Points (y up from the paper's bottom edge) and what each must show.
    struct Point {
        const char* what;
        double x, y;
        Rgb want;
    } points[] = {
        {"the filled field's value", 150, 720, {0, 0, 128}},
        {"the field's box beside it", 280, 720, {230, 230, 255}},
        {"the check box in its Yes state", 115, 615, {0, 153, 0}},
        {"the turned stamp's inked half, below", 400, 500, {204, 0, 204}},
        {"the turned stamp's empty half, above", 400, 600, {255, 255, 255}},
        {"a hidden annotation", 150, 350, {255, 255, 255}},
        {"an annotation not marked to print", 300, 350, {255, 255, 255}},
        {"an annotation without an appearance", 450, 350, {255, 255, 255}},
        {"the page's own content", 300, 42, {128, 128, 128}},
    };
    for (const Point& p : points) {
        const Rgb got = reference_render::PrintedAt(job.pages[0], p.x, kPageHeight - p.y, kDpi);
        EXPECT_TRUE(near(got, p.want))
            << p.what << ": printed " << got.r << " " << got.g << " " << got.b;
    }

    if (!reference_render::Available()) {
        GTEST_SKIP() << "no reference renderer";
    }
    const std::string path = "/tmp/kv-annot-ref-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    reference_render::Picture reference;
    const bool rendered = reference_render::Render(path, kReferenceDpi, 3, &reference, "-dPrinted");
    std::remove(path.c_str());
    ASSERT_TRUE(rendered);
    // Every 4 points over the sheet's printable part; edges may differ by a pixel.
    int compared = 0, differ = 0, inked = 0;
    for (double y = 20; y < kPageHeight - 20; y += 4) {
        for (double x = 20; x < 575; x += 4) {
            const Rgb want = reference.At(x, y);
            const Rgb got = reference_render::PrintedAt(job.pages[0], x, y, kDpi);
            ++compared;
            inked += want.r + want.g + want.b < 720 ? 1 : 0;
            differ += near(got, want) ? 0 : 1;
        }
    }
    EXPECT_GT(inked, 500) << "the reference shows the annotations";
    EXPECT_LT(differ, compared / 200) << differ << " of " << compared << " points differ";
}

}  // namespace

// Pages whose work has no natural bound end as drawn so far, with a WARNING line and exit 0:
// a few kilobytes of forms that fan out, a Type 3 glyph that shows itself. Damaged objects in
// content cost only their own operator: the rest of the page prints.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "PDFFile.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::string stream_object(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::string one_page(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& extra)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
            " /Contents 4 0 R >>",
        stream_object("", content)};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return kv_test::PDFFile(objects);
}

// Ten forms (objects 5 to 14), each drawing the next ten times.
std::string fan_out_pdf()
{
    std::vector<std::string> forms;
    for (int level = 0; level < 10; ++level) {
        std::string body = "0 0 1 rg 0 0 10 10 re f";
        std::string res = "<< >>";
        if (level < 9) {
            body.clear();
            for (int i = 0; i < 10; ++i) {
                body += "q 0.9 0 0 0.9 " + std::to_string(i) + " " + std::to_string(i) +
                        " cm /X Do Q\n";
            }
            res = "<< /XObject << /X " + std::to_string(6 + level) + " 0 R >> >>";
        }
        forms.push_back(stream_object(
            "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + res, body));
    }
    return one_page("/X Do", "<< /XObject << /X 5 0 R >> >>", forms);
}

std::string self_showing_glyph_pdf()
{
    return one_page(
        "BT /T 200 Tf 100 300 Td (a) Tj ET", "<< /Font << /T 5 0 R >> >>",
        {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
         "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
         "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
         "/Widths [1000] /Resources << /Font << /T 5 0 R >> >> >>",
         stream_object("", "0 0 0 0 1000 1000 d1 0 0 100 100 re f BT /T 0.5 Tf (aa) Tj ET")});
}

TEST(BoundedWork, PagesWithoutBoundEndAtTheBudgetWithAWarning)
{
    struct Case {
        const char* why;
        std::string pdf;
    };
    const Case cases[] = {
        {"a 4 KB form that fans out ten ways for ten levels", fan_out_pdf()},
        {"a Type 3 glyph that shows itself twice", self_showing_glyph_pdf()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto start = std::chrono::steady_clock::now();
        const filter_run::FilterResult run = printed_job::PrintDocument(
            "bounded-work", c.pdf, {"62", "user", "title", "1", "Resolution=300dpi"});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kqpp::Job job;
        ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_NE(run.err.find("WARNING: page 1 runs more than"), std::string::npos) << run.err;
        // Unbounded, each ran for minutes; a loaded machine (or the sanitizer) may take a while.
        EXPECT_LT(seconds, 60.0);
    }
}

TEST(BoundedWork, DamagedObjectsLoseOnlyTheirOperator)
{
    // Four squares, each after a damaged object: a reference renderer prints all four.
    const std::string content =
        "0 0 1 rg 50 50 100 100 re f\n"
        "[1 2 3 0 d\n"
        "1 0 0 rg 200 50 100 100 re f\n"
        "<41 42 zz\n"
        "0 1 0 rg 350 50 100 100 re f\n"
        "/Span << /MCID 0 BDC\n"
        "0 0 0 rg 50 200 100 100 re f EMC\n";
    const filter_run::FilterResult run = printed_job::PrintDocument(
        "damaged-objects", job_test::MakePDF({content}),
        {"63", "user", "title", "1", "Resolution=300dpi"});
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), 1u);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> rgb =
        kqpp::ComposePage(job.settings, job.pages[0], 0, 0, &width, &height);
    long blue = 0, red = 0, green = 0, black = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        blue += r < 80 && g < 80 && b > 160;
        red += r > 160 && g < 80 && b < 80;
        green += r < 80 && g > 160 && b < 80;
        black += r < 60 && g < 60 && b < 60;
    }
    // Each square is about 417 x 417 dots at 300 dpi.
    for (long dots : {blue, red, green, black}) {
        EXPECT_GT(dots, 150000);
    }
}

}  // namespace

// Bounded work in the interpreter: a page runs at most its operator budget (forms that fan out
// and Type 3 glyphs that show themselves included), a raised cancel flag stops interpretation
// at the next operator, and damaged arrays, hex strings and dictionaries cost only the operator
// they belong to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPTKPCancelManager.h"
#include "Gfx.h"
#include "InterpPageRun.h"
#include "InterpRecordingDev.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "PDFTestDocument.h"
#include "PDFTestJBIG2.h"
#include "PDFTestWriter.h"

namespace {

using interptest::PageRun;
using interptest::RecordingDev;

// Draws Type 3 glyphs by running their procedures.
class Type3Dev : public RecordingDev {
public:
    bool interpretType3Chars() override { return true; }
};

// A page whose resources are given whole, with the writer's extra objects.
struct DocumentRun {
    Type3Dev dev;
    DocumentRun() = default;
    explicit DocumentRun(COutputDev* device) : out(device) {}
    COutputDev* out = &dev;
    uint64_t operators = 0;
    bool exhausted = false;

    void Run(kv_test::PDFTestWriter* w, const std::string& content, const std::string& resources,
             uint64_t budget)
    {
        const int contents = w->AddStream(content);
        const int pages = w->Reserve();
        const int page = w->Add("<< /Type /Page /Parent " + std::to_string(pages) +
                                " 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                                " /Contents " + std::to_string(contents) + " 0 R >>");
        w->Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        kv_test::TestDocument doc(
            w->Finish(w->Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>")));
        ASSERT_TRUE(doc);
        PDFCatalog catalog(doc.get(), nullptr);
        PDFPage* p = catalog.GetPage(1);
        ASSERT_NE(p, nullptr);
        Gfx gfx(out, 1, p, 72, p->GetBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.setOperatorBudget(budget);
        gfx.display(p->GetContents());
        operators = gfx.operatorCount();
        exhausted = gfx.budgetExhausted();
    }
    int Fills() const
    {
        int n = 0;
        for (const std::string& l : dev.log) {
            n += l.rfind("fill ", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

// Ten forms, each drawing the next one ten times: 10^10 rectangles unbounded.
std::string fan_out_resources(kv_test::PDFTestWriter* w)
{
    int next = 0;
    for (int level = 9; level >= 0; --level) {
        std::string body;
        std::string res = "<< >>";
        if (level == 9) {
            body = "0 0 10 10 re f";
        } else {
            for (int i = 0; i < 10; ++i) {
                body += "q 1 0 0 1 " + std::to_string(i) + " 0 cm /X Do Q ";
            }
            res = "<< /XObject << /X " + std::to_string(next) + " 0 R >> >>";
        }
        next = w->AddStream(body, {},
                            "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources " + res);
    }
    return "<< /XObject << /X " + std::to_string(next) + " 0 R >> >>";
}

// A Type 3 glyph that fills a square and shows itself twice, at half size.
std::string self_showing_glyph_resources(kv_test::PDFTestWriter* w)
{
    const int font = w->Reserve();
    const int proc = w->AddStream("0 0 0 0 1000 1000 d1 0 0 100 100 re f BT /T 0.5 Tf (aa) Tj ET");
    w->Set(font, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
                 "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a " +
                     std::to_string(proc) +
                     " 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
                     "/FirstChar 97 /LastChar 97 /Widths [1000] /Resources << /Font << /T " +
                     std::to_string(font) + " 0 R >> >> >>");
    return "<< /Font << /T " + std::to_string(font) + " 0 R >> >>";
}

TEST(InterpBoundedWork, FanOutAndSelfShowingContentStopAtTheBudget)
{
    constexpr uint64_t kBudget = 20000;
    struct Case {
        const char* why;
        std::string (*resources)(kv_test::PDFTestWriter*);
        const char* content;
    };
    const Case cases[] = {
        {"a form that fans out ten ways for ten levels", fan_out_resources, "/X Do"},
        {"a Type 3 glyph that shows itself twice", self_showing_glyph_resources,
         "BT /T 100 Tf 10 10 Td (a) Tj ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        kv_test::PDFTestWriter w;
        const std::string resources = c.resources(&w);
        DocumentRun run;
        run.Run(&w, std::string(c.content) + " 0 0 5 5 re f", resources, kBudget);
        EXPECT_TRUE(run.exhausted);
        // The page ended where the budget ran out: what came before was drawn, nothing after.
        EXPECT_GT(run.Fills(), 100);
        EXPECT_LT(run.Fills(), int(kBudget));
        EXPECT_LT(run.operators, kBudget + 100);  // one operator's charge past it at most
    }
}

TEST(InterpBoundedWork, OrdinaryPagesStayFarBelowTheBudget)
{
    // Forms drawn a few times and a long text line run to their end.
    kv_test::PDFTestWriter w;
    const int form = w.AddStream("0 0 10 10 re f", {},
                                 "/Type /XObject /Subtype /Form /BBox [0 0 20 20]");
    std::string content;
    for (int i = 0; i < 50; ++i) {
        content += "q 1 0 0 1 " + std::to_string(i) + " 0 cm /X Do Q ";
    }
    DocumentRun run;
    run.Run(&w, content, "<< /XObject << /X " + std::to_string(form) + " 0 R >> >>",
            kGfxPageOperatorBudget);
    EXPECT_FALSE(run.exhausted);
    EXPECT_EQ(run.Fills(), 50);
}

TEST(InterpBoundedWork, LargeAreasCountAgainstTheBudget)
{
    // Whole-page fills cost the rasteriser far more than small ones: the same number of
    // operators runs out of a budget the small fills stay within.
    std::string small, large;
    for (int i = 0; i < 200; ++i) {
        small += "0 0 1 1 re f ";
        large += "0 0 612 792 re f ";
    }
    PageRun smallRun("", false);
    smallRun.gfx->setOperatorBudget(2000);
    smallRun.Display(small);
    PageRun largeRun("", false);
    largeRun.gfx->setOperatorBudget(2000);
    largeRun.Display(large);
    EXPECT_FALSE(smallRun.gfx->budgetExhausted());
    EXPECT_TRUE(largeRun.gfx->budgetExhausted());
    EXPECT_LT(largeRun.Count("fill "), 200);
}

// Reads each image mask's data whole, as a printing device does, and counts the masks.
class ReadingDev : public Type3Dev {
public:
    void drawImageMask(GfxState*, Object*, PDFStream* str, int, int, int, int) override
    {
        str->reset();
        masks += str->GetLength() > 0 ? 1 : 0;
        str->close();
    }
    int masks = 0;
};

TEST(InterpBoundedWork, DecodingImagesCountsAgainstTheBudget)
{
    // Ten small placements of images that decode to many samples from few bytes: their area
    // costs next to nothing, their decoding the most. The page ends after a few.
    const std::string zeros(size_t(2000) * 2000 / 8, '\0');
    const kv_test::JBIG2Bitmap blank(2000, 2000);
    struct Case {
        const char* why;
        std::string data;
        std::vector<std::string> filters;
    } cases[] = {
        {"Flate samples", zeros, {"FlateDecode"}},
        {"a JBIG2 region", kv_test::JBIG2GenericPage(blank), {"JBIG2Decode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        kv_test::PDFTestWriter w;
        const int image = w.AddStream(c.data, c.filters,
                                      "/Type /XObject /Subtype /Image /Width 2000 /Height 2000 "
                                      "/ImageMask true");
        std::string content;
        for (int i = 0; i < 10; ++i) {
            content += "q 10 0 0 10 " + std::to_string(i * 10) + " 0 cm /I Do Q ";
        }
        ReadingDev reading;
        DocumentRun run(&reading);
        // Room for the operators and two images of Flate bytes; the JBIG2 decoder works in a
        // region and a page, eight pixels a byte.
        run.Run(&w, content + "0 0 5 5 re f",
                "<< /XObject << /I " + std::to_string(image) + " 0 R >> >>",
                1000 + 2 * zeros.size() / kGfxDecodedSamplesPerOperator);
        EXPECT_TRUE(run.exhausted);
        EXPECT_GE(reading.masks, 1);
        EXPECT_LE(reading.masks, 3);
        EXPECT_EQ(run.Fills(), 0) << "the page ends as drawn";
    }
}

TEST(InterpBoundedWork, CancelStopsAtTheNextOperator)
{
    PageRun run("", false);
    gIsAbort.store(1);
    run.Display("0 0 1 1 re f 0 0 2 2 re f");
    gIsAbort.store(0);
    EXPECT_TRUE(run.gfx->stopped());
    EXPECT_EQ(run.Count("fill "), 0);
    // Nothing runs on that page any more, not even nested content.
    run.Display("0 0 1 1 re f");
    EXPECT_EQ(run.Count("fill "), 0);
}

TEST(InterpBoundedWork, DamagedObjectsCostOnlyTheirOperator)
{
    struct Case {
        const char* why;
        const char* damaged;
    };
    const Case cases[] = {
        {"an array never closed", "[3 2 0 d"},
        {"an array never closed, shown", "BT [(a) 5 (b) TJ ET"},
        {"a hex string broken by other bytes", "<41 42 zz> Tj"},
        {"a dictionary never closed", "/Span << /MCID 0 BDC"},
        {"an array never closed inside a dictionary", "/Span << /A [1 2 >> BDC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run(std::string("0 0 10 10 re f ") + c.damaged +
                    " 20 0 10 10 re f 1 0 0 rg 40 0 10 10 re f");
        EXPECT_EQ(run.Count("fill "), 3);
        EXPECT_TRUE(run.Has("updateFillColor"));
    }
}

}  // namespace

// PDFs made by other programs interpret to the end; damaged content never stops the page.
#include <gtest/gtest.h>

#include <algorithm>

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CPDFDataManager.h"
#include "CairoPDF.h"
#include "Gfx.h"
#include "InterpRecordingDev.h"
#include "InterpRecordingTwoPass.h"
#include "InterpTestSupport.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"

using interptest::MemStream;
using interptest::RecordingDev;

namespace {

// Two pages drawn with cairo: a red box, a dashed half-transparent curve, a gradient; then text
// and an image.
std::string CairoDocument()
{
    return cairo_pdf::Document(200, 300, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 10, 10, 50, 40);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
        cairo_set_line_width(cr, 3);
        const double dash[2] = {4, 2};
        cairo_set_dash(cr, dash, 2, 1);
        cairo_move_to(cr, 20, 100);
        cairo_curve_to(cr, 40, 150, 80, 50, 120, 100);
        cairo_stroke(cr);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 200, 0);
        cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 0);
        cairo_pattern_add_color_stop_rgb(g, 1, 0, 1, 1);
        cairo_set_source(cr, g);
        cairo_rectangle(cr, 0, 200, 200, 50);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        cairo_show_page(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_move_to(cr, 10, 50);
        cairo_show_text(cr, "Hello");
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
        cairo_set_source_surface(cr, img, 50, 50);
        cairo_paint(cr);
        cairo_surface_destroy(img);
    });
}

struct PageLog {
    std::vector<std::string> lines;
    int ops = 0;  // drawing operations reported to the pre-scan record
    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& l : lines) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

// Interprets every page as the job does: the page's run inside one saveState/restoreState.
std::vector<PageLog> InterpretAll(CGPDFDocumentRef doc, double dpi = 72)
{
    std::vector<PageLog> logs;
    PDFCatalog catalog(doc, nullptr);
    for (int n = 1; n <= catalog.GetNumWalkedPages(); ++n) {
        PDFPage* page = catalog.GetPage(n);
        RecordingDev dev;
        interptest::RecordingTwoPass record;
        {
            Gfx gfx(&dev, n, page, dpi, page->GetBox(), 1, page->GetCropBox(), 0, nullptr,
                    &record);
            gfx.saveState();
            gfx.display(page->GetContents());
            gfx.restoreState();
        }
        logs.push_back({dev.log, record.ops});
    }
    return logs;
}

}  // namespace

TEST(InterpRealPdf, CairoPagesReachTheDevice)
{
    kv_test::TestDocument doc(CairoDocument());
    ASSERT_TRUE(doc);
    const std::vector<PageLog> pages = InterpretAll(doc.get());
    ASSERT_EQ(pages.size(), 2u);
    const PageLog& p1 = pages[0];
    EXPECT_TRUE(p1.Has("updateCTM 1 0 0 -1 0 300 ctm=1 0 0 -1 0 300"));
    EXPECT_TRUE(p1.Has("updateFillColor mode=2 [65536 0 0]"));
    EXPECT_TRUE(p1.Has("fill 10,10 60,10 60,50 10,50 10,10 h"));
    EXPECT_TRUE(p1.Has("updateStrokeColor mode=2 [0 0 65536]"));
    EXPECT_TRUE(p1.Has("updateFillOpacity 0.5"));
    EXPECT_TRUE(p1.Has("updateLineDash [4 2] 1"));
    EXPECT_TRUE(p1.Has("updateLineWidth 3"));
    EXPECT_TRUE(p1.Has("stroke 20,100 c40,150 c80,50 120,100"));
    EXPECT_TRUE(p1.Has("clip 0 50 200 100"));  // the gradient's area, in device space
    for (const PageLog& p : pages) {
        EXPECT_EQ(p.Count("saveState"), p.Count("restoreState"));
        EXPECT_EQ(p.lines.back(), "finalizePage");
    }
    EXPECT_TRUE(pages[1].Has("updateTextMat 10 0 0 -10 10 50"));
}

TEST(InterpRealPdf, InstalledDocumentsInterpretToTheEnd)
{
    // The repository's own sample first, so that the test never runs on nothing; documents
    // installed on the machine add variety where there are some.
    std::vector<std::string> files = {std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf"};
    for (const char* dir : {"/usr/share/doc"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".pdf" && files.size() < 8) {
                files.push_back(it->path().string());
            }
        }
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CPDFDataManager data;
        ASSERT_EQ(data.ReadFromFile(file.c_str()), 0);
        ASSERT_EQ(data.MakeDocument(), 0);
        const std::vector<PageLog> pages = InterpretAll(data.GetPDFDocument(), 300);
        ASSERT_FALSE(pages.empty());
        int ops = 0;
        for (const PageLog& p : pages) {
            EXPECT_EQ(p.Count("saveState"), p.Count("restoreState"));
            EXPECT_EQ(p.Count("finalizePage"), 1);
            ops += p.ops;
        }
        EXPECT_GT(ops, 0);  // paths, text objects or images: the document is not blank
    }
}

TEST(InterpRealPdf, DamagedContentNeverStopsThePage)
{
    // Pieces of real content cut and shuffled, plus raw noise; a fixed seed.
    const std::string tokens[] = {
        "q", "Q", "0", "1", "-2.5", "300", "m", "l", "c", "v", "y", "h", "re", "S", "s", "f",
        "f*", "B", "b*", "n", "W", "W*", "cm", "w", "J", "j", "M", "d", "[", "]", "[1 2]", "<<",
        ">>", "/Name", "(str)", "<414>", "BT", "ET", "Tf", "Tj", "TJ", "'", "\"", "Td", "TD",
        "Tm", "T*", "g", "G", "rg", "RG", "k", "K", "cs", "CS", "sc", "SC", "scn", "SCN",
        "/DeviceCMYK", "/Pattern", "/DeviceRGB", "gs", "Do", "sh", "BI", "ID", "EI", "BX", "EX",
        "BDC", "BMC", "EMC", "MP", "DP", "ri", "i", "d0", "d1", ")", "}", "{", "%c\n", "1e5",
    };
    // After the damage: closers for whatever it left open (strings, arrays, dictionaries, an
    // inline image), then a line of sound content that must still be interpreted.
    const std::string kTail =
        "\n)))))))))))))))) ] ] ] >> >> > ID x EI EMC\n0.125 w 7 8 m 9 10 l S\n";
    auto run = [](const std::string& content) {
        RecordingDev dev;
        PDFRectangle box = {0, 0, 612, 792};
        {
            Gfx gfx(&dev, 1, nullptr, 72, &box, 0, nullptr, 0, nullptr, nullptr);
            Object holder;
            holder.initStream(new MemStream(content));
            gfx.saveState();
            gfx.display(holder.getStream());
            gfx.restoreState();
            holder.free();
        }
        return dev.log;
    };
    // The sound line alone: its line width as the device sees it (in user space, whatever
    // matrix the damage left).
    std::string sentinel;
    for (const std::string& line : run(kTail)) {
        if (line.rfind("updateLineWidth ", 0) == 0) {
            sentinel = line;
        }
    }
    ASSERT_FALSE(sentinel.empty());
    std::mt19937 rng(20261227);
    int reached = 0;
    for (int round = 0; round < 300; ++round) {
        std::string content;
        const int count = int(rng() % 400);
        for (int i = 0; i < count; ++i) {
            if (rng() % 20 == 0) {
                content.push_back(static_cast<char>(rng() & 0xff));
            } else {
                content += tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))];
                content.push_back(' ');
            }
        }
        const std::vector<std::string> log = run(content + kTail);
        ASSERT_FALSE(log.empty());
        ASSERT_EQ(log.front(), "startPage 1") << content;
        // The damage is skipped operator by operator: the sound line after it is still read.
        reached += std::find(log.begin(), log.end(), sentinel) != log.end() ? 1 : 0;
    }
    // Some damage rightly swallows the rest (an inline image read by its size, a string whose
    // escapes eat the closers); an interpreter that gave up at the first error reaches none.
    EXPECT_GE(reached, 240) << "of 300 damaged streams, the sound line after the damage";
}

// How far the text showing operators move the text position: glyph widths by the font size,
// character and word spacing, horizontal scaling, TJ adjustments, vertical writing and Type 3
// widths through the font matrix, on both Type 3 roads. Each case shows its text and then a
// marker string; the device records where the marker starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Gfx.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "InterpRecordingDev.h"
#include "FontDataManager.h"
#include "Job/CPTKPDataManager.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"
#include "PDFTestWriter.h"

using interptest::RecordingDev;

namespace {

using kv_test::FontDataManager;

// Records the text position of every drawn string and the glyph matrix of every Type 3 glyph.
class TextDev : public RecordingDev {
public:
    bool type3 = false;
    std::vector<std::pair<double, double>> starts;
    std::vector<std::vector<double>> glyphMatrices;

    bool interpretType3Chars() override { return type3; }
    void drawString(GfxState* state, GString*) override
    {
        starts.emplace_back(state->curX, state->curY);
    }
    bool beginType3Char(GfxState* state, unsigned, unsigned*, int) override
    {
        glyphMatrices.emplace_back(state->ctm, state->ctm + 6);
        return false;
    }
};

// Every character of F1 (a simple font) is 500 units wide; F3 is a composite font on Identity-H,
// 500 units a CID; F4 writes vertically, 1000 units down a CID;
// F5 is a Type 3 font whose glyph space is 500 units to the em, its glyphs 500 wide, so 1 em;
// F6 is a Type 3 font with a skewed font matrix.
std::string text_document(const std::string& content)
{
    kv_test::PDFTestWriter w;
    const int catalog = w.Reserve(), pages = w.Reserve();
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += " 500";
    const int f1 = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 "
                         "/LastChar 126 /Widths [" + widths + "] >>");
    auto composite = [&w](const std::string& encoding, const std::string& metrics) {
        const int descendant = w.Add(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NoSuchFont /CIDSystemInfo "
            "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor << "
            "/Type /FontDescriptor /FontName /NoSuchFont /Flags 32 /FontBBox [0 -200 1000 900] "
            "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >> " + metrics +
            " >>");
        return w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /NoSuchFont /Encoding " +
                     encoding + " /DescendantFonts [" + std::to_string(descendant) + " 0 R] >>");
    };
    const int f3 = composite("/Identity-H", "/DW 500");
    const int f4 = composite("/Identity-V", "/DW 500 /DW2 [880 -1000]");
    const int proc = w.AddStream("500 0 d0 0 0 500 500 re f");
    auto type3 = [&w, proc](const std::string& matrix) {
        return w.Add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 500] /FontMatrix " +
                     matrix + " /CharProcs << /sq " + std::to_string(proc) +
                     " 0 R >> /Encoding << /Differences [97 /sq] >> /FirstChar 97 /LastChar 97 "
                     "/Widths [500] /Resources << >> >>");
    };
    const int f5 = type3("[0.002 0 0 0.002 0 0]");
    const int f6 = type3("[0.001 0.0005 0 0.001 0 0]");
    const int stream = w.AddStream(content);
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    const int page = w.Add("<< /Type /Page /Parent " + ref(pages) +
                           " /MediaBox [0 0 600 600] /Resources << /Font << /F1 " + ref(f1) +
                           " /F3 " + ref(f3) + " /F4 " + ref(f4) + " /F5 " +
                           ref(f5) + " /F6 " + ref(f6) + " >> >> /Contents " + ref(stream) +
                           " >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return w.Finish(catalog);
}

void run(const std::string& content, TextDev* dev)
{
    kv_test::TestDocument doc(text_document(content));
    ASSERT_TRUE(doc);
    PDFPage page(doc.PageDict(1), FontDataManager());
    Gfx gfx(dev, 1, &page, 72, page.GetMediaBox(), 0, nullptr, 0, FontDataManager(), nullptr);
    gfx.display(page.GetContents());
}

struct AdvanceCase {
    const char* setup;   // text state, inside BT
    const char* shown;
    double dx, dy;       // where the marker starts, user space
    const char* why;
};

constexpr AdvanceCase kAdvanceCases[] = {
    {"/F1 10 Tf", "(abc) Tj", 15, 0, "three widths of 0.5 at size 10"},
    {"/F1 10 Tf 1 Tc 2 Tw", "(a c) Tj", 20, 0, "3 x 5, 3 x Tc, one Tw"},
    {"/F1 10 Tf 2 Tw", "(a  c) Tj", 24, 0, "word spacing once per space byte"},
    {"/F1 10 Tf 1 Tc 2 Tw 50 Tz", "(a b) Tj", 10, 0, "Tz scales widths and both spacings"},
    {"/F1 -10 Tf", "(ab) Tj", -10, 0, "a negative size runs backwards"},
    {"/F1 10 Tf 5 Ts", "(ab) Tj", 10, 0, "rise does not move the position"},
    {"/F1 12 Tf", "[(a) -500 (b)] TJ", 18, 0, "TJ -500 at 12 moves on by 6"},
    {"/F1 12 Tf", "[(a) 250 (b) (c)] TJ", 15, 0, "a positive number moves back"},
    {"/F1 12 Tf 50 Tz", "[(a) -500 (b)] TJ", 9, 0, "TJ adjustments are condensed too"},
    {"/F1 -12 Tf", "[-500] TJ", -6, 0, "the TJ shift takes the size with its sign"},
    {"/F1 12 Tf 3 Tw", "[( ) -1000] TJ", 21, 0, "a TJ string's space takes word spacing"},
    {"/F1 10 Tf 2 0 0 2 0 0 Tm", "(ab) Tj", 20, 0, "the text matrix scales the advance"},
    {"/F1 10 Tf 0 1 -1 0 0 0 Tm", "(ab) Tj", 0, 10, "a turned text matrix turns it"},
    {"/F1 10 Tf 14 TL 1 Tc", "(ab) ' ", 12, -14, "' moves to the next line, then shows"},
    {"/F1 10 Tf 14 TL", "3 1 (a b) \"", 21, -14, "\" sets both spacings first"},
    {"/F3 10 Tf 1 Tc 2 Tw", "<00200020> Tj", 12, 0, "a two-byte code holding 32 is no space"},
    {"/F3 10 Tf 50 Tz", "<00410042> Tj", 5, 0, "composite widths condensed"},
    {"/F4 10 Tf", "<00010002> Tj", 0, -20, "vertical writing goes down by w1"},
    {"/F4 10 Tf 1 Tc 50 Tz", "<00010002> Tj", 0, -18, "Tc on y, Tz not at all"},
    {"/F4 10 Tf", "[<0001> 500 <0002>] TJ", 0, -25, "a vertical TJ shift moves down"},
    {"/F5 10 Tf", "(aa) Tj", 20, 0, "Type 3 widths through the font matrix"},
    {"/F5 10 Tf 1 Tc 50 Tz", "(aa) Tj", 11, 0, "Type 3 with spacing and scaling"},
};

}  // namespace

TEST(InterpText, AdvanceArithmetic)
{
    for (bool type3Road : {false, true}) {
        for (const AdvanceCase& c : kAdvanceCases) {
            SCOPED_TRACE(std::string(c.why) + (type3Road ? " (glyph procedures run)" : ""));
            TextDev dev;
            dev.type3 = type3Road;
            run(std::string("BT ") + c.setup + " " + c.shown + " /F1 10 Tf (.) Tj ET", &dev);
            ASSERT_FALSE(dev.starts.empty());
            EXPECT_NEAR(dev.starts.back().first, c.dx, 1e-9);
            EXPECT_NEAR(dev.starts.back().second, c.dy, 1e-9);
        }
    }
}

TEST(InterpText, TypeThreeGlyphMatrix)
{
    // Glyph space -> font matrix -> text space, whose x Tz scales -> text matrix -> CTM:
    // a = fs * (f0 * h * a' + f1 * c'), with (a' b' c' d') the text matrix times the CTM.
    struct Case {
        const char* content;
        double want[6];
        const char* why;
    };
    const Case cases[] = {
        {"BT /F6 10 Tf 50 Tz 20 30 Td (a) Tj ET", {0.005, 0.005, 0, 0.01, 20, 30},
         "a skewed font matrix under Tz"},
        {"2 0 0 3 0 0 cm BT /F5 10 Tf 0 1 -1 0 5 7 Tm (a) Tj ET", {0, 0.06, -0.04, 0, 10, 21},
         "a turned text matrix under a scaled CTM"},
        {"BT /F5 10 Tf 4 Ts 1 0 0.5 1 0 0 Tm (a) Tj ET", {0.02, 0, 0.01, 0.02, 2, 4},
         "a slanted text matrix, raised by the rise"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TextDev dev;
        dev.type3 = true;
        run(c.content, &dev);
        ASSERT_EQ(dev.glyphMatrices.size(), 1u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(dev.glyphMatrices[0][size_t(i)], c.want[i], 1e-9) << "entry " << i;
        }
    }
}

TEST(InterpText, NoFontShowsAndMovesNothing)
{
    TextDev dev;
    run("BT 14 TL 10 20 Td (abc) Tj [(a) -500] TJ (b) ' 1 2 (c) \" /F1 10 Tf (.) Tj ET", &dev);
    ASSERT_EQ(dev.starts.size(), 1u);
    EXPECT_EQ(dev.starts[0], std::make_pair(10.0, 20.0));
}

namespace {

// Lays a small triangle at the pen into the path for every clip-mode string, as the page device
// lays glyph outlines, and records what it saw.
class ClipTextDev : public TextDev {
public:
    std::vector<int> pathAtString;   // subpaths already in the path when a string came
    std::vector<std::string> clips;  // the path at each clip, user space
    int fills = 0;
    void drawString(GfxState* state, GString* s) override
    {
        TextDev::drawString(state, s);
        pathAtString.push_back(state->path->getNumSubpaths());
        if (state->render >= 4 && state->render <= 7) {
            GfxPath* p = state->path;
            p->moveTo(state->curX, state->curY);
            p->lineTo(state->curX + 1, state->curY);
            p->lineTo(state->curX + 1, state->curY + 1);
            p->close();
        }
    }
    void clip(GfxState* state) override
    {
        std::string text;
        GfxPath* p = state->path;
        for (int i = 0; i < p->getNumSubpaths(); ++i) {
            GfxSubpath* sub = p->getSubpath(i);
            text += i ? " | " : "";
            for (int j = 0; j < sub->getNumPoints(); ++j) {
                char point[64];
                std::snprintf(point, sizeof point, "%s%g,%g", j ? " " : "", sub->getX(j),
                              sub->getY(j));
                text += point;
            }
            text += sub->isClosed() ? " h" : "";
        }
        clips.push_back(text);
    }
    void fill(GfxState*) override { ++fills; }
};

}  // namespace

TEST(InterpText, ClipModesClipOnceAtTheEndOfTheTextObject)
{
    // Two strings and a kerned TJ in mode 7: one clip, at ET, to all four outlines; each string
    // reaches the device with an empty path.
    ClipTextDev dev;
    run("2 0 0 2 0 0 cm BT /F1 10 Tf 7 Tr 10 20 Td (a) Tj (b) Tj [(c) -500 (d)] TJ ET "
        "BT 0 Tr /F1 10 Tf (e) Tj ET",
        &dev);
    ASSERT_EQ(dev.clips.size(), 1u);
    EXPECT_EQ(dev.clips[0], "10,20 11,20 11,21 10,20 h | 15,20 16,20 16,21 15,20 h | "
                            "20,20 21,20 21,21 20,20 h | 30,20 31,20 31,21 30,20 h");
    EXPECT_EQ(dev.pathAtString, (std::vector<int>{0, 0, 0, 0, 0}));
    // A text object that shows nothing in a clip mode sets no clip.
    ClipTextDev none;
    run("BT /F1 10 Tf 7 Tr 10 20 Td ET", &none);
    EXPECT_TRUE(none.clips.empty());
}

TEST(InterpText, TypeThreeGlyphsInTheInvisibleAndClipModes)
{
    struct Case {
        const char* content;
        size_t glyphsRun;
        int fills;
        size_t clips;
        const char* why;
    };
    const Case cases[] = {
        {"BT /F5 10 Tf 3 Tr (aa) Tj ET", 0, 0, 0, "invisible: no glyph runs"},
        {"BT /F5 10 Tf 7 Tr (aa) Tj ET", 2, 0, 1, "clip only: the fills become the clip"},
        {"BT /F5 10 Tf 4 Tr (aa) Tj ET", 2, 2, 1, "fill and clip"},
        {"BT /F5 10 Tf 0 Tr (aa) Tj ET", 2, 2, 0, "fill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClipTextDev dev;
        dev.type3 = true;
        run(c.content, &dev);
        EXPECT_EQ(dev.glyphMatrices.size(), c.glyphsRun);
        EXPECT_EQ(dev.fills, c.fills);
        ASSERT_EQ(dev.clips.size(), c.clips);
        if (c.clips == 1) {
            // Each glyph's square, 500 units of a 500-unit em at size 10, one em apart.
            EXPECT_EQ(dev.clips[0],
                      "0,0 10,0 10,10 0,10 0,0 h | 10,0 20,0 20,10 10,10 10,0 h");
        }
    }
}

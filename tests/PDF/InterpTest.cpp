// The content-stream interpreter driving a recording device: the call log of a hand-made page,
// the operator table, operand checking, error recovery, the state stack, painting counts and
// the colour operators.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COutputDev.h"
#include "Gfx.h"
#include "GfxColorSpace.h"
#include "GfxICCService.h"
#include "GfxImageColorMap.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "InterpRecordingDev.h"
#include "InterpPageRun.h"
#include "InterpTestSupport.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"

using interptest::MemStream;
using interptest::RecordingDev;
using interptest::PageRun;


// Guards the operator table against a careless edit: a new operator has to go in at its sorted
// place and the count here has to change with it.
TEST(InterpOperators, TableIsSortedAndComplete)
{
    ASSERT_EQ(Gfx::numOps(), 73);
    for (int i = 1; i < Gfx::numOps(); ++i) {
        // The strict comparison rules out duplicate names as well as wrong order. strcmp goes by
        // byte value, so upper-case operators come before lower-case ones.
        EXPECT_LT(std::strcmp(Gfx::opAt(i - 1)->name, Gfx::opAt(i)->name), 0)
            << Gfx::opAt(i)->name;
    }
    for (int i = 0; i < Gfx::numOps(); ++i) {
        // Compares addresses: the lookup has to return the table's own entry, at the first and
        // last positions too.
        EXPECT_EQ(Gfx::findOp(Gfx::opAt(i)->name), Gfx::opAt(i));
        EXPECT_LE(std::strlen(Gfx::opAt(i)->name), 3u);
    }
    // These names probe the edges of a lookup: the empty string, names that sort between or after
    // the real ones, and "scnx", which merely begins with a known operator.
    for (const char* unknown : {"", "A", "Bz", "zz", "scnx", "\"\""}) {
        EXPECT_EQ(Gfx::findOp(unknown), nullptr) << unknown;
    }
}

// Compares the whole log, so an extra, missing or reordered device call fails. The attribute
// operators come in an order that differs from the start-up sequence, which shows that updates
// follow the content.
TEST(InterpCallLog, SmallPageGivesExactlyTheseCalls)
{
    PageRun run("q 2 0 0 2 10 20 cm 1 0 0 RG 0.5 g 3 w [2 1] 0 d 1 j 2 J 5 M 50 i\n"
            "0 0 m 10 0 l 10 10 10 0 20 20 c h S\n"
            "5 5 10 10 re W n\n"
            "Q\n");
    // The lines before saveState are start-up calls made ahead of the content. Path points in the
    // stroke line stay in user space, while the clip line is in device space: under the matrix 2 0
    // 0 2 10 20 the corner 5,5 becomes 20,30 and 15,15 becomes 40,50. Colours are fixed point with
    // 65536 for 1. After Q there is restoreState alone, with no updates, so a device has to bring
    // back its own attributes.
    const std::vector<std::string> want = {
        "startPage 1",
        "setDefaultCTM 1 0 0 1 0 0",
        "updateLineDash [] 0",
        "updateFlatness 1",
        "updateLineJoin 0",
        "updateLineCap 0",
        "updateMiterLimit 10",
        "updateLineWidth 1",
        "updateFillColor mode=0 [0]",
        "updateStrokeColor mode=0 [0]",
        "updateFont",
        "saveState",
        "updateCTM 2 0 0 2 10 20 ctm=2 0 0 2 10 20",
        "updateStrokeColor mode=2 [65536 0 0]",
        "updateFillColor mode=0 [32768]",
        "updateLineWidth 3",
        "updateLineDash [2 1] 0",
        "updateLineJoin 1",
        "updateLineCap 2",
        "updateMiterLimit 5",
        "updateFlatness 50",
        "stroke 0,0 10,0 c10,10 c10,0 20,20 0,0 h",
        "clip 20 30 40 50",
        "restoreState",
        "finalizePage",
    };
    EXPECT_EQ(run.dev.log, want);
}

// At 144 dpi one point is two device units, so the crop box 10 20 110 120 has to arrive as 20 40
// 220 240. No content is displayed here, hence the clip comes from the constructor and
// finalizePage from the destruction of gfx, which is why the log is read after the inner scope.
TEST(InterpCallLog, CropBoxClipsBeforeTheContent)
{
    RecordingDev dev;
    PDFRectangle box = {0, 0, 200, 200};
    PDFRectangle crop = {10, 20, 110, 120};
    {
        Gfx gfx(&dev, 3, nullptr, 144, &box, 1, &crop, 0, nullptr, nullptr);
        // The rectangle used for the crop must not stay behind as the current path, or the first
        // path operators of a page would add to it.
        EXPECT_FALSE(gfx.getState()->path->isCurPt());
    }
    const std::vector<std::string> tail = dev.From("clip");
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], "clip 20 40 220 240");
    EXPECT_EQ(tail[1], "finalizePage");
    EXPECT_EQ(dev.log[0], "startPage 3");
}

// Each row shows by its device calls which operands an operator took and what happens after a bad
// one. In the first row operands 9 and 10 find no room, so m sees 7 and 8 as its last two. In "7
// frob w" the unknown operator has already used up the 7, so w finds no operand and is skipped.
TEST(InterpOperands, CountsKindsAndRecovery)
{
    struct Case {
        const char* content;
        const char* wantLine;  // a line the log must hold, or "" for none of the prefix
        const char* prefix;
        const char* why;
    };
    // The text rows add up moves: Tm at 5,6 followed by Td 2,3 gives 7,9. With a leading of 10, T*
    // goes to -10 and TD by -4 goes on to -14. For the skipped sc rows the prefix holds the colour
    // that a wrongly accepted sc would have set, since cs itself logs a fill colour of zeros.
    const Case cases[] = {
        {"1 2 3 4 5 6 7 8 9 10 m 20 20 l S", "stroke 7,8 20,20", "stroke",
         "only eight operands are held and m takes the last two"},
        {"1 m 5 5 l S", "", "stroke", "too few operands: m is skipped, l has no current point"},
        {"(a) w", "", "updateLineWidth", "a string is no number"},
        {"1.5 J 2 j", "updateLineJoin 2", "updateLineJoin", "a real is no integer"},
        {"1.5 J", "", "updateLineCap", "a real is no integer for J"},
        {"7 frob w", "", "updateLineWidth", "an unknown operator drops its operands"},
        {"BX 7 frob EX 4 w", "updateLineWidth 4", "updateLineWidth", "BX does not change that"},
        {") 6 w", "updateLineWidth 6", "updateLineWidth", "a stray ) is an operand, w takes 6"},
        {"] } 8 w", "updateLineWidth 8", "updateLineWidth", "stray tokens do not stop the page"},
        {"1 2 3 4 5 rg 0 0 m 1 1 l f", "fill 0,0 1,1", "fill",
         "rg uses its last three operands"},
        {"/DeviceRGB cs 1 2 3 4 5 sc", "", "updateFillColor mode=2 [65536",
         "sc with five numbers is skipped"},
        {"/DeviceRGB cs 1 0.5 0 sc", "updateFillColor mode=2 [65536 32768 0]", "updateFillColor",
         "sc with the space's count"},
        {"/DeviceRGB cs 1 0 sc", "", "updateFillColor mode=2 [65536 0",
         "sc with too few for the space"},
        {"/Pattern cs /P1 scn 0 0 m 1 1 l f", "", "fill", "scn with a name alone passes the "
                                                        "kinds check; the pattern fill is skipped"},
        {"0 0 m 10 10 l 20 0 25 5 v 0 0 30 30 y S",
         "stroke 0,0 10,10 c10,10 c20,0 25,5 c0,0 c30,30 30,30",
         "stroke", "v starts at the current point, y ends at its control point"},
        {"/Pattern CS 0 0 m 5 5 l S", "postRegistrationPattern 1", "postRegistrationPattern",
         "a pattern stroke ends with the registration call"},
        {"/Pattern CS 0 0 m 5 5 l B", "", "postRegistrationPattern",
         "fill and stroke use no pattern stroke"},
        {"[1 /x 3] 2 d", "updateLineDash [1 0 3] 2", "updateLineDash [1", "dash elements"},
        {"[] 0 d", "updateLineDash [] 0", "updateLineDash", "empty dash"},
        {"2.9 i", "updateFlatness 2", "updateFlatness 2", "flatness is truncated"},
        {"50 Tz", "updateHorizScaling 0.5", "updateHorizScaling", "Tz as a factor"},
        {"1 0 0 1 5 6 Tm 2 3 Td", "updateTextPos 7 9", "updateTextPos 7", "Td from Tm"},
        {"BT 10 TL T* 0 -4 TD", "updateTextPos 0 -14", "updateTextPos 0 -14", "T* and TD"},
        {"3 Tc 4 Tw 5 Ts 2 Tr", "updateRender 2", "updateRender", "text parameters"},
        {"/F1 12 Tf (abc) Tj", "", "updateFont", "an unknown font is ignored, nothing shows"},
        {"/GS1 gs /X1 Do /Sh sh", "", "updateBlendMode", "missing resources are ignored"},
        {"1 2 d0 1 2 3 4 5 6 d1", "type3D1 1 2 3 4 5 6", "type3D1", "glyph metrics"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run(c.content);
        // A row makes one kind of check: with a wanted line the prefix is not looked at, and with
        // an empty one the prefix must be absent from the log.
        if (*c.wantLine) {
            EXPECT_TRUE(run.Has(c.wantLine)) << ::testing::PrintToString(run.Body());
        } else {
            EXPECT_FALSE(run.Has(c.prefix)) << ::testing::PrintToString(run.Body());
        }
    }
}

// Clips and paints are counted apart because W merely marks a clip that a later path-ending
// operator applies. In "W S 0 0 m 5 5 l n" S has no current point and leaves the mark, so n clips
// once. In "W n 0 0 m 1 1 l S" n clears the mark, so S paints without clipping.
TEST(InterpPainting, PaintsAndPendingClip)
{
    struct Case {
        const char* content;
        int clips;
        int paints;
        const char* why;
    };
    const Case cases[] = {
        {"0 0 m S", 0, 0, "a lone move-to paints nothing"},
        {"0 0 m W S", 1, 0, "but still applies the pending clip"},
        {"W S 0 0 m 5 5 l n", 1, 0, "without a current point S is skipped; W stays pending"},
        {"0 0 m 5 5 l h s", 0, 1, "s strokes once"},
        {"0 0 m 5 5 l S", 0, 1, "as S does"},
        {"0 0 10 10 re W n", 1, 0, "n applies the clip without painting"},
        {"W n 0 0 m 1 1 l S", 0, 1, "n without a point resets the pending clip"},
        {"0 0 10 10 re f 0 0 10 10 re F 0 0 10 10 re f*", 0, 3, "fills"},
        {"0 0 10 10 re B 0 0 10 10 re B* 0 0 10 10 re b 0 0 10 10 re b*", 0, 8,
         "fill, then stroke"},
        {"0 0 10 10 re W* f", 1, 1, "even-odd clip after a fill"},
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI 3 w", 0, 0,
         "an inline image is skipped and the page goes on"},
        {"ID 0 0 m 1 1 l S", 0, 1, "ID on its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run(c.content);
        EXPECT_EQ(run.Count("clip") + run.Count("eoClip"), c.clips);
        // Fills and strokes are added up here, so the four fill-and-stroke operators give 8
        // paints.
        EXPECT_EQ(run.Count("stroke") + run.Count("fill") + run.Count("eoFill"), c.paints);
    }
    // The sums above can't tell whether content after an inline image was still read, nor which of
    // the two clip calls was made, so both are checked by name.
    PageRun image("BI /W 4 /H 1 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI 3 w");
    EXPECT_TRUE(image.Has("updateLineWidth 3"));
    PageRun eo("0 0 10 10 re W* f");
    EXPECT_TRUE(eo.Has("eoClip"));
}

// Each fill-and-stroke operator: its fill rule, whether it strokes, and whether the path is
// closed first (the open triangle gets its closing h).
TEST(InterpPainting, FillRuleStrokeAndClosePerOperator)
{
    struct Case {
        const char* op;
        const char* want;
    };
    const Case cases[] = {
        {"f", "fill 0,0 9,0 9,9"},
        {"f*", "eoFill 0,0 9,0 9,9"},
        {"B", "fill 0,0 9,0 9,9 / stroke 0,0 9,0 9,9"},
        {"B*", "eoFill 0,0 9,0 9,9 / stroke 0,0 9,0 9,9"},
        {"b", "fill 0,0 9,0 9,9 0,0 h / stroke 0,0 9,0 9,9 0,0 h"},
        {"b*", "eoFill 0,0 9,0 9,9 0,0 h / stroke 0,0 9,0 9,9 0,0 h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        PageRun run(std::string("0 0 m 9 0 l 9 9 l ") + c.op);
        std::string got;
        // Keeps the painting calls in log order and joins them with a slash. The string comparison
        // then proves that the fill comes before the stroke, that both get the same path, and that
        // no further paint follows.
        for (const std::string& line : run.Body()) {
            if (line.rfind("fill", 0) == 0 || line.rfind("eoFill", 0) == 0 ||
                line.rfind("stroke", 0) == 0) {
                got += (got.empty() ? "" : " / ") + line;
            }
        }
        EXPECT_EQ(got, c.want);
    }
}

// Blocks that look at the interpreter's state after the content pass false to PageRun and read
// run.gfx; the others need the log alone.
TEST(InterpStateStack, SaveRestoreAndUnwinding)
{
    {
        // Q with nothing saved: the device still sees one restoreState; the state stays.
        PageRun run("3 w Q 0 0 m 1 1 l S");
        EXPECT_EQ(run.Count("restoreState"), 1);
        EXPECT_TRUE(run.Has("stroke"));
    }
    {
        // q, a move-to, Q: the inner current point survives, the path is the outer one.
        PageRun run("q 30 40 m Q", false);
        GfxState* s = run.gfx->getState();
        // The current point and the path are kept apart on restore: 30,40 was set inside the q and
        // outlives the Q, yet the outer path it returns to is still empty.
        EXPECT_EQ(s->curX, 30);
        EXPECT_EQ(s->curY, 40);
        EXPECT_FALSE(s->path->isCurPt());
    }
    {
        // Unbalanced q at the end of the page: finalizePage, then one restoreState per open q.
        PageRun run("q q q 2 w");
        const std::vector<std::string> tail = run.dev.From("finalizePage");
        EXPECT_EQ(tail, (std::vector<std::string>{"finalizePage", "restoreState", "restoreState",
                                                  "restoreState"}));
    }
    {
        // q beyond the depth bound is dropped together with its Q: the states stay paired.
        const std::string many = [] {
            // There are 500 more q than the bound allows, and as many Q as q. The first 500 Q have
            // to cancel the dropped q; if they popped real states instead, the later ones would
            // find nothing saved and still reach the device, and the restoreState count would
            // exceed the bound.
            std::string s;
            for (int i = 0; i < kGfxMaxSaveDepth + 500; ++i) {
                s += "q ";
            }
            s += "3 w ";
            for (int i = 0; i < kGfxMaxSaveDepth + 500; ++i) {
                s += "Q ";
            }
            return s + "7 w";
        }();
        PageRun run(many, false);
        EXPECT_FALSE(run.gfx->getState()->hasSaves());
        // 3 w is set at the deepest level and undone by the Q that follow, while 7 w runs at the
        // outermost level and remains.
        EXPECT_EQ(run.gfx->getState()->lineWidth, 7);
        EXPECT_EQ(run.Count("saveState"), kGfxMaxSaveDepth);
        EXPECT_EQ(run.Count("restoreState"), kGfxMaxSaveDepth);
    }
    {
        // Deeply nested q is fine and unwinds.
        std::string content;
        // Needs a depth bound of at least 5000. There are no Q in the content, so the restoreState
        // calls come from the unwinding at the end.
        for (int i = 0; i < 5000; ++i) {
            content += "q ";
        }
        PageRun run(content);
        EXPECT_EQ(run.Count("restoreState"), 5000);
    }
}

TEST(InterpStateStack, NestedContentCannotUnbalanceItsCaller)
{
    // Nested content runs through display while the page is being read (as forms and glyph
    // procedures do). Its extra Q must not pop the caller's states, and its open q must be
    // closed when it ends.
    PageRun run("q 5 w q 6 w", false);
    // Three states are now stacked, with line widths 1, 5 and 6, and the pointer remembers the
    // innermost one. The hook runs nested content from within the device's d0 call, while the
    // outer Display is still at work.
    GfxState* before = run.gfx->getState();
    run.dev.onD0 = [&run]() { run.Display("Q Q Q 9 w q q"); };
    run.Display("1 1 d0");
    EXPECT_EQ(run.gfx->getState(), before);
    // The three extra Q were ignored, so 9 w replaced the caller's 6, and the two open q were
    // closed again. The next two Q therefore find 5 and then 1, exactly as if no nested content
    // had run.
    EXPECT_EQ(run.gfx->getState()->lineWidth, 9);  // nested content changed the caller's state
    run.dev.onD0 = nullptr;
    run.Display("Q");
    EXPECT_EQ(run.gfx->getState()->lineWidth, 5);
    run.Display("Q");
    EXPECT_EQ(run.gfx->getState()->lineWidth, 1);

    // Content nested without end stops at the nesting bound.
    int depth = 0;
    // Each d0 displays another d0, so the recursion ends only when the interpreter refuses to go
    // deeper; without a bound the stack would overflow.
    run.dev.onD0 = [&]() {
        ++depth;
        run.Display("1 1 d0");
    };
    run.Display("1 1 d0");
    EXPECT_LE(depth, kGfxMaxNesting);
    // The lower limit shows that nesting isn't cut off early. The tolerance of one leaves open
    // whether the outermost Display counts as a level.
    EXPECT_GE(depth, kGfxMaxNesting - 1);
}

// Compares the last fill colour the device saw, as a mode followed by stored components. The mode
// tells the space: 0 is grey, 2 RGB, 4 CMYK and 10 pattern. Components are scaled by 65536, so
// 0.25 becomes 16384. In the k and K row the stroke operator runs last and must leave the fill
// alone.
TEST(InterpColors, OperatorsSetAndStore)
{
    struct Case {
        const char* content;
        const char* wantFill;  // arguments of the last updateFillColor
        const char* why;
    };
    const Case cases[] = {
        {"0.5 g", "mode=0 [32768]", "g stores 0.5 as 32768"},
        {"1 g", "mode=0 [65536]", "1 is 65536"},
        {"1 0 0 0 k 1 0 0 0 K", "mode=4 [65536 0 0 0]", "k sets a CMYK fill"},
        {"1 0 0 rg", "mode=2 [65536 0 0]", "rg sets an RGB fill"},
        {"/DeviceCMYK cs", "mode=4 [0 0 0 65536]",
         "a new CMYK space starts black, not without ink"},
        {"1 0 0 rg /Nonsense cs", "mode=2 [0 0 0]",
         "an unknown space keeps the space and resets its colour"},
        {"/DeviceGray cs 0.25 sc", "mode=0 [16384]", "sc in grey"},
        {"/DeviceGray cs 0.25 scn", "mode=0 [16384]", "scn in grey"},
        {"/DeviceCMYK cs 0 0 0 1 scn", "mode=4 [0 0 0 65536]", "scn in CMYK"},
        {"/DeviceCMYK cs 0 0 /x 1 scn", "mode=4 [0 0 0 65536]",
         "a name among scn operands leaves its component 0"},
        {"/Pattern cs 0.5 /P scn", "mode=10 []",
         "scn with components needs an underlying space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run(c.content);
        EXPECT_EQ(run.LastFill(), c.wantFill);
    }
}

namespace {

// A document page with resources, interpreted through the platform parser.
struct DocRun {
    // The log lives in the device, a member, so it can still be read after the document, page and
    // interpreter are gone.
    RecordingDev dev;

    // The whole run happens in the constructor. Its locals are destroyed in reverse order, the
    // interpreter before the page and the page before the document it was read from; keep the
    // declarations in that order.
    DocRun(const std::string& resources, const std::string& content)
    {
        const std::string bytes =
            kv_test::PDFTestWriter::SimpleDocument({"/MediaBox [0 0 200 200] /Resources " +
                                                    resources},
                                                   {content});
        kv_test::TestDocument doc(bytes);
        EXPECT_TRUE(doc);
        PDFPage page(doc.PageDict(1), nullptr);
        Gfx gfx(&dev, 1, &page, 72, page.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.saveState();
        gfx.display(page.GetContents());
        gfx.restoreState();
    }
    // Compares the entire line, so a negative check through it rules out that exact line and not
    // other calls of the same kind.
    bool Has(const std::string& line) const
    {
        for (const std::string& l : dev.log) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

// A conversion service with settable answers: need decides whether a profile asks for conversion,
// fail makes the conversion report an error, and calls counts the attempts, failed ones included.
class FakeICC : public GfxICCService {
public:
    bool need = true;
    int calls = 0;
    bool IsNeedConversion(Object* cs) override
    {
        EXPECT_TRUE(cs->isArray());
        return need;
    }
    int ConvertRGBPixel(signed char* src, Object*, int toSRGB, signed char* dst) override
    {
        ++calls;
        EXPECT_EQ(toSRGB, 1);
        dst[0] = src[2];  // a visible change: swap red and blue
        dst[1] = src[1];
        dst[2] = src[0];
        // The swapped colour is written even when an error is returned, so an interpreter that
        // ignored the result would show it in the log.
        return fail ? -50 : 0;
    }
    bool fail = false;
};

}  // namespace

TEST(InterpResources, ColorSpacesExtGStatesAndXObjects)
{
    {
        // The palette has two RGB entries, for index 0 and 1. The fill colour keeps the index
        // itself, 1 stored as 65536, and is not replaced by the palette's colour.
        DocRun run("<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] "
                   "/CS1 /DeviceCMYK >> >>",
                   "/CS0 cs 1 sc /CS1 CS 0 0 0 1 SC");
        EXPECT_TRUE(run.Has("updateFillColor mode=7 [65536]"));
        EXPECT_TRUE(run.Has("updateStrokeColor mode=4 [0 0 0 65536]"));
    }
    {
        // G1 has usable entries, G2 an unknown blend mode, G3 is a number where a dictionary
        // belongs, and G4 doesn't exist.
        DocRun run("<< /ExtGState << /G1 << /BM /Multiply /ca 0.5 /CA 0.25 /LW 9 >> "
                   "/G2 << /BM /Bogus >> /G3 5 >> >>",
                   "/G1 gs /G2 gs /G3 gs /G4 gs");
        EXPECT_TRUE(run.Has("updateBlendMode 1"));
        EXPECT_TRUE(run.Has("updateFillOpacity 0.5"));
        EXPECT_TRUE(run.Has("updateStrokeOpacity 0.25"));
        int blends = 0;
        for (const std::string& l : run.dev.log) {
            blends += l.rfind("updateBlendMode", 0) == 0 ? 1 : 0;
        }
        // Just G1 may set a blend mode; the unknown name in G2 must not reach the device as some
        // default. The line width in G1 isn't applied by gs either.
        EXPECT_EQ(blends, 1);
        EXPECT_FALSE(run.Has("updateLineWidth 9"));
    }
}

TEST(InterpResources, ICCBasedSpacesAskTheConversionService)
{
    FakeICC icc;
    kv_test::PDFTestWriter w;
    const int content = w.AddStream("/ICC cs 1 0.5 0 sc /ICC CS 1 0.5 0 SC 0.2 0.4 0.6 scn");
    const int profile = w.AddStream("profile bytes", {}, "/N 3");
    // The page and the page tree refer to each other, so the tree's object number is reserved
    // first and its content set once the page has its number.
    const int pages = w.Reserve();
    const int pageObj =
        w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
              " 0 R /MediaBox [0 0 100 100] /Contents " + std::to_string(content) +
              " 0 R /Resources << /ColorSpace << /ICC [/ICCBased " + std::to_string(profile) +
              " 0 R] >> >> >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(pageObj) + " 0 R] /Count 1 >>");
    const int catalog = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    const std::string bytes = w.Finish(catalog);

    // Builds document, page and interpreter anew for each call, so no colour space from an earlier
    // run is reused with changed service answers. The service is set before the content is
    // displayed, and the inner scope ends the interpreter before the log is copied out.
    auto run = [&](GfxICCService* service) {
        RecordingDev dev;
        kv_test::TestDocument doc(bytes);
        PDFPage page(doc.PageDict(1), nullptr);
        {
            Gfx gfx(&dev, 1, &page, 72, page.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
            gfx.setICCService(service);
            gfx.display(page.GetContents());
        }
        return dev.log;
    };
    auto has = [](const std::vector<std::string>& log, const std::string& line) {
        for (const std::string& l : log) {
            if (l == line) {
                return true;
            }
        }
        return false;
    };

    // A profile that asks for conversion: sc passes its colour through the service.
    std::vector<std::string> log = run(&icc);
    // The service works on bytes: 1 0.5 0 becomes 255 128 0, is swapped to 0 128 255 and scaled
    // back. 128 of 255 comes out as 32897 and not 32768, so the middle component also shows that
    // the colour passed through bytes.
    EXPECT_TRUE(has(log, "updateFillColor mode=6 [0 32897 65536]"));
    EXPECT_TRUE(has(log, "updateStrokeColor mode=6 [0 32897 65536]"));
    // scn never converts.
    EXPECT_TRUE(has(log, "updateFillColor mode=6 [13107 26214 39321]"));
    // One call for sc and one for SC; the scn that follows adds none.
    EXPECT_EQ(icc.calls, 2);

    // sRGB and the like: sc stores its operands unchanged.
    icc.need = false;
    icc.calls = 0;
    log = run(&icc);
    EXPECT_TRUE(has(log, "updateFillColor mode=6 [65536 32768 0]"));
    EXPECT_EQ(icc.calls, 0);

    // A failing conversion skips the operator.
    icc.need = true;
    icc.fail = true;
    log = run(&icc);
    EXPECT_FALSE(has(log, "updateFillColor mode=6 [0 32897 65536]"));
    // The zeros are the start colour set by cs, which stays because the failed sc stores nothing.
    EXPECT_TRUE(has(log, "updateFillColor mode=6 [0 0 0]"));

    // Without a service nothing is converted.
    log = run(nullptr);
    EXPECT_TRUE(has(log, "updateFillColor mode=6 [65536 32768 0]"));
}

namespace {

// Overrides only the three answers every device must give.
class MinimalDev : public COutputDev {
public:
    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
};

}  // namespace

// Checks the default matrix and its inverse against each other. With x' = 2x + 10 and y' = -4y +
// 400, device point 30,200 goes back to (30 - 10) / 2 = 10 and (200 - 400) / -4 = 50, and forward
// again to where it began.
TEST(InterpOutputDev, DefaultMatrixConversions)
{
    MinimalDev dev;
    double identity[6] = {1, 0, 0, 1, 0, 0};
    dev.setDefaultCTM(identity);
    int dx = 0, dy = 0;
    dev.cvtUserToDev(2.5, -2.5, &dx, &dy);
    EXPECT_EQ(dx, 3);  // 0.5 is added, then truncated toward zero
    EXPECT_EQ(dy, -2);

    double m[6] = {2, 0, 0, -4, 10, 400};
    dev.setDefaultCTM(m);
    double ux = 0, uy = 0;
    dev.cvtDevToUser(30, 200, &ux, &uy);
    EXPECT_DOUBLE_EQ(ux, 10);
    EXPECT_DOUBLE_EQ(uy, 50);
    dev.cvtUserToDev(ux, uy, &dx, &dy);
    EXPECT_EQ(dx, 30);
    EXPECT_EQ(dy, 200);
    // The inverse has to follow the second setDefaultCTM; one left from the identity matrix would
    // hold 1 in both places.
    const double* inv = dev.getDefICTM();
    EXPECT_DOUBLE_EQ(inv[0], 0.5);
    EXPECT_DOUBLE_EQ(inv[3], -0.25);
    EXPECT_TRUE(dev.needNonText());
    EXPECT_FALSE(dev.useTilingPatternFill());
    EXPECT_FALSE(dev.isSupportAlphaBlend());
    EXPECT_FALSE(dev.beginType3Char(nullptr, 0, nullptr, 0));
}

// Inline image data sits in the content stream itself, so a device that draws nothing still has to
// read past it, or the interpreter would take pixel bytes for operators. The amount is the row
// size rounded up to whole bytes, times the height: 5 pixels of 4 bits are 20 bits, hence 3 bytes,
// and four rows make 12.
TEST(InterpOutputDev, DefaultImageOperationsConsumeInlineData)
{
    MinimalDev dev;
    struct Case {
        int width, height, bits, comps;
        bool mask;
        int inlineImg;
        size_t dataBytes;
        size_t wantConsumed;
        const char* why;
    };
    // The last row declares 400000 bytes per row and 100000 rows, more than a 32-bit integer can
    // hold, and reading still has to stop after the 40 bytes present.
    const Case cases[] = {
        {3, 2, 8, 3, false, 1, 40, 18, "two rows of three RGB pixels"},
        {9, 3, 1, 1, true, 1, 40, 6, "a mask rounds each row up to whole bytes"},
        {5, 4, 4, 1, false, 1, 40, 12, "4-bit rows"},
        {3, 2, 8, 3, false, 0, 40, 0, "not inline: nothing is read"},
        {100000, 100000, 8, 4, false, 1, 40, 40, "a huge declared size stops at the data's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MemStream* str = new MemStream(std::string(c.dataBytes, 'x'));
        Object holder;
        holder.initStream(str);
        if (c.mask) {
            // A mask has one bit per pixel and takes no colour map, so the bits and comps of its
            // row aren't passed on.
            dev.drawImageMask(nullptr, nullptr, str, c.width, c.height, 0, c.inlineImg);
        } else {
            GfxColorSpace* cs;
            if (c.comps == 3) {
                cs = new GfxDeviceRGBColorSpace();
            } else if (c.comps == 4) {
                cs = new GfxDeviceCMYKColorSpace();
            } else {
                cs = new GfxDeviceGrayColorSpace();
            }
            Object none;
            none.initNull();
            GfxImageColorMap map(c.bits, &none, cs);
            ASSERT_TRUE(map.isOk());
            dev.drawImage(nullptr, nullptr, str, c.width, c.height, &map, nullptr, c.inlineImg, 0);
        }
        // The position has to be read before holder.free(), which gives up the stream.
        EXPECT_EQ(str->position(), c.wantConsumed);
        holder.free();
    }
}

// Calls updateAll on a fresh state without an interpreter. The sequence is the one that follows
// setDefaultCTM in the small page's log, so a change of order has to be made in both lists.
TEST(InterpOutputDev, UpdateAllOrder)
{
    RecordingDev dev;
    PDFRectangle box = {0, 0, 10, 10};
    GfxState state(72, 72, &box, 0, 0);
    dev.updateAll(&state);
    const std::vector<std::string> want = {
        "updateLineDash [] 0",         "updateFlatness 1",
        "updateLineJoin 0",            "updateLineCap 0",
        "updateMiterLimit 10",         "updateLineWidth 1",
        "updateFillColor mode=0 [0]",  "updateStrokeColor mode=0 [0]",
        "updateFont",
    };
    EXPECT_EQ(dev.log, want);
}

// Graphics state, its stack, the page set-up and the current path.
#include <gtest/gtest.h>

#include <memory>

#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "InterpTestSupport.h"
#include "gmem.h"

using interptest::ParseValue;

namespace {

// Uses one dpi for both axes. The constructor gets the address of a by-value parameter that is
// gone once this returns, so nothing may read the box through that pointer later.
std::unique_ptr<GfxState> PageState(PDFRectangle box, double dpi = 72, int rotate = 0,
                                    int upsideDown = 0)
{
    return std::make_unique<GfxState>(dpi, dpi, &box, rotate, upsideDown);
}

}  // namespace

TEST(GfxState, PageMatrixAndClipBox)
{
    struct Case {
        PDFRectangle box;
        double dpi;
        int rotate;
        int upsideDown;
        double ctm[6];
        double clip[4];
        const char* why;
    };
    // PDF units are 1/72 inch, so 600 dpi scales by 8.333...: a page of 612 x 792 units becomes
    // 612 * k = 5100 by 792 * k = 6600 pixels.
    const double k = 600.0 / 72.0;
    // The matrix maps x' = a*x + c*y + e and y' = b*x + d*y + f. In the last case 144 dpi gives
    // scale 2 and the rotation swaps the sides, so a 100 x 200 box becomes 400 x 200 pixels. Its
    // corner (5, 7) goes to x' = 2*7 - 14 = 0 and y' = -2*5 + 210 = 200, and (105, 7) goes to (0,
    // 0).
    const Case cases[] = {
        {{0, 0, 612, 792}, 600, 0, 0, {k, 0, 0, k, 0, 0}, {0, 0, 5100, 6600}, "letter at 600 dpi"},
        {{10, 20, 622, 812}, 72, 0, 0, {1, 0, 0, 1, -10, -20}, {0, 0, 612, 792},
         "an offset box is clipped to the page, not shifted by its corner"},
        {{0, 0, 100, 200}, 72, 90, 0, {0, -1, 1, 0, 0, 100}, {0, 0, 200, 100}, "rotated 90"},
        {{0, 0, 100, 200}, 72, 180, 0, {-1, 0, 0, -1, 100, 200}, {0, 0, 100, 200}, "rotated 180"},
        {{0, 0, 100, 200}, 72, 270, 0, {0, 1, -1, 0, 200, 0}, {0, 0, 200, 100}, "rotated 270"},
        {{0, 0, 100, 200}, 72, 45, 0, {1, 0, 0, 1, 0, 0}, {0, 0, 100, 200}, "45 counts as 0"},
        {{0, 0, 100, 200}, 72, 0, 1, {1, 0, 0, -1, 0, 200}, {0, 0, 100, 200}, "upside down"},
        {{5, 7, 105, 207}, 144, 90, 0, {0, -2, 2, 0, -14, 210}, {0, 0, 400, 200},
         "rotated offset box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto s = PageState(c.box, c.dpi, c.rotate, c.upsideDown);
        // The scale k has no exact binary form, so matrix and clip are compared within a tolerance
        // and not for equality.
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(s->ctm[i], c.ctm[i], 1e-9) << "ctm " << i;
        }
        EXPECT_NEAR(s->clipBox.xMin, c.clip[0], 1e-9);
        EXPECT_NEAR(s->clipBox.yMin, c.clip[1], 1e-9);
        EXPECT_NEAR(s->clipBox.xMax, c.clip[2], 1e-9);
        EXPECT_NEAR(s->clipBox.yMax, c.clip[3], 1e-9);
    }
}

TEST(GfxState, InitialValues)
{
    auto s = PageState({0, 0, 612, 792});
    EXPECT_EQ(s->fillColorSpace->getMode(), csDeviceGray);
    EXPECT_EQ(s->strokeColorSpace->getMode(), csDeviceGray);
    EXPECT_EQ(s->fillColor.c[0], 0);
    EXPECT_EQ(s->lineWidth, 1);
    EXPECT_EQ(s->miterLimit, 10);
    EXPECT_EQ(s->flatness, 1);
    EXPECT_EQ(s->horizScaling, 1);
    EXPECT_EQ(s->fillOpacity, 1);
    EXPECT_EQ(s->lineDash, nullptr);
    // A new state already owns a path object, which is empty; a null check on path would not tell
    // whether a point is set.
    EXPECT_FALSE(s->path->isCurPt());
    EXPECT_EQ(s->saved, nullptr);
}

TEST(GfxState, SaveRestoreKeepsTheInnerPointAndTheOuterPath)
{
    PDFRectangle box = {0, 0, 100, 100};
    // Held by raw pointer because save() and restore() change which state is the current one. The
    // test follows the returned pointers and deletes just the last top.
    GfxState* s = new GfxState(72, 72, &box, 0, 0);
    EXPECT_EQ(s->restore(), s);  // nothing saved: the same state

    // The state takes this array over and the test never frees it, so it comes from gmallocn and
    // not from new[].
    double* dash = static_cast<double*>(gmallocn(3, sizeof(double)));
    dash[0] = 1;
    dash[1] = 2;
    dash[2] = 3;
    s->setLineDash(dash, 3, 0.5);
    s->lineWidth = 4;
    GfxState* inner = s->save();
    EXPECT_EQ(inner->saved, s);
    // Two states sharing one dash array would both release it, so save() has to duplicate it.
    EXPECT_NE(inner->lineDash, s->lineDash);
    inner->path->moveTo(30, 40);
    // The path is a separate object that knows nothing of the state, so the state's own current
    // point is set by hand to match the move-to.
    inner->curX = 30;
    inner->curY = 40;
    inner->lineWidth = 9;
    inner->setFillColorSpace(new GfxDeviceRGBColorSpace());
    GfxState* outer = inner->restore();
    EXPECT_EQ(outer, s);
    // The current point is carried out to the restored state, while path, line width, colour space
    // and dash are those from before the save.
    EXPECT_EQ(outer->curX, 30);
    EXPECT_EQ(outer->curY, 40);
    EXPECT_FALSE(outer->path->isCurPt());
    EXPECT_EQ(outer->lineWidth, 4);
    EXPECT_EQ(outer->fillColorSpace->getMode(), csDeviceGray);
    EXPECT_EQ(outer->lineDash[2], 3);  // the inner copy was its own

    // An empty dash is held as null and saved as null.
    s->setLineDash(nullptr, 0, 0);
    GfxState* again = s->save();
    EXPECT_EQ(again->lineDash, nullptr);
    // Deleting the top deletes the whole chain.
    GfxState* top = again;
    // With s and again the chain reaches 10002 states, so the delete below has to cope with a very
    // long chain. It takes s with it, which therefore needs no delete of its own.
    for (int i = 0; i < 10000; ++i) {
        top = top->save();
    }
    delete top;
}

TEST(GfxState, CTMIsClampedAndWidthsTransform)
{
    auto s = PageState({0, 0, 100, 100});
    // The page matrix is the identity here, so the product has entries of 1e12, which are cut to
    // 1e10 with their sign kept.
    s->concatCTM(1e12, 0, 0, -1e12, 1e12, 0);
    EXPECT_EQ(s->ctm[0], 1e10);
    EXPECT_EQ(s->ctm[3], -1e10);
    EXPECT_EQ(s->ctm[4], 1e10);

    s->setCTM(2, 0, 0, 2, 0, 0);
    EXPECT_DOUBLE_EQ(s->transformWidth(3), 6);
    // A quarter turn with scale 3 has zeros on the diagonal. The width still becomes 1 * 3 = 3, so
    // the off-diagonal entries must count.
    s->setCTM(0, 3, -3, 0, 0, 0);
    EXPECT_DOUBLE_EQ(s->transformWidth(1), 3);
    s->concatCTM(1, 0, 0, 1, 10, 0);  // translation in front: user x 10 lands at device y 30
    EXPECT_DOUBLE_EQ(s->ctm[4], 0);
    EXPECT_DOUBLE_EQ(s->ctm[5], 30);
}

TEST(GfxState, ClipShrinksTheBoxAndRecordsThePathBox)
{
    auto s = PageState({0, 0, 612, 792});
    s->path->moveTo(100, 100);
    s->path->curveTo(50, 300, 200, 50, 300, 200);
    s->clip();
    EXPECT_EQ(s->clipBox.xMin, 50);  // control points count
    EXPECT_EQ(s->clipBox.yMin, 50);
    EXPECT_EQ(s->clipBox.xMax, 300);
    EXPECT_EQ(s->clipBox.yMax, 300);
    EXPECT_EQ(s->clipPathBox.xMax, 300);
    // Without this the new points would join the old path and its box would cover both.
    s->clearPath();
    s->path->moveTo(0, 0);
    s->path->lineTo(1000, 1000);
    s->clip();
    EXPECT_EQ(s->clipBox.xMax, 300);  // only ever shrinks
    // The path box is that of the latest clip path alone, 0 to 1000, and is not cut to the clip
    // box, which stays at 300.
    EXPECT_EQ(s->clipPathBox.xMax, 1000);
    double x0, y0, x1, y1;
    s->setCTM(2, 0, 0, 2, 0, 0);
    // The clip box is kept in device space, so a later CTM change leaves it alone and only this
    // query divides by the scale: 50 / 2 = 25 and 300 / 2 = 150.
    s->getUserClipBBox(&x0, &y0, &x1, &y1);
    EXPECT_DOUBLE_EQ(x0, 25);
    EXPECT_DOUBLE_EQ(y1, 150);

    s->clearPath();
    s->clip();  // an empty path empties the clip
    EXPECT_EQ(s->clipBox.xMax, 0);
}

TEST(GfxState, FontMatrixAndTextShift)
{
    auto s = PageState({0, 0, 100, 100});
    s->setCTM(2, 0, 0, 3, 0, 0);
    const double tm[6] = {1, 0.5, 0, 1, 7, 8};
    for (int i = 0; i < 6; ++i) {
        s->textMat[i] = tm[i];
    }
    s->fontSize = 10;
    double m11, m12, m21, m22;
    // Text matrix times CTM times font size, without translation: m11 = (1*2 + 0.5*0) * 10 = 20
    // and m12 = (1*0 + 0.5*3) * 10 = 15. The 7 and 8 of the text matrix play no part.
    s->getFontTransMat(&m11, &m12, &m21, &m22);
    EXPECT_DOUBLE_EQ(m11, 20);
    EXPECT_DOUBLE_EQ(m12, 15);
    EXPECT_DOUBLE_EQ(m21, 0);
    EXPECT_DOUBLE_EQ(m22, 30);
    s->curX = s->curY = 0;
    // The shift goes through the text matrix alone: x = 2*1 + 4*0 = 2 and y = 2*0.5 + 4*1 = 5.
    // Neither the CTM nor the font size scales it.
    s->textShift(2, 4);
    EXPECT_DOUBLE_EQ(s->curX, 2);
    EXPECT_DOUBLE_EQ(s->curY, 5);
}

TEST(GfxState, BlendModeNames)
{
    struct Case {
        const char* text;
        int result;
        GfxBlendMode mode;
    };
    // A lone unknown name fails, but an array with no known name succeeds as Normal. An array
    // element that is not a name fails the whole array, even with a known name behind it.
    const Case cases[] = {
        {"/Compatible", 1, gfxBlendNormal},
        {"/Luminosity", 1, gfxBlendLuminosity},
        {"/Multiply", 1, gfxBlendMultiply},
        {"/Nonsense", 0, gfxBlendScreen},  // unchanged
        {"[/Nonsense /Darken]", 1, gfxBlendDarken},
        {"[/Nonsense]", 1, gfxBlendNormal},
        {"[]", 1, gfxBlendNormal},
        {"[3 /Darken]", 0, gfxBlendScreen},
        {"3", 0, gfxBlendScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Object obj;
        ParseValue(c.text, &obj);
        // No successful case yields Screen, so finding it afterwards proves that a failed parse
        // left the output alone.
        GfxBlendMode mode = gfxBlendScreen;
        EXPECT_EQ(GfxState::parseBlendMode(&obj, &mode), c.result);
        EXPECT_EQ(mode, c.mode);
        obj.free();
    }
}

TEST(GfxPath, BuildingSubpaths)
{
    GfxPath p;
    EXPECT_FALSE(p.isCurPt());
    p.moveTo(1, 1);
    p.moveTo(2, 2);  // a second move-to replaces the pending point
    EXPECT_TRUE(p.isCurPt());
    // A pending move-to gives a current point but no subpath; the first segment creates that,
    // starting at the latest point.
    EXPECT_FALSE(p.isPath());
    p.lineTo(3, 3);
    ASSERT_EQ(p.getNumSubpaths(), 1);
    EXPECT_EQ(p.getSubpath(0)->getX(0), 2);

    // m h: one closed point.
    GfxPath q;
    q.moveTo(5, 5);
    q.close();
    ASSERT_EQ(q.getNumSubpaths(), 1);
    EXPECT_EQ(q.getSubpath(0)->getNumPoints(), 1);
    EXPECT_TRUE(q.getSubpath(0)->isClosed());

    // A triangle ending on its start gets no extra point; an open one does.
    GfxPath t;
    t.moveTo(0, 0);
    t.lineTo(10, 0);
    t.lineTo(0, 10);
    t.lineTo(0, 0);
    t.close();
    EXPECT_EQ(t.getSubpath(0)->getNumPoints(), 4);
    GfxPath u;
    u.moveTo(0, 0);
    u.lineTo(10, 0);
    u.lineTo(0, 10);
    u.close();
    // Closing appends the start point (0, 0) to the three given points, so both triangles end up
    // with four.
    EXPECT_EQ(u.getSubpath(0)->getNumPoints(), 4);
    EXPECT_EQ(u.getSubpath(0)->getLastX(), 0);

    // Curves, growth past 16 points and 16 subpaths, deep copies.
    GfxPath big;
    // Each subpath holds its start and three points for each of ten curves, 1 + 10 * 3 = 31.
    for (int s = 0; s < 40; ++s) {
        big.moveTo(s, 0);
        for (int i = 0; i < 10; ++i) {
            big.curveTo(i, 1, i, 2, i, 3);
        }
    }
    EXPECT_EQ(big.getNumSubpaths(), 40);
    EXPECT_EQ(big.getSubpath(39)->getNumPoints(), 31);
    // The curve flag marks control points: 1 and 2 are those of the first curve, and 3 is its end
    // point, which lies on the path.
    EXPECT_TRUE(big.getSubpath(39)->getCurve(1));
    EXPECT_FALSE(big.getSubpath(39)->getCurve(3));
    // The caller owns the copy. Its subpaths must be distinct objects, or both paths would release
    // the same ones.
    std::unique_ptr<GfxPath> copy(big.copy());
    EXPECT_NE(copy->getSubpath(3), big.getSubpath(3));
    EXPECT_EQ(copy->getSubpath(39)->getY(30), 3);

    // Without a current point the building calls do nothing (the interpreter checks first).
    GfxPath empty;
    empty.lineTo(1, 1);
    empty.close();
    EXPECT_EQ(empty.getNumSubpaths(), 0);
}

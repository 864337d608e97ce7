// Matrices and the graphics state: classification, orientation and mirror of the first unit
// matrix, scale and translation, line parameters, dashes, alpha settings and the state stack.
#include "KQPPTestHost.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Opens a context and a page for one test and closes both when it goes out of scope, so a test
// that stops at a failed ASSERT still cleans up. The tests call the exported functions with ctx
// and then read the resulting fields straight from the graphics state, device or band table. The
// constructor uses EXPECT because ASSERT returns from the function, which a constructor does not
// allow.
struct Page {
    TestHost host;
    unsigned long ctx = 0;
    explicit Page(uint32_t mode = 9, uint32_t flags = 0)
    {
        ctx = host.Init(200, 100, 16, flags);
        EXPECT_EQ(IMMDNewPage(mode, ctx), 0);
    }
    ~Page()
    {
        (void)IMMDDisposePage(ctx);
        // Comes after the page is disposed, since the page belongs to this context. The host
        // member is destroyed after this body, so it is still there for both calls.
        IMMDEnd(ctx);
    }
    // Looks the state up afresh on each call. Push and pop change which state is on top, so a
    // pointer kept across them may no longer be the current one.
    gstate* gs() const { return StateOf(ctx); }
};

// Goes through the function pointer stored in the matrix, so it also tests that the pointer fits
// the matrix type.
DRPoint transform(gstate* gs, float x, float y)
{
    DRPoint in{x, y}, out{};
    gs->matrix.transformFn(&in, &out, &gs->matrix.ctm);
    return out;
}

}  // namespace

TEST(Matrix, Classification)
{
    struct Case {
        DRMatrix m;
        GMat_Type type;
    };
    // One matrix per type. 3, 2 and 1 are diagonal: unit, negated unit and other scalings. 0 is
    // the general case. The negative types have a zero diagonal: -2 and -3 are the two quarter
    // turns and -1 any other. The translation in the first row does not affect its type.
    const Case cases[] = {
        {{1, 0, 0, 1, 5, 6}, 3},  {{-1, 0, 0, -1, 0, 0}, 2}, {{2, 0, 0, 3, 0, 0}, 1},
        {{1, 1, 0, 1, 0, 0}, 0},  {{0, 2, 3, 0, 0, 0}, -1},  {{0, -1, 1, 0, 0, 0}, -2},
        {{0, 1, -1, 0, 0, 0}, -3},
    };
    for (const Case& c : cases) {
        DRMatrix m = c.m;
        EXPECT_EQ(Check_Mat_Type(&m), c.type);
    }
}

TEST(Matrix, TransformsOfEveryTypeAgreeWithTheFullFormula)
{
    // Again one matrix for each of the seven types, so each specialised function is compared with
    // the general one.
    const DRMatrix ms[] = {{1, 0, 0, 1, 5, 6},  {-1, 0, 0, -1, 7, 8}, {2, 0, 0, 3, 1, 2},
                           {1, 2, 3, 4, 5, 6},  {0, 2, 3, 0, 1, 1},   {0, -1, 1, 0, 9, 9},
                           {0, 1, -1, 0, 4, 3}};
    for (DRMatrix m : ms) {
        GMatrix gm{};
        gm.ctm = m;
        // The type has to be set before SetTransFunc, which receives nothing but this structure to
        // choose the functions from.
        gm.matrixType = Check_Mat_Type(&m);
        SetTransFunc(&gm);
        // Neither coordinate is zero, so a swapped or dropped coefficient shows. Under {1, 2, 3,
        // 4, 5, 6} the point goes to x = 3.5 - 6 + 5 = 2.5 and y = 7 - 8 + 6 = 5.
        DRPoint in{3.5f, -2.0f}, out{}, full{}, d{}, dfull{};
        gm.transformFn(&in, &out, &gm.ctm);
        Transform(&in, &full, &gm.ctm);
        gm.dTransformFn(&in, &d, &gm.ctm);
        DTransform(&in, &dfull, &gm.ctm);
        EXPECT_FLOAT_EQ(out.x, full.x);
        EXPECT_FLOAT_EQ(out.y, full.y);
        EXPECT_FLOAT_EQ(d.x, dfull.x);
        EXPECT_FLOAT_EQ(d.y, dfull.y);
        // The inverse takes the point back.
        const float det = m.a * m.d - m.b * m.c;
        gInverse(&gm.ctm, gm.matrixType, det, &gm.inverse);
        DRPoint back{};
        Transform(&out, &back, &gm.inverse);
        EXPECT_NEAR(back.x, in.x, 1e-4);
        EXPECT_NEAR(back.y, in.y, 1e-4);
    }
}

TEST(Matrix, FirstUnitMatrixFixesOrientationAndMirror)
{
    {
        Page p;
        IMMDMatrix m{0, 1, -1, 0, 100, 0};
        ASSERT_EQ(IMMDSetMatrix(&m, p.ctx), 0);
        EXPECT_EQ(p.gs()->matrix.matrixType, -3);
        EXPECT_EQ(DeviceOf(p.ctx)->orientation, 1);
        // x = -4 + 100 = 96 and y = 3.
        const DRPoint q = transform(p.gs(), 3, 4);
        EXPECT_FLOAT_EQ(q.x, 96);
        EXPECT_FLOAT_EQ(q.y, 3);
        EXPECT_EQ(p.gs()->integerPath, 1);
    }
    {
        // With 0x8000 in the mode, the first unit matrix is mirrored. Here user x is reversed:
        // device y = x turns into 99 - x on a page 100 high, so b becomes -1 and ty 99. The
        // determinant is then 0 - (-1 * -1) = -1, the type changes from -3 to -1 and the
        // orientation from 1 to 2.
        Page p(9 | 0x8000);
        IMMDMatrix m{0, 1, -1, 0, 100, 0};
        ASSERT_EQ(IMMDSetMatrix(&m, p.ctx), 0);
        const GMatrix& gm = p.gs()->matrix;
        EXPECT_EQ(gm.matrixType, -1);
        EXPECT_EQ(gm.ctm.b, -1);
        EXPECT_EQ(gm.ctm.c, -1);
        EXPECT_EQ(gm.ctm.ty, 99);
        EXPECT_EQ(gm.determinantSign, -1);
        EXPECT_EQ(DeviceOf(p.ctx)->orientation, 2);
        // Later matrices are taken as they are.
        IMMDMatrix id{1, 0, 0, 1, 0, 0};
        ASSERT_EQ(IMMDSetMatrix(&id, p.ctx), 0);
        EXPECT_EQ(p.gs()->matrix.matrixType, 3);
        EXPECT_EQ(DeviceOf(p.ctx)->orientation, 2);
    }
    {
        Page p;
        IMMDMatrix scale{2, 0, 0, 2, 0, 0};
        ASSERT_EQ(IMMDSetMatrix(&scale, p.ctx), 0);
        EXPECT_EQ(DeviceOf(p.ctx)->orientation, -1) << "a scaling fixes nothing";
        EXPECT_EQ(p.gs()->integerPath, 0);
        // The orientation is still open after the scaling, so this later identity is the one that
        // fixes it.
        IMMDMatrix id{1, 0, 0, 1, 0, 0};
        ASSERT_EQ(IMMDSetMatrix(&id, p.ctx), 0);
        EXPECT_EQ(DeviceOf(p.ctx)->orientation, 0);
    }
}

// The determinant of 32-bit coefficients needs 64 bits: 65536 * 65536 is not 0.
TEST(Matrix, DeterminantInSixtyFourBits)
{
    Page p;
    IMMDMatrix big{65536, 0, 0, 65536, 0, 0};
    EXPECT_EQ(IMMDSetMatrix(&big, p.ctx), 0);
    EXPECT_FLOAT_EQ(p.gs()->matrix.determinant, 4294967296.0f);
    // 2 * 2 - 4 * 1 = 0, so there is no inverse and the matrix is refused.
    IMMDMatrix singular{2, 4, 1, 2, 0, 0};
    EXPECT_EQ(IMMDSetMatrix(&singular, p.ctx), kIMMDBadArgument);
    EXPECT_FLOAT_EQ(p.gs()->matrix.ctm.a, 65536.0f) << "unchanged";
    EXPECT_EQ(IMMDSetMatrix(nullptr, p.ctx), kIMMDBadArgument);
}

TEST(Matrix, ScaleAndTranslation)
{
    Page p;
    ASSERT_EQ(IMMDSetScale(2, p.ctx), 0);
    // Scales multiply: a and d reach 4 and the determinant 16, while matrixScale and scaleFactor
    // hold the last factor, 2.
    ASSERT_EQ(IMMDSetScale(2, p.ctx), 0);
    const GMatrix& gm = p.gs()->matrix;
    EXPECT_EQ(gm.ctm.a, 4);
    EXPECT_EQ(gm.ctm.d, 4);
    EXPECT_EQ(gm.matrixScale, 2);
    EXPECT_EQ(gm.determinant, 16);
    EXPECT_EQ(p.gs()->scaleFactor, 2);
    EXPECT_EQ(p.gs()->integerPath, 0);
    // Factors that would make the matrix singular or not a number are refused.
    for (float bad : {0.0f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        EXPECT_EQ(IMMDSetScale(bad, p.ctx), kIMMDBadArgument) << bad;
    }
    EXPECT_EQ(p.gs()->matrix.ctm.a, 4) << "unchanged";
    // A negative factor turns the matrix by 180 degrees; the determinant keeps its sign.
    const int16_t sign = p.gs()->matrix.determinantSign;
    ASSERT_EQ(IMMDSetScale(-1, p.ctx), 0);
    EXPECT_EQ(p.gs()->matrix.ctm.a, -4);
    EXPECT_EQ(p.gs()->matrix.ctm.d, -4);
    EXPECT_EQ(p.gs()->matrix.determinant, 16);
    EXPECT_EQ(p.gs()->matrix.determinantSign, sign);
    EXPECT_EQ(p.gs()->scaleFactor, -1);

    Page f(9 | 0x8000);
    IMMDMatrix m{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(&m, f.ctx), 0);   // mirrored to type 1
    // Read after the matrix is set, because mirroring has already changed the translation. User x
    // runs backwards here, so moving by 5 lowers tx by 5, while y adds 7 as usual.
    const float tx = f.gs()->matrix.ctm.tx, ty = f.gs()->matrix.ctm.ty;
    ASSERT_EQ(IMMDSetTranslation(5, 7, f.ctx), 0);
    EXPECT_EQ(f.gs()->matrix.ctm.tx, tx - 5);
    EXPECT_EQ(f.gs()->matrix.ctm.ty, ty + 7);
}

TEST(GState, LineParameters)
{
    Page p;
    gstate* gs = p.gs();
    EXPECT_EQ(IMMDSetLineWidth(-1, p.ctx), kIMMDBadArgument);
    ASSERT_EQ(IMMDSetLineWidth(40000, p.ctx), 0);
    EXPECT_EQ(gs->halfWidth, 20000);
    // -1 marks a half width that has no fixed-point form; the float value above is still kept.
    EXPECT_EQ(gs->halfWidthFixed, -1);
    ASSERT_EQ(IMMDSetLineWidth(3, p.ctx), 0);
    EXPECT_EQ(gs->halfWidthFixed, 0x18000);
    // Half width times miter limit: 1.5 * 10, the limit a new page starts with. Setting the limit
    // to 4 below recomputes it as 1.5 * 4 = 6, so either call must refresh the product.
    EXPECT_EQ(gs->halfMiter, 15);
    EXPECT_EQ(IMMDSetMiterLimit(0, p.ctx), kIMMDBadArgument);
    ASSERT_EQ(IMMDSetMiterLimit(4, p.ctx), 0);
    EXPECT_EQ(gs->miterLimitFixed, 4 << 16);
    EXPECT_EQ(gs->halfMiterFixed, 6 << 16);
    EXPECT_EQ(IMMDSetLineCap(3, p.ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetLineJoin(4, p.ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetLineJoin(3, p.ctx), 0);
    EXPECT_EQ(IMMDSetLogicalFunc(256, p.ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetLogicalFunc2(0x66, p.ctx), 0);
    EXPECT_EQ(gs->logicalFunc2, 0x66u);
    EXPECT_EQ(IMMDSetConstAlphaBlend(256, p.ctx), kIMMDBadArgument);
}

TEST(GState, DashStart)
{
    struct Case {
        std::vector<int> lengths;
        int offset;
        uint16_t result;
        // Index of the length that follows the one the dash starts in, wrapping to 0 after the
        // last.
        uint16_t index;
        uint8_t on;
        // What is left of the length the dash starts in. For {10, 5} and offset 12, the first 10
        // are used up and 2 of the 5 are gone, so 3 remain with the pen off. Offset 27 is one
        // period of 15 plus 12 and ends in the same place.
        float remainder;
        const char* why;
    };
    const Case cases[] = {
        {{10, 5}, 12, 0, 0, 0, 3, "second length reached, index wraps"},
        {{10, 5}, 0, 0, 0, 1, 0, "no offset"},
        {{10, 5}, 27, 0, 0, 0, 3, "offset beyond one period"},
        {{10, 5, 4}, 3, 0, 1, 1, 7, "inside the first length"},
        {{0, 0}, 4, kIMMDBadArgument, 0, 1, 0, "no positive length"},
        {{10, -5}, 4, kIMMDBadArgument, 0, 1, 0, "negative length"},
        {{0, 7}, 3, 0, 0, 0, 4, "a zero length is skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Page p;
        std::vector<int> l = c.lengths;
        EXPECT_EQ(IMMDSetLineDash(l.data(), uint16_t(l.size()), c.offset, p.ctx), c.result);
        // A refused call must leave the new page without a dash, and the start values in the row
        // do not apply, so the remaining checks are skipped.
        if (c.result != 0) {
            EXPECT_EQ(p.gs()->dashCount, 0) << "state unchanged";
            continue;
        }
        EXPECT_EQ(p.gs()->dashStartIndex, c.index);
        EXPECT_EQ(p.gs()->dashStartOn, c.on);
        EXPECT_EQ(p.gs()->dashStartRemainder, c.remainder);
        // The same remainder with sixteen fraction bits: 3 becomes 196608.
        EXPECT_EQ(p.gs()->dashStartRemainderFixed, int32_t(c.remainder * 65536));
    }
    Page p;
    EXPECT_EQ(IMMDSetLineDash(nullptr, 2, 0, p.ctx), kIMMDBadArgument);
    int big[2] = {20000, 3};
    ASSERT_EQ(IMMDSetLineDash(big, 2, 0, p.ctx), 0);
    // The dash itself is accepted, but a length of 20000 gets no fixed-point copy, so code that
    // wants one has to test dashFixedUsable first.
    EXPECT_EQ(p.gs()->dashFixed, nullptr);
    EXPECT_EQ(p.gs()->dashFixedUsable, 0);
}

TEST(GState, PushPopSharesDashesWithoutLeaks)
{
    // Taken before the page exists and compared after the inner block has destroyed it, so blocks
    // still held by the page or by pushed states count as leaks.
    const long baseline = IMMDMemTest_LiveBlocks();
    {
        Page p;
        int a[2] = {4, 2};
        ASSERT_EQ(IMMDSetLineDash(a, 2, 0, p.ctx), 0);
        ASSERT_EQ(IMMDPushGState(p.ctx), 0);
        // Pushing shares the dash array instead of copying it. Setting a new dash on the upper
        // state must therefore not free or change the one the lower state still uses.
        EXPECT_EQ(p.gs()->dash, p.gs()->next->dash);
        EXPECT_EQ(p.gs()->depth, 1);
        int b[3] = {1, 2, 3};
        ASSERT_EQ(IMMDSetLineDash(b, 3, 0, p.ctx), 0);
        ASSERT_EQ(IMMDSetLineWidth(9, p.ctx), 0);
        ASSERT_EQ(IMMDPushGState(p.ctx), 0);
        // A null array with count 0 clears the dash, while null with a count of 2 is an error. The
        // pop that follows has to bring back the three lengths.
        ASSERT_EQ(IMMDSetLineDash(nullptr, 0, 0, p.ctx), 0);
        ASSERT_EQ(IMMDPopGState(p.ctx), 0);
        EXPECT_EQ(p.gs()->dashCount, 3);
        ASSERT_EQ(IMMDPopGState(p.ctx), 0);
        EXPECT_EQ(p.gs()->dashCount, 2);
        // The width of 9 was set after the first push, so this pop returns to the initial half
        // width. One state then remains, and popping it is refused.
        EXPECT_EQ(p.gs()->halfWidth, 0.5f);
        EXPECT_EQ(IMMDPopGState(p.ctx), kIMMDStackEmpty);
        ASSERT_EQ(IMMDPushGState(p.ctx), 0);   // left for the page end to free
        // 0 makes the very next allocation fail; 1 lets one succeed and fails the second, so the
        // array already allocated has to be released again. -1 turns failing off.
        IMMDMemTest_FailAfter(0);
        EXPECT_EQ(IMMDPushGState(p.ctx), kIMMDNoMemory);
        EXPECT_EQ(IMMDSetLineDash(b, 3, 1, p.ctx), kIMMDNoMemory);
        IMMDMemTest_FailAfter(1);
        EXPECT_EQ(IMMDSetLineDash(b, 3, 1, p.ctx), kIMMDNoMemory) << "the fixed copy";
        IMMDMemTest_FailAfter(-1);
        EXPECT_EQ(p.gs()->dashCount, 2) << "previous dash kept";
    }
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), baseline);
}

TEST(GState, AlphaSettings)
{
    Page p(9, 0);
    ASSERT_EQ(IMMDAlphaBlend(1, p.ctx), 0);
    // Without the capability bit the call still succeeds and the renderer takes the mode, but the
    // device stays at 0.
    EXPECT_EQ(DeviceOf(p.ctx)->alphaMode, 0) << "needs capability 0x200";
    EXPECT_EQ(ContextOf(p.ctx)->renderer->alphaMode, 1);
    Page q(9, 0x200);
    // Draws first so that band 0 is marked as black and white only; turning alpha blending on must
    // then clear that mark in a band that already has content.
    ASSERT_EQ(FillRect(q.ctx, 0, 1, 0, 0), 0);
    EXPECT_EQ(BandTableOf(DeviceOf(q.ctx), 0)->blackWhiteOnly, 1);
    ASSERT_EQ(IMMDAlphaBlend(1, q.ctx), 0);
    EXPECT_EQ(DeviceOf(q.ctx)->alphaMode, 1);
    EXPECT_EQ(BandTableOf(DeviceOf(q.ctx), 0)->blackWhiteOnly, 0);
    IMMDColorMask ranges[3] = {{1, 2}, {3, 4}, {5, 6}};
    ASSERT_EQ(IMMDSetAlphaBlendTable(ranges, 77, 0, q.ctx), 0);
    EXPECT_EQ(DeviceOf(q.ctx)->patternKeyAlpha, 77);
    EXPECT_EQ(DeviceOf(q.ctx)->patternKeyRange[2].max, 6);
    // The third argument picks the key: 0 set the pattern key above, 1 sets the source key.
    // Without ranges the given 77 is ignored and the alpha becomes 255.
    ASSERT_EQ(IMMDSetAlphaBlendTable(nullptr, 77, 1, q.ctx), 0);
    EXPECT_EQ(DeviceOf(q.ctx)->sourceKeyAlpha, 255);
}

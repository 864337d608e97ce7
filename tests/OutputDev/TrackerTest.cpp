// The graphic-state tracker over a recording IMMD manager: what reaches the library, when it is
// sent again and in which device terms; the screens, the state stack and the polygon storage.
#include "CPTKPGraphicStatusManager.h"
#include "Clip.h"
#include "DeviceTestSupport.h"
#include "IMMDCStatus.h"

#include "CException.h"
#include "GfxColorSpace.h"
#include "gmem.h"

#include <gtest/gtest.h>

namespace {

using device_test::MakeState;
using device_test::RecordingIMMD;

// A tracker wired to a recorder. The result of OnInitialize is ignored on purpose of the tests
// with bad settings: these show up later, as an exception from LineStatus.
struct Tracked {
    explicit Tracked(unsigned resolution = 600, int emphasis = 0, uint8_t colour = 1,
                     uint8_t alpha = 1)
    {
        (void)tracker.OnInitialize(&immd, resolution, emphasis, colour, alpha);
    }
    // Declared before the tracker, which is given its address, so the recorder is destroyed after
    // it.
    RecordingIMMD immd;
    IMMDCStatus tracker;
};

void set_dash(GfxState* state, std::initializer_list<double> lengths, double phase)
{
    // Comes from gmallocn because setLineDash takes the array over and the state frees it later
    // with gfree; an array from new or the stack would break that.
    auto* dash = static_cast<double*>(gmallocn(static_cast<int>(lengths.size()), sizeof(double)));
    int i = 0;
    for (double d : lengths) {
        dash[i++] = d;
    }
    state->setLineDash(dash, static_cast<int>(lengths.size()), phase);
}

void set_rgb(GfxState* state, double r, double g, double b, bool stroke = false)
{
    // Components are fixed-point values, hence dblToCol. The new colour space is handed to the
    // state, which deletes it.
    GfxColor c = {};
    c.c[0] = dblToCol(r);
    c.c[1] = dblToCol(g);
    c.c[2] = dblToCol(b);
    if (stroke) {
        state->setStrokeColorSpace(new GfxDeviceRGBColorSpace());
        state->strokeColor = c;
    } else {
        state->setFillColorSpace(new GfxDeviceRGBColorSpace());
        state->fillColor = c;
    }
}

TEST(Tracker, RepeatedStrokeSendsOnlyTheJoinAgain)
{
    Tracked t;
    auto state = MakeState(600);
    state->lineWidth = 2;
    state->lineCap = 1;
    set_dash(state.get(), {3, 2}, 0);
    t.tracker.LineStatus(state.get());
    (void)t.tracker.LineDash(state.get());
    EXPECT_EQ(t.immd.Count("SetLineWidth"), 1);
    EXPECT_EQ(t.immd.Count("SetLineCap"), 1);
    EXPECT_EQ(t.immd.Count("SetLineDash"), 1);
    // Forgets the first round, so that what follows is only what the unchanged state causes to be
    // sent.
    t.immd.Clear();
    t.tracker.LineStatus(state.get());
    (void)t.tracker.LineDash(state.get());
    // The join is the one line attribute sent without comparing it with the last value; 2 is the
    // library's number for the state's join 0.
    EXPECT_EQ(t.immd.calls, std::vector<std::string>{"SetLineJoin(2)"});
}

TEST(Tracker, LineWidthInDevicePixelsWithTheThinLineRule)
{
    struct Case {
        unsigned resolution;
        int emphasis;
        double width;  // user space, points at scale resolution / 72
        int want;
        const char* why;
    };
    // The width in pixels is points x resolution / 72, then raised to a minimum that depends on
    // the resolution and the emphasis. For 0.1 points at 600 dpi that is 0.83, which emphasis 2
    // lifts to 3; 3 points give 3 x 600 / 72 = 25, above the minimum.
    const Case cases[] = {
        {1200, 0, 0.1, 2, "a hairline at 1200 dpi is two pixels"},
        {600, 2, 0.1, 3, "emphasis 2 at 600 dpi"},
        {300, 0, 0.1, 1, "one pixel at 300 dpi"},
        {600, 1, 0.0, 2, "a zero width takes the minimum"},
        {600, 0, 3.0, 25, "3 points at 600 dpi round up from 25"},
        {300, 2, 0.1, 2, "emphasis 2 at 300 dpi"},
        {600, 0, 1e9, 32767, "a width past 16 bits is held at the largest"},
        {600, 0, -3.0, 25, "a negative width counts as its size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tracked t(c.resolution, c.emphasis);
        // The state gets the same resolution as the tracker, so its matrix scales by resolution /
        // 72 and the table's numbers hold.
        auto state = MakeState(c.resolution);
        state->lineWidth = c.width;
        t.tracker.LineStatus(state.get());
        ASSERT_FALSE(t.immd.calls.empty());
        // The width is the first thing LineStatus sends, which is why the first call is the one
        // compared.
        EXPECT_EQ(t.immd.calls[0], "SetLineWidth(" + std::to_string(c.want) + ")");
    }
}

TEST(Tracker, ThinLineRuleRefusesUnknownResolutionsAndLevels)
{
    for (auto [resolution, emphasis] : {std::pair{400u, 0}, std::pair{600u, 3}, std::pair{600u, -1}}) {
        Tracked t(resolution, emphasis);
        auto state = MakeState(600);
        // The settings are judged when a line is first drawn, not at initialization, so the
        // exception is expected from here.
        try {
            t.tracker.LineStatus(state.get());
            ADD_FAILURE() << resolution << " dpi, level " << emphasis << " was accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetErrorCode(), -50);
        }
        // The exception comes before anything is sent, so the library is not left with half of the
        // line attributes.
        EXPECT_TRUE(t.immd.calls.empty());
    }
}

TEST(Tracker, JoinsAreRenumberedForTheLibrary)
{
    // The library numbers the joins differently: 0 becomes 2, 1 becomes 0 and 2 becomes 1. A join
    // outside the known three, here 7, is sent as 1, like join 2.
    const std::pair<int, const char*> joins[] = {
        {0, "SetLineJoin(2)"}, {1, "SetLineJoin(0)"}, {2, "SetLineJoin(1)"}, {7, "SetLineJoin(1)"}};
    for (const auto& [join, want] : joins) {
        Tracked t;
        auto state = MakeState(600);
        state->lineJoin = join;
        t.tracker.LineStatus(state.get());
        EXPECT_EQ(t.immd.Named("SetLineJoin"), std::vector<std::string>{want}) << join;
    }
}

TEST(Tracker, DashInDevicePixelsAndSentAgainAfterAWidthChange)
{
    Tracked t;
    auto state = MakeState(600);
    set_dash(state.get(), {3, 2}, 1);
    t.tracker.LineStatus(state.get());
    (void)t.tracker.LineDash(state.get());
    // 3 and 2 points at 600 dpi: the dash rounds up (25), the gap truncates (16); phase 8.
    EXPECT_EQ(t.immd.Named("SetLineDash"), std::vector<std::string>{"SetLineDash(25 16 / 8)"});
    t.immd.Clear();
    // The dash in the state stays the same. After the new width the library still gets an empty
    // dash and then the old pattern again, so the cached dash does not survive a change of width.
    state->lineWidth = 4;
    t.tracker.LineStatus(state.get());
    (void)t.tracker.LineDash(state.get());
    EXPECT_EQ(t.immd.Named("SetLineDash"),
              (std::vector<std::string>{"SetLineDash(/ 0)", "SetLineDash(25 16 / 8)"}));
}

TEST(Tracker, DashAtAnotherScaleUsesTheMatrix)
{
    Tracked t(600);
    // The tracker's own 600 dpi would turn 6 points into 50 pixels; the 25 expected below shows
    // that the scale is taken from the state's matrix.
    auto state = MakeState(300);  // content drawn at half the device resolution (N-up cell)
    set_dash(state.get(), {6, 6}, 0);
    (void)t.tracker.LineDash(state.get());
    // 6 points at 300/72 pixels per point: 25 (dash, rounded up) and 25 (gap).
    EXPECT_EQ(t.immd.Named("SetLineDash"), std::vector<std::string>{"SetLineDash(25 25 / 0)"});
}

TEST(Tracker, ColourJobSendsOnChangeMonochromeJobSendsGreyEveryTime)
{
    Tracked colour(600, 0, 1);
    auto state = MakeState(600);
    set_rgb(state.get(), 1, 0, 0);
    // The second argument chooses the colour: 3 takes the fill colour and 2 the stroke colour, as
    // the later tests use it.
    colour.tracker.Color(state.get(), 3, 0);
    colour.tracker.Color(state.get(), 3, 0);
    EXPECT_EQ(colour.immd.Named("SetColor"), std::vector<std::string>{"SetColor(255,0,0,255,0)"});

    // The same red becomes one grey of 76, about 0.3 x 255, in all three channels. It is sent
    // twice because a monochrome job does not skip a repeated colour.
    Tracked mono(600, 0, 0);
    mono.tracker.Color(state.get(), 3, 0);
    mono.tracker.Color(state.get(), 3, 0);
    EXPECT_EQ(mono.immd.Named("SetColor"),
              (std::vector<std::string>{"SetColor(76,76,76,255,0)", "SetColor(76,76,76,255,0)"}));
}

TEST(Tracker, ColourSpacesTurnIntoBytes)
{
    auto state = MakeState(600);
    Tracked t;
    GfxColor c = {};
    c.c[3] = gfxColorComp1;  // CMYK (0, 0, 0, 1): through the space's CMYK, then its RGB
    auto* cmyk = new GfxDeviceCMYKColorSpace();
    state->setFillColorSpace(cmyk);
    state->fillColor = c;
    GfxRGB rgb;
    // The expected bytes are taken from the colour space itself, so the test follows its
    // conversion and does not fix numbers for black.
    cmyk->getRGB(&c, &rgb);
    t.tracker.Color(state.get(), 3, 0);
    const std::string want = "SetColor(" + std::to_string(colToByte(rgb.r)) + "," +
                             std::to_string(colToByte(rgb.g)) + "," +
                             std::to_string(colToByte(rgb.b)) + ",255,0)";
    EXPECT_EQ(t.immd.Named("SetColor"), std::vector<std::string>{want});
    t.immd.Clear();
    c = {};
    // Half of full scale is 127.5 in bytes and rounds up to 128.
    c.c[0] = gfxColorComp1 / 2;
    state->setStrokeColorSpace(new GfxDeviceGrayColorSpace());
    state->strokeColor = c;
    t.tracker.Color(state.get(), 2, 0);
    EXPECT_EQ(t.immd.Named("SetColor"), std::vector<std::string>{"SetColor(128,128,128,255,0)"});
}

TEST(Tracker, PatternModeChangeDropsTheScreen)
{
    Tracked t;
    auto state = MakeState(600);
    set_rgb(state.get(), 0, 0, 1);
    // Leaving mode 0 sends the empty screen once. The move from 2 to 1 further down sends none,
    // and the return to 0 sends the second.
    state->patternMode = 2;
    t.tracker.Color(state.get(), 3, 0);
    EXPECT_EQ(t.immd.Count("SetScreen(null 1)"), 1);
    state->patternMode = 1;  // a patterned stroke: its colour comes from the cached stroke colour
    GfxRGB green = {0, gfxColorComp1, 0};
    // The state never gets a green stroke. The green in the last call can only come from this
    // cached colour, which has to be set before Color is called.
    t.tracker.SetStrokeColor(&green);
    t.tracker.Color(state.get(), 2, 0);
    EXPECT_EQ(t.immd.Count("SetScreen(null 1)"), 1);
    EXPECT_EQ(t.immd.calls.back(), "SetColor(0,255,0,255,0)");
    state->patternMode = 0;
    t.tracker.Color(state.get(), 3, 0);
    EXPECT_EQ(t.immd.Count("SetScreen(null 1)"), 2);
}

TEST(Tracker, OpacityAsAlphaOrScreen)
{
    Tracked alpha(600, 0, 1, 1);
    // As alpha, 0.5 x 255 = 127.5 is truncated to 127. Blending is switched on before the value is
    // set and switched off by the reset.
    alpha.tracker.Opacity(0.5, 3);
    alpha.tracker.ResetOpacity();
    EXPECT_EQ(alpha.immd.calls,
              (std::vector<std::string>{"AlphaBlend(1)", "SetConstAlphaBlend(127)", "AlphaBlend(0)"}));

    // Without alpha the opacity becomes a screen of 8 x 8 cells: 0.5 x 64 gives 32 set bits. An
    // opacity of 7.0 is held at all 64, and the reset removes the screen.
    Tracked screen(600, 0, 1, 0);
    screen.tracker.Opacity(0.5, 3);
    screen.tracker.Opacity(0.5, 3);  // never cached
    screen.tracker.Opacity(7.0, 3);  // out of range: the densest level
    screen.tracker.ResetOpacity();
    EXPECT_EQ(screen.immd.calls,
              (std::vector<std::string>{"SetScreen(bits=32 0)", "SetScreen(bits=32 0)",
                                        "SetScreen(bits=64 0)", "SetScreen(null 1)"}));
}

TEST(Tracker, LogicalFunctionOnlyOnChange)
{
    Tracked t;
    auto state = MakeState(600);
    t.tracker.WriteFunction(state.get(), 2, 3, 240);
    // Only the function number is compared: the third argument changes from 3 to 2 here and
    // nothing is sent.
    t.tracker.WriteFunction(state.get(), 2, 2, 240);
    t.tracker.SetWriteFunction(0, 204);  // the value at construction: not sent... once changed it is
    EXPECT_EQ(t.immd.calls,
              (std::vector<std::string>{"SetLogicalFunc(240)", "SetLogicalFunc(204)"}));
}

TEST(Tracker, ResetRestoresThePageDefaultsInOrder)
{
    Tracked t(600, 0, 1, 1);
    auto state = MakeState(600);
    set_dash(state.get(), {3, 2}, 0);
    (void)t.tracker.LineDash(state.get());
    t.immd.Clear();
    // Sends the full list in a fixed order, and the comparison covers that order as well as the
    // values.
    t.tracker.Reset();
    EXPECT_EQ(t.immd.calls,
              (std::vector<std::string>{"SetLineWidth(1)", "SetLineCap(0)", "SetLineJoin(2)",
                                        "SetMiterLimit(10)", "SetLineDash(/ 0)", "AlphaBlend(0)",
                                        "SetLogicalFunc(168)", "SetColor(0,0,0,255,0)"}));
    t.immd.Clear();
    // These are the values Reset has just sent, the function 168 and black. Nothing may go out,
    // which shows that Reset updates the cache along with the library; a cache left behind would
    // send or skip the wrong values on the next page.
    t.tracker.WriteFunction(state.get(), 2, 3, 168);
    set_rgb(state.get(), 0, 0, 0);
    t.tracker.Color(state.get(), 3, 0);
    EXPECT_TRUE(t.immd.calls.empty()) << "the cache starts from the page defaults";
}

TEST(Tracker, MiterLimitTruncatedAndCached)
{
    Tracked t;
    auto state = MakeState(600);
    // The limit is cut to a whole number before it is compared. Rounding would send 5 first and
    // then 4 for the next limit.
    state->miterLimit = 4.7;
    t.tracker.MiterLimit(state.get());
    state->miterLimit = 4.0;
    t.tracker.MiterLimit(state.get());
    t.tracker.MiterLimit(state.get());
    EXPECT_EQ(t.immd.calls, (std::vector<std::string>{"SetMiterLimit(4)"}))
        << "4.7 is cached as 4, so 4.0 is no change";
}

TEST(Screens, LevelsAreNestedWithOneBitEach)
{
    // Each table holds levels 0 to 64 with 8 bytes a level, one byte a row, so level n starts at
    // byte n x 8.
    for (const uint8_t* table : {CStatus::ScreenTable300(), CStatus::ScreenTable600()}) {
        for (int level = 0; level <= 64; ++level) {
            int bits = 0;
            for (int y = 0; y < 8; ++y) {
                bits += __builtin_popcount(table[level * 8 + y]);
                if (level > 0) {
                    const uint8_t below = table[(level - 1) * 8 + y];
                    // Every bit of the level below must still be set. Together with the count of
                    // exactly n bits for level n, this means that each step adds a single dot and
                    // moves none.
                    EXPECT_EQ(table[level * 8 + y] & below, below) << level;
                }
            }
            EXPECT_EQ(bits, level);
        }
    }
    // Level 1 sets the first cell of the threshold order: (0, 0) for 300 dpi, (1, 1) for 600.
    EXPECT_EQ(CStatus::ScreenTable300()[8], 0x80);
    EXPECT_EQ(CStatus::ScreenTable600()[8 + 1], 0x40);
}

TEST(Screens, GetBitHalftonesAGreyLevel)
{
    Tracked t;
    int ink = 0;
    // Covers 16 x 16 pixels, four cells, so the pattern is also checked where it repeats past the
    // first 8 pixels.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(t.tracker.GetBit(255, x, y), 255);
            EXPECT_EQ(t.tracker.GetBit(0, x, y), 0);
            // The result is 0 for ink and 255 for paper. Grey 127 leaves 128 / 255 of the 64 cells
            // dark, about 32.
            ink += t.tracker.GetBit(127, x, y) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(ink, 4 * 32) << "grey 127 is level 32 on every 8 x 8 cell";
}

TEST(StateStack, PushPopAndTheEmptyStack)
{
    CPTKPGraphicStatusManager stack;
    ASSERT_EQ(stack.OnInitialize(), 0);
    // The stack starts with one record after OnInitialize, so the single push below makes two.
    EXPECT_EQ(stack.Top()->fillRule, 2);
    EXPECT_EQ(stack.SetFillingMode(1), 0);
    EXPECT_EQ(stack.Push(), 0);
    EXPECT_EQ(stack.Top()->fillRule, 1) << "a push copies the top record";
    EXPECT_EQ(stack.Pop(), 0);
    // The first record can be popped as well, which leaves the stack empty. From then on Pop and
    // the setters answer -108 and touch no record.
    EXPECT_EQ(stack.Pop(), 0);
    EXPECT_EQ(stack.Depth(), 0);
    EXPECT_EQ(stack.Pop(), -108);
    EXPECT_EQ(stack.SetFillingMode(0), -108);
    EXPECT_EQ(stack.SetLineFlatnessTolerance(1.0), -108);
}

TEST(PolygonStorage, PointsMoveToTheHeapPastTheRoom)
{
    Clip storage;
    // Points start in the storage's own room. The pointer, the capacity and the count belong to
    // the caller and are passed by address, because addPoint replaces the first two when the room
    // is full.
    _CoordinatePoint* points = storage.mPoints;
    int capacity = Clip::kPointRoom;
    int count = 0;
    for (int i = 0; i < 300; ++i) {
        storage.addPoint(&points, &capacity, &count, i, -i);
    }
    EXPECT_FALSE(storage.IsOwnPoints(points));
    // The array grows by 32 points at a time: 256 to 288 and then to 320, the first capacity that
    // holds 300.
    EXPECT_EQ(capacity, 256 + 2 * 32);
    EXPECT_EQ(count, 300);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(points[i].x, i);
        ASSERT_EQ(points[i].y, -i);
    }
    // The points were copied to the heap, not moved, so the last one that fitted is still in the
    // room.
    EXPECT_EQ(storage.mPoints[255].x, 255) << "the room keeps its points";
    // The heap array is the caller's to free, and only after IsOwnPoints has said no: the room
    // inside the storage must not be passed to gfree.
    gfree(points);
}

}  // namespace

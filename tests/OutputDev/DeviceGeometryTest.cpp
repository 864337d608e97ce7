// The page device's paths: device pixels and their rounding, axis-parallel rectangles as
// rectangles with the thin-line rule, thin fills as strokes, curves, closing, clips and fill
// rules, the page matrix and the page border frames.
#include "DeviceRig.h"

#include "CException.h"
#include "CPTKPGraphicStatusManager.h"
#include "GfxColorSpace.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using device_test::DeviceRig;
using device_test::MakeState;

// A page state at 72 dpi (one pixel a point) whose device y is 792 - user y.
struct Page72 {
    // The state is made before the page starts because startPage reads it. Clearing the recorder
    // afterwards leaves each test with the calls of its own drawing.
    explicit Page72(DeviceRig& rig) : state(MakeState(72))
    {
        rig.device.startPage(1, state.get());
        rig.immd.Clear();
    }
    std::unique_ptr<GfxState> state;
};

// Adds a closed subpath to whatever the path already holds, so two calls on one path give two
// subpaths.
void rect_path(GfxPath* path, double x0, double y0, double x1, double y1)
{
    path->moveTo(x0, y0);
    path->lineTo(x1, y0);
    path->lineTo(x1, y1);
    path->lineTo(x0, y1);
    path->close();
}

// Keeps the recorded calls in their order but leaves out those whose name starts with "Set", so
// tests can compare path and paint calls without listing the settings made between them.
std::vector<std::string> drawing(const DeviceRig& rig)
{
    std::vector<std::string> out;
    for (const std::string& c : rig.immd.calls) {
        // With a start position of 0, rfind can match at the beginning alone, which makes this a
        // prefix test.
        if (c.rfind("Set", 0) != 0) {
            out.push_back(c);
        }
    }
    return out;
}

TEST(DeviceGeometry, PointsRoundAtPointNineForFillsAndHalfForClips)
{
    DeviceRig rig({});
    Page72 page(rig);
    int x = 0, y = 0;
    // 0.9 is added and the fraction cut off: 10.2 gives 11.1 and so 11, 20.05 gives 20.95 and so
    // 20. The y passed in comes back without a flip.
    rig.device.cvtUserToKQPPage(page.state.get(), 10.2, 20.05, &x, &y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 20);
    // Clips add 0.5 instead: 10.2 gives 10.7 and so 10, 20.5 gives 21. The same point can thus
    // land one pixel apart in a fill and in a clip.
    rig.device.cvtUserToKQPPageForClip(page.state.get(), 10.2, 20.5, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 21);
    // -3.5 + 0.9 is -2.6. Cutting the fraction gives -2, where rounding down would give -3.
    rig.device.cvtUserToKQPPage(page.state.get(), -3.5, 0, &x, &y);
    EXPECT_EQ(x, -2) << "truncated toward zero";
}

TEST(DeviceGeometry, AxisParallelRectangleIsOneRectPath)
{
    DeviceRig rig({});
    Page72 page(rig);
    // The sides 10.2 and 20.7 become 11 and 21, so the width is 10. User y 200 is device y 592 and
    // user y 100 is 692, so the height is 100.
    rect_path(page.state->path, 10.2, 100, 20.7, 200);
    rig.device.fill(page.state.get());
    EXPECT_EQ(drawing(rig), (std::vector<std::string>{"NewPath()", "MoveTo(11,592)",
                                                       "RectPath(11,592,10,100)", "ClosePath()",
                                                       "Fill(1)"}));
    rig.immd.Clear();
    rect_path(page.state->path, 30, 100, 40, 200);
    // The argument of Fill tells the rules apart: 1 for fill, 0 for eoFill.
    rig.device.eoFill(page.state.get());
    EXPECT_EQ(drawing(rig).back(), "Fill(0)");
}

TEST(DeviceGeometry, RectangleSidesFollowTheThinLineRule)
{
    // The width given to a side that rounds to nothing depends on emphasis and resolution
    // together: emphasis 2 gives 3 at 600 dpi and 4 at 1200, emphasis 1 gives 1 at 300 and 2 at
    // 600. The long side stays 1667 throughout.
    struct Case {
        int emphasis;
        int dpi;
        const char* want;
    };
    const Case cases[] = {
        {0, 1200, "RectPath(10,-975,1,1667)"},
        {2, 1200, "RectPath(10,-975,4,1667)"},
        {1, 300, "RectPath(10,-975,1,1667)"},
        {1, 600, "RectPath(10,-975,2,1667)"},
        {2, 600, "RectPath(10,-975,3,1667)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        DeviceRig rig({{"EmphasizeThinLine", c.emphasis},
                       {"InputResolutionH", c.dpi},
                       {"InputResolutionV", c.dpi}});
        Page72 page(rig);  // content at 72 dpi on a device of c.dpi: one pixel a point
        // Zero width after rounding: x 9.2 .. 9.3 both give 10.
        rect_path(page.state->path, 9.2, 100, 9.3, 1767);
        rig.device.fill(page.state.get());
        EXPECT_EQ(rig.immd.Named("RectPath"), std::vector<std::string>{c.want});
    }
}

TEST(DeviceGeometry, RectangleRuleRefusesAnUnknownEmphasis)
{
    // The rig is built and the page started outside the try block, so the bad setting must get
    // through both and be refused by the fill itself.
    DeviceRig rig({{"EmphasizeThinLine", 5}});
    Page72 page(rig);
    rect_path(page.state->path, 10, 10, 20, 20);
    // Caught by hand rather than with EXPECT_THROW, because the error code is checked as well as
    // the throw.
    try {
        rig.device.fill(page.state.get());
        ADD_FAILURE() << "emphasis 5 was accepted";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorCode(), -50);
    }
}

TEST(DeviceGeometry, RefusedRectangleIsThrown)
{
    DeviceRig rig({});
    Page72 page(rig);
    // MapIMMDResult turns this same answer into 0, so the throw can't rest on that mapping: fill
    // has to judge the answer to RectPath by itself.
    rig.immd.rectPathAnswer = 0xFF02;
    rect_path(page.state->path, 10, 10, 20, 20);
    EXPECT_THROW(rig.device.fill(page.state.get()), CException);
}

TEST(DeviceGeometry, RotatedRectangleTakesTheGeneralPath)
{
    DeviceRig rig({});
    Page72 page(rig);
    // The matrix turns the page by 30 degrees, so no side of the rectangle stays parallel to an
    // axis and it can't be sent as a RectPath.
    page.state->concatCTM(0.866, 0.5, -0.5, 0.866, 300, 300);
    rect_path(page.state->path, 0, 0, 100, 50);
    rig.device.fill(page.state.get());
    EXPECT_EQ(rig.immd.Count("RectPath"), 0);
    EXPECT_EQ(rig.immd.Count("LinesTo"), 4);
    EXPECT_EQ(drawing(rig).back(), "Fill(1)");
}

TEST(DeviceGeometry, FillCollapsedToAVerticalLineIsStroked)
{
    DeviceRig rig({});
    Page72 page(rig);
    // Four points, the last back at the first: five converted points, all at x = 51.
    page.state->path->moveTo(50.3, 100);
    // With 0.9 added, 50.3, 50.4 and 50.2 become 51.2, 51.3 and 51.1, which all cut to 51. The
    // outline then has no width, and filling it would cover no area.
    page.state->path->lineTo(50.4, 300);
    page.state->path->lineTo(50.2, 200);
    page.state->path->lineTo(50.3, 100);
    rig.device.fill(page.state.get());
    EXPECT_EQ(drawing(rig).back(), "Stroke()");
    EXPECT_EQ(rig.immd.Count("Fill"), 0);
}

TEST(DeviceGeometry, FillsWithCurvesAreNeverRectanglesNorStrokes)
{
    DeviceRig rig({});
    Page72 page(rig);
    page.state->path->moveTo(50, 100);
    // The control points all lie at x = 50, so the curve looks just like the flat outline that is
    // stroked when made of straight lines. The curve alone must keep it a fill.
    page.state->path->curveTo(50, 150, 50, 250, 50, 300);
    page.state->path->lineTo(50, 100);
    rig.device.fill(page.state.get());
    EXPECT_EQ(rig.immd.Count("RectPath"), 0);
    EXPECT_EQ(rig.immd.Count("Bezier3To"), 1);
    EXPECT_EQ(drawing(rig).back(), "Fill(1)");
}

TEST(DeviceGeometry, CircleOfFourCurvesIsClosedWhenStroked)
{
    DeviceRig rig({});
    Page72 page(rig);
    GfxPath* p = page.state->path;
    // The path is not closed by a call: its last curve merely ends at the start point. The stroke
    // has to notice this and close it, or the ends would not be joined.
    p->moveTo(200, 100);
    p->curveTo(255, 100, 300, 145, 300, 200);
    p->curveTo(300, 255, 255, 300, 200, 300);
    p->curveTo(145, 300, 100, 255, 100, 200);
    p->curveTo(100, 145, 145, 100, 200, 100);
    rig.device.stroke(page.state.get());
    const auto calls = drawing(rig);
    // Guards the index size() - 2 below, which would wrap round on an empty list.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(rig.immd.Count("Bezier3To"), 4);
    EXPECT_EQ(calls[calls.size() - 2], "ClosePath()");
    EXPECT_EQ(calls.back(), "Stroke()");
}

TEST(DeviceGeometry, CollapsedCurveDroppedOnlyOnOneSubpathOrAClip)
{
    // The straight line reaches x + 50, and the curve then moves by at most 0.05 before returning
    // there. For x = 100 all its points convert to pixel 150, with the offset of fills and with
    // that of clips.
    auto add_dot_curve = [](GfxPath* p, double x) {
        p->moveTo(x, 100);
        p->lineTo(x + 50, 100);
        p->curveTo(x + 50.05, 100, x + 50.02, 100.05, x + 50, 100);  // one device pixel
    };
    for (int subpaths : {1, 2}) {
        DeviceRig rig({});
        Page72 page(rig);
        for (int i = 0; i < subpaths; ++i) {
            add_dot_curve(page.state->path, 100.0 + 200 * i);
        }
        rig.device.stroke(page.state.get());
        // With one subpath the dot curve is left out. With two, both curves are kept, although
        // each has the same shape as before.
        EXPECT_EQ(rig.immd.Count("Bezier3To"), subpaths == 1 ? 0 : 2) << subpaths;
        rig.immd.Clear();
        // The same path is used again after the recorder is cleared, so strokes and clips are
        // compared on identical points.
        rig.device.clip(page.state.get());
        EXPECT_EQ(rig.immd.Count("Bezier3To"), 0) << "clips drop it always";
        EXPECT_EQ(rig.immd.calls.back(), "Clip(1,1)");
    }
}

TEST(DeviceGeometry, EvenOddClipSticksForTheRestOfThePage)
{
    DeviceRig rig({});
    auto stack = [&]() { return rig.device.GetTracker(); };
    (void)stack;
    Page72 page(rig);
    rect_path(page.state->path, 10, 10, 50, 50);
    rig.device.clip(page.state.get());
    rig.device.eoClip(page.state.get());
    rig.device.clip(page.state.get());
    // The first argument is 1 for clip and 0 for eoClip, and the plain clip after the even-odd one
    // records 1 again.
    EXPECT_EQ(rig.immd.Named("Clip"),
              (std::vector<std::string>{"Clip(1,1)", "Clip(0,1)", "Clip(1,1)"}));
}

TEST(DeviceGeometry, SaveAndRestorePushAndPopTheClip)
{
    DeviceRig rig({});
    Page72 page(rig);
    rig.device.saveState(page.state.get());
    rig.device.restoreState(page.state.get());
    rig.device.restoreState(page.state.get());  // one too many: nothing fails
    // The whole list is compared, so saving and restoring may send nothing else. The surplus
    // restore is still passed on as a PopClip.
    EXPECT_EQ(rig.immd.calls,
              (std::vector<std::string>{"PushClip()", "PopClip()", "PopClip()"}));
}

TEST(DeviceGeometry, SubpathsJoinOnePolygonUntilADegenerateOne)
{
    DeviceRig rig({});
    Page72 page(rig);
    // groups is the number of polygons convertPath reports. Each one's number of points is then
    // read from counts.
    struct Case {
        bool flatSecond;
        int groups;
        const char* why;
    };
    // A subpath with an area joins the group at once (its box overlaps itself); a flat one
    // that overlaps nothing later ends the group.
    const Case cases[] = {{false, 1, "two squares, even disjoint, form one polygon"},
                          {true, 2, "a flat segment far away starts a group of its own"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GfxPath path;
        rect_path(&path, 10, 10, 50, 50);
        if (c.flatSecond) {
            // The flat subpath runs along y = 300 from x = 300 to 340, well clear of the first
            // square's box of 10 to 50. It ends where it starts, so closing it adds no point.
            path.moveTo(300, 300);
            path.lineTo(340, 300);
            path.lineTo(320, 300);
            path.lineTo(300, 300);
        } else {
            rect_path(&path, 200, 20, 240, 60);
        }
        _CoordinatePoint* points = nullptr;
        int capacity = 0, count = 0;
        int* counts = nullptr;
        // The arrays start as null with capacity 0, so convertPath has to provide the storage and
        // set the pointers through these arguments.
        const int groups = rig.device.convertPath(page.state.get(), &path, &points, &capacity,
                                                  &count, &counts, 1);
        EXPECT_EQ(groups, c.groups);
        // A square has 5 points once closed, plus a separator: 6 + 6 = 12. The flat subpath has 4
        // points and a separator: 6 + 5 = 11.
        EXPECT_EQ(count, c.flatSecond ? 11 : 12) << "each subpath closed, then a separator";
        // Index 5 is the separator after the first square's points 0 to 4.
        EXPECT_EQ(points[5].x, points[0].x) << "the separator links back to the first point";
        if (c.groups == 1) {
            // A group's count takes in the separators between its subpaths but not the one after
            // the last: 5 + 1 + 5 = 11.
            EXPECT_EQ(counts[0], 11);
        } else {
            EXPECT_EQ(counts[0], 5);
            EXPECT_EQ(counts[1], 4) << "the flat subpath already ends at its start";
        }
    }
}

TEST(DeviceGeometry, PathsPastTheStorageRoomUseTheHeap)
{
    DeviceRig rig({});
    Page72 page(rig);
    // 20 subpaths (heap counts) of 20 points (heap points); filled through the general path.
    for (int s = 0; s < 20; ++s) {
        // Each subpath zigzags by 5 within its own column, 20 apart from the next, so it is
        // neither a rectangle nor a flat line and the shortcuts for those don't apply.
        page.state->path->moveTo(10 + 20 * s, 10);
        for (int i = 1; i < 20; ++i) {
            page.state->path->lineTo(10 + 20 * s + (i % 2) * 5, 10 + 5 * i);
        }
    }
    rig.device.fill(page.state.get());
    // One MoveTo for each subpath shows that none was lost when the points outgrew the built-in
    // room.
    EXPECT_EQ(rig.immd.Count("MoveTo"), 20);
    EXPECT_EQ(drawing(rig).back(), "Fill(1)");
}

TEST(DeviceGeometry, CurveCutShortIsNotReadPastItsPoints)
{
    DeviceRig rig({});
    Page72 page(rig);
    // A subpath whose last point claims to start a curve: nothing of the curve is drawn.
    GfxPath* p = page.state->path;
    p->moveTo(10, 10);
    p->lineTo(100, 10);
    p->lineTo(100, 100);
    // This points at the path's own subpath, so the flag set next is seen by both the stroke and
    // the clip below.
    GfxSubpath* sub = p->getSubpath(0);
    // Index 2 is the last of three points. A curve from there would need points 3 and 4, which the
    // subpath does not have.
    sub->curve[2] = 1;
    rig.device.stroke(page.state.get());
    EXPECT_EQ(rig.immd.Count("Bezier3To"), 0);
    // The line to (100,10) is the one thing drawn, as the flagged point is taken neither as a
    // curve nor as a line end.
    EXPECT_EQ(rig.immd.Count("LinesTo"), 1);
    EXPECT_EQ(drawing(rig).back(), "Stroke()");
    rig.immd.Clear();
    rig.device.clip(page.state.get());
    EXPECT_EQ(rig.immd.Count("Bezier3To"), 0);
    EXPECT_EQ(rig.immd.calls.back(), "Clip(1,1)");
}

TEST(DeviceGeometry, PageMatrixByRotation)
{
    // Paper 4800 x 6600 dots, left margin 100.
    const std::pair<short, const char*> cases[] = {
        {0, "SetMatrix(1,0,0,1,0,0)"},
        {90, "SetMatrix(0,-1,1,0,0,4600)"},
        {180, "SetMatrix(-1,0,0,-1,4600,6400)"},
        {270, "SetMatrix(0,1,-1,0,6400,0)"},
    };
    // The offsets are the paper less twice the margin: 4800 - 200 = 4600 and 6600 - 200 = 6400.
    // They bring a negated axis back into range: at 90 degrees, 4600 - x runs from 4600 down to 0.
    for (const auto& [angle, want] : cases) {
        DeviceRig rig({});
        (void)rig.device.ImmdSetMatrix(angle);
        EXPECT_EQ(rig.immd.calls, std::vector<std::string>{want});
    }
    // Landscape swaps the paper's sides, so 90 degrees now takes 6400 where portrait took 4600.
    DeviceRig landscape({{"Landscape", 1}});
    (void)landscape.device.ImmdSetMatrix(90);
    EXPECT_EQ(landscape.immd.calls, std::vector<std::string>{"SetMatrix(0,-1,1,0,0,6400)"});
}

TEST(DeviceGeometry, PageBorderFrames)
{
    struct Case {
        int border;
        int dpi;
        int frames;
        double width;
    };
    // Borders 1 and 2 give one frame, 3 and 4 give two, and 0 and 7 none. The line is dpi / 300
    // wide for 1 and 3 and twice that for 2 and 4: border 4 at 1200 dpi gives 8.
    const Case cases[] = {{3, 600, 2, 2}, {2, 300, 1, 2}, {1, 1200, 1, 4}, {4, 1200, 2, 8},
                          {0, 600, 0, 0}, {7, 600, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.border);
        DeviceRig rig({{"PageBorder", c.border},
                       {"InputResolutionH", c.dpi},
                       {"InputResolutionV", c.dpi}});
        SJobRect area;
        area.top = 100;
        area.left = 200;
        area.bottom = 1100;
        area.right = 1200;
        (void)rig.job.data.SetDrawArea(area);
        PMRect rects[2] = {};
        double widths[2] = {};
        EXPECT_EQ(rig.device.getLayoutBorder(rects, widths), c.frames);
        // At 600 dpi this is 20 dots, so the first frame's top is 120 and its right side 1180.
        // These two are checked for every border, so the first rectangle is filled in even when no
        // frame is to be drawn.
        const double outer = c.dpi / 30.0;  // 10 dots at 300 dpi
        EXPECT_EQ(rects[0].top, 100 + outer);
        EXPECT_EQ(rects[0].right, 1200 - outer);
        if (c.frames > 0) {
            EXPECT_EQ(widths[0], c.width);
            // The inner frame lies twice the outer distance further in, 40 dots at 600 dpi. Its
            // rectangle is set for single borders too, so callers must go by the frame count or by
            // a width of 0.
            EXPECT_EQ(rects[1].left, rects[0].left + 2 * outer);
            EXPECT_EQ(widths[1], c.frames == 2 ? c.width : 0.0);
        }
    }
}

TEST(DeviceGeometry, ThinFillHelperWritesAOnePixelStrip)
{
    // An answer of 1 means the points were rewritten in place as a strip one pixel wide, and 0
    // means the shape has a real area and is to be filled as it is.
    struct Case {
        std::vector<_CoordinatePoint> in;
        int answer;
        _CoordinatePoint corner2;  // the third point written
    };
    // A vertical line is widened in x and a horizontal one in y. In the third case (5,5) and (6,6)
    // are near enough to count as one end, so the line to (30,40) is widened in x, giving (31,40).
    const Case cases[] = {
        {{{5, 5}, {5, 9}, {5, 9}, {5, 5}, {5, 5}, {5, 5}}, 1, {6, 9}},   // vertical pair
        {{{5, 5}, {9, 5}, {9, 5}, {5, 5}, {5, 5}, {5, 5}}, 1, {9, 6}},   // horizontal pair
        {{{5, 5}, {6, 6}, {30, 40}, {5, 5}, {5, 5}, {5, 5}}, 1, {31, 40}},  // near pair, far third
        {{{5, 5}, {20, 5}, {30, 40}, {5, 5}, {5, 5}, {5, 5}}, 0, {0, 0}},  // a real triangle
        {{{0, 0}, {0, 9}, {7, 9}, {7, 0}, {0, 0}, {0, 0}}, 0, {0, 0}},     // four corners
    };
    for (const Case& c : cases) {
        // The helper writes into its input, so it works on a copy. The resize adds two spare
        // points, while the count passed stays 6.
        std::vector<_CoordinatePoint> p = c.in;
        p.resize(8);
        EXPECT_EQ(CKQPPageS04OutputDev::checkFillPathStroke(p.data(), 6), c.answer);
        if (c.answer == 1) {
            EXPECT_EQ(p[2].x, c.corner2.x);
            EXPECT_EQ(p[2].y, c.corner2.y);
            // The fifth point repeats the first, which closes the four corners of the strip.
            EXPECT_EQ(p[4].x, p[0].x);
            EXPECT_EQ(p[4].y, p[0].y);
        }
    }
}

TEST(DeviceGeometry, ImagePlacementCornersAndAngle)
{
    DeviceRig rig({});
    Page72 page(rig);
    GfxState* state = page.state.get();
    // An image 100 x 50 pixels wide and high, drawn upright with its top-left at (10, 150).
    state->setCTM(100, 0, 0, -50, 10, 200);
    _ctmInfo info = {};
    rig.device.getCTMInfo(state, &info);
    EXPECT_EQ(info.swapped, 0);
    EXPECT_EQ(info.w, 100);
    EXPECT_EQ(info.h, 50);
    EXPECT_EQ(info.x0, 10);
    EXPECT_EQ(info.y0, 150);
    // Corners name the last pixel covered, not the one after it: 10 + 100 - 1 = 109 across and 150
    // + 50 - 1 = 199 down. The widths are counted inclusively, 109 - 10 + 1 = 100.
    EXPECT_EQ(info.p1x, 109);
    EXPECT_EQ(info.p1y, 150);
    EXPECT_EQ(info.p3x, 109);
    EXPECT_EQ(info.p3y, 199);
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 50);
    EXPECT_EQ(info.left, 10);
    EXPECT_EQ(info.top, 150);
    // Upright but flipped in y against x: marked, so 1 degree rather than 0.
    EXPECT_EQ(rig.device.getRotateAngle(state, 0, 0), 1.0f);
    // The image's x axis now lies wholly along device y, hence 90 degrees. Equal parts of 70.71 in
    // x and y below give 45.
    state->setCTM(0, 100, -50, 0, 300, 300);
    EXPECT_EQ(rig.device.getRotateAngle(state, 0, 0), 90.0f);
    state->setCTM(70.71, 70.71, -70.71, 70.71, 300, 300);
    EXPECT_EQ(rig.device.getRotateAngle(state, 0, 0), 45.0f);
    rig.device.getCTMInfo(state, &info);
    // The corners reach 70.71 to either side of x = 300, a span of 141.42 that takes 142 pixels.
    EXPECT_EQ(info.width, 142) << "a turned image's box spans both its sides";
}

TEST(DeviceGeometry, DegenerateMatricesHaveNoPlacement)
{
    DeviceRig rig({});
    Page72 page(rig);
    GfxState* state = page.state.get();
    const double kHuge = 1e300;
    const double cases[][6] = {
        {0, 0, 0, 0, 10, 10},       // no area at all
        {0, 0, 50, 50, 10, 10},     // both first entries zero
        {100, 100, 100, 100, 0, 0}, // a line, no area
        {kHuge, 0, 0, kHuge, 0, 0}, // beyond the device's integers
    };
    for (const auto& m : cases) {
        SCOPED_TRACE(testing::Message() << m[0] << " " << m[1] << " " << m[2] << " " << m[3]);
        state->setCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
        _ctmInfo info;
        // Filled with a pattern rather than zeros, so the zeros expected below must have been
        // written by getCTMInfo and not merely left over.
        std::memset(&info, 0x5A, sizeof info);
        rig.device.getCTMInfo(state, &info);
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 0);
        EXPECT_EQ(info.w, 0);
        EXPECT_EQ(rig.device.getRotateAngle(state, 0, 0), 0.0f);
    }
}

TEST(DeviceGeometry, ImmdResultMapping)
{
    // Two different answers, 0 and 0xFF02, count as success. An answer of -50 is not handed
    // through, although it looks like a status already: it becomes -192, as 0xFF05 does.
    const std::pair<int32_t, OSStatus> cases[] = {{0, 0},       {0xFF02, 0},   {0xFF01, -108},
                                                  {0xFF03, -50}, {0xFF07, -50}, {0xFF05, -192},
                                                  {-50, -192}};
    for (const auto& [answer, want] : cases) {
        EXPECT_EQ(CKQPPageS04OutputDev::MapIMMDResult(answer), want) << answer;
    }
}

}  // namespace

// Clipped scan conversion against the oracle: a clip region collected from one shape, then another
// shape painted through it, must give oracle(shape) AND oracle(clip) (away from the points where
// an edge of the shape crosses an edge of the clip). Covers rectangular clips, general clips, the
// 64-bit path of nearly horizontal edges and zero-height pieces.
#include "OracleRaster.h"
#include "ScanTestDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

using oracle::Contour;
using oracle::Pt;
using oracle::Shape;
using scantest::AddShape;
using scantest::Describe;
using scantest::TestDevice;

// Canvas size in pixels. Shapes are given in 1/16 pixel, so the canvas spans 896 by 704 shape
// units.
constexpr int kWidth = 56;
constexpr int kHeight = 44;

// The clip region of `shape` (even-odd), collected into its own edge storage as a clip would.
struct Region {
    // Borrows the lists below: its edges are the ones in storage, and its trapezoid list is
    // released by the destructor.
    GClip clip{};
    _EdgeStorage* storage = nullptr;
    trapezoid* page = nullptr;

    // Collected through `outer` when given (a clip of a clip), else through the open page.
    Region(const Shape& shape, TestDevice& d, const Region* outer = nullptr)
    {
        // Stars reach at most 420 units beyond the canvas, so bounds of 4096 either way cut
        // nothing off the shapes used here.
        page = GDSetDefaultClipTrapez(-4096, 4096, -4096, 4096, d.dev.orientation);
        GClip open = outer != nullptr ? outer->clip : scantest::OpenClip(page);
        storage = dNewEdgeStorage();
        // The device is pointed at this region's storage while the shape is added and collected,
        // because the trapezoids go on referring to their edges after the device has moved on to
        // another shape. The old storage is put back afterwards, or later shapes would draw on
        // memory that this region frees.
        _EdgeStorage* saved = d.dev.edgeStorage;
        d.dev.edgeStorage = storage;
        AddShape(shape, &d.dev);
        // Mode 2 collects trapezoids into the device's trapezList, where mode 0 paints them. The
        // leading 0 is the even-odd rule. EXPECT is used because the ASSERT macros return from the
        // function, which a constructor does not allow.
        EXPECT_EQ(GDPaint(0, &open, 2, &d.dev), 0);
        d.dev.edgeStorage = saved;
        clip.edges = storage;
        // The region takes over the collected list. The device's list is reset at the end of the
        // constructor, so that the next collection starts empty and these trapezoids belong to
        // this region alone.
        clip.trapezoids = d.dev.trapezList.head;
        clip.cursor = clip.trapezoids;
        clip.box = d.dev.trapezList.bounds;
        const trapezoid* t = clip.trapezoids;
        // Rectangular means no trapezoid at all, or exactly one with two vertical sides. An empty
        // region therefore counts as rectangular, and two stacked rectangles count as general even
        // if their sides line up.
        clip.rectangular = (t == nullptr || (t->next == nullptr && t->leftTop == t->leftBottom &&
                                             t->rightTop == t->rightBottom)) ? 1 : 0;
        dInitTrapezList(&d.dev.trapezList);
    }
    ~Region()
    {
        // The trapezoids hold pointers to edges in storage, so they are released before it.
        dUnlinkTrapezList(clip.trapezoids);
        dFreeEdgeStorage(storage);
        IMMDMem_Free(page);
    }
    // The region owns raw pointers, and a copy would free them a second time. ExpectNested holds
    // regions by unique_ptr for this reason.
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
};

Contour Star(std::mt19937& rng, double cx, double cy, double rmax, int grid)
{
    std::uniform_int_distribution<int> count(3, 9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = count(rng);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) {
        angles.push_back(unit(rng) * 6.283185307179586);
    }
    // Taking the angles in order makes the outline go once round the centre; in random order its
    // sides would cross one another freely.
    std::sort(angles.begin(), angles.end());
    Contour c;
    for (double a : angles) {
        const double r = rmax * (0.35 + 0.65 * unit(rng));
        int64_t x = std::llround(cx + r * std::cos(a));
        int64_t y = std::llround(cy + r * std::sin(a));
        if (grid > 1) {
            // Integer division snaps towards zero: with grid 16, 37 becomes 32 and -20 becomes
            // -16. Multiples of 16 put the vertices on whole pixels.
            x = (x / grid) * grid;
            y = (y / grid) * grid;
        }
        // Neighbouring points can round or snap to the same place, and a repeat would add a side
        // of zero length.
        if (!c.empty() && c.back().x == x && c.back().y == y) {
            continue;
        }
        c.push_back({x, y});
    }
    return c;
}

// Draws stars until one has at least three points and no side crossing another. The centre lies
// anywhere on the canvas and the radius limit is 60 to 420 units, or 3.75 to 26.25 pixels, so many
// stars run over the canvas edge. The number of draws taken from rng varies with the rejections,
// so a change here alters the later cases of a test as well.
Shape SimpleStar(std::mt19937& rng, int grid)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (;;) {
        Shape s{Star(rng, 16 * kWidth * unit(rng), 16 * kHeight * unit(rng), 60 + 360 * unit(rng), grid)};
        if (s[0].size() >= 3 && !oracle::HasCrossing(s)) {
            return s;
        }
    }
}

// Collects clipShape as a region, paints shape through it and compares the canvas with the AND of
// two separate oracle renderings. The rule applies to the painted shape; the clip is rendered
// even-odd in each case, because Region collects it that way.
void ExpectClipped(const Shape& shape, const Shape& clipShape, int orientation, int rule)
{
    TestDevice d(kWidth, kHeight, orientation);
    Region region(clipShape, d);
    // GDPaint takes the clip by non-const pointer. Handing it a copy keeps the list head in
    // region.clip intact for the destructor.
    GClip working = region.clip;
    AddShape(shape, &d.dev);
    // Used only in the failure message, to tell which visibility class the case fell into. It is
    // read before painting, while edgeList still describes the shape just added.
    const GDVisibility v = dIsVisible(d.dev.edgeList.bounds, working.box, working.rectangular);
    ASSERT_EQ(GDPaint(rule, &working, 0, &d.dev), 0);
    const auto a = oracle::Render(shape, kWidth, kHeight, orientation, rule == 1);
    const auto b = oracle::Render(clipShape, kWidth, kHeight, orientation, false);
    // Where sides of the two shapes cross, the clipped corner is rounded to the coordinate grid
    // and the pixel may differ from the oracle, so those pixels are left out of both counts.
    const auto near = oracle::NearCrossings({&shape, &clipShape}, kWidth, kHeight);
    int mismatches = 0, doubles = 0, first = -1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (near[i]) {
            continue;
        }
        const bool want = a[i] && b[i];
        const uint8_t got = d.canvas.pixels[i];
        // A pixel holds the number of times it was painted. A value above 1 means that output
        // pieces overlapped, which a plain painted-or-not comparison would miss.
        doubles += got > 1;
        if ((got != 0) != want) {
            ++mismatches;
            if (first < 0) {
                // Pixels are stored row by row, so the message recovers the position from the
                // index: 130 is column 18 of row 2, since 2 * 56 + 18 = 130.
                first = int(i);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "orientation " << orientation << " rule " << rule << " visibility " << v
                             << " first at (" << first % kWidth << "," << first / kWidth << ") shape "
                             << Describe(shape) << " clip " << Describe(clipShape);
    EXPECT_EQ(doubles, 0) << Describe(shape) << " clip " << Describe(clipShape);
}

TEST(ClipOracle, RandomShapesThroughRandomClips)
{
    std::mt19937 rng(4242);
    for (int i = 0; i < 150; ++i) {
        // Every third case has its vertices on whole pixels, where sides meet pixel boundaries
        // exactly. The rule follows i % 2, so both rules meet both grids: case 0 is snapped with
        // rule 0, case 3 snapped with rule 1.
        const int grid = (i % 3 == 0) ? 16 : 1;
        const Shape shape = SimpleStar(rng, grid);
        const Shape clipShape = SimpleStar(rng, grid);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(shape, clipShape, orientation, i % 2);
        }
    }
}

TEST(ClipOracle, RectangularClipsCutAtTheirSides)
{
    std::mt19937 rng(99);
    // Sides may lie up to 40 units, or 2.5 pixels, outside the canvas.
    std::uniform_int_distribution<int> xs(-40, 16 * kWidth + 40), ys(-40, 16 * kHeight + 40);
    for (int i = 0; i < 150; ++i) {
        int x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
        if (i % 2 == 0) {
            // Clearing the low four bits rounds down to a whole pixel, for negative values too: 37
            // becomes 32 and -20 becomes -32. Odd cases keep their fractions, so the clip side
            // falls inside a pixel.
            x0 &= ~15;
            x1 &= ~15;
            y0 &= ~15;
            y1 &= ~15;
        }
        // Without width or height the rectangle has no area to clip with.
        if (x0 == x1 || y0 == y1) {
            continue;
        }
        // Sorting the coordinates gives the corners the same order whichever of the two draws was
        // larger.
        const Shape rect{{{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::min(y0, y1)},
                          {std::max(x0, x1), std::max(y0, y1)}, {std::min(x0, x1), std::max(y0, y1)}}};
        const Shape shape = SimpleStar(rng, 1);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(shape, rect, orientation, 0);
        }
    }
}

TEST(ClipOracle, NearlyHorizontalEdgesTakeTheWidePath)
{
    // Edges moving 16 or more pixels per row switch the clip arithmetic to 1/65536-pixel y.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> xs(-200, 16 * kWidth + 200), ys(0, 16 * kHeight);
    for (int i = 0; i < 120; ++i) {
        const int y = ys(rng);
        // The three vertices lie at y, 1 to 20 units below it, and 30 to 79 units below it, so no
        // side is exactly level. The first side drops by 20 units at most while x may change by
        // over a thousand: 800 across and 10 down is 80 pixels per row, well past the switch.
        const Shape sliver{{{xs(rng), y}, {xs(rng), y + 1 + int(rng() % 20)}, {xs(rng), y + 30 + int(rng() % 50)}}};
        if (oracle::HasCrossing(sliver)) {
            continue;
        }
        const Shape clipShape = SimpleStar(rng, 1);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectClipped(sliver, clipShape, orientation, 0);
            // The same pair with the roles exchanged, so that the flat sides are also met as sides
            // of the clip.
            ExpectClipped(clipShape, sliver, orientation, 0);
        }
    }
}

// An ellipse as a polygon of many short sides: a curved clip in 1/16 pixel.
Shape Ellipse(double cx, double cy, double rx, double ry, int sides)
{
    Contour c;
    for (int i = 0; i < sides; ++i) {
        // The angle stops one step short of the full turn, so the last point does not repeat the
        // first.
        const double a = 6.283185307179586 * i / sides;
        const Pt p{std::llround(cx + rx * std::cos(a)), std::llround(cy + ry * std::sin(a))};
        if (c.empty() || c.back().x != p.x || c.back().y != p.y) {
            c.push_back(p);
        }
    }
    return {c};
}

// Clips collected through clips, `levels` deep, then a shape painted through the innermost: the
// page must be the AND of every shape's oracle.
void ExpectNested(const std::vector<Shape>& clips, const Shape& shape, int orientation, int rule)
{
    TestDevice d(kWidth, kHeight, orientation);
    // Declared after d, so the regions are destroyed while the device still exists. The unique_ptr
    // also keeps each Region at a fixed address while the vector grows.
    std::vector<std::unique_ptr<Region>> regions;
    for (const Shape& c : clips) {
        // Each region is collected through the one before it, so the last is already the
        // intersection of the clips so far.
        const Region* outer = regions.empty() ? nullptr : regions.back().get();
        regions.push_back(std::make_unique<Region>(c, d, outer));
    }
    // Needs at least one clip, because back() of an empty vector is undefined.
    GClip working = regions.back()->clip;
    AddShape(shape, &d.dev);
    ASSERT_EQ(GDPaint(rule, &working, 0, &d.dev), 0);
    std::vector<const Shape*> all{&shape};
    // Entry 0 is the painted shape, the only one rendered by the chosen rule. The clips follow it,
    // rendered even-odd.
    std::vector<std::vector<uint8_t>> want{
        oracle::Render(shape, kWidth, kHeight, orientation, rule == 1)};
    for (const Shape& c : clips) {
        all.push_back(&c);
        want.push_back(oracle::Render(c, kWidth, kHeight, orientation, false));
    }
    // Takes the whole set, because any two of the nested outlines may cross and leave a rounded
    // corner.
    const auto near = oracle::NearCrossings(all, kWidth, kHeight);
    int mismatches = 0, doubles = 0, first = -1;
    for (size_t i = 0; i < want[0].size(); ++i) {
        if (near[i]) {
            continue;
        }
        bool in = true;
        for (const auto& w : want) {
            in = in && w[i] != 0;
        }
        const uint8_t got = d.canvas.pixels[i];
        doubles += got > 1;
        if ((got != 0) != in) {
            ++mismatches;
            if (first < 0) {
                first = int(i);
            }
        }
    }
    std::string clipText;
    for (const Shape& c : clips) {
        clipText += " " + Describe(c);
    }
    EXPECT_EQ(mismatches, 0) << "orientation " << orientation << " rule " << rule << " first at ("
                             << first % kWidth << "," << first / kWidth << ") shape "
                             << Describe(shape) << " clips" << clipText;
    EXPECT_EQ(doubles, 0) << Describe(shape) << " clips" << clipText;
}

// The canvas outline, 896 by 704 units. Painted as a shape it covers each pixel, so the result
// shows the clips alone.
const Shape kPage{{{0, 0}, {16 * kWidth, 0}, {16 * kWidth, 16 * kHeight}, {0, 16 * kHeight}}};

TEST(ClipOracle, ClipsCollectedThroughCurvedClips)
{
    // Each lost or gained a run of pixels: a shape collected through an ellipse kept pieces
    // with the corners of rows outside them, and what was painted through it trusted them.
    // Ellipses of many short sides, as Ellipse() made them.
    const Shape ellipseA{{
        {865, 222}, {863, 246}, {857, 270}, {848, 293}, {834, 316}, {817, 337}, {797, 356},
        {774, 374}, {748, 389}, {719, 403}, {689, 413}, {657, 422}, {624, 427}, {590, 430},
        {556, 430}, {523, 427}, {490, 422}, {458, 413}, {427, 403}, {399, 389}, {373, 374},
        {350, 356}, {329, 337}, {312, 316}, {299, 293}, {289, 270}, {283, 246}, {281, 222},
        {283, 198}, {289, 174}, {299, 151}, {312, 129}, {329, 108}, {350, 88}, {373, 71},
        {399, 55}, {427, 42}, {458, 31}, {490, 23}, {523, 17}, {556, 14}, {590, 14}, {624, 17},
        {657, 23}, {689, 31}, {719, 42}, {748, 55}, {774, 71}, {797, 88}, {817, 108}, {834, 129},
        {848, 151}, {857, 174}, {863, 198}
    }};
    // These points are literals, so the cases do not change with the random generator or with the
    // rounding of sin and cos.
    const Shape ellipseB{{
        {542, 228}, {540, 255}, {535, 281}, {526, 306}, {514, 330}, {499, 352}, {482, 371},
        {461, 388}, {439, 402}, {416, 413}, {391, 420}, {365, 423}, {339, 423}, {314, 420},
        {289, 413}, {265, 402}, {243, 388}, {223, 371}, {205, 352}, {190, 330}, {179, 306},
        {170, 281}, {165, 255}, {163, 228}, {165, 202}, {170, 176}, {179, 150}, {190, 127},
        {205, 105}, {223, 85}, {243, 69}, {265, 55}, {289, 44}, {314, 37}, {339, 33}, {365, 33},
        {391, 37}, {416, 44}, {439, 55}, {461, 69}, {482, 85}, {499, 105}, {514, 127},
        {526, 150}, {535, 176}, {540, 202}
    }};
    // Runs from x = -7 to 783 and down to y = 709, so it passes the left side of the canvas and
    // the bottom at 704.
    const Shape ellipseC{{
        {783, 475}, {778, 511}, {764, 546}, {742, 579}, {711, 610}, {672, 638}, {627, 662},
        {576, 681}, {521, 696}, {463, 705}, {402, 709}, {342, 708}, {283, 701}, {226, 689},
        {172, 672}, {124, 650}, {82, 624}, {47, 595}, {20, 563}, {2, 529}, {-7, 493}, {-7, 457},
        {2, 422}, {20, 388}, {47, 356}, {82, 326}, {124, 300}, {172, 279}, {226, 261},
        {283, 249}, {342, 243}, {402, 241}, {463, 245}, {521, 255}, {576, 269}, {627, 289},
        {672, 313}, {711, 340}, {742, 371}, {764, 405}, {778, 440}
    }};
    const Shape quad{{{647, 306}, {221, 202}, {397, 32}, {436, -41}}};
    const Shape triangle{{{317, 600}, {-194, 163}, {24, -5}}};
    const Shape starA{{{282, 428}, {235, 364}, {309, 258}, {335, 272}, {315, 158}, {443, 234},
                       {494, 238}, {510, 284}}};
    const Shape starB{{{264, 293}, {255, 302}, {242, 388}, {135, 358}, {85, 303}, {315, 120},
                       {297, 186}, {293, 206}, {352, 210}}};
    const Shape starC{{{23, 638}, {-17, 688}, {-40, 651}, {-44, 576}, {-42, 490}, {-33, 485},
                       {50, 506}, {87, 513}}};
    const Shape starD{{{330, 463}, {340, 262}, {312, 487}, {147, 260}, {101, 60}, {117, -50},
                       {183, -144}, {446, -180}, {669, -42}}};
    // The clips are listed outermost first, the order in which ExpectNested collects them. The
    // shape is held by pointer and must outlive the table.
    struct NestedCase {
        std::vector<Shape> clips;
        const Shape* shape;
        int rule;
        const char* why;
    };
    const NestedCase cases[] = {
        {{quad, ellipseA}, &starA, 1, "an ellipse through a quadrilateral, then a star"},
        {{ellipseB, starB}, &kPage, 0, "a star through an ellipse, then the whole page"},
        {{triangle, ellipseC}, &starC, 1, "an ellipse through a triangle, then a star"},
        {{ellipseB, starB, starD}, &kPage, 1, "three levels"},
    };
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.why);
        for (int orientation = 0; orientation < 4; ++orientation) {
            ExpectNested(c.clips, *c.shape, orientation, c.rule);
        }
    }
}

TEST(ClipOracle, RandomClipsThroughClipsSeveralLevelsDeep)
{
    // Ellipses (curved clips of many short sides) and stars, two and three levels deep, then a
    // star or the whole page, by both rules in all four orientations.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The centre lies in the middle 40 percent of the canvas and each radius is 20 to 50 percent
    // of its size, so an ellipse can pass the canvas edge: a centre at 0.3 with radius 0.5 reaches
    // -0.2. It has 16 to 75 sides.
    auto ellipse = [&] {
        const double cx = 16 * kWidth * (0.3 + 0.4 * unit(rng));
        const double cy = 16 * kHeight * (0.3 + 0.4 * unit(rng));
        const double rx = 16 * kWidth * (0.2 + 0.3 * unit(rng));
        const double ry = 16 * kHeight * (0.2 + 0.3 * unit(rng));
        return Ellipse(cx, cy, rx, ry, 16 + int(rng() % 60));
    };
    for (int i = 0; i < 240; ++i) {
        // The shapes of a case are drawn before the loop over orientations, so the four
        // orientations see the same geometry.
        const Shape e = ellipse();
        const Shape q = SimpleStar(rng, i % 5 == 0 ? 16 : 1);
        const Shape shape = SimpleStar(rng, 1);
        const Shape deeper = i % 2 == 0 ? ellipse() : SimpleStar(rng, 1);
        for (int orientation = 0; orientation < 4; ++orientation) {
            SCOPED_TRACE(testing::Message() << "case " << i);
            ExpectNested({e, q}, kPage, orientation, 0);
            ExpectNested({e, q}, shape, orientation, 0);
            // The same two clips in the other order. The intersection is the same, but now the
            // ellipse is cut by the star.
            ExpectNested({q, e}, shape, orientation, 1);
            ExpectNested({e, q, deeper}, i % 3 == 0 ? shape : kPage, orientation, i % 2);
        }
    }
}

TEST(ClipOracle, CollectingKeepsZeroHeightPiecesPaintingDoesNot)
{
    TestDevice d(16, 16, 0);
    trapezoid* page = GDSetDefaultClipTrapez(-100, 100, -100, 100, 0);
    GClip open = scantest::OpenClip(page);
    edge l{}, r{};
    dSetEdgeMember4(32, 40, 32, 40, &l, 0);
    dSetEdgeMember4(96, 40, 96, 40, &r, 0);
    // Top and bottom are both 40, so the piece is a line from x = 32 to x = 96 with no area. Its
    // side edges are single points at those ends.
    trapezoid flat{nullptr, 40, 40, 32, 32, 96, 96, &l, &r};
    ASSERT_EQ(dOutputTrapezoid(&flat, 0, &d.dev), 0);
    // Mode 0 must emit neither a span nor a rectangle for it.
    EXPECT_EQ(d.canvas.spans + d.canvas.rects, 0);
    // The same piece in mode 2 goes into the list with its equal top and bottom kept.
    ASSERT_EQ(dOutputTrapezoid(&flat, 2, &d.dev), 0);
    ASSERT_NE(d.dev.trapezList.head, nullptr);
    EXPECT_EQ(d.dev.trapezList.head->top, d.dev.trapezList.head->bottom);
    (void)open;
    IMMDMem_Free(page);
}

}  // namespace


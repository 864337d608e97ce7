// Tiling and shading patterns and shadings of every type: entries and their defaults, the
// colour at a point, deep copies, mesh data unpacking and the malformed dictionaries that must
// give no object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GfxColorSpace.h"
#include "GfxPattern.h"
#include "InterpTestSupport.h"

using interptest::MakeStreamObject;
using interptest::ParseValue;

namespace {

// The parsed object is freed before any test looks at the pattern, so the pattern has to hold on
// its own whatever it still needs. A failed parse becomes an empty unique_ptr, which is why tests
// can compare the result with nullptr.
std::unique_ptr<GfxPattern> PatternFromDict(const std::string& text)
{
    Object obj;
    ParseValue(text, &obj);
    GfxPattern* p = GfxPattern::parse(&obj);
    obj.free();
    return std::unique_ptr<GfxPattern>(p);
}

// Tiling patterns go through here because their drawing operators are the stream's data. Tests
// read contentStream after obj.free(), so parse() must have kept a hold of the stream for itself.
std::unique_ptr<GfxPattern> PatternFromStream(const std::string& dict, const std::string& data)
{
    Object obj;
    MakeStreamObject(dict, data, &obj);
    GfxPattern* p = GfxPattern::parse(&obj);
    obj.free();
    return std::unique_ptr<GfxPattern>(p);
}

// Serves shading types 1 to 3, which a plain dictionary can describe fully, and the cases where a
// mesh type is wrongly given without data.
std::unique_ptr<GfxShading> ShadingFromDict(const std::string& text)
{
    Object obj;
    ParseValue(text, &obj);
    GfxShading* s = GfxShading::parse(&obj);
    obj.free();
    return std::unique_ptr<GfxShading>(s);
}

// Serves the mesh types, whose vertices or patches are packed in the stream. The data travels as a
// std::string, so zero bytes inside it do not end it early.
std::unique_ptr<GfxShading> ShadingFromStream(const std::string& dict, const std::string& data)
{
    Object obj;
    MakeStreamObject(dict, data, &obj);
    GfxShading* s = GfxShading::parse(&obj);
    obj.free();
    return std::unique_ptr<GfxShading>(s);
}

// With exponent 1 the result is C0 + t * (C1 - C0), which here is t itself for t from 0 to 1. An
// input of 0.5 gives 0.5, or 0x8000 in the 16.16 fixed point of GfxColor.
const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

}  // namespace

TEST(Patterns, TilingDefaultsAndEntries)
{
    auto bare = PatternFromStream("<< /PatternType 1 >>", "");
    ASSERT_NE(bare, nullptr);
    auto* t = static_cast<GfxTilingPattern*>(bare.get());
    EXPECT_EQ(t->getType(), 1);
    EXPECT_EQ(t->paintType, 1);
    EXPECT_EQ(t->tilingType, 1);
    EXPECT_DOUBLE_EQ(t->bbox[2], 1);
    EXPECT_DOUBLE_EQ(t->xStep, 1);
    EXPECT_DOUBLE_EQ(t->yStep, 1);
    // A missing Resources entry leaves a null object, which stays distinct from the empty
    // dictionary that the full pattern below supplies.
    EXPECT_TRUE(t->resDict.isNull());
    EXPECT_DOUBLE_EQ(t->matrix[0], 1);
    EXPECT_TRUE(t->contentStream.isStream());

    auto full = PatternFromStream("<< /PatternType 1 /PaintType 2 /TilingType 3 /BBox [0 0 4 5]"
                                  " /XStep 6 /YStep 7 /Resources << >> /Matrix [2 0 0 2 10 20] >>",
                                  "0 0 4 5 re f");
    ASSERT_NE(full, nullptr);
    auto* u = static_cast<GfxTilingPattern*>(full.get());
    EXPECT_EQ(u->paintType, 2);
    EXPECT_EQ(u->tilingType, 3);
    EXPECT_DOUBLE_EQ(u->bbox[3], 5);
    EXPECT_DOUBLE_EQ(u->xStep, 6);
    EXPECT_DOUBLE_EQ(u->yStep, 7);
    EXPECT_TRUE(u->resDict.isDict());
    EXPECT_DOUBLE_EQ(u->matrix[4], 10);
    // Both patterns are destroyed at the end of the test, each through its own unique_ptr, so
    // copy() has to give the new one its own hold on the resources and the stream.
    std::unique_ptr<GfxPattern> copy(u->copy());
    auto* c = static_cast<GfxTilingPattern*>(copy.get());
    EXPECT_DOUBLE_EQ(c->yStep, 7);
    EXPECT_TRUE(c->resDict.isDict());
    EXPECT_TRUE(c->contentStream.isStream());
}

TEST(Patterns, KindsThatGiveNothing)
{
    EXPECT_EQ(PatternFromDict("<< /PatternType 1 /PaintType 1 >>"), nullptr);  // not a stream
    // The shading inside is complete and would be accepted in a plain dictionary, so the null
    // result comes from the stream around it: a type 2 pattern has to be a dictionary.
    EXPECT_EQ(PatternFromStream("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace "
                                "/DeviceGray /Coords [0 0 1 0] /Function " +
                                    std::string(kRamp) + " >> >>",
                                ""),
              nullptr);
    EXPECT_EQ(PatternFromDict("<< /PatternType 3 >>"), nullptr);
    EXPECT_EQ(PatternFromDict("<< /PatternType 2 >>"), nullptr);  // no shading
    EXPECT_EQ(PatternFromDict("42"), nullptr);
}

TEST(Patterns, ShadingPatternOwnsItsShading)
{
    auto p = PatternFromDict("<< /PatternType 2 /Matrix [1 0 0 1 5 /x] /Shading << /ShadingType 2"
                             " /ColorSpace /DeviceGray /Coords [0 0 100 50] /Function " +
                             std::string(kRamp) + " >> >>");
    ASSERT_NE(p, nullptr);
    auto* sp = static_cast<GfxShadingPattern*>(p.get());
    // Matrix elements are taken one by one. The name /x in the last place does not discard the 5
    // before it.
    EXPECT_DOUBLE_EQ(sp->matrix[4], 5);
    EXPECT_DOUBLE_EQ(sp->matrix[5], 0);  // not a number: identity value kept
    std::unique_ptr<GfxPattern> copy(sp->copy());
    auto* c = static_cast<GfxShadingPattern*>(copy.get());
    // Comparing the pointers shows that the copy is deep: the two patterns must not point at one
    // shading, since each is destroyed separately. The fields read afterwards show that the
    // contents came across too.
    ASSERT_NE(c->shading, sp->shading);
    auto* ax = static_cast<GfxAxialShading*>(c->shading);
    EXPECT_DOUBLE_EQ(ax->x1, 100);
    EXPECT_DOUBLE_EQ(ax->y1, 50);
    EXPECT_DOUBLE_EQ(ax->t1, 1);
}

TEST(Shadings, AxialEntriesAndColour)
{
    // Three functions with a single output each feed red, green and blue. The Domain of [0 2]
    // differs from the default so that a parameter rescaled by mistake would show in the colour.
    auto s = ShadingFromDict("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0]"
                             " /Domain [0 2] /Extend [true false] /Background [1 0 0]"
                             " /BBox [0 0 10 10] /Function [" +
                             std::string(kRamp) + " " + kRamp +
                             " << /FunctionType 2 /Domain [0 2] /C0 [1] /C1 [0.5] /N 1 >>] >>");
    ASSERT_NE(s, nullptr);
    auto* ax = static_cast<GfxAxialShading*>(s.get());
    EXPECT_EQ(ax->type, 2);
    EXPECT_DOUBLE_EQ(ax->t1, 2);
    EXPECT_TRUE(ax->extend0);
    EXPECT_FALSE(ax->extend1);
    EXPECT_TRUE(ax->hasBackground);
    // Colour components are 16.16 fixed point, so 0x10000 stands for 1.0.
    EXPECT_EQ(ax->background.c[0], 0x10000);
    EXPECT_TRUE(ax->hasBBox);
    GfxColor c;
    // The argument is already a Domain value and goes to the functions unscaled. The ramps give
    // 0.5, or 0x8000, and the third gives 1 + 0.5 * (0.5 - 1) = 0.75, or 0xC000. The component
    // after blue has no function and reads 0.
    ax->getColor(0.5, &c);
    EXPECT_EQ(c.c[0], 0x8000);  // one function a component
    EXPECT_EQ(c.c[1], 0x8000);
    EXPECT_EQ(c.c[2], 0xC000);
    EXPECT_EQ(c.c[3], 0);
}

TEST(Shadings, DefaultsAndIgnoredEntries)
{
    // Domain and Extend of the wrong length keep their defaults, a short Background is ignored.
    auto s = ShadingFromDict("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 1 5 5 10]"
                             " /Domain [0] /Extend [true] /Background [1] /BBox [0 0 1]"
                             " /Function " + std::string(kRamp) + " >>");
    ASSERT_NE(s, nullptr);
    auto* r = static_cast<GfxRadialShading*>(s.get());
    // Radial Coords run x0 y0 r0 x1 y1 r1, so the radii are the third and sixth numbers, 1 and 10.
    EXPECT_DOUBLE_EQ(r->r0, 1);
    EXPECT_DOUBLE_EQ(r->r1, 10);
    EXPECT_DOUBLE_EQ(r->t0, 0);
    EXPECT_DOUBLE_EQ(r->t1, 1);
    EXPECT_FALSE(r->extend0);
    EXPECT_FALSE(r->hasBackground);
    EXPECT_FALSE(r->hasBBox);

    auto f = ShadingFromDict("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1]"
                             " /Function << /FunctionType 4 >> >>");
    EXPECT_EQ(f, nullptr);  // the function fails
    // An empty array is not a failure: the shading exists with no functions. This differs from the
    // array-less case above, where one function that cannot be built rejects the whole shading.
    auto g = ShadingFromDict("<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 2 0 1]"
                             " /Function [] >>");
    ASSERT_NE(g, nullptr);
    auto* fs = static_cast<GfxFunctionShading*>(g.get());
    // A type 1 Domain is ordered x0 x1 y0 y1, so [0 2 0 1] puts 2 in x1 and 1 in y1.
    EXPECT_DOUBLE_EQ(fs->x1, 2);
    EXPECT_DOUBLE_EQ(fs->y1, 1);
    GfxColor c;
    // The 7 is a marker: if getColor() left the output untouched when there are no functions, it
    // would still be there.
    c.c[0] = 7;
    fs->getColor(1, 1, &c);
    EXPECT_EQ(c.c[0], 0);  // no function: colour 0
}

TEST(Shadings, MalformedGiveNothing)
{
    // Builds an array of 33 functions, one more than the 32 components a colour can hold. The
    // dictionaries need no space between them because << and >> are delimiters.
    std::string many = "[";
    for (int i = 0; i < 33; ++i) {
        many += kRamp;
    }
    many += "]";
    // The first four each spoil one thing in an otherwise complete axial shading: three
    // coordinates for four, too many functions, an unknown colour space, no Function. Then come a
    // type above the highest, 7, and a type given as a name.
    const std::string cases[] = {
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1] /Function " +
            std::string(kRamp) + " >>",
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function " + many + " >>",
        "<< /ShadingType 2 /ColorSpace /Nothing /Coords [0 0 1 0] /Function " +
            std::string(kRamp) + " >>",
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] >>",
        "<< /ShadingType 8 /ColorSpace /DeviceGray >>",
        "<< /ShadingType /Axial /ColorSpace /DeviceGray >>",
        "<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8"
        " /BitsPerFlag 8 /Decode [0 1 0 1 0 1] >>",  // a mesh needs a stream
    };
    for (const auto& text : cases) {
        EXPECT_EQ(ShadingFromDict(text), nullptr) << text;
    }
}

TEST(Shadings, ManyOutputFunctionsStayInsideTheColour)
{
    // 32 functions of three outputs each: later ones would write past the 32 components.
    std::string funcs = "[";
    // Thirty-two functions is the most that is accepted, and with three outputs each they produce
    // 96 values for 32 slots.
    for (int i = 0; i < 32; ++i) {
        funcs += "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>";
    }
    funcs += "]";
    auto s = ShadingFromDict("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
                             " /Function " + funcs + " >>");
    ASSERT_NE(s, nullptr);
    GfxColor c;
    static_cast<GfxAxialShading*>(s.get())->getColor(1, &c);
    // At t = 1 each output is 1, so the 32 slots must hold 0x10000, including those beyond the
    // three that RGB uses.
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        EXPECT_EQ(c.c[i], 0x10000) << i;
    }
}

namespace {

// Takes int because a value such as 255 in braces would be a narrowing error where char is signed.
// Appending single characters also keeps zero bytes, which a string literal passed as a C string
// would end at.
std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) {
        s += static_cast<char>(b);
    }
    return s;
}

// Decode maps a coordinate byte to its own value, so 128 in the data reads back as 128, while a
// colour byte of 255 becomes 1. BitsPerFlag is left out because lattice meshes have no flags;
// tests that need it add it.
const char* kMesh8 = " /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8"
                     " /Decode [0 255 0 255 0 1]";

}  // namespace

TEST(MeshShadings, FreeFormTriangles)
{
    // Flags 0 0 0 1 2 0: triangles (0 1 2), (1 2 3), (1 3 4), then a new strip.
    std::string data;
    const int flags[] = {0, 0, 0, 1, 2, 0};
    // A vertex takes four bytes: flag, x, y, grey. Setting y to the index lets a vertex be
    // recognised by its position.
    for (int i = 0; i < 6; ++i) {
        data += Bytes({flags[i], 128, i, 255});
    }
    // Only a flag and an x are present, so this vertex must be dropped; counting it would make
    // nVertices 7.
    data += Bytes({0, 1});  // a vertex cut short
    auto s = ShadingFromStream("<< /ShadingType 4 /BitsPerFlag 8" + std::string(kMesh8) + " >>",
                               data);
    ASSERT_NE(s, nullptr);
    auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
    ASSERT_EQ(g->nVertices, 6);
    EXPECT_DOUBLE_EQ(g->vertices[0].x, 128);
    EXPECT_DOUBLE_EQ(g->vertices[5].y, 5);
    EXPECT_EQ(g->vertices[0].color.c[0], 0x10000);
    ASSERT_EQ(g->nTriangles, 3);
    // Flag 1 keeps the last two corners of (0 1 2) and adds vertex 3. Flag 2 keeps the first and
    // last corners of (1 2 3) and adds vertex 4. Vertex 5 opens a new triangle that is never
    // completed, so it is stored but used by none.
    const int want[3][3] = {{0, 1, 2}, {1, 2, 3}, {1, 3, 4}};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(g->triangles[t][k], want[t][k]) << t;
        }
    }
    std::unique_ptr<GfxShading> copy(g->copy());
    EXPECT_EQ(static_cast<GfxGouraudTriangleShading*>(copy.get())->triangles[2][1], 3);
}

TEST(MeshShadings, LatticeAndPackedBits)
{
    std::string data;
    // Seven vertices in rows of three make two full rows and one left over. One band of two cells,
    // split in two each, gives (2 - 1) * (3 - 1) * 2 = 4 triangles. Vertex 6 is counted but joins
    // none.
    for (int i = 0; i < 7; ++i) {
        data += Bytes({i, i, 0});
    }
    auto s = ShadingFromStream("<< /ShadingType 5 /VerticesPerRow 3" + std::string(kMesh8) +
                                   " >>",
                               data);
    ASSERT_NE(s, nullptr);
    auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
    EXPECT_EQ(g->nVertices, 7);
    ASSERT_EQ(g->nTriangles, 4);
    const int want[4][3] = {{0, 1, 3}, {1, 3, 4}, {1, 2, 4}, {2, 4, 5}};
    for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(g->triangles[t][k], want[t][k]) << t;
        }
    }
    // No rows to divide into: no triangles, no fault.
    for (const char* vpr : {"0", "-3", "1"}) {
        // Zero would divide by zero, a negative count has no meaning, and rows of one vertex have
        // no cells between columns. The shading is still returned, merely without triangles.
        auto z = ShadingFromStream("<< /ShadingType 5 /VerticesPerRow " + std::string(vpr) +
                                       kMesh8 + " >>",
                                   data);
        ASSERT_NE(z, nullptr) << vpr;
        EXPECT_EQ(static_cast<GfxGouraudTriangleShading*>(z.get())->nTriangles, 0);
    }
    // Four-bit values share bytes; every vertex starts on a byte boundary.
    auto b = ShadingFromStream("<< /ShadingType 5 /VerticesPerRow 2 /ColorSpace /DeviceGray"
                               " /BitsPerCoordinate 4 /BitsPerComponent 4"
                               " /Decode [0 15 0 15 0 1] >>",
                               Bytes({0x12, 0xF0, 0x34, 0x00}));
    ASSERT_NE(b, nullptr);
    auto* gb = static_cast<GfxGouraudTriangleShading*>(b.get());
    // Each vertex fills 12 bits and skips 4. Bytes 12 F0 give x 1, y 2 and grey 15 of 15; bytes 34
    // 00 give x 3, y 4 and grey 0. Without the skip, the second x would be read from the padding
    // as 0.
    ASSERT_EQ(gb->nVertices, 2);
    EXPECT_DOUBLE_EQ(gb->vertices[0].x, 1);
    EXPECT_DOUBLE_EQ(gb->vertices[0].y, 2);
    EXPECT_EQ(gb->vertices[0].color.c[0], 0x10000);
    EXPECT_DOUBLE_EQ(gb->vertices[1].x, 3);
    EXPECT_EQ(gb->vertices[1].color.c[0], 0);
}

TEST(MeshShadings, BitWidthsOutOfRangeFail)
{
    // Coordinates may have 1 to 32 bits and components up to 16, so 33 and 17 are just past the
    // limits. The last entry is in range but is a real number, and an integer is required.
    const std::string bad[] = {
        "/BitsPerCoordinate 0 /BitsPerComponent 8", "/BitsPerCoordinate 33 /BitsPerComponent 8",
        "/BitsPerCoordinate 8 /BitsPerComponent 17", "/BitsPerCoordinate 8 /BitsPerComponent -1",
        "/BitsPerCoordinate 8.0 /BitsPerComponent 8"};
    for (const auto& bits : bad) {
        // The 64 bytes of data rule out a short stream as the cause of the null result.
        EXPECT_EQ(ShadingFromStream("<< /ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray " +
                                        bits + " /Decode [0 1 0 1 0 1] >>",
                                    std::string(64, '\1')),
                  nullptr)
            << bits;
    }
    EXPECT_EQ(ShadingFromStream("<< /ShadingType 6 /BitsPerFlag 9" + std::string(kMesh8) + " >>",
                                ""),
              nullptr);
    // One grey component needs six Decode numbers, a pair each for x, y and the colour; five are
    // given.
    EXPECT_EQ(ShadingFromStream("<< /ShadingType 4 /BitsPerFlag 8 /ColorSpace /DeviceGray"
                                " /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0] >>",
                                ""),
              nullptr);
    // 32-bit coordinates span the whole Decode range.
    auto s = ShadingFromStream("<< /ShadingType 5 /VerticesPerRow 2 /ColorSpace /DeviceGray"
                               " /BitsPerCoordinate 32 /BitsPerComponent 16"
                               " /Decode [0 10 0 10 0 1] >>",
                               Bytes({255, 255, 255, 255, 0, 0, 0, 0, 255, 255}));
    ASSERT_NE(s, nullptr);
    auto* g = static_cast<GfxGouraudTriangleShading*>(s.get());
    // The ten bytes make exactly one vertex: four for x, four for y, two for grey. An x with all
    // 32 bits set must reach 10, so the divisor has to be 2^32 - 1, which a signed 32-bit value
    // cannot hold.
    ASSERT_EQ(g->nVertices, 1);
    EXPECT_DOUBLE_EQ(g->vertices[0].x, 10);
    EXPECT_DOUBLE_EQ(g->vertices[0].y, 0);
}

TEST(MeshShadings, PatchesShareEdges)
{
    // Type 6, flag 0 then flag 1; points are byte pairs, one grey byte a colour.
    std::string data = Bytes({0});
    // Point i is (10i, 10i + 1), so a control point's x tells which point of the stream it came
    // from.
    for (int i = 0; i < 12; ++i) {
        data += Bytes({i * 10, i * 10 + 1});
    }
    data += Bytes({10, 20, 30, 40});
    data += Bytes({1});
    // A patch that continues another brings just eight points and two colours, since it takes four
    // points and two colours from its neighbour.
    for (int i = 0; i < 8; ++i) {
        data += Bytes({200 + i, 100 + i});
    }
    data += Bytes({50, 60});
    data += Bytes({2, 1, 1});  // a patch cut short
    auto s = ShadingFromStream("<< /ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceGray"
                               " /BitsPerCoordinate 8 /BitsPerComponent 8"
                               " /Decode [0 255 0 255 0 255] >>",
                               data);
    ASSERT_NE(s, nullptr);
    auto* m = static_cast<GfxPatchMeshShading*>(s.get());
    ASSERT_EQ(m->nPatches, 2);
    const GfxPatch& a = m->patches[0];
    // The twelve points walk round the boundary: points 0 to 3 fill row 0, point 4 goes to [1][3],
    // and point 11 ends at [1][0], next to the start. Colours follow the same turn, so the third,
    // 30, sits at [1][1] and the fourth, 40, at [1][0].
    EXPECT_DOUBLE_EQ(a.x[0][3], 30);
    EXPECT_DOUBLE_EQ(a.x[1][3], 40);
    EXPECT_DOUBLE_EQ(a.x[1][0], 110);
    EXPECT_EQ(a.color[1][1].c[0], 30 * 65536);
    EXPECT_EQ(a.color[1][0].c[0], 40 * 65536);
    const GfxPatch& b = m->patches[1];
    // Flag 1: the new first row is the old right edge, colours old [0][1] and [1][1].
    EXPECT_DOUBLE_EQ(b.x[0][0], a.x[0][3]);
    // With the numbers above, the shared edge runs from x 30 to x 60, and its colours are 20 and
    // 30.
    EXPECT_DOUBLE_EQ(b.x[0][3], a.x[3][3]);
    EXPECT_EQ(b.color[0][0].c[0], a.color[0][1].c[0]);
    EXPECT_EQ(b.color[0][1].c[0], a.color[1][1].c[0]);
    // The first point read from the stream is the fifth of the patch, so it lands here rather than
    // at [0][0].
    EXPECT_DOUBLE_EQ(b.x[1][3], 200);
    EXPECT_EQ(b.color[1][0].c[0], 60 * 65536);
    // Inner points of a Coons patch come from its boundary.
    const double want11 = (-4 * a.x[0][0] + 6 * (a.x[0][1] + a.x[1][0]) -
                           2 * (a.x[0][3] + a.x[3][0]) + 3 * (a.x[3][1] + a.x[1][3]) - a.x[3][3]) /
                          9;
    // The weights add up to 9, so dividing by 9 keeps the point tied to the boundary wherever the
    // patch lies. Here (6 * 120 - 2 * 120 + 3 * 120 - 60) / 9 = 780 / 9, about 86.67.
    EXPECT_DOUBLE_EQ(a.x[1][1], want11);
    // A first patch that claims an edge of none before it is read as a whole patch.
    std::string lone = Bytes({3});
    // Flag 3 would normally borrow an edge, so the data supplies the full twelve points and four
    // colours that an unconnected patch needs.
    for (int i = 0; i < 12; ++i) {
        lone += Bytes({1, 1});
    }
    lone += Bytes({1, 2, 3, 4});
    auto l = ShadingFromStream("<< /ShadingType 6 /BitsPerFlag 8 /ColorSpace /DeviceGray"
                               " /BitsPerCoordinate 8 /BitsPerComponent 8"
                               " /Decode [0 255 0 255 0 255] >>",
                               lone);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(static_cast<GfxPatchMeshShading*>(l.get())->nPatches, 1);
}

// Colour spaces, their conversions, and image colour maps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "InterpTestSupport.h"

using interptest::MakeStreamObject;
using interptest::ParseValue;

namespace {

// A null result means the parser refused the text. The object is freed before the space is
// returned, so callers also check that the space keeps nothing that belongs to it.
std::unique_ptr<GfxColorSpace> Parse(const std::string& text)
{
    Object obj;
    ParseValue(text, &obj);
    GfxColorSpace* cs = GfxColorSpace::parse(&obj);
    obj.free();
    return std::unique_ptr<GfxColorSpace>(cs);
}

// An array [/ICCBased <stream>] with the given stream dictionary.
std::unique_ptr<GfxColorSpace> ICC(const std::string& dict)
{
    // The stream holds just the word "profile", which is no real ICC profile. What the tests see
    // therefore comes from the dictionary.
    Object stream;
    MakeStreamObject(dict, "profile", &stream);
    Array* arr = new Array();
    Object name;
    name.initName("ICCBased");
    arr->add(&name);
    arr->add(&stream);
    Object obj;
    obj.initArray(arr);
    GfxColorSpace* cs = GfxColorSpace::parse(&obj);
    // Freeing the outer object releases the array with the name and the stream added to it, so
    // those two are not freed on their own.
    obj.free();
    return std::unique_ptr<GfxColorSpace>(cs);
}

// Turns plain numbers into fixed point, where 1 becomes 0x10000 and 0.25 becomes 0x4000.
// Components not listed stay zero, and the list must not be longer than the component array of
// GfxColor.
GfxColor Col(std::initializer_list<double> v)
{
    GfxColor c = {};
    int i = 0;
    for (double x : v) {
        c.c[i++] = dblToCol(x);
    }
    return c;
}

}  // namespace

// Each text is either refused, giving null, or yields the expected family and component count.
// Accepted spaces are also copied, and the copy must report the same family.
TEST(ColorSpaces, ParseNamesAndArrays)
{
    struct Case {
        const char* text;
        int mode;  // -1: refused
        int comps;
    };
    // For an indexed space the highest index and the base decide the table length: index 1 over
    // RGB needs 2 x 3 = 6 bytes, so the five-byte string is refused. Indexes outside 0 to 255 and
    // the real number 1.0 are refused too. Extra elements are ignored after /DeviceRGB but refused
    // after the base of a pattern space.
    const Case cases[] = {
        {"/DeviceGray", csDeviceGray, 1},
        {"/G", csDeviceGray, 1},
        {"/RGB", csDeviceRGB, 3},
        {"/CMYK", csDeviceCMYK, 4},
        {"/Pattern", csPattern, 0},
        {"/Lab", -1, 0},
        {"/Nonsense", -1, 0},
        {"[/DeviceRGB 1 2]", csDeviceRGB, 3},
        {"[/CalGray << /Gamma 2.2 >>]", csCalGray, 1},
        {"[/CalGray 5]", -1, 0},
        {"[/CalRGB << /Matrix [1 0 0 0 1 0 0 0 1] >>]", csCalRGB, 3},
        {"[/Lab << /WhitePoint [0.95 1 1.09] >>]", csLab, 3},
        {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", csIndexed, 1},
        {"[/I /G 0 <00>]", csIndexed, 1},
        {"[/Indexed /DeviceRGB 256 <00>]", -1, 0},
        {"[/Indexed /DeviceRGB -1 <00>]", -1, 0},
        {"[/Indexed /DeviceRGB 1 <FF000000FF>]", -1, 0},
        {"[/Indexed /DeviceRGB 1.0 <FF000000FF00>]", -1, 0},
        {"[/Indexed /Bogus 1 <FF000000FF00>]", -1, 0},
        {"[/Indexed /DeviceRGB 1]", -1, 0},
        {"[/Separation /Spot /DeviceCMYK "
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]",
         csSeparation, 1},
        {"[/Separation 5 /DeviceCMYK /Identity]", -1, 0},
        {"[/Separation /Spot /DeviceCMYK 7]", -1, 0},
        {"[/DeviceN [/A /B] /DeviceRGB /Identity]", csDeviceN, 2},
        {"[/DeviceN [] /DeviceGray /Identity]", csDeviceN, 0},
        {"[/DeviceN [/A 3] /DeviceRGB /Identity]", -1, 0},
        {"[/DeviceN [/A] /Nonsense /Identity]", -1, 0},
        {"[/Pattern]", csPattern, 0},
        {"[/Pattern /DeviceRGB]", csPattern, 0},
        {"[/Pattern /Nonsense]", -1, 0},
        {"[/Pattern /DeviceRGB /DeviceRGB]", -1, 0},
        {"[5]", -1, 0},
        {"[]", -1, 0},
        {"12", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto cs = Parse(c.text);
        if (c.mode < 0) {
            EXPECT_EQ(cs, nullptr);
            continue;
        }
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->getMode(), c.mode);
        EXPECT_EQ(cs->getNComps(), c.comps);
        std::unique_ptr<GfxColorSpace> copy(cs->copy());
        EXPECT_EQ(copy->getMode(), c.mode);
    }
}

TEST(ColorSpaces, DeviceConversions)
{
    GfxRGB rgb;
    GfxCMYK cmyk;
    GfxGray gray;
    GfxDeviceCMYKColorSpace cmykSpace;
    GfxColor white = Col({0, 0, 0, 0});
    cmykSpace.getRGB(&white, &rgb);
    EXPECT_EQ(rgb.r, 0x10000);
    EXPECT_EQ(rgb.g, 0x10000);
    EXPECT_EQ(rgb.b, 0x10000);
    GfxColor black = Col({0, 0, 0, 1});
    cmykSpace.getRGB(&black, &rgb);
    // Black ink alone is not RGB zero: the conversion leaves about 0.137, 0.122 and 0.125 of full
    // intensity. The gray conversion of the same colour does reach exactly zero.
    EXPECT_EQ(rgb.r, 8998);
    EXPECT_EQ(rgb.g, 7969);
    EXPECT_EQ(rgb.b, 8224);
    cmykSpace.getGray(&black, &gray);
    EXPECT_EQ(gray, 0);

    GfxDeviceRGBColorSpace rgbSpace;
    GfxColor w = Col({1, 1, 1});
    rgbSpace.getGray(&w, &gray);
    EXPECT_EQ(gray, 0x10000);
    rgbSpace.getCMYK(&w, &cmyk);
    // OR-ing the components checks in one comparison that all of them are zero.
    EXPECT_EQ(cmyk.c | cmyk.m | cmyk.y | cmyk.k, 0);
    GfxColor k = Col({0, 0, 0});
    rgbSpace.getCMYK(&k, &cmyk);
    // Black is the part common to cyan, magenta and yellow, and it is taken out of them. RGB black
    // gives 1, 1, 1 before that step, so everything moves into k.
    EXPECT_EQ(cmyk.k, 0x10000);
    EXPECT_EQ(cmyk.c | cmyk.m | cmyk.y, 0);
    GfxColor red = Col({1, 0.25, 0});
    rgbSpace.getCMYK(&red, &cmyk);
    EXPECT_EQ(cmyk.c, 0);
    // The complement of 1, 0.25, 0 is 0, 0.75, 1. Its smallest value is 0, so no black is taken
    // out and magenta stays at 0.75, which is 0xC000.
    EXPECT_EQ(cmyk.m, 0xC000);
    EXPECT_EQ(cmyk.y, 0x10000);
    EXPECT_EQ(cmyk.k, 0);

    GfxColor over = {};
    over.c[0] = 0x20000;  // out of range components are clipped
    GfxDeviceGrayColorSpace graySpace;
    graySpace.getRGB(&over, &rgb);
    EXPECT_EQ(rgb.r, 0x10000);
    graySpace.getCMYK(&over, &cmyk);
    // The value 2.0 is clipped to 1.0 before the complement is taken, otherwise k would come out
    // as -1.0.
    EXPECT_EQ(cmyk.k, 0);

    GfxNegativeRGBColorSpace neg;
    // The input is black and the expected output white, as this space inverts each component
    // before converting.
    neg.getRGB(&k, &rgb);
    EXPECT_EQ(rgb.r, 0x10000);
    neg.getGray(&k, &gray);
    EXPECT_EQ(gray, 0x10000);
    neg.getRGB(&w, &rgb);
    EXPECT_EQ(rgb.g, 0);
    neg.getGray(&w, &gray);
    EXPECT_EQ(gray, 0);

    // The 4-byte forms copy as their 3-component parents.
    GfxDeviceRGBXColorSpace rgbx;
    EXPECT_EQ(rgbx.getNComps(), 4);
    std::unique_ptr<GfxColorSpace> copy(rgbx.copy());
    EXPECT_EQ(copy->getNComps(), 3);
}

TEST(ColorSpaces, DefaultColors)
{
    struct Case {
        const char* text;
        std::vector<int> want;
    };
    // The initial colour is zero where the range allows it, and otherwise the nearest limit. In
    // the Lab case a is held to 10..20 and starts at 10, while b is held to -30..-5 and starts at
    // -5. CMYK starts as black ink, and the tint spaces start at full tint.
    const Case cases[] = {
        {"/DeviceGray", {0}},
        {"/DeviceRGB", {0, 0, 0}},
        {"/DeviceCMYK", {0, 0, 0, 0x10000}},
        {"[/Lab << /Range [10 20 -30 -5] >>]", {0, 10 * 0x10000, -5 * 0x10000}},
        {"[/Separation /Spot /DeviceGray /Identity]", {0x10000}},
        {"[/DeviceN [/A /B] /DeviceRGB /Identity]", {0x10000, 0x10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto cs = Parse(c.text);
        ASSERT_NE(cs, nullptr);
        GfxColor color = {};
        cs->getDefaultColor(&color);
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(color.c[i], c.want[i]) << i;
        }
    }
}

// Lightness 100 with both colour axes at 0 is the white point itself, so each channel must reach
// exactly 1.0. The comparison is exact and leaves no room for a rounding loss.
TEST(ColorSpaces, LabWhiteIsWhite)
{
    auto lab = Parse("[/Lab << /WhitePoint [1 1 1] >>]");
    ASSERT_NE(lab, nullptr);
    GfxColor c = Col({100, 0, 0});
    GfxRGB rgb;
    lab->getRGB(&c, &rgb);
    EXPECT_EQ(rgb.r, 0x10000);
    EXPECT_EQ(rgb.g, 0x10000);
    EXPECT_EQ(rgb.b, 0x10000);
}

TEST(ColorSpaces, IndexedLookupStaysInTheTable)
{
    auto cs = Parse("[/Indexed /DeviceRGB 1 <FF000000FF00>]");
    ASSERT_NE(cs, nullptr);
    // The cast relies on the text above naming an indexed space.
    auto* idx = static_cast<GfxIndexedColorSpace*>(cs.get());
    EXPECT_EQ(idx->getIndexHigh(), 1);
    struct Case {
        int index;
        GfxRGB want;
    };
    const Case cases[] = {
        {0, {0x10000, 0, 0}},
        {1, {0, 0x10000, 0}},
        {5, {0, 0x10000, 0}},   // beyond the table: the last entry
        {-3, {0x10000, 0, 0}},  // below: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        GfxColor color = {};
        // An index is held like any other component, as the whole part of a fixed-point number, so
        // index 1 is 0x10000.
        color.c[0] = c.index * 0x10000;
        GfxRGB rgb;
        cs->getRGB(&color, &rgb);
        EXPECT_EQ(rgb.r, c.want.r);
        EXPECT_EQ(rgb.g, c.want.g);
        EXPECT_EQ(rgb.b, c.want.b);
    }
    GfxColor huge = {};
    // This is the largest value a 32-bit component can hold. Rounding it to an index must not
    // overflow into a negative number, which would select the first entry, red, instead of the
    // last one, green.
    huge.c[0] = 0x7fffffff;
    GfxRGB rgb;
    cs->getRGB(&huge, &rgb);
    EXPECT_EQ(rgb.g, 0x10000);

    // A lookup table given as a stream; one byte short fails.
    Object arr;
    // The 0 only holds the place of the lookup table, because a stream cannot be written inside
    // the parsed text.
    ParseValue("[/Indexed /DeviceGray 2 0]", &arr);
    Object table;
    // The length is passed explicitly because the data begins with a zero byte, at which a plain C
    // string would end.
    MakeStreamObject("<< >>", std::string("\x00\x80\xff", 3), &table);
    Object full;
    // The array takes over what is added to it, so it gets a copy and the original is freed
    // separately further down.
    table.copy(&full);
    Array* a = arr.getArray();
    // Element 3 is replaced by rebuilding the array.
    Array* b = new Array();
    for (int i = 0; i < 3; ++i) {
        Object e;
        a->get(i, &e);
        // The fetched element now belongs to the new array and is not freed here.
        b->add(&e);
    }
    b->add(&full);
    Object withStream;
    withStream.initArray(b);
    std::unique_ptr<GfxColorSpace> fromStream(GfxColorSpace::parse(&withStream));
    ASSERT_NE(fromStream, nullptr);
    GfxColor mid = {};
    mid.c[0] = 0x10000;
    GfxGray gray;
    fromStream->getGray(&mid, &gray);
    // Component 0x10000 is index 1, whose table byte is 0x80, so the gray value is 128 / 255.
    EXPECT_EQ(gray, dblToCol(128 / 255.0));
    withStream.free();
    table.free();
    arr.free();

    Object shortArr;
    Array* c = new Array();
    Object e;
    // The init calls return the object itself, and the array stores its own copy of it, so one
    // variable can serve for several elements.
    c->add(e.initName("Indexed"));
    c->add(e.initName("DeviceGray"));
    c->add(e.initInt(2));
    Object shortTable;
    // Highest index 2 over gray needs three bytes, and only two are given.
    MakeStreamObject("<< >>", std::string("\x00\x80", 2), &shortTable);
    c->add(&shortTable);
    shortArr.initArray(c);
    EXPECT_EQ(GfxColorSpace::parse(&shortArr), nullptr);
    shortArr.free();
}

// Checks which /N values are accepted and which alternate space is chosen when the dictionary
// names none, or names one that does not parse.
TEST(ColorSpaces, ICCBasedComponentCounts)
{
    struct Case {
        const char* dict;
        int comps;  // -1: refused
        int altMode;
    };
    // Without a usable alternate only 1, 3 and 4 components have a device space to fall back on,
    // so 2 is refused. 40 is cut to 32 when the alternate parses. It is refused with /DeviceN,
    // because that bare name is no valid space and there is no fallback for such a count. Zero and
    // negative counts are refused even with a good alternate.
    const Case cases[] = {
        {"<< /N 3 >>", 3, csDeviceRGB},
        {"<< /N 1 >>", 1, csDeviceGray},
        {"<< /N 4 >>", 4, csDeviceCMYK},
        {"<< /N 2 >>", -1, 0},
        {"<< /N 0 /Alternate /DeviceRGB >>", -1, 0},
        {"<< /N -3 /Alternate /DeviceRGB >>", -1, 0},
        {"<< /N 40 /Alternate /DeviceN >>", -1, 0},
        {"<< /N 40 /Alternate /DeviceGray >>", 32, csDeviceGray},
        {"<< /N 3.0 >>", -1, 0},
        {"<< >>", -1, 0},
        {"<< /N 3 /Alternate /Nonsense >>", 3, csDeviceRGB},
        {"<< /N 3 /Alternate [/CalRGB << >>] >>", 3, csCalRGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict);
        auto cs = ICC(c.dict);
        if (c.comps < 0) {
            EXPECT_EQ(cs, nullptr);
            continue;
        }
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->getNComps(), c.comps);
        EXPECT_EQ(static_cast<GfxICCBasedColorSpace*>(cs.get())->getAlt()->getMode(), c.altMode);
    }

    // Ranges of every component are kept, also beyond the fourth.
    auto six = ICC("<< /N 6 /Alternate /DeviceGray /Range [0 1 0 1 0 1 0 1 -2 -1 3 4] >>");
    ASSERT_NE(six, nullptr);
    GfxColor color = {};
    six->getDefaultColor(&color);
    // Zero lies outside both ranges, so the nearer limit is taken: -1 from -2..-1 for component 4,
    // and 3 from 3..4 for component 5.
    EXPECT_EQ(color.c[4], -0x10000);
    EXPECT_EQ(color.c[5], 3 * 0x10000);
    std::unique_ptr<GfxColorSpace> copy(six->copy());
    GfxColor copied = {};
    copy->getDefaultColor(&copied);
    // The copy must carry the ranges along, not just the component count.
    EXPECT_EQ(copied.c[5], 3 * 0x10000);

    // A reference in element 1 is not reached through the platform parser here; the space
    // still converts through its alternate.
    auto rgb = ICC("<< /N 3 >>");
    GfxColor red = Col({1, 0, 0});
    GfxRGB out;
    rgb->getRGB(&red, &out);
    EXPECT_EQ(out.r, 0x10000);
}

// Covers the way from tint values through the function into the alternate space, the non-marking
// flag and the limit on colorant names.
TEST(ColorSpaces, SeparationAndDeviceNConvertThroughTheirTintTransform)
{
    auto sep = Parse("[/Separation /Spot /DeviceCMYK "
                     "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]");
    ASSERT_NE(sep, nullptr);
    EXPECT_FALSE(sep->isNonMarking());
    GfxColor full = Col({1});
    GfxCMYK cmyk;
    sep->getCMYK(&full, &cmyk);
    // With exponent 1 the function is linear, so tint 1 gives exactly C1: full magenta and no
    // other ink.
    EXPECT_EQ(cmyk.m, 0x10000);
    EXPECT_EQ(cmyk.c, 0);
    GfxRGB rgb;
    sep->getRGB(&full, &rgb);
    // Red is what the CMYK alternate yields for pure magenta, slightly below full intensity.
    EXPECT_EQ(rgb.r, dblToCol(0.9255));

    EXPECT_TRUE(Parse("[/Separation /None /DeviceGray /Identity]")->isNonMarking());
    EXPECT_TRUE(Parse("[/DeviceN [/None /None] /DeviceGray /Identity]")->isNonMarking());
    // One real colorant among the names is enough to make the space mark the page.
    EXPECT_FALSE(Parse("[/DeviceN [/None /Cyan] /DeviceGray /Identity]")->isNonMarking());
    // The parsed original is a temporary that is destroyed at the end of this statement, so the
    // flag read below has to live in the copy.
    std::unique_ptr<GfxColorSpace> sepCopy(
        Parse("[/Separation /None /DeviceGray /Identity]")->copy());
    EXPECT_TRUE(sepCopy->isNonMarking());

    // 32 names are accepted, 33 refused.
    std::string names32, names33;
    for (int i = 0; i < 32; ++i) {
        names32 += " /C" + std::to_string(i);
    }
    names33 = names32 + " /C32";
    EXPECT_NE(Parse("[/DeviceN [" + names32 + "] /DeviceGray /Identity]"), nullptr);
    EXPECT_EQ(Parse("[/DeviceN [" + names33 + "] /DeviceGray /Identity]"), nullptr);

    // A tint transform with more outputs than the alternate has components writes nothing
    // outside the work area, and the identity reads only its 32 inputs.
    auto devn = Parse("[/DeviceN [/A /B /C] /DeviceRGB /Identity]");
    ASSERT_NE(devn, nullptr);
    // The identity passes the tints straight on as RGB, so 1, 0, 1 must come out unchanged.
    GfxColor c = Col({1, 0, 1});
    devn->getRGB(&c, &rgb);
    EXPECT_EQ(rgb.r, 0x10000);
    EXPECT_EQ(rgb.g, 0);
    EXPECT_EQ(rgb.b, 0x10000);
}

// Parsing recurses into the base space, so deep input has to be refused before it can exhaust the
// stack. The exact limit is not fixed here: thirty wrappers fail, while a pattern over an indexed
// space over RGB is accepted.
TEST(ColorSpaces, NestingIsBounded)
{
    std::string s = "/DeviceRGB";
    for (int i = 0; i < 30; ++i) {
        s = "[/Pattern " + s + "]";
    }
    EXPECT_EQ(Parse(s), nullptr);
    EXPECT_NE(Parse("[/Pattern [/Indexed /DeviceRGB 0 <000000>]]"), nullptr);
}

TEST(ImageColorMaps, TablesFromDecodeAndSpaces)
{
    {
        Object decode;
        ParseValue("[1 0]", &decode);
        // The map takes ownership of the space passed to it. The decode object stays with the
        // caller and is freed before the tables are read.
        GfxImageColorMap map(1, &decode, new GfxDeviceGrayColorSpace());
        decode.free();
        ASSERT_TRUE(map.isOk());
        // The first subscript is the component and the second the sample. A decode array of [1 0]
        // turns sample 0 into 1.0 and sample 1 into 0.
        EXPECT_EQ(map.lookup[0][0], 0x10000);
        EXPECT_EQ(map.lookup[0][1], 0);
    }
    {
        Object none;
        none.initNull();
        GfxImageColorMap map(16, &none, new GfxDeviceRGBColorSpace());
        ASSERT_TRUE(map.isOk());
        // Tables for 16-bit images still have 256 entries, so such samples are looked up by an
        // eight-bit value.
        EXPECT_EQ(map.getMaxPixel(), 255);
        EXPECT_EQ(map.lookup[2][255], 0x10000);
        EXPECT_EQ(map.lookup[2][128], dblToCol(128 / 255.0));
    }
    // Arrays that do not fit the space keep the image: each component takes its own pair, the
    // others (and pairs that are no numbers) the default.
    struct Misfit {
        const char* decode;
        bool inverted[3];
    };
    // Four numbers cover the first two components and leave the third at its default, and eight
    // numbers leave the last pair unused. A name inside the first pair spoils that pair only. A
    // decode value that is no array changes nothing.
    for (const Misfit& c : {Misfit{"[1 0 1 0]", {true, true, false}},
                            Misfit{"[1 0 1 0 1 0 1 0]", {true, true, true}},
                            Misfit{"[0 /a 1 0 0 1]", {false, true, false}},
                            Misfit{"5", {false, false, false}}}) {
        SCOPED_TRACE(c.decode);
        Object decode;
        ParseValue(c.decode, &decode);
        GfxImageColorMap map(8, &decode, new GfxDeviceRGBColorSpace());
        decode.free();
        ASSERT_TRUE(map.isOk());
        EXPECT_EQ(map.getNumPixelComps(), 3);
        for (int k = 0; k < 3; ++k) {
            // Entry 0 is enough to tell the directions apart: it is 0 with the default pair and
            // 1.0 with an inverted one.
            EXPECT_EQ(map.lookup[k][0], c.inverted[k] ? 0x10000 : 0) << "component " << k;
        }
    }
    // Depths outside 1 to 16 must leave the map not ok instead of sizing tables from them.
    for (int bits : {0, -1, 17, 32}) {
        SCOPED_TRACE(bits);
        Object none;
        none.initNull();
        GfxImageColorMap map(bits, &none, new GfxDeviceGrayColorSpace());
        EXPECT_FALSE(map.isOk());
    }
}

// Callers may pass any byte, whatever the depth of the image, so a sample above the maximum has to
// behave like the highest valid one.
TEST(ImageColorMaps, SamplesBeyondTheDepthStayInsideTheTables)
{
    Object none;
    none.initNull();
    {
        auto cs = Parse("[/Indexed /DeviceRGB 1 <FF000000FF00>]");
        GfxImageColorMap map(2, &none, cs.release());
        ASSERT_TRUE(map.isOk());
        // Two bits allow codes 0 to 3 and the palette has only two entries, so both limits are
        // crossed on the way to 255.
        for (int s = 0; s < 256; ++s) {
            const unsigned char sample = static_cast<unsigned char>(s);
            GfxRGB rgb;
            map.getRGB(&sample, &rgb);
            // Index 0 is red; 1 and the clamped values above it are green.
            EXPECT_EQ(rgb.g, s == 0 ? 0 : 0x10000) << s;
        }
    }
    {
        // The function runs from 1 at no tint to 0 at full tint, so sample 0 is white and sample 1
        // black. Sample 200 must give the same black as 1.
        auto cs = Parse("[/Separation /Spot /DeviceGray "
                        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]");
        GfxImageColorMap map(1, &none, cs.release());
        ASSERT_TRUE(map.isOk());
        const unsigned char samples[3] = {0, 1, 200};
        GfxRGB rgb;
        map.getRGB(&samples[0], &rgb);
        EXPECT_EQ(rgb.r, 0x10000);
        map.getRGB(&samples[1], &rgb);
        EXPECT_EQ(rgb.r, 0);
        map.getRGB(&samples[2], &rgb);
        EXPECT_EQ(rgb.r, 0);
    }
    {
        GfxImageColorMap map(4, &none, new GfxDeviceCMYKColorSpace());
        ASSERT_TRUE(map.isOk());
        // The highest four-bit code is 15, so 255 counts as full ink in all four components. Red
        // is then exactly 0, unlike with black ink alone.
        const unsigned char samples[4] = {255, 255, 255, 255};
        GfxRGB rgb;
        map.getRGB(samples, &rgb);
        EXPECT_EQ(rgb.r, 0);
    }
}

// The text engine: installed fonts by exact name and by the standard names, fonts from font
// programs of every kind, glyph names, metrics, outlines, one-line layout with fallback, and
// glyphs drawn into bitmap contexts (checked against the glyph's own outline).
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

#include "TestCidCff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string utf8(CFStringRef str)
{
    char buffer[512];
    if (str == nullptr || !CFStringGetCString(str, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<none>";
    }
    return buffer;
}

// The result follows the Create rule: the caller owns one reference and gives it back with
// CFRelease.
CFStringRef make(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// A file that cannot be opened yields an empty vector, because iterators over a failed stream are
// at the end at once. Tests that depend on the content therefore assert that it is not empty
// before they use it.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ps_name_of(CGFontRef font)
{
    CFStringRef name = CGFontCopyPostScriptName(font);
    std::string s = utf8(name);
    if (name != nullptr) {
        CFRelease(name);
    }
    return s;
}

// Returns one reference the caller must release, or null when the look-up finds nothing.
CGFontRef font_named(const std::string& name)
{
    CFStringRef n = make(name);
    CGFontRef font = CGFontCreateWithFontName(n);
    CFRelease(n);
    return font;
}

// Global because the release callback is a plain C function pointer: its lambda can capture
// nothing, and the provider's info pointer is null. A test that reads the count sets it to 0
// first.
int gReleases = 0;

// A font made from bytes the test owns; the provider's release callback counts its calls.
CGFontRef font_from_bytes(const std::vector<uint8_t>& bytes)
{
    // The provider points at the vector's storage without copying it, so the vector must outlive
    // the font and must not be resized while the font exists.
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, bytes.data(), bytes.size(),
        [](void*, const void*, size_t) { ++gReleases; });
    CGFontRef font = CGFontCreateWithDataProvider(provider);
    // Once this reference is gone, only what the font itself retains can keep the provider alive,
    // which is what makes the release count meaningful.
    CGDataProviderRelease(provider);
    return font;
}

// The table of an OpenType file, by tag.
std::vector<uint8_t> sfnt_table(const std::vector<uint8_t>& file, const char* tag)
{
    // Reads n bytes, at most 4, as a big-endian number: the bytes 00 0D give 13. Access through
    // at() throws on a short file instead of reading past its end.
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 8) | file.at(at + size_t(i));
        }
        return v;
    };
    // The table count is the 16-bit number at byte 4. Records of 16 bytes follow the 12-byte
    // header, each holding tag, checksum, offset and length. Record 2 thus starts at 12 + 32 = 44,
    // with its offset at 52 and its length at 56.
    const uint32_t tables = be(4, 2);
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t record = 12 + size_t(i) * 16;
        // Exactly four bytes are compared, so a shorter tag has to be padded with spaces, as in
        // "CFF ".
        if (std::memcmp(&file.at(record), tag, 4) == 0) {
            const size_t offset = be(record + 8, 4), length = be(record + 12, 4);
            return std::vector<uint8_t>(file.begin() + long(offset),
                                        file.begin() + long(offset + length));
        }
    }
    // A missing table gives an empty vector, which the caller has to check for.
    return {};
}

// The two folder constants end in a slash because file names are appended directly; the third
// constant is a complete file path.
const char* const kUrwOtf = "/usr/share/fonts/opentype/urw-base35/";
const char* const kUrwT1 = "/usr/share/fonts/type1/urw-base35/";
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

struct NameCase {
    const char* name;
    const char* want;   // PostScript name of the font found, or nullptr for none
    const char* why;
};
constexpr NameCase kNameCases[] = {
    {"NimbusRoman-Regular", "NimbusRoman-Regular", "an installed font by its own name"},
    {"DejaVuSans-Bold", "DejaVuSans-Bold", "another family"},
    {"Times-Roman", "NimbusRoman-Regular", "a standard name stands for the installed face"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", "standard oblique onto the italic face"},
    {"Courier-Oblique", "NimbusMonoPS-Italic", "fixed pitch"},
    {"Symbol", "StandardSymbolsPS", "the symbol font"},
    {"ZapfDingbats", "D050000L", "the dingbats font"},
    {"HiraKakuPro-W3", "IPAGothic", "the CJK names onto the CJK family"},
    {"HiraKakuPro-W6", "IPAGothic", "bold CJK"},
    {"HiraMinPro-W3", "IPAGothic", "serif CJK"},
    {"NimbusRoman", nullptr, "a prefix of a name is not the name"},
    {"nimbusroman-regular", nullptr, "names are compared with case"},
    {"NimbusRoman-Regular ", nullptr, "a trailing space is part of the name"},
    {"Arial", nullptr, "not installed: the caller substitutes"},
    {"", nullptr, "the empty name"},
};

TEST(CGFont, InstalledFontsByExactName)
{
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        CGFontRef font = font_named(c.name);
        if (c.want == nullptr) {
            // Nothing was created in this case, so there is nothing to release before moving on.
            EXPECT_EQ(font, nullptr);
            continue;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(ps_name_of(font), c.want);
        // A low bound that shows a real face was loaded behind the name, without tying the test to
        // one release of the font.
        EXPECT_GT(CGFontGetNumberOfGlyphs(font), 100u);
        CGFontRelease(font);
    }
}

TEST(CGFont, NameLookUpsAreCached)
{
    // One font object per name for the process: the second look-up finds the first's answer
    // (a hash probe) instead of asking fontconfig and opening the file again.
    CGFontRef first = font_named("Helvetica");
    CGFontRef second = font_named("Helvetica");
    CGFontRef installed = font_named("NimbusSans-Regular");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, installed) << "an alias and its target share one face";
    // The three pointers are equal, yet each look-up handed out its own reference, so three
    // releases are needed to balance them.
    CGFontRelease(first);
    CGFontRelease(second);
    CGFontRelease(installed);
    CGFontRef missing = font_named("NoSuchFont-Regular");
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(font_named("NoSuchFont-Regular"), nullptr) << "misses are remembered too";
}

// One font file and what must be found in it. The path is a std::string because some cases join it
// from a folder and a file name at run time.
struct ProgramCase {
    std::string path;
    const char* psName;
    const char* glyphName;   // a glyph the font has by this name
    const char* why;
};

TEST(CGFont, FontsFromProgramsOfEveryKind)
{
    // Read before the loop because the same bytes serve again at the end, as the wrapped font and
    // as the source of the bare compact program.
    const std::vector<uint8_t> otf = read_file(std::string(kUrwOtf) + "NimbusRoman-Regular.otf");
    ASSERT_FALSE(otf.empty());
    const std::vector<ProgramCase> cases = {
        {kDejaVu, "DejaVuSans", "A", "TrueType"},
        {std::string(kUrwOtf) + "NimbusRoman-Regular.otf", "NimbusRoman-Regular", "Aacute",
         "OpenType over a compact program"},
        {std::string(kUrwT1) + "NimbusSans-Bold.t1", "NimbusSans-Bold", "ampersand", "Type 1"},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint8_t> bytes = read_file(c.path);
        ASSERT_FALSE(bytes.empty()) << c.path;
        // Reset for each case, so that the checks below see only this font's callback.
        gReleases = 0;
        CGFontRef font = font_from_bytes(bytes);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(ps_name_of(font), c.psName);
        const CGRect box = CGFontGetFontBBox(font);
        EXPECT_GT(box.size.width, 0);
        EXPECT_GT(box.size.height, 0);
        CFStringRef name = make(c.glyphName);
        // A round trip from name to glyph and back. Glyph 0 is the missing-glyph slot, so a
        // non-zero answer means that the name was really found, and the way back must give the
        // same spelling.
        const CGGlyph glyph = CGFontGetGlyphWithGlyphName(font, name);
        EXPECT_NE(glyph, 0);
        CFStringRef back = CGFontCopyGlyphNameForGlyph(font, glyph);
        EXPECT_EQ(utf8(back), c.glyphName);
        CFRelease(name);
        if (back != nullptr) {
            CFRelease(back);
        }
        // The helper has already released its own reference to the provider. A count of 0 here
        // therefore shows that the font retained it, and a count of exactly 1 after the font's
        // release shows that nothing else did.
        EXPECT_EQ(gReleases, 0) << "the font holds its bytes";
        CGFontRelease(font);
        EXPECT_EQ(gReleases, 1) << "the last release frees them, once";
    }

    // The compact program alone, without its OpenType wrapper: same glyphs, same names.
    const std::vector<uint8_t> cff = sfnt_table(otf, "CFF ");
    ASSERT_FALSE(cff.empty());
    // Both fonts read from vectors that live to the end of the test: cff for the bare one, otf for
    // the wrapped one.
    CGFontRef bare = font_from_bytes(cff);
    CGFontRef wrapped = font_from_bytes(otf);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(CGFontGetNumberOfGlyphs(bare), CGFontGetNumberOfGlyphs(wrapped));
    // Three sample positions, low to fairly high. If the wrapper changed the glyph order, the
    // names at equal positions would differ.
    for (CGGlyph g : {CGGlyph(1), CGGlyph(36), CGGlyph(200)}) {
        CFStringRef a = CGFontCopyGlyphNameForGlyph(bare, g);
        CFStringRef b = CGFontCopyGlyphNameForGlyph(wrapped, g);
        EXPECT_EQ(utf8(a), utf8(b));
        CFRelease(a);
        CFRelease(b);
    }
    CGFontRelease(bare);
    CGFontRelease(wrapped);
}

TEST(CGFont, RefusedPrograms)
{
    const std::vector<uint8_t> garbage(2000, 0x5A);
    EXPECT_EQ(font_from_bytes(garbage), nullptr);
    std::vector<uint8_t> truncated = read_file(kDejaVu);
    // Sixty-four bytes hold the 12-byte header and three whole table records (12 + 48 = 60). The
    // start still looks like a TrueType font, but the tables it refers to are gone.
    truncated.resize(64);
    EXPECT_EQ(font_from_bytes(truncated), nullptr);
    EXPECT_EQ(CGFontCreateWithDataProvider(nullptr), nullptr);
}

TEST(CGFont, CIDKeyedCompactProgramIsAddressedByGlyphPosition)
{
    // Glyph positions 1, 2, 3 carry CIDs 10, 500, 7: the engine reads such a program by CID,
    // the platform by position, and glyph g is 100 * g units wide.
    const std::vector<uint8_t> cff = kv_test::MakeCidCff({10, 500, 7});
    CGFontRef font = font_from_bytes(cff);
    ASSERT_NE(font, nullptr);
    // Three listed glyphs plus glyph 0 make 4. Counting by CID would give 501, since the highest
    // CID is 500.
    EXPECT_EQ(CGFontGetNumberOfGlyphs(font), 4u) << "the glyph count, not the highest CID + 1";
    for (CGGlyph g = 1; g <= 3; ++g) {
        SCOPED_TRACE(g);
        CGRect box{};
        // Position 2 carries CID 500 and must measure 200 wide. If the position were passed on as
        // a CID, it would ask for CID 2, which this font does not have.
        ASSERT_TRUE(CGFontGetGlyphBBoxes(font, &g, 1, &box));
        EXPECT_DOUBLE_EQ(box.size.width, 100.0 * g);
        EXPECT_DOUBLE_EQ(box.size.height, 500.0);
    }
    // The valid positions are 0 to 3, so 4 is the first one past the end. The return value is left
    // open; what counts is that the box has no width.
    CGGlyph beyond = 4;
    CGRect none{};
    CGFontGetGlyphBBoxes(font, &beyond, 1, &none);
    EXPECT_EQ(none.size.width, 0);
    CGFontRelease(font);
}

TEST(CTFont, ByNameAlwaysAnswers)
{
    CFStringRef missing = make("NoSuchFont-Bold");
    // Where CGFontCreateWithFontName answers null for an unknown name, this call must hand back a
    // usable substitute. The substitute is the regular DejaVuSans even though the requested name
    // ends in Bold.
    CTFontRef fallback = CTFontCreateWithName(missing, 0, nullptr);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(utf8(CTFontCopyPostScriptName(fallback)), "DejaVuSans");
    EXPECT_DOUBLE_EQ(CTFontGetSize(fallback), 12.0) << "size 0 means 12";
    CFRelease(fallback);
    CFRelease(missing);

    CFStringRef times = make("Times-Roman");
    CTFontRef font = CTFontCreateWithName(times, 20, nullptr);
    EXPECT_EQ(utf8(CTFontCopyPostScriptName(font)), "NimbusRoman-Regular");
    // Metrics scale with the size: ascent + descent of a Latin face lies near one em.
    EXPECT_GT(CTFontGetAscent(font), 12);
    EXPECT_LT(CTFontGetAscent(font), 22);
    EXPECT_GT(CTFontGetDescent(font), 2);
    EXPECT_GE(CTFontGetLeading(font), 0);
    CGFontRef graphics = CTFontCopyGraphicsFont(font, nullptr);
    // The graphics font carries no size, so the new text font takes its size from this argument.
    // Going from 20 to 40 must exactly double the ascent.
    CTFontRef again = CTFontCreateWithGraphicsFont(graphics, 40, nullptr, nullptr);
    EXPECT_NEAR(CTFontGetAscent(again), 2 * CTFontGetAscent(font), 1e-9);
    CFRelease(again);
    CGFontRelease(graphics);
    CFRelease(font);
    CFRelease(times);
}

TEST(CTFont, CharactersToGlyphsAndAdvances)
{
    CFStringRef name = make("Helvetica");
    CTFontRef font = CTFontCreateWithName(name, 10, nullptr);
    // Five UTF-16 units but four characters: two Latin letters, one Han character and a surrogate
    // pair for one character outside the basic plane. The glyph array has one slot per unit, not
    // per character.
    const UniChar text[] = {'A', 'i', 0x4E00, 0xD83D, 0xDE00};
    // Filled with 9 beforehand, so a 0 found afterwards was written by the call and is not left
    // over from initialisation.
    CGGlyph glyphs[5] = {9, 9, 9, 9, 9};
    // The result is false as soon as one character has no glyph, but the slots of the characters
    // that were found are still filled in.
    EXPECT_FALSE(CTFontGetGlyphsForCharacters(font, text, glyphs, 5));
    EXPECT_NE(glyphs[0], 0);
    EXPECT_NE(glyphs[1], 0);
    EXPECT_EQ(glyphs[2], 0) << "a Latin face has no Han glyph";
    EXPECT_EQ(glyphs[3], 0);
    EXPECT_EQ(glyphs[4], 0) << "the second half of a pair gets 0";
    CGSize advances[2];
    // Only the first two glyphs are measured, the ones that were found. Widths are in thousandths
    // of an em, so 667 units at size 10 come to 667 / 1000 * 10 = 6.67.
    const double total =
        CTFontGetAdvancesForGlyphs(font, kCTFontOrientationHorizontal, glyphs, advances, 2);
    EXPECT_NEAR(advances[0].width, 6.67, 0.01) << "Helvetica A is 667 units";
    EXPECT_NEAR(advances[1].width, 2.22, 0.01) << "and i 222";
    EXPECT_DOUBLE_EQ(total, advances[0].width + advances[1].width);
    CFRelease(font);
    CFRelease(name);

    // The installed symbol font maps its own encoding: "a" is alpha.
    CFStringRef symbolName = make("Symbol");
    CTFontRef symbol = CTFontCreateWithName(symbolName, 10, nullptr);
    const UniChar a = 'a';
    CGGlyph g = 0;
    EXPECT_TRUE(CTFontGetGlyphsForCharacters(symbol, &a, &g, 1));
    // Glyph names belong to the graphics font, so the check goes from the text font to its
    // graphics font and asks for the name there.
    CGFontRef symbolGraphics = CTFontCopyGraphicsFont(symbol, nullptr);
    CFStringRef glyphName = CGFontCopyGlyphNameForGlyph(symbolGraphics, g);
    EXPECT_EQ(utf8(glyphName), "alpha");
    CFRelease(glyphName);
    CGFontRelease(symbolGraphics);
    CFRelease(symbol);
    CFRelease(symbolName);
}

namespace {

// How many path elements of each kind an outline has: enough to tell quadratic from cubic outlines
// and to count contours without comparing coordinates.
struct PathStats {
    int moves = 0, lines = 0, quads = 0, cubics = 0, closes = 0;
};

PathStats walk(CGPathRef path)
{
    PathStats stats;
    // CGPathApply takes a C function pointer, so the lambda captures nothing and reaches the
    // counters through the info pointer.
    CGPathApply(path, &stats, [](void* info, const CGPathElement* e) {
        auto* s = static_cast<PathStats*>(info);
        switch (e->type) {
        case kCGPathElementMoveToPoint: ++s->moves; break;
        case kCGPathElementAddLineToPoint: ++s->lines; break;
        case kCGPathElementAddQuadCurveToPoint: ++s->quads; break;
        case kCGPathElementAddCurveToPoint: ++s->cubics; break;
        case kCGPathElementCloseSubpath: ++s->closes; break;
        }
    });
    return stats;
}

}  // namespace

TEST(CTFont, GlyphOutlines)
{
    // DejaVu's O: two closed contours of quadratic pieces; Nimbus's O: cubic pieces.
    struct OutlineCase {
        const char* font;
        // Chooses which counter must be high: cubics for the compact-program face, quads for the
        // TrueType one.
        bool cubic;
    };
    for (const OutlineCase& c : {OutlineCase{"DejaVuSans", false}, OutlineCase{"Times-Roman", true}}) {
        SCOPED_TRACE(c.font);
        CFStringRef name = make(c.font);
        CTFontRef font = CTFontCreateWithName(name, 100, nullptr);
        // The space has a glyph but nothing to draw. It checks that an empty outline comes back as
        // a null path and not as a path without elements.
        const UniChar chars[] = {'O', ' '};
        CGGlyph glyphs[2];
        CTFontGetGlyphsForCharacters(font, chars, glyphs, 2);
        CGPathRef path = CTFontCreatePathForGlyph(font, glyphs[0], nullptr);
        ASSERT_NE(path, nullptr);
        const PathStats s = walk(path);
        // An O has an outer and an inner contour, hence two moves and two closes.
        EXPECT_EQ(s.moves, 2);
        EXPECT_EQ(s.closes, 2);
        EXPECT_GT(c.cubic ? s.cubics : s.quads, 4);
        // At size 100 the O stands on the baseline and is about 70 units tall.
        const CGRect box = CGPathGetBoundingBox(path);
        // Round letters usually dip a little below the baseline, so the lower edge is allowed to
        // be up to 3 units off zero.
        EXPECT_NEAR(box.origin.y, 0, 3);
        EXPECT_GT(box.size.height, 65);
        EXPECT_LT(box.size.height, 80);
        // A matrix moves it.
        const CGAffineTransform shift = CGAffineTransformMakeTranslation(1000, 0);
        CGPathRef moved = CTFontCreatePathForGlyph(font, glyphs[0], &shift);
        EXPECT_NEAR(CGPathGetBoundingBox(moved).origin.x, box.origin.x + 1000, 1e-9);
        EXPECT_EQ(CTFontCreatePathForGlyph(font, glyphs[1], nullptr), nullptr) << "space";
        CGPathRelease(moved);
        CGPathRelease(path);
        CFRelease(font);
        CFRelease(name);
    }
}

TEST(CTLine, OneLineWithFallback)
{
    CFStringRef name = make("Helvetica");
    CTFontRef font = CTFontCreateWithName(name, 10, nullptr);
    // The font travels as an attribute of the whole string. The CFType callbacks make the
    // dictionary retain it, and the line has to find it there to choose glyphs.
    const void* keys[] = {kCTFontAttributeName};
    const void* values[] = {font};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 1,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    const UniChar text[] = {'A', 'V', 0x6F22, 'A'};
    CFStringRef string = CFStringCreateWithCharacters(nullptr, text, 4);
    CFAttributedStringRef attributed = CFAttributedStringCreate(nullptr, string, attributes);
    CTLineRef line = CTLineCreateWithAttributedString(attributed);
    ASSERT_NE(line, nullptr);
    // The array belongs to the line (Get rule), so it is not released here and is used only while
    // the line is alive.
    CFArrayRef runs = CTLineGetGlyphRuns(line);
    ASSERT_EQ(CFArrayGetCount(runs), 3) << "Latin, the Han character from the CJK family, Latin";
    EXPECT_EQ(CTLineGetGlyphCount(line), 4);
    // The expected pen position. It runs on across all three runs because positions count from the
    // start of the line, not of the run.
    double x = 0;
    const char* const fonts[] = {"NimbusSans-Regular", "IPAGothic", "NimbusSans-Regular"};
    for (CFIndex i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, i));
        // The run's own attributes name the font that supplied its glyphs. For the middle run that
        // is the fallback face, not the Helvetica that was asked for.
        auto runFont = static_cast<CTFontRef>(
            CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
        EXPECT_EQ(utf8(CTFontCopyPostScriptName(runFont)), fonts[i]);
        const CFIndex n = CTRunGetGlyphCount(run);
        std::vector<CGGlyph> glyphs(static_cast<size_t>(n));
        std::vector<CGPoint> positions(static_cast<size_t>(n));
        // A range of length 0 means everything from its start to the end of the run, so the
        // buffers must have room for all n entries.
        CTRunGetGlyphs(run, CFRangeMake(0, 0), glyphs.data());
        CTRunGetPositions(run, CFRangeMake(0, 0), positions.data());
        for (CFIndex k = 0; k < n; ++k) {
            EXPECT_NE(glyphs[size_t(k)], 0);
            EXPECT_DOUBLE_EQ(positions[size_t(k)].x, x) << "pen positions follow the advances";
            // The advance comes from the font alone, glyph by glyph. The exact match of positions
            // therefore also requires that the layout adds no kerning between A and V.
            CGSize advance;
            CTFontGetAdvancesForGlyphs(runFont, kCTFontOrientationHorizontal, &glyphs[size_t(k)],
                                       &advance, 1);
            x += advance.width;
        }
    }
    // After the last glyph the pen stands at the full width, which must equal the line's own
    // measure.
    EXPECT_DOUBLE_EQ(CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr), x);
    CFRelease(line);
    CFRelease(attributed);
    CFRelease(string);
    CFRelease(attributes);
    CFRelease(font);
    CFRelease(name);
}

namespace {

// Pixel-centre test against the glyph's own outline, flattened: the oracle shares nothing
// with the rasteriser.
struct Polygon {
    // Each contour is a list of points without a repeated end point. The functions that read it
    // join the last point to the first, so closing elements need no entry.
    std::vector<std::vector<CGPoint>> contours;
};

Polygon flatten(CGPathRef path)
{
    Polygon poly;
    CGPathApply(path, &poly, [](void* info, const CGPathElement* e) {
        auto* p = static_cast<Polygon*>(info);
        auto& contours = p->contours;
        if (e->type == kCGPathElementMoveToPoint) {
            // Each move starts a new contour, so the back of the list is the one being drawn.
            // Elements that come before any move have no start point and are skipped.
            contours.push_back({e->points[0]});
            return;
        }
        if (contours.empty()) {
            return;
        }
        auto& c = contours.back();
        // Taken by value, because push_back may move the vector's storage and a reference to its
        // last point would then dangle.
        const CGPoint p0 = c.back();
        const int steps = 32;
        if (e->type == kCGPathElementAddLineToPoint) {
            c.push_back(e->points[0]);
        } else if (e->type == kCGPathElementAddQuadCurveToPoint) {
            // Counting starts at 1 since the start point is already stored, and ends at t = 1,
            // exactly on the curve's end point. From (0,0) over control (1,2) to (2,0), t = 0.5
            // gives (1,1).
            for (int i = 1; i <= steps; ++i) {
                const double t = double(i) / steps, u = 1 - t;
                c.push_back({u * u * p0.x + 2 * u * t * e->points[0].x + t * t * e->points[1].x,
                             u * u * p0.y + 2 * u * t * e->points[0].y + t * t * e->points[1].y});
            }
        } else if (e->type == kCGPathElementAddCurveToPoint) {
            for (int i = 1; i <= steps; ++i) {
                const double t = double(i) / steps, u = 1 - t;
                c.push_back({u * u * u * p0.x + 3 * u * u * t * e->points[0].x +
                                 3 * u * t * t * e->points[1].x + t * t * t * e->points[2].x,
                             u * u * u * p0.y + 3 * u * u * t * e->points[0].y +
                                 3 * u * t * t * e->points[1].y + t * t * t * e->points[2].y});
            }
        }
    });
    return poly;
}

// Sends a ray to the right and counts the edges it meets: +1 for one going up, -1 for one going
// down. For the counter-clockwise square (0,0) to (2,2), the point (1,1) meets only the right edge
// and gets 1. A hole drawn the other way round brings the sum back to 0.
int winding(const Polygon& poly, double x, double y)
{
    int w = 0;
    for (const auto& c : poly.contours) {
        for (size_t i = 0; i < c.size(); ++i) {
            const CGPoint a = c[i], b = c[(i + 1) % c.size()];
            // One end is compared with <= and the other with >, so a vertex lying exactly on the
            // ray is counted once and horizontal edges not at all. The cross product tells on
            // which side of the edge the point lies.
            if (a.y <= y && b.y > y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) > 0) {
                ++w;
            } else if (a.y > y && b.y <= y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) < 0) {
                --w;
            }
        }
    }
    return w;
}

// Distance from (x, y) to the nearest outline edge.
double edge_distance(const Polygon& poly, double x, double y)
{
    double best = 1e9;
    for (const auto& c : poly.contours) {
        for (size_t i = 0; i < c.size(); ++i) {
            const CGPoint a = c[i], b = c[(i + 1) % c.size()];
            // Here len is the squared length, which is the divisor the projection needs. An edge
            // of length zero takes t = 0 and so measures the distance to its single point.
            const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
            double t = len > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0;
            // Clamping keeps the nearest point on the segment. For the edge (0,0) to (4,0) and the
            // point (6,0), t = 24 / 16 = 1.5 becomes 1, and the distance is 2.
            t = std::fmax(0, std::fmin(1, t));
            best = std::fmin(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
        }
    }
    return best;
}

}  // namespace

TEST(CTFont, GlyphsDrawnIntoGreyBitmapCoverTheirOutline)
{
    // White glyphs on a zero-filled 8-bit grey bitmap without anti-aliasing, as the glyph
    // imager draws them: every pixel whose centre lies inside the outline (away from the edge
    // by more than the flattening error) becomes non-zero, every pixel clearly outside stays 0.
    const size_t w = 120, h = 90;
    std::vector<uint8_t> pixels(w * h, 0);
    CGColorSpaceRef grey = CGColorSpaceCreateDeviceGray();
    // One byte per pixel and w bytes per row, so pixel (col, row) is pixels[row * w + col]. The
    // context draws straight into the vector, which must keep its storage until the context is
    // done.
    CGContextRef ctx = CGBitmapContextCreate(pixels.data(), w, h, 8, w, grey, kCGImageAlphaNone);
    ASSERT_NE(ctx, nullptr);
    CGContextBeginPage(ctx, nullptr);
    CGContextSetAllowsAntialiasing(ctx, false);
    CGContextSetGrayFillColor(ctx, 1, 1);
    // A rotated, sheared text matrix and a glyph with holes and curves.
    const CGAffineTransform tm = CGAffineTransformMake(0.9, 0.3, -0.2, 1.1, 20, 15);
    CGContextSetTextMatrix(ctx, tm);
    CFStringRef name = make("Times-Bold");
    CTFontRef font = CTFontCreateWithName(name, 60, nullptr);
    const UniChar ch = 'B';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(font, &ch, &glyph, 1);
    const CGPoint at{5, 3};
    CTFontDrawGlyphs(font, &glyph, &at, 1, ctx);
    CGContextEndPage(ctx);

    // The glyph position is in text space, so the shift comes first and the text matrix second.
    // The origin lands at x = 0.9 * 5 - 0.2 * 3 + 20 = 23.9 and y = 0.3 * 5 + 1.1 * 3 + 15 = 19.8.
    // Swapping the two would compare against an outline in another place.
    const CGAffineTransform place =
        CGAffineTransformConcat(CGAffineTransformMakeTranslation(at.x, at.y), tm);
    CGPathRef outline = CTFontCreatePathForGlyph(font, glyph, &place);
    const Polygon poly = flatten(outline);
    int inside = 0;
    for (size_t row = 0; row < h; ++row) {
        for (size_t col = 0; col < w; ++col) {
            // Row 0 is the top: user y of the pixel centre is h - row - 0.5.
            const double x = col + 0.5, y = double(h) - row - 0.5;
            // So close to the edge, the straight pieces and the true curve may disagree about a
            // pixel centre, so such pixels are not judged.
            if (edge_distance(poly, x, y) < 0.1) {
                continue;
            }
            const bool in = winding(poly, x, y) != 0;
            inside += in;
            // ASSERT ends the test at the first wrong pixel; a misplaced glyph would otherwise
            // report thousands of them.
            ASSERT_EQ(pixels[row * w + col] != 0, in) << "pixel " << col << "," << row;
            if (in) {
                ASSERT_EQ(pixels[row * w + col], 255) << "no anti-aliasing: full white";
            }
        }
    }
    // Without this, an empty outline and an untouched bitmap would agree on every pixel and pass.
    EXPECT_GT(inside, 500) << "the glyph is there at all";
    CGPathRelease(outline);
    CFRelease(font);
    CFRelease(name);
    CGContextRelease(ctx);
    CGColorSpaceRelease(grey);
}

TEST(CTFont, DrawingModesAndShowGlyphs)
{
    // Stroke-only leaves the inside of a large glyph's stem clear; fill-then-stroke covers at
    // least the fill; invisible draws nothing. Anti-aliasing gives intermediate greys.
    const size_t w = 200, h = 200;
    CGColorSpaceRef grey = CGColorSpaceCreateDeviceGray();
    CFStringRef name = make("Helvetica-Bold");
    CTFontRef font = CTFontCreateWithName(name, 180, nullptr);
    const UniChar ch = 'I';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(font, &ch, &glyph, 1);
    // Each call starts from a zeroed bitmap and a new context, so no state leaks between modes.
    // Position, size and the white colours stay the same, which lets the results be compared pixel
    // by pixel.
    auto draw = [&](CGTextDrawingMode mode, bool aa, std::vector<uint8_t>* pixels) {
        pixels->assign(w * h, 0);
        CGContextRef ctx =
            CGBitmapContextCreate(pixels->data(), w, h, 8, w, grey, kCGImageAlphaNone);
        CGContextSetAllowsAntialiasing(ctx, aa);
        CGContextSetTextDrawingMode(ctx, mode);
        CGContextSetGrayFillColor(ctx, 1, 1);
        CGContextSetGrayStrokeColor(ctx, 1, 1);
        CGContextSetLineWidth(ctx, 4);
        const CGPoint at{40, 10};
        CTFontDrawGlyphs(font, &glyph, &at, 1, ctx);
        CGContextRelease(ctx);
    };
    auto count = [](const std::vector<uint8_t>& p, auto pred) {
        size_t n = 0;
        for (uint8_t v : p) {
            n += pred(v);
        }
        return n;
    };
    std::vector<uint8_t> fill, stroke, both, none, smooth;
    draw(kCGTextFill, false, &fill);
    draw(kCGTextStroke, false, &stroke);
    draw(kCGTextFillStroke, false, &both);
    draw(kCGTextInvisible, false, &none);
    draw(kCGTextFill, true, &smooth);
    auto lit = [](uint8_t v) { return v != 0; };
    const size_t filled = count(fill, lit);
    EXPECT_GT(filled, 2500u);
    EXPECT_EQ(count(none, lit), 0u);
    // Checked pixel by pixel rather than by totals, since equal counts could hide a shifted
    // drawing.
    for (size_t i = 0; i < w * h; ++i) {
        ASSERT_TRUE(!fill[i] || both[i]) << "fill then stroke covers the fill";
        ASSERT_TRUE(!stroke[i] || both[i]) << "and the stroke";
    }
    EXPECT_GT(count(both, lit), filled);
    EXPECT_LT(count(stroke, lit), filled) << "a stroked stem is hollow";
    EXPECT_GT(count(smooth, [](uint8_t v) { return v != 0 && v != 255; }), 50u);
    EXPECT_EQ(count(fill, [](uint8_t v) { return v != 0 && v != 255; }), 0u);

    // The older road: font and size on the context, glyphs at the text position, which then
    // moves on by the advance; the same pixels as the text-layer call at the same place.
    std::vector<uint8_t> shown(w * h, 0);
    CGContextRef ctx = CGBitmapContextCreate(shown.data(), w, h, 8, w, grey, kCGImageAlphaNone);
    CGContextSetAllowsAntialiasing(ctx, false);
    CGContextSetGrayFillColor(ctx, 1, 1);
    CGFontRef graphics = CTFontCopyGraphicsFont(font, nullptr);
    CGContextSetFont(ctx, graphics);
    // The graphics font has no size of its own, so this must repeat the 180 of the text font for
    // the bitmaps to match.
    CGContextSetFontSize(ctx, 180);
    CGContextSetTextPosition(ctx, 40, 10);
    CGContextShowGlyphs(ctx, &glyph, 1);
    CGSize advance;
    CTFontGetAdvancesForGlyphs(font, kCTFontOrientationHorizontal, &glyph, &advance, 1);
    // The text position started at x = 40 and must have moved by one advance, the same advance the
    // text layer reports for this glyph.
    EXPECT_NEAR(CGContextGetTextPosition(ctx).x, 40 + advance.width, 1e-9);
    EXPECT_EQ(shown, fill);
    CGFontRelease(graphics);
    CGContextRelease(ctx);
    CFRelease(font);
    CFRelease(name);
    CGColorSpaceRelease(grey);
}

TEST(CTFont, GlyphDrawingBoundByNameFromTheStagedFramework)
{
    // The glyph imager loads the text framework from its system location and fetches the
    // drawing call by name: it must reach this same library (one font object model).
    CFURLRef url = CFURLCreateWithFileSystemPath(
        nullptr, CFSTR("/System/Library/Frameworks/CoreText.framework"), kCFURLPOSIXPathStyle,
        true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    void* draw = CFBundleGetFunctionPointerForName(bundle, CFSTR("CTFontDrawGlyphs"));
    // Comparing addresses proves identity: a second loaded copy of the library would have the
    // function at another address, even if it behaved alike.
    EXPECT_EQ(draw, reinterpret_cast<void*>(&CTFontDrawGlyphs));
    CFRelease(bundle);
    CFRelease(url);
}

TEST(CGBitmapContext, LayoutsAndRefusals)
{
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGColorSpaceRef grey = CGColorSpaceCreateDeviceGray();
    // Three refusals: 5 bytes per row cannot hold 10 one-byte pixels; 16 bits per component is not
    // accepted for grey; and RGB without a fourth, skipped byte is not accepted. In the last two
    // the row length of 0 leaves the stride to the library, so the pixel format is what gets
    // refused.
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 10, 10, 8, 5, grey, kCGImageAlphaNone), nullptr)
        << "row shorter than the width";
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 10, 10, 16, 0, grey, kCGImageAlphaNone), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 10, 10, 8, 0, rgb, kCGImageAlphaNone), nullptr);

    // A red square into RGBX (byte order R, G, B, skipped) and into little-endian XRGB.
    struct LayoutCase {
        uint32_t info;
        // Byte offsets of the components within one 4-byte pixel. Little-endian order stores the
        // XRGB word backwards as B, G, R, X, which puts red at 2 and blue at 0.
        int r, g, b;
    };
    for (const LayoutCase& c : {LayoutCase{kCGImageAlphaNoneSkipLast, 0, 1, 2},
                                LayoutCase{kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
                                           2, 1, 0}}) {
        std::vector<uint8_t> px(4 * 4 * 4, 0);
        CGContextRef ctx = CGBitmapContextCreate(px.data(), 4, 4, 8, 16, rgb, c.info);
        ASSERT_NE(ctx, nullptr);
        CGContextSetAllowsAntialiasing(ctx, false);
        CGContextSetRGBFillColor(ctx, 1, 0.5, 0, 1);
        CGContextFillRect(ctx, CGRectMake(0, 0, 2, 1));   // bottom row, left half
        // User space has its origin at the bottom, memory starts with the top row. The bottom row
        // is therefore row 3, at byte 3 * 16 = 48.
        const uint8_t* bottomLeft = &px[3 * 16];
        EXPECT_EQ(bottomLeft[c.r], 255);
        // Half intensity is 0.5 * 255 = 127.5, which has to round up.
        EXPECT_EQ(bottomLeft[c.g], 128);
        EXPECT_EQ(bottomLeft[c.b], 0);
        // The rectangle is two pixels wide, so byte 8 of the row starts the first pixel outside
        // it.
        EXPECT_EQ(px[3 * 16 + 8 + c.r], 0) << "right half untouched";
        EXPECT_EQ(px[c.r], 0) << "top row untouched";
        CGContextClearRect(ctx, CGRectMake(0, 0, 4, 4));
        EXPECT_EQ(bottomLeft[c.r], 0);
        CGContextRelease(ctx);
    }
    CGColorSpaceRelease(rgb);
    CGColorSpaceRelease(grey);
}

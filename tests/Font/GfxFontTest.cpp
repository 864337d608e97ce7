// PDF font objects: kinds, aliases, encodings with Differences, numeric names, widths, CID
// metrics in both writing modes, CID-to-glyph tables, ToUnicode maps and the Font dictionary.
#include "CFont.h"
#include "Dict.h"
#include "GString.h"
#include "GfxFont.h"
#include "InterpTestSupport.h"
#include "FontDataManager.h"
#include "Job/CPTKPDataManager.h"
#include "gmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using kv_test::FontDataManager;

// A dictionary written as text; `streams` puts streams into it (or into its FontDescriptor or
// first descendant) under the given key: {where, key, dictionary text, data}.
struct StreamEntry {
    std::string where;   // "", "FontDescriptor", "DescendantFont"
    std::string key;
    std::string dictText;
    std::string data;
};

// Parses the text, then adds each stream to the dictionary chosen by its where; an empty or
// unknown where means the outer dictionary. The caller releases the result with free().
Object make_dict(const std::string& text, const std::vector<StreamEntry>& streams = {})
{
    Object obj;
    interptest::ParseValue(text, &obj);
    EXPECT_TRUE(obj.isDict()) << text;
    for (const StreamEntry& s : streams) {
        Dict* target = obj.getDict();
        // target points into one of these two objects, so they are freed only after the stream has
        // been added.
        Object holder, inner;
        if (s.where == "FontDescriptor") {
            obj.dictLookup("FontDescriptor", &holder);
            target = holder.getDict();
        } else if (s.where == "DescendantFont") {
            obj.dictLookup("DescendantFonts", &holder);
            holder.arrayGet(0, &inner);
            target = inner.getDict();
        } else if (s.where == "DescendantDescriptor") {
            // A fourth place: the FontDescriptor of the first descendant, two levels down.
            obj.dictLookup("DescendantFonts", &holder);
            holder.arrayGet(0, &inner);
            Object d;
            inner.dictLookup("FontDescriptor", &d);
            // inner switches from the descendant to its descriptor. The copy keeps the descriptor
            // held after d is freed, so target stays valid for the add below.
            inner.free();
            d.copy(&inner);
            d.free();
            target = inner.getDict();
        }
        Object stream;
        interptest::MakeStreamObject(s.dictText, s.data, &stream);
        // The key goes in as a heap copy of its own, because s.key belongs to the caller's list.
        target->add(copyString(s.key.c_str()), &stream);
        inner.free();
        holder.free();
    }
    return obj;
}

// Builds a font the way a page's resources would, from dictionary text. The dictionary is freed
// once the font is made, so the tests use the font after its source is gone; the pointer returned
// by makeFont becomes the caller's.
std::unique_ptr<GfxFont> make_font(const std::string& text,
                                   const std::vector<StreamEntry>& streams = {})
{
    Object dict = make_dict(text, streams);
    GfxFont* font = GfxFont::makeFont("F1", Ref{1, 0}, dict.getDict(), FontDataManager());
    dict.free();
    return std::unique_ptr<GfxFont>(font);
}

// Gives null for a font that is not a Gfx8BitFont, so it is meant for the simple kinds. The font
// keeps ownership.
Gfx8BitFont* simple(const std::unique_ptr<GfxFont>& font)
{
    return dynamic_cast<Gfx8BitFont*>(font.get());
}

// Holds the results of one getNextChar call. Everything starts at 0, so a field that the call
// leaves alone reads as 0 and uLen tells how much of u counts.
struct Decoded {
    CharCode code = 0;
    Unicode u[8] = {};
    int uLen = 0;
    double dx = 0, dy = 0, ox = 0, oy = 0;
    int taken = 0;
};

// Decodes just the first character of bytes; taken is the number of bytes it used. The 8 passed
// for the Unicode buffer must match the size of Decoded::u.
Decoded decode(GfxFont* font, const std::string& bytes)
{
    Decoded d;
    d.taken = font->getNextChar(bytes.data(), int(bytes.size()), &d.code, d.u, 8, &d.uLen, &d.dx,
                                &d.dy, &d.ox, &d.oy);
    return d;
}

}  // namespace

struct AliasCase {
    const char* baseFont;
    const char* name;
    double widthOfA;   // the standard font's width of "A"
};
// Widths are in ems: the metrics' 722 thousandths become 0.722. The list covers the comma style, a
// PostScript style name, and a name that is already standard.
constexpr AliasCase kAliasCases[] = {
    {"Arial,Bold", "Helvetica-Bold", 0.722},
    {"Courier,Italic", "Courier-Oblique", 0.6},
    {"Courier,BoldItalic", "Courier-BoldOblique", 0.6},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic", 0.667},
    {"Helvetica", "Helvetica", 0.667},
};

TEST(GfxFont, AliasesNameTheStandardFontAndKeepTheNameAsRead)
{
    for (const AliasCase& c : kAliasCases) {
        SCOPED_TRACE(c.baseFont);
        auto font = make_font(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                              c.baseFont + " >>");
        ASSERT_TRUE(font->isOk());
        EXPECT_STREQ(font->getName()->getCString(), c.name);
        EXPECT_STREQ(font->getOrigName()->getCString(), c.baseFont);
        EXPECT_NE(simple(font)->getBuiltinFont(), nullptr);
        EXPECT_EQ(font->isCIDFont(), 0);
        // The dictionary has no Widths, so a right value can come only from the metrics of the
        // font the alias leads to.
        EXPECT_NEAR(simple(font)->getWidth('A'), c.widthOfA, 1e-9) << "built-in metrics";
        EXPECT_GT(font->getAscent(), 0.5);
    }
    auto unknown = make_font("<< /Subtype /Type1 /BaseFont /MyFont >>");
    // A name outside the standard set gets no built-in font, and with no descriptor either, ascent
    // and descent take fixed defaults.
    EXPECT_EQ(simple(unknown)->getBuiltinFont(), nullptr);
    EXPECT_DOUBLE_EQ(unknown->getAscent(), 0.95);
    EXPECT_DOUBLE_EQ(unknown->getDescent(), -0.35);
}

TEST(GfxFont, KindsBySubtype)
{
    struct KindCase {
        const char* subtype;
        GfxFontType type;
    };
    // The text carries its own slash, so the last case gives a number where a name belongs. It
    // must end as an unknown type, just as the unknown name /Foo does.
    for (const KindCase& c : {KindCase{"/Type1", fontType1}, KindCase{"/MMType1", fontType1},
                              KindCase{"/Type1C", fontType1C}, KindCase{"/Type3", fontType3},
                              KindCase{"/TrueType", fontTrueType}, KindCase{"/Foo", fontUnknownType},
                              KindCase{"7", fontUnknownType}}) {
        SCOPED_TRACE(c.subtype);
        auto font = make_font(std::string("<< /Subtype ") + c.subtype + " /BaseFont /X >>");
        EXPECT_EQ(font->getType(), c.type);
        EXPECT_TRUE(font->isOk()) << "a simple font is always usable";
        // None of these dictionaries embeds a program, and each font reports that.
        EXPECT_EQ(font->isMissing(), 1);
    }
}

TEST(GfxFont, WinAnsiWithDifferencesDecodesTheRightCharacters)
{
    auto font = make_font(
        "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [65 /Aring /bullet 200 /Euro] >> >>");
    // In Differences a number sets the code and each name takes the next one: 65 is Aring, 66
    // bullet, then the count jumps to 200 for Euro.
    Gfx8BitFont* f = simple(font);
    EXPECT_EQ(f->getHasEncoding(), 1);
    EXPECT_EQ(f->getHasDifferences(), 1);
    struct CodeCase {
        unsigned char code;
        const char* name;
        Unicode u;
    };
    // Codes 67, 0x80 and 0x93 are not in Differences and must keep their WinAnsi names. Euro is
    // reached twice, through Differences at 200 and through the base encoding at 0x80.
    for (const CodeCase& c : {CodeCase{65, "Aring", 0xC5}, CodeCase{66, "bullet", 0x2022},
                              CodeCase{67, "C", 'C'}, CodeCase{200, "Euro", 0x20AC},
                              CodeCase{0x80, "Euro", 0x20AC}, CodeCase{0x93, "quotedblleft", 0x201C}}) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(f->getEncoding()[c.code], c.name);
        // Where char is signed, 200 is passed as -56; the decoder must still report 200.
        const Decoded d = decode(font.get(), std::string(1, char(c.code)));
        EXPECT_EQ(d.taken, 1);
        EXPECT_EQ(d.code, c.code);
        ASSERT_EQ(d.uLen, 1);
        EXPECT_EQ(d.u[0], c.u);
        EXPECT_DOUBLE_EQ(d.dx, f->getWidth(c.code));
    }
    EXPECT_NEAR(f->getWidth(65), 0.667, 1e-9) << "widths follow the names: Aring is 667";
}

TEST(GfxFont, TrueTypeWithDifferencesIsCompositeWhileItsNamesReadAsNumbers)
{
    // The text stops inside the Differences array so that each case can supply the second name and
    // close the dictionaries.
    const std::string base =
        "<< /Subtype /TrueType /BaseFont /ABCDEF+Custom /FirstChar 1 /LastChar 2 /Widths [500 "
        "600] /Encoding << /Differences [1 /g12 ";
    // Both names, g12 and g13, have digits, so the font is made as Gfx8BitFontCID and its names
    // are read as numbers.
    auto numeric = make_font(base + "/g13] >> >>");
    EXPECT_NE(dynamic_cast<Gfx8BitFontCID*>(numeric.get()), nullptr);
    EXPECT_EQ(numeric->isCIDFont(), 1);
    EXPECT_EQ(decode(numeric.get(), "\x01").u[0], 12u) << "g12 reads as 12";
    // The first name is still g12; a single name that does not read as a number is enough to keep
    // the font simple.
    auto named = make_font(base + "/foo] >> >>");
    EXPECT_EQ(named->isCIDFont(), 0) << "a name with no digits in the tested places";
    auto plain = make_font("<< /Subtype /TrueType /BaseFont /Custom >>");
    // Without Differences there are no names to read as numbers, so the font stays simple.
    EXPECT_EQ(dynamic_cast<Gfx8BitFontCID*>(plain.get()), nullptr);
    EXPECT_STREQ(simple(plain)->getEncoding()[0x80], "Euro") << "TrueType defaults to WinAnsi";
}

TEST(GfxFont, WidthRanges)
{
    struct WidthCase {
        const char* entries;
        int code;
        double want;
        bool fixed;
        const char* why;
    };
    // Entries are thousandths of an em, so 100 reads as 0.1. In the second case codes 250 to 255
    // take six of the eight entries. In the third, codes 10 and 11 take the two entries and code
    // 12 falls to MissingWidth, 333 or 0.333.
    const WidthCase cases[] = {
        {"/FirstChar 300 /LastChar 301 /Widths [100 200]", 0, 0.1, false,
         "FirstChar out of range reads from code 0"},
        {"/FirstChar 250 /LastChar 400 /Widths [1 1 1 1 1 1 1 1]", 255, 0.001, true,
         "LastChar 400 reads to 255, equal widths set fixed pitch"},
        {"/FirstChar 10 /LastChar 20 /Widths [100 200] /FontDescriptor << /MissingWidth 333 >>",
         12, 0.333, false, "a short array leaves the missing width"},
        {"/FirstChar 40 /LastChar 40 /Widths [700]", 40, 0.7, false,
         "one entry: only that code, no fixed-pitch flag"},
        {"/FirstChar 40 /LastChar 40 /Widths [700]", 41, 0.0, false, "the others stay missing"},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.why);
        auto font = make_font(std::string("<< /Subtype /Type1 /BaseFont /NotStandard ") +
                              c.entries + " >>");
        // The expected widths are decimal fractions, so they are compared with a small tolerance.
        EXPECT_NEAR(simple(font)->getWidth(uint8_t(c.code)), c.want, 1e-12);
        EXPECT_EQ(font->isFixedWidth(), c.fixed);
    }
}

TEST(GfxFont, WithoutWidthsTheSubstituteByFlagsGivesThem)
{
    struct SubstCase {
        int flags;
        double widthOfA;
        const char* why;
    };
    // The flags are those of the PDF font descriptor: 0x1 fixed pitch, 0x2 serif, 0x20
    // nonsymbolic, 0x40 italic, 0x40000 force bold. In the first case 0.667 shows that both style
    // bits count, since "A" is 0.722 in Times-Bold and 0.611 in Times-Italic. In the second, fixed
    // pitch wins over serif.
    for (const SubstCase& c : {SubstCase{0x40000 | 0x40 | 0x2, 0.667, "Times-BoldItalic"},
                               SubstCase{0x1 | 0x2, 0.6, "fixed pitch: Courier, serif or not"},
                               SubstCase{0x20, 0.667, "sans serif: Helvetica"}}) {
        SCOPED_TRACE(c.why);
        auto font = make_font("<< /Subtype /Type1 /BaseFont /Custom /FontDescriptor << /Flags " +
                              std::to_string(c.flags) + " >> >>");
        EXPECT_NEAR(simple(font)->getWidth('A'), c.widthOfA, 1e-9);
        EXPECT_EQ(font->getFlags(), c.flags);
    }
}

TEST(GfxFont, ToUnicodeStreamRefinesTheMap)
{
    // The stream maps two codes: 0x01, and 0x41, which the font's own encoding already reads as
    // "A".
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
        "<00> <FF> endcodespacerange 2 beginbfchar <01> <263A> <41> <0391> endbfchar endcmap "
        "end end";
    auto font = make_font("<< /Subtype /Type1 /BaseFont /Helvetica >>",
                          {{"", "ToUnicode", "<< >>", cmap}});
    EXPECT_EQ(decode(font.get(), "\x01").u[0], 0x263Au);
    // The stream wins over the encoding for a code that both of them know.
    EXPECT_EQ(decode(font.get(), "A").u[0], 0x391u);
    EXPECT_EQ(decode(font.get(), "B").u[0], Unicode('B')) << "the encoding still answers the rest";
}

TEST(GfxFont, DescriptorAndEmbeddedPrograms)
{
    // FontFile3 /Type1C on a Type 1 font makes it Type 1C; bytes that begin "%!" are Type 1.
    auto cff = make_font(
        "<< /Subtype /Type1 /BaseFont /ABCDEF+Emb /FontDescriptor << /FontName /ABCDEF+Emb "
        "/Flags 32 /Ascent 700 /Descent 200 /FontBBox [0 -200 1000 900] /StemV 80 >> >>",
        {{"FontDescriptor", "FontFile3", "<< /Subtype /Type1C >>", std::string("\x01\x00\x04\x01", 4)}});
    // The four bytes are a CFF header: version 1.0, header size 4, offset size 1. The string in
    // the test is built with an explicit length because its second byte is zero and would end it
    // early.
    EXPECT_EQ(cff->getType(), fontType1C);
    EXPECT_TRUE(cff->hasEmbeddedProgram());
    EXPECT_STREQ(cff->getEmbeddedFontName()->getCString(), "ABCDEF+Emb");
    // Descriptor values are scaled by 1/1000: 700 gives 0.7, the box top 900 gives 0.9 and StemV
    // 80 gives 0.08.
    EXPECT_DOUBLE_EQ(cff->getAscent(), 0.7);
    EXPECT_DOUBLE_EQ(cff->getDescent(), -0.2) << "a positive descent is negated";
    EXPECT_DOUBLE_EQ(cff->getFontBBox()[3], 0.9);
    EXPECT_DOUBLE_EQ(cff->getStemV(), 0.08);
    int length = 0;
    // The caller owns the returned buffer and releases it with gfree.
    char* bytes = cff->readEmbFontFile(&length);
    EXPECT_EQ(length, 4);
    gfree(bytes);

    auto pfa = make_font(
        "<< /Subtype /Type1C /BaseFont /X /FontDescriptor << /Flags 4 >> >>",
        {{"FontDescriptor", "FontFile3", "<< /Subtype /Type1C >>", "%!PS-AdobeFont-1.0: X"}});
    // Subtype, key and stream dictionary all say Type 1C, so the type can come only from the
    // leading "%!" of the data.
    EXPECT_EQ(pfa->getType(), fontType1);

    // A program of the wrong kind for the font is not taken; an empty one is unreadable.
    auto wrong = make_font("<< /Subtype /TrueType /BaseFont /X /FontDescriptor << >> >>",
                           {{"FontDescriptor", "FontFile", "<< >>", "bytes"}});
    // FontFile is the key for Type 1 programs, while a TrueType font keeps its program under
    // FontFile2.
    EXPECT_FALSE(wrong->hasEmbeddedProgram());
    auto empty = make_font("<< /Subtype /Type1 /BaseFont /X /FontDescriptor << >> >>",
                           {{"FontDescriptor", "FontFile", "<< >>", ""}});
    // Being present and being readable are separate answers: the stream exists, so the font counts
    // as embedded, but it has no bytes to use.
    EXPECT_TRUE(empty->hasEmbeddedProgram());
    EXPECT_EQ(empty->isProgramReadable(), 0);
}

namespace {

// A format string with two gaps: the encoding name, whose slash is already there, and further
// entries for the descendant such as W, DW or W2.
const char* const kType0 =
    "<< /Subtype /Type0 /BaseFont /ABCDEF+Kanji /Encoding /%s /DescendantFonts [<< /Subtype "
    "/CIDFontType2 /BaseFont /ABCDEF+Kanji /CIDSystemInfo << /Registry (Adobe) /Ordering "
    "(Identity) /Supplement 0 >> /FontDescriptor << /FontName /ABCDEF+Kanji /Flags 4 >> %s >>] >>";

std::string type0(const char* encoding, const char* descendantExtra)
{
    char buffer[2048];
    // Text beyond 2047 characters would be cut off and leave the dictionary unclosed, so the extra
    // entries must stay short.
    std::snprintf(buffer, sizeof buffer, kType0, encoding, descendantExtra);
    return buffer;
}

}  // namespace

TEST(GfxCIDFont, HorizontalWidthsAndCIDToGIDMap)
{
    std::string map;
    for (int cid = 0; cid < 5; ++cid) {
        // Each entry is a big-endian 16-bit glyph index: CIDs 0 to 4 map to glyphs 40 to 44.
        map += char(0), map += char(40 + cid);
    }
    map += char(7);   // an odd last byte is dropped
    auto font = make_font(type0("Identity-H", "/W [1 [500 600] 10 20 1000] /DW 800"),
                          {{"DescendantFont", "CIDToGIDMap", "<< >>", map}});
    ASSERT_TRUE(font->isOk());
    EXPECT_EQ(font->getType(), fontCIDType2);
    EXPECT_EQ(font->isCIDFont(), 1);
    EXPECT_EQ(font->getWMode(), 0);
    auto* cid = dynamic_cast<GfxCIDFont*>(font.get());
    // The map has 11 bytes: five whole entries and the odd one.
    EXPECT_EQ(cid->getCIDToGIDLen(), 5);
    struct WidthCase {
        int cid;
        double dx;
        CharCode glyph;
    };
    // W mixes its two forms. "1 [500 600]" lists CIDs 1 and 2 one by one, and "10 20 1000" gives
    // the whole range one width, both ends included. CIDs 3 and 21 are in neither and take DW,
    // 0.8. CIDs from 10 on lie beyond the five map entries, hence glyph 0.
    for (const WidthCase& c : {WidthCase{1, 0.5, 41}, WidthCase{2, 0.6, 42}, WidthCase{3, 0.8, 43},
                               WidthCase{10, 1.0, 0}, WidthCase{20, 1.0, 0}, WidthCase{21, 0.8, 0}}) {
        SCOPED_TRACE(c.cid);
        // With Identity-H the two bytes, high one first, are the CID itself. The string is built
        // from characters, so its zero byte is kept.
        const std::string bytes{char(c.cid >> 8), char(c.cid & 0xFF)};
        const Decoded d = decode(font.get(), bytes);
        EXPECT_EQ(d.taken, 2);
        EXPECT_NEAR(d.dx, c.dx, 1e-12);
        EXPECT_EQ(d.code, c.glyph) << "glyph index through the table, 0 beyond it";
        // There is no ToUnicode map, and the Identity collection offers no Unicode of its own.
        EXPECT_EQ(d.uLen, 0);
    }
}

TEST(GfxCIDFont, VerticalMetrics)
{
    auto font = make_font(type0("Identity-V", "/W2 [10 20 -1000 500 880 30 [-900 400 800]]"));
    ASSERT_TRUE(font->isOk());
    EXPECT_EQ(font->getWMode(), 1);
    struct VCase {
        int cid;
        double dy, ox, oy;
    };
    // W2 gives the advance, then the origin. "10 20 -1000 500 880" covers CID 15, and "30 [-900
    // 400 800]" covers CID 30 alone. CID 21 is in neither and takes the PDF defaults: DW2 is 880
    // and -1000, and the origin's x is half the default width of 1000, so it equals CID 15.
    for (const VCase& c : {VCase{15, -1.0, 0.5, 0.88}, VCase{30, -0.9, 0.4, 0.8},
                           VCase{21, -1.0, 0.5, 0.88}}) {
        SCOPED_TRACE(c.cid);
        const Decoded d = decode(font.get(), std::string{char(0), char(c.cid)});
        EXPECT_DOUBLE_EQ(d.dx, 0);
        EXPECT_NEAR(d.dy, c.dy, 1e-12);
        EXPECT_NEAR(d.ox, c.ox, 1e-12);
        EXPECT_NEAR(d.oy, c.oy, 1e-12);
        // getVx follows the character just decoded: 0.5, 0.4, then 0.5 again.
        EXPECT_DOUBLE_EQ(font->getVx(), d.ox);
    }
    auto defaults = make_font(type0("Identity-V", "/DW2 [900 -1100] /DW 600"));
    // DW2 lists the origin's y first, then the advance: 900 gives 0.9 and -1100 gives -1.1. The
    // origin's x is half of DW: 600 / 2 = 300, or 0.3.
    const Decoded d = decode(defaults.get(), std::string{char(0), char(5)});
    EXPECT_NEAR(d.dy, -1.1, 1e-12);
    EXPECT_NEAR(d.ox, 0.3, 1e-12);
    EXPECT_NEAR(d.oy, 0.9, 1e-12);
}

TEST(GfxCIDFont, UnusableCompositeFonts)
{
    // This descendant has no CIDSystemInfo, so its character collection is unknown.
    const std::string noInfo =
        "<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Subtype "
        "/CIDFontType0 >>] >>";
    // In order: two Japanese CMap names with an Identity collection, no CIDSystemInfo, no
    // DescendantFonts, and a descendant that is not a CID font. makeFont still returns an object
    // for each, so callers have to ask isOk before using one.
    for (const std::string& text :
         {type0("UniJIS-UCS2-H", ""), type0("90ms-RKSJ-H", ""), noInfo,
          std::string("<< /Subtype /Type0 /Encoding /Identity-H >>"),
          std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                      "/Type1 >>] >>")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(make_font(text)->isOk());
    }
    // The Japanese vertical font names make their own kind.
    std::string rksj = type0("Identity-H", "");
    // 23 is the length of the text replaced. find stops at the first match, the outer font's
    // BaseFont; the descendant keeps its own name.
    rksj.replace(rksj.find("/BaseFont /ABCDEF+Kanji"), 23, "/BaseFont /ABCDEF+Ryumin-Light-83pv-RKSJ-H");
    EXPECT_EQ(make_font(rksj)->getType(), fontCIDType2RKSJ);
}

TEST(GfxCIDFont, EmbeddedCMapStream)
{
    // The Encoding is a CMap stream: one-byte codes, a CID of its own, the writing mode and the
    // name from the stream's dictionary.
    std::string streamEnc = type0("Identity-H", "/W [300 [700 400 500]] /DW 1000");
    // 21 characters remove the named encoding, so that the stream added later is the single
    // Encoding entry.
    streamEnc.replace(streamEnc.find("/Encoding /Identity-H"), 21, "");
    const std::string text = "/CMapName /Emb def 1 begincodespacerange <00> <FF> "
                             "endcodespacerange 1 begincidchar <41> 300 endcidchar "
                             "1 begincidrange <42> <43> 301 endcidrange";
    auto font = make_font(streamEnc,
                          {{"", "Encoding", "<< /Type /CMap /CMapName /Emb /WMode 1 >>", text}});
    ASSERT_TRUE(font->isOk());
    // The CMap text sets no writing mode, so 1 can come only from WMode in the stream's
    // dictionary.
    EXPECT_EQ(font->getWMode(), 1);
    ASSERT_NE(font->getEncodingName(), nullptr);
    EXPECT_STREQ(font->getEncodingName()->getCString(), "Emb");
    // The bytes after the first would be swallowed by a two-byte decoder. "Z" has no CID in the
    // CMap but is inside the codespace, so it too uses one byte.
    for (char byte : {'A', 'B', 'Z'}) {
        EXPECT_EQ(decode(font.get(), std::string(1, byte) + "rest").taken, 1) << "one-byte codes";
    }
    // Horizontal: the CIDs' widths show the mapping.
    auto wide = make_font(streamEnc,
                          {{"", "Encoding", "<< /Type /CMap /CMapName /Emb >>", text}});
    ASSERT_TRUE(wide->isOk());
    // 0x41 is CID 300 and 0x42 to 0x43 are CIDs 301 and 302, which W gives 700, 400 and 500. This
    // is tested without WMode because in vertical writing the horizontal advance is 0.
    EXPECT_NEAR(decode(wide.get(), "A").dx, 0.7, 1e-12);
    EXPECT_NEAR(decode(wide.get(), "B").dx, 0.4, 1e-12);
    EXPECT_NEAR(decode(wide.get(), "C").dx, 0.5, 1e-12);
    EXPECT_NEAR(decode(wide.get(), "Z").dx, 1.0, 1e-12) << "CID 0: the default width";
}

TEST(GfxFontDict, OneSlotPerKeyAndDistinctIdentifiers)
{
    Object dict = make_dict(
        "<< /F1 << /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Subtype /Type1 /BaseFont "
        "/Helvetica >> /Bad 7 /F3 << /Subtype /Type0 /Encoding /Foo >> >>");
    GfxFontDict fonts(nullptr, dict.getDict(), FontDataManager());
    // Counts dictionary keys, not usable fonts: /Bad is a number and F3 has no descendant, yet
    // both hold a slot.
    ASSERT_EQ(fonts.getNumFonts(), 4);
    GfxFont* f1 = fonts.lookup("F1");
    GfxFont* f2 = fonts.lookup("F2");
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(fonts.lookup("Bad"), nullptr);
    EXPECT_EQ(fonts.lookup("F3"), nullptr) << "an unusable font leaves its slot empty";
    EXPECT_EQ(fonts.lookup("F"), nullptr);
    // The fonts are written inline and have no object number, so the dictionary makes up
    // identifiers. They must differ even when, as here, the two font dictionaries are equal.
    EXPECT_NE(f1->getID().num, f2->getID().num);
    EXPECT_EQ(f1->getID().gen, 999999) << "no parent";
    Ref parent{12, 0};
    GfxFontDict withParent(&parent, dict.getDict(), FontDataManager());
    // With a parent, gen is 100000 plus the parent's object number: 100000 + 12.
    EXPECT_EQ(withParent.lookup("F2")->getID().gen, 100012);
    dict.free();
}

TEST(GfxCIDFont, TextEncodingOfCMapNames)
{
    struct EncCase {
        const char* name;
        uint32_t want;
    };
    // The pairs show that order and case matter. A name such as KSCpc-EUC-H or GBK-EUC-H must not
    // fall into the answer for plain EUC-H. Lower case is accepted in "uniks-ucs2-h", but "h" is
    // not taken for "H". Names without an encoding of their own, such as Identity-H, give 0.
    for (const EncCase& c :
         {EncCase{"83pv-RKSJ-H", 0}, EncCase{"90ms-RKSJ-V", 0x0420}, EncCase{"Add-RKSJ-H", 0x0A01},
          EncCase{"KSC-EUC-H", 0x0940}, EncCase{"KSCpc-EUC-H", 3}, EncCase{"GBK-EUC-H", 0x0421},
          EncCase{"EUC-H", 0x0920}, EncCase{"UniJIS-UCS2-H", 0x0100}, EncCase{"H", 0x0820},
          EncCase{"h", 0}, EncCase{"ETenms-B5-H", 0x0423}, EncCase{"Identity-H", 0},
          EncCase{"uniks-ucs2-h", 0x0100}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GfxCIDFont::getCFStringEncording(c.name), c.want);
    }
}

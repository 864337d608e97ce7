// Embedded font programs as platform fonts: a document with a program of every kind, a form
// that reuses the page's tag for another font, a form that leads back to itself and a page
// count beyond the page tree; glyph look-up per kind; the FDArray rebuild and its limits; the
// installed replacement of an unusable program and its glyph mapping; operand encoding.
#include "CFont.h"
#include "EmbeddedFont.h"
#include "GString.h"
#include "GfxFont.h"
#include "GfxResources.h"
#include "PDFPage.h"
#include "FontDataManager.h"
#include "Job/CPTKPCancelManager.h"
#include "Job/CPTKPDataManager.h"
#include "Job/PDFReference.h"
#include "PDFCatalog.h"
#include "PDFTestDocument.h"
#include "PDFTestWriter.h"
#include "InterpTestSupport.h"
#include "TestCidCff.h"
#include "cff.h"
#include "gmem.h"

#include <CoreText/CoreText.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using kv_test::FontDataManager;

// A document reference over a test document; the page count may claim more pages than the
// page tree holds.
class TestReference : public PDFReference {
public:
    // The page count is kept apart from the document: the catalog is built from the real page
    // tree, while GetNumPages repeats whatever number the test passes. With 3 passed for a
    // one-page file, a caller that loops up to the count meets pages 2 and 3, for which the tree
    // has nothing.
    TestReference(CGPDFDocumentRef document, int pages)
        : PDFReference(nullptr), mCatalog(document, FontDataManager()), mPages(pages)
    {
    }
    int GetNumPages() const override { return mPages; }
    PDFCatalog* GetCatalog() const override { return &mCatalog; }

private:
    // Mutable because GetCatalog is const in the interface, yet hands out a non-const pointer to
    // this member. The pointer stays valid only as long as this reference lives.
    mutable PDFCatalog mCatalog;
    int mPages;
};

// The big-endian number of n bytes at `at` of a font file.
uint32_t be(const std::string& file, size_t at, int n)
{
    // The most significant byte comes first, so the bytes 01 02 give 0x0102 = 258. The cast to
    // uint8_t keeps a byte of 0x80 or more from being sign-extended over the bits already
    // gathered. A read past the end throws from at(), and n may be at most 4 for the result to
    // fit.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | uint8_t(file.at(at + size_t(i)));
    }
    return v;
}

// Where the table `tag` of an sfnt file starts, npos where it has none; `length` its length.
size_t sfnt_table_at(const std::string& file, const char* tag, uint32_t* length)
{
    // The table count is the two-byte number at offset 4, and the 16-byte table records start at
    // offset 12, so record 2 is at 12 + 32 = 44. A record holds the tag, a checksum, the offset
    // and the length, four bytes apiece. The file must hold at least its first six bytes, or
    // reading the count throws.
    for (uint32_t i = 0; i < be(file, 4, 2); ++i) {
        const size_t record = 12 + size_t(i) * 16;
        if (file.compare(record, 4, tag) == 0) {
            *length = be(file, record + 12, 4);
            // The offset counts from the start of the file, so it can be used as an index into the
            // string directly. When no record matches, `length` is left as the caller set it.
            return be(file, record + 8, 4);
        }
    }
    return std::string::npos;
}

std::string sfnt_table(const std::string& file, const char* tag)
{
    uint32_t length = 0;
    const size_t at = sfnt_table_at(file, tag, &length);
    // A table that is absent becomes an empty string. A length that runs past the end of the file
    // is cut short by substr.
    return at == std::string::npos ? std::string() : file.substr(at, length);
}

// The tests take their programs from these installed files, so the expected PostScript names and
// glyph numbers further down hold for these fonts only.
const std::string kT1Sans = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const std::string kT1Roman = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
const std::string kOtfRoman = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string cid_cff()
{
    // The arguments are the CIDs of the glyphs, the number of font dictionaries and a mask of
    // those that have a FontName. The mask 0b101 leaves dictionary 1 of 0, 1 and 2 without one, so
    // the F4 unit has to go through the FDArray rebuild before it loads.
    const std::vector<uint8_t> b = kv_test::MakeCidCff({10, 500, 7}, 3, 0b101);
    return std::string(b.begin(), b.end());
}

// The DejaVu program with an empty font box in its head table.
std::string dejavu_without_box()
{
    std::string file = kv_test::ReadFile(kDejaVu);
    uint32_t length = 0;
    const size_t head = sfnt_table_at(file, "head", &length);
    if (head != std::string::npos) {
        // Bytes 36 to 43 of the head table are xMin, yMin, xMax and yMax, two bytes apiece;
        // zeroing them makes the box empty. The file keeps its size, so the offsets in the table
        // directory stay right.
        std::fill(file.begin() + long(head + 36), file.begin() + long(head + 44), '\0');
    }
    return file;
}

struct Fixture {
    std::string pdf;
    std::string bigName;   // a glyph of the page's Type 1 program beyond index 255
};

// Page 1: F1 Type 1 (Sans), F2 TrueType, F3 Type 1C, F4 CID-keyed compact, F5 CID TrueType,
// F6 TrueType without a usable box; form X1 uses /F1 for another Type 1 font (Roman) and
// holds form X2, whose resources lead back to X1.
Fixture make_fixture()
{
    Fixture f;
    CGFontRef sans = nullptr;
    {
        const std::string bytes = kv_test::ReadFile(kT1Sans);
        // The provider reads the bytes in place and has no release callback, so the string has to
        // outlive both the provider and the font. That is why the font is released inside this
        // block, before `bytes` goes away.
        CGDataProviderRef p = CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
        sans = CGFontCreateWithDataProvider(p);
        CGDataProviderRelease(p);
        // The search starts at 300, well beyond 255, so a one-byte code used as a glyph index
        // could not reach the glyph by accident. The first glyph with an ASCII name wins; if there
        // is none, bigName stays empty and the test that uses it stops at once.
        for (size_t g = 300; sans != nullptr && g < CGFontGetNumberOfGlyphs(sans); ++g) {
            CFStringRef n = CGFontCopyGlyphNameForGlyph(sans, CGGlyph(g));
            char buffer[128];
            if (n != nullptr && CFStringGetCString(n, buffer, sizeof buffer, kCFStringEncodingASCII)) {
                f.bigName = buffer;
                // The name is a copy owned by this loop, so it is released on both ways out: here
                // before the break, and below when it could not be converted.
                CFRelease(n);
                break;
            }
            if (n != nullptr) {
                CFRelease(n);
            }
        }
        CGFontRelease(sans);
    }
    kv_test::PDFTestWriter w;
    // These three numbers are reserved first because the objects refer to one another: the page
    // names its parent, the parent lists the page, and the page's resources need font numbers that
    // do not exist yet. Their contents are set at the end.
    const int catalog = w.Reserve(), pages = w.Reserve(), page = w.Reserve();
    // Adds a font descriptor and returns its object number. The key tells the kind of program:
    // FontFile for Type 1, FontFile2 for TrueType and FontFile3 for compact fonts, whose stream
    // names its own subtype. The flags are 32 for a nonsymbolic font, 34 for a nonsymbolic one
    // with serifs (32 + 2) and 4 for a symbolic one.
    auto descriptor = [&](const std::string& name, int flags, const std::string& key, int file) {
        return w.Add("<< /Type /FontDescriptor /FontName /" + name + " /Flags " +
                     std::to_string(flags) + " /FontBBox [0 -200 1000 900] /" + key + " " +
                     std::to_string(file) + " 0 R >>");
    };
    const int t1 = w.AddStream(kv_test::ReadFile(kT1Sans));
    // The Differences array gives code 200 the name of the glyph beyond index 255, so that code
    // can be resolved only by name.
    const int f1 = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /AAAAAA+NimbusSans-Regular "
                         "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [200 /" +
                         f.bigName + "] >> /FontDescriptor " +
                         std::to_string(descriptor("AAAAAA+NimbusSans-Regular", 32, "FontFile", t1)) +
                         " 0 R >>");
    // One stream serves both F2 and F5, so the same program is used once as a simple font and once
    // as a CID font.
    const int tt = w.AddStream(kv_test::ReadFile(kDejaVu));
    const int f2 = w.Add("<< /Type /Font /Subtype /TrueType /BaseFont /BBBBBB+DejaVuSans "
                         "/Encoding /WinAnsiEncoding /FontDescriptor " +
                         std::to_string(descriptor("BBBBBB+DejaVuSans", 32, "FontFile2", tt)) +
                         " 0 R >>");
    // A Type1C stream holds the bare compact font, so the CFF table is cut out of the OpenType
    // file and its wrapper is left behind.
    const int cff = w.AddStream(sfnt_table(kv_test::ReadFile(kOtfRoman), "CFF "), {},
                                "/Subtype /Type1C");
    // There is no Encoding entry here, so the codes of this font follow the encoding built into
    // the program.
    const int f3 = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /CCCCCC+NimbusRoman-Regular "
                         "/FontDescriptor " +
                         std::to_string(descriptor("CCCCCC+NimbusRoman-Regular", 34, "FontFile3", cff)) +
                         " 0 R >>");
    const int cid = w.AddStream(cid_cff(), {}, "/Subtype /CIDFontType0C");
    const int f4 = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /DDDDDD+TestCID /Encoding "
                         "/Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 "
                         "/BaseFont /DDDDDD+TestCID /CIDSystemInfo << /Registry (Adobe) /Ordering "
                         "(Identity) /Supplement 0 >> /FontDescriptor " +
                         std::to_string(descriptor("DDDDDD+TestCID", 4, "FontFile3", cid)) +
                         " 0 R >>] >>");
    // CID 1 is DejaVu's glyph 36 ("A") through the CIDToGIDMap.
    const int cidToGid = w.AddStream(std::string("\0\0\0\x24", 4));
    // The map stream has two bytes per CID: 00 00 sends CID 0 to glyph 0 and 00 24 sends CID 1 to
    // glyph 36. Its length is given as 4 when the string is built, since the text would otherwise
    // end at its first zero byte.
    const int f5 = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /EEEEEE+DejaVuSans /Encoding "
                         "/Identity-H /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 "
                         "/BaseFont /EEEEEE+DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
                         "/Ordering (Identity) /Supplement 0 >> /CIDToGIDMap " +
                         std::to_string(cidToGid) + " 0 R /FontDescriptor " +
                         std::to_string(descriptor("EEEEEE+DejaVuSans", 4, "FontFile2", tt)) +
                         " 0 R >>] >>");
    // F7 has no descriptor and so no program. It adds no unit to the table, which matters for the
    // counts of 7 in the tests.
    const int f7 = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    const int nobox = w.AddStream(dejavu_without_box());
    // The name matters as much as the broken box: once the program is rejected, "Kaku" and "W6" in
    // it are what the installed replacement is chosen by.
    const int f6 = w.Add("<< /Type /Font /Subtype /TrueType /BaseFont /FFFFFF+KakuGothic-W6 "
                         "/Encoding /WinAnsiEncoding /FontDescriptor " +
                         std::to_string(descriptor("FFFFFF+KakuGothic-W6", 32, "FontFile2", nobox)) +
                         " 0 R >>");
    const int t1r = w.AddStream(kv_test::ReadFile(kT1Roman));
    const int formFont = w.Add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /GGGGGG+NimbusRoman-Regular /FontDescriptor " +
        std::to_string(descriptor("GGGGGG+NimbusRoman-Regular", 34, "FontFile", t1r)) + " 0 R >>");
    // Both numbers are needed before either form is written, because X1 names X2 in its resources
    // and X2 names X1. This makes the loop that a walk over the forms has to break.
    const int x1 = w.Reserve(), x2 = w.Reserve();
    w.SetStream(x1, "BT /F1 12 Tf (A) Tj ET", {},
                "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 " +
                    std::to_string(formFont) + " 0 R >> /XObject << /X2 " + std::to_string(x2) +
                    " 0 R >> >>");
    w.SetStream(x2, "/X1 Do", {},
                "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /X1 " +
                    std::to_string(x1) + " 0 R >> >>");
    // These codes are what the font listing test expects to find: A through F1, CID 1 through F5,
    // and A and z through F7 with a TJ array. X1 then draws its own A with its own F1.
    const int contents = w.AddStream(
        "BT /F1 12 Tf (A) Tj /F5 12 Tf <0001> Tj /F7 12 Tf [(A) -20 (z)] TJ ET /X1 Do");
    auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    w.Set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 200] /Contents " +
                    ref(contents) + " /Resources << /Font << /F1 " + ref(f1) + " /F2 " + ref(f2) +
                    " /F3 " + ref(f3) + " /F4 " + ref(f4) + " /F5 " + ref(f5) + " /F6 " + ref(f6) +
                    " /F7 " + ref(f7) + " >> /XObject << /X1 " + ref(x1) + " >> >> >>");
    // The count in the file is truthful; only TestReference claims more pages.
    w.Set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    f.pdf = w.Finish(catalog);
    return f;
}

std::string ps_name(CGFontRef font)
{
    CFStringRef n = font ? CGFontCopyPostScriptName(font) : nullptr;
    char buffer[256] = "<none>";
    if (n != nullptr) {
        CFStringGetCString(n, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(n);
    }
    return buffer;
}

CGGlyph glyph_named(CGFontRef font, const std::string& name)
{
    CFStringRef n = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingASCII);
    // A name the font does not have gives glyph 0, which the documentation test uses to leave such
    // codes out.
    const CGGlyph g = CGFontGetGlyphWithGlyphName(font, n);
    CFRelease(n);
    return g;
}

CGGlyph glyph_for(CGFontRef font, UniChar c)
{
    // The size of 10 has no bearing on the mapping; Core Text just needs one to make a font. Glyph
    // 0 comes back when the font has nothing for the character, and one UniChar limits this to
    // characters up to U+FFFF.
    CTFontRef f = CTFontCreateWithGraphicsFont(font, 10, nullptr, nullptr);
    CGGlyph g = 0;
    CTFontGetGlyphsForCharacters(f, &c, &g, 1);
    CFRelease(f);
    return g;
}

EmbeddedFontUnit* unit(EmbeddedFont& table, const char* tag)
{
    // Looks the tag up on page 1, where all the page's fonts are. The lookup also makes the units
    // of that page if they are not there yet, so a test that counts units has to call this or
    // lookupEmbeddedFont first.
    GString t(tag);
    return table.lookupEmbeddedFont(&t, 1);
}

}  // namespace

TEST(EmbeddedFont, EveryKindOfProgramBecomesAPlatformFont)
{
    const Fixture fixture = make_fixture();
    ASSERT_FALSE(fixture.bigName.empty()) << "the Type 1 program has more than 300 glyphs";
    kv_test::TestDocument doc(fixture.pdf);
    ASSERT_TRUE(doc);
    // Three pages claimed, one in the page tree: the others are passed over.
    TestReference reference(doc.get(), 3);
    // The table keeps using the reference after this line, since programs are loaded at the first
    // lookup. The document, the reference and the table are therefore declared in this order, so
    // that they are destroyed in the reverse one.
    EmbeddedFont table(&reference, FontDataManager());

    struct KindCase {
        const char* tag;
        GfxFontType type;
        const char* psName;
        bool system;
    };
    for (const KindCase& c : {KindCase{"F1", fontType1, "NimbusSans-Regular", false},
                              KindCase{"F2", fontTrueType, "DejaVuSans", false},
                              KindCase{"F3", fontType1C, "NimbusRoman-Regular", false},
                              KindCase{"F4", fontCIDType0C, "TestCID", false},
                              KindCase{"F5", fontCIDType2, "DejaVuSans", false},
                              KindCase{"F6", fontTrueType, "IPAGothic", true}}) {
        SCOPED_TRACE(c.tag);
        EmbeddedFontUnit* u = unit(table, c.tag);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->GetType(), c.type);
        EXPECT_EQ(ps_name(u->GetPlatformFont()), c.psName);
        EXPECT_EQ(u->IsSystemFont(), c.system);
        EXPECT_EQ(u->IsUsable(), 1);
    }
    // The form's /F1 is another font: it has a unit of its own; the tag alone finds the page's.
    int f1Units = 0;
    std::string formFont;
    for (int i = 0; i < table.GetNumUnits(); ++i) {
        EmbeddedFontUnit* u = table.GetUnit(i);
        if (u->GetTag()->cmp("F1") == 0) {
            ++f1Units;
            // Two units carry the tag F1. The lookup by tag gives the page's, so the one with
            // another address is the form's.
            if (u != unit(table, "F1")) {
                formFont = ps_name(u->GetPlatformFont());
            }
        }
    }
    EXPECT_EQ(f1Units, 2);
    EXPECT_EQ(formFont, "NimbusRoman-Regular");
    // The seven are F1 to F6 of the page and the F1 of form X1. F7 has no program and X2 has no
    // fonts; walking X1 again through X2 would raise the number if its fonts were added twice.
    EXPECT_EQ(table.GetNumUnits(), 7) << "the form that leads back is walked once";
}

// A cancelled job loads no more programs: the table stays empty.
TEST(EmbeddedFont, ACancelledJobLoadsNoPrograms)
{
    const Fixture fixture = make_fixture();
    kv_test::TestDocument doc(fixture.pdf);
    ASSERT_TRUE(doc);
    TestReference reference(doc.get(), 3);
    GString f1("F1");
    // The job is cancelled before the first lookup, because that is when the programs would be
    // loaded.
    CPTKPCancelManager::CancelJob();
    EmbeddedFont cancelled(&reference, FontDataManager());
    EXPECT_EQ(cancelled.lookupEmbeddedFont(&f1, 1), nullptr);
    // The cancel state is global, so it is cleared before the second table is tried and before
    // other tests run. The check above is an EXPECT for this reason: a failing ASSERT would return
    // and leave the job cancelled.
    gIsAbort.store(0);
    EXPECT_EQ(cancelled.GetNumUnits(), 0);
    EmbeddedFont table(&reference, FontDataManager());
    EXPECT_NE(table.lookupEmbeddedFont(&f1, 1), nullptr);
    EXPECT_EQ(table.GetNumUnits(), 7);
}

// No program is read before a page looks for its fonts: a long document starts at once, and a
// page beyond the page tree makes nothing.
TEST(EmbeddedFont, UnitsAreMadeWhenTheirPageIsFirstLookedUp)
{
    const Fixture fixture = make_fixture();
    kv_test::TestDocument doc(fixture.pdf);
    ASSERT_TRUE(doc);
    TestReference reference(doc.get(), 3);
    EmbeddedFont table(&reference, FontDataManager());
    EXPECT_EQ(table.GetNumUnits(), 0);
    GString f1("F1");
    // Page 2 lies within the claimed count of 3 but is not in the page tree. The lookup gives null
    // and must not fall back to the fonts of page 1.
    EXPECT_EQ(table.lookupEmbeddedFont(&f1, 2), nullptr);
    EXPECT_EQ(table.GetNumUnits(), 0);
    EmbeddedFontUnit* first = table.lookupEmbeddedFont(&f1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(table.GetNumUnits(), 7);
    // The same address must come back, not just an equal unit: callers may hold on to the pointer
    // from the first lookup.
    EXPECT_EQ(table.lookupEmbeddedFont(&f1, 1), first);
    EXPECT_EQ(table.GetNumUnits(), 7) << "a page's units are made once";
}

TEST(EmbeddedFont, AnInstalledReplacementMapsCodesThroughNamesAndUnicode)
{
    // The program's box is empty: the unit takes the installed font the name asks for
    // ("Kaku" and "W6"), and a code then goes through its glyph name, not used as an index.
    const Fixture fixture = make_fixture();
    kv_test::TestDocument doc(fixture.pdf);
    TestReference reference(doc.get(), 1);
    EmbeddedFont table(&reference, FontDataManager());
    EmbeddedFontUnit* u = unit(table, "F6");
    ASSERT_EQ(u->IsSystemFont(), 1);
    const CGGlyph a = glyph_for(u->GetPlatformFont(), 'A');
    ASSERT_NE(a, 0);
    // If A were glyph 65, a code wrongly used as an index would give the right answer and the next
    // check would prove nothing.
    ASSERT_NE(a, 'A') << "the check needs a font whose A is not glyph 65";
    // No Unicode is passed, so the code can get to its glyph only through the name that
    // WinAnsiEncoding gives it.
    EXPECT_EQ(u->GetIndex('A', nullptr, 0), a);
    const Unicode yen = 0xA5;
    // Here the Unicode value comes along with the code. The expected glyph is taken from Core Text
    // for the same installed font, so the test does not depend on that font's glyph order.
    EXPECT_EQ(u->GetIndex(0xA5, &yen, 1), glyph_for(u->GetPlatformFont(), 0xA5));
}

namespace {

// A composite font over a compact program held in memory.
std::unique_ptr<GfxFont> cid_font(const std::vector<uint8_t>& program)
{
    Object dict;
    interptest::ParseValue(
        "<< /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [<< /Subtype "
        "/CIDFontType0 /BaseFont /T /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
        "/FontDescriptor << /FontName /T /Flags 4 >> >>] >>",
        &dict);
    Object descendants, descendant, descriptor, stream;
    dict.dictLookup("DescendantFonts", &descendants);
    descendants.arrayGet(0, &descendant);
    descendant.dictLookup("FontDescriptor", &descriptor);
    interptest::MakeStreamObject("<< /Subtype /CIDFontType0C >>",
                                 std::string(program.begin(), program.end()), &stream);
    // The descriptor is a direct object, so adding the stream to it changes the dictionary that
    // makeFont reads next. The key is a fresh copy, and neither it nor the stream is freed below,
    // because the dictionary takes both over.
    descriptor.getDict()->add(copyString("FontFile3"), &stream);
    GfxFont* font = GfxFont::makeFont("F1", Ref{1, 0}, dict.getDict(), FontDataManager());
    descriptor.free();
    descendant.free();
    descendants.free();
    dict.free();
    return std::unique_ptr<GfxFont>(font);
}

uint32_t be_at(const char* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        // Works as `be` does but without a bounds check, so the caller must know that n bytes are
        // there. Without the cast, a byte such as 0x9C would be negative where char is signed and
        // would set all the higher bits.
        v = (v << 8) | uint8_t(p[i]);
    }
    return v;
}

}  // namespace

TEST(EmbeddedFont, FDArrayRebuildGivesEveryDictionaryAFontName)
{
    // Bit i of `named` is set when dictionary i has a FontName. The three cases cover a gap in the
    // middle, nothing to do, and a single dictionary that needs the name.
    struct RebuildCase {
        int dicts;
        unsigned named;
        const char* why;
    };
    for (const RebuildCase& c : {RebuildCase{3, 0b101, "one of three without FontName"},
                                 RebuildCase{2, 0b11, "all named: unchanged"},
                                 RebuildCase{1, 0, "the only one unnamed"}}) {
        SCOPED_TRACE(c.why);
        const std::vector<uint8_t> program = kv_test::MakeCidCff({10, 500, 7}, c.dicts, c.named);
        auto font = cid_font(program);
        ASSERT_TRUE(font->isOk());
        EmbeddedFontUnitCIDType0C unit(font.get(), 1);
        ASSERT_EQ(unit.IsSystemFont(), 0) << "the rebuilt program loads";
        // CID 7 stands after 10 and 500 in the list, so the code has to be looked up in the
        // charset and cannot serve as a glyph index itself. The known width of 300 then shows that
        // the right outline was found.
        CGGlyph g = unit.GetIndex(7, nullptr, 0);
        CGRect box{};
        CGFontGetGlyphBBoxes(unit.GetPlatformFont(), &g, 1, &box);
        EXPECT_DOUBLE_EQ(box.size.width, 300.0) << "glyphs are untouched";

        // GetCharsets can put another buffer and another length in place of the ones passed in, so
        // it gets pointers to both. The copy comes from gmalloc, and whatever buffer is there
        // afterwards is freed with gfree.
        char* bytes = static_cast<char*>(gmalloc(int(program.size())));
        std::memcpy(bytes, program.data(), program.size());
        int length = int(program.size());
        unit.GetCharsets(&bytes, &length);
        ASSERT_NE(bytes, nullptr);
        // True when every dictionary has its name: for two dictionaries the full mask is 4 - 1 =
        // 0b11. The program must then come back byte for byte, and there is no new FDArray to
        // walk.
        if (c.named == (1u << c.dicts) - 1) {
            EXPECT_EQ(std::string(bytes, size_t(length)),
                      std::string(program.begin(), program.end()));
            gfree(bytes);
            continue;
        }
        // Walk the new FDArray: one-byte offsets, FontName where it was missing, and every
        // Private offset at a Private DICT equal to the original one (139 20).
        Cff reader(bytes, length);
        ASSERT_TRUE(reader.initialCffRead());
        const int at = reader.getFontDictBase();
        ASSERT_EQ(int(be_at(bytes + at, 2)), c.dicts);
        ASSERT_EQ(uint8_t(bytes[at + 2]), 1);
        // The count takes two bytes and the offset size one, then come dicts + 1 offsets. Offsets
        // in an INDEX start at 1, so the base is one byte before the data. With 3 dictionaries the
        // offsets fill at + 3 to at + 6, the base is at + 6, and offset 1 lands on the first data
        // byte at at + 7.
        const int dataBase = at + 3 + c.dicts + 1 - 1;
        for (int i = 0; i < c.dicts; ++i) {
            SCOPED_TRACE(i);
            // Dictionary i runs from its own offset up to the next one, so e - s is its length.
            // The extra offset at the end closes the last dictionary.
            const int s = uint8_t(bytes[at + 3 + i]), e = uint8_t(bytes[at + 4 + i]);
            const char* d = bytes + dataBase + s;
            const bool unnamed = !(c.named & (1u << i));
            // The first two bytes are the operand 391, from (248 - 247) * 256 + 27 + 108, and the
            // last two are the operator 12 38, FontName. The rebuild puts this entry in front of a
            // dictionary that lacked the name; the others must not begin with it.
            EXPECT_EQ(std::memcmp(d, "\xF8\x1B\x0C\x26", 4) == 0, unnamed);
            // The Private operands are the last two before the final operator 18.
            ASSERT_EQ(uint8_t(d[e - s - 1]), 18);
            // Counted from the end, the operator is the last byte and the offset before it takes
            // five: the prefix 29 at e - s - 6 and four value bytes from e - s - 5. The fixed-size
            // form keeps the dictionary's length the same whatever the offset is.
            ASSERT_EQ(uint8_t(d[e - s - 6]), 29);
            const int privateAt = int(be_at(d + e - s - 5, 4));
            // The Private DICT is two bytes long, so this keeps both reads below inside the
            // buffer.
            ASSERT_LE(privateAt + 2, length);
            EXPECT_EQ(uint8_t(bytes[privateAt]), 139);
            EXPECT_EQ(uint8_t(bytes[privateAt + 1]), 20);
        }
        gfree(bytes);
    }
}

TEST(EmbeddedFont, FDArrayRebuildLeavesLayoutsItCannotHandle)
{
    // Bytes after the Private DICTs (such as subroutines) would be lost: no rebuild.
    std::vector<uint8_t> program = kv_test::MakeCidCff({10, 500, 7}, 2, 0b01);
    // The added bytes form an INDEX with one element: the count 0 1, the offset size 1, the
    // offsets 1 and 2, and the element 11. They come after everything that the program itself
    // refers to.
    program.insert(program.end(), {0, 1, 1, 1, 2, 11});
    auto font = cid_font(program);
    EmbeddedFontUnitCIDType0C unit(font.get(), 1);
    char* bytes = static_cast<char*>(gmalloc(int(program.size())));
    std::memcpy(bytes, program.data(), program.size());
    int length = int(program.size());
    unit.GetCharsets(&bytes, &length);
    // Dictionary 1 has no FontName (mask 0b01), so a rebuild would be due here; the unchanged
    // bytes show that it was given up and not that it was not needed.
    EXPECT_EQ(std::string(bytes, size_t(length)), std::string(program.begin(), program.end()));
    gfree(bytes);
}

TEST(EmbeddedFont, OperandEncoding)
{
    // Integers take the shortest form that holds them. Up to 107 either way it is one byte, v +
    // 139. Up to 1131 it is two: 1131 - 108 = 1023 = 3 * 256 + 255 gives 250, 255. From 1132 it is
    // 28 and 16 bits (4 * 256 + 108), and beyond those 29 and 32 bits (156 * 256 + 64 = 40000).
    struct EncodingCase {
        double value;
        std::vector<int> bytes;
    };
    // Reals start with 30 and go on in half bytes: digits stand for themselves, 10 is the point,
    // 12 is E-, 14 is the minus sign and 15 ends the number. So -2.25 is E2 A2 5F, that is 226,
    // 162, 95. For 1e-05 the zero of the exponent is dropped, which gives 1C 5F, or 28, 95.
    const EncodingCase cases[] = {
        {0, {139}},           {108, {247, 0}},        {-108, {251, 0}},
        {1131, {250, 255}},   {1132, {28, 4, 108}},   {-32768, {28, 128, 0}},
        {40000, {29, 0, 0, 156, 64}}, {0.5, {30, 10, 95}},
        {-2.25, {30, 226, 162, 95}},  {1e-05, {30, 28, 95}},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char* out = nullptr;
        // The call allocates the bytes and returns how many there are; the caller frees them with
        // gfree.
        const int n = EmbeddedFontUnitCIDType0C::OperandEncoding(c.value, &out);
        std::vector<int> got(out, out + n);
        EXPECT_EQ(got, c.bytes);
        gfree(out);
    }
}

#ifdef KV_PDF_FONTS
TEST(EmbeddedFont, FontListingToolShowsTheGlyphOfEveryCodeUsed)
{
    // The page shows "A" with its /F1 and the form shows "A" with its own /F1: each with the
    // glyph of its own program.
    const Fixture fixture = make_fixture();
    const std::string path = ::testing::TempDir() + "pdf-fonts-fixture.pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, fixture.pdf));
    const std::string command = std::string(KV_PDF_FONTS) + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    // The output is read to its end before pclose, so the tool cannot block on a full pipe while
    // this side waits for it to exit.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0);
    const size_t page = out.find("F1 (page): Type 1, name AAAAAA+NimbusSans-Regular");
    const size_t form = out.find("F1 (form X1): Type 1, name GGGGGG+NimbusRoman-Regular");
    ASSERT_NE(page, std::string::npos) << out;
    ASSERT_NE(form, std::string::npos) << out;
    EXPECT_NE(out.find("drawn with embedded NimbusSans-Regular", page), std::string::npos);
    EXPECT_NE(out.find("drawn with embedded NimbusRoman-Regular", form), std::string::npos);
    for (size_t at : {page, form}) {
        // The search starts at the font's own heading, so each pass finds the first line for code
        // 65 after it, not the other font's. The space in "/A " keeps longer glyph names that
        // begin with A from matching.
        const size_t line = out.find("code 65 U+0041 -> glyph ", at);
        ASSERT_NE(line, std::string::npos);
        EXPECT_EQ(out.substr(out.find('/', line), 3), "/A ") << out.substr(line, 60);
    }
    // Identity-H with a CIDToGIDMap: CID 1 is glyph 36, DejaVu's A.
    EXPECT_NE(out.find("code 36 -> glyph 36 /A "), std::string::npos) << out;
    // A standard font by name: the installed face that stands for it, glyphs by Unicode.
    const size_t standard = out.find(
        "F7 (page): Type 1, name Helvetica-Bold, encoding own, drawn with installed "
        "NimbusSans-Bold by name");
    ASSERT_NE(standard, std::string::npos) << out;
    EXPECT_NE(out.find("code 122 U+007A -> glyph ", standard), std::string::npos);
    const size_t z = out.find("code 122 U+007A -> glyph ", standard);
    EXPECT_EQ(out.substr(out.find('/', z), 3), "/z ");
    // F6 is listed although the page draws nothing with it, so the tool reports the fonts in the
    // resources and not just those used.
    EXPECT_NE(out.find("F6 (page): TrueType, name FFFFFF+KakuGothic-W6, encoding own, drawn "
                       "with installed IPAGothic"),
              std::string::npos)
        << out;
}
#endif

TEST(EmbeddedFont, DocumentationPdfsFindTheNamedGlyphOfEveryCode)
{
    // Text-heavy documents as Debian's documentation packages ship them (present only where
    // those packages are installed): every code of every embedded Type 1 and Type 1C font
    // whose name the program has must find the glyph of that name.
    int checked = 0;
    for (const char* path : {"/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                             "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"}) {
        const std::string bytes = kv_test::ReadFile(path);
        if (bytes.empty()) {
            continue;
        }
        SCOPED_TRACE(path);
        kv_test::TestDocument doc(bytes);
        ASSERT_TRUE(doc);
        // Here the count is the document's own, so the loop below visits exactly the pages that
        // exist.
        TestReference reference(doc.get(), int(CGPDFDocumentGetNumberOfPages(doc.get())));
        EmbeddedFont table(&reference, FontDataManager());
        PDFCatalog* catalog = reference.GetCatalog();
        for (int n = 1; n <= reference.GetNumPages(); ++n) {
            PDFPage* page = catalog->GetPage(n);
            GfxFontDict* fonts = page && page->GetResources() ? page->GetResources()->getFonts()
                                                              : nullptr;
            for (int i = 0; fonts != nullptr && i < fonts->getNumFonts(); ++i) {
                auto* font = dynamic_cast<Gfx8BitFont*>(fonts->getFont(i));
                // Composite fonts fail the cast and are passed over. The lookup takes the font
                // itself and not its tag, so the unit belongs to this very font even where a tag
                // is used for more than one.
                EmbeddedFontUnit* u = font ? table.lookupEmbeddedFont(font, uint32_t(n)) : nullptr;
                if (u == nullptr || u->IsSystemFont() ||
                    (u->GetType() != fontType1 && u->GetType() != fontType1C)) {
                    continue;
                }
                for (int code = 0; code < 256; ++code) {
                    const char* name = font->getEncoding()[code];
                    // Codes without a name, and names the program does not have, are left out: an
                    // embedded subset often lacks glyphs that its encoding lists.
                    if (name == nullptr || glyph_named(u->GetPlatformFont(), name) == 0) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(font->getTag()->getCString()) + " " + name);
                    // No Unicode is passed, so the name in the encoding alone has to lead to the
                    // glyph.
                    ASSERT_EQ(u->GetIndex(CharCode(code), nullptr, 0),
                              glyph_named(u->GetPlatformFont(), name));
                    ++checked;
                }
            }
        }
    }
    // A run in which nothing was compared is reported as skipped, so that it does not pass for a
    // successful check.
    if (checked == 0) {
        GTEST_SKIP() << "no documentation PDF with embedded Type 1 fonts installed";
    }
}

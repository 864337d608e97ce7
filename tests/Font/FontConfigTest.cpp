// The font configuration and its built-in tables: counts and published values of the tables,
// lookups, the resident maps and CMaps, the file helpers and the glyph-name table's growth.
#include "BuiltinFontTables.h"
#include "CharCodeToUnicode.h"
#include "CFont.h"
#include "CMap.h"
#include "FontEncodingTables.h"
#include "FontFileHelpers.h"
#include "GString.h"
#include "NameToCharCode.h"
#include "NameToUnicodeTable.h"
#include "UnicodeMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the built-in font tables and the lookups CFont builds on them, then the file helpers and
// the hash table for glyph names. Small helpers read the tables: one counts the named codes of an
// encoding, one finds a face by name and one asks that face for a glyph's width. A CFont has to
// exist before widths are read, because constructing it fills the width tables. Maps and CMaps
// obtained from getUnicodeMap, getCMap and similar calls are counted references, which the tests
// return with decRefCnt. The last configuration test writes its own files under /tmp, parses them
// and follows the lookups into them.
int encoded_count(const char* const* encoding)
{
    int n = 0;
    for (int i = 0; i < 256; ++i) {
        n += encoding[i] != nullptr;
    }
    return n;
}

// An unknown name records a failure and yields the first face, so callers always get a valid
// reference and the test runs on.
const BuiltinFont& face(const char* name)
{
    for (const BuiltinFont& f : builtinFonts) {
        if (std::strcmp(f.name, name) == 0) {
            return f;
        }
    }
    ADD_FAILURE() << name;
    return builtinFonts[0];
}

uint16_t width_of(const char* fontName, const char* glyph)
{
    CFont font;  // fills the width tables
    // A value no expected width equals: if the glyph is missing, the caller's comparison fails as
    // well.
    uint16_t w = 0xFFFF;
    EXPECT_TRUE(face(fontName).widths->getWidth(glyph, &w)) << fontName << " " << glyph;
    return w;
}

}  // namespace

TEST(FontTables, CountsOfTheGeneratedTables)
{
    // The Latin faces: the standard 228 names and the euro; Courier 32 more, Helvetica-Bold one
    // more; Symbol has the euro of its current metrics (190 where older metrics list 189).
    const int expected[nBuiltinFonts] = {261, 261, 261, 261, 229, 230, 229,
                                         229, 190, 229, 229, 229, 229, 202};
    int total = 0;
    for (int i = 0; i < nBuiltinFonts; ++i) {
        SCOPED_TRACE(builtinFonts[i].name);
        EXPECT_EQ(builtinFontWidthCounts[i], expected[i]);
        total += builtinFontWidthCounts[i];
    }
    // Four faces of 261, seven of 229 and one each of 230, 190 and 202: 1044 + 1603 + 622 = 3269.
    EXPECT_EQ(total, 3269);

    EXPECT_EQ(encoded_count(standardEncoding), 149);
    // 95 codes from 0x20 to 0x7E and 128 from 0x80 to 0xFF make 223; the extra 0x7F makes 224 in
    // the next line.
    EXPECT_EQ(encoded_count(macRomanEncoding), 223);   // 0x20-0x7E and 0x80-0xFF
    EXPECT_EQ(encoded_count(winAnsiEncoding), 224);    // and 0x7F
    EXPECT_EQ(encoded_count(expertEncoding), 165);
    EXPECT_EQ(encoded_count(macExpertEncoding), 165);
    EXPECT_EQ(encoded_count(symbolEncoding), 190);
    EXPECT_EQ(encoded_count(zapfDingbatsEncoding), 202);

    // The whole glyph list (4,281 names) and the 42 one-character ASCII names it lacks.
    EXPECT_EQ(nameToUnicodeTabSize, 4323);
    // The entry behind the last counted one has a null name, so the array is one longer than its
    // size says.
    EXPECT_EQ(nameToUnicodeTab[nameToUnicodeTabSize].name, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < nameToUnicodeTabSize; ++i) {
        // insert reports false for a name already in the set, so a duplicate fails under its own
        // name.
        EXPECT_TRUE(names.insert(nameToUnicodeTab[i].name).second) << nameToUnicodeTab[i].name;
    }
}

TEST(FontTables, EncodingParticulars)
{
    struct Case { const char* const* encoding; int code; const char* name; };
    const Case cases[] = {
        {winAnsiEncoding, 0x7F, "bullet"}, {winAnsiEncoding, 0x81, "bullet"},
        {winAnsiEncoding, 0x8D, "bullet"}, {winAnsiEncoding, 0x8F, "bullet"},
        {winAnsiEncoding, 0x90, "bullet"}, {winAnsiEncoding, 0x9D, "bullet"},
        {winAnsiEncoding, 0x95, "bullet"}, {winAnsiEncoding, 0xA0, "space"},
        {winAnsiEncoding, 0xAD, "hyphen"}, {winAnsiEncoding, 0x80, "Euro"},
        {winAnsiEncoding, 0x27, "quotesingle"}, {winAnsiEncoding, 0xB7, "periodcentered"},
        {macRomanEncoding, 0x20, "space"}, {macRomanEncoding, 0xCA, "space"},
        {macRomanEncoding, 0xDB, "currency"}, {macRomanEncoding, 0xF0, "apple"},
        {macRomanEncoding, 0xC6, "Delta"}, {macRomanEncoding, 0xBD, "Omega"},
        {macRomanEncoding, 0xB5, "mu"}, {macRomanEncoding, 0xF5, "dotlessi"},
        {standardEncoding, 0x27, "quoteright"}, {standardEncoding, 0x60, "quoteleft"},
        {standardEncoding, 0xA4, "fraction"}, {standardEncoding, 0xFB, "germandbls"},
        {symbolEncoding, 0x61, "alpha"}, {symbolEncoding, 0xB7, "bullet"},
        {symbolEncoding, 0xF0, "apple"}, {zapfDingbatsEncoding, 0x21, "a1"},
        {expertEncoding, 0x21, "exclamsmall"}, {macExpertEncoding, 0xFB, "Ringsmall"},
    };
    // One code can mean different glyphs: 0x27 is quotesingle in winAnsiEncoding but quoteright in
    // standardEncoding, and 0xB7 is periodcentered there but bullet in symbolEncoding. One glyph
    // can also have several codes, as bullet has seven in these winAnsiEncoding rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.encoding[c.code], nullptr);
        EXPECT_STREQ(c.encoding[c.code], c.name);
    }
    EXPECT_EQ(standardEncoding[0x80], nullptr);
    EXPECT_EQ(winAnsiEncoding[0x1F], nullptr);
    EXPECT_EQ(symbolEncoding[0x80], nullptr);
}

// Ties the separate tables together: a name added to an encoding but missing from the width or
// Unicode table fails here.
TEST(FontTables, EveryEncodedGlyphHasAWidthAndAUnicodeValue)
{
    CFont font;
    for (int i = 0; i < nBuiltinFonts; ++i) {
        const BuiltinFont& f = builtinFonts[i];
        for (int code = 0; code < 256; ++code) {
            // Each face is checked against its own default encoding, since Symbol and the Latin
            // faces do not share glyph names.
            const char* glyph = f.defaultBaseEnc[code];
            if (glyph == nullptr) {
                continue;
            }
            uint16_t w = 0;
            EXPECT_TRUE(f.widths->getWidth(glyph, &w)) << f.name << " " << glyph;
        }
    }
    // zapfDingbatsEncoding is not in this list, so no Unicode value is demanded for names such as
    // a1.
    for (const char* const* enc : {standardEncoding, macRomanEncoding, winAnsiEncoding,
                                   expertEncoding, macExpertEncoding, symbolEncoding}) {
        for (int code = 0; code < 256; ++code) {
            if (enc[code] != nullptr) {
                // mapNameToUnicode answers 0 for an unknown name, so any other value means it was
                // found.
                EXPECT_NE(font.mapNameToUnicode(enc[code]), 0u) << enc[code];
            }
        }
    }
}

TEST(FontTables, PublishedWidthsAndBoxes)
{
    struct Case { const char* font; const char* glyph; uint16_t width; };
    const Case cases[] = {
        {"Helvetica", "a", 556},       {"Helvetica", "W", 944},
        {"Helvetica", "space", 278},   {"Helvetica-Bold", "dbldaggerumlaut", 556},
        {"Helvetica-Bold", "a", 556},  {"Times-Roman", "a", 444},
        {"Times-Roman", "W", 944},     {"Times-Bold", "A", 722},
        {"Times-Italic", "m", 722},    {"Courier", "graybox", 600},
        {"Courier-Bold", "W", 600},    {"Symbol", "alpha", 631},
        {"ZapfDingbats", "a1", 974},   {"Helvetica-Oblique", "Aacute", 667},
        {"Helvetica", "Euro", 556},    {"Times-BoldItalic", "Euro", 500},
        {"Courier-Oblique", "Euro", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.glyph);
        EXPECT_EQ(width_of(c.font, c.glyph), c.width);
    }
    // A failed getWidth must leave the output as it was, which lets a caller put a default there
    // first.
    uint16_t untouched = 1234;
    EXPECT_FALSE(face("Helvetica").widths->getWidth("nosuchglyph", &untouched));
    EXPECT_EQ(untouched, 1234);
    // graybox has a width in Courier, so this shows that each face answers from its own table.
    EXPECT_FALSE(face("Helvetica").widths->getWidth("graybox", &untouched));

    const BuiltinFont& symbol = face("Symbol");
    // Compares pointers: the face must refer to this very table, not to one with equal contents.
    EXPECT_EQ(symbol.defaultBaseEnc, symbolEncoding);
    EXPECT_EQ(symbol.ascent, 1010);
    EXPECT_EQ(symbol.bbox[0], -180);
    const BuiltinFont& times = face("Times-Roman");
    EXPECT_EQ(times.descent, -217);
    EXPECT_EQ(times.bbox[2], 1024);

    // Each family takes four places, with 1 added for a slanted face and 2 for a bold one.
    // Helvetica-Bold is thus 4 + 2 = 6 and Times-BoldItalic 8 + 3 = 11; reordering the table would
    // swap styles or families.
    const char* subst[nBuiltinFontSubsts] = {
        "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique", "Helvetica",
        "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique", "Times-Roman",
        "Times-Italic", "Times-Bold", "Times-BoldItalic"};
    for (int i = 0; i < nBuiltinFontSubsts; ++i) {
        EXPECT_STREQ(builtinFontSubst[i]->name, subst[i]);
    }
}

TEST(FontConfig, GlyphNameLookups)
{
    CFont font;
    EXPECT_EQ(font.getMacRomanCharCode("space"), 0x20u);  // lowest of 0x20 and 0xCA
    EXPECT_EQ(font.getMacRomanCharCode("Adieresis"), 0x80u);
    // Zero doubles as the answer for an unknown name.
    EXPECT_EQ(font.getMacRomanCharCode("nosuchglyph"), 0u);
    struct Case { const char* name; uint32_t u; };
    const Case cases[] = {{"a", 0x61},         {"!", 0x21},        {"0", 0x30},
                          {"Delta", 0x2206},   {"Omega", 0x2126},  {"mu", 0xB5},
                          {"dotlessj", 0xF6BE}, {"afii10017", 0x410}, {"Asmall", 0xF761},
                          {"nosuchglyph", 0}};
    // Delta and Omega give the mathematical signs 0x2206 and 0x2126, not the Greek letters 0x394
    // and 0x3A9. The last row shows the value for an unknown name.
    for (const Case& c : cases) {
        EXPECT_EQ(font.mapNameToUnicode(c.name), c.u) << c.name;
    }
    EXPECT_EQ(font.getMapNumericCharNames(), 1);
    font.setMapNumericCharNames(0);
    EXPECT_EQ(font.getMapNumericCharNames(), 0);
    // With nothing configured the path is an empty string object, not a null pointer.
    ASSERT_NE(font.GetRCFilePath(), nullptr);
    EXPECT_EQ(font.GetRCFilePath()->getLength(), 0);
}

TEST(FontConfig, ResidentUnicodeMapsAndTextEncoding)
{
    CFont font;
    GString latin1("Latin1");
    UnicodeMap* first = font.getUnicodeMap(&latin1);
    // The second request must return the same object with a reference of its own, hence the two
    // decRefCnt calls below.
    UnicodeMap* second = font.getUnicodeMap(&latin1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // getResidentUnicodeMap is used here without a matching decRefCnt: its result is borrowed from
    // the configuration.
    EXPECT_EQ(first, font.getResidentUnicodeMap(&latin1));
    first->decRefCnt();
    second->decRefCnt();
    char out[4];
    // Both counted references are gone by now, so this works only because the configuration keeps
    // one itself. The result is the number of bytes written, here 1 for 0xE9.
    EXPECT_EQ(font.getResidentUnicodeMap(&latin1)->mapUnicode(0xE9, out, 4), 1);  // alive

    for (const char* name : {"ASCII7", "Symbol", "ZapfDingbats", "UTF-8", "UCS-2"}) {
        GString n(name);
        EXPECT_NE(font.getResidentUnicodeMap(&n), nullptr) << name;
    }
    GString utf8("UTF-8");
    EXPECT_TRUE(font.getResidentUnicodeMap(&utf8)->isUnicode());
    EXPECT_FALSE(font.getResidentUnicodeMap(&latin1)->isUnicode());

    // A name that is neither resident nor configured gives null instead of a substitute map.
    GString sjis("Shift-JIS");
    EXPECT_EQ(font.getUnicodeMap(&sjis), nullptr);
    // There is no text encoding until one is set by name; after that the getter returns a counted
    // reference.
    EXPECT_EQ(font.getTextEncoding(), nullptr);
    font.setTextEncoding("UTF-8");
    UnicodeMap* text = font.getTextEncoding();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isUnicode());
    text->decRefCnt();
}

TEST(FontConfig, IdentityCMapsOnlyAndNoFiles)
{
    CFont font;
    GString collection("Adobe-Japan1");
    GString h("Identity-H");
    GString v("Identity-V");
    GString other("UniJIS-UCS2-H");
    // The two identity CMaps need no file. They differ in writing mode, 1 for vertical and 0 for
    // horizontal, and are accepted under any collection name tried here.
    CMap* vertical = font.getCMap(&collection, &v);
    ASSERT_NE(vertical, nullptr);
    EXPECT_EQ(vertical->getWMode(), 1);
    // Asking again while the first reference is held must give the same object, and each request
    // needs its own decRefCnt.
    CMap* again = font.getCMap(&collection, &v);
    EXPECT_EQ(again, vertical);
    again->decRefCnt();
    vertical->decRefCnt();
    CMap* horizontal = font.getCMap(&collection, &h);
    ASSERT_NE(horizontal, nullptr);
    EXPECT_EQ(horizontal->getWMode(), 0);
    horizontal->decRefCnt();
    EXPECT_EQ(font.getCMap(&collection, &other), nullptr);

    // No directory or file has been configured, so the lookups from here on must end in null.
    EXPECT_EQ(font.getCIDToUnicode(&collection), nullptr);
    EXPECT_EQ(font.getUnicodeToUnicode(&other), nullptr);
    EXPECT_EQ(font.findCMapFile(&collection, &h), nullptr);
    EXPECT_EQ(font.findToUnicodeFile(&h), nullptr);
    EXPECT_EQ(font.getCIDToUnicodeFile(&collection), nullptr);
    // The extension list ends with a null pointer, which takes the place of a count.
    const char* exts[] = {".pfa", ".ttf", nullptr};
    EXPECT_EQ(font.findFontFile(&other, exts), nullptr);
}

TEST(FontConfig, ManyConfigurationsShareValidWidthTables)
{
    BuiltinFontWidths* before = nullptr;
    {
        CFont font;
        // The pointer is taken while the first configuration lives and used after it is destroyed
        // and a second one built. Were the tables freed or rebuilt with each CFont, it would
        // dangle.
        before = builtinFonts[4].widths;
    }
    CFont other;
    uint16_t w = 0;
    EXPECT_TRUE(before->getWidth("a", &w));
    EXPECT_EQ(w, 556);
}

TEST(FontFileHelpers, AppendToPath)
{
    // The rows fix the edge cases: \"..\" drops the last component and any slash behind it, stops
    // at the root, and turns a lone relative name into \"..\". A single dot changes nothing, and a
    // slash is put in only where the path is not empty and lacks one.
    struct Case { const char* path; const char* name; const char* want; };
    const Case cases[] = {
        {"/a/b", "..", "/a"}, {"/a", "..", "/"}, {"a", "..", ".."}, {"a/b/", "..", "a"},
        {"a", ".", "a"},      {"a/", "x", "a/x"}, {"", "x", "x"},    {"a", "x", "a/x"},
    };
    for (const Case& c : cases) {
        GString path(c.path);
        EXPECT_STREQ(appendToPath(&path, c.name)->getCString(), c.want)
            << c.path << " + " << c.name;
    }
}

TEST(FontFileHelpers, GetLineAcrossLineEnds)
{
    // The size includes the terminating null, so size 3 returns at most two characters. \"ab\"
    // then fills the buffer and \"\\r\\n\" comes as a line of its own; at size 2 even the carriage
    // return and line feed arrive separately.
    struct Case { int size; std::vector<std::string> lines; };
    const Case cases[] = {
        {64, {"ab\r\n", "cd"}},
        {3, {"ab", "\r\n", "cd"}},
        {2, {"a", "b", "\r", "\n", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs("ab\r\ncd", file);
        std::rewind(file);
        char buffer[64];
        for (const std::string& want : c.lines) {
            ASSERT_NE(getLine(buffer, c.size, file), nullptr);
            EXPECT_EQ(std::string(buffer), want);
        }
        // Null marks the end of the file, and only after the unterminated last line has been
        // delivered.
        EXPECT_EQ(getLine(buffer, c.size, file), nullptr);
        std::fclose(file);
    }
    FILE* file = std::tmpfile();
    std::fputs("x\ry", file);  // a lone CR ends a line, the next character stays
    std::rewind(file);
    char buffer[8];
    // Eight bytes would hold the whole text, so it is the carriage return that ends this read, not
    // the buffer.
    EXPECT_STREQ(getLine(buffer, 8, file), "x\r");
    EXPECT_STREQ(getLine(buffer, 8, file), "y");
    std::fclose(file);
}

TEST(NameToCharCode, GrowsAtHalfFullAndKeepsEveryName)
{
    NameToCharCode table;
    EXPECT_EQ(table.getSize(), 31);
    for (int i = 0; i < 15; ++i) {
        // Values start at 1 because lookup returns 0 for an absent name; a stored 0 could not be
        // told from a miss.
        table.add(("g" + std::to_string(i)).c_str(), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(table.getSize(), 31);
    // Fifteen names fill less than half of 31 slots (2 x 15 = 30). The sixteenth makes 32, and the
    // table grows to 2 x 31 + 1 = 63.
    table.add("g15", 16);
    EXPECT_EQ(table.getSize(), 63);
    // Slots depend on the table size, so growth has to place the old names anew; a name left in
    // its old slot could be missed here.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(table.lookup(("g" + std::to_string(i)).c_str()), static_cast<uint32_t>(i + 1));
    }
    table.add("g3", 99);  // replaces, does not add
    EXPECT_EQ(table.lookup("g3"), 99u);
    EXPECT_EQ(table.getLength(), 16);
    EXPECT_EQ(table.lookup("absent"), 0u);
}

namespace {

// Returns the path so that a file can be written and named in one expression, as done for font.rc.
std::string write_text(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return path;
}

}  // namespace

// The configuration-file reader is never given a file in a job; a file handed to it directly
// fills the file-based tables, and the lookups then find their files.
TEST(FontConfig, ConfigurationFileFillsTheFileTables)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/kvfontcfgXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // The middle line lacks a second field. It must be skipped without ending the file, since the
    // line for A comes after it.
    write_text(dir + "/names.txt", "E000 myglyph\nzz\n0041 A\n");
    write_text(dir + "/Test-H", "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                "1 begincidrange <41> <42> 100 endcidrange\n");
    // A line's position is the CID and its content the Unicode value: CID 0 is 0x20 and CID 1 is
    // 0x41.
    write_text(dir + "/cid.txt", "0020\n0041\n");
    write_text(dir + "/map.txt", "0041 c1\n");
    write_text(dir + "/ToUni", "/ToUni usecmap\n1 beginbfchar <41> <0058> endbfchar\n");  // uses itself
    // Faulty lines stand between good ones, so the lookups below also prove that parsing goes on
    // after an error. Paths appear bare, in single quotes and in double quotes. As the file
    // includes itself, its commands are applied more than once and repeated entries must do no
    // harm.
    const std::string config = write_text(
        dir + "/font.rc",
        "# a comment\n"
        "include " + dir + "/font.rc\n"  // includes itself: followed to a bounded depth
        "include /nonexistent/file\n"
        "nameToUnicode " + dir + "/names.txt\n"
        "nameToUnicode too many tokens\n"
        "cMapDir Adobe-Test '" + dir + "'\n"
        "cidToUnicode Adobe-Test " + dir + "/cid.txt\n"
        "unicodeMap Custom \"" + dir + "/map.txt\"\n"
        "toUnicodeDir " + dir + "\n"
        "unknownCommand x\n");
    CFont font;
    GString name(config.c_str());
    FILE* file = std::fopen(config.c_str(), "r");
    ASSERT_NE(file, nullptr);
    font.parseFile(&name, file);
    // parseFile leaves the file open; closing it is up to the caller that opened it.
    std::fclose(file);

    EXPECT_EQ(font.mapNameToUnicode("myglyph"), 0xE000u);
    EXPECT_EQ(font.mapNameToUnicode("A"), 0x41u);

    GString collection("Adobe-Test");
    GString cmapName("Test-H");
    // The CMap's name is also the file name, looked up in the directory given for this collection.
    CMap* cmap = font.getCMap(&collection, &cmapName);
    ASSERT_NE(cmap, nullptr);
    int used = 0;
    // \"B\" is 0x42, one past the start of the range that maps 0x41 to 100, hence 101.
    EXPECT_EQ(cmap->getCID("B", 1, &used), 101u);
    cmap->decRefCnt();

    CharCodeToUnicode* cid = font.getCIDToUnicode(&collection);
    ASSERT_NE(cid, nullptr);
    uint32_t u = 0;
    // The result counts the values stored, limited by the last argument.
    EXPECT_EQ(cid->mapToUnicode(1, &u, 1), 1);
    EXPECT_EQ(u, 0x41u);
    CharCodeToUnicode* again = font.getCIDToUnicode(&collection);
    EXPECT_EQ(again, cid);  // from the cache
    again->decRefCnt();
    cid->decRefCnt();

    GString custom("Custom");
    UnicodeMap* map = font.getUnicodeMap(&custom);
    ASSERT_NE(map, nullptr);
    char out[4];
    EXPECT_EQ(map->mapUnicode(0x41, out, 4), 1);
    // Plain char may be signed, in which case 0xC1 would compare as a negative number without the
    // cast.
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xC1);
    map->decRefCnt();

    GString toUni("ToUni");
    // The file comes back open, and the caller has to close it.
    FILE* found = font.findToUnicodeFile(&toUni);
    ASSERT_NE(found, nullptr);
    std::fclose(found);
    // A ToUnicode stream that uses the file through usecmap.
    GString stream("/ToUni usecmap\n");
    // The stream holds no mapping of its own, so 0x58 can only come from the file ToUni, found
    // through the configuration passed in. That file uses itself in turn, and the parser must
    // still come to an end.
    CharCodeToUnicode* used_map = CharCodeToUnicode::parseCMap(&stream, 8, &font);
    EXPECT_EQ(used_map->mapToUnicode(0x41, &u, 1), 1);
    EXPECT_EQ(u, 0x58u);
    used_map->decRefCnt();

    // rmdir removes only an empty folder, so each file written above has to be listed here.
    for (const char* f : {"/names.txt", "/Test-H", "/cid.txt", "/map.txt", "/ToUni",
                          "/font.rc"}) {
        std::remove((dir + f).c_str());
    }
    rmdir(folder);
}

// TrueType programs: small programs made here for each table format and each repair, hostile
// programs, and DejaVu checked against FreeType. Every repaired program must load in FreeType.
#include "FontProgramFixtures.h"
#include "FontProgramTables.h"
#include "GHash.h"
#include "GString.h"
#include "TrueTypeFontFile.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <random>
#include <string>

using namespace fontfix;

namespace {

// Ten tables, already in tag order, for each test to remove, replace or damage one. locaFormat
// must agree with how g.loca was written: 0 for 16-bit entries, 1 for 32-bit ones. The cmap sends
// codes 0x41 to 0x43 to glyphs 1 to 3 whatever nGlyphs is.
std::vector<Table> base_tables(int nGlyphs, const Glyf& g, int locaFormat)
{
    return {
        {"cmap", cmap_format4(0x41, 0x43, -0x40)},
        {"glyf", g.glyf},
        {"head", head_table(locaFormat)},
        {"hhea", hhea_table(nGlyphs)},
        {"hmtx", hmtx_table(nGlyphs)},
        {"loca", g.loca},
        {"maxp", maxp_table(nGlyphs)},
        {"name", be16({0, 0, 6})},
        {"post", post_v1()},
        {"prep", Bytes{0xB0, 0x00}},
    };
}

// Glyph 0 is empty, glyph 1 takes 6 bytes padded to 8, and glyph 2 takes 3 padded to 4, so the
// default order gives offsets 0, 0, 8, 12. The contents are letters, not outlines, so that a test
// can recognise where each glyph went; opening a face does not parse them.
Glyf three_glyphs(const std::vector<int>& order = {0, 1, 2}, bool longLoca = false)
{
    return glyf_tables({Bytes{}, Bytes{'G', 'L', 'Y', 'P', 'H', '1'}, Bytes{'T', 'W', 'O'}},
                       order, longLoca);
}

// Takes the list by value, so the caller's tables stay as they were.
std::vector<Table> without(std::vector<Table> tables, const char* tag)
{
    std::erase_if(tables, [&](const Table& t) { return t.tag == tag; });
    return tables;
}

// Reads back a written program through its directory: the table count at byte 4, then 16-byte
// records from byte 12. Nothing here checks ranges, so the tests check the size or count first.
struct Written {
    Bytes bytes;
    uint32_t u32(size_t at) const
    {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
               (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
    }
    int u16(size_t at) const { return (bytes[at] << 8) | bytes[at + 1]; }
    int count() const { return u16(4); }
    std::string tag(int i) const
    {
        // Record i starts at 12 + 16i with its four tag characters: record 1 has its tag in bytes
        // 28 to 31.
        return std::string(bytes.begin() + 12 + 16 * i, bytes.begin() + 16 + 16 * i);
    }
    int find(const std::string& t) const
    {
        for (int i = 0; i < count(); ++i) {
            if (tag(i) == t) {
                return i;
            }
        }
        return -1;
    }
    uint32_t offset(int i) const { return u32(12 + 16 * i + 8); }
    uint32_t length(int i) const { return u32(12 + 16 * i + 12); }
    // The table must exist. For an absent tag find gives -1, and the offset would then be read
    // from the header instead of a record.
    Bytes table(const std::string& t) const
    {
        const int i = find(t);
        return Bytes(bytes.begin() + offset(i), bytes.begin() + offset(i) + length(i));
    }
};

// Runs one program through a fresh reader and returns what it writes. The length is taken from
// getLength because the output is binary and full of zero bytes.
Written write(const Bytes& font)
{
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    GString out;
    ttf.writeTTF(&out);
    return {Bytes(out.getCString(), out.getCString() + out.getLength())};
}

// The directory is sorted where the input was, tables start on 4-byte boundaries inside the
// data, and FreeType opens the program.
void expect_loadable(const Written& w)
{
    // A failed assertion returns from this helper, so the directory is not read from an output
    // shorter than its header.
    ASSERT_GE(w.bytes.size(), 12u);
    for (int i = 0; i < w.count(); ++i) {
        EXPECT_EQ(w.offset(i) % 4, 0u) << w.tag(i);
        EXPECT_LE(uint64_t(w.offset(i)) + w.length(i), w.bytes.size()) << w.tag(i);
    }
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Memory_Face(library, w.bytes.data(), static_cast<FT_Long>(w.bytes.size()),
                                 0, &face),
              0);
    if (face != nullptr) {
        // FreeType reads a memory face straight from w.bytes without copying, so the face is
        // closed while w still exists, and before its library.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

}  // namespace

TEST(TrueType, CompleteProgramIsWrittenUnchanged)
{
    // The tables are sorted, complete and padded, and the glyphs are stored in order, so there is
    // nothing to repair and the output must match byte for byte, zero checksums included.
    const Bytes font = make_ttf(base_tables(3, three_glyphs(), 0));
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    ASSERT_TRUE(ttf.isOk());
    EXPECT_FALSE(ttf.isBitMap());
    EXPECT_EQ(ttf.getName(), nullptr);
    char** encoding = ttf.getEncoding();
    // A TrueType program names no encoding of its own: all 256 slots exist but are null.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(encoding[i], nullptr);
    }
    const Written w = write(font);
    EXPECT_EQ(w.bytes, font);
    expect_loadable(w);
}

TEST(TrueType, MissingTablesAreInsertedInTagOrder)
{
    const Written noPost = write(make_ttf(without(base_tables(3, three_glyphs(), 0), "post")));
    // Nine tables went in; the inserted post makes ten.
    ASSERT_EQ(noPost.count(), 10);
    const int post = noPost.find("post");
    EXPECT_EQ(noPost.tag(post + 1), "prep");  // before the first tag that sorts after it
    EXPECT_EQ(noPost.table("post"), post_v1());
    // post is 32 bytes, a multiple of 4, so the next table follows without padding.
    EXPECT_EQ(noPost.offset(post + 1), noPost.offset(post) + 32);
    EXPECT_EQ(noPost.table("prep"), (Bytes{0xB0, 0x00}));
    expect_loadable(noPost);

    const Written noCmap = write(make_ttf(without(base_tables(3, three_glyphs(), 0), "cmap")));
    // "cmap" sorts before every other tag here, so it becomes the first record.
    EXPECT_EQ(noCmap.tag(0), "cmap");
    const Bytes cmap = noCmap.table("cmap");
    ASSERT_EQ(cmap.size(), 556u);
    Bytes want(556, 0);
    // Each pair is a byte position and its value; the other bytes of the inserted table stay 0.
    for (auto [at, v] : {std::pair{3, 2}, {11, 0x14}, {13, 1}, {15, 1}, {19, 0x1C}, {23, 1},
                         {25, 1}, {29, 2}, {31, 1}}) {
        want[at] = static_cast<unsigned char>(v);
    }
    EXPECT_EQ(cmap, want);
    expect_loadable(noCmap);

    const Written noName = write(make_ttf(without(base_tables(3, three_glyphs(), 0), "name")));
    // The six bytes of an empty name table, with no records and storage at 6, then two zeros that
    // bring it to 8.
    EXPECT_EQ(noName.table("name"), (Bytes{0, 0, 0, 0, 0, 6, 0, 0}));
    EXPECT_EQ(noName.tag(noName.find("name") + 1), "post");
    expect_loadable(noName);
}

TEST(TrueType, ZeroLengthAndOutsideTablesAreDropped)
{
    // "zero" sorts after "prep", so the directory stays in order: eleven records go in and ten
    // come out.
    std::vector<Table> tables = base_tables(3, three_glyphs(), 0);
    tables.push_back({"zero", Bytes{}});
    const Written w = write(make_ttf(tables));
    EXPECT_EQ(w.count(), 10);
    EXPECT_EQ(w.find("zero"), -1);
    expect_loadable(w);

    // A record that points past the data is dropped rather than copied from outside it.
    Bytes font = make_ttf(base_tables(3, three_glyphs(), 0));
    // prep is the tenth record, so it starts at 12 + 144 = 156. The assertion below guards that
    // position should the base list change.
    const size_t prep = 12 + 16 * 9;
    ASSERT_EQ(std::string(font.begin() + prep, font.begin() + prep + 4), "prep");
    // Byte 8 of a record is the high byte of its offset, so the table now claims to start near 2
    // GB.
    font[prep + 8] = 0x7F;  // offset far beyond the end
    const Written outside = write(font);
    // prep is not among the tables that get inserted when missing, so the count falls to nine.
    EXPECT_EQ(outside.count(), 9);
    EXPECT_EQ(outside.find("prep"), -1);
    expect_loadable(outside);
}

TEST(TrueType, UnsortedLocaIsRewrittenInGlyphOrder)
{
    for (bool longLoca : {false, true}) {
        SCOPED_TRACE(longLoca ? "long loca" : "short loca");
        // Glyph 2 is stored before glyph 1.
        const Bytes font = make_ttf(base_tables(3, three_glyphs({0, 2, 1}, longLoca),
                                                longLoca ? 1 : 0));
        const Written w = write(font);
        const Bytes glyf = w.table("glyf");
        // The input stores glyph 2 at 0 and glyph 1 at 4. Rewritten, glyph 1 takes bytes 0 to 7
        // with its padding and glyph 2 takes bytes 8 to 11.
        const Bytes wantGlyf = {'G', 'L', 'Y', 'P', 'H', '1', 0, 0, 'T', 'W', 'O', 0};
        EXPECT_EQ(glyf, wantGlyf);
        const Bytes loca = w.table("loca");
        // Offsets 0, 0, 8, 12 in both forms; the short one stores them halved, as 0, 0, 4, 6.
        // Glyph 0 stays empty because its two bounds are equal.
        const Bytes wantLoca = longLoca ? Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 12}
                                        : Bytes{0, 0, 0, 0, 0, 4, 0, 6};
        EXPECT_EQ(loca, wantLoca);
        expect_loadable(w);
    }
}

TEST(TrueType, LastStoredGlyphKeepsItsBytes)
{
    // The end entry of loca is smaller than the last glyph's offset: that glyph is stored last
    // and runs to the end of glyf, and must not come out empty.
    Glyf g = three_glyphs({0, 1, 2});
    // Bytes 6 and 7 are the fourth short entry. Its value 4 means byte 8, which is also where
    // glyph 2 starts, so plain subtraction would give that glyph no bytes.
    g.loca[6] = 0;
    g.loca[7] = 4;  // end entry 8 bytes, before glyph 2 at 8
    const Written w = write(make_ttf(base_tables(3, g, 0)));
    const Bytes glyf = w.table("glyf");
    ASSERT_GE(glyf.size(), 12u);
    // Glyph 2 must still be found at byte 8, behind the padded glyph 1.
    EXPECT_EQ(std::string(glyf.begin() + 8, glyf.begin() + 11), "TWO");
    expect_loadable(w);
}

TEST(TrueType, NameStringsAreAlteredOnAPrivateCopy)
{
    // Three records: language 0x0409 (kept), language 0 at string offset 10 (changed),
    // language 0 at string offset 0 (kept).
    Bytes name = be16({0, 3, 6 + 3 * 12});
    for (auto [lang, offset] : {std::pair{0x0409u, 4u}, {0u, 10u}, {0u, 0u}}) {
        // Fields in order: platform, encoding, language, name id, length, string offset. Offsets
        // count from the storage area at 6 + 3 * 12 = 42.
        Bytes rec = be16({1, 0, lang, 1, 2, offset});
        name.insert(name.end(), rec.begin(), rec.end());
    }
    const Bytes strings = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    name.insert(name.end(), strings.begin(), strings.end());
    std::vector<Table> tables = base_tables(3, three_glyphs(), 0);
    for (Table& t : tables) {
        if (t.tag == "name") {
            t.data = name;
        }
    }
    const Bytes font = make_ttf(tables);
    // Kept for the comparison after writing, which shows that the change was made on a copy and
    // not in the buffer handed in.
    const Bytes before = font;
    const Written w = write(font);
    EXPECT_EQ(font, before);  // the caller's bytes are untouched
    const Bytes written = w.table("name");
    const size_t storage = 6 + 3 * 12;
    // This record has language 0 too, but its offset 0 leaves it alone; offset 4 is kept for its
    // language.
    EXPECT_EQ(written[storage + 0], 'a');
    EXPECT_EQ(written[storage + 4], 'e');
    // The change adds 1 to the first byte of the string: 'k' at storage + 10 becomes 'l'. No byte
    // is inserted, so the table keeps its size.
    EXPECT_EQ(written[storage + 10], 'k' + 1);
    EXPECT_EQ(written.size(), name.size());
}

TEST(TrueType, CharacterMapFormats)
{
    const Bytes font = make_ttf(base_tables(3, three_glyphs(), 0));
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    ASSERT_EQ(ttf.getNumCmaps(), 1);
    EXPECT_EQ(ttf.getCmapPlatform(0), 3);
    EXPECT_EQ(ttf.getCmapEncoding(0), 1);
    struct Case { int map; int code; int gid; };
    // Both ends of the range map, and the codes on either side of it give 0. 0xFFFE lies just
    // below the closing segment. A negative code, a map index past the count and a negative index
    // also give 0. Code 0x43 gives 3 though the font has three glyphs, 0 to 2: the answer is not
    // checked against maxp.
    const Case cases[] = {{0, 0x41, 1}, {0, 0x43, 3}, {0, 0x44, 0}, {0, 0x40, 0},
                          {0, 0xFFFE, 0}, {0, -1, 0}, {1, 0x41, 0}, {-1, 0x41, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ttf.mapCodeToGID(c.map, c.code), c.gid) << c.map << " " << c.code;
    }

    // Format 6 (first 0x20, three entries) and format 0 in one cmap.
    Bytes cmap = be16({0, 2, 1, 0});
    // The header and two records take 4 + 2 * 8 = 20 bytes, so the first subtable starts at 20. It
    // is 16 bytes long, which puts the second at 36.
    put32(&cmap, 20);
    Bytes rec = be16({3, 0});
    cmap.insert(cmap.end(), rec.begin(), rec.end());
    put32(&cmap, 36);
    // Fields: format, length, language, first code, count, then the glyph ids. Code 0x20 gives 7
    // and 0x22 gives 9.
    Bytes f6 = be16({6, 16, 0, 0x20, 3, 7, 8, 9});
    cmap.insert(cmap.end(), f6.begin(), f6.end());
    // Format 0 is a 6-byte header and one glyph byte for each of 256 codes: 262 bytes.
    Bytes f0 = be16({0, 262, 0});
    for (int i = 0; i < 256; ++i) {
        f0.push_back(static_cast<unsigned char>(i == 0x41 ? 2 : 0));
    }
    cmap.insert(cmap.end(), f0.begin(), f0.end());
    std::vector<Table> tables = base_tables(3, three_glyphs(), 0);
    // The cmap is the first table of the base list.
    tables[0].data = cmap;
    const Bytes font2 = make_ttf(tables);
    TrueTypeFontFile two(reinterpret_cast<const char*>(font2.data()),
                         static_cast<int>(font2.size()));
    ASSERT_EQ(two.getNumCmaps(), 2);
    EXPECT_EQ(two.mapCodeToGID(0, 0x20), 7);
    EXPECT_EQ(two.mapCodeToGID(0, 0x22), 9);
    EXPECT_EQ(two.mapCodeToGID(0, 0x23), 0);  // first + count
    EXPECT_EQ(two.mapCodeToGID(1, 0x41), 2);
    EXPECT_EQ(two.mapCodeToGID(1, 0x42), 0);
}

TEST(TrueType, PostTableNames)
{
    // Version 2: glyph 0 .notdef, glyph 1 the first string, glyph 2 "A" (index 36). The post
    // table describes 3 glyphs while maxp says 2: the string area follows the post table's own
    // index array.
    Bytes post(32, 0);
    post[1] = 0x02;
    // The count 3, then one index per glyph. Indexes below 258 pick a standard name; 258 is the
    // first string stored after the array.
    Bytes rest = be16({3, 0, 258, 36});
    post.insert(post.end(), rest.begin(), rest.end());
    // Each string starts with its length byte. The literals are split because "\x05a" would be
    // read as one hex escape.
    for (const char* s : {"\x05" "alpha", "\x03" "two"}) {
        post.insert(post.end(), s, s + std::strlen(s));
    }
    std::vector<Table> tables = base_tables(2, three_glyphs(), 0);
    for (Table& t : tables) {
        if (t.tag == "post") {
            t.data = post;
        }
    }
    const Bytes font = make_ttf(tables);
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    GHash* names = ttf.getNameToGID();
    ASSERT_NE(names, nullptr);
    // The glyph id is stored as the pointer value itself, so a missing name and glyph 0 both come
    // back as null.
    EXPECT_EQ(reinterpret_cast<intptr_t>(names->lookup("alpha")), 1);
    EXPECT_EQ(names->lookup("A"), nullptr);  // glyph 2 is beyond maxp's count
    EXPECT_EQ(names->lookup("two"), nullptr);
    // The two names are .notdef and alpha. The string "two" would be index 259, which no glyph
    // uses. The caller deletes the table.
    EXPECT_EQ(names->getLength(), 2);
    delete names;

    const Bytes v1 = make_ttf(base_tables(3, three_glyphs(), 0));
    TrueTypeFontFile standard(reinterpret_cast<const char*>(v1.data()),
                              static_cast<int>(v1.size()));
    names = standard.getNameToGID();
    ASSERT_NE(names, nullptr);
    // Version 1 gives the full standard list by position, even though this font has just three
    // glyphs.
    EXPECT_EQ(names->getLength(), 258);
    EXPECT_EQ(reinterpret_cast<intptr_t>(names->lookup("CR")), 2);
    EXPECT_EQ(reinterpret_cast<intptr_t>(names->lookup("dcroat")), 257);
    delete names;

    const Bytes none = make_ttf(without(base_tables(3, three_glyphs(), 0), "post"));
    TrueTypeFontFile noPost(reinterpret_cast<const char*>(none.data()),
                            static_cast<int>(none.size()));
    // Without a post table there are no names at all: null rather than an empty table.
    EXPECT_EQ(noPost.getNameToGID(), nullptr);
}

TEST(TrueType, RequiredTablesAndBitmapPrograms)
{
    EXPECT_FALSE(TrueTypeFontFile("", 0).isOk());
    // loca cannot be made up the way post, cmap and name can, so a program without it is refused.
    const Bytes noLoca = make_ttf(without(base_tables(3, three_glyphs(), 0), "loca"));
    EXPECT_FALSE(TrueTypeFontFile(reinterpret_cast<const char*>(noLoca.data()),
                                  static_cast<int>(noLoca.size())).isOk());
    // A bitmap program has bdat, bhed and bloc in place of outlines, so glyf and loca are not
    // asked for.
    const Bytes bitmap = make_ttf({{"bdat", Bytes(8, 1)}, {"bhed", head_table(0)},
                                   {"bloc", Bytes(8, 2)}, {"cmap", cmap_format4(1, 2, 0)}});
    TrueTypeFontFile bits(reinterpret_cast<const char*>(bitmap.data()),
                          static_cast<int>(bitmap.size()));
    EXPECT_TRUE(bits.isOk());
    EXPECT_TRUE(bits.isBitMap());
    const Bytes mixed = make_ttf({{"bdat", Bytes(8, 1)}, {"bhed", head_table(0)},
                                  {"bloc", Bytes(8, 2)}, {"glyf", Bytes(8, 3)}});
    // A glyf table beside the bitmap tables does not make a usable program when loca, head and the
    // rest are absent.
    EXPECT_FALSE(TrueTypeFontFile(reinterpret_cast<const char*>(mixed.data()),
                                  static_cast<int>(mixed.size())).isOk());
}

TEST(TrueType, CmapLengthIsCorrected)
{
    std::vector<Table> tables = base_tables(3, three_glyphs(), 0);
    Bytes font = make_ttf(tables);
    const size_t cmapRecord = 12;  // cmap is the first record
    // Bytes 12 to 15 of a record hold the length. The cmap is 44 bytes, so changing the last byte
    // is enough to make it read 4.
    font[cmapRecord + 15] = 4;     // directory says 4 bytes
    const Written w = write(font);
    // All 44 bytes must come back: the 12-byte header with its record and the 32-byte subtable,
    // not the 4 the directory claimed.
    EXPECT_EQ(w.table("cmap"), tables[0].data);
    expect_loadable(w);
}

TEST(TrueType, DejaVuAgreesWithFreeType)
{
    const Bytes font = read_file(kDejaVuSans);
    // A font that is not installed fails the test instead of skipping it.
    ASSERT_FALSE(font.empty()) << kDejaVuSans;
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    ASSERT_TRUE(ttf.isOk());
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0,
                                 &face), 0);
    // Looks for platform 3, encoding 1, the Windows Unicode map. FreeType selects a Unicode map by
    // default when it opens a face, so the two lookups are comparable.
    int unicodeMap = -1;
    for (int i = 0; i < ttf.getNumCmaps(); ++i) {
        if (ttf.getCmapPlatform(i) == 3 && ttf.getCmapEncoding(i) == 1) {
            unicodeMap = i;
        }
    }
    ASSERT_GE(unicodeMap, 0);
    // A character without a glyph still counts: both sides answer 0 for it.
    for (uint32_t u : {0x41u, 0x61u, 0xE9u, 0x20ACu, 0x3A9u, 0x2022u, 0xFFFDu, 0x4E00u}) {
        EXPECT_EQ(ttf.mapCodeToGID(unicodeMap, static_cast<int>(u)),
                  static_cast<int>(FT_Get_Char_Index(face, u))) << std::hex << u;
    }
    GHash* names = ttf.getNameToGID();
    ASSERT_NE(names, nullptr);
    int checked = 0;
    // Samples every 37th glyph. It starts at 1 because glyph 0 would look the same as a missing
    // name in the table.
    for (FT_UInt gid = 1; gid < static_cast<FT_UInt>(face->num_glyphs); gid += 37) {
        char name[64];
        ASSERT_EQ(FT_Get_Glyph_Name(face, gid, name, sizeof(name)), 0);
        if (std::strcmp(name, ".null") == 0 || std::strcmp(name, "nonmarkingreturn") == 0) {
            continue;  // the standard order's glyphs 1 and 2 carry other names here
        }
        void* found = names->lookup(name);
        EXPECT_EQ(reinterpret_cast<intptr_t>(found), static_cast<intptr_t>(gid)) << name;
        ++checked;
    }
    // Guards the loop: with too few glyphs or too many skipped names, it would pass without
    // proving much.
    EXPECT_GT(checked, 100);
    delete names;

    GString out;
    ttf.writeTTF(&out);
    FT_Face repaired = nullptr;
    // The repaired face reads out's buffer directly, so out has to live until that face is closed
    // below.
    ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(out.getCString()),
                                 out.getLength(), 0, &repaired), 0);
    EXPECT_EQ(repaired->num_glyphs, face->num_glyphs);
    // The repair must not renumber glyphs: "A" keeps its glyph in the written program.
    EXPECT_EQ(FT_Get_Char_Index(repaired, 0x41), FT_Get_Char_Index(face, 0x41));
    FT_Done_Face(repaired);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(TrueType, MacintoshNamesAgreeWithFreeType)
{
    // DejaVu's post table names its glyphs mostly by the standard order: FreeType resolves
    // those indexes with its own table, which must match ours.
    const Bytes font = read_file(kDejaVuMono);
    ASSERT_FALSE(font.empty());
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library, font.data(), static_cast<FT_Long>(font.size()), 0,
                                 &face), 0);
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(font.data()), static_cast<int>(font.size()));
    GHash* names = ttf.getNameToGID();
    ASSERT_NE(names, nullptr);
    int matched = 0;
    // The first three standard names are left out: glyph 0 cannot be told from a missing name, and
    // fonts give the next two other names.
    for (int i = 3; i < kMacGlyphNameCount; ++i) {
        void* gid = names->lookup(macGlyphNames[i]);
        // A standard name this font does not use is passed over; the count at the end keeps such
        // gaps from emptying the test.
        if (gid == nullptr) {
            continue;
        }
        char name[64];
        // The check goes full circle: our table turns the name into a glyph, and FreeType must
        // turn that glyph back into the same name.
        ASSERT_EQ(FT_Get_Glyph_Name(face, static_cast<FT_UInt>(reinterpret_cast<intptr_t>(gid)),
                                    name, sizeof(name)), 0);
        EXPECT_STREQ(name, macGlyphNames[i]);
        ++matched;
    }
    EXPECT_GT(matched, 200);
    delete names;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(TrueType, ShortLocaThatWouldOverflowKeepsItsOrder)
{
    // 21,845 glyphs of 6 bytes fill a short loca; padded to 4 bytes each they would need
    // positions beyond 2 x 65535.
    const int n = 21845;
    // Six bytes each make 131,070 bytes, stored in the end entry as 65535, the largest a short
    // entry can hold. Padded to 8 bytes each they would need 174,760, or 87,380 halved.
    std::vector<Bytes> glyphs(n, Bytes{1, 2, 3, 4, 5, 6});
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) {
        order[i] = i;
    }
    // Glyph 1 now lies at 12 and glyph 2 at 6. Such an unsorted loca would be rewritten if the
    // result still fitted.
    std::swap(order[1], order[2]);
    // Built by hand because glyf_tables pads each glyph to 4 bytes, which this case must avoid.
    Glyf g;
    std::vector<uint32_t> offsets(n + 1);
    for (int id : order) {
        offsets[id] = static_cast<uint32_t>(g.glyf.size());
        g.glyf.insert(g.glyf.end(), glyphs[id].begin(), glyphs[id].end());
    }
    offsets[n] = static_cast<uint32_t>(g.glyf.size());
    for (uint32_t o : offsets) {
        put16(&g.loca, o / 2);
    }
    const Written w = write(make_ttf(base_tables(n, g, 0)));
    // Both tables must come back untouched: new offsets without the glyph data in the same order,
    // or the reverse, would point at the wrong glyphs.
    EXPECT_EQ(w.table("loca"), g.loca);
    EXPECT_EQ(w.table("glyf"), g.glyf);
    expect_loadable(w);
}

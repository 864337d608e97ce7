// Character-to-Unicode maps from ToUnicode CMaps and map files, the resident output maps, and
// the caches of both families.
#include "CFont.h"
#include "CharCodeToUnicode.h"
#include "GString.h"
#include "UnicodeMap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The local buffer has eight entries, so size must not go above 8. The vector is cut to the count
// that mapToUnicode returns, which makes an unmapped code an empty vector that the tests can
// compare with {}.
std::vector<uint32_t> values_of(const CharCodeToUnicode* map, uint32_t code, int size = 8)
{
    uint32_t u[8] = {};
    const int n = map->mapToUnicode(code, u, size);
    return std::vector<uint32_t>(u, u + n);
}

// The caller gets one reference and has to drop it with decRefCnt. The buffer dies on return, so a
// map must not depend on the text after parsing. Because the text passes through c_str, it would
// end at an embedded NUL.
CharCodeToUnicode* parse(const std::string& text, int nBits)
{
    GString buffer(text.c_str());
    return CharCodeToUnicode::parseCMap(&buffer, nBits, nullptr);
}

// The string is built from the returned count and not from a terminator, so output with zero bytes
// in it survives, as the five-byte code for 0xFB01 below needs. Keep size at 16 or less, the
// length of the buffer.
std::string bytes_of(const UnicodeMap* map, uint32_t u, int size)
{
    char out[16];
    const int n = map->mapUnicode(u, out, size);
    return std::string(out, out + n);
}

std::string temp_file(const std::string& text)
{
    // mkstemp writes the generated name over the six X characters, so this has to be a writable
    // array. The caller removes the file.
    char path[] = "/tmp/kvmapXXXXXX";
    const int fd = mkstemp(path);
    FILE* file = fdopen(fd, "w");
    std::fputs(text.c_str(), file);
    // Closing flushes the text to disk before a parser opens the same path by name.
    std::fclose(file);
    return path;
}

}  // namespace

TEST(ToUnicode, CharsRangesAndArrays)
{
    CharCodeToUnicode* map = parse(
        "/CIDInit /ProcSet findresource begin\n"
        "2 beginbfchar\n<41> <00C5>\n<42> <00660069>\nendbfchar\n"
        "1 beginbfrange\n<20> <22> <0041>\nendbfrange\n"
        "1 beginbfrange\n<60> <63> [<0061> /notahex <0063>]\nendbfrange\n"
        "1 beginbfchar\n<4142> <0058>\nendbfchar\n",  // a 16-bit source in an 8-bit map
        8);
    EXPECT_EQ(values_of(map, 0x41), std::vector<uint32_t>{0xC5});
    EXPECT_EQ(values_of(map, 0x42), (std::vector<uint32_t>{0x66, 0x69}));
    // With room for fewer values than the list holds, the front of the list is returned and its
    // length is cut, down to nothing for size 0.
    EXPECT_EQ(values_of(map, 0x42, 1), std::vector<uint32_t>{0x66});
    EXPECT_EQ(values_of(map, 0x42, 0), std::vector<uint32_t>{});
    EXPECT_EQ(values_of(map, 0x20), std::vector<uint32_t>{0x41});
    // A range adds the distance from its first code to the destination: 0x22 - 0x20 = 2, so 0x41
    // becomes 0x43.
    EXPECT_EQ(values_of(map, 0x22), std::vector<uint32_t>{0x43});
    // Array entries are matched by position. 0x60 takes the first entry, 0x61 takes the slot of
    // the token that is not hex and stays unmapped, and 0x62 still gets the third entry.
    EXPECT_EQ(values_of(map, 0x60), std::vector<uint32_t>{0x61});
    EXPECT_EQ(values_of(map, 0x61), std::vector<uint32_t>{});  // used up by the bad token
    EXPECT_EQ(values_of(map, 0x62), std::vector<uint32_t>{0x63});
    EXPECT_EQ(values_of(map, 0x63), std::vector<uint32_t>{});  // the list ended first
    // The four-digit source 0x4142 did not make the 8-bit map grow, and a lookup past the length
    // gives an empty result instead of reading outside the table.
    EXPECT_EQ(map->getLength(), 256u);
    EXPECT_EQ(values_of(map, 0x1000), std::vector<uint32_t>{});
    map->decRefCnt();
}

TEST(ToUnicode, LongDestinationsAndGrowth)
{
    CharCodeToUnicode* map = parse(
        "1 beginbfchar\n<0001> <D835DC00>\nendbfchar\n"
        "1 beginbfchar\n<0002> <" + std::string(40, '1') + ">\nendbfchar\n"
        "1 beginbfrange\n<0010> <0011> <00410042>\nendbfrange\n"
        "1 beginbfchar\n<01F5> <0030>\nendbfchar\n",
        16);
    EXPECT_EQ(values_of(map, 1), (std::vector<uint32_t>{0xD835, 0xDC00}));  // not combined
    // Forty digits are ten values of four digits. Eight come back, which is also the most that
    // values_of can ask for, so this checks the limit on output and not how many the map stored.
    EXPECT_EQ(values_of(map, 2).size(), 8u);
    // Only the last value of a list moves with the code: 0x11 - 0x10 = 1 turns 0x42 into 0x43
    // while 0x41 stays.
    EXPECT_EQ(values_of(map, 0x11), (std::vector<uint32_t>{0x41, 0x43}));  // offset on the last
    // The highest source is 0x1F5, or 501, and the table ends at 512 entries. A 16-bit map
    // therefore grows on demand and does not start with 65,536 entries.
    EXPECT_EQ(map->getLength(), 512u);
    EXPECT_EQ(values_of(map, 0x1F5), std::vector<uint32_t>{0x30});
    map->decRefCnt();
}

TEST(ToUnicode, LaterMappingsAndSetMapping)
{
    CharCodeToUnicode* map = parse(
        "1 beginbfchar\n<41> <00410042>\nendbfchar\n"
        "1 beginbfchar\n<41> <00430044>\nendbfchar\n",
        8);
    EXPECT_EQ(values_of(map, 0x41), (std::vector<uint32_t>{0x41, 0x42}));  // first list wins
    GString more("1 beginbfchar\n<41> <0058>\nendbfchar\n");
    // Merging changes the map in place, so the pointer stays valid and the other codes keep their
    // values.
    map->mergeCMap(&more, 8, nullptr);
    EXPECT_EQ(values_of(map, 0x41), std::vector<uint32_t>{0x58});  // a single value wins
    const uint32_t two[2] = {0x31, 0x32};
    map->setMapping(0x50, two, 2);
    EXPECT_EQ(values_of(map, 0x50), (std::vector<uint32_t>{0x31, 0x32}));
    // Setting one value where a list of two stood must also retire that list, or the lookup would
    // go on returning 0x31 and 0x32.
    map->setMapping(0x50, two, 1);
    EXPECT_EQ(values_of(map, 0x50), std::vector<uint32_t>{0x31});
    map->setMapping(0x5000, two, 1);  // beyond the map: ignored
    EXPECT_EQ(values_of(map, 0x5000), std::vector<uint32_t>{});
    map->decRefCnt();

    uint32_t table[256] = {};
    table[0x41] = 0x41;
    CharCodeToUnicode* simple = CharCodeToUnicode::make8BitToUnicode(table);
    EXPECT_EQ(values_of(simple, 0x41), std::vector<uint32_t>{0x41});
    EXPECT_EQ(simple->getTag(), nullptr);
    simple->decRefCnt();
}

TEST(ToUnicode, RepeatedWideRangesOfListsStayQuick)
{
    // A few bytes of text can name 65,536 lists; said again and again they must neither pile up
    // nor slow the lookup: parsing and looking up lists costs about what single values cost.
    auto ranges = [](const char* destination) {
        // Code 5 gets its own list before the ranges, so that the check at the end can tell
        // whether any of the forty repeats replaced it.
        std::string text = "1 beginbfchar\n<0005> <00310032>\nendbfchar\n";
        for (int k = 0; k < 40; ++k) {
            text += std::string("1 beginbfrange\n<0000> <FFFF> ") + destination + "\nendbfrange\n";
        }
        return text;
    };
    // The time covers parsing, 65,536 lookups and the release of the map, so a cost hidden in any
    // of the three shows. Counting the hits also proves that no code was dropped to gain speed.
    auto parse_and_look_up = [](const std::string& text, int* found) {
        const auto start = std::chrono::steady_clock::now();
        CharCodeToUnicode* map = parse(text, 16);
        uint32_t u[8];
        *found = 0;
        for (uint32_t code = 0; code <= 0xFFFF; ++code) {
            *found += map->mapToUnicode(code, u, 8) > 0 ? 1 : 0;
        }
        map->decRefCnt();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int found = 0;
    // Single values set the baseline on the same machine, which keeps the limit below free of
    // absolute speeds. If they take 0.02 s, the lists may take 10 * 0.02 + 0.05 = 0.25 s.
    const double single = parse_and_look_up(ranges("<0041>"), &found);
    EXPECT_EQ(found, 0x10000);
    const double lists = parse_and_look_up(ranges("<00410042>"), &found);
    EXPECT_EQ(found, 0x10000);
    EXPECT_LT(lists, 10 * single + 0.05);

    CharCodeToUnicode* map = parse(ranges("<00410042>"), 16);
    EXPECT_EQ(values_of(map, 5), (std::vector<uint32_t>{0x31, 0x32}));  // the first list stays
    EXPECT_EQ(values_of(map, 0x1234), (std::vector<uint32_t>{0x41, 0x42 + 0x1234}));
    map->decRefCnt();
}

TEST(ToUnicode, MalformedTextIsSkipped)
{
    const char* texts[] = {
        "beginbfchar <41>",
        "beginbfrange <41> <42>",
        "beginbfrange <41> <FF> [",
        "1 beginbfchar\n<4> <0041>\n<41> 0041\n<zz> <0041>\nendbfchar",
        "beginbfrange <FF> <00> <0041> endbfrange",
        "usecmap",
        "",
    };
    // The map is used without a null check, so parseCMap has to return a usable one for each of
    // these texts, the empty one included.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CharCodeToUnicode* map = parse(text, 8);
        EXPECT_EQ(values_of(map, 0x41), std::vector<uint32_t>{});
        map->decRefCnt();
    }
}

TEST(MapFiles, CIDAndUnicodeToUnicodeFiles)
{
    // The line number, counted from zero, is the CID. The blank line and the bad line still count,
    // so 3042 on the fifth line belongs to CID 4 and the length is 5.
    const std::string cidPath = temp_file("0020\n0041\n\nzz\n3042\n");
    GString cidFile(cidPath.c_str());
    GString collection("Adobe-Japan1");
    CharCodeToUnicode* cid = CharCodeToUnicode::parseCIDToUnicode(&cidFile, &collection);
    ASSERT_NE(cid, nullptr);
    EXPECT_EQ(cid->getLength(), 5u);
    EXPECT_EQ(values_of(cid, 1), std::vector<uint32_t>{0x41});
    EXPECT_EQ(values_of(cid, 3), std::vector<uint32_t>{});
    EXPECT_EQ(values_of(cid, 4), std::vector<uint32_t>{0x3042});
    EXPECT_TRUE(cid->match(&collection));
    cid->decRefCnt();

    // The first number on a line is the source and the rest are its destination, so F001 maps to
    // two values.
    const std::string uPath = temp_file("0041 0061\nF001 0066 0069\nbad line\n"
                                        "FFFFFFFF 0041\n2000 zz\n");
    GString uFile(uPath.c_str());
    CharCodeToUnicode* u2u = CharCodeToUnicode::parseUnicodeToUnicode(&uFile);
    ASSERT_NE(u2u, nullptr);
    // The length is one more than the highest accepted source, 0xF001 + 1. The line for FFFFFFFF
    // must be dropped, since it would otherwise set the size of the table.
    EXPECT_EQ(u2u->getLength(), 0xF002u);
    EXPECT_EQ(values_of(u2u, 0x41), std::vector<uint32_t>{0x61});
    EXPECT_EQ(values_of(u2u, 0xF001), (std::vector<uint32_t>{0x66, 0x69}));
    u2u->decRefCnt();
    std::remove(cidPath.c_str());
    std::remove(uPath.c_str());

    GString missing("/nonexistent/file");
    EXPECT_EQ(CharCodeToUnicode::parseCIDToUnicode(&missing, &collection), nullptr);
    EXPECT_EQ(CharCodeToUnicode::parseUnicodeToUnicode(&missing), nullptr);
}

TEST(MapCaches, LeastRecentlyUsedGoes)
{
    // Five maps go into four places, so adding tag4 pushes out tag0, the one left unused the
    // longest.
    CharCodeToUnicodeCache cache(4);
    const std::string path = temp_file("0041\n");
    GString file(path.c_str());
    std::vector<CharCodeToUnicode*> maps;
    for (int i = 0; i < 5; ++i) {
        GString tag(("tag" + std::to_string(i)).c_str());
        CharCodeToUnicode* map = CharCodeToUnicode::parseCIDToUnicode(&file, &tag);
        // The cache holds a reference of its own, and the one from parsing stays with the test
        // until the loop at the end.
        cache.add(map);
        maps.push_back(map);
    }
    GString tag0("tag0");
    GString tag1("tag1");
    EXPECT_EQ(cache.getCharCodeToUnicode(&tag0), nullptr);
    CharCodeToUnicode* found = cache.getCharCodeToUnicode(&tag1);
    EXPECT_EQ(found, maps[1]);
    // A hit comes with a new reference for the caller, which is released here apart from the one
    // kept in maps.
    found->decRefCnt();
    GString untagged("x");
    EXPECT_EQ(cache.getCharCodeToUnicode(&untagged), nullptr);
    for (CharCodeToUnicode* map : maps) {
        map->decRefCnt();  // tag0 dies here; the others live on in the cache
    }
    std::remove(path.c_str());
}

TEST(UnicodeOutput, FunctionsAndRanges)
{
    // size is the room offered in bytes. An empty want stands both for a value without a mapping
    // and for output that does not fit, since neither may leave partial bytes.
    struct Case { const char* map; uint32_t u; int size; std::string want; };
    // In the ranges the offset carries over to the output code: 0x2469 - 0x2460 = 9, and 0xac + 9
    // = 0xb5. UCS-2 output puts the high byte first, so 0x3042 gives 0x30 and then 0x42.
    const Case cases[] = {
        {"UTF-8", 0xE9, 1, ""},           {"UTF-8", 0xE9, 2, "\xc3\xa9"},
        {"UTF-8", 0x20AC, 3, "\xe2\x82\xac"}, {"UTF-8", 0x1F600, 4, "\xf0\x9f\x98\x80"},
        {"UTF-8", 0x110000, 8, ""},       {"UTF-8", 0x41, 1, "A"},
        {"UCS-2", 0x10000, 8, ""},        {"UCS-2", 0x3042, 2, "\x30\x42"},
        {"UCS-2", 0x3042, 1, ""},
        {"Latin1", 0x2026, 3, "..."},     {"Latin1", 0x2026, 2, ""},
        {"Latin1", 0xE9, 1, "\xe9"},      {"Latin1", 0xA0, 1, " "},
        {"Latin1", 0x152, 2, "OE"},       {"Latin1", 0x2013, 1, "\xad"},
        {"Latin1", 0x2014, 2, "--"},      {"Latin1", 0x2122, 2, "TM"},
        {"Latin1", 0xFB03, 3, "ffi"},     {"Latin1", 0xF7E0, 1, "\xc0"},
        {"Latin1", 0xAD, 4, ""},          {"Latin1", 0x0A, 1, "\n"},
        {"Latin1", 0x3042, 4, ""},        {"Latin1", 0x01, 4, ""},
        {"ASCII7", 0xC0, 1, "A"},         {"ASCII7", 0xE9, 1, "e"},
        {"ASCII7", 0xC6, 2, "AE"},        {"ASCII7", 0xA9, 3, "(c)"},
        {"ASCII7", 0xBD, 3, "1/2"},       {"ASCII7", 0xD7, 1, "x"},
        {"ASCII7", 0x60, 4, ""},          {"ASCII7", 0x7E, 1, "~"},
        {"Symbol", 0x3B1, 1, "a"},        {"Symbol", 0x2022, 1, "\xb7"},
        {"Symbol", 0x20, 1, " "},
        {"ZapfDingbats", 0x2701, 1, "\x21"}, {"ZapfDingbats", 0x2704, 1, "\x24"},
        {"ZapfDingbats", 0x2460, 1, "\xac"}, {"ZapfDingbats", 0x2469, 1, "\xb5"},
        {"ZapfDingbats", 0x20, 1, " "},
    };
    CFont font;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " " + std::to_string(c.u));
        GString name(c.map);
        EXPECT_EQ(bytes_of(font.getResidentUnicodeMap(&name), c.u, c.size), c.want);
    }
}

// A configuration whose Unicode map files are texts in memory.
class MapFileFont : public CFont {
public:
    std::string text;
    // Counts the files handed out, which lets a test see whether a second request was answered
    // from the cache.
    int opened = 0;
    FILE* getUnicodeMapFile(GString* name) override
    {
        if (name->cmp("Custom") != 0 && name->cmp("Other") != 0) {
            return nullptr;
        }
        ++opened;
        // Writing leaves the position at the end, so without the rewind the reader would find
        // nothing. A tmpfile vanishes when it is closed.
        FILE* file = std::tmpfile();
        std::fputs(text.c_str(), file);
        std::rewind(file);
        return file;
    }
};

TEST(UnicodeOutput, MapFileRangesAndExtras)
{
    MapFileFont font;
    // Three fields are first, last and output code, and two fields are one character and its code.
    // For 0x41 the first line gives 0x20 + (0x41 - 0x20) = 0x41, the letter A. The line with 1234
    // alone has no output code.
    font.text = "0020 007e 20\n00a0 a0\n3042 82a0\nfb01 0066006900\n1234\n"
                "2000 2001 0102030405\n";
    GString custom("Custom");
    UnicodeMap* map = font.getUnicodeMap(&custom);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->isUnicode());
    EXPECT_EQ(bytes_of(map, 0x41, 4), "A");
    EXPECT_EQ(bytes_of(map, 0xA0, 4), "\xa0");
    EXPECT_EQ(bytes_of(map, 0x3042, 4), "\x82\xa0");
    EXPECT_EQ(bytes_of(map, 0x3042, 1), "");
    // The length is given because the literal begins with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(bytes_of(map, 0xFB01, 8), std::string("\x00\x66\x00\x69\x00", 5));
    EXPECT_EQ(bytes_of(map, 0xFB01, 4), "");
    EXPECT_EQ(bytes_of(map, 0x2000, 8), "");  // a long code on a range line is refused
    // The second request returns the same object with one more reference, so both pointers are
    // released below.
    UnicodeMap* again = font.getUnicodeMap(&custom);
    EXPECT_EQ(again, map);
    EXPECT_EQ(font.opened, 1);
    again->decRefCnt();
    map->decRefCnt();
}

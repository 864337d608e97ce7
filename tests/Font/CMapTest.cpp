// CMaps and the PostScript tokenizer: tokens, Identity decoding, CMap files read through a
// configuration that finds them, the cache's order, and hostile files (code spaces that are
// too wide or too long, CMaps that use themselves).
#include "CFont.h"
#include "CMap.h"
#include "GString.h"
#include "PSTokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A configuration whose CMap folder is a set of texts in memory.
class FixtureFont : public CFont {
public:
    // CMap name to file text. A test fills this in before it asks for the CMap, and a CMap named
    // by usecmap needs its own entry here too. The collection plays no part in the lookup.
    std::map<std::string, std::string> files;
    // Counts only the lookups that found a text. A CMap served from the cache leaves it unchanged,
    // which is how the cache test tells a hit from a fresh read.
    int opened = 0;
    FILE* findCMapFile(GString* /*collection*/, GString* cMapName) override
    {
        auto it = files.find(cMapName->getCString());
        if (it == files.end()) {
            return nullptr;
        }
        ++opened;
        // A real stream is needed because the interface hands out a FILE*. The temporary file
        // vanishes when it is closed, so nothing is left on disk.
        FILE* file = std::tmpfile();
        std::fwrite(it->second.data(), 1, it->second.size(), file);
        // The write leaves the position at the end. Without the rewind a reader would see an empty
        // file, and C requires a repositioning between writing and reading the same stream.
        std::rewind(file);
        return file;
    }
};

// Drains the tokenizer into a list. The tokenizer reads through the address of cursor, so cursor
// has to outlive it. Each token's reported length must match its terminated text, and the call
// that finds no more input must set the length to 0.
std::vector<std::string> tokens_of(const char* text)
{
    const char* cursor = text;
    PSTokenizer tokenizer(getCharFromString, &cursor);
    std::vector<std::string> out;
    char buffer[256];
    int length = 0;
    while (tokenizer.getToken(buffer, sizeof(buffer), &length)) {
        EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
        out.push_back(buffer);
    }
    EXPECT_EQ(length, 0);
    return out;
}

// Passes the length explicitly, so codes may contain zero bytes.
uint32_t cid_of(const CMap* cmap, std::initializer_list<unsigned char> bytes, int* used)
{
    std::string s(bytes.begin(), bytes.end());
    return cmap->getCID(s.data(), static_cast<int>(s.size()), used);
}

// The two-byte range gives 0x8140 the CID 633 and 0x817E the CID 633 + 0x3E = 695. The one-byte
// range lies outside the declared code space on purpose: 0x41 and 0x42 must still decode, to 7 and
// 8.
const char* kJisLike =
    "%!PS-Adobe-3.0 Resource-CMap\n"
    "/CMapName /Test-H def\n"
    "1 begincodespacerange\n<8140> <9FFC>\nendcodespacerange\n"
    "2 begincidrange\n<8140> <817e> 633\n<41> <42> 7\nendcidrange\n"
    "endcmap\n";

}  // namespace

TEST(PSTokenizer, TokensOfEverySyntax)
{
    const std::vector<std::string> want = {"/WMode", "1", "def", "(a\\)b)", "<0A0B>", "[",
                                           "x", "]", "{", "}"};
    // An escaped parenthesis does not close the string and keeps its backslash. Brackets and
    // braces are tokens of their own, even with no space around them.
    EXPECT_EQ(tokens_of("/WMode 1 def % a comment\n(a\\)b) <0A0B>[x] {}"), want);
    EXPECT_EQ(tokens_of("  % only a comment"), std::vector<std::string>{});
    // Input that ends inside a string still yields what was read, without a closing parenthesis.
    EXPECT_EQ(tokens_of("(open string"), std::vector<std::string>{"(open string"});
    EXPECT_EQ(tokens_of("a/b"), (std::vector<std::string>{"a", "/b"}));
}

TEST(PSTokenizer, HighBytesAreCharactersAndLongTokensAreCut)
{
    // Where char is signed, 0xE9 is negative; it must be taken neither for the end of input nor
    // for a separator.
    const char text[] = {'\xe9', 'a', ' ', 'b', '\0'};
    // The literal is split because the hex escape would otherwise swallow the following a as
    // another digit.
    EXPECT_EQ(tokens_of(text), (std::vector<std::string>{"\xe9" "a", "b"}));

    std::string longToken(600, 'x');
    std::string hex = "<" + std::string(600, 'A') + ">";
    const std::string text2 = longToken + " next " + hex + " last";
    const char* cursor = text2.c_str();
    PSTokenizer tokenizer(getCharFromString, &cursor);
    char buffer[16];
    int length = 0;
    ASSERT_TRUE(tokenizer.getToken(buffer, sizeof(buffer), &length));
    // The 16-byte buffer holds 15 characters and the terminator. The other 585 are consumed as
    // well, so the following token is "next" and not the remainder.
    EXPECT_EQ(length, 15);
    ASSERT_TRUE(tokenizer.getToken(buffer, sizeof(buffer), &length));
    EXPECT_STREQ(buffer, "next");
    ASSERT_TRUE(tokenizer.getToken(buffer, sizeof(buffer), &length));
    // A cut hex string comes out one character shorter than a cut plain token, and its tail is
    // skipped too.
    EXPECT_EQ(length, 14);
    ASSERT_TRUE(tokenizer.getToken(buffer, sizeof(buffer), &length));
    EXPECT_STREQ(buffer, "last");
}

TEST(CMap, IdentityDecoding)
{
    CFont font;
    GString collection("Adobe-Identity");
    GString name("Identity-H");
    CMap* cmap = font.getCMap(&collection, &name);
    ASSERT_NE(cmap, nullptr);
    int used = 0;
    EXPECT_EQ(cid_of(cmap, {0x30, 0x42}, &used), 0x3042u);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(cid_of(cmap, {0x30}, &used), 0u);
    EXPECT_EQ(used, 2);  // the caller's loop ends on a length that is no longer positive
    // The caller holds its own reference from getCMap and gives it back while the font still
    // exists.
    cmap->decRefCnt();
}

TEST(CMap, ParsedCodeSpaceAndCIDRanges)
{
    FixtureFont font;
    font.files["Test-H"] = kJisLike;
    GString collection("Adobe-Japan1");
    GString name("Test-H");
    CMap* cmap = font.getCMap(&collection, &name);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cmap->getWMode(), 0);
    struct Case { std::vector<unsigned char> bytes; uint32_t cid; int used; const char* why; };
    const Case cases[] = {
        {{0x81, 0x40}, 633, 2, "start of the range"},
        {{0x81, 0x7E}, 695, 2, "end of the range"},
        {{0x81, 0x7F}, 0, 2, "inside the code space, no CID range"},
        {{0x81}, 0, 1, "incomplete character at the end"},
        {{0x41}, 7, 1, "one-byte leaf set by a one-byte range"},
        {{0x43}, 0, 1, "one-byte leaf outside every range"},
        {{0x9F, 0x40}, 0, 2, "last first byte of the code space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts at a value no case expects, so a call that leaves it untouched fails.
        int used = -1;
        const std::string s(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(cmap->getCID(s.data(), static_cast<int>(s.size()), &used), c.cid);
        EXPECT_EQ(used, c.used);
    }
    int used = -1;
    EXPECT_EQ(cmap->getCID("", 0, &used), 0u);
    // Empty input consumes nothing, so a loop that advances by this count must also stop on the
    // remaining length.
    EXPECT_EQ(used, 0);
    cmap->decRefCnt();
}

TEST(CMap, WModeAndUseCMapMerge)
{
    FixtureFont font;
    font.files["Base-H"] = kJisLike;
    // Base-H alone would give 0x8141 the CID 634; the range read after usecmap replaces just that
    // code. The base text sets no WMode, so the 1 comes from here.
    font.files["Derived-V"] =
        "/Base-H usecmap\n/WMode 1 def\n"
        "1 begincidrange\n<8141> <8141> 9000\nendcidrange\n";
    GString collection("Adobe-Japan1");
    GString name("Derived-V");
    CMap* cmap = font.getCMap(&collection, &name);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cmap->getWMode(), 1);
    int used = 0;
    EXPECT_EQ(cid_of(cmap, {0x81, 0x40}, &used), 633u);   // from the used CMap
    EXPECT_EQ(cid_of(cmap, {0x81, 0x41}, &used), 9000u);  // its own range wins
    cmap->decRefCnt();
}

TEST(CMap, TextOfAStreamWithRangesAcrossFirstBytesAndIdentityBelow)
{
    // A CMap given by a stream's text: a range that runs over into the next first byte, single
    // codes, and the Identity CMap named by usecmap under codes it does not set itself.
    CFont font;
    GString collection("Adobe-Identity");
    GString name("Embedded");
    GString text("/Identity-H usecmap 1 begincidrange <81FE> <8201> 100 endcidrange "
                 "1 begincidchar <0041> 7 endcidchar");
    CMap* cmap = font.parseCMapText(&collection, &name, &text, nullptr, 1);
    ASSERT_NE(cmap, nullptr);
    EXPECT_EQ(cmap->getWMode(), 1) << "from the stream's dictionary";
    struct Case { std::vector<unsigned char> bytes; uint32_t cid; };
    // The range covers four codes, 0x81FE to 0x8201, and its CIDs keep counting from 101 to 102 as
    // the first byte changes. 0x8202 lies just past it and falls back to Identity, while 0x0041
    // gives 7 instead of Identity's 0x41.
    for (const Case& c : {Case{{0x81, 0xFE}, 100}, Case{{0x81, 0xFF}, 101},
                          Case{{0x82, 0x00}, 102}, Case{{0x82, 0x01}, 103},
                          Case{{0x82, 0x02}, 0x8202}, Case{{0x00, 0x41}, 7},
                          Case{{0x30, 0x42}, 0x3042}}) {
        int used = 0;
        const std::string s(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(cmap->getCID(s.data(), 2, &used), c.cid) << int(c.bytes[0]) << " " << int(c.bytes[1]);
        EXPECT_EQ(used, 2);
    }
    cmap->decRefCnt();
}

TEST(CMap, CacheKeepsFourMostRecent)
{
    FixtureFont font;
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (const char* n : names) {
        font.files[n] = kJisLike;
    }
    GString collection("Adobe-Japan1");
    for (const char* n : names) {
        GString name(n);
        CMap* cmap = font.getCMap(&collection, &name);
        ASSERT_NE(cmap, nullptr);
        // Dropping the caller's reference must not drop the cached CMap, or the lookup of B below
        // would open its file again.
        cmap->decRefCnt();
    }
    EXPECT_EQ(font.opened, 5);
    GString b("B");
    // B has to be checked before A: loading A first would push out B, by then the oldest of the
    // four, and this lookup would miss.
    CMap* again = font.getCMap(&collection, &b);  // still cached
    again->decRefCnt();
    EXPECT_EQ(font.opened, 5);
    GString a("A");
    again = font.getCMap(&collection, &a);  // the fifth pushed it out
    again->decRefCnt();
    EXPECT_EQ(font.opened, 6);
}

TEST(CMap, HostileFilesStayBounded)
{
    struct Case { const char* text; const char* why; };
    const Case cases[] = {
        {"1 begincodespacerange\n<00000000> <FFFFFFFF>\nendcodespacerange\n"
         "1 begincidrange\n<00000000> <000000FF> 1\nendcidrange\n",
         "a 4-byte code space of every value"},
        {"1 begincodespacerange\n<0000000000> <FFFFFFFFFF>\nendcodespacerange\n",
         "5-byte codes"},
        {"1 begincodespacerange\n<0000000000000000> <FFFFFFFFFFFFFFFF>\nendcodespacerange\n",
         "8-byte codes, a 64-bit shift"},
        {"/Self-H usecmap\n", "a CMap that uses itself"},
        {"1 begincidrange\n<8140> <817e> 1\nendcidrange\n", "a CID range without code space"},
        {"begincodespacerange <81", "truncated in a range"},
        {"1 begincidrange\n<zz> <zz> 5\n<41> <41>\n", "bad hex and a short triple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FixtureFont font;
        // Every text is stored under the same name, so the usecmap case asks for the very file
        // being parsed.
        font.files["Self-H"] = c.text;
        GString collection("X");
        GString name("Self-H");
        CMap* cmap = font.getCMap(&collection, &name);
        // Malformed text still has to give a usable CMap, not null.
        ASSERT_NE(cmap, nullptr);
        int used = 0;
        const char bytes[] = {'\0', '\0', '\0', '\x10', '\x41'};
        (void)cmap->getCID(bytes, 5, &used);
        // The CID is left open, but at least one byte must be consumed so that a decoding loop
        // advances, and no more than the five supplied. Since used starts at 0, an unset count
        // fails here.
        EXPECT_GE(used, 1);
        EXPECT_LE(used, 5);
        cmap->decRefCnt();
    }
}

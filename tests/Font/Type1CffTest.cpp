// Type 1 and compact font programs: small programs made here for each table format and each
// broken case, and the installed URW programs checked against FreeType.
#include "CffFixture.h"
#include "TestCidCff.h"
#include "FontEncodingTables.h"
#include "FontProgramTables.h"
#include "Type1CFontFile.h"
#include "Type1FontFile.h"
#include "cff.h"
#include "gmem.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TYPE1_TABLES_H

#include <cmath>
#include <string>

using namespace fontfix;

namespace {

// Builds small Type 1 and CFF programs as byte vectors, feeds them to three readers and compares
// what comes back with values worked out by hand, the built-in encoding tables or FreeType. The
// helpers turn tables into a whole program: make_cff lays the tables out and the topDict callback
// asks it for their offsets by name. Type1FontFile and Type1CFontFile are checked through names
// and encodings, Cff through the structure it records. In the last tests, the charset offset found
// by Cff is handed to Type1CFontFile, so both must parse the same bytes.
const char* as_chars(const Bytes& b)
{
    // The pointer refers into the vector and the data has no terminating zero, so the Bytes object
    // must stay alive and unchanged while the pointer is used, and the length has to travel with
    // it.
    return reinterpret_cast<const char*>(b.data());
}

int size_of(const Bytes& b)
{
    return static_cast<int>(b.size());
}

// CharStrings of n glyphs (each one endchar).
Bytes charstrings(int n)
{
    // 14 is the Type 2 endchar operator, the shortest complete glyph program. The number of INDEX
    // entries is what gives the font its glyph count.
    return cff_index(std::vector<Bytes>(static_cast<size_t>(n), Bytes{14}));
}

// A simple program: charset, Encoding and CharStrings at the given tables.
Bytes simple_cff(const Bytes& charset, const Bytes& encoding, int nGlyphs,
                 std::vector<Bytes> strings = {})
{
    CffLayout layout;
    layout.strings = std::move(strings);
    layout.tables = {{"charset", charset}, {"encoding", encoding},
                     {"charstrings", charstrings(nGlyphs)}};
    // Offsets are known only once the layout is settled, so the Top DICT is produced by a callback
    // that looks each table up by name. Operands precede their operator: 15 is charset, 16
    // Encoding, 17 CharStrings and 5 FontBBox, here -100 -100 1000 900.
    layout.topDict = [](const std::function<int(const std::string&)>& at) {
        return dict({op_int(at("charset")), op(15), op_int(at("encoding")), op(16),
                     op_int(at("charstrings")), op(17), op_small(-100), op_small(-100),
                     op_int(1000), op_int(900), op(5)});
    };
    return make_cff(layout);
}

// Maps an unset (null) code to an empty string, so absent names can be compared like any other.
// Tests that must tell null from an empty name look at the array entry directly.
std::string name_at(char** encoding, int code)
{
    return encoding[code] != nullptr ? encoding[code] : "";
}

}  // namespace

TEST(Type1, NameAndEncodingArray)
{
    // Mixes LF, CRLF and lone CR line ends. Code 300 does not fit the 256 entries and has to be
    // skipped without losing the entry for 7 on the same line. Reading stops at the "def" after
    // code 68, so 69 stays unset.
    const std::string text =
        "%!PS-AdobeFont-1.0: Test 001\n"
        "/FontName /ABCDEF+Minion-Regular def\r\n"
        "/Encoding 256 array\r"
        "0 1 255 {1 index exch /.notdef put} for\n"
        "dup 65 /A put\n"
        "  dup 66 /B put dup 67 /C put\n"   // several entries on one line
        "\tdup 300 /Big put dup 7 /seven\n"
        "dup 68 /D put readonly def\n"
        "dup 69 /E put\n"
        "currentfile eexec\n";
    Type1FontFile font(text.data(), static_cast<int>(text.size()));
    ASSERT_NE(font.getName(), nullptr);
    EXPECT_STREQ(font.getName(), "ABCDEF+Minion-Regular");
    char** encoding = font.getEncoding();
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(name_at(encoding, 65), "A");
    EXPECT_EQ(name_at(encoding, 66), "B");
    EXPECT_EQ(name_at(encoding, 67), "C");
    EXPECT_EQ(name_at(encoding, 7), "seven");
    EXPECT_EQ(name_at(encoding, 68), "D");  // the entry before "readonly def" counts
    EXPECT_EQ(name_at(encoding, 69), "");
    // The loop that puts .notdef everywhere is not carried out: codes without a dup entry stay
    // null rather than becoming ".notdef".
    EXPECT_EQ(encoding[0], nullptr);
}

TEST(Type1, StandardEncodingAndNothingFound)
{
    const std::string text = "/FontName /X def\n/Encoding StandardEncoding def\n";
    Type1FontFile font(text.data(), static_cast<int>(text.size()));
    char** encoding = font.getEncoding();
    ASSERT_NE(encoding, nullptr);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(name_at(encoding, i), standardEncoding[i] ? standardEncoding[i] : "");
    }
    // Four inputs without an encoding: no data, a key with nothing after it, a slash with no name,
    // and 5000 empty lines. Each must give a null array, not an array of null entries as for a
    // parsed but empty encoding.
    for (const std::string& bad : {std::string(), std::string("/FontName"),
                                   std::string("/FontName    /"), std::string(5000, '\n')}) {
        Type1FontFile empty(bad.data(), static_cast<int>(bad.size()));
        EXPECT_EQ(empty.getEncoding(), nullptr);
    }
    const std::string cut = "/FontName /Truncated";
    // The string holds 20 characters but only 17 are announced. The missing "ted" still lies in
    // memory right behind them, so a reader that ran past its length would return "Truncated" and
    // fail the comparison.
    Type1FontFile truncated(cut.data(), static_cast<int>(cut.size()) - 3);
    EXPECT_STREQ(truncated.getName(), "Trunca");  // never beyond the data
}

TEST(Type1, InstalledProgramsMatchTheirMetrics)
{
    const Bytes sans = read_file(kUrwType1);
    ASSERT_FALSE(sans.empty()) << kUrwType1;
    Type1FontFile font(as_chars(sans), size_of(sans));
    EXPECT_STREQ(font.getName(), "NimbusSans-Regular");
    ASSERT_NE(font.getEncoding(), nullptr);
    EXPECT_EQ(name_at(font.getEncoding(), 0x41), "A");
    // 0x27 tells the standard encoding from ASCII: it is quoteright here, where ASCII has the
    // straight quote.
    EXPECT_EQ(name_at(font.getEncoding(), 0x27), "quoteright");

    const Bytes symbol = read_file(kUrwSymbolType1);
    ASSERT_FALSE(symbol.empty());
    Type1FontFile sym(as_chars(symbol), size_of(symbol));
    EXPECT_STREQ(sym.getName(), "StandardSymbolsPS");
    char** encoding = sym.getEncoding();
    ASSERT_NE(encoding, nullptr);
    // Counts the codes that have a name in the reference table. Without the lower limit checked
    // after the loop, a nearly empty table compared with a nearly empty result would pass.
    int same = 0;
    for (int code = 0; code < 256; ++code) {
        if (code == 0x80 || code == 0xF0) {
            continue;  // this face keeps its logo at 0x80
        }
        EXPECT_EQ(name_at(encoding, code), symbolEncoding[code] ? symbolEncoding[code] : "")
            << code;
        same += symbolEncoding[code] != nullptr;
    }
    EXPECT_GT(same, 180);
}

TEST(Type1C, ExtraLeadingByteAndStandardEncoding)
{
    Bytes program = simple_cff(Bytes{0}, Bytes{0}, 3);
    // Encoding offset 0 selects the standard encoding: make the Top DICT say so.
    CffLayout layout;
    layout.tables = {{"charstrings", charstrings(3)}};
    layout.topDict = [](const std::function<int(const std::string&)>& at) {
        return dict({op_int(0), op(16), op_int(at("charstrings")), op(17)});
    };
    program = make_cff(layout);
    Bytes shifted = program;
    // Top DICT offsets count from the CFF header, so with one byte in front every table lies one
    // position later in the buffer than its offset says. The reader has to find the header first
    // and add that start to each offset; both variants must then give the same results.
    shifted.insert(shifted.begin(), 0x00);
    for (const Bytes* bytes : {&program, &shifted}) {
        Type1CFontFile font(as_chars(*bytes), size_of(*bytes));
        ASSERT_TRUE(font.isOk());
        EXPECT_STREQ(font.getName(), "TestFont");
        char** encoding = font.getEncoding();
        EXPECT_EQ(name_at(encoding, 0x41), "A");
        EXPECT_EQ(name_at(encoding, 0x27), "quoteright");
        EXPECT_EQ(encoding[0x80], nullptr);
    }
}

TEST(Type1C, CustomEncodingsAndCharsets)
{
    struct Case {
        const char* why;
        Bytes charset;
        Bytes encoding;
        int nGlyphs;
        // Pairs of code and expected glyph name. An empty name means the code must stay unset,
        // which checks that a range or count does not run one entry too far.
        std::vector<std::pair<int, std::string>> want;
    };
    // Glyph 0 is .notdef and is not listed, so charset 0,34,0,35 gives glyph 1 SID 34 (A) and
    // glyph 2 SID 35 (B). In ranges the last number counts the glyphs after the first: SID 66 with
    // 2 left is 66 to 68, a to c, and code 0x61 with 2 left is 0x61 to 0x63. The high bit in 0x80
    // announces a supplement, whose one entry maps code 0x20 straight to SID 0x187 = 391, the
    // first string of the font's own.
    const Case cases[] = {
        {"format 0 encoding over a format 0 charset of A and B", Bytes{0, 0, 34, 0, 35},
         Bytes{0, 2, 0x41, 0x42}, 3, {{0x41, "A"}, {0x42, "B"}, {0x43, ""}}},
        {"more codes than glyphs", Bytes{0, 0, 34, 0, 35}, Bytes{0, 4, 0x41, 0x42, 0x43, 0x44},
         3, {{0x41, "A"}, {0x42, "B"}, {0x43, ""}}},
        {"format 1 encoding, format 1 charset range", Bytes{1, 0, 66, 2},
         Bytes{1, 1, 0x61, 2}, 4, {{0x61, "a"}, {0x62, "b"}, {0x63, "c"}, {0x64, ""}}},
        {"format 2 charset", Bytes{2, 0, 34, 0, 1}, Bytes{0, 2, 0x30, 0x31}, 3,
         {{0x30, "A"}, {0x31, "B"}}},
        {"supplement with a custom string", Bytes{0, 0, 34, 0x01, 0x87},
         Bytes{0x80, 1, 0x41, 1, 0x20, 0x01, 0x87}, 3, {{0x41, "A"}, {0x20, "custom"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Bytes program = simple_cff(c.charset, c.encoding, c.nGlyphs,
                                         {str_bytes("custom")});
        Type1CFontFile font(as_chars(program), size_of(program));
        ASSERT_TRUE(font.isOk());
        char** encoding = font.getEncoding();
        for (const auto& [code, name] : c.want) {
            EXPECT_EQ(name_at(encoding, code), name) << code;
        }
    }
}

TEST(Type1C, StringsAndPredefinedCharsets)
{
    const Bytes program = simple_cff(Bytes{0}, Bytes{0, 0}, 1, {str_bytes("first"),
                                                                 str_bytes("second")});
    Type1CFontFile font(as_chars(program), size_of(program));
    char buffer[32];
    struct Case { int sid; const char* want; };
    // SIDs 0 to 390 are the standard strings; from 391 on, SID minus 391 indexes the font's String
    // INDEX. With two strings 392 is the last valid one, and 393, a negative SID and one beyond 16
    // bits must each leave an empty string in the buffer.
    const Case cases[] = {{0, ".notdef"}, {34, "A"}, {390, "Semibold"}, {391, "first"},
                          {392, "second"}, {393, ""}, {-1, ""}, {70000, ""}};
    for (const Case& c : cases) {
        font.getString(c.sid, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.want) << c.sid;
    }
    // A buffer of one byte has room for the terminator alone, so the name is cut to nothing
    // instead of being written past the end.
    font.getString(34, buffer, 1);
    EXPECT_STREQ(buffer, "");

    int size = 0;
    // Charset offsets 0, 1 and 2 are not positions but select the ISOAdobe, Expert and
    // ExpertSubset tables. The shared table itself is returned, so it must not be freed, and the
    // size is the table's own: 166 although 500 glyphs were asked for.
    EXPECT_EQ(font.readCharset(1, 500, &size), type1CExpertCharset);
    EXPECT_EQ(size, 166);
    EXPECT_EQ(font.readCharset(0, 5, &size), type1CISOAdobeCharset);
    EXPECT_EQ(font.readCharset(2, 5, &size), type1CExpertSubsetCharset);
    EXPECT_EQ(size, 87);
    EXPECT_STREQ(type1CStdStrings[type1CExpertCharset[2]], "exclamsmall");
    EXPECT_STREQ(type1CStdStrings[type1CISOAdobeCharset[228]], "zcaron");
}

TEST(Type1C, BrokenProgramsAreRefusedOrLeftEmpty)
{
    // A CharStrings offset outside the data gives no glyph count: the encoding is empty.
    CffLayout layout;
    // There is no CharStrings table, and the offset given for it is 15 below the largest int, so
    // adding even a small amount could overflow. The font still opens, because its header, name
    // and Top DICT can be read; just the encoding stays empty, as an array of nulls.
    layout.tables = {{"encoding", Bytes{0, 1, 0x41}}};
    layout.topDict = [](const std::function<int(const std::string&)>& at) {
        return dict({op_int(at("encoding")), op(16), op_int(0x7FFFFFF0), op(17)});
    };
    const Bytes outside = make_cff(layout);
    Type1CFontFile font(as_chars(outside), size_of(outside));
    ASSERT_TRUE(font.isOk());
    char** encoding = font.getEncoding();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(encoding[i], nullptr);
    }

    const Bytes good = simple_cff(Bytes{0, 0, 34, 0, 35}, Bytes{0, 2, 0x41, 0x42}, 3);
    // In order: no data, a header cut short, an empty Name INDEX with nothing after it, an INDEX
    // with offset size 9 where 1 to 4 are allowed, and a header size of 200 that points past the
    // end.
    for (const Bytes& bad : {Bytes{}, Bytes{1, 0, 4}, Bytes{1, 0, 4, 1, 0, 0},
                             Bytes{1, 0, 4, 1, 0, 1, 9, 1, 2}, Bytes{1, 0, 200, 1}}) {
        Type1CFontFile broken(as_chars(bad), size_of(bad));
        EXPECT_FALSE(broken.isOk());
    }
    // Every cut of a good program reads without leaving the data.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Each prefix is a separate copy, so what follows it in memory is not the rest of the good
        // program. The loop makes no assertion about the result: a short prefix may be refused, a
        // longer one may open, and both are accepted.
        Bytes prefix(good.begin(), good.begin() + static_cast<long>(cut));
        Type1CFontFile partial(as_chars(prefix), size_of(prefix));
        if (partial.isOk()) {
            (void)partial.getEncoding();
        }
    }
}

TEST(Type1C, OperandsAtTheEndOfTheData)
{
    // 28 takes two bytes: 0x0102 = 258. 29 takes four: 256. 30 starts a real made of nibbles,
    // where a is the point, c is "E-" and f ends it: 1A 5F is 1.5 and 1C 2F is 1E-2. 247,0 is
    // (247-247)*256+0+108 = 108, and 251,0 is its negative counterpart -108.
    const Bytes b = {28, 0x01, 0x02, 29, 0, 0, 1, 0, 30, 0x1A, 0x5F, 247, 0, 251, 0, 30, 0x1C,
                     0x2F, 0xFF, 28, 0x01};
    Bytes program = simple_cff(Bytes{0}, Bytes{0, 0}, 1);
    const int base = size_of(program);
    // The operands go behind a complete program so that the font opens normally; the offsets
    // inside it stay valid because nothing before them moves.
    program.insert(program.end(), b.begin(), b.end());
    Type1CFontFile font(as_chars(program), size_of(program));
    // getNum moves pos past what it read, so the calls below form one sequence and must stay in
    // the order of the bytes. The last check shows that the reserved byte and the cut operand also
    // move pos, exactly to the end and not beyond.
    int pos = base;
    bool real = false;
    EXPECT_EQ(font.getNum(&pos, &real), 0x102);
    EXPECT_EQ(font.getNum(&pos, &real), 256);
    EXPECT_DOUBLE_EQ(font.getNum(&pos, &real), 1.5);
    EXPECT_TRUE(real);
    EXPECT_EQ(font.getNum(&pos, &real), 108);
    EXPECT_EQ(font.getNum(&pos, &real), -108);
    EXPECT_DOUBLE_EQ(font.getNum(&pos, &real), 1e-2);
    EXPECT_EQ(font.getNum(&pos, &real), 0);  // reserved byte
    EXPECT_EQ(font.getNum(&pos, &real), 0);  // 28 with one byte left
    EXPECT_EQ(pos, size_of(program));
}

TEST(Cff, SubroutineBias)
{
    struct Case { int count; int bias; };
    // Type 2 charstrings store a subroutine number minus a bias that depends on the count, so a
    // wrong bias calls the wrong subroutine. The counts sit on both sides of each limit: 1239
    // gives 107, 1240 gives 1131, 33900 gives 32768. With 1239 subroutines, operand -107 calls
    // number 0.
    for (const Case& c : {Case{0, 107}, Case{1239, 107}, Case{1240, 1131}, Case{33899, 1131},
                          Case{33900, 32768}}) {
        EXPECT_EQ(Cff::SubrBias(c.count), c.bias) << c.count;
    }
    // The same limit once more through a parsed program, to check that the count read from the
    // Global Subr INDEX is the one used to choose the bias.
    for (int n : {1239, 1240}) {
        CffLayout layout;
        layout.nGsubrs = n;
        layout.tables = {{"charstrings", charstrings(1)}};
        layout.topDict = [](const std::function<int(const std::string&)>& at) {
            return dict({op_int(at("charstrings")), op(17)});
        };
        const Bytes program = make_cff(layout);
        Cff cff(as_chars(program), size_of(program));
        ASSERT_TRUE(cff.initialCffRead());
        EXPECT_EQ(cff.getGlobal().gsubrCount, n);
        EXPECT_EQ(cff.getGlobal().gsubrBias, n == 1239 ? 107 : 1131);
    }
}

TEST(Cff, FontBoxPositionsAndPrivateDict)
{
    CffLayout layout;
    // Operator 6 is BlueValues, 19 is Subrs. The Subrs offset counts from the start of the Private
    // DICT, not of the file, so 9 is right only while "subrs" directly follows "private" in the
    // table list and this DICT keeps its length.
    const Bytes privateDict = dict({op_small(10), op_small(20), op(6), op_int(9), op(19)});
    const Bytes subrs = cff_index({Bytes{11}, Bytes{11}});
    layout.tables = {{"charstrings", charstrings(2)}, {"private", privateDict},
                     {"subrs", subrs}, {"charset", Bytes{0, 0, 34}}};
    // Private (18) takes the size first, then the offset. Operators written as 0x1nn are the
    // two-byte ones that start with 12, so 0x106 is 12 6, CharstringType.
    layout.topDict = [&](const std::function<int(const std::string&)>& at) {
        return dict({op_int(-100), op_int(-200), op_int(1000), op_int(900), op(5),
                     op_int(at("charstrings")), op(17), op_int(at("charset")), op(15),
                     op_int(static_cast<int>(privateDict.size())), op_int(at("private")),
                     op(18), op_small(2), op(0x106)});
    };
    const Bytes program = make_cff(layout);
    Cff cff(as_chars(program), size_of(program));
    ASSERT_TRUE(cff.initialCffRead());
    double box[4];
    ASSERT_TRUE(cff.getFontBBox(box));
    // The box is returned scaled by 1/1000, the default font matrix: -100 becomes -0.1 and 900
    // becomes 0.9.
    EXPECT_DOUBLE_EQ(box[0], -0.1);
    EXPECT_DOUBLE_EQ(box[1], -0.2);
    EXPECT_DOUBLE_EQ(box[2], 1.0);
    EXPECT_DOUBLE_EQ(box[3], 0.9);
    // The charset is the last table and three bytes long (format 0 and one SID), so it starts
    // three bytes before the end. Adding a table after it would break this check.
    EXPECT_EQ(cff.getCharsetBase(), program.size() - 3);
    // No Encoding operator is written, so the default 0 applies, which means the standard
    // encoding.
    EXPECT_EQ(cff.getEncodingBase(), 0);
    EXPECT_GT(cff.getStringIdxBase(), 0);
    EXPECT_EQ(cff.getGlobal().charStringsCount, 2);
    const CffLocal& local = cff.getLocal(0);
    EXPECT_EQ(local.blueValues, (std::vector<double>{10, 30}));  // delta-decoded
    EXPECT_EQ(local.subrsCount, 2);
    EXPECT_EQ(local.subrsBias, 107);
    EXPECT_STREQ(cff.getCharstringOpName(14, false), "endchar");
    // The second argument selects the operators behind the escape byte 12, so the same number can
    // name two different operators.
    EXPECT_STREQ(cff.getCharstringOpName(35, true), "flex");
}

TEST(Cff, CidKeyedFontDictCount)
{
    // Any count the INDEX holds: large CJK families carry 18 or more.
    for (int n : {15, 16, 18}) {
        SCOPED_TRACE(n);
        CffLayout layout;
        const Bytes privateDict = dict({op_small(0), op(20)});
        // All n dictionaries are identical and name the one shared Private DICT, so n changes the
        // count and size of the FDArray and nothing else.
        auto font_dicts = [&](int privateAt) {
            return cff_index(std::vector<Bytes>(
                static_cast<size_t>(n), dict({op_int(static_cast<int>(privateDict.size())),
                                              op_int(privateAt), op(18)})));
        };
        layout.tables = {{"charstrings", charstrings(1)}, {"fdselect", Bytes{0, 0}},
                         {"private", privateDict}, {"fdarray", font_dicts(0)}};
        layout.topDict = [&](const std::function<int(const std::string&)>& at) {
            // ROS (0x11E) marks the font as CID-keyed and has to come first in the Top DICT. 0x125
            // is FDSelect, whose bytes 0,0 mean format 0 with glyph 0 in dictionary 0; 0x124 is
            // FDArray.
            return dict({op_small(1), op_small(2), op_small(0), op(0x11E),
                         op_int(at("charstrings")), op(17), op_int(at("fdselect")), op(0x125),
                         op_int(at("fdarray")), op(0x124)});
        };
        // The Font DICTs name the Private DICT by its offset, which their own size fixes.
        const Bytes probe = make_cff(layout);
        // "private" and "fdarray" are the last two tables, so the offset is the total size less
        // both of them. Index 3 is "fdarray"; reordering the list breaks this sum. The second
        // build is valid because replacing the placeholder 0 by the real offset leaves every size
        // unchanged.
        const int privateAt =
            static_cast<int>(probe.size() - layout.tables[3].second.size() - privateDict.size());
        layout.tables[3].second = font_dicts(privateAt);
        const Bytes program = make_cff(layout);
        Cff cff(as_chars(program), size_of(program));
        ASSERT_TRUE(cff.initialCffRead());
        EXPECT_TRUE(cff.getGlobal().cidKeyed);
        EXPECT_EQ(cff.getGlobal().nFontDicts, n);
        EXPECT_GT(cff.getFontDictBase(), 0);
    }
}

TEST(Cff, FailedChecks)
{
    // Puts the given DICT bytes in front of a valid CharStrings entry, so a refusal comes from
    // those bytes and not from missing glyphs.
    auto top_only = [](Bytes topDict, int nGlyphs = 1) {
        CffLayout layout;
        layout.tables = {{"charstrings", charstrings(nGlyphs)}};
        layout.topDict = [topDict](const std::function<int(const std::string&)>& at) {
            Bytes d = topDict;
            const Bytes cs = dict({op_int(at("charstrings")), op(17)});
            d.insert(d.end(), cs.begin(), cs.end());
            return d;
        };
        return make_cff(layout);
    };
    struct Case { const char* why; Bytes program; bool ok; };
    Bytes manyOperands;
    for (int i = 0; i < 60; ++i) {
        // 139 is the one-byte form of the number 0, as a byte b from 32 to 246 stands for b - 139.
        manyOperands.push_back(139);
    }
    manyOperands.push_back(5);  // FontBBox of 60 values: kept to the first 48
    Bytes version2 = top_only({});
    // The first byte of the header is the major version.
    version2[0] = 2;
    Bytes truncated = top_only({});
    truncated.resize(truncated.size() / 2);
    // The bytes 30,1A,5F,12,6 give CharstringType the value 1.5. The last program is written out
    // in full: header, a Name INDEX with "X", a Top DICT INDEX whose offsets 1 and 1 make an empty
    // DICT, then empty String and Global Subr INDEXes, so the absent CharStrings is its sole
    // defect.
    const Case cases[] = {
        {"a plain program", top_only({}), true},
        {"60 operands", top_only(manyOperands), true},
        {"version 2", version2, false},
        {"cut in half", truncated, false},
        {"Private with one operand", top_only(dict({op_small(5), op(18)})), false},
        {"Private outside the data", top_only(dict({op_int(50), op_int(1 << 20), op(18)})),
         false},
        {"negative Private size", top_only(dict({op_int(-5), op_int(10), op(18)})), false},
        {"real CharstringType", top_only(Bytes{30, 0x1A, 0x5F, 12, 6}), false},
        {"operand cut at the DICT's end", top_only(Bytes{28, 0x01}), false},
        {"charset outside", top_only(dict({op_int(1 << 20), op(15)})), false},
        {"no CharStrings", Bytes{1, 0, 4, 1, 0, 1, 1, 1, 2, 'X', 0, 1, 1, 1, 1, 0, 0, 0, 0},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Cff cff(as_chars(c.program), size_of(c.program));
        EXPECT_EQ(cff.initialCffRead(), c.ok);
    }
    double box[4];
    const Bytes bbox3 = top_only(dict({op_small(1), op_small(2), op_small(3), op(5)}));
    Cff short_box(as_chars(bbox3), size_of(bbox3));
    // A FontBBox with too few operands does not make the program fail; it is reported when the box
    // is asked for.
    ASSERT_TRUE(short_box.initialCffRead());
    EXPECT_FALSE(short_box.getFontBBox(box));  // fewer than four values
}

TEST(Cff, InstalledOpenTypeProgramsAgreeWithFreeType)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const char* path : {kUrwOpenType, kUrwRomanOpenType}) {
        SCOPED_TRACE(path);
        const Bytes otf = read_file(path);
        ASSERT_FALSE(otf.empty());
        const Bytes table = cff_of_otf(otf);
        ASSERT_FALSE(table.empty());
        // FT_New_Memory_Face uses the caller's buffer without copying it, so otf must outlive the
        // face; the face is released at the end of each pass, before otf goes.
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(library, otf.data(), static_cast<FT_Long>(otf.size()), 0,
                                     &face), 0);

        Cff cff(as_chars(table), size_of(table));
        ASSERT_TRUE(cff.initialCffRead());
        double box[4];
        ASSERT_TRUE(cff.getFontBBox(box));
        // FreeType gives the box in whole font units, ours is in thousandths of an em, hence the
        // factor 1000 and a tolerance of one unit for rounding.
        EXPECT_NEAR(box[0] * 1000, face->bbox.xMin, 1.0);
        EXPECT_NEAR(box[3] * 1000, face->bbox.yMax, 1.0);
        EXPECT_EQ(cff.getGlobal().charStringsCount, face->num_glyphs);

        Type1CFontFile font(as_chars(table), size_of(table));
        ASSERT_TRUE(font.isOk());
        EXPECT_STREQ(font.getName(), FT_Get_Postscript_Name(face));
        int size = 0;
        // The offset comes from Cff and is read by Type1CFontFile, so a wrong offset in one or a
        // wrong charset format in the other shows up as mismatched glyph names below.
        const uint16_t* charset = font.readCharset(cff.getCharsetBase(),
                                                   static_cast<int>(face->num_glyphs), &size);
        ASSERT_NE(charset, nullptr);
        int standard = 0;
        for (int gid = 0; gid < face->num_glyphs && gid < size; ++gid) {
            char ours[256];
            char theirs[256];
            font.getString(charset[gid], ours, sizeof(ours));
            ASSERT_EQ(FT_Get_Glyph_Name(face, static_cast<FT_UInt>(gid), theirs, sizeof(theirs)),
                      0);
            EXPECT_STREQ(ours, theirs) << gid;
            standard += charset[gid] < kType1CStdStringCount;
        }
        EXPECT_GT(standard, 200);  // the standard strings are exercised, not just custom ones
        // Above 2 the charset was read from the font into an array that the caller owns and frees
        // with gfree; 0 to 2 give shared static tables that must be left alone.
        if (cff.getCharsetBase() > 2) {
            gfree(const_cast<uint16_t*>(charset));
        }
        char** encoding = font.getEncoding();
        EXPECT_EQ(name_at(encoding, 0x41), "A");
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

TEST(Cff, CidKeyedTestProgramOfTheTextEngine)
{
    // The text engine's tests make their CID-keyed programs with this helper: the structure
    // reader must accept them as the embedded-font unit will, with as many font dictionaries
    // as large CJK families carry and more.
    for (int fontDicts : {1, 3, 18, 300}) {
        // Three CIDs plus .notdef make the four glyphs expected below. 300 dictionaries check that
        // the count is not held in a single byte.
        const std::vector<uint8_t> program = kv_test::MakeCidCff({10, 20, 30}, fontDicts, 1);
        Cff cff(reinterpret_cast<const char*>(program.data()), static_cast<int>(program.size()));
        ASSERT_TRUE(cff.initialCffRead()) << fontDicts;
        EXPECT_TRUE(cff.getGlobal().cidKeyed);
        EXPECT_EQ(cff.getGlobal().nFontDicts, fontDicts);
        // Looking at the last dictionary shows that the whole array was filled, not just counted.
        EXPECT_EQ(cff.getLocal(fontDicts - 1).privateSize, 2) << "the last Private DICT is read";
        EXPECT_EQ(cff.getGlobal().charStringsCount, 4);
        EXPECT_GT(cff.getFDSelectBase(), 0);
        // Above 2 means a charset stored in the font, so the array read below is allocated and has
        // to be freed.
        EXPECT_GT(cff.getCharsetBase(), 2);
        int size = 0;
        Type1CFontFile font(reinterpret_cast<const char*>(program.data()),
                            static_cast<int>(program.size()));
        ASSERT_TRUE(font.isOk());
        const uint16_t* charset = font.readCharset(cff.getCharsetBase(), 4, &size);
        ASSERT_NE(charset, nullptr);
        // Entry 0 is .notdef, so the CIDs 10, 20, 30 given to the maker stand at indexes 1 to 3.
        EXPECT_EQ(charset[1], 10);  // a CID-keyed charset holds CIDs
        EXPECT_EQ(charset[3], 30);
        gfree(const_cast<uint16_t*>(charset));
    }
}

// Content-stream tokens and objects, including the bounds on nesting and numbers.
#include "Lexer.h"
#include "Object.h"
#include "PDFTestStream.h"
#include "Parser.h"
#include "gmem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// A readable form of an object, to compare token streams in tables.
std::string describe(Object* obj)
{
    // The prefixes keep the types apart, so a comparison checks type as well as value: the integer
    // 3 gives "i3", the real 3 gives "r3" and the command q gives "c:q".
    switch (obj->getType()) {
    case objBool: return obj->getBool() ? "true" : "false";
    case objInt: return "i" + std::to_string(obj->getInt());
    case objReal: {
        char b[64];
        // %g keeps six significant digits, so 4294967297 read as a real shows as "r4.29497e+09";
        // expected values in the tables must be written in that rounded form.
        snprintf(b, sizeof(b), "r%g", obj->getReal());
        return b;
    }
    // The length is passed explicitly, so a zero byte inside the string does not cut the result
    // short.
    case objString: return "(" + std::string(obj->getString()->getCString(),
                                             size_t(obj->getString()->getLength())) + ")";
    case objName: return "/" + std::string(obj->getName());
    case objNull: return "null";
    case objCmd: return std::string("c:") + obj->getCmd();
    case objError: return "error";
    case objEOF: return "EOF";
    case objRef: return "R" + std::to_string(obj->getRefNum()) + "." +
                        std::to_string(obj->getRefGen());
    case objArray: {
        std::string s = "[";
        for (int i = 0; i < obj->arrayGetLength(); ++i) {
            Object item;
            obj->arrayGetNF(i, &item);
            // describe calls itself once for each level of nesting, so it relies on the parser to
            // bound the depth of what it returns.
            s += (i ? " " : "") + describe(&item);
            item.free();
        }
        return s + "]";
    }
    case objDict: {
        std::string s = "<<";
        for (int i = 0; i < obj->dictGetLength(); ++i) {
            Object item;
            obj->dictGetValNF(i, &item);
            // The separator has to be a std::string here, because adding the literal "/" to a
            // plain character pointer would not compile.
            s += std::string(i ? " " : "") + "/" + obj->dictGetKey(i) + " " + describe(&item);
            item.free();
        }
        return s + ">>";
    }
    default: return "?";
    }
}

// Every object of the reader up to the end of its text, described.
template <class Reader>
void describe_all(Reader& reader, std::vector<std::string>* out)
{
    // A reader that never reaches its end stops after a million objects instead of hanging the
    // test; the list then lacks its final "EOF" and the comparison fails.
    for (int guard = 0; guard < 1000000; ++guard) {
        Object obj;
        reader.getObj(&obj);
        // The end is noted before the object is freed, and its "EOF" is still pushed, so a
        // complete list has it as its last entry.
        const bool eof = obj.isEOF();
        out->push_back(describe(&obj));
        obj.free();
        if (eof) {
            break;
        }
    }
}

// The lexer's tokens of the text, or the parser's objects.
std::vector<std::string> read_all(const std::string& text, bool parse)
{
    kv_test::MemoryStream* stream = new kv_test::MemoryStream(text);
    std::vector<std::string> out;
    // Each reader lives in its own block, so it is destroyed before the stream it reads from is
    // deleted.
    if (parse) {
        Parser parser(new Lexer(stream));
        describe_all(parser, &out);
    } else {
        Lexer lexer(stream);
        describe_all(lexer, &out);
    }
    delete stream;
    return out;
}

std::vector<std::string> lex_all(const std::string& text)
{
    return read_all(text, false);
}

std::vector<std::string> parse_all(const std::string& text)
{
    return read_all(text, true);
}

struct TokenCase {
    // This becomes a std::string up to its first zero byte, so a case cannot hold a zero byte in
    // its text.
    const char* text;
    std::vector<std::string> want;
    const char* why;
};

}  // namespace

TEST(PDFLexer, Tokens)
{
    // The name has 130 bytes after the slash: 127 are kept, b is lost, and cd comes out as a
    // separate command.
    const std::string name130 = "/" + std::string(127, 'a') + "bcd";
    // Some values worked out: \101 is 64 + 1 = 65, the letter A; \0053 takes 005 as one byte and
    // leaves the 3 as text; a lone last hex digit 4 counts as 40, which is @. The expected "\x05"
    // "3)" is split because a hex escape would otherwise take in the 3 as well. In 1-2 the minus
    // sign starts a new number.
    const TokenCase cases[] = {
        {"(a\\)b)", {"(a)b)", "EOF"}, "escaped parenthesis"},
        {"(a(b)c)", {"(a(b)c)", "EOF"}, "balanced parentheses stay"},
        {"(\\101)", {"(A)", "EOF"}, "octal escape"},
        {"(\\0053)", {"(\x05" "3)", "EOF"}, "three octal digits at most"},
        {"(a\\\r\nb\\nc)", {"(ab\nc)", "EOF"}, "line continuation and n"},
        {"(abc", {"(abc)", "EOF"}, "end of data ends the string"},
        {"<41 42 4>", {"(AB@)", "EOF"}, "odd hex digit count"},
        {"<41 4G> q", {"error", "c:G", "error", "c:q", "EOF"},
         "a byte that is no hex digit breaks the string; lexing goes on at that byte"},
        {"<41\n42", {"(AB)", "EOF"}, "end of data ends a hex string"},
        {"/A#42 /A#4G", {"/AB", "/A@", "EOF"}, "name escapes"},
        {"-.5 3. 1-2 - .", {"r-0.5", "r3", "i1", "i-2", "i0", "r0", "EOF"}, "numbers"},
        {"4294967297 -2147483648 2147483647",
         {"r4.29497e+09", "r-2.14748e+09", "i2147483647", "EOF"},
         "beyond 32 bits becomes a real, no overflow"},
        {"true false null q", {"true", "false", "null", "c:q", "EOF"}, "keywords"},
        {") } { >", {"error", "error", "error", "error", "EOF"}, "stray delimiters"},
        {"<< >> [ ]", {"c:<<", "c:>>", "c:[", "c:]", "EOF"}, "brackets"},
        {"% comment\nq %x", {"c:q", "EOF"}, "comments, also up to the end"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lex_all(c.text), c.want);
    }
    const std::vector<std::string> longName = lex_all(name130);
    // The size is asserted first because the next lines index into the list.
    ASSERT_EQ(longName.size(), 3u);
    EXPECT_EQ(longName[0], "/" + std::string(127, 'a'));
    EXPECT_EQ(longName[1], "c:cd");  // the 128th byte is dropped
}

TEST(PDFParser, Objects)
{
    // The operator that ends an open array or dictionary is not swallowed: in "[1 2 3 0 d 5 w" the
    // d closes the array and is then returned as an object of its own. In "/B >> 5 >>" the first
    // >> becomes the value of /B, the 5 is passed over as it is no key, and the second >> closes
    // the dictionary.
    const TokenCase cases[] = {
        {"1 0 R 1 0 Q", {"R1.0", "i1", "i0", "c:Q", "EOF"}, "references need R"},
        {"[1 [2 /x] (s)] m", {"[i1 [i2 /x] (s)]", "c:m", "EOF"}, "nested arrays"},
        {"<< /A 1 /B >> 5 >>", {"<</A i1 /B c:>>>>", "EOF"}, "a key takes >> as value"},
        {"<< /A [1 2] /C << /D /E >> >>", {"<</A [i1 i2] /C <</D /E>>>>", "EOF"}, "dicts"},
        {"<< /K 1 /Length 3 >> stream\nabc\nendstream q",
         {"error", "c:abc", "c:endstream", "c:q", "EOF"},
         "a stream keyword gives one error; its data are not skipped"},
        {"[1 2", {"[i1 i2]", "EOF"}, "array runs to the end"},
        {"[1 2 3 0 d 5 w", {"[i1 i2 i3 i0]", "c:d", "i5", "c:w", "EOF"},
         "an array not closed ends at the next operator"},
        {"[1 [2 m", {"[i1 [i2]]", "c:m", "EOF"}, "so do the arrays around it"},
        {"<< /MCID 0 BDC q", {"<</MCID i0>>", "c:BDC", "c:q", "EOF"},
         "a dictionary not closed ends at the next operator"},
        {"<< /A [1 >> q", {"<</A [i1]>>", "c:q", "EOF"}, "an array ends at its dictionary's end"},
        {"<< /A", {"<<>>", "EOF"}, "key dropped at the end"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_all(c.text), c.want);
    }
}

TEST(PDFParser, DeepNestingIsBounded)
{
    // Far deeper than any stack would take by recursion.
    const int depth = 200000;
    // The trailing q shows that the parser is still in step after all the closing brackets: it
    // must come out as its own command, just before the end.
    const std::string text = std::string(depth, '[') + "1" + std::string(depth, ']') + " q";
    const std::vector<std::string> out = parse_all(text);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], "c:q");
    // These dictionaries are never closed, so only reaching the end is checked, not the shape of
    // the result.
    const std::string dicts = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) {
            s += "<</a ";
        }
        return s;
    }();
    EXPECT_EQ(parse_all(dicts).back(), "EOF");
}

TEST(PDFParser, InlineImageSwitchOver)
{
    // The parser reads no token into the image data; behind them it starts afresh.
    const std::string text = "q BI /W 2 /H 1 /BPC 8 /CS /G ID \xff" "EI" "\nEI Q";
    kv_test::MemoryStream* stream = new kv_test::MemoryStream(text);
    {
        Parser parser(new Lexer(stream));
        std::vector<std::string> seen;
        for (;;) {
            Object obj;
            parser.getObj(&obj);
            seen.push_back(describe(&obj));
            const bool id = obj.isCmd("ID");
            obj.free();
            if (id) {
                break;
            }
        }
        EXPECT_EQ(seen.back(), "c:ID");
        EXPECT_EQ(seen.front(), "c:q");
        // The image stream is cut out of the content stream and left behind its data.
        Object dict;
        dict.initDict(new Dict());
        // The temporary value lives only until the end of its statement, so it has to be created
        // within the call that uses it.
        dict.dictAdd(copyString("W"), Object().initInt(2));
        dict.dictAdd(copyString("H"), Object().initInt(1));
        dict.dictAdd(copyString("BPC"), Object().initInt(8));
        dict.dictAdd(copyString("CS"), Object().initName("G"));
        PDFStream* image = stream->addFilters(&dict);
        ASSERT_NE(image, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            image->reset();
            EXPECT_EQ(image->getChar(), 0xff);
            EXPECT_EQ(image->getChar(), 'E');
            EXPECT_EQ(image->getChar(), -1);
        }
        if (image->decRef() == 0) {
            delete image;
        }
        dict.free();
        // What the interpreter does next: read up to the EI.
        int a = 0, b = stream->getChar();
        while (b >= 0 && !(a == 'E' && b == 'I')) {
            a = b;
            b = stream->getChar();
        }
        std::vector<std::string> rest;
        for (;;) {
            Object obj;
            parser.getObj(&obj);
            rest.push_back(describe(&obj));
            const bool eof = obj.isEOF();
            obj.free();
            if (eof) {
                break;
            }
        }
        EXPECT_EQ(rest, (std::vector<std::string>{"c:Q", "EOF"}));
    }
    delete stream;
}

TEST(PDFParser, TokenSoupReplay)
{
    // Random runs of content-stream syntax, replayed from fixed seeds: every run ends at EOF.
    static const char* const kPieces[] = {"[", "]", "<<", ">>", "(", ")", "\\", "<", ">",
                                          "/N", "#4", "1", "-", ".", " ", "\n", "%", "ID",
                                          "EI", "R", "0", "stream", "{", "}", "\r"};
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every run. The state
    // carries over from round to round, so a failing round can only be reached again through the
    // ones before it.
    uint32_t state = 777;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // The top eight bits give 0 to 255, so n is 1 to 256 and a text has 4 to 1024 pieces.
        const int n = 1 + int((state = state * 1664525u + 1013904223u) >> 24);
        for (int i = 0; i < n * 4; ++i) {
            state = state * 1664525u + 1013904223u;
            // The upper bits are used because the low bits of such a generator repeat after short
            // periods. Adding or reordering pieces changes all the texts replayed.
            text += kPieces[(state >> 16) % (sizeof(kPieces) / sizeof(kPieces[0]))];
        }
        const std::vector<std::string> out = parse_all(text);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "EOF") << text;
    }
}

TEST(PDFLexer, LongStringsInLinearTime)
{
    const std::string body(8 << 20, 'a');
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> literal = lex_all("(" + body + ")");
    const std::vector<std::string> hex = lex_all("<" + std::string(8 << 20, '4') + ">");
    // The limit covers both readings and is deliberately coarse: linear work on 8388608 bytes fits
    // easily, while copying the whole string for each added byte would take about 35 million
    // million byte copies.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(literal.size(), 2u);
    EXPECT_EQ(literal[0].size(), body.size() + 2);
    ASSERT_EQ(hex.size(), 2u);
    // Two hex digits make one byte, so the digits give half as many bytes, plus the two
    // parentheses added by describe.
    EXPECT_EQ(hex[0].size(), (4u << 20) + 2);
}

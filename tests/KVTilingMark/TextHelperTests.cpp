// The exported length-prefixed string helpers and the nibble text code.
#include "KVTilingMark.h"

#include <gtest/gtest.h>

#include <cstring>

// Checks two kinds of string conversion that work inside the caller's buffer: a text code of two
// characters a byte, and strings that carry their length in the first byte. Most cases go forward
// and back in one buffer, so it needs room for the longer form.
TEST(TextHelpers, NibbleCodeBothWays)
{
    struct Case { const char* in; const char* out; int16_t length; };
    // A nibble becomes '0' plus its value, high nibble first: 0x9f gives '9' and, for 15, '?'.
    for (const Case& c : {Case{"A1", "4131", 4}, Case{"\xff", "??", 2}, Case{"", "", 0},
                          Case{"\x0a\x9f", "0:9?", 4}}) {
        char text[300] = {};
        std::strcpy(text, c.in);
        EXPECT_EQ(HexToChar(text), c.length) << c.in;
        EXPECT_STREQ(text, c.out);
        EXPECT_EQ(CharToHex(text), c.length / 2);
        EXPECT_STREQ(text, c.in);
    }
    char zero[] = "00";
    // The decoded byte is itself 0: the count is 1 although the text now reads as empty.
    EXPECT_EQ(CharToHex(zero), 1);
    EXPECT_STREQ(zero, "");
    EXPECT_EQ(HexToChar(nullptr), 0);
    EXPECT_EQ(CharToHex(nullptr), 0);
    // More than the work area holds: only the first 127 bytes are coded.
    char longText[300];
    std::memset(longText, 'x', 200);
    longText[200] = 0;
    EXPECT_EQ(HexToChar(longText), 254);
    EXPECT_EQ(std::strlen(longText), 254u);
}

TEST(TextHelpers, LengthPrefixedStrings)
{
    char text[260] = "hello";
    strCToPascal(text);
    EXPECT_EQ(text[0], 5);
    EXPECT_EQ(std::memcmp(text + 1, "hello", 5), 0);
    unsigned char copy[256];
    pStrCopy(copy, reinterpret_cast<unsigned char*>(text));
    const unsigned char tail[] = {3, 'a', 'b', 'c'};
    pStrCat(copy, tail);
    EXPECT_EQ(copy[0], 8);
    strPascalToC(copy);
    EXPECT_STREQ(reinterpret_cast<char*>(copy), "helloabc");
    // A concatenation past 255 characters is cut at 255.
    unsigned char full[256];
    full[0] = 254;
    std::memset(full + 1, 'y', 254);
    // 254 + 3 is 257, so only 'a' still fits, at index 255.
    pStrCat(full, tail);
    EXPECT_EQ(full[0], 255);
    EXPECT_EQ(full[255], 'a');
    EXPECT_EQ(strLength("four"), 4);
    char overlap[] = "abcdef";
    // Source comes first. A naive forward copy would reread its own output and give "ababaf".
    BlockMove(overlap, overlap + 2, 3);
    EXPECT_STREQ(overlap, "ababcf");
    BlockMove(overlap, overlap + 1, 0);
    EXPECT_STREQ(overlap, "ababcf");
}

// C-string helpers, the length-prefixed view, hexadecimal reading, Base64 and byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CCString.h"
#include "UBase64.h"
#include "UBasisEndianSwap.h"
#include "UMath.h"
#include "UString.h"

// Checks the text and number helpers by calling each with fixed inputs and comparing results,
// statuses and the bytes left in memory. Output buffers and values are mostly filled with a marker
// first, so a missing terminator, a stray write or a changed result shows up. The tests share no
// state and can run in any order. Null and empty input gets its own checks, because callers can
// rely on the exact status or return value.
TEST(Base64, DecodeEdgeCases)
{
    struct DecodeCase { const char* text; uint32_t want; const char* bytes; const char* why; };
    const DecodeCase kCases[] = {
        {"TWFu", 3, "Man", "four characters give three bytes"},
        {"TWE=", 2, "Ma", "padding: the partial third byte becomes the NUL"},
        {"TQ==", 1, "M", "two characters, two pads"},
        {"TW\nFu", 3, "Man", "a character outside the alphabet is skipped"},
        {"T*W#F u", 3, "Man", "several skipped characters"},
        {"", 0, "", "empty text"},
        {"=TWFu", 0, "", "a leading = ends at once"},
        {"SGVsbG8sIHdvcmxkIQ==", 13, "Hello, world!", "longer text"},
        {"+/+/", 3, "\xfb\xff\xbf", "the standard alphabet, not the URL-safe one"},
        {"-_-_", 0, "", "URL-safe characters are outside the alphabet"},
    };
    for (const DecodeCase& c : kCases) {
        SCOPED_TRACE(c.why);
        unsigned char out[32];
        std::memset(out, 0x55, sizeof out);
        const size_t length = std::strlen(c.text);
        // Stops the test before a row too long for the buffer could be decoded into it. The
        // longest row has 20 characters and asks for 16 bytes.
        ASSERT_LE(DecodeBase64Length(length), sizeof out);
        EXPECT_EQ(DecodeBase64(c.text, length, out), c.want);
        EXPECT_EQ(std::memcmp(out, c.bytes, c.want), 0);
        EXPECT_EQ(out[c.want], 0) << "NUL after the decoded bytes";
    }
    EXPECT_EQ(DecodeBase64("TWFu", 4, nullptr), 0u);
    unsigned char out[8] = {0x55};
    EXPECT_EQ(DecodeBase64("TWFuTWFu", 4, out), 3u) << "the length bounds the walk";
    // The previous call left 'M' in the first byte, so the zero checked next shows that null text
    // still gets a terminator.
    EXPECT_EQ(DecodeBase64(nullptr, 4, out), 0u);
    EXPECT_EQ(out[0], 0);
}

// The size is three quarters of the length, rounded up, plus one for the NUL: 5 characters give
// 3.75, so 4 + 1 = 5. A result that does not fit in 32 bits is reported as 0, which no valid
// length gives.
TEST(Base64, DecodedLengthCoversEveryWrite)
{
    EXPECT_EQ(DecodeBase64Length(0), 1u);
    EXPECT_EQ(DecodeBase64Length(4), 4u);
    EXPECT_EQ(DecodeBase64Length(5), 5u);
    EXPECT_EQ(DecodeBase64Length(7), 7u);
    EXPECT_EQ(DecodeBase64Length(8), 7u);
    EXPECT_EQ(DecodeBase64Length(5726623058ull), 4294967295u) << "largest that fits";
    EXPECT_EQ(DecodeBase64Length(5726623059ull), 0u) << "more than 32 bits";
    EXPECT_EQ(DecodeBase64Length(UINT64_MAX), 0u);

    // Every text of up to 12 alphabet characters decodes inside the size it asks for.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t length = 0; length <= 12; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            // Stepping by 37, which is odd, repeats no character within 64 steps, so the texts are
            // varied yet the same in each run.
            text += alphabet[(i * 37 + 11) % 64];
        }
        unsigned char out[32];
        std::memset(out, 0xEE, sizeof out);
        const uint32_t need = DecodeBase64Length(length);
        const uint32_t got = DecodeBase64(text.c_str(), length, out);
        EXPECT_LT(got, need) << length;
        EXPECT_EQ(got, length * 6 / 8) << length;
        // Five characters decode to 3 bytes but ask for 5, leaving room for a partial byte and the
        // NUL; from index 5 on the fill must survive.
        for (size_t i = need; i < sizeof out; ++i) {
            EXPECT_EQ(out[i], 0xEE) << "written beyond the asked size at length " << length;
        }
    }
}

TEST(HexStringToNum, Cases)
{
    struct HexCase { const char* text; OSStatus status; uint64_t value; const char* why; };
    const HexCase kCases[] = {
        {"1aF", 0, 431, "mixed case"},
        {"12345678", 0, 305419896, "eight digits"},
        {"FFFFFFFF", 0, 4294967295u, "largest value"},
        {"0", 0, 0, "one digit"},
        {"123456789", -50, 77, "nine digits"},
        {"", -50, 77, "empty text"},
        {"12G4", 0, 0, "a non-digit gives 0 and succeeds"},
        {"0x1F", 0, 0, "no prefix is understood"},
    };
    for (const HexCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // Set again for each row: 77 surviving means a failed call left the output alone, while a
        // non-digit overwrites it with 0.
        uint64_t value = 77;
        EXPECT_EQ(UString::HexStringToNum(c.text, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
    uint64_t value = 0;
    EXPECT_EQ(UString::HexStringToNum(nullptr, &value), -108);
    EXPECT_EQ(UString::HexStringToNum("1", nullptr), -108);
}

TEST(CString, CopyAndConcatenate)
{
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // Unlike the standard strcpy, the result points at the terminator, here buffer + 3, so a
    // caller can go on writing from there.
    char* end = strCopy(buffer, "abc");
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(end, buffer + 3);
    end = strCat(buffer, "de");
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(end, buffer + 5);
    EXPECT_EQ(*end, '\0');

    EXPECT_EQ(strCopy(buffer, nullptr), nullptr);
    EXPECT_STREQ(buffer, "abcde") << "a NULL source leaves the destination";
    EXPECT_EQ(strCopy(nullptr, "a"), nullptr);
    EXPECT_EQ(strCat(buffer, nullptr), nullptr);
    EXPECT_STREQ(buffer, "abcde");
}

TEST(CCString, TextAndLengthPrefixedView)
{
    CCString empty;
    EXPECT_STREQ(static_cast<const char*>(empty), "");
    CCString null(nullptr);
    EXPECT_TRUE(null.empty());

    CCString number("42abc");
    EXPECT_EQ(number.atoi(), 42);
    const unsigned char* pascal = number.p_str();
    EXPECT_EQ(pascal[0], 5);
    EXPECT_EQ(std::memcmp(pascal + 1, "42abc", 5), 0);

    CCString queue("Queue_1");
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    queue.CopyToPascal(out);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(std::memcmp(out + 1, "Queue_1", 7), 0);
    EXPECT_EQ(out[8], 0xEE) << "no terminator";

    // The temporary string dies at the end of this statement, so the reads below need the object
    // to hold its own characters.
    CCString longText(std::string(300, 'q').c_str());
    // The target type selects the length-prefixed view. Its count is one byte, so 300 characters
    // are cut to 255, the last at index 255.
    const unsigned char* cut = longText;
    EXPECT_EQ(cut[0], 255) << "the view holds at most 255 bytes";
    EXPECT_EQ(cut[255], 'q');
}

TEST(Utility, EndianSwapAndMath)
{
    uint32_t word = 0x11223344u;
    // Swaps in place; the return value is only a status.
    EXPECT_EQ(UBasisEndianSwap::Swap(&word), 0);
    EXPECT_EQ(word, 0x44332211u);
    EXPECT_EQ(UBasisEndianSwap::Swap(nullptr), -108);

    EXPECT_DOUBLE_EQ(UMath::PixelToInch(600.0, 300.0), 2.0);
    EXPECT_DOUBLE_EQ(UMath::AbsoluteValue(-2.5), 2.5);
    EXPECT_EQ(UMath::AbsoluteValue(int64_t(-7)), 7);
    EXPECT_DOUBLE_EQ(UMath::SquareRoot(16.0), 4.0);
}

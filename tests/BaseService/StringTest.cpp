// Strings: encodings, conversions to bytes, formatting, editing and match-by-match search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CCFData.h"
#include "CException.h"
#include "CCFMutableString.h"
#include "CCFString.h"
#include "CCFStringSearcher.h"

namespace {

// Returns a marker text when the conversion fails, so a comparison shows the failure as a mismatch
// instead of reading an unset buffer. Texts must fit into 512 bytes with their terminator.
std::string Utf8(const CCFString& s)
{
    char buffer[512];
    if (s.GetCString(buffer, kCFStringEncodingUTF8, sizeof buffer) != 0) {
        return "<not converted>";
    }
    return buffer;
}

} // namespace

TEST(CCFString, ConvertsBetweenEncodings)
{
    struct EncodingCase {
        CFStringEncoding encoding;
        const char* bytes;
        const char* utf8;
        const char* why;
    };
    // bytes is the input in the given encoding and utf8 is the same text in UTF-8. The byte 0x8E
    // in Mac OS Roman and 0xE9 in Latin-1 must both end up as the same accented e, which works
    // only if the encoding of the wrapper is used.
    const EncodingCase kCases[] = {
        {kCFStringEncodingMacRoman, "caf\x8E", "caf\xC3\xA9", "Mac OS Roman e-acute"},
        {kCFStringEncodingISOLatin1, "caf\xE9", "caf\xC3\xA9", "Latin-1 e-acute"},
        {kCFStringEncodingUTF8, "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "UTF-8"},
        {kCFStringEncodingMacRoman, "\xA5 bullet", "\xE2\x80\xA2 bullet", "Mac OS Roman bullet"},
        {kCFStringEncodingShiftJIS, "\x93\xFA", "\xE6\x97\xA5", "Shift-JIS"},
    };
    for (const EncodingCase& c : kCases) {
        SCOPED_TRACE(c.why);
        CCFString s;
        // The encoding has to be set before Create, because Create reads the C text with it.
        s.SetStringEncoding(c.encoding);
        ASSERT_EQ(s.Create(c.bytes), 0);
        EXPECT_EQ(Utf8(s), c.utf8);

        // Back into the same encoding, byte for byte.
        char back[64];
        ASSERT_EQ(s.GetCString(back, c.encoding, sizeof back), 0);
        EXPECT_STREQ(back, c.bytes);

        CCFString fromBytes;
        // This form takes the encoding and the length as arguments, so the wrapper can keep its
        // default encoding and the bytes need no terminator.
        ASSERT_EQ(fromBytes.Create(reinterpret_cast<const UInt8*>(c.bytes),
                                   CFIndex(std::strlen(c.bytes)), c.encoding, false),
                  0);
        EXPECT_TRUE(fromBytes.IsEqual(s));
    }

    CCFString fresh;
    EXPECT_EQ(fresh.GetStringEncoding(), kCFStringEncodingMacRoman);
    ASSERT_EQ(fresh.Create("\x8E"), 0);
    EXPECT_EQ(Utf8(fresh), "\xC3\xA9") << "a new wrapper reads C text as Mac OS Roman";

    const UniChar units[] = {0x48, 0x00E9};
    ASSERT_EQ(fresh.Create(units, 2), 0);
    EXPECT_EQ(fresh.GetLength(), 2);
    UniChar out[2] = {};
    // The call takes no size, so the array must hold at least GetLength units, which is two here.
    ASSERT_EQ(fresh.GetString(out), 0);
    EXPECT_EQ(out[1], 0x00E9);

    // The first byte is the length, 3, and no terminator follows the text.
    const unsigned char pascal[] = {3, 'a', 'b', 'c'};
    ASSERT_EQ(fresh.Create(pascal), 0);
    EXPECT_TRUE(fresh.IsEqual(CFSTR("abc")));
    EXPECT_EQ(fresh.GetAt(1), 'b');
    // Index 3 is just past the last character. The platform call requires an index inside the
    // text, so the wrapper has to catch this case and answer 0.
    EXPECT_EQ(fresh.GetAt(3), 0) << "outside the text";
}

TEST(CCFString, CStringNeedsRoomForItsTerminator)
{
    CCFString ten;
    ASSERT_EQ(ten.Create("0123456789"), 0);
    // The size includes the terminator, so ten characters need eleven bytes. The exact fit of 10
    // is the case that a check without the NUL would let through.
    struct FitCase { CFIndex size; OSStatus want; const char* why; };
    const FitCase kCases[] = {
        {9, -50, "one byte short"},
        {10, -50, "exact fit would leave the text unterminated"},
        {11, 0, "room for the NUL"},
    };
    for (const FitCase& c : kCases) {
        SCOPED_TRACE(c.why);
        char buffer[16];
        // The fill makes zeroed bytes differ from untouched ones. The buffer is larger than the
        // largest size, 11, so the byte at c.size can be read in each row.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(ten.GetCString(buffer, kCFStringEncodingMacRoman, c.size), c.want);
        if (c.want == 0) {
            EXPECT_STREQ(buffer, "0123456789");
        } else {
            // A failed call clears all the bytes it was given, so the caller is left with an empty
            // string and not with a cut-off one.
            for (CFIndex i = 0; i < c.size; ++i) {
                EXPECT_EQ(buffer[i], 0) << "zero-filled at " << i;
            }
        }
        EXPECT_EQ(buffer[c.size], 'x') << "nothing written beyond the size";
    }

    CCFString japanese;
    japanese.SetStringEncoding(kCFStringEncodingUTF8);
    ASSERT_EQ(japanese.Create("a\xE6\x97\xA5"), 0);
    char buffer[16];
    EXPECT_EQ(japanese.GetCString(buffer, kCFStringEncodingMacRoman, sizeof buffer), -50)
        << "a character that does not convert is no silent prefix";
    // With a loss byte the same text converts: the one Japanese character becomes a single '?',
    // although it takes three bytes in UTF-8.
    ASSERT_EQ(japanese.GetCString(buffer, kCFStringEncodingMacRoman, sizeof buffer, nullptr, '?'),
              0);
    EXPECT_STREQ(buffer, "a?");
    // The range covers only the a, so the character that does not convert plays no part and no
    // loss byte is needed.
    const CFRange first = CFRangeMake(0, 1);
    ASSERT_EQ(japanese.GetCString(buffer, kCFStringEncodingMacRoman, sizeof buffer, &first), 0);
    EXPECT_STREQ(buffer, "a");
    // One byte for the a and three for the Japanese character make 4.
    EXPECT_EQ(japanese.GetByteLength(kCFStringEncodingUTF8), 4);
}

TEST(CCFString, BytesIntoDataEndWithTwoZeros)
{
    CCFString text;
    ASSERT_EQ(text.Create("abc"), 0);
    CCFData data;
    // The result counts the text bytes alone, 3, while the data is 5 long with its two zeros.
    // Callers that need the length of the text must use the result and not GetLength.
    EXPECT_EQ(text.GetBytes(kCFStringEncodingUTF8, &data), 3);
    ASSERT_EQ(data.GetLength(), 5);
    EXPECT_EQ(std::memcmp(data.GetBytePtr(), "abc\0\0", 5), 0);

    CCFString empty;
    ASSERT_EQ(empty.Create(""), 0);
    // The data still holds "abc" from the call above, so only the result of 0 tells that there was
    // no text.
    EXPECT_EQ(empty.GetBytes(kCFStringEncodingUTF8, &data), 0);
    EXPECT_EQ(data.GetLength(), 5) << "an empty string leaves the data as it was";
}

TEST(CCFString, FormatsNumbersAndObjects)
{
    // The lambdas capture nothing and so convert to plain function pointers. The type of each
    // literal picks the Create overload: 4000000000u does not fit a signed 32-bit number, and the
    // ULL value does not fit a signed 64-bit one, so a wrong overload would change the digits.
    struct FormatCase { OSStatus (*make)(CCFString&); const char* want; };
    const FormatCase kCases[] = {
        {[](CCFString& s) { return s.Create(-42); }, "-42"},
        {[](CCFString& s) { return s.Create(4000000000u); }, "4000000000"},
        {[](CCFString& s) { return s.Create(-9000000000LL); }, "-9000000000"},
        {[](CCFString& s) { return s.Create(18000000000000000000ULL); }, "18000000000000000000"},
        {[](CCFString& s) { return s.Create(2.5); }, "2.500000"},
        {[](CCFString& s) {
             // %s takes C text and %@ a string object. %05.1f rounds 3.14159 to 3.1 and pads it
             // with zeros to five characters, 003.1.
             return s.CreateWithFormat(CFSTR("%d-%s-%@-%05.1f"), 7, "c", CFSTR("obj"), 3.14159);
         },
         "7-c-obj-003.1"},
    };
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.want);
        CCFString s;
        ASSERT_EQ(c.make(s), 0);
        EXPECT_EQ(Utf8(s), c.want);
    }
    CCFString number(123);
    EXPECT_EQ(number.GetIntValue(), 123);
    CCFString real;
    ASSERT_EQ(real.Create("2.75"), 0);
    EXPECT_DOUBLE_EQ(real.GetDoubleValue(), 2.75);
    // A null format is an error, and the "2.75" held before is dropped with it.
    EXPECT_EQ(real.CreateWithFormat(nullptr), -50);
    EXPECT_FALSE(real.IsValid());
}

TEST(CCFString, CompareFindAndHex)
{
    CCFString s;
    ASSERT_EQ(s.Create("Hello World"), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("Hello World")));
    EXPECT_FALSE(s.IsEqual(CFSTR("hello world")));
    EXPECT_TRUE(s.IsEqual(CFSTR("hello world"), nullptr, kCFCompareCaseInsensitive));
    // The first four letters match, and then o sorts before p.
    EXPECT_EQ(s.Compare(CFSTR("Help")), kCFCompareLessThan);
    // The range cuts down the text of the wrapper and not the argument: its first five characters
    // are compared with all of "Hello".
    const CFRange hello = CFRangeMake(0, 5);
    EXPECT_TRUE(s.IsEqual(CFSTR("Hello"), &hello));

    CFRange found = {0, 0};
    EXPECT_TRUE(s.Find(CFSTR("World"), &found));
    EXPECT_EQ(found.location, 6);
    // A miss overwrites the range of the earlier match with kCFNotFound and length 0, so found
    // holds no stale position.
    EXPECT_FALSE(s.Find(CFSTR("xyz"), &found));
    EXPECT_EQ(found.location, kCFNotFound);
    EXPECT_EQ(found.length, 0);
    // Location 1 and length 10 cover "ello World", which leaves out the H that the match needs.
    EXPECT_FALSE(s.FindWithOptions(CFSTR("Hello"), CFRangeMake(1, 10), 0, &found))
        << "only within the range";
    EXPECT_EQ(found.location, kCFNotFound);
    EXPECT_TRUE(s.IsExist(CFSTR("lo W")));
    EXPECT_TRUE(s.HasSuffix(CFSTR("World")));
    EXPECT_FALSE(s.HasSuffix(CFSTR("Hello")));

    CCFString hex;
    ASSERT_EQ(hex.Create("1aF"), 0);
    uint64_t value = 0;
    ASSERT_EQ(hex.GetHexToDecimalValue(&value), 0);
    // 1 * 256 + 10 * 16 + 15 = 431, with upper and lower case digits mixed.
    EXPECT_EQ(value, 431u);
    // Nine digits are refused, although the value would fit into 64 bits.
    ASSERT_EQ(hex.Create("123456789"), 0);
    EXPECT_EQ(hex.GetHexToDecimalValue(&value), -50);

    CCFString copy(static_cast<CFStringRef>(s));
    EXPECT_TRUE(copy.IsEqual(s));
    EXPECT_NE(copy.GetTypeRef(), nullptr);
    // A constructor has no result to return, so it reports the error by throwing. The call that
    // returns a status for the same kind of error gives the same -50.
    try {
        CCFString none(static_cast<CFStringRef>(nullptr));
        ADD_FAILURE() << "a copy of nothing must throw";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorCode(), -50);
    }
}

TEST(CCFMutableString, EditsInPlace)
{
    CCFMutableString s;
    ASSERT_EQ(s.Create("abcd"), 0);
    // Five is more than the four characters held. The request is refused and not cut down to the
    // whole text.
    EXPECT_EQ(s.DeleteEnd(5), -50);
    EXPECT_TRUE(s.IsEqual(CFSTR("abcd"))) << "unchanged";
    ASSERT_EQ(s.DeleteEnd(3), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("a")));

    ASSERT_EQ(s.Append("-x-"), 0);
    // A number is appended as its decimal digits, next to the forms for C text and string objects.
    ASSERT_EQ(s.Append(12), 0);
    ASSERT_EQ(s.Append(CFSTR("!")), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("a-x-12!")));
    // Both hyphens are replaced, not just the first.
    ASSERT_EQ(s.FindAndReplace(CFSTR("-"), CFSTR("+"), 0), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("a+x+12!")));
    ASSERT_EQ(s.Delete(CFRangeMake(0, 2)), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("x+12!")));
    // The text is five long and 3 + 5 = 8, so the range is refused instead of being cut at the
    // end.
    EXPECT_EQ(s.Delete(CFRangeMake(3, 5)), -50);

    ASSERT_EQ(s.SetString(CFSTR("reset")), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("reset")));
    // The source is the very string being changed, so emptying it before reading the source would
    // lose the text.
    ASSERT_EQ(s.SetString(static_cast<CFStringRef>(s)), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("reset"))) << "set to itself keeps the text";
    ASSERT_EQ(s.SetString("\x8E"), 0);
    EXPECT_EQ(Utf8(s), "\xC3\xA9") << "C text in the wrapper's encoding";

    ASSERT_EQ(s.CreateWithFormat(CFSTR("%d/%s"), 3, "q"), 0);
    // Appending proves that the formatted result is still a mutable string; the same is checked
    // for the number form below.
    ASSERT_EQ(s.Append(CFSTR("+")), 0);
    EXPECT_TRUE(s.IsEqual(CFSTR("3/q+")));
    ASSERT_EQ(s.Create(77), 0);
    ASSERT_EQ(s.Append(CFSTR("?")), 0) << "number creates are mutable too";
    EXPECT_TRUE(s.IsEqual(CFSTR("77?")));
}

// The searcher remembers where the last match ended, and FindNext goes on from there. In "banana"
// that gives 1, 3 and 5, and the range before each match reaches back to the start of the text, so
// its length equals the location.
TEST(CCFStringSearcher, WalksMatchByMatch)
{
    CCFStringSearcher searcher(CFSTR("banana"));
    const CFIndex kWant[] = {1, 3, 5};
    for (CFIndex want : kWant) {
        CFRange found = {0, 0};
        ASSERT_TRUE(searcher.FindNext(CFSTR("a"), &found));
        EXPECT_EQ(found.location, want);
        EXPECT_EQ(found.length, 1);
        EXPECT_EQ(searcher.GetBeforeRange().length, want);
    }
    CFRange found = {0, 0};
    // The last match was the final letter, so nothing is left to search. The call below then has
    // no rest to return and fails instead of giving an empty string.
    EXPECT_FALSE(searcher.FindNext(CFSTR("a"), &found));
    EXPECT_EQ(found.location, kCFNotFound);
    CCFString rest;
    EXPECT_EQ(searcher.CreateNextSearchRangeString(&rest), -50);

    // FindFront starts over from the beginning even though the walk had run out. The match covers
    // 1 and 2, so the rest begins at 3 with "ana".
    ASSERT_TRUE(searcher.FindFront(CFSTR("an"), &found));
    EXPECT_EQ(found.location, 1);
    ASSERT_EQ(searcher.CreateNextSearchRangeString(&rest), 0);
    EXPECT_TRUE(rest.IsEqual(CFSTR("ana")));

    // FindBack takes the last match in the text, at 5, so the remaining range starts at 6, the
    // length of the text, and is empty.
    ASSERT_TRUE(searcher.FindBack(CFSTR("a"), &found));
    EXPECT_EQ(found.location, 5);
    EXPECT_EQ(searcher.GetRemainRange().location, 6);
    EXPECT_EQ(searcher.GetRemainRange().length, 0);
    EXPECT_EQ(searcher.CreateNextSearchRangeString(&rest), -50);

    // A new text starts a new walk. The miss that follows moves the remaining range to the end, 3,
    // and leaves the range before the match empty. The output pointer may be null.
    ASSERT_EQ(searcher.SetSearchString(CFSTR("xyz")), 0);
    EXPECT_FALSE(searcher.FindNext(CFSTR("a"), nullptr));
    EXPECT_EQ(searcher.GetRemainRange().location, 3);
    EXPECT_EQ(searcher.GetBeforeRange().length, 0);
}

TEST(CCFString, PercentEscapes)
{
    CCFString escaped;
    escaped.SetStringEncoding(kCFStringEncodingUTF8);
    // The last argument names characters to escape in addition, so the slash becomes %2F. The
    // bytes come from the encoding of the wrapper, so the accented e gives the two UTF-8 bytes
    // %C3%A9; another encoding would give other escapes.
    ASSERT_EQ(escaped.CreateStringByAddingPercentEscapes(CFSTR("a b/\xC3\xA9"), nullptr,
                                                         CFSTR("/")),
              0);
    EXPECT_EQ(Utf8(escaped), "a%20b%2F%C3%A9");
    CCFMutableString plain;
    ASSERT_EQ(plain.CreateStringByReplacingPercentEscapes(escaped, CFSTR("")), 0);
    EXPECT_EQ(Utf8(plain), "a b/\xC3\xA9");
    // The unescaped result can still be edited, so it must be a mutable copy.
    ASSERT_EQ(plain.Append(CFSTR("!")), 0);
}

// The object layer's core: counts, equality, collections, numbers, string conversion and
// formatting.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Gives the UTF-8 bytes of a string, so that results can be compared with plain literals. A null
// string and a failed conversion both give the marker text, so a broken result shows up as a
// readable mismatch. Text that needs more than 1023 bytes besides its NUL also gives the marker.
std::string utf8(CFStringRef str)
{
    char buffer[1024];
    if (str == nullptr || !CFStringGetCString(str, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<no conversion>";
    }
    return buffer;
}

// Forwards its variable arguments as a va_list, which lets a test build a formatted string inside
// an expression. The result comes from a Create function: the caller owns one count and releases
// it, as the dictionary loop and the format table below do.
CFStringRef format(CFStringRef fmt, ...)
{
    va_list arguments;
    va_start(arguments, fmt);
    CFStringRef result = CFStringCreateWithFormatAndArguments(nullptr, nullptr, fmt, arguments);
    // The list must be ended in the function that started it, after its last use and before the
    // return.
    va_end(arguments);
    return result;
}

}  // namespace

TEST(CFObject, CreateGivesOneCountAndCollectionsHoldTheirOwn)
{
    CFStringRef value = CFStringCreateWithCString(nullptr, "value", kCFStringEncodingUTF8);
    // An ASSERT leaves the test at once, so the count is never asked of a null pointer.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(CFGetRetainCount(value), 1);

    // These callbacks are what make the array retain on entry and release on removal. A capacity
    // of 0 sets no limit.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, value);
    EXPECT_EQ(CFGetRetainCount(value), 2) << "the array retains what it holds";
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), value) << "Get hands out no count";
    EXPECT_EQ(CFGetRetainCount(value), 2);

    // The key and value callbacks are separate sets. The value set adds the third count seen
    // below: one for the creator, one for the array and one for the dictionary.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(dict, CFSTR("key"), value);
    EXPECT_EQ(CFGetRetainCount(value), 3);
    // The incoming value takes a count and the outgoing one gives a count back, so 3 stays 3. A
    // missing release would show 4 here, a missing retain 2.
    CFDictionarySetValue(dict, CFSTR("key"), value);
    EXPECT_EQ(CFGetRetainCount(value), 3) << "replacing a value by itself keeps one count";

    // Removal gives back the array's count, 3 to 2. Releasing the dictionary ends it, and with it
    // the count it held, 2 to 1.
    CFArrayRemoveValueAtIndex(array, 0);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFRelease(dict);
    EXPECT_EQ(CFGetRetainCount(value), 1);

    CFRetain(value);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    CFRelease(value);
    // The count went from 1 to 2 with the retain, so this second release ends the value. The array
    // is empty by now and holds no pointer to it.
    CFRelease(value);
    CFRelease(array);
}

TEST(CFObject, NullCallBacksStoreBarePointers)
{
    CFStringRef value = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingASCII);
    // With null callbacks the array neither retains, releases nor compares through the object
    // layer; it keeps the pointers as they are.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
    CFArrayAppendValue(array, value);
    // 42 is no object's address. It can be stored only because nothing follows the pointer; with
    // the type callbacks the append would try to retain it.
    CFArrayAppendValue(array, reinterpret_cast<const void*>(uintptr_t(42)));
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), reinterpret_cast<const void*>(uintptr_t(42)));
    CFRelease(array);
    // The array's end must leave its items alone. Had it released them, the value would be gone
    // already and the release below would be one too many.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(value);

    // Without an equal callback, keys match by identity only.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    // Two separate objects with the same text: equal for CFEqual, different as pointers.
    CFStringRef k1 = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingASCII);
    CFStringRef k2 = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingASCII);
    // The key doubles as the value, so a hit can be checked by pointer. The dictionary takes no
    // counts here, so both keys have to outlive it and are released after it.
    CFDictionarySetValue(dict, k1, k1);
    EXPECT_EQ(CFDictionaryGetValue(dict, k1), k1);
    EXPECT_EQ(CFDictionaryGetValue(dict, k2), nullptr);
    CFRelease(dict);
    CFRelease(k1);
    CFRelease(k2);
}

TEST(CFObject, ConstantsAndSingletonsAreShared)
{
    // This compares pointers, not texts: the same literal used twice has to give one and the same
    // object.
    EXPECT_EQ(CFSTR("same literal"), CFSTR("same literal"));
    CFStringRef constant = CFSTR("constant");
    // The count is noted and compared later because the number a constant reports is not fixed by
    // the test.
    const CFIndex before = CFGetRetainCount(constant);
    // Neither release has a matching retain. They would destroy an ordinary object, but must leave
    // a constant's count and text unchanged.
    CFRelease(constant);
    CFRelease(constant);
    EXPECT_EQ(CFGetRetainCount(constant), before) << "constants are never freed";
    EXPECT_EQ(utf8(constant), "constant");

    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    // The default allocator is the null pointer, which is why the tests pass nullptr as the
    // allocator of their Create calls.
    EXPECT_EQ(kCFAllocatorDefault, nullptr);
}

TEST(CFObject, TypeIdsAreDistinct)
{
    CFTypeID ids[] = {CFStringGetTypeID(), CFArrayGetTypeID(), CFDictionaryGetTypeID(),
                      CFNumberGetTypeID(), CFBooleanGetTypeID(), CFDataGetTypeID(),
                      CFDateGetTypeID(), CFURLGetTypeID(), CFBundleGetTypeID(),
                      CFReadStreamGetTypeID(), CFWriteStreamGetTypeID(), CFErrorGetTypeID(),
                      CFTimeZoneGetTypeID(), CFCalendarGetTypeID(), CFNullGetTypeID(),
                      CFAttributedStringGetTypeID(), CFURLEnumeratorGetTypeID()};
    for (size_t i = 0; i < std::size(ids); ++i) {
        // Starting at i + 1 compares each pair once and no ID with itself: 17 types give 17 * 16 /
        // 2 = 136 pairs.
        for (size_t j = i + 1; j < std::size(ids); ++j) {
            EXPECT_NE(ids[i], ids[j]) << i << " and " << j;
        }
    }
    CFMutableStringRef str = CFStringCreateMutable(nullptr, 0);
    // It follows that the type ID cannot tell a caller whether a string may be changed.
    EXPECT_EQ(CFGetTypeID(str), CFStringGetTypeID()) << "mutable and immutable share the type";
    CFRelease(str);
}

TEST(CFObject, EqualAndHashAgreeAcrossKinds)
{
    // The value 2 is stored in three widths and kinds, and 0.5 serves as the number that must
    // differ.
    const int32_t two32 = 2;
    const int64_t two64 = 2;
    const double twoDouble = 2.0;
    const double half = 0.5;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt32Type, &two32);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &two64);
    CFNumberRef c = CFNumberCreate(nullptr, kCFNumberDoubleType, &twoDouble);
    CFNumberRef d = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_TRUE(CFEqual(a, c));
    // Objects that are equal must also hash alike, or a dictionary would look for an equal key in
    // the wrong place.
    EXPECT_EQ(CFHash(a), CFHash(c));
    EXPECT_FALSE(CFEqual(a, d));

    CFStringRef s1 = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingASCII);
    CFMutableStringRef s2 = CFStringCreateMutable(nullptr, 0);
    // The same text is reached another way, by growing an empty mutable string, so equality cannot
    // rest on how a string was made or stored.
    CFStringAppendCString(s2, "abc", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(s1, s2));
    EXPECT_EQ(CFHash(s1), CFHash(s2));
    EXPECT_FALSE(CFEqual(s1, a)) << "different kinds are never equal";
    // The hash of s2 was already taken for "abc". If that value were kept across the edit, the
    // comparison with a fresh "abcd" would fail.
    CFStringAppendCString(s2, "d", kCFStringEncodingASCII);
    CFStringRef s4 = CFStringCreateWithCString(nullptr, "abcd", kCFStringEncodingASCII);
    EXPECT_EQ(CFHash(s2), CFHash(s4)) << "a changed text is hashed anew";
    // Removes the one character at index 3, the "d". The text must be "abc" again, as the array
    // and dictionary checks below use s2 as an equal of s1.
    CFStringDelete(s2, CFRangeMake(3, 1));
    EXPECT_EQ(CFHash(s2), CFHash(s1));
    CFRelease(s4);

    const UInt8 bytes[] = {1, 2, 3};
    CFDataRef d1 = CFDataCreate(nullptr, bytes, 3);
    CFDataRef d2 = CFDataCreate(nullptr, bytes, 3);
    // The first two of the same three bytes: a common beginning is not enough for equality.
    CFDataRef d3 = CFDataCreate(nullptr, bytes, 2);
    EXPECT_TRUE(CFEqual(d1, d2));
    EXPECT_FALSE(CFEqual(d1, d3));

    // The two lists are equal item by item but share no pointer: "abc" as s1 and s2, 2 as a 32-bit
    // integer and as a double. Containers therefore have to compare through their items' own
    // equality.
    const void* values1[] = {s1, a};
    const void* values2[] = {s2, c};
    CFArrayRef arr1 = CFArrayCreate(nullptr, values1, 2, &kCFTypeArrayCallBacks);
    CFArrayRef arr2 = CFArrayCreate(nullptr, values2, 2, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(CFEqual(arr1, arr2));

    const void* keys[] = {s1, CFSTR("n")};
    // Both dictionaries get the same keys and differ only in which equal objects they hold as
    // values.
    CFDictionaryRef dict1 = CFDictionaryCreate(nullptr, keys, values1, 2,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    CFDictionaryRef dict2 = CFDictionaryCreate(nullptr, keys, values2, 2,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
    EXPECT_TRUE(CFEqual(dict1, dict2));
    // An equal key made elsewhere finds the value.
    EXPECT_EQ(CFDictionaryGetValue(dict1, s2), s1);

    // Each object in the list was created once here and is released once. The order is free,
    // because the containers hold their own counts; s4 was released earlier, and the literals need
    // no release.
    for (CFTypeRef ref : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(c), CFTypeRef(d), CFTypeRef(s1),
                          CFTypeRef(s2), CFTypeRef(d1), CFTypeRef(d2), CFTypeRef(d3),
                          CFTypeRef(arr1), CFTypeRef(arr2), CFTypeRef(dict1), CFTypeRef(dict2)}) {
        CFRelease(ref);
    }
}

TEST(CFArray, EditsKeepOrderAndCounts)
{
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, CFSTR("b"));
    // An insert moves the items from that index up by one. The list goes b, then a b, then a b d,
    // and the insert at 2 gives a b c d.
    CFArrayInsertValueAtIndex(array, 0, CFSTR("a"));
    CFArrayAppendValue(array, CFSTR("d"));
    CFArrayInsertValueAtIndex(array, 2, CFSTR("c"));
    // The loop reads indexes 0 to 3, so a wrong count has to end the test first.
    ASSERT_EQ(CFArrayGetCount(array), 4);
    const char* expected[] = {"a", "b", "c", "d"};
    for (CFIndex i = 0; i < 4; ++i) {
        EXPECT_EQ(utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))), expected[i]);
    }
    // A range is a start and a length, not a start and an end: (0, 4) covers all four items.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, 4), CFSTR("c")), 2);
    // The later items move down by one, so "b" is now at index 0 and three items are left.
    CFArrayRemoveValueAtIndex(array, 0);
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 0))), "b");

    CFArrayRef copy = CFArrayCreateCopy(nullptr, array);
    // The chain runs from mutable to fixed to mutable again. An append to the last copy must not
    // show in the one it came from: 3 items against 4.
    CFMutableArrayRef mutableCopy = CFArrayCreateMutableCopy(nullptr, 0, copy);
    CFArrayAppendValue(mutableCopy, CFSTR("e"));
    EXPECT_EQ(CFArrayGetCount(copy), 3);
    EXPECT_EQ(CFArrayGetCount(mutableCopy), 4);
    // A null source gives an empty array, not null, so the result has an owner and must be
    // released.
    CFMutableArrayRef empty = CFArrayCreateMutableCopy(nullptr, 0, nullptr);
    EXPECT_EQ(CFArrayGetCount(empty), 0);
    CFRelease(empty);
    CFRelease(mutableCopy);
    CFRelease(copy);
    CFRelease(array);
}

TEST(CFDictionary, AddSetRemoveAndListing)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionaryAddValue(dict, CFSTR("one"), CFSTR("1"));
    // The key is present already, so this call changes nothing; the Set that follows is the one
    // that overwrites.
    CFDictionaryAddValue(dict, CFSTR("one"), CFSTR("uno"));
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("one")))), "1")
        << "Add keeps an existing value";
    CFDictionarySetValue(dict, CFSTR("one"), CFSTR("uno"));
    EXPECT_EQ(utf8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("one")))), "uno");
    // The mirror case of Add: the key "two" is absent, so there is nothing to replace and no entry
    // appears.
    CFDictionaryReplaceValue(dict, CFSTR("two"), CFSTR("2"));
    EXPECT_EQ(CFDictionaryGetCountOfKey(dict, CFSTR("two")), 0) << "Replace adds nothing";
    // Adds the keys "0" to "49" to the existing "one", 51 entries in all, enough to make the table
    // grow several times.
    for (int i = 0; i < 50; ++i) {
        CFStringRef key = format(CFSTR("%d"), i);
        CFDictionarySetValue(dict, key, kCFBooleanTrue);
        // The dictionary retained the key, so the loop gives up its own count.
        CFRelease(key);
    }
    EXPECT_EQ(CFDictionaryGetCount(dict), 51);
    // This literal is not the object stored by the loop; the entry is found by equal text.
    CFDictionaryRemoveValue(dict, CFSTR("7"));
    EXPECT_EQ(CFDictionaryGetCount(dict), 50);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("7")), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("8")), kCFBooleanTrue) << "others survive removal";

    // The listing call is not told how large the buffers are, so they must have room for the full
    // count of 50. The pointers it fills in carry no counts and are not released.
    std::vector<const void*> keys(50), values(50);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    // The listing keeps insertion order. "one" stays first although its value was replaced later,
    // and "0" was the first key of the loop.
    EXPECT_EQ(utf8(static_cast<CFStringRef>(keys[0])), "one");
    EXPECT_EQ(utf8(static_cast<CFStringRef>(keys[1])), "0");

    // Copied string keys: changing the caller's mutable key does not move the entry.
    CFMutableDictionaryRef copying = CFDictionaryCreateMutable(
        nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableStringRef key = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(key, "first", kCFStringEncodingASCII);
    // The dictionary stores a copy reading "first". The caller's string then becomes
    // "first-changed"; had the dictionary kept that very object, the lookup of "first" would fail.
    CFDictionarySetValue(copying, key, kCFBooleanFalse);
    CFStringAppendCString(key, "-changed", kCFStringEncodingASCII);
    EXPECT_EQ(CFDictionaryGetValue(copying, CFSTR("first")), kCFBooleanFalse);
    CFRelease(key);
    CFRelease(copying);
    CFRelease(dict);
}

TEST(CFNumber, ConversionsReportLoss)
{
    // `want` is what must be stored even when the conversion reports a loss, and `exact` is the
    // expected return value.
    struct Case {
        double value;
        int32_t want;
        bool exact;
        const char* why;
    };
    // Truncation goes toward zero, so -3.75 gives -3 where rounding down would give -4. 1e12 lies
    // above 2147483647 and is held at that limit. Both cases return false but still fill the
    // output.
    const Case cases[] = {
        {3.0, 3, true, "integral double"},
        {3.75, 3, false, "fraction truncated toward zero"},
        {-3.75, -3, false, "negative fraction truncated toward zero"},
        {1e12, INT32_MAX, false, "out of range saturates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &c.value);
        int32_t out = 0;
        // The call returns a Boolean, which is a byte-sized integer, so it is turned into a bool
        // before it is compared with one.
        EXPECT_EQ(bool(CFNumberGetValue(n, kCFNumberSInt32Type, &out)), c.exact);
        EXPECT_EQ(out, c.want);
        CFRelease(n);
    }

    // 2 to the 40th is 1099511627776: too large for 32 bits, but held exactly by a double with its
    // 53 significant bits. The same number can thus fail one conversion and pass the other two.
    const int64_t big = int64_t(1) << 40;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    int32_t narrow = 0;
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &narrow)) << "64 to 32 bits overflows";
    int64_t wide = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &wide));
    EXPECT_EQ(wide, big);
    double asDouble = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat64Type, &asDouble));
    EXPECT_EQ(asDouble, double(big));
    EXPECT_FALSE(CFNumberIsFloatType(n));
    CFRelease(n);

    const int32_t small = -7;
    // A number made with the C type name reports the sized type it is stored as.
    CFNumberRef s = CFNumberCreate(nullptr, kCFNumberIntType, &small);
    EXPECT_EQ(CFNumberGetType(s), kCFNumberSInt32Type);
    int16_t shortValue = 0;
    // Success depends on the value and not on the width alone: -7 fits in 16 bits, so narrowing
    // from 32 loses nothing.
    EXPECT_TRUE(CFNumberGetValue(s, kCFNumberSInt16Type, &shortValue));
    EXPECT_EQ(shortValue, -7);
    CFRelease(s);
}

TEST(CFData, MutableBlocksGrowAndCopiesStayApart)
{
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    EXPECT_EQ(CFDataGetLength(data), 0);
    CFDataAppendBytes(data, reinterpret_cast<const UInt8*>("abc"), 3);
    CFDataAppendBytes(data, reinterpret_cast<const UInt8*>("de"), 2);
    // A null source adds nothing even with a length of 4, so the total stays at 3 + 2 = 5.
    CFDataAppendBytes(data, nullptr, 4);
    ASSERT_EQ(CFDataGetLength(data), 5);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), "abcde", 5), 0);
    // The copy is taken at five bytes. The "f" appended afterwards makes the original six bytes
    // long and must not reach the copy.
    CFDataRef frozen = CFDataCreateCopy(nullptr, data);
    CFDataAppendBytes(data, reinterpret_cast<const UInt8*>("f"), 1);
    EXPECT_EQ(CFDataGetLength(frozen), 5);
    UInt8 middle[3] = {};
    // Start 2 and length 3 of "abcdef" give "cde".
    CFDataGetBytes(data, CFRangeMake(2, 3), middle);
    EXPECT_EQ(std::memcmp(middle, "cde", 3), 0);
    CFRelease(frozen);
    CFRelease(data);
}

TEST(CFString, EncodingsRoundTrip)
{
    // `bytes` is the text in the tested encoding and `utf8` the same text in UTF-8. Both are
    // std::string because the UTF-16 rows contain zero bytes, which would end a plain C string;
    // those rows give their length of 4 explicitly.
    struct Case {
        CFStringEncoding encoding;
        std::string bytes;
        std::string utf8;
        const char* why;
    };
    const Case cases[] = {
        {kCFStringEncodingMacRoman, "caf\x8E", "caf\xC3\xA9", "Mac OS Roman 0x8E is e acute"},
        {kCFStringEncodingMacRoman, "\xA5\xDB", "\xE2\x80\xA2\xE2\x82\xAC", "bullet and euro"},
        {kCFStringEncodingMacRoman, "\xC6\xF0\xCA", "\xE2\x88\x86\xEF\xA3\xBF\xC2\xA0",
         "increment, private use and no-break space"},
        {kCFStringEncodingISOLatin1, "caf\xE9", "caf\xC3\xA9", "ISO Latin 1"},
        {kCFStringEncodingWindowsLatin1, "\x80\x96", "\xE2\x82\xAC\xE2\x80\x93",
         "Windows Latin 1 euro and en dash"},
        {kCFStringEncodingUTF8, "\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80",
         "UTF-8 three and four bytes"},
        {kCFStringEncodingUTF16BE, std::string("\0A\x30\xA2", 4), "A\xE3\x82\xA2", "UTF-16BE"},
        {kCFStringEncodingUTF16LE, std::string("A\0\xA2\x30", 4), "A\xE3\x82\xA2", "UTF-16LE"},
        {kCFStringEncodingShiftJIS, "\x83\x41", "\xE3\x82\xA2", "Shift JIS katakana a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The final false says that the bytes are not in external form, so no byte-order mark is
        // expected in front.
        CFStringRef str = CFStringCreateWithBytes(
            nullptr, reinterpret_cast<const UInt8*>(c.bytes.data()), CFIndex(c.bytes.size()),
            c.encoding, false);
        ASSERT_NE(str, nullptr);
        EXPECT_EQ(utf8(str), c.utf8);
        std::string back(64, '\0');
        CFIndex used = 0;
        // The return value counts UTF-16 units and `used` counts bytes. The row with three-byte
        // and four-byte characters gives 3 units, since the second needs a surrogate pair, but 7
        // bytes. The loss byte of 0 allows no substitutes, so a full count means an exact
        // conversion.
        CFIndex converted = CFStringGetBytes(str, CFRangeMake(0, CFStringGetLength(str)),
                                             c.encoding, 0, false,
                                             reinterpret_cast<UInt8*>(back.data()), 64, &used);
        EXPECT_EQ(converted, CFStringGetLength(str));
        // The buffer was made 64 bytes long, so the unused rest is cut off before the comparison.
        back.resize(size_t(used));
        EXPECT_EQ(back, c.bytes);
        CFRelease(str);
    }
}

TEST(CFString, ConversionFailures)
{
    // A character Mac OS Roman lacks stops the conversion, or becomes the loss byte.
    CFStringRef str = CFStringCreateWithCString(nullptr, "a\xE6\x97\xA5z", kCFStringEncodingUTF8);
    char buffer[16];
    // CFStringGetCString has no loss byte, so a single character missing from the encoding makes
    // the whole call fail.
    EXPECT_FALSE(CFStringGetCString(str, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    UInt8 bytes[16] = {};
    CFIndex used = 0;
    EXPECT_EQ(CFStringGetBytes(str, CFRangeMake(0, 3), kCFStringEncodingASCII, 0, false, bytes, 16,
                               &used),
              1);
    EXPECT_EQ(used, 1);
    // With a loss byte the conversion goes on past the missing character: three units are
    // converted to three bytes, "a?z". With 0 it stopped after the "a".
    EXPECT_EQ(CFStringGetBytes(str, CFRangeMake(0, 3), kCFStringEncodingASCII, '?', false, bytes,
                               16, &used),
              3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(used)), "a?z");
    // Unlike CFStringGetBytes, this call gives no partial result: without a loss byte it returns
    // null, and there is nothing to release.
    EXPECT_EQ(CFStringCreateExternalRepresentation(nullptr, str, kCFStringEncodingASCII, 0),
              nullptr);
    CFRelease(str);

    // The buffer must hold the NUL too.
    CFStringRef ten = CFSTR("0123456789");
    // Ten characters and the NUL need 11 bytes; the buffer of 10 has to be refused, not filled
    // with a shortened text.
    char exact[11];
    char shortBuffer[10];
    EXPECT_TRUE(CFStringGetCString(ten, exact, sizeof exact, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(ten, shortBuffer, sizeof shortBuffer, kCFStringEncodingUTF8));
    // Measuring with a NULL buffer, then a buffer one byte short.
    EXPECT_EQ(CFStringGetBytes(ten, CFRangeMake(0, 10), kCFStringEncodingUTF8, 0, false, nullptr,
                               0, &used),
              10);
    EXPECT_EQ(used, 10);
    // Unlike the C string call, this one writes no NUL and accepts a short buffer: nine bytes take
    // nine characters, and the count tells the caller where to continue.
    EXPECT_EQ(CFStringGetBytes(ten, CFRangeMake(0, 10), kCFStringEncodingUTF8, 0, false, bytes, 9,
                               &used),
              9);

    // Invalid input bytes give no string.
    const UInt8 broken[] = {'a', 0xC3};
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing. In the next check 0x80
    // lies outside the seven bits of ASCII.
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, broken, 2, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\x80", kCFStringEncodingASCII), nullptr);
}

TEST(CFString, PascalStringsAndExternalRepresentation)
{
    // A Pascal string starts with its length, here 4, and has no NUL at the end.
    const unsigned char pascal[] = {4, 'c', 'a', 'f', 0x8E};
    CFStringRef str = CFStringCreateWithPascalString(nullptr, pascal, kCFStringEncodingMacRoman);
    EXPECT_EQ(utf8(str), "caf\xC3\xA9");
    Str255 out;
    ASSERT_TRUE(CFStringGetPascalString(str, out, sizeof out, kCFStringEncodingMacRoman));
    // Compares five bytes, so the length byte is checked together with the text.
    EXPECT_EQ(std::memcmp(out, pascal, sizeof pascal), 0);
    // Four characters and the length byte need five bytes. With four the call fails and does not
    // shorten the text.
    unsigned char tiny[4];
    EXPECT_FALSE(CFStringGetPascalString(str, tiny, sizeof tiny, kCFStringEncodingMacRoman));

    CFDataRef external = CFStringCreateExternalRepresentation(nullptr, str, kCFStringEncodingUTF16, 0);
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(CFDataGetLength(external), 10) << "byte-order mark and four units";
    // The mark gives the byte order and is not part of the text, so the string read back equals
    // the original without it.
    CFStringRef back = CFStringCreateFromExternalRepresentation(nullptr, external,
                                                                kCFStringEncodingUTF16);
    EXPECT_TRUE(CFEqual(back, str));
    CFRelease(back);
    CFRelease(external);
    CFRelease(str);
}

TEST(CFString, Format)
{
    // Each `got` is created while the table is being filled and is owned by the table, so the loop
    // releases it after the comparison.
    struct Case {
        std::string want;
        CFStringRef got;
    };
    CFStringRef name = CFSTR("job");
    const int32_t n = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // Some rows show how arguments are narrowed or read. %hd keeps 16 bits, so 65534 becomes -2,
    // and %hhu keeps 8, so 511 becomes 255. %*s takes its width, 4, from the arguments. %C takes
    // one UTF-16 unit and %S a zero-terminated run of them. A null object prints as (null). The
    // positional form %1$d is not interpreted and comes out as written.
    const Case cases[] = {
        {"[job]", format(CFSTR("[%@]"), name)},
        {"42 is 42", format(CFSTR("%@ is %d"), number, 42)},
        {"-5 18446744073709551615 ffffffff", format(CFSTR("%ld %lu %x"), -5L, ~0UL, 0xFFFFFFFFu)},
        {"-9000000000 7", format(CFSTR("%lld %qd"), -9000000000LL, 7LL)},
        {"-2 255", format(CFSTR("%hd %hhu"), 65534, 511)},
        {" 3.14|3.14 |003", format(CFSTR("%5.2f|%-5.2f|%03d"), 3.14159, 3.14159, 3)},
        {"c:x s:text 100%", format(CFSTR("c:%c s:%s 100%%"), 'x', "text")},
        {"caf\xC3\xA9", format(CFSTR("%s"), "caf\xC3\xA9")},
        {"[  ab]", format(CFSTR("[%*s]"), 4, "ab")},
        {"(null)", format(CFSTR("%@"), nullptr)},
        {"1.5e+10", format(CFSTR("%g"), 1.5e10)},
        {"-3 4", format(CFSTR("%qi %qu"), -3LL, 4ULL)},
        {"\xE2\x98\xBA wide", format(CFSTR("%C %S"), 0x263A, reinterpret_cast<const UniChar*>(u"wide"))},
        {"%1$d", format(CFSTR("%1$d"), 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8(c.got), c.want);
        CFRelease(c.got);
    }
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    CFStringAppendFormat(text, nullptr, CFSTR("%d-%@"), 1, name);
    // Adds to the text already there. 2.25 is exact in binary, so one decimal rounds the tie to
    // the even digit, 2.2, and zeros fill it up to five characters.
    CFStringAppendFormat(text, nullptr, CFSTR("/%05.1f"), 2.25);
    EXPECT_EQ(utf8(text), "1-job/002.2");
    CFRelease(text);
    CFRelease(number);
}

TEST(CFString, CompareAndSearch)
{
    struct Case {
        const char* a;
        const char* b;
        CFStringCompareFlags options;
        CFComparisonResult want;
    };
    // Without options the character codes decide: "a" sorts after "A", and "file10" before "file9"
    // because 1 is below 9. The numeric option reads whole numbers, so 10 follows 9. A text that
    // is the beginning of another sorts first, and case folding also covers accented letters.
    const Case cases[] = {
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abc", "ABC", 0, kCFCompareGreaterThan},
        {"abc", "ABC", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"file10", "file9", 0, kCFCompareLessThan},
        {"file10", "file9", kCFCompareNumerically, kCFCompareGreaterThan},
        {"ab", "abc", 0, kCFCompareLessThan},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", kCFCompareCaseInsensitive, kCFCompareEqualTo},
    };
    for (const Case& c : cases) {
        CFStringRef a = CFStringCreateWithCString(nullptr, c.a, kCFStringEncodingUTF8);
        CFStringRef b = CFStringCreateWithCString(nullptr, c.b, kCFStringEncodingUTF8);
        EXPECT_EQ(CFStringCompare(a, b, c.options), c.want) << c.a << " vs " << c.b;
        CFRelease(a);
        CFRelease(b);
    }
    CFStringRef banana = CFSTR("banana");
    // "an" occurs at 1 and 3. A forward search gives the first, a backward search the last, and an
    // anchored one accepts only index 0, where "ba" stands.
    EXPECT_EQ(CFStringFind(banana, CFSTR("an"), 0).location, 1);
    EXPECT_EQ(CFStringFind(banana, CFSTR("an"), kCFCompareBackwards).location, 3);
    EXPECT_EQ(CFStringFind(banana, CFSTR("an"), kCFCompareAnchored).location, kCFNotFound);
    // Backwards and anchored together tie the match to the end: 6 - 2 = 4. Case is ignored as
    // well, so "NA" matches "na".
    EXPECT_EQ(CFStringFind(banana, CFSTR("NA"), kCFCompareCaseInsensitive | kCFCompareBackwards |
                                                    kCFCompareAnchored)
                  .location,
              4);
    CFRange found;
    // The range covers "nana" from index 2. The location found is counted from the start of the
    // string, not of the range, so the result is 3.
    EXPECT_TRUE(CFStringFindWithOptions(banana, CFSTR("a"), CFRangeMake(2, 4), 0, &found));
    EXPECT_EQ(found.location, 3);
    // The only "b" is at index 0, before the range. The output is written on failure too, so it
    // does not keep the 3 from the search before.
    EXPECT_FALSE(CFStringFindWithOptions(banana, CFSTR("b"), CFRangeMake(1, 5), 0, &found));
    EXPECT_EQ(found.location, kCFNotFound);
    EXPECT_TRUE(CFStringHasPrefix(banana, CFSTR("ban")));
    EXPECT_TRUE(CFStringHasSuffix(banana, CFSTR("nana")));
    EXPECT_FALSE(CFStringHasSuffix(banana, CFSTR("")));
    // The range applies to the first string only: characters 2 to 4 of "banana" are "nan".
    EXPECT_EQ(CFStringCompareWithOptions(banana, CFSTR("nan"), CFRangeMake(2, 3), 0),
              kCFCompareEqualTo);
}

TEST(CFString, EditingAndNumbers)
{
    CFMutableStringRef text = CFStringCreateMutableCopy(nullptr, 0, CFSTR("a-b-c"));
    // Returns the number of replacements. The range is measured in the text before the change,
    // five characters, although the result has seven.
    EXPECT_EQ(CFStringFindAndReplace(text, CFSTR("-"), CFSTR("::"), CFRangeMake(0, 5), 0), 2);
    EXPECT_EQ(utf8(text), "a::b::c");
    // Each index refers to the text left by the step before: the delete gives "ab::c", the insert
    // ">ab::c", and the replacement of the one character at 1 gives ">Ab::c".
    CFStringDelete(text, CFRangeMake(1, 2));
    CFStringInsert(text, 0, CFSTR(">"));
    CFStringReplace(text, CFRangeMake(1, 1), CFSTR("A"));
    EXPECT_EQ(utf8(text), ">Ab::c");
    const UniChar chars[] = {'!', 0x263A};
    CFStringAppendCharacters(text, chars, 2);
    const unsigned char pascal[] = {2, 'p', 'q'};
    CFStringAppendPascalString(text, pascal, kCFStringEncodingMacRoman);
    // Source and target are the same object, so the text must double exactly once even though the
    // source grows while it is being appended.
    CFStringAppend(text, text);
    EXPECT_EQ(utf8(text), ">Ab::c!\xE2\x98\xBApq>Ab::c!\xE2\x98\xBApq");
    CFRelease(text);

    struct NumberCase {
        const char* text;
        SInt32 intValue;
        double doubleValue;
    };
    // Leading blanks are skipped and reading stops at the first character that does not belong to
    // a number. Text without a number gives 0, the integer form drops the fraction, and a value
    // too large for 32 bits is held at the maximum while the double keeps it.
    const NumberCase numbers[] = {
        {"  42abc", 42, 42.0}, {"-17", -17, -17.0}, {"3.75", 3, 3.75},
        {"abc", 0, 0.0},       {"99999999999", INT32_MAX, 99999999999.0},
    };
    for (const NumberCase& c : numbers) {
        CFStringRef str = CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingASCII);
        EXPECT_EQ(CFStringGetIntValue(str), c.intValue) << c.text;
        EXPECT_DOUBLE_EQ(CFStringGetDoubleValue(str), c.doubleValue) << c.text;
        CFRelease(str);
    }

    CFStringRef sub = CFStringCreateWithSubstring(nullptr, CFSTR("property"), CFRangeMake(2, 3));
    EXPECT_EQ(utf8(sub), "ope");
    CFRelease(sub);
    // The range would end at 6 in a text of two characters. The result is null, not the part that
    // exists.
    EXPECT_EQ(CFStringCreateWithSubstring(nullptr, CFSTR("ab"), CFRangeMake(1, 5)), nullptr);
}

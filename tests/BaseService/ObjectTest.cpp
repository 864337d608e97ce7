// Ownership of platform references and the value wrappers: arrays, dictionaries, numbers,
// data, booleans, calendars.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CBuffer.h"
#include "CCFArray.h"
#include "CCFBoolean.h"
#include "CCFCalendar.h"
#include "CCFData.h"
#include "CCFDate.h"
#include "CCFDictionary.h"
#include "CCFMutableArray.h"
#include "CCFMutableData.h"
#include "CCFMutableDictionary.h"
#include "CCFNumber.h"
#include "CCFString.h"
#include "CCalendarDate.h"
#include "StTMalloc.h"

namespace {

// A +1 string of our own whose count the test can watch.
CFStringRef NewString(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// The caller owns the new number and must release it; Put does that for the numbers in the
// fixture.
CFNumberRef NewNumber(double value)
{
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value);
}

} // namespace

// The test keeps one count of its own on a and on b, so a count of 2 means that the wrapper owns
// exactly one, and 1 means that it owns none.
TEST(CCFObject, AttachCountsExactlyOneOwnedReference)
{
    CFStringRef a = NewString("a");
    CFStringRef b = NewString("b");
    {
        CCFObject wrapper;
        wrapper.Attach(a, true);  // wrapper owns a count of its own
        EXPECT_EQ(CFGetRetainCount(a), 2);
        wrapper.Attach(a, true);  // the held one again, retain set: nothing changes
        EXPECT_EQ(CFGetRetainCount(a), 2);
        // This raises the count to 3. The wrapper already owns one, so Attach has to release the
        // count it is handed, which brings the total back to 2; keeping both would leak one.
        CFRetain(a);
        wrapper.Attach(a, false);  // the held one again, retain clear: the extra count is consumed
        EXPECT_EQ(CFGetRetainCount(a), 2);
        EXPECT_EQ(wrapper.GetTypeRef(), a);

        wrapper.Attach(b, true);  // another reference: a's count is dropped
        EXPECT_EQ(CFGetRetainCount(a), 1);
        EXPECT_EQ(CFGetRetainCount(b), 2);
        // Attaching null is the way to empty a wrapper: the held reference is released and none
        // takes its place.
        wrapper.Attach(nullptr, true);
        EXPECT_FALSE(wrapper.IsValid());
        EXPECT_EQ(CFGetRetainCount(b), 1);

        // The count goes from 1 to 2 here and stays at 2 after Attach, since the wrapper takes
        // over this count instead of adding another.
        CFRetain(b);
        wrapper.Attach(b, false);  // the caller hands its count over
        EXPECT_EQ(wrapper.GetRetainCount(), 2);
    }
    EXPECT_EQ(CFGetRetainCount(b), 1) << "the destructor released the owned count";

    // a now has two counts. The wrapper takes one over and Detach hands it back to the test, which
    // is why a is released twice at the end.
    CFRetain(a);
    {
        CCFObject wrapper;
        wrapper.Attach(a, false);
        EXPECT_EQ(wrapper.Detach(), a);
        EXPECT_FALSE(wrapper.IsValid());
    }
    EXPECT_EQ(CFGetRetainCount(a), 2) << "Detach then destruction releases nothing";
    CFRelease(a);
    CFRelease(a);
    CFRelease(b);
}

TEST(CCFArray, CreateAndGet)
{
    CFStringRef values[] = {CFSTR("zero"), CFSTR("one"), CFSTR("two")};
    CCFArray array;
    ASSERT_EQ(array.CreateArray(reinterpret_cast<const void**>(values), 3), 0);
    EXPECT_EQ(array.GetCount(), 3);
    EXPECT_EQ(array.GetLastIndex(), 2);

    CFStringRef mine = NewString("mine");
    CFStringRef own[] = {mine};
    CCFArray holder;
    ASSERT_EQ(holder.CreateArray(reinterpret_cast<const void**>(own), 1), 0);
    // From here the array holds the only count, which also keeps the pointer mine usable. The 2
    // read below is thus the array plus element, and it falls to 1 when element goes out of scope.
    CFRelease(mine);
    {
        CCFString element;
        ASSERT_EQ(holder.GetAt(0, &element), 0);
        EXPECT_EQ(CFGetRetainCount(mine), 2) << "the getter retains: the array keeps its count";
        EXPECT_TRUE(element.IsEqual(CFSTR("mine")));
    }
    EXPECT_EQ(CFGetRetainCount(mine), 1);

    CCFArray copy;
    ASSERT_EQ(copy.CreateArray(static_cast<CFArrayRef>(array)), 0);
    EXPECT_EQ(copy.GetCount(), 3);
    // A failed create does not keep the earlier content: the three elements copied above are gone
    // afterwards.
    EXPECT_EQ(copy.CreateArray(static_cast<CFArrayRef>(nullptr)), -50);
    EXPECT_FALSE(copy.IsValid()) << "emptied on failure";
}

TEST(CCFMutableArray, InsertClampsAndCopies)
{
    CCFMutableArray array;
    CFStringRef values[] = {CFSTR("a"), CFSTR("b"), CFSTR("c")};
    ASSERT_EQ(array.CreateArray(reinterpret_cast<const void**>(values), 3), 0);
    // The count is 3, so index 100 is cut down to 3. The platform call accepts only 0 up to the
    // count, so passing 100 straight on would break its precondition.
    ASSERT_EQ(array.InsertValueAtIndex(100, CFSTR("d")), 0);
    ASSERT_EQ(array.GetCount(), 4);
    EXPECT_TRUE(CFEqual(array.GetAt(3), CFSTR("d"))) << "an index above the count appends";
    ASSERT_EQ(array.InsertValueAtIndex(0, CFSTR("first")), 0);
    EXPECT_TRUE(CFEqual(array.GetAt(0), CFSTR("first")));
    // The argument is an index and not a value: 0 takes out "first", and "a" moves back to the
    // front.
    ASSERT_EQ(array.RemoveValue(0), 0);
    EXPECT_TRUE(CFEqual(array.GetAt(0), CFSTR("a")));

    CCFString extra;
    ASSERT_EQ(extra.Create("e"), 0);
    ASSERT_EQ(array.AppendValue(extra), 0);
    EXPECT_EQ(array.GetCount(), 5);

    CCFMutableArray empty;
    // CCFArray answers -50 for a null source, but the mutable wrapper makes an empty array that
    // can be filled at once.
    ASSERT_EQ(empty.CreateArray(static_cast<CFArrayRef>(nullptr)), 0);
    EXPECT_EQ(empty.GetCount(), 0);
    ASSERT_EQ(empty.AppendValue(CFSTR("x")), 0) << "a NULL source makes a usable array";
    // The comparison reports equal even for two different strings, so by itself it gives a sort no
    // order to go by.
    EXPECT_EQ(empty.OnSortValues(CFSTR("a"), CFSTR("b")), kCFCompareEqualTo);
}

// Each test starts with a fresh dictionary of eight entries: four single values and four arrays.
// The count checked in KeysAndValuesAndMerge depends on that number, so an entry added here
// changes the expected totals there.
class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mDict.CreateMutableDictionary(), 0);
        ASSERT_EQ(mDict.SetValue(CFSTR("Int"), 42), 0);
        // 5000000000 is above 2147483647, the largest 32-bit int, so the entry can be stored but
        // not read back into an int.
        ASSERT_EQ(mDict.SetValue(CFSTR("Big"), 5000000000LL), 0);
        // The key is the text "7", which the lookups with an integer key are meant to find.
        ASSERT_EQ(mDict.SetValue(CFSTR("7"), CFSTR("seven")), 0);
        ASSERT_EQ(mDict.SetValue(CFSTR("Text"), CFSTR("12")), 0);
        Put("Res", {NewNumber(300), NewNumber(600)});
        Put("Rect3", {NewNumber(1), NewNumber(2), NewNumber(3)});
        Put("Rect4", {NewNumber(1), NewNumber(2), NewNumber(3), NewNumber(4)});
        Put("RectBad", {NewNumber(1), NewNumber(2), NewString("x"), NewNumber(4)});
    }

    // Takes over the counts of the items it is given. The array retains them through its
    // callbacks, so they may be released only once it exists; after that it is their sole owner.
    // The key and the array are released in turn when the dictionary holds them.
    void Put(const char* key, std::initializer_list<CFTypeRef> items)
    {
        std::vector<const void*> values(items.begin(), items.end());
        CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values.data(),
                                         CFIndex(values.size()), &kCFTypeArrayCallBacks);
        for (CFTypeRef item : items) {
            CFRelease(item);
        }
        CFStringRef k = NewString(key);
        ASSERT_EQ(mDict.SetValue(k, static_cast<CFTypeRef>(array)), 0);
        CFRelease(k);
        CFRelease(array);
    }

    CCFMutableDictionary mDict;
};

TEST_F(DictionaryTest, TypedGetters)
{
    int value = -1;
    EXPECT_EQ(mDict.GetValue(CFSTR("Int"), &value), 0);
    EXPECT_EQ(value, 42);
    value = -1;
    EXPECT_EQ(mDict.GetValue(CFSTR("Missing"), &value), -50);
    EXPECT_EQ(value, -1) << "untouched when absent";
    EXPECT_EQ(mDict.GetValue(CFSTR("Big"), &value), -50) << "out of 32-bit range";
    // The text is "12", which could be parsed, but the getter looks at the type of the entry and
    // does not convert.
    EXPECT_EQ(mDict.GetValue(CFSTR("Text"), &value), -50) << "a string is no number";

    EXPECT_TRUE(mDict.IsKeyExist(7)) << "looks up the key \"7\"";
    EXPECT_FALSE(mDict.IsKeyExist(8));
    CCFString seven;
    ASSERT_EQ(mDict.GetValue(7, &seven), 0);
    EXPECT_TRUE(seven.IsEqual(CFSTR("seven")));
    // A missing integer key gives the same -50 as a missing string key.
    EXPECT_EQ(mDict.GetValue(8, &seven), -50);

    PMResolution resolution = {0, 0};
    // The first element goes to hRes and the second to vRes.
    ASSERT_EQ(mDict.GetValue(CFSTR("Res"), &resolution), 0);
    EXPECT_EQ(resolution.hRes, 300);
    EXPECT_EQ(resolution.vRes, 600);
    // A longer array is refused as a whole; its first two numbers are not taken as a resolution.
    EXPECT_EQ(mDict.GetValue(CFSTR("Rect4"), &resolution), -50) << "needs exactly 2";
}

// The reader checks the type and the element count first, then stores the numbers one at a time in
// the order top, left, bottom, right and stops at the first element that is no number. A failed
// call can therefore leave a half-filled rectangle, as RectBad does with 1 and 2, and callers must
// not use the fields without checking the result.
TEST_F(DictionaryTest, RectReaderWritesLeadingFieldsOnly)
{
    struct RectCase { const char* key; OSStatus want; PMRect rect; const char* why; };
    const RectCase kCases[] = {
        {"Rect4", 0, {1, 2, 3, 4}, "four numbers: top, left, bottom, right"},
        {"Rect3", -50, {-1, -1, -1, -1}, "three elements: nothing written"},
        {"RectBad", -50, {1, 2, -1, -1}, "a string third: top and left already written"},
        {"Int", -50, {-1, -1, -1, -1}, "not an array"},
        {"Missing", -50, {-1, -1, -1, -1}, "absent"},
    };
    for (const RectCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // No stored element is -1, so a field that still holds -1 was not written.
        PMRect rect = {-1, -1, -1, -1};
        CFStringRef key = NewString(c.key);
        EXPECT_EQ(mDict.GetValue(key, &rect), c.want);
        CFRelease(key);
        EXPECT_EQ(rect.top, c.rect.top);
        EXPECT_EQ(rect.left, c.rect.left);
        EXPECT_EQ(rect.bottom, c.rect.bottom);
        EXPECT_EQ(rect.right, c.rect.right);
    }
}

TEST_F(DictionaryTest, KeysAndValuesAndMerge)
{
    StTMalloc<const void*> keys;
    StTMalloc<const void*> values;
    // Both holders start out empty and the call sizes them itself. Keys and values are parallel:
    // index i in one belongs to index i in the other.
    ASSERT_EQ(mDict.GetKeysAndValues(&keys, &values), 0);
    const CFIndex count = mDict.GetCount();
    ASSERT_EQ(count, 8);
    for (CFIndex i = 0; i < count; ++i) {
        // This compares references and not contents: the value at index i must be the very object
        // stored under the key at index i.
        EXPECT_EQ(mDict.GetValue(keys.GetElements()[i]), values.GetElements()[i]);
    }
    ASSERT_EQ(mDict.GetKeysAndValues(nullptr, &values), 0) << "either holder may be NULL";

    CCFMutableDictionary other;
    ASSERT_EQ(other.CreateMutableDictionary(), 0);
    ASSERT_EQ(other.SetValue(CFSTR("Int"), 7), 0);
    ASSERT_EQ(other.SetValue(CFSTR("New"), CFSTR("n")), 0);

    CCFMutableDictionary keep;
    // The merges work on a copy, so the eight entries of the fixture stay as they were.
    ASSERT_EQ(keep.CreateMutableDictionaryCopy(mDict), 0);
    ASSERT_EQ(keep.MergeKeyAndValues(other, false), 0);
    int value = 0;
    EXPECT_EQ(keep.GetValue(CFSTR("Int"), &value), 0);
    EXPECT_EQ(value, 42) << "without overwrite the existing value stays";
    EXPECT_TRUE(keep.IsKeyExist(CFSTR("New")));

    // Both keys of other are present by now, so this merge adds none and only replaces: Int goes
    // from 42 to 7.
    ASSERT_EQ(keep.MergeKeyAndValues(other, true), 0);
    EXPECT_EQ(keep.GetValue(CFSTR("Int"), &value), 0);
    EXPECT_EQ(value, 7) << "with overwrite the other value wins";

    CCFDictionary empty;
    ASSERT_EQ(empty.CreateDictionary(0, nullptr, nullptr), 0);
    ASSERT_EQ(keep.MergeKeyAndValues(empty, true), 0);
    // Eight entries from the fixture plus New make nine. Int was there already, and the empty
    // dictionary adds nothing.
    EXPECT_EQ(keep.GetCount(), 9);

    // The result is 0 even though the key exists and nothing is stored, so success here does not
    // mean that the new value went in.
    ASSERT_EQ(keep.AddValue(CFSTR("New"), CFSTR("other")), 0);
    CCFString kept;
    ASSERT_EQ(keep.GetValue(CFSTR("New"), &kept), 0);
    EXPECT_TRUE(kept.IsEqual(CFSTR("n"))) << "AddValue never replaces";
}

TEST(CCFNumber, CreateAndConvert)
{
    CCFNumber number;
    ASSERT_EQ(number.CreateNumber(2.5), 0);
    int whole = 0;
    // The getter writes its output even when it reports a failure: 2.5 arrives as 2 along with
    // -50. Unlike the dictionary lookup of an absent key, a failed call here does not leave the
    // variable alone.
    EXPECT_EQ(number.GetValue(&whole), -50) << "lossy";
    EXPECT_EQ(whole, 2) << "the platform's approximation";
    double real = 0;
    EXPECT_EQ(number.GetValue(&real), 0);
    EXPECT_EQ(real, 2.5);

    ASSERT_EQ(number.CreateNumber(-17), 0);
    EXPECT_EQ(number.GetValue(&whole), 0);
    EXPECT_EQ(whole, -17);
    // 1 << 40 is 1099511627776, far above the 32-bit limit.
    ASSERT_EQ(number.CreateNumber(1LL << 40), 0);
    EXPECT_EQ(number.GetValue(&whole), -50) << "out of range";
    // A null value pointer fails the create and also drops the number held until now.
    EXPECT_EQ(number.CreateNumber(kCFNumberSInt32Type, nullptr), -50);
    EXPECT_FALSE(number.IsValid());

    CCFBoolean flag;
    ASSERT_EQ(flag.CreateBoolean(true), 0);
    // The platform has one shared object each for true and false, so comparing the pointers is
    // enough.
    EXPECT_EQ(static_cast<CFBooleanRef>(flag), kCFBooleanTrue);
    ASSERT_EQ(flag.CreateBoolean(false), 0);
    EXPECT_EQ(static_cast<CFBooleanRef>(flag), kCFBooleanFalse);
}

TEST(CCFData, CreateCopyAndAppend)
{
    const UInt8 bytes[] = {1, 2, 3, 4, 5};
    CCFData data;
    ASSERT_EQ(data.CreateData(bytes, 5), 0);
    EXPECT_EQ(data.GetLength(), 5);
    UInt8 out[5] = {};
    // Location 1 with length 3 picks the bytes 2, 3 and 4, which are written from the start of out
    // and not at their old offsets.
    const CFRange middle = CFRangeMake(1, 3);
    ASSERT_EQ(data.GetBytes(out, &middle), 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
    // Without a range the whole block is copied. The call takes no output size, so out must have
    // room for GetLength bytes.
    ASSERT_EQ(data.GetBytes(out), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
    // 3 + 5 = 8 runs past the five bytes held, and the range is refused instead of being cut
    // short.
    const CFRange outside = CFRangeMake(3, 5);
    EXPECT_EQ(data.GetBytes(out, &outside), -50) << "a range beyond the block";

    CCFString text;
    text.SetStringEncoding(kCFStringEncodingUTF8);
    // The text has two characters but three UTF-8 bytes, one for h and two for the accented e,
    // hence the length of 3 below.
    ASSERT_EQ(text.Create("h\xC3\xA9"), 0);
    ASSERT_EQ(data.CreateData(text, 0), 0);
    ASSERT_EQ(data.GetLength(), 3) << "in the string's own encoding";
    EXPECT_EQ(data.GetBytePtr()[1], 0xC3);
    // Changing the encoding leaves the stored text alone and only affects later conversions. The
    // accented e has no ASCII form, so it needs the loss byte, which takes its place as a single
    // '?'.
    text.SetStringEncoding(kCFStringEncodingASCII);
    EXPECT_EQ(data.CreateData(text, 0), -50) << "no loss byte: the conversion fails";
    ASSERT_EQ(data.CreateData(text, '?'), 0);
    EXPECT_EQ(data.GetBytePtr()[1], '?');

    CBuffer buffer;
    ASSERT_EQ(buffer.Allocate(bytes, 4), 0);
    // The length comes from the size recorded in the buffer, 4, and not from the five-byte source
    // array.
    ASSERT_EQ(data.CreateData(buffer), 0);
    EXPECT_EQ(data.GetLength(), 4);
    EXPECT_EQ(data.GetBytePtr()[3], 4);
    EXPECT_EQ(data.CreateData(nullptr, 3), -50);
    EXPECT_FALSE(data.IsValid());
    EXPECT_EQ(data.CreateData(Handle(nullptr)), -50) << "no relocatable handles any more";

    CCFMutableData block;
    ASSERT_EQ(block.CreateMutableData(), 0);
    ASSERT_EQ(block.Append(bytes, 2), 0);
    // Zero and negative lengths count as nothing to do: both return 0 and the length stays at 2.
    ASSERT_EQ(block.Append(bytes, 0), 0);
    ASSERT_EQ(block.Append(bytes, -4), 0);
    EXPECT_EQ(block.GetLength(), 2);
    // A null source with a positive length is an error, and it costs the two bytes already
    // collected as well.
    EXPECT_EQ(block.Append(nullptr, 2), -50);
    EXPECT_FALSE(block.IsValid()) << "the block is released";
}

TEST(CCFCalendar, DecomposeKeepsMilliseconds)
{
    CCFCalendar calendar;
    ASSERT_EQ(calendar.CreateWithIdentifier(kCFGregorianCalendar), 0);
    CFTimeZoneRef gmt = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0);
    // The hour and day depend on the zone of the calendar. Fixing it to GMT keeps the expected
    // values the same on every machine.
    CFCalendarSetTimeZone(calendar, gmt);
    CFRelease(gmt);

    // Absolute time counts seconds from 2001-01-01 00:00:00 GMT. One day of 86400 seconds gives
    // January 2, the remaining 11045.25 seconds give 03:04:05, and the .25 becomes 250
    // milliseconds.
    CCalendarDate date;
    // 2001-01-02 03:04:05.25 GMT
    ASSERT_EQ(calendar.DecomposeAbsoluteTime(86400 + 3 * 3600 + 4 * 60 + 5.25, &date), 0);
    EXPECT_EQ(date.GetYear(), 2001);
    EXPECT_EQ(date.GetMonth(), 1);
    EXPECT_EQ(date.GetDay(), 2);
    EXPECT_EQ(date.GetHour(), 3);
    EXPECT_EQ(date.GetMinute(), 4);
    EXPECT_EQ(date.GetSecond(), 5);
    EXPECT_EQ(date.GetMilliseconds(), 250);

    uint16_t year = 0;
    uint8_t second = 0;
    // Parts that are not wanted are passed as null and skipped.
    ASSERT_EQ(date.Get(&year, nullptr, nullptr, nullptr, nullptr, &second, nullptr), 0);
    EXPECT_EQ(year, 2001);
    EXPECT_EQ(second, 5);

    CCFCalendar none;
    // A calendar that was not created fails the call instead of falling back to some default one.
    EXPECT_EQ(none.DecomposeAbsoluteTime(0, &date), -50);
    EXPECT_EQ(none.CreateWithIdentifier(CFSTR("no-such-calendar")), -50);

    // A wrapper made without arguments holds the current time. 7e8 seconds are about 8101 days,
    // which counted from 2001 reaches March 2023.
    CCFDate now;
    double time = 0;
    ASSERT_EQ(now.GetAbsoluteTime(&time), 0);
    EXPECT_GT(time, 7e8) << "after 2023";
    CCalendarDate today;
    ASSERT_EQ(now.GetGregorianDate(&today), 0);
    EXPECT_GE(today.GetYear(), 2023);
    // This route gives whole seconds only: the milliseconds are 0 whatever fraction the current
    // time has, while DecomposeAbsoluteTime above keeps them.
    EXPECT_EQ(today.GetMilliseconds(), 0);
}

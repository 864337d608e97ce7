// Numbers, booleans, byte blocks and dates.
#include "CFInternal.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

// ---- booleans ----

CFStringRef __CFBoolean::CopyDescription() const
{
    // The text is exactly "true" or "false", picked by the stored flag.
    return KVCFStringMakeConstant(mValue ? "true" : "false");
}

namespace {

// The two boolean objects live in static storage; kCFBooleanTrue and kCFBooleanFalse below are
// simply their addresses, so using a boolean allocates nothing here.
__CFBoolean gTrue(true);
__CFBoolean gFalse(false);

}  // namespace

extern "C" {

const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;

CFTypeID CFBooleanGetTypeID(void)
{
    return kvcf::kTypeBoolean;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    // A null reference reads as false, so a caller that must tell null from false has to test the
    // pointer itself.
    return boolean != nullptr && kvcf::Obj<__CFBoolean>(boolean)->mValue;
}

}  // extern "C"

// ---- numbers ----

namespace {

// Infinity equals its own truncation, so without the isfinite test it would pass as a whole
// number. 3.0 passes, while 3.5 truncates to 3 and fails.
bool is_integral(double d)
{
    return std::isfinite(d) && d == std::trunc(d);
}

// Tries 15 significant digits first to keep the text short, and goes to 17 only if reading the
// text back gives a different double. 0.1 stays "0.1", but 0.1 + 0.2 would print as "0.3", which
// reads back differently, so it becomes "0.30000000000000004". NaN never equals itself and so
// takes the second format too.
std::string format_double(double d)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", d);
    if (std::strtod(text, nullptr) != d) {
        std::snprintf(text, sizeof text, "%.17g", d);
    }
    return text;
}

// Storage type reported for a creation type.
CFNumberType canonical(CFNumberType type)
{
    // Aliases named after C types collapse onto fixed-width types, so a number created as an int
    // reports SInt32. The default covers the long, long long, CFIndex and NSInteger types, but
    // also unknown values, so CFNumberCreate has to reject those itself.
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return kCFNumberSInt32Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: return kCFNumberFloat64Type;
    default: return kCFNumberSInt64Type;
    }
}

// Shared special values, filled in by the constructor of gSpecialNumbers. They must stay declared
// above it, because statics in one source file are constructed in declaration order and the fields
// would otherwise be set before these objects exist.
__CFNumber gPositiveInfinity;
__CFNumber gNegativeInfinity;
__CFNumber gNaN;

struct SpecialNumbers {
    SpecialNumbers()
    {
        for (__CFNumber* n : {&gPositiveInfinity, &gNegativeInfinity, &gNaN}) {
            // These objects are in static storage and must not be deleted, unlike those
            // CFNumberCreate allocates with new.
            n->mImmortal = true;
            n->mIsFloat = true;
            n->mType = kCFNumberFloat64Type;
        }
        gPositiveInfinity.mDouble = HUGE_VAL;
        gNegativeInfinity.mDouble = -HUGE_VAL;
        gNaN.mDouble = NAN;
    }
} gSpecialNumbers;

// Integer conversion with range check; the stored value wraps like a C cast when out of range.
template <class T> bool put_integer(int64_t v, void* out)
{
    // Narrowing and then widening back shows whether anything was lost. For int8_t, 300 becomes
    // 44, and 44 differs from 300, so the result is false although 44 has been written.
    T value = T(v);
    std::memcpy(out, &value, sizeof value);
    return int64_t(value) == v;
}

template <class T> bool put_from_double(double d, void* out)
{
    bool ok = is_integral(d);
    T value;
    const double lo = double(std::numeric_limits<T>::min());
    const double hi = double(std::numeric_limits<T>::max());
    // NaN fails both range comparisons below, so it has to be caught first or it would reach the
    // cast.
    if (std::isnan(d)) {
        value = 0;
        ok = false;
    } else if (d < lo) {
        value = std::numeric_limits<T>::min();
        ok = false;
    } else if (d >= hi) {
        // The test uses >= because the largest int64_t rounds up to 2^63 as a double, which must
        // not reach the cast. With int8_t, 127.0 lands here and is exact, while 300.0 writes 127
        // and returns false.
        value = std::numeric_limits<T>::max();
        ok = ok && d == hi;
    } else {
        value = T(d);   // truncation toward zero
    }
    std::memcpy(out, &value, sizeof value);
    return ok;
}

}  // namespace

bool __CFNumber::Equal(const KVCFObject& other) const
{
    const auto& o = static_cast<const __CFNumber&>(other);
    // Two integers are compared as integers because doubles would merge large neighbours such as
    // 2^53 and 2^53 + 1. The cast above relies on the caller passing another number.
    if (!mIsFloat && !o.mIsFloat) {
        return mInt == o.mInt;
    }
    const double a = mIsFloat ? mDouble : double(mInt);
    const double b = o.mIsFloat ? o.mDouble : double(o.mInt);
    // Two NaNs count as equal here, against the usual floating-point rule, so a NaN number is
    // equal to itself.
    return a == b || (std::isnan(a) && std::isnan(b));
}

CFHashCode __CFNumber::Hash() const
{
    if (!mIsFloat) {
        return CFHashCode(mInt);
    }
    // The bound lies just under 2^63, about 9.22e18, which keeps the cast to int64_t in range.
    // Negative zero also comes this way and hashes as 0, matching its equality with 0.0.
    if (is_integral(mDouble) && std::fabs(mDouble) < 9.2e18) {
        return CFHashCode(int64_t(mDouble));   // 2 and 2.0 are equal, so they hash alike
    }
    // Fractions, infinities, NaN and huge values are hashed by their bit pattern, copied with
    // memcpy to avoid reading a double through an integer pointer.
    uint64_t bits;
    std::memcpy(&bits, &mDouble, sizeof bits);
    return CFHashCode(bits);
}

CFStringRef __CFNumber::CopyDescription() const
{
    if (!mIsFloat) {
        return kvcf::NewStringFromUTF8(std::to_string(mInt));
    }
    // A float holding 2.0 prints as "2", the same text as the integer 2.
    return kvcf::NewStringFromUTF8(format_double(mDouble));
}

extern "C" {

const CFNumberRef kCFNumberPositiveInfinity = &gPositiveInfinity;
const CFNumberRef kCFNumberNegativeInfinity = &gNegativeInfinity;
const CFNumberRef kCFNumberNaN = &gNaN;

CFTypeID CFNumberGetTypeID(void)
{
    return kvcf::kTypeNumber;
}

// theType decides how many bytes are read from valuePtr, so the pointer must refer to a value of
// exactly that C type. Integers are widened to int64_t with their sign kept, and floats to double,
// so the rest of the code handles just two representations.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr)
{
    if (valuePtr == nullptr) {
        return nullptr;
    }
    auto* number = new __CFNumber();
    number->mType = canonical(theType);
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: number->mInt = *static_cast<const int8_t*>(valuePtr); break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: number->mInt = *static_cast<const int16_t*>(valuePtr); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: number->mInt = *static_cast<const int32_t*>(valuePtr); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    // These types share one 8-byte read because long and CFIndex are 64 bits wide on this
    // platform.
    case kCFNumberNSIntegerType: number->mInt = *static_cast<const int64_t*>(valuePtr); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        number->mIsFloat = true;
        number->mDouble = *static_cast<const float*>(valuePtr);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        number->mIsFloat = true;
        number->mDouble = *static_cast<const double*>(valuePtr);
        break;
    default:
        // The object was allocated before the type was checked, so an unknown type has to free it
        // here.
        delete number;
        return nullptr;
    }
    return number;
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    // Null reports SInt64, which in turn makes CFNumberGetByteSize return 8 for null.
    return number == nullptr ? kCFNumberSInt64Type : kvcf::Obj<__CFNumber>(number)->mType;
}

CFIndex CFNumberGetByteSize(CFNumberRef number)
{
    // Stored types have already been through canonical, so the alias types need no cases here. The
    // default serves the 64-bit integer and the 64-bit float.
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt8Type: return 1;
    case kCFNumberSInt16Type: return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type: return 4;
    default: return 8;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    return number != nullptr && kvcf::Obj<__CFNumber>(number)->mIsFloat;
}

// False can mean two things. With a null argument or an unknown type nothing is written, but after
// a lossy conversion the wrapped, clamped or rounded value is already in valuePtr.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr)
{
    if (number == nullptr || valuePtr == nullptr) {
        return false;
    }
    const __CFNumber* n = kvcf::Obj<__CFNumber>(number);
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return n->mIsFloat ? put_from_double<int8_t>(n->mDouble, valuePtr)
                           : put_integer<int8_t>(n->mInt, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return n->mIsFloat ? put_from_double<int16_t>(n->mDouble, valuePtr)
                           : put_integer<int16_t>(n->mInt, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return n->mIsFloat ? put_from_double<int32_t>(n->mDouble, valuePtr)
                           : put_integer<int32_t>(n->mInt, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return n->mIsFloat ? put_from_double<int64_t>(n->mDouble, valuePtr)
                           : put_integer<int64_t>(n->mInt, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        const double d = n->mIsFloat ? n->mDouble : double(n->mInt);
        const float f = float(d);
        std::memcpy(valuePtr, &f, sizeof f);
        // A finite value that becomes infinite as a float, such as 1e300, gives false. So does an
        // integer the float can't hold: 16777217 turns into 16777216. Rounding of a value that was
        // already a float type isn't reported, so 0.1 gives true.
        return !(std::isfinite(d) && !std::isfinite(f)) &&
               (n->mIsFloat || int64_t(f) == n->mInt || std::fabs(d) >= 9.2e18);
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: {
        const double d = n->mIsFloat ? n->mDouble : double(n->mInt);
        std::memcpy(valuePtr, &d, sizeof d);
        // The magnitude test must come before the cast, because the largest int64_t becomes 2^63
        // as a double and no longer fits. Below that bound, 2^53 + 1 comes back as 2^53 and gives
        // false.
        return n->mIsFloat || std::fabs(d) >= 9.2e18 || int64_t(d) == n->mInt;
    }
    default: return false;
    }
}

// Both numbers must be non-null. As in Equal, two integers are compared without going through
// double, so large neighbours keep their order; the unnamed last parameter is ignored and gives
// the function the shape of a comparator.
CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*)
{
    const __CFNumber* x = kvcf::Obj<__CFNumber>(a);
    const __CFNumber* y = kvcf::Obj<__CFNumber>(b);
    if (!x->mIsFloat && !y->mIsFloat) {
        return x->mInt < y->mInt ? kCFCompareLessThan
                                 : x->mInt > y->mInt ? kCFCompareGreaterThan : kCFCompareEqualTo;
    }
    const double p = x->mIsFloat ? x->mDouble : double(x->mInt);
    const double q = y->mIsFloat ? y->mDouble : double(y->mInt);
    return p < q ? kCFCompareLessThan : p > q ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

}  // extern "C"

// ---- data ----

bool __CFData::Equal(const KVCFObject& other) const
{
    // Only the bytes count: a mutable block equals an immutable one with the same contents.
    return mBytes == static_cast<const __CFData&>(other).mBytes;
}

CFHashCode __CFData::Hash() const
{
    uint64_t h = 1469598103934665603ULL;
    // At most 80 bytes are mixed in, which bounds the cost for large blocks. The length is added
    // at the end, so blocks of 100 and 200 bytes with the same first 80 still hash differently.
    for (size_t i = 0; i < mBytes.size() && i < 80; ++i) {
        h = (h ^ mBytes[i]) * 1099511628211ULL;
    }
    return CFHashCode(h ^ mBytes.size());
}

CFStringRef __CFData::CopyDescription() const
{
    std::string text = "<";
    char hex[4];
    for (size_t i = 0; i < mBytes.size(); ++i) {
        // A space goes before every fourth byte except the first, so 01 02 03 04 05 prints as
        // <01020304 05> and an empty block as <>.
        if (i > 0 && i % 4 == 0) {
            text += ' ';
        }
        std::snprintf(hex, sizeof hex, "%02x", mBytes[i]);
        text += hex;
    }
    text += '>';
    return kvcf::NewStringFromUTF8(text);
}

namespace {

// Copies the bytes, so the caller's buffer can go away afterwards. Null bytes or a length of zero
// or less give an empty block; callers that want an error must check beforehand.
__CFData* new_data(const UInt8* bytes, CFIndex length, bool isMutable)
{
    auto* data = new __CFData();
    if (bytes != nullptr && length > 0) {
        data->mBytes.assign(bytes, bytes + length);
    }
    data->mMutable = isMutable;
    return data;
}

// The gate for the editing calls below: they get null for a missing or immutable block and then do
// nothing. Only the immutable case prints a message.
__CFData* mutable_data(CFMutableDataRef data)
{
    if (data == nullptr) {
        return nullptr;
    }
    __CFData* object = kvcf::Obj<__CFData>(data);
    if (!object->mMutable) {
        std::fprintf(stderr, "CFData: attempt to change an immutable byte block\n");
        return nullptr;
    }
    return object;
}

}  // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void)
{
    return kvcf::kTypeData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
{
    // Null bytes are accepted with length 0 and give an empty block.
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    return new_data(bytes, length, false);
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator)
{
    // The bytes are copied despite the name, so they can be released at once. Any deallocator
    // other than kCFAllocatorNull means std::free, so the buffer must then come from malloc and
    // the caller must not touch it again. With kCFAllocatorNull it stays the caller's.
    CFDataRef data = CFDataCreate(alloc, bytes, length);
    if (bytes != nullptr && bytesDeallocator != kCFAllocatorNull) {
        std::free(const_cast<UInt8*>(bytes));
    }
    return data;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef data)
{
    if (data == nullptr) {
        return nullptr;
    }
    const __CFData* source = kvcf::Obj<__CFData>(data);
    // An immutable block can't change, so a retain serves as the copy. A mutable one needs a real
    // snapshot, or later edits would show through. Either way the caller owns one count.
    if (!source->mMutable) {
        return static_cast<CFDataRef>(CFRetain(data));
    }
    return new_data(source->mBytes.data(), CFIndex(source->mBytes.size()), false);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity)
{
    __CFData* data = new_data(nullptr, 0, true);
    // The capacity only reserves memory; the length stays 0 and the block can grow past it.
    if (capacity > 0) {
        data->mBytes.reserve(size_t(capacity));
    }
    return data;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data)
{
    // A null source gives an empty mutable block here, whereas CFDataCreateCopy returns null. The
    // capacity argument is ignored.
    if (data == nullptr) {
        return new_data(nullptr, 0, true);
    }
    const __CFData* source = kvcf::Obj<__CFData>(data);
    return new_data(source->mBytes.data(), CFIndex(source->mBytes.size()), true);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return data == nullptr ? 0 : CFIndex(kvcf::Obj<__CFData>(data)->mBytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef data)
{
    if (data == nullptr) {
        return nullptr;
    }
    const auto& bytes = kvcf::Obj<__CFData>(data)->mBytes;
    // data() of an empty vector may be null, so this static byte gives callers a non-null pointer.
    // The length is still 0.
    static const UInt8 kEmpty[1] = {0};
    return bytes.empty() ? kEmpty : bytes.data();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data)
{
    __CFData* object = mutable_data(data);
    // Unlike CFDataGetBytePtr, an empty block gives null here. Calls that grow the block can move
    // its storage, so fetch the pointer again after them.
    return object == nullptr || object->mBytes.empty() ? nullptr : object->mBytes.data();
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer)
{
    if (data == nullptr || buffer == nullptr) {
        return;
    }
    const auto& bytes = kvcf::Obj<__CFData>(data)->mBytes;
    // The signs are checked before the casts, and the sum is taken unsigned so that two large
    // values can't overflow it. With 10 bytes, location 8 and length 3 reach 11, so the call
    // returns and leaves the buffer untouched.
    if (range.location < 0 || range.length < 0 ||
        size_t(range.location) + size_t(range.length) > bytes.size()) {
        return;
    }
    std::memcpy(buffer, bytes.data() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length)
{
    __CFData* object = mutable_data(data);
    if (object != nullptr && length >= 0) {
        // Growth is filled with zeros and shrinking drops the tail. A negative length is ignored.
        object->mBytes.resize(size_t(length), 0);
    }
}

void CFDataIncreaseLength(CFMutableDataRef data, CFIndex extraLength)
{
    __CFData* object = mutable_data(data);
    if (object != nullptr && extraLength > 0) {
        object->mBytes.resize(object->mBytes.size() + size_t(extraLength), 0);
    }
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length)
{
    __CFData* object = mutable_data(data);
    if (object != nullptr && bytes != nullptr && length > 0) {
        // The source must not lie inside this same block, since insert can move the storage while
        // reading from it. CFDataReplaceBytes takes a copy first and so allows that.
        object->mBytes.insert(object->mBytes.end(), bytes, bytes + length);
    }
}

void CFDataReplaceBytes(CFMutableDataRef data, CFRange range, const UInt8* newBytes,
                        CFIndex newLength)
{
    __CFData* object = mutable_data(data);
    if (object == nullptr || range.location < 0 || range.length < 0 || newLength < 0 ||
        size_t(range.location) + size_t(range.length) > object->mBytes.size()) {
        return;
    }
    std::vector<UInt8> replacement;
    // With null newBytes the replacement stays empty whatever newLength says, so the call becomes
    // a plain deletion.
    if (newBytes != nullptr) {
        replacement.assign(newBytes, newBytes + newLength);   // newBytes may point inside
    }
    // erase returns the position where the gap closed, which is where the new bytes belong.
    // Replacing range {1, 2} of 1 2 3 4 with 9 gives 1 4 and then 1 9 4.
    auto at = object->mBytes.erase(object->mBytes.begin() + range.location,
                                   object->mBytes.begin() + range.location + range.length);
    object->mBytes.insert(at, replacement.begin(), replacement.end());
}

void CFDataDeleteBytes(CFMutableDataRef data, CFRange range)
{
    CFDataReplaceBytes(data, range, nullptr, 0);
}

}  // extern "C"

// ---- dates ----

bool __CFDate::Equal(const KVCFObject& other) const
{
    return mTime == static_cast<const __CFDate&>(other).mTime;
}

CFHashCode __CFDate::Hash() const
{
    // Dropping the fraction keeps equal dates on equal hashes; 1.25 and 1.5 merely share the value
    // 1.
    return CFHashCode(int64_t(mTime));
}

CFStringRef __CFDate::CopyDescription() const
{
    // The text always ends in +0000, so the conversion passes no time zone. Fractions of a second
    // are cut off, not rounded: 59.9 prints as 59.
    CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(mTime, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", int(g.year),
                  int(g.month), int(g.day), int(g.hour), int(g.minute), int(g.second));
    return kvcf::NewStringFromUTF8(text);
}

extern "C" {

CFTypeID CFDateGetTypeID(void)
{
    return kvcf::kTypeDate;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    auto* date = new __CFDate();
    date->mTime = at;
    return date;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    // A null date reads as time 0, so the interval and comparison calls below treat null as the
    // reference date instead of failing.
    return date == nullptr ? 0 : kvcf::Obj<__CFDate>(date)->mTime;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef date, CFDateRef other)
{
    // Positive when date is later than other.
    return CFDateGetAbsoluteTime(date) - CFDateGetAbsoluteTime(other);
}

CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void*)
{
    const double x = CFDateGetAbsoluteTime(a);
    const double y = CFDateGetAbsoluteTime(b);
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

}  // extern "C"

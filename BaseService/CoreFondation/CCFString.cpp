// Platform strings and their byte conversions.
#include "CCFString.h"

#include <cstring>

#include "CCFData.h"
#include "CCFURL.h"
#include "CException.h"
#include "StMalloc.h"
#include "UString.h"

namespace {

// Creates platform strings from text, numbers and bytes, and reads, compares, searches and
// converts the held one. The Create methods replace the held reference and report through this
// helper, so a failed creation shows as an empty wrapper with kStatusBadParameter. Number
// overloads go through CreateWithFormat and on to CreateWithFormatAndArguments. Byte conversions
// share WholeOr for the optional range and, where the size matters, run the platform conversion
// twice: once to measure and once to write.
OSStatus held_or_fail(const CCFObject& object)
{
    return object.IsValid() ? kStatusNoError : kStatusBadParameter;
}

} // namespace

CCFString::CCFString(CFStringRef string)
{
    // Runs this class's Create even while a subclass is being built, because virtual calls in a
    // constructor do not reach overrides.
    OSStatus status = Create(string, nullptr);
    if (status != 0) {
        CException::Throw(status);
    }
}

CCFString::CCFString(int value)
{
    OSStatus status = Create(value);
    if (status != 0) {
        CException::Throw(status);
    }
}

// A given range is returned unchecked, so callers must keep it inside the string. With nothing
// held the default is {0, 0}.
CFRange CCFString::WholeOr(const CFRange* range) const
{
    return range != nullptr ? *range : CFRangeMake(0, GetLength());
}

OSStatus CCFString::Create(const char* text)
{
    Release();
    if (text != nullptr) {
        SetTypeRef(CFStringCreateWithCString(kCFAllocatorDefault, text, mEncoding));
    }
    return held_or_fail(*this);
}

OSStatus CCFString::Create(const unsigned char* pascalText)
{
    Release();
    if (pascalText != nullptr) {
        SetTypeRef(CFStringCreateWithPascalString(kCFAllocatorDefault, pascalText, mEncoding));
    }
    return held_or_fail(*this);
}

OSStatus CCFString::Create(const UniChar* units, CFIndex count)
{
    Release();
    // Null units with count 0 give a valid empty string, while a negative count leaves nothing
    // held.
    if (count >= 0 && (units != nullptr || count == 0)) {
        SetTypeRef(CFStringCreateWithCharacters(kCFAllocatorDefault, units, count));
    }
    return held_or_fail(*this);
}

OSStatus CCFString::Create(CFStringRef string, const CFRange* range)
{
    // The source may be the held string itself: take the new one before releasing.
    CFStringRef made = nullptr;
    if (string != nullptr) {
        if (range != nullptr) {
            const CFIndex length = CFStringGetLength(string);
            // The subtraction avoids overflow in location + length, and the preceding test keeps
            // it from going negative. For length 10, {4, 6} passes since 6 <= 6, and {4, 7} fails.
            if (range->location >= 0 && range->length >= 0 && range->location <= length &&
                range->length <= length - range->location) {
                made = CFStringCreateWithSubstring(kCFAllocatorDefault, string, *range);
            }
        } else {
            made = CFStringCreateCopy(kCFAllocatorDefault, string);
        }
    }
    Release();
    SetTypeRef(made);
    return held_or_fail(*this);
}

OSStatus CCFString::Create(int value)
{
    // CreateWithFormat is virtual, so on a subclass object its override builds the string.
    return CreateWithFormat(CFSTR("%d"), value);
}

OSStatus CCFString::Create(unsigned int value)
{
    return CreateWithFormat(CFSTR("%u"), value);
}

OSStatus CCFString::Create(long long value)
{
    return CreateWithFormat(CFSTR("%lld"), value);
}

OSStatus CCFString::Create(unsigned long long value)
{
    return CreateWithFormat(CFSTR("%llu"), value);
}

OSStatus CCFString::Create(double value)
{
    // %f writes six decimals: 0.1 becomes 0.100000 and 0.0000001 becomes 0.000000, so small values
    // do not survive a round trip.
    return CreateWithFormat(CFSTR("%f"), value);
}

OSStatus CCFString::Create(const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                           bool external)
{
    Release();
    // Bytes that are not valid in the given encoding also yield no string, which the final check
    // reports as failure.
    if (length >= 0 && (bytes != nullptr || length == 0)) {
        SetTypeRef(CFStringCreateWithBytes(kCFAllocatorDefault, bytes, length, encoding,
                                           external));
    }
    return held_or_fail(*this);
}

OSStatus CCFString::CreateWithFormat(CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The argument list is gathered here and must be ended on this level, after the call has used
    // it.
    OSStatus status = CreateWithFormatAndArguments(format, arguments);
    va_end(arguments);
    return status;
}

OSStatus CCFString::CreateWithFormatAndArguments(CFStringRef format, va_list arguments)
{
    Release();
    if (format != nullptr) {
        SetTypeRef(CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr, format,
                                                        arguments));
    }
    return held_or_fail(*this);
}

OSStatus CCFString::CreateStringByReplacingPercentEscapes(CFStringRef string,
                                                          CFStringRef leaveEscaped)
{
    // Made before Release because string may be the held one. A null leaveEscaped leaves the
    // escapes as they are, and a malformed escape gives no result.
    CFStringRef made = string != nullptr ? CFURLCreateStringByReplacingPercentEscapes(
                                               kCFAllocatorDefault, string, leaveEscaped)
                                         : nullptr;
    Release();
    SetTypeRef(made);
    return held_or_fail(*this);
}

OSStatus CCFString::CreateStringByAddingPercentEscapes(CFStringRef string,
                                                       CFStringRef leaveUnescaped,
                                                       CFStringRef legalToEscape)
{
    // The wrapper's encoding decides which bytes are escaped: é becomes %C3%A9 in UTF-8 but %E9 in
    // Latin-1.
    CFStringRef made = string != nullptr
                           ? CFURLCreateStringByAddingPercentEscapes(
                                 kCFAllocatorDefault, string, leaveUnescaped, legalToEscape,
                                 mEncoding)
                           : nullptr;
    Release();
    SetTypeRef(made);
    return held_or_fail(*this);
}

// Indexes bytes of the text in the system encoding, not UTF-16 units. A result of 0 also stands
// for no string, an index out of range or a failed conversion.
unsigned char CCFString::GetAt(CFIndex index) const
{
    if (!IsValid() || index < 0) {
        return 0;
    }
    unsigned char pascal[256] = {};
    // The length byte limits this form to 255 bytes, so a longer text fails as a whole, even for a
    // small index.
    if (!CFStringGetPascalString(*this, pascal, sizeof pascal, CFStringGetSystemEncoding())) {
        return 0;
    }
    // Byte 0 holds the length, so the text starts at 1. For abc, index 2 reads pascal[3], which is
    // c, and index 3 returns 0.
    return index < pascal[0] ? pascal[1 + index] : 0;
}

CFIndex CCFString::GetLength() const
{
    return IsValid() ? CFStringGetLength(*this) : 0;
}

SInt32 CCFString::GetIntValue() const
{
    // 0 can mean no string or unreadable text as well as the number zero.
    return IsValid() ? CFStringGetIntValue(*this) : 0;
}

double CCFString::GetDoubleValue() const
{
    return IsValid() ? CFStringGetDoubleValue(*this) : 0.0;
}

CFComparisonResult CCFString::Compare(CFStringRef other, const CFRange* range,
                                      CFStringCompareFlags options) const
{
    // Gives absent strings a place in the order: nothing sorts before any string, and two absent
    // ones are equal.
    if (!IsValid() || other == nullptr) {
        return IsValid() ? kCFCompareGreaterThan
                         : (other != nullptr ? kCFCompareLessThan : kCFCompareEqualTo);
    }
    if (range != nullptr) {
        // The range limits the held string only; other is compared whole.
        return CFStringCompareWithOptions(*this, other, *range, options);
    }
    return CFStringCompare(*this, other, options);
}

bool CCFString::IsEqual(CFStringRef other, const CFRange* range,
                        CFStringCompareFlags options) const
{
    // Differs from Compare, which calls two absent strings equal: here an absent side is never
    // equal.
    if (!IsValid() || other == nullptr) {
        return false;
    }
    return Compare(other, range, options) == kCFCompareEqualTo;
}

bool CCFString::Find(CFStringRef pattern, CFRange* found, CFStringCompareFlags options) const
{
    // Preset to not found, so found receives a defined range even when the search is skipped.
    CFRange result = CFRangeMake(kCFNotFound, 0);
    if (IsValid() && pattern != nullptr) {
        result = CFStringFind(*this, pattern, options);
    }
    if (found != nullptr) {
        *found = result;
    }
    return result.location != kCFNotFound;
}

bool CCFString::FindWithOptions(CFStringRef pattern, CFRange range, CFStringCompareFlags options,
                                CFRange* found) const
{
    CFRange result = CFRangeMake(kCFNotFound, 0);
    bool ok = false;
    if (IsValid() && pattern != nullptr) {
        ok = CFStringFindWithOptions(*this, pattern, range, options, &result);
    }
    if (!ok) {
        // A failed platform search need not write its result, so not found is set explicitly
        // before it is copied out.
        result = CFRangeMake(kCFNotFound, 0);
    }
    if (found != nullptr) {
        *found = result;
    }
    return ok;
}

bool CCFString::IsExist(CFStringRef pattern, CFStringCompareFlags options) const
{
    return Find(pattern, nullptr, options);
}

bool CCFString::HasSuffix(CFStringRef suffix) const
{
    return IsValid() && suffix != nullptr && CFStringHasSuffix(*this, suffix);
}

OSStatus CCFString::GetString(UniChar* buffer, const CFRange* range) const
{
    if (buffer == nullptr) {
        return kStatusNoMemory;
    }
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    // The buffer needs room for one UniChar per unit of the range, and no terminator is added.
    CFStringGetCharacters(*this, WholeOr(range), buffer);
    return kStatusNoError;
}

CFIndex CCFString::GetByteLength(CFStringEncoding encoding, const CFRange* range, UInt8 lossByte,
                                 bool external) const
{
    if (!IsValid()) {
        return 0;
    }
    CFIndex used = 0;
    // With a null buffer the platform only counts the bytes needed. When lossByte is 0, counting
    // stops at the first character the encoding cannot express.
    CFStringGetBytes(*this, WholeOr(range), encoding, lossByte, external, nullptr, 0, &used);
    return used;
}

void CCFString::GetBytes(CFStringEncoding encoding, UInt8* buffer, CFIndex bufferSize,
                         CFIndex* used, const CFRange* range, UInt8 lossByte,
                         bool external) const
{
    CFIndex count = 0;
    if (IsValid()) {
        // A buffer that is too small receives only what fits, and count tells how many bytes that
        // was.
        CFStringGetBytes(*this, WholeOr(range), encoding, lossByte, external, buffer, bufferSize,
                         &count);
    }
    if (used != nullptr) {
        *used = count;
    }
}

OSStatus CCFString::GetCString(char* buffer, CFStringEncoding encoding, CFIndex bufferSize,
                               const CFRange* range, UInt8 lossByte, bool external) const
{
    if (buffer == nullptr) {
        return kStatusNoMemory;
    }
    if (bufferSize > 0) {
        // Clearing the whole buffer supplies the final NUL, and every later failure leaves an
        // empty C string.
        std::memset(buffer, 0, size_t(bufferSize));
    }
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    const CFRange r = WholeOr(range);
    CFIndex bytes = 0;
    // The measuring pass returns characters converted and stores bytes needed. Fewer characters
    // than the range holds means the encoding could not express one. For hello, 5 bytes pass with
    // bufferSize 6 but fail with 5.
    const CFIndex converted =
        CFStringGetBytes(*this, r, encoding, lossByte, external, nullptr, 0, &bytes);
    // One byte stays for the NUL: a text that fills the buffer exactly would be unterminated.
    if (converted != r.length || bytes >= bufferSize) {
        return kStatusBadParameter;
    }
    // Limiting the write to bufferSize - 1 leaves the last cleared byte untouched.
    CFStringGetBytes(*this, r, encoding, lossByte, external,
                     reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &bytes);
    return kStatusNoError;
}

CFIndex CCFString::GetBytes(CFStringEncoding encoding, CCFData* data, const CFRange* range,
                            UInt8 lossByte, bool external) const
{
    if (data == nullptr || !IsValid()) {
        return 0;
    }
    try {
        const CFRange r = WholeOr(range);
        CFIndex count = 0;
        CFStringGetBytes(*this, r, encoding, lossByte, external, nullptr, 0, &count);
        // The upper limit keeps count + 2 within the uint32_t passed to StMalloc. Empty text also
        // returns 0 here, with data unchanged.
        if (count <= 0 || count > CFIndex(UINT32_MAX) - 2) {
            return 0;
        }
        StMalloc scratch(uint32_t(count + 2), true);
        CFIndex written = 0;
        CFStringGetBytes(*this, r, encoding, lossByte, external, scratch, count, &written);
        CCFData made;
        // The data object is two bytes longer than the text: abc in ASCII gives a 5-byte block
        // while 3 is returned. Callers should use the returned count as the text length.
        OSStatus status = made.CreateData(static_cast<const UInt8*>(scratch.GetPtr()), count + 2);
        if (status != 0) {
            return 0;
        }
        // Hands the finished block over without another retain; earlier exits leave data as it
        // was.
        data->Attach(made.Detach(), false);
        return count;
    } catch (const CException&) {
        // An exception becomes 0, so callers cannot tell it from empty text.
        return 0;
    }
}

OSStatus CCFString::GetHexToDecimalValue(uint64_t* value) const
{
    char text[256];
    // The buffer takes at most 255 bytes plus the NUL. A longer text, or one the system encoding
    // cannot express, returns here before any parsing.
    OSStatus status = GetCString(text, CFStringGetSystemEncoding(), sizeof text);
    if (status != 0) {
        return status;
    }
    return UString::HexStringToNum(text, value);
}

OSStatus CCFString::GetFullPath(FilePath* path) const
{
    if (path == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL url;
    // A failure of this step is reported as kStatusBadParameter whatever its own status was; the
    // step after it passes its status through.
    if (url.CreateFromFileSystem(*this, nullptr, false, kCFURLPOSIXPathStyle) != 0) {
        return kStatusBadParameter;
    }
    // The size is taken from the FilePath type, because path itself is a pointer and sizeof path
    // would give only the pointer's size.
    return url.GetFileSystemRepresentation(reinterpret_cast<UInt8*>(*path), sizeof(FilePath),
                                           true);
}

// Mutable strings.
#include "CCFMutableString.h"

#include <CoreServices/CoreServices.h>

#include "CException.h"
#include "UEnv.h"

// Builds strings that can be edited in place and keeps the held reference mutable, since the
// editing methods pass it straight to platform calls that change it. C, length-prefixed and
// UniChar text starts from an empty string and is filled through SetString. Numbers, raw bytes and
// percent-escape results are made by the base class and then converted by MakeMutable. Edits need
// a string to be held already: without one they return kStatusBadParameter instead of creating
// one.
CCFMutableString::CCFMutableString(CFStringRef string)
{
    // A virtual call inside a constructor runs the version of the class under construction, so
    // this is the Create below, which makes a mutable copy. Delegating to the CCFString
    // constructor would have left an immutable copy.
    OSStatus status = Create(string, nullptr);
    if (status != 0) {
        CException::Throw(status);
    }
}

// Consulted only for byte text, C and length-prefixed. UniChar and CFStringRef input needs no
// encoding.
CFStringEncoding CCFMutableString::TextEncoding() const
{
    if (UEnv::IsAboveOSVersion(kOSVersion10_13)) {
        return mEncoding;
    }
    return GetApplicationTextEncoding();
}

OSStatus CCFMutableString::MakeMutable(OSStatus status)
{
    // A failed base call passes its own status through, and no copy is tried.
    if (status != 0) {
        return status;
    }
    // The source of the copy is the held string itself, so the copy is made before Release drops
    // it. Capacity 0 sets no length limit.
    CFMutableStringRef made = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, *this);
    Release();
    SetTypeRef(made);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableString::Create()
{
    Release();
    SetTypeRef(CFStringCreateMutable(kCFAllocatorDefault, 0));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableString::Create(const char* text)
{
    // The empty string replaces the old one before the text is looked at. Null text therefore
    // returns kStatusBadParameter with an empty mutable string held, not with nothing held.
    OSStatus status = Create();
    return status != 0 ? status : SetString(text);
}

OSStatus CCFMutableString::Create(const unsigned char* pascalText)
{
    OSStatus status = Create();
    return status != 0 ? status : SetString(pascalText);
}

OSStatus CCFMutableString::Create(const UniChar* units, CFIndex count)
{
    OSStatus status = Create();
    return status != 0 ? status : SetString(units, count);
}

OSStatus CCFMutableString::Create(CFStringRef string, const CFRange* range)
{
    CFMutableStringRef made = nullptr;
    if (string != nullptr) {
        if (range != nullptr) {
            CCFString part;
            // The temporary applies the base class's range check, so a range outside the source
            // leaves made null and the call fails.
            if (part.Create(string, range) == 0) {
                made = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, part);
            }
        } else {
            made = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string);
        }
    }
    // Released only after copying, because the source may be the string held here. On failure the
    // wrapper ends up holding nothing.
    Release();
    SetTypeRef(made);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableString::Create(int value)
{
    // The qualified call is needed, as a plain Create(value) would call this override again
    // without end. Inside the base method CreateWithFormat is virtual and lands in this class, so
    // the string is already mutable and MakeMutable copies it once more.
    return MakeMutable(CCFString::Create(value));
}

OSStatus CCFMutableString::Create(unsigned int value)
{
    return MakeMutable(CCFString::Create(value));
}

OSStatus CCFMutableString::Create(long long value)
{
    return MakeMutable(CCFString::Create(value));
}

OSStatus CCFMutableString::Create(unsigned long long value)
{
    return MakeMutable(CCFString::Create(value));
}

OSStatus CCFMutableString::Create(double value)
{
    return MakeMutable(CCFString::Create(value));
}

OSStatus CCFMutableString::Create(const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                  bool external)
{
    return MakeMutable(CCFString::Create(bytes, length, encoding, external));
}

OSStatus CCFMutableString::CreateWithFormat(CFStringRef format, ...)
{
    // Variable arguments cannot be forwarded to another variadic function, so the text is
    // formatted straight into a new empty string.
    OSStatus status = Create();
    if (status != 0) {
        return status;
    }
    if (format == nullptr) {
        // Drops the empty string just made, so a null format leaves nothing held.
        Release();
        return kStatusBadParameter;
    }
    va_list arguments;
    va_start(arguments, format);
    CFStringAppendFormatAndArguments(*this, nullptr, format, arguments);
    va_end(arguments);
    return kStatusNoError;
}

OSStatus CCFMutableString::CreateWithFormatAndArguments(CFStringRef format, va_list arguments)
{
    return MakeMutable(CCFString::CreateWithFormatAndArguments(format, arguments));
}

OSStatus CCFMutableString::CreateStringByReplacingPercentEscapes(CFStringRef string,
                                                                 CFStringRef leaveEscaped)
{
    return MakeMutable(CCFString::CreateStringByReplacingPercentEscapes(string, leaveEscaped));
}

OSStatus CCFMutableString::CreateStringByAddingPercentEscapes(CFStringRef string,
                                                              CFStringRef leaveUnescaped,
                                                              CFStringRef legalToEscape)
{
    return MakeMutable(
        CCFString::CreateStringByAddingPercentEscapes(string, leaveUnescaped, legalToEscape));
}

OSStatus CCFMutableString::DeleteAll()
{
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    const CFIndex length = GetLength();
    // An empty string already meets the goal, so it succeeds without a platform call.
    if (length > 0) {
        CFStringDelete(*this, CFRangeMake(0, length));
    }
    return kStatusNoError;
}

OSStatus CCFMutableString::Append(CFStringRef string)
{
    if (!IsValid() || string == nullptr) {
        return kStatusBadParameter;
    }
    CFStringAppend(*this, string);
    return kStatusNoError;
}

OSStatus CCFMutableString::SetString(const char* text)
{
    // Tested before DeleteAll, so null text fails with the old characters still in place.
    if (text == nullptr) {
        return kStatusBadParameter;
    }
    OSStatus status = DeleteAll();
    if (status == 0) {
        CFStringAppendCString(*this, text, TextEncoding());
    }
    return status;
}

OSStatus CCFMutableString::SetString(const unsigned char* pascalText)
{
    if (pascalText == nullptr) {
        return kStatusBadParameter;
    }
    OSStatus status = DeleteAll();
    if (status == 0) {
        CFStringAppendPascalString(*this, pascalText, TextEncoding());
    }
    return status;
}

OSStatus CCFMutableString::SetString(CFStringRef string)
{
    if (string == nullptr) {
        return kStatusBadParameter;
    }
    // Setting the string to itself must not delete the text it is about to append.
    CCFString copy;
    // A failed copy returns before DeleteAll and leaves the old text intact.
    OSStatus status = copy.Create(string, nullptr);
    if (status == 0) {
        status = DeleteAll();
    }
    return status != 0 ? status : Append(static_cast<CFStringRef>(copy));
}

OSStatus CCFMutableString::SetString(const UniChar* units, CFIndex count)
{
    // Null units are accepted with count 0, which simply empties the string. A negative count is
    // refused before anything is deleted.
    if (count < 0 || (units == nullptr && count != 0)) {
        return kStatusBadParameter;
    }
    OSStatus status = DeleteAll();
    if (status == 0 && count > 0) {
        CFStringAppendCharacters(*this, units, count);
    }
    return status;
}

OSStatus CCFMutableString::Append(const char* text)
{
    if (!IsValid() || text == nullptr) {
        return kStatusBadParameter;
    }
    CFStringAppendCString(*this, text, TextEncoding());
    return kStatusNoError;
}

OSStatus CCFMutableString::Append(int value)
{
    CCFString text;
    OSStatus status = text.Create(value);
    // The cast selects the CFStringRef overload, which also checks that a string is held here.
    return status != 0 ? status : Append(static_cast<CFStringRef>(text));
}

OSStatus CCFMutableString::Delete(const CFRange& range)
{
    const CFIndex length = GetLength();
    // Comparing with length - location avoids the sum location + length, which could overflow. The
    // earlier location test keeps the difference from going negative. With 10 characters, {8, 2}
    // passes and {8, 3} fails because 3 > 2; {10, 0} is valid and deletes nothing.
    if (!IsValid() || range.location < 0 || range.length < 0 || range.location > length ||
        range.length > length - range.location) {
        return kStatusBadParameter;
    }
    CFStringDelete(*this, range);
    return kStatusNoError;
}

OSStatus CCFMutableString::DeleteEnd(CFIndex count)
{
    const CFIndex length = GetLength();
    if (!IsValid() || count < 0 || count > length) {
        return kStatusBadParameter;
    }
    if (count > 0) {
        // With length 10 and count 3 the range is {7, 3}, the last three characters.
        CFStringDelete(*this, CFRangeMake(length - count, count));
    }
    return kStatusNoError;
}

OSStatus CCFMutableString::FindAndReplace(CFStringRef find, CFStringRef replacement,
                                          CFStringCompareFlags options, const CFRange* range,
                                          CFIndex*)
{
    if (!IsValid() || find == nullptr || replacement == nullptr) {
        return kStatusBadParameter;
    }
    // The number of replacements is dropped, so a search without a match also returns
    // kStatusNoError. A given range is passed on unchecked and must lie within the string.
    CFStringFindAndReplace(*this, find, replacement, WholeOr(range), options);
    return kStatusNoError;
}

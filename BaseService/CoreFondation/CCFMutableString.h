// Wrapper of a mutable platform string. C and length-prefixed text is appended in the wrapper's
// encoding on system 10.13 and later, in the application text encoding before.
#ifndef KV_CCFMUTABLESTRING_H
#define KV_CCFMUTABLESTRING_H

#include "CCFString.h"

class CCFMutableString : public CCFString {
public:
    CCFMutableString() noexcept = default;
    // Holds a mutable copy; throws -50 when none results.
    explicit CCFMutableString(CFStringRef string);

    using CCFString::Create;
    // A new empty mutable string.
    [[nodiscard]] OSStatus Create();
    [[nodiscard]] OSStatus Create(const char* text) override;
    [[nodiscard]] OSStatus Create(const unsigned char* pascalText) override;
    [[nodiscard]] OSStatus Create(const UniChar* units, CFIndex count) override;
    [[nodiscard]] OSStatus Create(CFStringRef string, const CFRange* range = nullptr) override;
    [[nodiscard]] OSStatus Create(int value) override;
    [[nodiscard]] OSStatus Create(unsigned int value) override;
    [[nodiscard]] OSStatus Create(long long value) override;
    [[nodiscard]] OSStatus Create(unsigned long long value) override;
    [[nodiscard]] OSStatus Create(double value) override;
    [[nodiscard]] OSStatus Create(const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                  bool external) override;
    [[nodiscard]] OSStatus CreateWithFormat(CFStringRef format, ...) override;
    [[nodiscard]] OSStatus CreateWithFormatAndArguments(CFStringRef format,
                                                        va_list arguments) override;
    [[nodiscard]] OSStatus CreateStringByReplacingPercentEscapes(
        CFStringRef string, CFStringRef leaveEscaped) override;
    [[nodiscard]] OSStatus CreateStringByAddingPercentEscapes(
        CFStringRef string, CFStringRef leaveUnescaped, CFStringRef legalToEscape) override;

    [[nodiscard]] virtual OSStatus Append(CFStringRef string);
    // Each SetString deletes all characters, then appends the new text.
    [[nodiscard]] virtual OSStatus SetString(const char* text);
    [[nodiscard]] virtual OSStatus SetString(const unsigned char* pascalText);
    [[nodiscard]] virtual OSStatus SetString(CFStringRef string);
    [[nodiscard]] virtual OSStatus SetString(const UniChar* units, CFIndex count);

    [[nodiscard]] OSStatus Append(const char* text);
    [[nodiscard]] OSStatus Append(int value);
    [[nodiscard]] OSStatus Delete(const CFRange& range);
    // Deletes the last count characters; -50 when count exceeds the length.
    [[nodiscard]] OSStatus DeleteEnd(CFIndex count);
    // Replaces every occurrence within the range (the whole string when NULL); count is not
    // written.
    [[nodiscard]] OSStatus FindAndReplace(CFStringRef find, CFStringRef replacement,
                                          CFStringCompareFlags options,
                                          const CFRange* range = nullptr,
                                          CFIndex* count = nullptr);

    operator CFMutableStringRef() const noexcept
    {
        return static_cast<CFMutableStringRef>(const_cast<void*>(mTypeRef));
    }

private:
    CFStringEncoding TextEncoding() const;
    OSStatus DeleteAll();
    // Replaces the held string by a mutable copy of the immutable result just made.
    OSStatus MakeMutable(OSStatus status);
};

#endif

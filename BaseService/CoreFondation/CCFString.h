// Wrapper of a platform string (UTF-16 units) that carries the text encoding used whenever the
// string is made from, or turned into, bytes: C strings, length-prefixed strings and byte
// blocks. Every constructor sets Mac OS Roman; callers set UTF-8 or the PPD's encoding where
// their text is in it.
#ifndef KV_CCFSTRING_H
#define KV_CCFSTRING_H

#include <cstdarg>
#include <cstdint>

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFData;

// A file-system path with its NUL.
typedef char FilePath[1025];

class CCFString : public CCFObject {
public:
    CCFString() noexcept = default;
    // Holds a copy of the string; throws -50 when none results.
    explicit CCFString(CFStringRef string);
    // Adopts the reference as Attach does.
    CCFString(CFStringRef string, bool retain) { Attach(string, retain); }
    // Holds the decimal text; throws on failure.
    explicit CCFString(int value);

    void SetStringEncoding(CFStringEncoding encoding) noexcept { mEncoding = encoding; }
    CFStringEncoding GetStringEncoding() const noexcept { return mEncoding; }

    // Each Create releases the held string first; 0 or -50 (emptied).
    [[nodiscard]] virtual OSStatus Create(const char* text);
    [[nodiscard]] virtual OSStatus Create(const unsigned char* pascalText);
    [[nodiscard]] virtual OSStatus Create(const UniChar* units, CFIndex count);
    // The range of the string, or a copy of the whole string when range is NULL.
    [[nodiscard]] virtual OSStatus Create(CFStringRef string, const CFRange* range = nullptr);
    [[nodiscard]] virtual OSStatus Create(int value);
    [[nodiscard]] virtual OSStatus Create(unsigned int value);
    [[nodiscard]] virtual OSStatus Create(long long value);
    [[nodiscard]] virtual OSStatus Create(unsigned long long value);
    [[nodiscard]] virtual OSStatus Create(double value);
    // external: the bytes are an external representation (a byte-order mark is allowed).
    [[nodiscard]] virtual OSStatus Create(const UInt8* bytes, CFIndex length,
                                          CFStringEncoding encoding, bool external);
    // The platform's format rules ("%@" for objects).
    [[nodiscard]] virtual OSStatus CreateWithFormat(CFStringRef format, ...);
    [[nodiscard]] virtual OSStatus CreateWithFormatAndArguments(CFStringRef format,
                                                                va_list arguments);
    [[nodiscard]] virtual OSStatus CreateStringByReplacingPercentEscapes(
        CFStringRef string, CFStringRef leaveEscaped);
    // In the wrapper's encoding.
    [[nodiscard]] virtual OSStatus CreateStringByAddingPercentEscapes(
        CFStringRef string, CFStringRef leaveUnescaped, CFStringRef legalToEscape);
    // The byte at index of the text as a length-prefixed string of at most 255 bytes in the
    // system encoding; 0 outside it.
    virtual unsigned char GetAt(CFIndex index) const;

    CFIndex GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    SInt32 GetIntValue() const;
    double GetDoubleValue() const;

    CFComparisonResult Compare(CFStringRef other, const CFRange* range = nullptr,
                               CFStringCompareFlags options = 0) const;
    bool IsEqual(CFStringRef other, const CFRange* range = nullptr,
                 CFStringCompareFlags options = 0) const;
    // The found range goes to found when given ((-1, 0) when not found).
    bool Find(CFStringRef pattern, CFRange* found = nullptr,
              CFStringCompareFlags options = 0) const;
    bool FindWithOptions(CFStringRef pattern, CFRange range, CFStringCompareFlags options,
                         CFRange* found) const;
    bool IsExist(CFStringRef pattern, CFStringCompareFlags options = 0) const;
    bool HasSuffix(CFStringRef suffix) const;

    // Copies the range, or the whole string, as UTF-16 units; 0.
    [[nodiscard]] OSStatus GetString(UniChar* buffer, const CFRange* range = nullptr) const;
    // Bytes the conversion of the range (or the whole string) would need.
    CFIndex GetByteLength(CFStringEncoding encoding, const CFRange* range = nullptr,
                          UInt8 lossByte = 0, bool external = false) const;
    void GetBytes(CFStringEncoding encoding, UInt8* buffer, CFIndex bufferSize, CFIndex* used,
                  const CFRange* range = nullptr, UInt8 lossByte = 0,
                  bool external = false) const;
    // Zero-fills the buffer and converts; -50 when the text and its NUL do not fit or a
    // character does not convert (the buffer then stays zero-filled).
    [[nodiscard]] OSStatus GetCString(char* buffer, CFStringEncoding encoding, CFIndex bufferSize,
                                      const CFRange* range = nullptr, UInt8 lossByte = 0,
                                      bool external = false) const;
    // Replaces the data's block by the converted bytes and two zero bytes; returns the count
    // converted, 0 (data untouched) for nothing or on failure.
    CFIndex GetBytes(CFStringEncoding encoding, CCFData* data, const CFRange* range = nullptr,
                     UInt8 lossByte = 0, bool external = false) const;
    // The text read as hexadecimal (1 to 8 digits).
    [[nodiscard]] OSStatus GetHexToDecimalValue(uint64_t* value) const;
    // The text as a POSIX path, resolved into its full file-system path.
    [[nodiscard]] OSStatus GetFullPath(FilePath* path) const;

    operator CFStringRef() const noexcept { return static_cast<CFStringRef>(mTypeRef); }

protected:
    CFRange WholeOr(const CFRange* range) const;

    CFStringEncoding mEncoding = kCFStringEncodingMacRoman;
};

#endif

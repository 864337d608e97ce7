// The object records behind the opaque references, and helpers shared by the sources of the
// layer. Nothing here is visible outside the library.
#ifndef KV_CF_INTERNAL_H
#define KV_CF_INTERNAL_H

#include <CoreFoundation/KVCFRuntime.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvcf {

// Fixed type ids of the layer's own types; registered types follow kFirstRegisteredType.
enum : CFTypeID {
    kTypeAllocator = 2,
    kTypeNull,
    kTypeBoolean,
    kTypeNumber,
    kTypeString,
    kTypeData,
    kTypeArray,
    kTypeDictionary,
    kTypeDate,
    kTypeTimeZone,
    kTypeCalendar,
    kTypeURL,
    kTypeURLEnumerator,
    kTypeBundle,
    kTypeReadStream,
    kTypeWriteStream,
    kTypeError,
    kTypeAttributedString,
    kFirstRegisteredType = 64
};

template <class T> inline T* Obj(const void* ref)
{
    return static_cast<T*>(KVCFObjectFromRef(ref));
}

// A string object (+1) from UTF-16 text.
CFStringRef NewString(std::u16string text);
CFMutableStringRef NewMutableString(std::u16string text);
const std::u16string& Chars(CFStringRef str);

// UTF-8 <-> UTF-16. Invalid UTF-8 gives false.
bool DecodeUTF8(const uint8_t* bytes, size_t count, std::u16string& out);
std::string EncodeUTF8(const std::u16string& text);
// UTF-8 of a string object; empty for NULL.
std::string UTF8(CFStringRef str);
CFStringRef NewStringFromUTF8(const std::string& text);

// Byte encodings. Decode gives false when the bytes are not valid in the encoding.
bool Decode(const uint8_t* bytes, size_t count, CFStringEncoding encoding, bool external,
            std::u16string& out);
bool IsKnownEncoding(CFStringEncoding encoding);

// Text of an object for "%@" and CFCopyDescription.
std::u16string Describe(CFTypeRef ref);

// printf-style formatting with "%@".
void AppendFormat(std::u16string& out, const std::u16string& format, va_list arguments);

std::string PathOfURL(CFURLRef url);   // the POSIX path (UTF-8), empty for a non-file URL
CFURLRef NewFileURL(const std::string& path, bool isDirectory);

// Property-list bytes to an object (+1) and back; errors in text form.
CFPropertyListRef ParsePropertyList(const uint8_t* bytes, size_t count, CFOptionFlags options,
                                    CFPropertyListFormat* format, std::string* error);
bool WritePropertyList(CFPropertyListRef plist, CFPropertyListFormat format,
                       std::vector<uint8_t>& out, std::string* error);
// A file's bytes; reading stops once 16 MiB are held. False when it cannot be opened.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);
// The dictionary (+1) a property-list file holds; NULL when unreadable or not a dictionary.
CFDictionaryRef ReadDictionaryFile(const std::string& path, CFOptionFlags options);

}  // namespace kvcf

struct __CFString final : KVCFObject {
    explicit __CFString(std::u16string text, bool isMutable)
        : mChars(std::move(text)), mMutable(isMutable) {}
    CFTypeID TypeID() const override { return kvcf::kTypeString; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;

    std::u16string mChars;
    bool mMutable;
    // Conversions handed out by CFStringGetCStringPtr; kept as long as the string is unchanged.
    mutable std::string mCString;
    mutable CFStringEncoding mCStringEncoding = kCFStringEncodingInvalidId;
    mutable bool mCStringValid = false;
    // Dictionary keys are hashed on every lookup; the hash is kept until the text changes.
    mutable CFHashCode mHash = 0;
    mutable bool mHashValid = false;
};

struct __CFData final : KVCFObject {
    CFTypeID TypeID() const override { return kvcf::kTypeData; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;
    std::vector<UInt8> mBytes;
    bool mMutable = false;
};

struct __CFArray final : KVCFObject {
    ~__CFArray() override;
    CFTypeID TypeID() const override { return kvcf::kTypeArray; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;
    const void* RetainValue(const void* value) const;
    void ReleaseValue(const void* value) const;
    bool ValuesEqual(const void* a, const void* b) const;

    std::vector<const void*> mValues;
    CFArrayCallBacks mCallBacks{};
    bool mMutable = false;
};

struct __CFDictionary final : KVCFObject {
    ~__CFDictionary() override;
    CFTypeID TypeID() const override { return kvcf::kTypeDictionary; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;

    // Position of the key in mKeys, or -1.
    CFIndex Find(const void* key) const;
    CFHashCode HashKey(const void* key) const;
    bool KeysEqual(const void* a, const void* b) const;
    void Set(const void* key, const void* value, bool add, bool replace);
    void Remove(CFIndex index);
    void Rehash();

    // Insertion order; the index maps a key hash to the positions carrying that hash.
    std::vector<const void*> mKeys;
    std::vector<const void*> mValues;
    std::unordered_multimap<CFHashCode, CFIndex> mIndex;
    CFDictionaryKeyCallBacks mKeyCallBacks{};
    CFDictionaryValueCallBacks mValueCallBacks{};
    bool mMutable = false;
};

struct __CFNumber final : KVCFObject {
    CFTypeID TypeID() const override { return kvcf::kTypeNumber; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;
    CFNumberType mType = kCFNumberSInt64Type;   // storage type as reported
    bool mIsFloat = false;
    int64_t mInt = 0;
    double mDouble = 0;
};

struct __CFBoolean final : KVCFObject {
    explicit __CFBoolean(bool value) : mValue(value) { mImmortal = true; }
    CFTypeID TypeID() const override { return kvcf::kTypeBoolean; }
    CFStringRef CopyDescription() const override;
    bool mValue;
};

struct __CFNull final : KVCFObject {
    __CFNull() { mImmortal = true; }
    CFTypeID TypeID() const override { return kvcf::kTypeNull; }
    CFStringRef CopyDescription() const override;
};

struct __CFDate final : KVCFObject {
    CFTypeID TypeID() const override { return kvcf::kTypeDate; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;
    CFAbsoluteTime mTime = 0;
};

struct __CFURL final : KVCFObject {
    ~__CFURL() override;
    CFTypeID TypeID() const override { return kvcf::kTypeURL; }
    bool Equal(const KVCFObject& other) const override;
    CFHashCode Hash() const override;
    CFStringRef CopyDescription() const override;

    // File URLs: mPath is the absolute decoded POSIX path without a trailing slash ("/" for the
    // root). Other URLs keep only their text.
    bool mIsFile = false;
    std::string mPath;
    bool mIsDirectory = false;
    CFStringRef mString = nullptr;   // the URL text, made on first request
};

struct __CFError final : KVCFObject {
    ~__CFError() override;
    CFTypeID TypeID() const override { return kvcf::kTypeError; }
    CFStringRef CopyDescription() const override;
    CFStringRef mDomain = nullptr;
    CFIndex mCode = 0;
    CFDictionaryRef mUserInfo = nullptr;
};

namespace kvcf {
CFErrorRef NewError(CFStringRef domain, CFIndex code, const std::string& description);
}

#endif

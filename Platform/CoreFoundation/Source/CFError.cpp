// Error objects: domain, code and user information with the description under
// kCFErrorLocalizedDescriptionKey.
#include "CFInternal.h"

// Implements error objects that hold a domain, a code and an optional user information dictionary.
// CFErrorCreate takes its own copies of the domain and dictionary, and the destructor releases
// them. The Get functions lend what the object holds, while the Copy functions return a reference
// the caller must release. NewError builds on CFErrorCreate for code that has only a UTF-8
// message, storing it where CFErrorCopyDescription looks first.
__CFError::~__CFError()
{
    if (mDomain != nullptr) {
        CFRelease(mDomain);
    }
    if (mUserInfo != nullptr) {
        CFRelease(mUserInfo);
    }
}

CFStringRef __CFError::CopyDescription() const
{
    return CFErrorCopyDescription(const_cast<__CFError*>(this));
}

extern "C" {

const CFStringRef kCFErrorDomainPOSIX = KVCFStringMakeConstant("POSIX");
const CFStringRef kCFErrorDomainOSStatus = KVCFStringMakeConstant("OSStatus");
const CFStringRef kKVCFErrorDomainObjectLayer = KVCFStringMakeConstant("ObjectLayer");
// NewError stores its message under this key, and CFErrorCopyDescription tries it before
// kCFErrorDescriptionKey.
const CFStringRef kCFErrorLocalizedDescriptionKey = KVCFStringMakeConstant("LocalizedDescription");
const CFStringRef kCFErrorDescriptionKey = KVCFStringMakeConstant("Description");

CFTypeID CFErrorGetTypeID(void)
{
    return kvcf::kTypeError;
}

// The allocator is ignored. A null domain yields no error object, so callers must be ready for
// nullptr.
CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo)
{
    if (domain == nullptr) {
        return nullptr;
    }
    auto* error = new __CFError();
    error->mDomain = CFStringCreateCopy(nullptr, domain);
    error->mCode = code;
    // Null records that no user information was given; CFErrorCopyUserInfo later presents that as
    // an empty dictionary.
    error->mUserInfo = userInfo != nullptr ? CFDictionaryCreateCopy(nullptr, userInfo) : nullptr;
    return error;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err)
{
    return err == nullptr ? nullptr : kvcf::Obj<__CFError>(err)->mDomain;
}

// A null error gives 0, which cannot be told apart from an error whose code is 0.
CFIndex CFErrorGetCode(CFErrorRef err)
{
    return err == nullptr ? 0 : kvcf::Obj<__CFError>(err)->mCode;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err)
{
    if (err == nullptr) {
        return nullptr;
    }
    const __CFError* error = kvcf::Obj<__CFError>(err);
    if (error->mUserInfo == nullptr) {
        // A new empty dictionary, so the caller has something to release on this path just as on
        // the retaining one.
        return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }
    return static_cast<CFDictionaryRef>(CFRetain(error->mUserInfo));
}

// Returns the first user information value that is a string, trying the localized key first, and
// otherwise composes a sentence. A value of another type is passed over.
CFStringRef CFErrorCopyDescription(CFErrorRef err)
{
    if (err == nullptr) {
        return nullptr;
    }
    const __CFError* error = kvcf::Obj<__CFError>(err);
    for (CFStringRef key : {kCFErrorLocalizedDescriptionKey, kCFErrorDescriptionKey}) {
        CFTypeRef text = CFDictionaryGetValue(error->mUserInfo, key);
        if (text != nullptr && CFGetTypeID(text) == kvcf::kTypeString) {
            return static_cast<CFStringRef>(CFRetain(text));
        }
    }
    // Domain POSIX with code 2 ends in "(POSIX error 2.)". The cast to long matches %ld whatever
    // type CFIndex is.
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("The operation couldn't be completed. (%@ error %ld.)"),
                                    error->mDomain, long(error->mCode));
}

}  // extern "C"

namespace kvcf {

CFErrorRef NewError(CFStringRef domain, CFIndex code, const std::string& description)
{
    CFStringRef text = NewStringFromUTF8(description);
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {text};
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, 1,
                                              &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, domain, code, info);
    // The error keeps its own hold on the dictionary, and the dictionary on the text, so both
    // local references are given up here and only the error passes to the caller.
    CFRelease(info);
    CFRelease(text);
    return error;
}

}  // namespace kvcf

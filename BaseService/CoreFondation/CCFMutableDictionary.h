// Wrapper of a mutable platform dictionary: set, add, merge.
#ifndef KV_CCFMUTABLEDICTIONARY_H
#define KV_CCFMUTABLEDICTIONARY_H

#include "CCFDictionary.h"

class CCFMutableDictionary : public CCFDictionary {
public:
    CCFMutableDictionary() noexcept = default;
    CCFMutableDictionary(CFMutableDictionaryRef dictionary, bool retain)
        : CCFDictionary(dictionary, retain)
    {
    }

    [[nodiscard]] OSStatus CreateMutableDictionary(CFIndex capacity = 0,
                                                   const CFDictionaryKeyCallBacks* keyCallbacks =
                                                       &kCFTypeDictionaryKeyCallBacks,
                                                   const CFDictionaryValueCallBacks*
                                                       valueCallbacks =
                                                           &kCFTypeDictionaryValueCallBacks);
    [[nodiscard]] OSStatus CreateMutableDictionaryCopy(CFDictionaryRef dictionary,
                                                       CFIndex capacity = 0);

    // Sets or replaces.
    [[nodiscard]] OSStatus SetValue(CFTypeRef key, CFTypeRef value);
    // Adds only when the key is absent.
    [[nodiscard]] OSStatus AddValue(CFTypeRef key, CFTypeRef value);
    // Stores a new signed 32-bit or 64-bit number.
    [[nodiscard]] OSStatus SetValue(CFTypeRef key, int value);
    [[nodiscard]] OSStatus SetValue(CFTypeRef key, long long value);
    // Takes every pair of the other dictionary; without overwrite only keys not yet present.
    [[nodiscard]] OSStatus MergeKeyAndValues(CFDictionaryRef other, bool overwrite);

    operator CFMutableDictionaryRef() const noexcept
    {
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(mTypeRef));
    }
};

#endif

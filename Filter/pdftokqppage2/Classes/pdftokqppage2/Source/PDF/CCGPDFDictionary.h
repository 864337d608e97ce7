// Thin wrapper of a platform dictionary handle, held without a reference (the document owns it).
#pragma once

#include "BaseStatus.h"

#include <CoreGraphics/CoreGraphics.h>

class CCGPDFArray;
class CCGPDFStream;

class CCGPDFDictionary {
public:
    CCGPDFDictionary() = default;
    explicit CCGPDFDictionary(CGPDFDictionaryRef dict) : mDict(dict) {}
    virtual ~CCGPDFDictionary() = default;

    OSStatus Attach(CGPDFDictionaryRef dict) { mDict = dict; return 0; }
    // -50 when the key is missing or holds another kind.
    [[nodiscard]] OSStatus GetValue(const char* key, CCGPDFStream* stream) const;
    [[nodiscard]] OSStatus GetValue(const char* key, CCGPDFArray* array) const;
    [[nodiscard]] OSStatus GetValue(const char* key, long* value) const;
    CGPDFDictionaryRef GetDictionary() const { return mDict; }

private:
    CGPDFDictionaryRef mDict = nullptr;
};

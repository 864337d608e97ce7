// Thin wrappers of platform PDF handles. Each holds one handle without a reference: the document
// owns it, and the destructor releases nothing.
#pragma once

#include "BaseStatus.h"

#include <CoreGraphics/CoreGraphics.h>

class CCGPDFDictionary;

class CCGPDFArray {
public:
    CCGPDFArray() = default;
    virtual ~CCGPDFArray() = default;

    OSStatus Attach(CGPDFArrayRef array) { mArray = array; return 0; }
    size_t GetCount() const { return CGPDFArrayGetCount(mArray); }
    // -50 when the element is no dictionary.
    [[nodiscard]] OSStatus GetValue(size_t index, CCGPDFDictionary* dict) const;
    CGPDFArrayRef GetArray() const { return mArray; }

private:
    CGPDFArrayRef mArray = nullptr;
};

// Holds one image destination (an image file being written). The destructor finalizes what is
// held (its result ignored) and then releases it. Every operation needs system 10.4.
#pragma once

#include "CCFObject.h"

#include <ImageIO/CGImageDestination.h>

class CCFDictionary;

class CCGImageDestination : public CCFObject {
public:
    ~CCGImageDestination() override;

    // 0 or -50 (emptied).
    [[nodiscard]] OSStatus CreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                         CFDictionaryRef options);
    // Null properties are replaced by the default ones (full quality); 0.
    OSStatus AddImage(CGImageRef image, CFDictionaryRef properties);
    // The lossy-compression quality at 1.0, handed to the caller's wrapper; 0 or its failure.
    [[nodiscard]] OSStatus CreateDefaultPropertiesDic(CCFDictionary* properties);
    // -50 without a destination or when the file is not written.
    [[nodiscard]] OSStatus Finalize();
    operator CGImageDestinationRef() const { return (CGImageDestinationRef)(mTypeRef); }
};

// Thin wrapper of a platform stream handle, held without a reference (the document owns it).
#pragma once

#include "BaseStatus.h"

#include <CoreGraphics/CoreGraphics.h>

class CCFData;
class CCGPDFDictionary;

class CCGPDFStream {
public:
    CCGPDFStream() = default;
    virtual ~CCGPDFStream() = default;

    OSStatus Attach(CGPDFStreamRef stream) { mStream = stream; return 0; }
    bool IsValid() const { return mStream != nullptr; }
    // The stream's data handed to data without a further retain, the format stored when format
    // is not null; -108 when there are no data.
    [[nodiscard]] OSStatus GetData(CCFData* data, CGPDFDataFormat* format) const;
    // -108 when the stream has no dictionary.
    [[nodiscard]] OSStatus GetDictionary(CCGPDFDictionary* dict) const;
    CGPDFStreamRef GetStream() const { return mStream; }

private:
    CGPDFStreamRef mStream = nullptr;
};

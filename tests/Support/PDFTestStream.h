// A PDFStream over a byte string, read like a content stream (reset starts at byte 0). One
// reference when made.
#pragma once

#include "PDFStream.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace kv_test {

class MemoryStream : public PDFStream {
public:
    // dict: null, or one reference of a dictionary that the stream keeps.
    explicit MemoryStream(const std::string& bytes,
                          CGPDFDataFormat format = CGPDFDataFormatRaw, Dict* dict = nullptr)
        : PDFStream(CFDataCreate(kCFAllocatorDefault,
                                 reinterpret_cast<const UInt8*>(bytes.data()),
                                 CFIndex(bytes.size())),
                    format, dict)
    {
    }
};

}  // namespace kv_test

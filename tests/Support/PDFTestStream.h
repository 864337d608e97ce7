// A PDFStream over a byte string, read like a content stream (reset starts at byte 0). One
// reference when made.
#pragma once

#include "PDFStream.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace kv_test {

class MemoryStream : public PDFStream {
public:
    explicit MemoryStream(const std::string& bytes,
                          CGPDFDataFormat format = CGPDFDataFormatRaw)
        : PDFStream(CFDataCreate(kCFAllocatorDefault,
                                 reinterpret_cast<const UInt8*>(bytes.data()),
                                 CFIndex(bytes.size())),
                    format, nullptr)
    {
    }
};

}  // namespace kv_test

// Platform stream handle.
#include "CCGPDFStream.h"

#include "CCFData.h"
#include "CCGPDFDictionary.h"

// Hands out a stream's bytes and its dictionary through the caller's wrappers; the bytes are a new
// copy with its own count, the dictionary a borrowed handle.
OSStatus CCGPDFStream::GetData(CCFData* data, CGPDFDataFormat* format) const
{
    CGPDFDataFormat kind = CGPDFDataFormatRaw;
    CFDataRef bytes = CGPDFStreamCopyData(mStream, &kind);
    if (bytes == nullptr || data == nullptr) {
        // The copy is made before data is checked, so with no wrapper to adopt it, it must be
        // released here.
        if (bytes != nullptr) {
            CFRelease(bytes);
        }
        return -108;
    }
    data->Attach(bytes, false);  // adopts the copy's count
    if (format != nullptr) {
        *format = kind;
    }
    return 0;
}

OSStatus CCGPDFStream::GetDictionary(CCGPDFDictionary* dict) const
{
    CGPDFDictionaryRef value = CGPDFStreamGetDictionary(mStream);
    if (value == nullptr || dict == nullptr) {
        return -108;
    }
    return dict->Attach(value);
}

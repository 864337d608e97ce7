// Platform dictionary handle.
#include "CCGPDFDictionary.h"

#include "CCGPDFArray.h"
#include "CCGPDFStream.h"

// Typed lookups by key: the platform getter checks presence and kind, and only then is the
// caller's wrapper or number changed. Wrappers receive the bare handle, with no count added.
OSStatus CCGPDFDictionary::GetValue(const char* key, CCGPDFStream* stream) const
{
    CGPDFStreamRef value = nullptr;
    if (stream == nullptr || !CGPDFDictionaryGetStream(mDict, key, &value)) {
        return -50;
    }
    return stream->Attach(value);
}

OSStatus CCGPDFDictionary::GetValue(const char* key, CCGPDFArray* array) const
{
    CGPDFArrayRef value = nullptr;
    if (array == nullptr || !CGPDFDictionaryGetArray(mDict, key, &value)) {
        return -50;
    }
    return array->Attach(value);
}

OSStatus CCGPDFDictionary::GetValue(const char* key, long* value) const
{
    // A local of the platform's integer type takes the result, so a failed lookup leaves the
    // caller's value alone.
    CGPDFInteger v = 0;
    if (value == nullptr || !CGPDFDictionaryGetInteger(mDict, key, &v)) {
        return -50;
    }
    *value = v;
    return 0;
}

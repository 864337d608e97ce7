// Platform array handle.
#include "CCGPDFArray.h"

#include "CCGPDFDictionary.h"

// Finds a dictionary element and points the caller's wrapper at it, leaving the wrapper unchanged
// on failure.
OSStatus CCGPDFArray::GetValue(size_t index, CCGPDFDictionary* dict) const
{
    CGPDFDictionaryRef value = nullptr;
    if (dict == nullptr || !CGPDFArrayGetDictionary(mArray, index, &value)) {
        return -50;
    }
    return dict->Attach(value);
}

// Mutable byte blocks.
#include "CCFMutableData.h"

// Creates an empty block with CreateMutableData and grows it through Append; capacity 0 sets no
// limit.
OSStatus CCFMutableData::CreateMutableData(CFIndex capacity)
{
    Release();
    SetTypeRef(CFDataCreateMutable(kCFAllocatorDefault, capacity));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableData::Append(const UInt8* bytes, CFIndex length)
{
    // NULL bytes discard everything gathered so far, even with length 0, so after this failure
    // CreateMutableData must run again.
    if (bytes == nullptr || !IsValid()) {
        Release();
        return kStatusBadParameter;
    }
    if (length > 0) {
        CFDataAppendBytes(static_cast<CFMutableDataRef>(const_cast<void*>(mTypeRef)), bytes,
                          length);
    }
    return kStatusNoError;
}

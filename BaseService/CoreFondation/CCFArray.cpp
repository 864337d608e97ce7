// Immutable arrays.
#include "CCFArray.h"

#include "CException.h"

// Replaces the held array with an immutable copy or a newly built one and reads it through
// bounds-checked getters. Both creators empty the wrapper first, so a failure leaves no old
// contents behind. An empty wrapper counts 0, which makes index lookups fail.
OSStatus CCFArray::CreateArray(CFArrayRef array)
{
    Release();
    if (array != nullptr) {
        SetTypeRef(CFArrayCreateCopy(kCFAllocatorDefault, array));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFArray::CreateArray(const void** values, CFIndex count,
                               const CFArrayCallBacks* callbacks)
{
    Release();
    SetTypeRef(CFArrayCreate(kCFAllocatorDefault, values, count, callbacks));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

CFIndex CCFArray::GetCount() const
{
    return mTypeRef != nullptr ? CFArrayGetCount(static_cast<CFArrayRef>(mTypeRef)) : 0;
}

const void* CCFArray::GetAt(CFIndex index) const
{
    // The platform call requires an index in range: with 3 values, 0 to 2 pass, while 3 and -1
    // give NULL.
    if (mTypeRef == nullptr || index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return CFArrayGetValueAtIndex(static_cast<CFArrayRef>(mTypeRef), index);
}

OSStatus CCFArray::GetAt(CFIndex index, CCFObject* value) const
{
    if (value == nullptr) {
        return kStatusNoMemory;
    }
    const void* element = GetAt(index);
    value->Attach(element, true);
    return element != nullptr ? kStatusNoError : kStatusBadParameter;
}

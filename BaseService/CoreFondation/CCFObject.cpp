// Ownership of platform references.
#include "CCFObject.h"

// Keeps one retain count per held reference and gives it back on destruction; SetTypeRef does not
// release, so callers call Release first.
CCFObject::~CCFObject()
{
    CCFObject::Release();
}

void CCFObject::Retain()
{
    if (mTypeRef != nullptr) {
        CFRetain(mTypeRef);
    }
}

void CCFObject::Release()
{
    if (mTypeRef != nullptr) {
        if (CFGetRetainCount(mTypeRef) > 0) {
            CFRelease(mTypeRef);
        }
        mTypeRef = nullptr;
    }
}

bool CCFObject::IsValid() const
{
    return mTypeRef != nullptr;
}

void CCFObject::SetTypeRef(CFTypeRef ref)
{
    mTypeRef = ref;
}

void CCFObject::Attach(CFTypeRef ref, bool retain)
{
    if (ref != mTypeRef) {
        Release();
        mTypeRef = ref;
        if (retain) {
            Retain();
        }
    } else if (!retain) {
        // Suppose the object has two counts, the wrapper's and the caller's: Release drops one and
        // clears the field, and storing the reference again keeps the other.
        Release();
        mTypeRef = ref;
    }
}

CFTypeRef CCFObject::Detach() noexcept
{
    CFTypeRef ref = mTypeRef;
    mTypeRef = nullptr;
    return ref;
}

CFIndex CCFObject::GetRetainCount() const
{
    return mTypeRef != nullptr ? CFGetRetainCount(mTypeRef) : 0;
}

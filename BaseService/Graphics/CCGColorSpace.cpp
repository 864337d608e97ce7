/*
 * Keeps one reference to a platform colour space, replaced by CreateDeviceRGB and dropped by
 * Release, which clears the pointer so that a second call does nothing.
 */
#include "CCGColorSpace.h"

CCGColorSpace::~CCGColorSpace()
{
    Release();
}

void CCGColorSpace::Retain()
{
    if (mTypeRef != nullptr) {
        CGColorSpaceRetain((CGColorSpaceRef)(mTypeRef));
    }
}

void CCGColorSpace::Release()
{
    if (mTypeRef != nullptr && CFGetRetainCount(mTypeRef) > 0) {
        CGColorSpaceRelease((CGColorSpaceRef)(mTypeRef));
    }
    mTypeRef = nullptr;
}

OSStatus CCGColorSpace::CreateDeviceRGB()
{
    Release();
    mTypeRef = CGColorSpaceCreateDeviceRGB();
    return mTypeRef != nullptr ? 0 : -50;
}

/*
 * Manages one reference to a platform context and forwards drawing calls to it. The drawing
 * methods answer 0 in every case, so their result says nothing about the drawing.
 */
#include "CCGContext.h"

CCGContext::~CCGContext()
{
    CCGContext::Release();
}

void CCGContext::Retain()
{
    if (mTypeRef != nullptr) {
        CGContextRetain((CGContextRef)(mTypeRef));
    }
}

void CCGContext::Release()
{
    if (mTypeRef != nullptr && CFGetRetainCount(mTypeRef) > 0) {
        CGContextRelease((CGContextRef)(mTypeRef));
    }
    mTypeRef = nullptr;
}

OSStatus CCGContext::SetRGBFillColor(float red, float green, float blue, float alpha)
{
    CGContextSetRGBFillColor(*this, red, green, blue, alpha);
    return 0;
}

OSStatus CCGContext::ClearRect(CGRect rect)
{
    CGContextClearRect(*this, rect);
    return 0;
}

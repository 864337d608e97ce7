/*
 * Builds a ColorSync transform from a sequence of profiles and runs pixel buffers through it.
 * CreateTransform has to succeed before Convert is called, and the same transform can then serve
 * many conversions.
 */
#include "CColorSyncTransform.h"

CColorSyncTransform::~CColorSyncTransform()
{
    Release();
}

void CColorSyncTransform::Release()
{
    if (mTransform != nullptr && CFGetRetainCount(mTransform) > 0) {
        CFRelease(mTransform);
    }
    mTransform = nullptr;
}

OSStatus CColorSyncTransform::CreateTransform(CFArrayRef sequence, CFDictionaryRef options)
{
    // The old transform goes first, so a failed creation leaves none, not the earlier one.
    Release();
    mTransform = ColorSyncTransformCreate(sequence, options);
    return mTransform != nullptr ? 0 : -50;
}

bool CColorSyncTransform::Convert(const void* source, size_t width, size_t height,
                                  size_t sourceRowBytes, ColorSyncDataDepth sourceDepth,
                                  ColorSyncDataLayout sourceLayout, void* destination,
                                  size_t destinationRowBytes, ColorSyncDataDepth destinationDepth,
                                  ColorSyncDataLayout destinationLayout, CFDictionaryRef options)
{
    // ColorSync wants the destination before the source, and row bytes after depth and layout, so
    // the arguments are reordered here.
    return ColorSyncTransformConvert(mTransform, width, height, destination, destinationDepth,
                                     destinationLayout, destinationRowBytes, source, sourceDepth,
                                     sourceLayout, sourceRowBytes, options);
}

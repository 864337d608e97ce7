// Holds one colour-sync transform made from a profile sequence.
#pragma once

#include <ColorSync/ColorSync.h>

// Not copyable: the destructor gives back one reference, and a copy would give back the same one
// again.
class CColorSyncTransform {
public:
    CColorSyncTransform() noexcept = default;
    virtual ~CColorSyncTransform();
    CColorSyncTransform(const CColorSyncTransform&) = delete;
    CColorSyncTransform& operator=(const CColorSyncTransform&) = delete;

    // 0, or -50 when no transform results.
    OSStatus CreateTransform(CFArrayRef sequence, CFDictionaryRef options);
    // Both buffers describe the same width and height in pixels, each with its own row bytes,
    // depth and layout, so the pixel format can change along with the colours. Returns ColorSync's
    // own bool, where true is success, not a status.
    bool Convert(const void* source, size_t width, size_t height, size_t sourceRowBytes,
                 ColorSyncDataDepth sourceDepth, ColorSyncDataLayout sourceLayout,
                 void* destination, size_t destinationRowBytes,
                 ColorSyncDataDepth destinationDepth, ColorSyncDataLayout destinationLayout,
                 CFDictionaryRef options);
    bool IsValid() const { return mTransform != nullptr; }

private:
    void Release();
    ColorSyncTransformRef mTransform = nullptr;
};

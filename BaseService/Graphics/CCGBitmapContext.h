// A bitmap context over pixel memory of its own: 32-bit pixels in rows padded to 16 bytes,
// every byte zero (transparent) when made.
#pragma once

#include "CCGContext.h"

#include <CoreGraphics/CGBitmapContext.h>

#include <cstdint>

class CCGColorSpace;

class CCGBitmapContext : public CCGContext {
public:
    ~CCGBitmapContext() override;
    // Releases the context, then frees the pixels.
    void Release() override;
    // 0; -108 without pixel memory (a size of 0 included); -50 when no context results.
    OSStatus CreateARGB(uint32_t width, uint32_t height, CGImageAlphaInfo alpha,
                        uint32_t bitsPerComponent, CCGColorSpace* space);
    size_t GetWidth() const { return CGBitmapContextGetWidth(*this); }
    size_t GetHeight() const { return CGBitmapContextGetHeight(*this); }
    size_t GetBytesPerRow() const { return CGBitmapContextGetBytesPerRow(*this); }
    size_t GetBitsPerPixel() const { return CGBitmapContextGetBitsPerPixel(*this); }
    size_t GetBitsPerComponent() const { return CGBitmapContextGetBitsPerComponent(*this); }
    CGImageAlphaInfo GetAlphaInfo() const { return CGBitmapContextGetAlphaInfo(*this); }
    void* GetData() const { return CGBitmapContextGetData(*this); }
    uint32_t GetSize() const { return uint32_t(GetBytesPerRow() * GetHeight()); }
    // The pixels, now the caller's; free them only after the context and its images.
    void* DetachBuffer();

private:
    void* mBuffer = nullptr;
};

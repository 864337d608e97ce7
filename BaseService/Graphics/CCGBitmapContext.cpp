/*
 * Owns a block of zeroed memory and a platform bitmap context that draws into it. CreateARGB drops
 * the former pair, sizes and allocates the rows, then wraps them. Release ends the context before
 * freeing the memory, unless DetachBuffer has handed the memory over.
 */
#include "CCGBitmapContext.h"

#include "CCGColorSpace.h"

#include <cstdlib>

CCGBitmapContext::~CCGBitmapContext()
{
    CCGBitmapContext::Release();
}

void CCGBitmapContext::Release()
{
    CCGContext::Release();
    std::free(mBuffer);
    mBuffer = nullptr;
}

OSStatus CCGBitmapContext::CreateARGB(uint32_t width, uint32_t height, CGImageAlphaInfo alpha,
                                      uint32_t bitsPerComponent, CCGColorSpace* space)
{
    Release();
    CCGColorSpace own;
    CGColorSpaceRef cs = space != nullptr ? CGColorSpaceRef(*space) : nullptr;
    if (cs == nullptr) {
        const OSStatus status = own.CreateDeviceRGB();
        if (status != 0) {
            return status;
        }
        cs = own;
    }
    // Rows of 16-byte multiples; sizes in 64 bits, as the counts may come from a document.
    uint64_t rowBytes = uint64_t(bitsPerComponent) * width * 4 / 8;
    if (rowBytes % 16 != 0) {
        // Pads the row to a multiple of 16: at 8 bits, width 5 gives 20 bytes, and (20 + 15) / 16
        // * 16 = 32.
        rowBytes = (uint64_t(width) * 4 + 15) / 16 * 16 * (bitsPerComponent / 8);
    }
    const uint64_t size = rowBytes * height;
    if (size == 0 || size > (uint64_t(1) << 31)) {
        return -108;
    }
    mBuffer = std::calloc(1, size_t(size));   // the row padding starts clear too
    if (mBuffer == nullptr) {
        return -108;
    }
    mTypeRef = CGBitmapContextCreate(mBuffer, width, height, bitsPerComponent, size_t(rowBytes),
                                     cs, alpha);
    if (mTypeRef == nullptr) {
        Release();
        return -50;
    }
    CGContextClearRect(*this, CGRect{{0, 0}, {CGFloat(width), CGFloat(height)}});
    return 0;
}

// The context goes on drawing into the same memory; only the duty to free it moves to the caller.
void* CCGBitmapContext::DetachBuffer()
{
    void* buffer = mBuffer;
    mBuffer = nullptr;
    return buffer;
}

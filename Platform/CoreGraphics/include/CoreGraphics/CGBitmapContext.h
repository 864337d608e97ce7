// Bitmap contexts over 8-bit grey (no alpha), 8-bit alpha only, and 32-bit RGB pixels (one
// skipped or alpha byte, first or last). A caller's buffer stays the caller's and must outlive
// the context; with data NULL the context allocates and frees its own. Row 0 is the top row:
// user space has its origin at the bottom left.
#pragma once

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>

CG_EXTERN_C_BEGIN

typedef enum CGImageAlphaInfo {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
} CGImageAlphaInfo;

typedef uint32_t CGBitmapInfo;
enum {
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapFloatComponents = 1u << 8,
    kCGBitmapByteOrderMask = 0x7000,
    kCGBitmapByteOrderDefault = 0u << 12,
    kCGBitmapByteOrder16Little = 1u << 12,
    kCGBitmapByteOrder32Little = 2u << 12,
    kCGBitmapByteOrder16Big = 3u << 12,
    kCGBitmapByteOrder32Big = 4u << 12,
};

// NULL for a layout it does not draw into, or a row too short for the width.
CG_EXPORT CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                             size_t bitsPerComponent, size_t bytesPerRow,
                                             CGColorSpaceRef space, uint32_t bitmapInfo);
CG_EXPORT void* CGBitmapContextGetData(CGContextRef c);
CG_EXPORT size_t CGBitmapContextGetWidth(CGContextRef c);
CG_EXPORT size_t CGBitmapContextGetHeight(CGContextRef c);
CG_EXPORT size_t CGBitmapContextGetBytesPerRow(CGContextRef c);
CG_EXPORT size_t CGBitmapContextGetBitsPerPixel(CGContextRef c);
CG_EXPORT size_t CGBitmapContextGetBitsPerComponent(CGContextRef c);
CG_EXPORT CGImageAlphaInfo CGBitmapContextGetAlphaInfo(CGContextRef c);

CG_EXTERN_C_END

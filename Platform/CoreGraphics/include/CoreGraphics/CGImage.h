// Images: pixels made from a data provider (8-bit grey, or 32-bit RGB with or without alpha)
// or decoded from PNG and JPEG data, drawn into bitmap contexts by CGContextDrawImage. An image
// keeps its own copy of the pixels and holds its provider until it is released.
#pragma once

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>

CG_EXTERN_C_BEGIN

typedef struct CGImage* CGImageRef;
typedef uint32_t CGBitmapInfo;

typedef enum CGColorRenderingIntent {
    kCGRenderingIntentDefault = 0,
    kCGRenderingIntentAbsoluteColorimetric,
    kCGRenderingIntentRelativeColorimetric,
    kCGRenderingIntentPerceptual,
    kCGRenderingIntentSaturation,
} CGColorRenderingIntent;

// Null for a layout other than 8 bits a component at 8, 24 or 32 bits a pixel, or a provider with
// fewer than bytesPerRow * height bytes.
CG_EXPORT CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bitsPerPixel, size_t bytesPerRow, CGColorSpaceRef space,
                                   CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                                   const CGFloat* decode, bool shouldInterpolate,
                                   CGColorRenderingIntent intent);
// A 1-bit stencil painted in the context's fill colour (black here) where a sample, taken
// through decode, is 0.
CG_EXPORT CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent,
                                       size_t bitsPerPixel, size_t bytesPerRow,
                                       CGDataProviderRef provider, const CGFloat* decode,
                                       bool shouldInterpolate);
// Null when the data is no picture of that kind.
CG_EXPORT CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source,
                                                      const CGFloat* decode,
                                                      bool shouldInterpolate,
                                                      CGColorRenderingIntent intent);
CG_EXPORT CGImageRef CGImageCreateWithJPEGDataProvider(CGDataProviderRef source,
                                                       const CGFloat* decode,
                                                       bool shouldInterpolate,
                                                       CGColorRenderingIntent intent);
CG_EXPORT CGImageRef CGImageRetain(CGImageRef image);
CG_EXPORT void CGImageRelease(CGImageRef image);
CG_EXPORT size_t CGImageGetWidth(CGImageRef image);
CG_EXPORT size_t CGImageGetHeight(CGImageRef image);
// An image of the context's pixels as they are now.
CG_EXPORT CGImageRef CGBitmapContextCreateImage(CGContextRef c);
// The pixels of the rectangle (image pixels, from the top-left corner) that lie inside the image;
// null when none do.
CG_EXPORT CGImageRef CGImageCreateWithImageInRect(CGImageRef image, CGRect rect);
// A copy whose pixels with every sample inside its range (min, max pairs of 0-255 sample values,
// one pair a component) are transparent; null for a stencil.
CG_EXPORT CGImageRef CGImageCreateWithMaskingColors(CGImageRef image, const CGFloat* components);
// A copy shown only where the mask lets it: a stencil where it paints, a grey image's samples as
// an inverse alpha; the mask is stretched over the image.
CG_EXPORT CGImageRef CGImageCreateWithMask(CGImageRef image, CGImageRef mask);
// A copy that carries another colour space (retained).
CG_EXPORT CGImageRef CGImageCreateCopyWithColorSpace(CGImageRef image, CGColorSpaceRef space);
// The colour space the image was made with (not retained), or null.
CG_EXPORT CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
CG_EXPORT bool CGImageIsMask(CGImageRef image);
// Stand-in extension for the image-file layer: the image's straight RGBA pixels, width * 4 bytes
// a row, top row first; valid while the image lives.
CG_EXPORT const uint8_t* KVCGImageGetRGBA(CGImageRef image);

// The image stretched over the rectangle (user space), nearest pixel, at the global alpha.
CG_EXPORT void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image);
// Global alpha of everything drawn afterwards; part of the saved state.
CG_EXPORT void CGContextSetAlpha(CGContextRef c, CGFloat alpha);

CG_EXTERN_C_END

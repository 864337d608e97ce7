// Holds one platform image, and the data provider of an image made over a bitmap context's
// pixels (that context must outlive the image). Every Create releases the held image first and
// answers 0, or -50 with the wrapper emptied.
#pragma once

#include "CCFObject.h"
#include "CCGDataProvider.h"

#include <CoreGraphics/CGImage.h>

class CCGBitmapContext;
class CCGColorSpace;

class CCGImage : public CCFObject {
public:
    enum EDataProviderImageType { kPNGData = 0, kJPEGData = 1 };

    // Releases the image, then the member provider.
    ~CCGImage() override;
    void Retain() override;
    void Release() override;

    // An image mask when `mask` is set (colour space, alpha and intent are then unused).
    virtual OSStatus Create(size_t width, size_t height, size_t bitsPerComponent,
                            size_t bitsPerPixel, size_t bytesPerRow, CGColorSpaceRef space,
                            CGImageAlphaInfo alpha, CGDataProviderRef provider, bool mask,
                            const CGFloat* decode, bool interpolate,
                            CGColorRenderingIntent intent);
    // Over the context's pixel memory, not copied.
    virtual OSStatus Create(CCGBitmapContext& context, bool mask, const CGFloat* decode,
                            bool interpolate, CGColorRenderingIntent intent);
    virtual OSStatus CreateWithColorSpace(CGImageRef image, CGColorSpaceRef space);
    virtual OSStatus CreateWithMask(CGImageRef image, CGImageRef mask);
    virtual OSStatus CreateWithMaskingColor(CGImageRef image, const CGFloat* ranges);
    virtual OSStatus CreateWithImageInRect(CGImageRef image, CGRect rect);
    // PNG (kPNGData) or JPEG (kJPEGData) data; another type -50.
    virtual OSStatus CreateWithDataProvider(int32_t type, CGDataProviderRef provider,
                                            const CGFloat* decode, bool interpolate,
                                            CGColorRenderingIntent intent);
    // A copy of the context's pixels as they are now.
    virtual OSStatus CreateWithBitmapContext(CGContextRef context);

    operator CGImageRef() const { return (CGImageRef)(mTypeRef); }

private:
    OSStatus Hold(CGImageRef image);

    CCGDataProvider mProvider;
};

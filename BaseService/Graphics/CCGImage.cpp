/*
 * Holds one platform image, made from raw pixels, another image, encoded data or a bitmap context.
 * Each creating method first releases the old image and then passes the new reference to Hold, so
 * a failed call leaves the wrapper empty. An image built over a CCGBitmapContext reads its pixels
 * through mProvider, while the other methods leave that member alone.
 */
#include "CCGImage.h"

#include "CCGBitmapContext.h"
#include "OSVersion.h"

namespace {

bool since(int32_t version)
{
    return OSVersion() >= version;
}

}  // namespace

CCGImage::~CCGImage()
{
    // The image goes first because it may hold the provider too. Ending both here lets a release
    // notice still find mProvider alive.
    CCGImage::Release();
    mProvider.Release();
}

void CCGImage::Retain()
{
    if (mTypeRef != nullptr) {
        CGImageRetain((CGImageRef)(mTypeRef));
    }
}

void CCGImage::Release()
{
    if (mTypeRef != nullptr && CFGetRetainCount(mTypeRef) > 0) {
        CGImageRelease((CGImageRef)(mTypeRef));
    }
    mTypeRef = nullptr;
}

// Takes over the reference without retaining it. The old image must be released beforehand, since
// the pointer is simply overwritten.
OSStatus CCGImage::Hold(CGImageRef image)
{
    mTypeRef = image;
    return image != nullptr ? 0 : -50;
}

OSStatus CCGImage::Create(size_t width, size_t height, size_t bitsPerComponent,
                          size_t bitsPerPixel, size_t bytesPerRow, CGColorSpaceRef space,
                          CGImageAlphaInfo alpha, CGDataProviderRef provider, bool mask,
                          const CGFloat* decode, bool interpolate, CGColorRenderingIntent intent)
{
    Release();
    // A mask carries no colour, so space, alpha and intent are ignored on this path.
    if (mask) {
        return Hold(CGImageMaskCreate(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow,
                                      provider, decode, interpolate));
    }
    return Hold(CGImageCreate(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, space,
                              CGBitmapInfo(alpha), provider, decode, interpolate, intent));
}

OSStatus CCGImage::Create(CCGBitmapContext& context, bool mask, const CGFloat* decode,
                          bool interpolate, CGColorRenderingIntent intent)
{
    Release();
    // The pixels are not copied: the context's memory must outlive the image.
    if (mProvider.CreateWithBitmapContext(context) != 0) {
        return -50;
    }
    // The layer's bitmap contexts are 32-bit RGB or 8-bit grey.
    const bool rgb = context.GetBitsPerPixel() == 32;
    CGColorSpaceRef space = rgb ? CGColorSpaceCreateDeviceRGB() : CGColorSpaceCreateDeviceGray();
    const OSStatus status =
        Create(context.GetWidth(), context.GetHeight(), context.GetBitsPerComponent(),
               context.GetBitsPerPixel(), context.GetBytesPerRow(), space,
               context.GetAlphaInfo(), mProvider, mask, decode, interpolate, intent);
    // The image keeps its own reference to the space, so the one created above is dropped whether
    // or not the image was made.
    CGColorSpaceRelease(space);
    return status;
}

OSStatus CCGImage::CreateWithColorSpace(CGImageRef image, CGColorSpaceRef space)
{
    // Runs before image is read, so the source needs a reference held elsewhere; the same goes for
    // the other methods that derive from an image.
    Release();
    return since(100300) ? Hold(CGImageCreateCopyWithColorSpace(image, space)) : -50;
}

OSStatus CCGImage::CreateWithMask(CGImageRef image, CGImageRef mask)
{
    Release();
    return since(100400) ? Hold(CGImageCreateWithMask(image, mask)) : -50;
}

OSStatus CCGImage::CreateWithMaskingColor(CGImageRef image, const CGFloat* ranges)
{
    Release();
    return since(100400) ? Hold(CGImageCreateWithMaskingColors(image, ranges)) : -50;
}

OSStatus CCGImage::CreateWithImageInRect(CGImageRef image, CGRect rect)
{
    Release();
    return since(100400) ? Hold(CGImageCreateWithImageInRect(image, rect)) : -50;
}

OSStatus CCGImage::CreateWithDataProvider(int32_t type, CGDataProviderRef provider,
                                          const CGFloat* decode, bool interpolate,
                                          CGColorRenderingIntent intent)
{
    Release();
    switch (type) {
    case kPNGData:
        return Hold(CGImageCreateWithPNGDataProvider(provider, decode, interpolate, intent));
    case kJPEGData:
        return Hold(CGImageCreateWithJPEGDataProvider(provider, decode, interpolate, intent));
    default:
        // The old image is already gone when an unknown type is refused.
        return -50;
    }
}

OSStatus CCGImage::CreateWithBitmapContext(CGContextRef context)
{
    Release();
    // Unlike Create over a CCGBitmapContext, this takes a snapshot: later drawing in the context
    // does not show in the image.
    return since(100400) ? Hold(CGBitmapContextCreateImage(context)) : -50;
}

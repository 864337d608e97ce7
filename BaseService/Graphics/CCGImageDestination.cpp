/*
 * Writes images to a file through ImageIO, using the one destination reference held in mTypeRef.
 * The calls go in a fixed order: CreateWithURL, then AddImage for the images, then Finalize,
 * because ImageIO completes the output only when the destination is finalized. Each step tests the
 * system version first and answers -50 when it is too old.
 */
#include "CCGImageDestination.h"

#include "CCFDictionary.h"
#include "OSVersion.h"

namespace {

bool supported()
{
    return OSVersion() >= 100400;
}

}  // namespace

CCGImageDestination::~CCGImageDestination()
{
    (void)Finalize();
    Release();
}

OSStatus CCGImageDestination::CreateWithURL(CFURLRef url, CFStringRef type, size_t count,
                                            CFDictionaryRef options)
{
    // The earlier destination is released without being finalized, so the caller must finalize it
    // first if its file is wanted.
    Release();
    if (!supported()) {
        return -50;
    }
    mTypeRef = CGImageDestinationCreateWithURL(url, type, count, options);
    return mTypeRef != nullptr ? 0 : -50;
}

OSStatus CCGImageDestination::AddImage(CGImageRef image, CFDictionaryRef properties)
{
    if (!supported()) {
        return -50;
    }
    // Declared outside the test because properties may point at its dictionary until the image is
    // added. If the defaults cannot be built, the image is added with null properties.
    CCFDictionary defaults;
    if (properties == nullptr && CreateDefaultPropertiesDic(&defaults) == 0) {
        properties = static_cast<CFDictionaryRef>(defaults.GetTypeRef());
    }
    CGImageDestinationAddImage(*this, image, properties);
    return 0;
}

OSStatus CCGImageDestination::CreateDefaultPropertiesDic(CCFDictionary* properties)
{
    if (!supported() || properties == nullptr) {
        return -50;
    }
    const float quality = 1.0f;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloatType, &quality);
    if (number == nullptr) {
        return -108;
    }
    const void* keys[] = {kCGImageDestinationLossyCompressionQuality};
    const void* values[] = {number};
    const OSStatus status = properties->CreateDictionary(1, keys, values);
    CFRelease(number);
    return status;
}

OSStatus CCGImageDestination::Finalize()
{
    if (!supported() || mTypeRef == nullptr) {
        return -50;
    }
    return CGImageDestinationFinalize(*this) ? 0 : -50;
}

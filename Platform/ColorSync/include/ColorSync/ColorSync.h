// Colour-sync profiles and transforms. Profiles come from ICC data or by name (the sRGB and
// Adobe RGB (1998) profiles); a transform is made from a sequence of two steps, the source
// profile to the connection space and that to the destination profile, and converts 8-bit
// pixels. Profiles and transforms are platform objects: CFRetain and CFRelease take them.
// The dictionary keys and values of the sequence are data constants, also fetched by name
// from the framework bundle "com.apple.ColorSync".
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct ColorSyncProfile* ColorSyncProfileRef;
typedef const struct ColorSyncTransform* ColorSyncTransformRef;

typedef enum ColorSyncDataDepth {
    kColorSync1BitGamut = 1,
    kColorSync8BitInteger = 2,
    kColorSync16BitInteger = 3,
    kColorSync16BitFloat = 4,
    kColorSync32BitInteger = 5,
    kColorSync32BitNamedColorIndex = 6,
    kColorSync32BitFloat = 7,
} ColorSyncDataDepth;

// Layouts: 0 three samples a pixel; 3 (alpha last) four, the fourth carried over unchanged.
typedef uint32_t ColorSyncDataLayout;

KVCF_EXPORT const CFStringRef kColorSyncProfile;
KVCF_EXPORT const CFStringRef kColorSyncRenderingIntent;
KVCF_EXPORT const CFStringRef kColorSyncRenderingIntentPerceptual;
KVCF_EXPORT const CFStringRef kColorSyncTransformTag;
KVCF_EXPORT const CFStringRef kColorSyncTransformDeviceToPCS;
KVCF_EXPORT const CFStringRef kColorSyncTransformPCSToDevice;
KVCF_EXPORT const CFStringRef kColorSyncSRGBProfile;
KVCF_EXPORT const CFStringRef kColorSyncAdobeRGB1998Profile;

// Null when the data hold no usable profile.
KVCF_EXPORT ColorSyncProfileRef ColorSyncProfileCreate(CFDataRef data, CFErrorRef* error);
// kColorSyncSRGBProfile or kColorSyncAdobeRGB1998Profile; null for another name.
KVCF_EXPORT ColorSyncProfileRef ColorSyncProfileCreateWithName(CFStringRef name);
// The tag's bytes as stored (signature of four characters, e.g. "desc"); null when absent.
KVCF_EXPORT CFDataRef ColorSyncProfileCopyTag(ColorSyncProfileRef profile, CFStringRef signature);
KVCF_EXPORT CFStringRef ColorSyncProfileCopyDescriptionString(ColorSyncProfileRef profile);
// The whole profile as ICC data.
KVCF_EXPORT CFDataRef ColorSyncProfileCopyData(ColorSyncProfileRef profile, CFErrorRef* error);

// A sequence of two dictionaries (profile, intent, transform tag); null when it cannot be used.
KVCF_EXPORT ColorSyncTransformRef ColorSyncTransformCreate(CFArrayRef profileSequence,
                                                          CFDictionaryRef options);
// 8-bit RGB pixels in layout 0 or 3 only.
KVCF_EXPORT bool ColorSyncTransformConvert(ColorSyncTransformRef transform, size_t width,
                                           size_t height, void* dst, ColorSyncDataDepth dstDepth,
                                           ColorSyncDataLayout dstLayout, size_t dstBytesPerRow,
                                           const void* src, ColorSyncDataDepth srcDepth,
                                           ColorSyncDataLayout srcLayout, size_t srcBytesPerRow,
                                           CFDictionaryRef options);

#ifdef __cplusplus
}
#endif

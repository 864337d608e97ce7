// ICC-tagged colours and images: the profile behind an ICCBased colour space, its description,
// whether the printer path takes it as it stands (sRGB and Adobe RGB (1998)), and conversions
// of pixels and images into one of those spaces through colour-sync transforms.
// Static operations only; each call opens what it needs and releases it before it returns.
#pragma once

#include "GfxICCService.h"

#include <ColorSync/ColorSync.h>
#include <CoreFoundation/CoreFoundation.h>

class CBuffer;
class CCFArray;
class CCFData;
class CCFString;
class CColorSyncProfile;
class Dict;
class Object;

class CKQPColorSpace {
public:
    static const void* GetDefinePointer(CFStringRef name);
    static OSStatus GetColorSyncDescriptionWithColorSyncProfile(ColorSyncProfileRef profile,
                                                                CCFString* text);
    static OSStatus GetColorSyncProfileWithColorSpaceObject(Object* colorSpace,
                                                            CColorSyncProfile* profile);
    static OSStatus GetColorSyncProfileWithPDFStreamDictionary(Dict* imageDict,
                                                               CColorSyncProfile* profile);
    static OSStatus GetColorSyncDescription(Dict* imageDict, CCFString* text);
    static OSStatus GetColorSpaceData(Dict* imageDict, CCFData* data);
    static OSStatus GetColorSpaceDataWithColorSpaceObject(Object* colorSpace, CCFData* data);
    static bool IsNeedColorSpaceConversion(CFStringRef description);
    static int GetKFNColorSpace(CFStringRef description);
    static OSStatus GetColorSyncTransformSequenceArray(ColorSyncProfileRef source,
                                                       ColorSyncProfileRef destination,
                                                       CCFArray* sequence);
    static OSStatus ConvertRGBPixelToSupportedColorSpace(signed char* source,
                                                         ColorSyncProfileRef sourceProfile,
                                                         ColorSyncProfileRef destinationProfile,
                                                         signed char* destination);
    static OSStatus ConvertImageToSupportedColorSpace(CBuffer& source, unsigned width,
                                                      unsigned height,
                                                      ColorSyncProfileRef sourceProfile,
                                                      ColorSyncProfileRef destinationProfile,
                                                      CBuffer* result);
    static OSStatus ConvertToSupportedColorSpace(CBuffer& source, Dict* imageDict, unsigned width,
                                                 unsigned height, int toSRGB, CBuffer* result);
    // Converts what the interpreter passes (an ICCBased array, or a dictionary holding one
    // under "ColorSpace"); on any failure the three bytes are copied. Always 0.
    static OSStatus ConvertRGBPixelToSupportedColorSpaceWithColorSpaceObject(
        signed char* source, Object* colorSpace, int toSRGB, signed char* destination);
};

// The interpreter's view of these operations.
class CKQPColorSpaceService : public GfxICCService {
public:
    bool IsNeedConversion(Object* colorSpaceArray) override;
    int ConvertRGBPixel(signed char* source, Object* colorSpaceArray, int toSRGB,
                        signed char* destination) override;
};

// Image destinations: an image written to a file of a given type when the destination is
// finalized. Only PNG ("public.png") is written; the file holds the first image added, as 8-bit
// RGB, or RGBA when the image has any transparent pixel. The file is created for its owner alone
// (0600) and never written through a symbolic link. A destination is a counted platform object:
// CFRelease releases it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGImage.h>

CG_EXTERN_C_BEGIN

typedef struct CGImageDestination* CGImageDestinationRef;

// A number from 0.0 to 1.0 in the properties of an added image; lossless types ignore it.
CG_EXPORT extern const CFStringRef kCGImageDestinationLossyCompressionQuality;

// Null for a URL that is no file path, a type that is not written, or a count of 0.
CG_EXPORT CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type,
                                                                size_t count,
                                                                CFDictionaryRef options);
// Adds an image (retained) with its properties (may be null); images beyond the count given at
// creation are ignored.
CG_EXPORT void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                          CFDictionaryRef properties);
// Writes the file and releases the added images; false when no image was added, the file
// cannot be written, or the destination was already finalized.
CG_EXPORT bool CGImageDestinationFinalize(CGImageDestinationRef destination);

CG_EXTERN_C_END

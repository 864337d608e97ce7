// Device colour spaces for bitmap contexts: grey (one component) and RGB (three).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGBase.h>

// Declares an opaque colour space handle with calls to create, retain, release and query it, under
// C linkage so that C and C++ callers link to the same symbols.
CG_EXTERN_C_BEGIN

typedef struct CGColorSpace* CGColorSpaceRef;

// Unknown is negative, which keeps it apart from the real models numbered from 0.
typedef enum CGColorSpaceModel {
    kCGColorSpaceModelUnknown = -1,
    kCGColorSpaceModelMonochrome = 0,
    kCGColorSpaceModelRGB = 1,
} CGColorSpaceModel;

CG_EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceGray(void);
CG_EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CG_EXPORT CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
CG_EXPORT void CGColorSpaceRelease(CGColorSpaceRef space);
CG_EXPORT CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space);
CG_EXPORT size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space);

CG_EXTERN_C_END

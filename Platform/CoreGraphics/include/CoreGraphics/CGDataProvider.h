// A data provider hands a block of bytes to the parser and the image decoders. A provider made
// over caller memory does not copy it: the bytes must outlive the provider and everything made
// from it; the release callback (optional) runs when the last reference goes.
#pragma once

#include <CoreGraphics/CGBase.h>

CG_EXTERN_C_BEGIN

typedef struct CGDataProvider* CGDataProviderRef;
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

CG_EXPORT CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                                         CGDataProviderReleaseDataCallback release);
CG_EXPORT CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
CG_EXPORT void CGDataProviderRelease(CGDataProviderRef provider);

CG_EXTERN_C_END

// Holds one platform data provider. A provider made by CreateWithData reads the caller's bytes
// in place and tells this wrapper when the platform lets go of them (OnReleaseData): the
// wrapper must outlive the provider, and the bytes must outlive both.
#pragma once

#include "CCFObject.h"

#include <CoreGraphics/CGDataProvider.h>

#include <sys/types.h>

class CCGBitmapContext;

class CCGDataProvider : public CCFObject {
public:
    ~CCGDataProvider() override;
    void Retain() override;
    void Release() override;

    // Hooks for providers of other kinds; each does nothing here and answers 0.
    virtual OSStatus OnReleaseData(const void* data, size_t size);
    virtual OSStatus OnGetBytePointer(const void** pointer);
    virtual OSStatus OnReleaseBytePointer(const void* pointer);
    virtual OSStatus OnGetBytesAtOffset(off_t offset, size_t count, void* buffer, size_t* got);
    virtual OSStatus OnGetBytes(size_t count, void* buffer, size_t* got);
    virtual OSStatus OnSkipBytes(off_t count);
    virtual OSStatus OnRewind();
    virtual OSStatus OnReleaseInfo();

    // A provider over the bytes, not copied; 0 or -50 (emptied).
    [[nodiscard]] OSStatus CreateWithData(const void* bytes, size_t size);
    // A provider over the context's pixel memory.
    [[nodiscard]] OSStatus CreateWithBitmapContext(CCGBitmapContext& context);
    operator CGDataProviderRef() const { return (CGDataProviderRef)(mTypeRef); }
};

// Data providers over caller memory. Counted platform objects; the release callback runs once,
// when the last reference goes.
#include <CoreGraphics/CGDataProvider.h>

#include "CGPDFInternal.h"

#include <CoreFoundation/KVCFRuntime.h>

#include <new>

// Wraps a caller's pointer and length without copying the bytes, so the memory must stay valid
// until the destructor passes it to the callback. Retain and release go through the CF reference
// count, and ProviderBytes lends out the stored pointer.
struct CGDataProvider : KVCFObject {
    CFTypeID TypeID() const override
    {
        static const CFTypeID id = KVCFRegisterType("CGDataProvider");
        return id;
    }
    ~CGDataProvider() override
    {
        if (release != nullptr) {
            release(info, data, size);
        }
    }
    void* info = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    CGDataProviderReleaseDataCallback release = nullptr;
};

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release)
{
    // Null with size 0 makes an empty provider; null with size 16 is refused. When creation fails
    // the callback does not run, so the memory stays with the caller.
    if (data == nullptr && size != 0) {
        return nullptr;
    }
    CGDataProvider* p = new (std::nothrow) CGDataProvider;
    if (p == nullptr) {
        return nullptr;
    }
    p->info = info;
    p->data = data;
    p->size = size;
    p->release = release;
    return p;
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    if (provider != nullptr) {
        CFRetain(KVCFRefFromObject(provider));
    }
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (provider != nullptr) {
        CFRelease(KVCFRefFromObject(provider));
    }
}

namespace kv_cg {

// Takes no reference: the pointer is borrowed and the caller must keep the provider alive while
// using it. On false, both outputs are left unwritten.
bool ProviderBytes(CGDataProviderRef provider, const void** data, size_t* size)
{
    if (provider == nullptr) {
        return false;
    }
    *data = provider->data;
    *size = provider->size;
    return true;
}

}  // namespace kv_cg

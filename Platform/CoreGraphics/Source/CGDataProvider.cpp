// Data providers over caller memory. Reference counted; the release callback runs once, when
// the last reference goes.
#include <CoreGraphics/CGDataProvider.h>

#include "CGPDFInternal.h"

#include <atomic>
#include <new>

struct CGDataProvider {
    std::atomic<int32_t> refCount{1};
    void* info = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    CGDataProviderReleaseDataCallback release = nullptr;
};

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release)
{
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
        provider->refCount.fetch_add(1);
    }
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (provider == nullptr || provider->refCount.fetch_sub(1) != 1) {
        return;
    }
    if (provider->release != nullptr) {
        provider->release(provider->info, provider->data, provider->size);
    }
    delete provider;
}

namespace kv_cg {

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

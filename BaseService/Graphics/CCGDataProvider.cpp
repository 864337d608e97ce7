/*
 * Wraps caller-owned bytes in a platform data provider and routes the platform's release notice
 * back to the wrapper. CreateWithData passes the wrapper itself as the info pointer, and
 * release_data turns that pointer into a call of OnReleaseData. The other hooks are not connected
 * to such a provider.
 */
#include "CCGDataProvider.h"

#include "CCGBitmapContext.h"

namespace {

// The platform's release callback: the info pointer is the wrapper.
void release_data(void* info, const void* data, size_t size)
{
    if (info == nullptr) {
        return;
    }
    try {
        (void)static_cast<CCGDataProvider*>(info)->OnReleaseData(data, size);
    } catch (...) {
        // a failing hook must not leave through the platform's callback
    }
}

}  // namespace

CCGDataProvider::~CCGDataProvider()
{
    // By now a subclass's part is gone, so a release notice arriving here runs this class's
    // OnReleaseData. A subclass that needs its own hook must call Release in its own destructor.
    CCGDataProvider::Release();
}

void CCGDataProvider::Retain()
{
    if (mTypeRef != nullptr) {
        CGDataProviderRetain((CGDataProviderRef)(mTypeRef));
    }
}

void CCGDataProvider::Release()
{
    if (mTypeRef != nullptr && CFGetRetainCount(mTypeRef) > 0) {
        CGDataProviderRelease((CGDataProviderRef)(mTypeRef));
    }
    mTypeRef = nullptr;
}

OSStatus CCGDataProvider::OnReleaseData(const void*, size_t)
{
    return 0;
}

OSStatus CCGDataProvider::OnGetBytePointer(const void** pointer)
{
    if (pointer != nullptr) {
        *pointer = nullptr;
    }
    return 0;
}

OSStatus CCGDataProvider::OnReleaseBytePointer(const void*)
{
    return 0;
}

OSStatus CCGDataProvider::OnGetBytesAtOffset(off_t, size_t, void*, size_t*)
{
    return 0;
}

OSStatus CCGDataProvider::OnGetBytes(size_t, void*, size_t*)
{
    return 0;
}

OSStatus CCGDataProvider::OnSkipBytes(off_t)
{
    return 0;
}

OSStatus CCGDataProvider::OnRewind()
{
    return 0;
}

OSStatus CCGDataProvider::OnReleaseInfo()
{
    return 0;
}

OSStatus CCGDataProvider::CreateWithData(const void* bytes, size_t size)
{
    // Dropping the last reference to the old provider can call OnReleaseData before the new one
    // exists.
    Release();
    mTypeRef = CGDataProviderCreateWithData(this, bytes, size, release_data);
    return mTypeRef != nullptr ? 0 : -50;
}

OSStatus CCGDataProvider::CreateWithBitmapContext(CCGBitmapContext& context)
{
    return CreateWithData(context.GetData(), context.GetSize());
}

// Folder enumeration.
#include "CCFURLEnumerator.h"

#include "CCFURL.h"

// Lists a folder one URL at a time: CreateEnumerator drops an earlier enumerator and starts a new
// one, then Next is called until it returns false.
OSStatus CCFURLEnumerator::CreateEnumerator(CFURLRef folder, CFURLEnumeratorOptions options,
                                            CFArrayRef propertyKeys)
{
    Release();
    if (folder != nullptr) {
        SetTypeRef(CFURLEnumeratorCreateForDirectoryURL(kCFAllocatorDefault, folder, options,
                                                        propertyKeys));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

bool CCFURLEnumerator::Next(CCFURL* url)
{
    if (url == nullptr || !IsValid()) {
        return false;
    }
    CFURLRef next = nullptr;
    const CFURLEnumeratorResult result = CFURLEnumeratorGetNextURL(
        static_cast<CFURLEnumeratorRef>(mTypeRef), &next, nullptr);
    if (result != kCFURLEnumeratorSuccess || next == nullptr) {
        return false;
    }
    // The platform call returns a URL the caller does not own, so the wrapper needs a retain of
    // its own.
    url->Attach(next, true);
    return true;
}

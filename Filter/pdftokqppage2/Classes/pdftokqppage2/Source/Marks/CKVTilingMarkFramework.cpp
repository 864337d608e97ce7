/*
 * Binds the tiling-mark library and forwards calls to it through stored function pointers.
 * OnInitialize runs LoadFramework, which finds the bundle by identifier or by path and loads it,
 * and then has a name table fill the pointer members. Each forwarder tests its pointer first, so a
 * failed or partial binding still leaves an object that can be called. The forwarders keep no
 * state of their own: the order the tint-block calls need is left to the caller.
 */
#include "CKVTilingMarkFramework.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "UFrameworkBinding.h"
#include "UPath.h"

#include <string>

OSStatus CKVTilingMarkFramework::GetIdentifier(CCFString* text)
{
    if (text == nullptr) {
        return -108;
    }
    return text->Create(kIdentifier);
}

// Joins the driver's library folder and the bundle's folder name. The text is written only in the
// last step, so every failure before it leaves the caller's string as it was.
OSStatus CKVTilingMarkFramework::GetPath(CCFString* text)
{
    if (text == nullptr) {
        return -108;
    }
    CCFString folder;
    char buffer[1024];
    OSStatus status = UPath::GetPath(UPath::kDriverLibrariesFolder, nullptr, &folder);
    if (status != 0) {
        return status;
    }
    // A folder path that cannot be delivered as UTF-8 into the 1024-byte buffer is answered with
    // -50 instead of being used cut short.
    if (folder.GetCString(buffer, kCFStringEncodingUTF8, sizeof(buffer)) != 0) {
        return -50;
    }
    return text->Create((std::string(buffer) + "/" + "KVTilingMark" + ".framework").c_str());
}

OSStatus CKVTilingMarkFramework::LoadFramework()
{
    CCFString identifier;
    OSStatus status = GetIdentifier(&identifier);
    if (status != 0) {
        return status;
    }
    // The lookup by identifier comes first, and its failure is not reported: it only starts the
    // second try by path. The status a caller sees therefore comes from the path, the URL or the
    // bundle made from it.
    if (CreateByID(identifier) != 0) {
        CCFString path;
        if ((status = GetPath(&path)) != 0) {
            return status;
        }
        CCFURL url;
        if ((status = url.CreateFromFileSystem(path, nullptr, false, kCFURLPOSIXPathStyle)) != 0 ||
            (status = Create(static_cast<CFURLRef>(url.GetTypeRef()))) != 0) {
            return status;
        }
    }
    // The bundle may already be in the process, for instance through another object of this class,
    // and then Load is skipped and the answer is 0.
    if (!IsLoaded()) {
        return Load();
    }
    return 0;
}

// Exceptions stay inside: any CException raised here becomes the returned status, so callers need
// only test the result.
OSStatus CKVTilingMarkFramework::OnInitialize()
{
    try {
        OSStatus status = LoadFramework();
        if (status != 0) {
            CException::Throw(status);
        }
        // The table order is the lookup order: the first missing name ends the binding.
        const UFrameworkBinding::SEntry entries[] = {
            {"drawTilingTrustMark", reinterpret_cast<void**>(&mDrawTilingTrustMark)},
            {"drawTilingStampMark", reinterpret_cast<void**>(&mDrawTilingStampMark)},
            {"delTintBlockData", reinterpret_cast<void**>(&mDelTintBlockData)},
            {"getTintBlockDataForCompress",
             reinterpret_cast<void**>(&mGetTintBlockDataForCompress)},
            {"alloc_TintBlock", reinterpret_cast<void**>(&mAllocTintBlock)},
            {"run_TintBlock", reinterpret_cast<void**>(&mRunTintBlock)},
            {"release_TintBlock", reinterpret_cast<void**>(&mReleaseTintBlock)},
            {"init_TintBlock", reinterpret_cast<void**>(&mInitTintBlock)},
            {"start_TintBlock", reinterpret_cast<void**>(&mStartTintBlock)},
            {"free_TintBlock", reinterpret_cast<void**>(&mFreeTintBlock)},
            {"getMemorySize_TintBlock", reinterpret_cast<void**>(&mGetMemorySizeTintBlock)},
            {"getImageInfo_TintBlock", reinterpret_cast<void**>(&mGetImageInfoTintBlock)},
            {"getImageSize_TintBlock", reinterpret_cast<void**>(&mGetImageSizeTintBlock)},
        };
        // A failure does not clear the pointers already filled. If "init_TintBlock", the eighth
        // name, is missing, the seven before it stay usable: both painters still work while
        // IsBound, which looks at the last entry, answers false.
        if ((status = UFrameworkBinding::BindEntries(*this, entries)) != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

int32_t CKVTilingMarkFramework::drawTilingTrustMark(CGContextRef context,
                                                    _TilingSecurityInfo* info) const
{
    return mDrawTilingTrustMark != nullptr ? mDrawTilingTrustMark(context, info) : kNotBound;
}

// Returns nothing, so neither a missing entry point nor the library's own status reaches the
// caller.
void CKVTilingMarkFramework::drawTilingStampMark(CGContextRef context,
                                                 _TilingSecurityInfo* info) const
{
    if (mDrawTilingStampMark != nullptr) {
        (void)mDrawTilingStampMark(context, info);
    }
}

// A result of 0 means the ticket is loaded, and release_TintBlock must follow once the work is
// over.
int32_t CKVTilingMarkFramework::alloc_TintBlock(const char* ticketPath) const
{
    return mAllocTintBlock != nullptr ? mAllocTintBlock(ticketPath) : kNotBound;
}

int32_t CKVTilingMarkFramework::run_TintBlock(void* buffer) const
{
    return mRunTintBlock != nullptr ? mRunTintBlock(buffer) : kNotBound;
}

void CKVTilingMarkFramework::release_TintBlock() const
{
    if (mReleaseTintBlock != nullptr) {
        mReleaseTintBlock();
    }
}

int32_t CKVTilingMarkFramework::init_TintBlock(const _t_TBConfig* config,
                                               const _t_TBcallbackFunctions* callbacks) const
{
    return mInitTintBlock != nullptr ? mInitTintBlock(config, callbacks) : kNotBound;
}

int32_t CKVTilingMarkFramework::start_TintBlock() const
{
    return mStartTintBlock != nullptr ? mStartTintBlock() : kNotBound;
}

int32_t CKVTilingMarkFramework::free_TintBlock() const
{
    return mFreeTintBlock != nullptr ? mFreeTintBlock() : kNotBound;
}

// Unbound answers 0 and not kNotBound, because the result is unsigned: -50 would read as a size of
// 4294967246 bytes. The record is left untouched in that case.
uint32_t CKVTilingMarkFramework::getImageInfo_TintBlock(_t_TBinfo* info) const
{
    return mGetImageInfoTintBlock != nullptr ? mGetImageInfoTintBlock(info) : 0;
}

uint32_t CKVTilingMarkFramework::getImageSize_TintBlock() const
{
    return mGetImageSizeTintBlock != nullptr ? mGetImageSizeTintBlock() : 0;
}

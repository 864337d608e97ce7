// Binding of the tiling-mark library: its bundle by identifier, else from the driver's library
// folder, with thirteen entry points fetched by name in a fixed order (the first missing name
// ends the binding and leaves the rest unbound).
//
// Every tint-block generator and mark painter holds one and binds it when it is made; a failed
// binding is not fatal to them: a forwarder whose entry point is missing answers kNotBound (or
// does nothing) and never calls through a null pointer. The library's code stays loaded for the
// process, as every bundle does. Records and callback tables passed through belong to the caller.
#pragma once

#include "CCFBundle.h"

#include "KVTilingMark/KVTilingMark.h"
#include "KVTilingMark/TilingSecurityInfo.h"

#include <cstdint>

class CCFString;

class CKVTilingMarkFramework : public CCFBundle {
public:
    CKVTilingMarkFramework() = default;
    ~CKVTilingMarkFramework() override = default;

    // LoadFramework, then the thirteen names; 0, -50 for a missing bundle or name.
    [[nodiscard]] virtual OSStatus OnInitialize();
    [[nodiscard]] OSStatus LoadFramework();
    // The identifier the library is registered under; -108 for a null text.
    [[nodiscard]] static OSStatus GetIdentifier(CCFString* text);
    // <driver library folder>/KVTilingMark.framework; -108 for a null text, -50 when a level of
    // the driver's folders is missing.
    [[nodiscard]] static OSStatus GetPath(CCFString* text);

    // Every entry point was found.
    bool IsBound() const { return mGetImageSizeTintBlock != nullptr; }

    // What a forwarder answers when its entry point was not found.
    static constexpr int32_t kNotBound = -50;

    int32_t drawTilingTrustMark(CGContextRef context, _TilingSecurityInfo* info) const;
    void drawTilingStampMark(CGContextRef context, _TilingSecurityInfo* info) const;
    int32_t alloc_TintBlock(const char* ticketPath) const;
    int32_t run_TintBlock(void* buffer) const;
    void release_TintBlock() const;
    int32_t init_TintBlock(const _t_TBConfig* config,
                           const _t_TBcallbackFunctions* callbacks) const;
    int32_t start_TintBlock() const;
    int32_t free_TintBlock() const;
    // The image's byte count; 0 unbound.
    uint32_t getImageInfo_TintBlock(_t_TBinfo* info) const;
    uint32_t getImageSize_TintBlock() const;

    static constexpr const char* kIdentifier = "com.kolva.print.KVTilingMark";

private:
    using PainterProc = int32_t (*)(CGContextRef, _TilingSecurityInfo*);
    using DeleteDataProc = int32_t (*)(TintBlockDataImage*);
    using GetDataProc = int32_t (*)(const TintBlockDataRequest*, TintBlockDataImage**, uint32_t);
    using AllocProc = int32_t (*)(const char*);
    using RunProc = int32_t (*)(void*);
    using VoidProc = void (*)();
    using InitProc = int32_t (*)(const _t_TBConfig*, const _t_TBcallbackFunctions*);
    using StatusProc = int32_t (*)();
    using SizeProc = uint32_t (*)();
    using InfoProc = uint32_t (*)(_t_TBinfo*);

    PainterProc mDrawTilingTrustMark = nullptr;
    PainterProc mDrawTilingStampMark = nullptr;
    DeleteDataProc mDelTintBlockData = nullptr;            // fetched, never called
    GetDataProc mGetTintBlockDataForCompress = nullptr;   // fetched, never called
    AllocProc mAllocTintBlock = nullptr;
    RunProc mRunTintBlock = nullptr;
    VoidProc mReleaseTintBlock = nullptr;
    InitProc mInitTintBlock = nullptr;
    StatusProc mStartTintBlock = nullptr;
    StatusProc mFreeTintBlock = nullptr;
    SizeProc mGetMemorySizeTintBlock = nullptr;           // fetched, never called
    InfoProc mGetImageInfoTintBlock = nullptr;
    SizeProc mGetImageSizeTintBlock = nullptr;
};

// The exported tint-block functions over the process-wide ticket and engine. Every function is
// safe to call in any order: without a current engine the queries answer 0 and the runs 1000.
#include "CMakeTintBlock.h"
#include "KVTilingMark.h"
#include "TBticket.h"

#include <new>

extern "C" KVTM_EXPORT int32_t alloc_TintBlock(const char* ticketPath)
{
    return setTBticket(ticketPath);
}

extern "C" KVTM_EXPORT int32_t init_TintBlock(const _t_TBConfig* config,
                                              const _t_TBcallbackFunctions* callbacks)
{
    // One engine at a time: a caller that did not free the last one gets it freed here.
    if (gCMakeTintBlock != nullptr) {
        delete gCMakeTintBlock;
        gCMakeTintBlock = nullptr;
        endTBticket();
    }
    gCMakeTintBlock = new (std::nothrow) CMakeTintBlock();
    if (gCMakeTintBlock == nullptr) {
        return kTBOutOfMemory;
    }
    return gCMakeTintBlock->InitTintBlock(config, callbacks);
}

extern "C" KVTM_EXPORT uint32_t getImageInfo_TintBlock(_t_TBinfo* info)
{
    if (gCMakeTintBlock == nullptr) {
        if (info != nullptr) {
            *info = _t_TBinfo{};
        }
        return 0;
    }
    return gCMakeTintBlock->GetImageInfo(info);
}

extern "C" KVTM_EXPORT int32_t run_TintBlock(void* buffer)
{
    return gCMakeTintBlock == nullptr ? kTBBadConfig : gCMakeTintBlock->Run(buffer);
}

extern "C" KVTM_EXPORT int32_t start_TintBlock(void)
{
    return gCMakeTintBlock == nullptr ? kTBBadConfig : gCMakeTintBlock->Start();
}

extern "C" KVTM_EXPORT uint32_t getImageSize_TintBlock(void)
{
    return gCMakeTintBlock == nullptr ? 0 : gCMakeTintBlock->GetImageSize();
}

extern "C" KVTM_EXPORT uint32_t getMemorySize_TintBlock(void)
{
    return gCMakeTintBlock == nullptr ? 0 : uint32_t(gCMakeTintBlock->GetMemorySize());
}

extern "C" KVTM_EXPORT int32_t free_TintBlock(void)
{
    delete gCMakeTintBlock;
    gCMakeTintBlock = nullptr;
    endTBticket();
    return kTBNoError;
}

extern "C" KVTM_EXPORT void release_TintBlock(void)
{
    releaseTBticket();
}

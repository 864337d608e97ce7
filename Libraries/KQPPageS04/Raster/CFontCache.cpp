// Source-buffer list of the glyph cache shell.
#include "Raster/CFontCache.h"

uint16_t CFontCache::RegistSrcAddr(void* pixels)
{
    auto* node = static_cast<SrcNode*>(IMMDMem_Alloc(sizeof(SrcNode), 0));
    if (node == nullptr) {
        return kIMMDNoMemory;
    }
    node->next = mSources;
    node->pixels = pixels;
    mSources = node;
    return 0;
}

void CFontCache::CleanSrcAddr()
{
    while (mSources != nullptr) {
        SrcNode* next = mSources->next;
        IMMDMem_Free(mSources->pixels);
        IMMDMem_Free(mSources);
        mSources = next;
    }
}

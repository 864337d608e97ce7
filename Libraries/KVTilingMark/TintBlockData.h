// Internal names of the container reader and its memory helpers; the exported pair in
// KVTilingMark.h forwards to GetTintBlockData and DelTintBlockData.
#ifndef KV_TINT_BLOCK_DATA_H
#define KV_TINT_BLOCK_DATA_H

#include "KVTilingMark.h"

// A block of size bytes, zero-filled when zero is non-zero; null when memory runs out.
void* MemAlloc(uint32_t size, int zero);
// 1 when a block was freed, 0 for null.
int MemFree(void* block);

int32_t GetTintBlockData(const TintBlockDataRequest* request, TintBlockDataImage** image,
                         uint32_t type);
int32_t DelTintBlockData(TintBlockDataImage* image);

#endif

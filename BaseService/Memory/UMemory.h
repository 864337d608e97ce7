// Plain heap and memory helpers. Blocks from allocMem come from the system allocator, so a
// library that frees them with free() may take them over.
#ifndef KV_UMEMORY_H
#define KV_UMEMORY_H

#include <cstdint>

// malloc; on failure writes "ERROR: Out of memory" to standard error and returns NULL.
void* allocMem(long size) noexcept;
// free; NULL is ignored.
void freeMem(void* block) noexcept;
// Clears count bytes (nothing for a count of 0 or less); returns the count cleared.
int32_t zeroMemory(void* area, int32_t count) noexcept;

#endif

// Every record and buffer of the library comes from here. The test build adds a countdown after
// which allocations fail, so that tests can walk every out-of-memory path.
#include "KQPPageS04/IMMD.h"
#include "KQPPageS04/IMMDMemory.h"

#include <cstdlib>
#include <cstring>

#if defined(KQPPAGES04_ALLOC_HOOK)
namespace {
long gAllocCountdown = -1;   // -1: never fail
long gLiveBlocks = 0;
}

void IMMDMemTest_FailAfter(long allocations)
{
    gAllocCountdown = allocations;
}

long IMMDMemTest_LiveBlocks()
{
    return gLiveBlocks;
}
#endif

extern "C" void* IMMDMem_Alloc(unsigned int size, short zero)
{
#if defined(KQPPAGES04_ALLOC_HOOK)
    if (gAllocCountdown == 0) {
        return nullptr;
    }
    if (gAllocCountdown > 0) {
        --gAllocCountdown;
    }
#endif
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr && zero == 1) {
        std::memset(block, 0, size);
    }
#if defined(KQPPAGES04_ALLOC_HOOK)
    if (block != nullptr) {
        ++gLiveBlocks;
    }
#endif
    return block;
}

extern "C" unsigned short IMMDMem_Free(void* block)
{
#if defined(KQPPAGES04_ALLOC_HOOK)
    if (block != nullptr) {
        --gLiveBlocks;
    }
#endif
    std::free(block);
    return 0;
}

// Plain heap and memory helpers.
#include "UMemory.h"

#include <cstdlib>
#include <cstring>

#include "LogMessageWithCFString.h"

void* allocMem(long size) noexcept
{
    // A negative size is refused before the cast, which would turn it into a huge request, and is
    // logged like a real shortage.
    void* block = size >= 0 ? std::malloc(size_t(size)) : nullptr;
    if (block == nullptr) {
        LogMessageWithCFString("ERROR", CFSTR("Out of memory"));
    }
    return block;
}

void freeMem(void* block) noexcept
{
    std::free(block);
}

int32_t zeroMemory(void* area, int32_t count) noexcept
{
    // Stops a negative count from becoming a huge length in memset.
    if (area == nullptr || count <= 0) {
        return 0;
    }
    std::memset(area, 0, size_t(count));
    return count;
}

// Scoped heap blocks.
#include "StMalloc.h"

#include <cstdlib>

#include "CException.h"

// mPtr has to be null before the body runs, because Allocate frees whatever it finds there.
StMalloc::StMalloc(uint32_t size, bool zero) : mPtr(nullptr)
{
    OSStatus status = Allocate(size, zero);
    if (status != 0) {
        CException::Throw(status);
    }
}

StMalloc::~StMalloc()
{
    std::free(mPtr);
}

OSStatus StMalloc::Allocate(uint32_t size, bool zero) noexcept
{
    std::free(mPtr);
    // Overwrites the freed pointer even on failure, so the destructor cannot free it again.
    mPtr = zero ? std::calloc(size, 1) : std::malloc(size);
    return mPtr != nullptr ? kStatusNoError : kStatusNoMemory;
}

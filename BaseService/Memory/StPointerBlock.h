// Holder of a memory pointer block of older systems; the caller keeps ownership.
#ifndef KV_STPOINTERBLOCK_H
#define KV_STPOINTERBLOCK_H

#include <CoreServices/CoreServices.h>

class StPointerBlock {
public:
    explicit StPointerBlock(Ptr block) noexcept : mPtr(block) {}
    virtual ~StPointerBlock() = default;

    StPointerBlock(const StPointerBlock&) = delete;
    StPointerBlock& operator=(const StPointerBlock&) = delete;

    Ptr GetPtr() const noexcept { return mPtr; }
    Size GetPtrSize() const noexcept { return mPtr != nullptr ? ::GetPtrSize(mPtr) : 0; }

private:
    Ptr mPtr;
};

#endif

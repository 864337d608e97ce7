// A scoped heap block: the holder owns the block and frees it with free() when it ends or is
// given a new block. Not copyable.
#ifndef KV_STMALLOC_H
#define KV_STMALLOC_H

#include <cstdint>

#include "BaseStatus.h"

class StMalloc {
public:
    // Adopts the block (NULL allowed); owned from now on.
    explicit StMalloc(char* block = nullptr) noexcept : mPtr(block) {}
    // Allocates size bytes (zero-filled when asked); throws -108 when no block results.
    StMalloc(uint32_t size, bool zero);
    virtual ~StMalloc();

    StMalloc(const StMalloc&) = delete;
    StMalloc& operator=(const StMalloc&) = delete;

    // Frees the held block, then allocates a new one; 0, or -108 with no block held.
    [[nodiscard]] OSStatus Allocate(uint32_t size, bool zero) noexcept;

    bool IsValid() const noexcept { return mPtr != nullptr; }
    void* GetPtr() const noexcept { return mPtr; }
    operator void*() const noexcept { return mPtr; }
    operator char*() const noexcept { return static_cast<char*>(mPtr); }
    operator unsigned char*() const noexcept { return static_cast<unsigned char*>(mPtr); }

protected:
    void* mPtr;
};

#endif

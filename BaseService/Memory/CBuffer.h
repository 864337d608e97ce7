// An owned byte block with its size. The buffer frees its block when it ends or is deallocated;
// Detach hands the block over to the caller, after which the buffer frees nothing.
#ifndef KV_CBUFFER_H
#define KV_CBUFFER_H

#include <cstdint>

#include "BaseStatus.h"

class CBuffer {
public:
    CBuffer() noexcept = default;
    // A zero-filled block of size bytes; a failure leaves no block.
    explicit CBuffer(uint64_t size) noexcept;
    virtual ~CBuffer();

    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Size 0 allocates nothing. Does not free a block already held. 0 when a block is held
    // afterwards, else -108.
    [[nodiscard]] OSStatus Allocate(uint64_t size, bool zero) noexcept;
    // Frees the held block, then holds a zero-filled copy of the caller's size bytes.
    [[nodiscard]] OSStatus Allocate(const void* bytes, uint64_t size) noexcept;
    // Copies count bytes to offset when they fit (-50 otherwise); nothing to do without a block.
    [[nodiscard]] OSStatus Copy(const void* bytes, uint64_t count, uint64_t offset) noexcept;

    // Adopts a caller block and its size without freeing the previous one.
    void Attach(void* block, uint64_t size) noexcept;
    // Returns the block and forgets it (the size stays recorded); the caller owns it.
    void* Detach() noexcept;

    void* GetBuffer() const noexcept { return mBuffer; }
    uint64_t GetSize() const noexcept { return mSize; }
    bool IsValid() const noexcept { return mBuffer != nullptr && mSize != 0; }

    // Zero-fills the whole block; nothing when no block is held.
    void Clear() noexcept;
    void Deallocate() noexcept;

protected:
    uint64_t mSize = 0;         // bytes
    void* mBuffer = nullptr;
};

#endif

// Owned byte blocks.
#include "CBuffer.h"

#include <cstdlib>
#include <cstring>

CBuffer::CBuffer(uint64_t size) noexcept
{
    (void)Allocate(size, true);
}

CBuffer::~CBuffer()
{
    std::free(mBuffer);
}

OSStatus CBuffer::Allocate(uint64_t size, bool zero) noexcept
{
    // The members change only once a new block exists. On an empty buffer, size 0 therefore ends
    // in -108.
    if (size != 0) {
        void* block = zero ? std::calloc(size, 1) : std::malloc(size);
        if (block != nullptr) {
            mBuffer = block;
            mSize = size;
        }
    }
    return mBuffer != nullptr ? kStatusNoError : kStatusNoMemory;
}

OSStatus CBuffer::Allocate(const void* bytes, uint64_t size) noexcept
{
    // Needed because the other Allocate overwrites the pointer without freeing it. For the same
    // reason bytes must not point into the held block.
    Deallocate();
    OSStatus status = Allocate(size, true);
    if (status == 0 && bytes != nullptr) {
        std::memcpy(mBuffer, bytes, size);
    }
    return status;
}

OSStatus CBuffer::Copy(const void* bytes, uint64_t count, uint64_t offset) noexcept
{
    if (mBuffer == nullptr || mSize == 0) {
        return kStatusNoError;
    }
    // Compared by subtraction because offset + count could wrap round. With a size of 10 and an
    // offset of 8, a count of 2 fits and 3 is refused; testing offset first keeps the subtraction
    // from going below zero.
    if (offset > mSize || count > mSize - offset) {
        return kStatusBadParameter;
    }
    if (count != 0) {
        if (bytes == nullptr) {
            return kStatusBadParameter;
        }
        std::memcpy(static_cast<unsigned char*>(mBuffer) + offset, bytes, count);
    }
    return kStatusNoError;
}

// The block must come from malloc or calloc, since it is later passed to free.
void CBuffer::Attach(void* block, uint64_t size) noexcept
{
    mBuffer = block;
    mSize = size;
}

void* CBuffer::Detach() noexcept
{
    void* block = mBuffer;
    mBuffer = nullptr;
    return block;
}

void CBuffer::Clear() noexcept
{
    // After Detach the size is still recorded but the block is gone.
    if (mBuffer != nullptr && mSize != 0) {
        std::memset(mBuffer, 0, mSize);
    }
}

void CBuffer::Deallocate() noexcept
{
    std::free(mBuffer);
    mBuffer = nullptr;
    mSize = 0;
}

// Byte-order swap.
#include "UBasisEndianSwap.h"

// Reverses one word's four bytes, so a second call restores it.
OSStatus UBasisEndianSwap::Swap(uint32_t* word) noexcept
{
    if (word == nullptr) {
        return kStatusNoMemory;
    }
    *word = __builtin_bswap32(*word);
    return kStatusNoError;
}

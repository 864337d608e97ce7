// Byte-order swap of 32-bit words between big-endian and the host's order.
#ifndef KV_UBASISENDIANSWAP_H
#define KV_UBASISENDIANSWAP_H

#include <cstdint>

#include "BaseStatus.h"

class UBasisEndianSwap {
public:
    // Reverses the word's bytes in place; 0, or -108 for a NULL pointer.
    [[nodiscard]] static OSStatus Swap(uint32_t* word) noexcept;
};

#endif

// Base64 decoding (the standard alphabet with "+" and "/").
#ifndef KV_UBASE64_H
#define KV_UBASE64_H

#include <cstdint>

// The output size needed for a text of length characters: ceil(length * 6 / 8) + 1 (room for
// the NUL); 0 when that exceeds 32 bits.
uint32_t DecodeBase64Length(uint64_t length) noexcept;

// Decodes up to length characters, stopping at the first "="; characters outside the alphabet
// are skipped. Writes a NUL after the decoded bytes and returns their count; 0 for a NULL output.
uint32_t DecodeBase64(const char* text, uint64_t length, void* output) noexcept;

#endif

// Plain C-string helpers and the hexadecimal-number reader.
#ifndef KV_USTRING_H
#define KV_USTRING_H

#include <cstdint>

#include "BaseStatus.h"

class UString {
public:
    // 1 to 8 hexadecimal digits; a character that is no digit makes the value 0 (still a
    // success). -108 for a NULL text or out-argument, -50 for a length of 0 or above 8.
    [[nodiscard]] static OSStatus HexStringToNum(const char* text, uint64_t* value) noexcept;
#ifdef KV_BASE_TILING_MARK
    // The decimal text of value as a length-prefixed string (at least 12 bytes); 0.
    static OSStatus NumToString(int value, uint8_t* out);
#endif
};

// Copies source with its NUL; returns the address of the NUL written. NULL (nothing copied)
// when either pointer is NULL. No length bound: the caller sizes the destination.
char* strCopy(char* destination, const char* source) noexcept;
// strCopy at the destination's terminator; returns the new terminator's address.
char* strCat(char* destination, const char* source) noexcept;

#endif

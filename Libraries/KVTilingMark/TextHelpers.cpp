// Exported helpers for length-prefixed strings and a nibble text code (each byte as two
// characters '0' + nibble, so 10 to 15 become ":;<=>?"). All work in place.
#include "KVTilingMark.h"

#include <cstring>

extern "C" KVTM_EXPORT int16_t HexToChar(char* text)
{
    if (text == nullptr) {
        return 0;
    }
    // The work area holds 256 characters: 127 bytes and the terminator at most.
    unsigned char work[256];
    const size_t n = strnlen(text, 127);
    for (size_t k = 0; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[k]);
        work[2 * k] = static_cast<unsigned char>(0x30 + (b >> 4));
        work[2 * k + 1] = static_cast<unsigned char>(0x30 + (b & 15));
    }
    std::memcpy(text, work, 2 * n);
    text[2 * n] = 0;
    return int16_t(2 * n);
}

extern "C" KVTM_EXPORT int16_t CharToHex(char* text)
{
    if (text == nullptr) {
        return 0;
    }
    const size_t n = strnlen(text, 510) / 2;
    for (size_t k = 0; k < n; ++k) {
        const unsigned char hi = static_cast<unsigned char>(text[2 * k]);
        const unsigned char lo = static_cast<unsigned char>(text[2 * k + 1]);
        text[k] = char(((hi & 15) << 4) + (lo & 15));
    }
    text[n] = 0;
    return int16_t(n);
}

extern "C" KVTM_EXPORT void strCToPascal(char* text)
{
    if (text == nullptr) {
        return;
    }
    const size_t n = strnlen(text, 255);
    std::memmove(text + 1, text, n);
    text[0] = char(uint8_t(n));
}

extern "C" KVTM_EXPORT void strPascalToC(unsigned char* text)
{
    if (text == nullptr) {
        return;
    }
    const size_t n = text[0];
    std::memmove(text, text + 1, n);
    text[n] = 0;
}

extern "C" KVTM_EXPORT void pStrCopy(unsigned char* destination, const unsigned char* source)
{
    if (destination != nullptr && source != nullptr) {
        std::memmove(destination, source, size_t(source[0]) + 1);
    }
}

extern "C" KVTM_EXPORT void pStrCat(unsigned char* destination, const unsigned char* source)
{
    if (destination == nullptr || source == nullptr) {
        return;
    }
    // A length byte holds 255 at most: what would pass it stays out of the 256-byte string.
    size_t n = source[0];
    if (size_t(destination[0]) + n > 255) {
        n = 255 - destination[0];
    }
    std::memmove(destination + 1 + destination[0], source + 1, n);
    destination[0] = uint8_t(destination[0] + n);
}

extern "C" KVTM_EXPORT int32_t strLength(const char* text)
{
    return text == nullptr ? 0 : int32_t(std::strlen(text));
}

extern "C" KVTM_EXPORT void BlockMove(const void* source, void* destination, long count)
{
    if (count > 0 && source != nullptr && destination != nullptr) {
        std::memmove(destination, source, size_t(count));
    }
}

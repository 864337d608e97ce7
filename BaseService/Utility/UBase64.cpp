// Base64 decoding.
#include "UBase64.h"

namespace {

// Value of c in the alphabet, or -1 for a character outside it.
int base64_value(unsigned char c) noexcept
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

uint32_t DecodeBase64Length(uint64_t length) noexcept
{
    // ceil(3 * length / 4) = 3 * (length / 4) + length % 4; 3 * (length / 4) < 2^64 always.
    const uint64_t size = 3 * (length / 4) + length % 4 + 1;
    // 0 cannot be mistaken for a real size, because even an empty text needs 1 byte.
    return size > UINT32_MAX ? 0 : uint32_t(size);
}

// The output must have room for DecodeBase64Length(length) bytes, as no size is passed in.
uint32_t DecodeBase64(const char* text, uint64_t length, void* destination) noexcept
{
    unsigned char* output = static_cast<unsigned char*>(destination);
    if (output == nullptr) {
        return 0;
    }
    uint32_t position = 0;
    if (text != nullptr) {
        // Position within a group of four valid characters; skipped ones do not advance it, so
        // line breaks cannot shift the bits.
        int phase = 0;
        for (uint64_t i = 0; i < length && text[i] != '='; ++i) {
            const int v = base64_value(static_cast<unsigned char>(text[i]));
            if (v < 0) {
                continue;
            }
            // Each character brings 6 bits, split between the current byte and the next. TWFu has
            // the values 19, 22, 5 and 46: 76 + 1 = 77 (M), 96 + 1 = 97 (a), 64 + 46 = 110 (n).
            switch (phase) {
            case 0:
                output[position] = static_cast<unsigned char>(v << 2);
                break;
            case 1:
                output[position] |= static_cast<unsigned char>((v >> 4) & 0x03);
                // Assigning rather than combining starts the new byte, so the buffer needs no
                // clearing beforehand.
                output[++position] = static_cast<unsigned char>(v << 4);
                break;
            case 2:
                output[position] |= static_cast<unsigned char>((v >> 2) & 0x0F);
                output[++position] = static_cast<unsigned char>(v << 6);
                break;
            default:
                output[position] |= static_cast<unsigned char>(v & 0x3F);
                ++position;
                break;
            }
            phase = (phase + 1) & 3;
        }
    }
    output[position] = 0;  // over any partial byte
    return position;
}

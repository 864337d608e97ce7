// C-string helpers.
#include "UString.h"

#include <cstring>

// Reads hexadecimal text into a number, and copies, joins and formats C strings. strCat is strCopy
// started at the destination's terminator, so both return the spot where the next piece of text
// can be written.
OSStatus UString::HexStringToNum(const char* text, uint64_t* value) noexcept
{
    if (text == nullptr || value == nullptr) {
        return kStatusNoMemory;
    }
    const size_t length = std::strlen(text);
    if (length == 0 || length > 8) {
        return kStatusBadParameter;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = uint64_t(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = uint64_t(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = uint64_t(c - 'a' + 10);
        } else {
            result = 0;
            break;
        }
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        // The limit of eight digits keeps the result within 32 bits.
        result = result * 16 + digit;
    }
    *value = result;
    return kStatusNoError;
}

char* strCopy(char* destination, const char* source) noexcept
{
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(source);
    // length + 1 takes the NUL along, and memmove allows the two buffers to overlap.
    std::memmove(destination, source, length + 1);
    return destination + length;
}

char* strCat(char* destination, const char* source) noexcept
{
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    return strCopy(destination + std::strlen(destination), source);
}

#ifdef KV_BASE_TILING_MARK
#include "CCString.h"

OSStatus UString::NumToString(int value, uint8_t* out)
{
    CCString text(value);
    text.CopyToPascal(out);
    return 0;
}
#endif

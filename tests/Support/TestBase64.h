// Base64 of a text, made on the test's side for the options that carry their values encoded.
#pragma once

#include <cstdint>
#include <string>

namespace kv_test {

inline std::string Base64(const std::string& text)
{
    static const char* kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size()) v |= uint8_t(text[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < text.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < text.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

}  // namespace kv_test

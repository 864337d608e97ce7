// The built-in glyph-name-to-Unicode pairs, ended by a pair with a NULL name; no name occurs
// twice. Generated data (NameToUnicodeTable.cpp).
#pragma once

#include <cstdint>

struct NameToUnicodeEntry {
    uint32_t u;
    const char* name;
};

extern const NameToUnicodeEntry nameToUnicodeTab[];
extern const int nameToUnicodeTabSize;  // pairs before the closing one

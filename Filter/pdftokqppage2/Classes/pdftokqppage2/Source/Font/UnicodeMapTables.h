// The range tables of the resident Unicode output maps, sorted by first value. Generated data
// (UnicodeMapTables.cpp).
#pragma once

#include <cstdint>

// Maps u in [start, end] to code + (u - start), written big-endian in nBytes bytes.
struct UnicodeMapRange {
    uint32_t start;
    uint32_t end;
    uint32_t code;
    uint32_t nBytes;
};

extern const UnicodeMapRange latin1UnicodeMapRanges[];
extern const int latin1UnicodeMapRangesSize;
extern const UnicodeMapRange ascii7UnicodeMapRanges[];
extern const int ascii7UnicodeMapRangesSize;
extern const UnicodeMapRange symbolUnicodeMapRanges[];
extern const int symbolUnicodeMapRangesSize;
extern const UnicodeMapRange zapfDingbatsUnicodeMapRanges[];
extern const int zapfDingbatsUnicodeMapRangesSize;

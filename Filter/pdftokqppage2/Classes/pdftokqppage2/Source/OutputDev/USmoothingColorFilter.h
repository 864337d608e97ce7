// The colour smoothing filter: along each row, short stretches of nearly equal red, green and
// blue samples become their average, so that small fluctuations in flat areas do not reach the
// printer; edges and long uniform stretches stay. Stateless; no allocation.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

// 2^19 / n rounded up, n = 1..31 (entry 0 unused): the division by a segment's length.
extern const uint32_t F_RECIPROCAL_NUM_TABLE[32];
// Byte 0 the threshold count N, then the thresholds by segment length.
extern const unsigned char F_SCF_QUALITY_SETTING_2D_ARRAY[64];

// Smooths rows of rowPitch bytes, the pixels from startOffset on, from source into destination
// (the same buffer is allowed). dataType 0: 4 bytes a pixel, 1: 3 bytes; R, G, B are smoothed.
// quality 0 takes the built-in thresholds (none may be given), -1 the caller's.
// 0, or 2 bad data type, 3 row too short, 4 pitch below offset, 5 width 0, 6 no rows, 7 bad
// quality, 8 bad threshold table, 9 resolution below 300, 10 no source, 11 no destination,
// 12 reserved not zero; nothing is written when an argument is refused.
unsigned int SCF_SmoothingColorFilter(unsigned int rowPitch, unsigned int startOffset,
                                      unsigned int width, unsigned int rows,
                                      unsigned int dataType, unsigned int resolution, int quality,
                                      const unsigned char* thresholds, unsigned char* source,
                                      unsigned char* destination, uintptr_t reserved);

class USmoothingColorFilter {
public:
    // Smooths the band in place. 0; -108 for no data; -50 for a row byte count of 0 or any
    // refusal of the filter.
    [[nodiscard]] static OSStatus DoSmoothingColorFilter(unsigned char* data,
                                                         unsigned int rowBytes,
                                                         unsigned int width, unsigned int rows,
                                                         unsigned int resolution,
                                                         unsigned char isRGBX,
                                                         unsigned int quality);
};

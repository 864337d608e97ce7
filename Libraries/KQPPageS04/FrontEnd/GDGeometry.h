// Plain geometry records shared by paths, scan conversion, clipping and the matrix code.
// Float records are device pixels; integer records are 16.16 or 1/16 pixel as each user says.
#pragma once

#include <cstdint>

struct DRPoint {
    float x;
    float y;
};

struct GDPoint {
    int32_t x;   // 16.16 or 1/16 pixel, by context
    int32_t y;
};

struct GBox {
    float left;
    float right;
    float top;
    float bottom;
};

struct GDBox {
    int32_t left;   // 1/16 pixel
    int32_t right;
    int32_t top;
    int32_t bottom;
};

// Result codes of the drawing calls (the library's unsigned 16-bit codes).
inline constexpr uint16_t kGDNoMemory = 0xFF01;
inline constexpr uint16_t kGDBadArgument = 0xFF02;
inline constexpr uint16_t kGDNoCurrentPoint = 0xFF03;

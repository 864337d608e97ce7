// Source-over blending of one pixel and the alpha arithmetic shared by every alpha spread. The
// division by 255 is (x * 257 + 32768) >> 16: it is one below exact rounding for a few sums, and
// the printed output depends on exactly this form, so it must not be "tidied" into x / 255.
#pragma once

#include "KQPPageS04/IMMD.h"

#include <cstdint>

// a * b / 255 rounded; the product of 255 and b is b.
inline uint32_t AlphaProduct(uint32_t a, uint32_t b)
{
    return (a * b * 257u + 32768u) >> 16;
}

// One channel of s over d with alpha a.
inline uint32_t AlphaMix(uint32_t s, uint32_t d, uint32_t a)
{
    return ((s * a + d * (255u - a)) * 257u + 32768u) >> 16;
}

// Colour keys: a pixel inside the key's ranges is left out of the blend.
inline bool InColorMask(uint32_t v, const IMMDColorMask& m)
{
    return v >= m.min && v <= m.max;
}

inline bool InColorKey(uint32_t rgb, const IMMDColorMask* m)
{
    return InColorMask(rgb & 0xFF, m[0]) && InColorMask((rgb >> 8) & 0xFF, m[1]) &&
           InColorMask((rgb >> 16) & 0xFF, m[2]);
}

inline bool InColorKey(uint8_t g, const IMMDColorMask* m)
{
    return InColorMask(g, m[0]);
}

struct CBlend {
    uint8_t alpha = 255;   // result alpha of the last blend

    // Grey. The band keeps no alpha plane, so dstAlpha is always 255 in practice; any other
    // destination is blended as if opaque.
    uint8_t Blender(uint8_t src, uint8_t a, uint8_t dst, uint8_t dstAlpha)
    {
        if (a == 0) {
            alpha = dstAlpha;
            return dst;
        }
        alpha = 255;
        return uint8_t(AlphaMix(src, dst, a));
    }

    // RGBX: the three colour bytes blended, the tag byte taken from the attribute word, also
    // when a is 0.
    uint32_t Blender(uint32_t src, uint8_t a, uint32_t dst, uint8_t dstAlpha, uint32_t attribute)
    {
        const uint32_t tag = attribute & 0xFF000000u;
        if (a == 0) {
            alpha = dstAlpha;
            return (dst & 0xFFFFFFu) | tag;
        }
        alpha = 255;
        if (a == 255) {
            return (src & 0xFFFFFFu) | tag;
        }
        return AlphaMix(src & 0xFF, dst & 0xFF, a) | AlphaMix((src >> 8) & 0xFF, (dst >> 8) & 0xFF, a) << 8 |
               AlphaMix((src >> 16) & 0xFF, (dst >> 16) & 0xFF, a) << 16 | tag;
    }
};

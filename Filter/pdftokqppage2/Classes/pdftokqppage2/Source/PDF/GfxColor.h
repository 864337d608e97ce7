// Colour values of the interpreter: fixed point with 0x10000 standing for 1.0.
#ifndef KV_PDF_GFXCOLOR_H
#define KV_PDF_GFXCOLOR_H

#include "GfxObjectUtil.h"

using GfxColorComp = int;                  // 16.16
using GfxGray = GfxColorComp;

constexpr int gfxColorMaxComps = 32;
constexpr GfxColorComp gfxColorComp1 = 0x10000;

struct GfxColor {
    GfxColorComp c[gfxColorMaxComps];
};

struct GfxRGB {
    GfxColorComp r, g, b;
};

struct GfxCMYK {
    GfxColorComp c, m, y, k;
};

// Conversions from doubles truncate toward zero; the int range is never left.
inline GfxColorComp dblToCol(double x)
{
    return gfxutil::truncToInt(x * gfxColorComp1);
}

inline double colToDbl(GfxColorComp x)
{
    return static_cast<double>(x) / gfxColorComp1;
}

inline GfxColorComp byteToCol(unsigned char b)
{
    return (b << 8) + b + (b >> 7);
}

inline GfxColorComp clip01(GfxColorComp x)
{
    return x < 0 ? 0 : x > gfxColorComp1 ? gfxColorComp1 : x;
}

inline unsigned char colToByte(GfxColorComp c)
{
    return static_cast<unsigned char>((clip01(c) * 255 + 0x8000) >> 16);
}

#endif

// Strokes answer "not supported" until the stroker lands; the overlap-free emitters fall back to
// the plain ones. This file goes away as a whole when the stroke code replaces it.
#include "KQPPageS04/IMMDDevice.h"

extern "C" {
unsigned short IMMDStroke(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDGradientFill(IMMDPoint*, IMMDColor*, IMMDPoint*, IMMDColor*, int, unsigned long)
{
    return kIMMDNotSupported;
}
}

uint16_t SetPCodeXORLset(int32_t x0, int32_t x1, int32_t y, device* dev)
{
    return SetPCodeLset(x0, x1, y, dev);
}

uint16_t SetPCodeXORRectangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev)
{
    return SetPCodeRectangle(x0, x1, y0, y1, dev);
}

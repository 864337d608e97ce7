// Paint set-up: the device takes the pattern, colours and effective raster operation of the
// graphics state and the emitters of the drawing call about to run.
#include "KQPPageS04/IMMDDevice.h"

namespace {

bool is_grey(const IMMDColor& c)
{
    return c.red == c.green && c.green == c.blue;
}

bool same_rgb(const IMMDColor& a, const IMMDColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

uint8_t solid_class(const IMMDColor& c)
{
    if (c.red == 0) return 0;
    if (c.red == 0xFF) return 1;
    return 2;
}

}  // namespace

void GDSetDevicePattern(gstate* gs, device* dev)
{
    dev->patternOpaque = gs->patternOpaque;
    dev->patternParam = gs->pattern.height;
    const uint8_t kind = gs->pattern.data != nullptr ? gs->pattern.kind : 0;
    if (kind == 8 || kind == 24 || kind == 254) {
        dev->patternClass = dev->alphaMode != 0 ? 2 : gs->patternClass;
        return;
    }
    if (kind == 1) {
        dev->foreColor = gs->foreColor;
        dev->backColor = gs->backColor;
        const bool grey0 = is_grey(gs->foreColor) && dev->alphaMode == 0;
        bool solid = false;
        if (dev->patternOpaque != 0) {
            solid = grey0 && same_rgb(gs->backColor, gs->foreColor);
        } else {
            solid = grey0;
        }
        dev->patternClass = solid ? solid_class(gs->foreColor) : 2;
        return;
    }
    dev->foreColor = gs->foreColor;
    dev->patternClass = 2;
}

void GDSetLogicalFunc(IMMDLogicalFunc rop, device* dev, unsigned char hasSource)
{
    dev->requestedLogicalFunc = rop;
    rop &= 0xFF;
    if (hasSource == 0) {
        rop = (rop & 0x33) * 5;   // the source is 0: S = 1 results copy those for S = 0
    }
    if (dev->patternClass == 0) {
        rop = (rop & 0x0F) * 0x11;   // solid black pattern: P = 0 results serve both halves
    } else if (dev->patternClass == 1) {
        rop = (rop >> 4) * 0x11;
    }
    dev->logicalFunc = rop & 0xFF;
}

void GDPreparePaint(gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    GDSetDevicePattern(gs, dev);
    GDSetLogicalFunc(rop, dev, 0);
    dev->rectangleEmitter = SetPCodeRectangle;
    dev->spanEmitter = SetPCodeLset;
}

void GDPrepareStroke(gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    GDSetDevicePattern(gs, dev);
    GDSetLogicalFunc(rop, dev, 0);
    switch (dev->requestedLogicalFunc) {
    case 0x05: case 0x50: case 0x55: case 0x5A: case 0x5F: case 0xA5: case 0xF5:
        dev->rectangleEmitter = SetPCodeXORRectangle;
        dev->spanEmitter = SetPCodeXORLset;
        return;
    default:
        break;
    }
    if (dev->alphaMode == 1) {
        dev->rectangleEmitter = SetPCodeXORRectangle;
        dev->spanEmitter = SetPCodeXORLset;
        return;
    }
    dev->rectangleEmitter = SetPCodeRectangle;
    dev->spanEmitter = SetPCodeLset;
}

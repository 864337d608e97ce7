// The glyph cache and the band layer answer "not supported" until their code lands. This file
// shrinks as each of them replaces its functions here.
#include "KQPPageS04/IMMDDevice.h"

extern "C" {
unsigned short IMMDSetImageCacheInfo(unsigned short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDSetImageCache(unsigned short, short, short, unsigned short, unsigned char*,
                                 unsigned short, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDPutImageCache(int, int, unsigned short, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDClearImageCache(unsigned short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDClearImageCacheAll(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDSetBandLayer(IMMDImage*, IMMDColor*, unsigned char, unsigned char,
                                unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDSetBandLayerEx(IMMDImage*, IMMDColor*, unsigned short, unsigned char,
                                  unsigned long, int, int)
{
    return kIMMDNotSupported;
}
}

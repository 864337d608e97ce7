// The band layer answers "not supported" until their code lands. This file
// shrinks as each of them replaces its functions here.
#include "KQPPageS04/IMMDDevice.h"

extern "C" {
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

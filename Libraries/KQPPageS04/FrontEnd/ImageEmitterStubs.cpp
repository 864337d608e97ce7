// Placeholders of the image and bitmap emitters: "not supported" until the image emitter code
// lands. This file goes away as a whole then.
#include "FrontEnd/ImageEmitters.h"

#define KV_STUB_IMAGE_EMITTERS(kind) \
    uint16_t SetPCode##kind##Block(int32_t, int32_t, int32_t, int32_t, device*) \
    { \
        return kIMMDNotSupported; \
    } \
    uint16_t SetPCode##kind##Raster(int32_t, int32_t, int32_t, device*) \
    { \
        return kIMMDNotSupported; \
    }
KV_IMAGE_EMITTERS(KV_STUB_IMAGE_EMITTERS)
#undef KV_STUB_IMAGE_EMITTERS

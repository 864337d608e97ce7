#include "CRaster.h"

OSStatus CRaster::OnInitialize(const SRasterInfo& info, bool allocate)
{
    mInfo = info;
    if (!allocate) {
        return 0;
    }
    if (info.bytesPerPixel <= 0 || info.width <= 0 || info.height <= 0) {
        return -50;
    }
    const uint64_t bytes = GetRowBytes() * uint64_t(info.height);
    if (bytes > (uint64_t(1) << 32)) {
        return -108;  // a page image of more than 4 GiB is no page
    }
    Deallocate();
    return Allocate(bytes, false);
}

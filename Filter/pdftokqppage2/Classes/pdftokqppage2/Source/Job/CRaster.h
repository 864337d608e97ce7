// One page image in memory for the debug PNG dump.
#pragma once

#include "CBuffer.h"

#include <cstdint>

struct SRasterInfo {
    int32_t reserved1;      // 0 in this system
    int32_t bytesPerPixel;
    int32_t reserved2;      // 0
    int32_t reserved3;      // 0
    int32_t width;          // pixels
    int32_t height;         // rows
};

class CRaster : public CBuffer {
public:
    CRaster() = default;
    ~CRaster() override = default;

    // Keeps the geometry; with `allocate` also the block of bytes per pixel * width * height.
    [[nodiscard]] virtual OSStatus OnInitialize(const SRasterInfo& info, bool allocate);

    const SRasterInfo& GetInfo() const { return mInfo; }
    uint64_t GetRowBytes() const { return uint64_t(mInfo.bytesPerPixel) * uint64_t(mInfo.width); }

private:
    SRasterInfo mInfo{};
};

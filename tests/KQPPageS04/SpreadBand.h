// A band raster made ready to spread into, for the spread tests: RGBX words or grey bytes under
// one table of object tags.
#pragma once

#include "Raster/CGBand.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace spreadtest {

inline constexpr uint8_t kTags[5] = {3, 1, 2, 1, 2};   // image 3, graphics 1, text 2

struct SpreadBand {
    CGBand band;

    SpreadBand(int width, int lines, bool grey)
    {
        EXPECT_EQ(band.InitGBand(0, nullptr, 0, 3), 0);
        EXPECT_EQ(band.AllocBuffer(width, lines, grey ? 1 : 0, 9, kTags, 5), 0);
        if (grey) {
            band.PrepareGraySpread(nullptr, nullptr, nullptr);
        } else {
            band.PrepareSpread(nullptr, nullptr, nullptr);
        }
    }
    uint32_t& At(int r, int c)
    {
        return reinterpret_cast<uint32_t*>(band.pixels)[size_t(r) * band.rowWords + c];
    }
    uint32_t At(int r, int c) const
    {
        return reinterpret_cast<const uint32_t*>(band.pixels)[size_t(r) * band.rowWords + c];
    }
    uint8_t& GreyAt(int r, int c) { return band.pixels[size_t(r) * band.rowBytes + c]; }
    uint8_t GreyAt(int r, int c) const { return band.pixels[size_t(r) * band.rowBytes + c]; }
};

}  // namespace spreadtest

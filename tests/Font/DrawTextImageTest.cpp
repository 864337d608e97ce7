// The glyph imager's 1-bit frame from its grey frame, against a plain bit-by-bit packing; the
// grey frame comes back clear for the next glyph.
#include "DrawTextImage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> plain_pack(const std::vector<uint8_t>& grey, uint32_t greyRowBytes,
                                int width, int height, int rowBytes)
{
    std::vector<uint8_t> bits(size_t(rowBytes) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (grey[size_t(y) * greyRowBytes + size_t(x)] != 0) {
                bits[size_t(y) * size_t(rowBytes) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return bits;
}

// Every byte position of a word with every grey value, alone and beside others: a carry
// between bytes or a bit in the wrong place shows.
TEST(GlyphFrame, EachGreyByteSetsItsOwnBit)
{
    std::vector<uint8_t> grey(16, 0);
    uint8_t bits[2];
    for (int k = 0; k < 16; ++k) {
        for (int v = 0; v < 256; ++v) {
            for (uint8_t others : {uint8_t(0), uint8_t(0x80), uint8_t(0x7F), uint8_t(0xFF)}) {
                std::fill(grey.begin(), grey.end(), others);
                grey[size_t(k)] = uint8_t(v);
                const std::vector<uint8_t> want = plain_pack(grey, 16, 16, 1, 2);
                DrawTextImage::PackFrame(grey.data(), 16, 16, 1, 2, bits);
                ASSERT_EQ(bits[0], want[0]) << "byte " << k << " value " << v;
                ASSERT_EQ(bits[1], want[1]) << "byte " << k << " value " << v;
                ASSERT_EQ(grey, std::vector<uint8_t>(16, 0)) << "byte " << k << " value " << v;
            }
        }
    }
}

// Random frames of every width up to three words: ink past the width never sets a bit, and
// the padding bytes of a row come out clear.
TEST(GlyphFrame, RandomFramesMatchThePlainPacking)
{
    std::mt19937 random(20261228);
    for (int width = 1; width <= 72; ++width) {
        const int height = 1 + int(random() % 5);
        const int used = (width + 7) / 8;
        const int rowBytes = used + int(random() % 3);
        const uint32_t greyRowBytes = uint32_t(used * 8 + int(random() % 2) * 8);
        std::vector<uint8_t> grey(size_t(greyRowBytes) * size_t(height));
        for (uint8_t& g : grey) {
            const uint32_t pick = random() % 4;
            g = pick == 0 ? uint8_t(random()) : pick == 1 ? 0xFF : 0;
        }
        // Rows longer than the frame's own hold no ink there: the packing never reads it.
        for (size_t y = 0; y < size_t(height); ++y) {
            std::fill(grey.begin() + ptrdiff_t(y * greyRowBytes + size_t(used) * 8),
                      grey.begin() + ptrdiff_t((y + 1) * greyRowBytes), uint8_t(0));
        }
        const std::vector<uint8_t> want = plain_pack(grey, greyRowBytes, width, height, rowBytes);
        std::vector<uint8_t> bits(size_t(rowBytes) * size_t(height), 0xA5);
        DrawTextImage::PackFrame(grey.data(), greyRowBytes, width, height, rowBytes, bits.data());
        EXPECT_EQ(bits, want) << "width " << width;
        EXPECT_EQ(grey, std::vector<uint8_t>(grey.size(), 0)) << "width " << width;
    }
}

}  // namespace

// Glyph spreads against the plain bit rule: set bits take the ink (RGBX with the text tag, or a
// grey level), clear bits keep the band; blocks past their source repeat the last column and
// row; a 1-bit tile with a clear background masks the ink; alpha blends it.
#include "Raster/CGBand.h"
#include "Raster/ImageSpread.h"
#include "SpreadBand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {


struct Raster : spreadtest::SpreadBand {
    Raster(int width, int lines, bool grey = false) : SpreadBand(width, lines, grey)
    {
        if (grey) {
            std::memset(band.pixels, 0x77, size_t(band.rowBytes) * band.lines);
        } else {
            auto* p = reinterpret_cast<uint32_t*>(band.pixels);
            std::fill(p, p + size_t(band.rowWords) * band.lines, 0x01ABCDEFu);
        }
    }
};

SPImage block(const uint8_t* data, uint32_t row, uint32_t x, uint32_t rows, uint32_t width,
              uint32_t srcRows, uint32_t srcWidth, uint32_t rowBytes)
{
    SPImage s{};
    s.row = row;
    s.x = x;
    s.data = data;
    s.rows = rows;
    s.width = width;
    s.srcRows = srcRows;
    s.srcWidth = srcWidth;
    s.rowBytes = rowBytes;
    return s;
}

// The source bit under destination (i, j) by the rule: rows and columns past the source repeat
// the last ones; the first pixel sits at bit b of the first byte.
bool source_bit(const uint8_t* data, uint32_t rowBytes, uint32_t srcRows, uint32_t srcWidth,
                uint32_t b, uint32_t i, uint32_t j)
{
    const uint32_t r = std::min(i, srcRows - 1), c = std::min(j, srcWidth - 1) + b;
    return ((data[r * rowBytes + c / 8] >> (7 - c % 8)) & 1) != 0;
}

}  // namespace

TEST(GlyphSpread, SolidInkFollowsTheBitRuleInBothBands)
{
    // Bytes of every kind: empty, full and mixed, with a partial first byte.
    const uint8_t bits[] = {0x00, 0xFF, 0xA5, 0x3C, 0x81, 0x7E, 0xFF, 0x00, 0x5A,
                            0xC3, 0x0F, 0xF0, 0x99, 0x66, 0x01, 0x80, 0xE7, 0x18};
    for (uint32_t b : {0u, 3u}) {
        SCOPED_TRACE(b);
        // Three source rows of 6 bytes; the block is wider (repeat) and taller (repeat).
        const uint32_t srcWidth = 40 - b, srcRows = 3, width = 44, rows = 5;
        Raster rgb(64, 8), grey(64, 8, true);
        rgb.band.RGBXEnv()->srcFG = 0x00102030;
        rgb.band.RGBXEnv()->byteMask = b;
        grey.band.GrayEnv()->srcFG = 0x20;
        grey.band.GrayEnv()->byteMask = b;
        const SPImage s = block(bits, 2, 5, rows, width, srcRows, srcWidth, 6);
        imFontSpread(&rgb.band, rgb.band.RGBXEnv(), &s);
        imFontSpreadGray(&grey.band, grey.band.GrayEnv(), &s);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 64; ++c) {
                const bool inside = r >= 2 && r < 2 + int(rows) && c >= 5 && c < 5 + int(width);
                const bool set = inside && source_bit(bits, 6, srcRows, srcWidth, b,
                                                      uint32_t(r - 2), uint32_t(c - 5));
                ASSERT_EQ(rgb.At(r, c), set ? 0x02102030u : 0x01ABCDEFu) << r << "," << c;
                ASSERT_EQ(grey.GreyAt(r, c), set ? 0x20 : 0x77) << r << "," << c;
            }
        }
        const CBoundingBox& box = rgb.band.RGBXEnv()->drawnBox;
        EXPECT_LE(box.left, 5);
        EXPECT_GE(box.right, 48);
        EXPECT_LE(box.top, 2);
        EXPECT_GE(box.bottom, 6);
    }
}

// Glyph frames are wide and mostly blank: lone bits just before, at and after stretches of
// zero bytes, at every bit offset of the first pixel and up to the frame's last column.
TEST(GlyphSpread, SparseWideFramesFollowTheBitRule)
{
    constexpr uint32_t kRowBytes = 40, kRows = 4;
    uint8_t bits[kRowBytes * kRows] = {};
    const uint32_t inked[][2] = {{0, 0},   {0, 63},  {0, 64},  {0, 130}, {1, 71},  {1, 72},
                                 {1, 200}, {2, 255}, {2, 256}, {2, 318}, {3, 1},   {3, 319}};
    for (const auto& at : inked) {
        bits[at[0] * kRowBytes + at[1] / 8] |= uint8_t(0x80u >> (at[1] % 8));
    }
    for (uint32_t b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        const uint32_t srcWidth = kRowBytes * 8 - b, width = srcWidth;
        Raster rgb(336, 6), grey(336, 6, true);
        rgb.band.RGBXEnv()->srcFG = 0x00102030;
        rgb.band.RGBXEnv()->byteMask = b;
        grey.band.GrayEnv()->srcFG = 0x20;
        grey.band.GrayEnv()->byteMask = b;
        const SPImage s = block(bits, 1, 3, kRows, width, kRows, srcWidth, kRowBytes);
        imFontSpread(&rgb.band, rgb.band.RGBXEnv(), &s);
        imFontSpreadGray(&grey.band, grey.band.GrayEnv(), &s);
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 336; ++c) {
                const bool inside = r >= 1 && r < 1 + int(kRows) && c >= 3 && c < 3 + int(width);
                const bool set = inside && source_bit(bits, kRowBytes, kRows, srcWidth, b,
                                                      uint32_t(r - 1), uint32_t(c - 3));
                ASSERT_EQ(rgb.At(r, c), set ? 0x02102030u : 0x01ABCDEFu) << r << "," << c;
                ASSERT_EQ(grey.GreyAt(r, c), set ? 0x20 : 0x77) << r << "," << c;
            }
        }
    }
}

// A glyph cut by the band's right edge, the edge at every pixel of a group of eight and on the
// band's last row: nothing is painted past the edge, neither into the next row nor the row's
// padding nor past the buffer.
TEST(GlyphSpread, BandEdgeCutsTheBlockAtEveryColumn)
{
    const uint8_t bits[] = {0xFF, 0xFF, 0xFF, 0xB7, 0x6D, 0xDB};
    for (int width = 40; width <= 56; ++width) {
        SCOPED_TRACE(width);
        const int lines = 3;
        Raster rgb(width, lines), grey(width, lines, true);
        rgb.band.RGBXEnv()->srcFG = 0x00102030;
        grey.band.GrayEnv()->srcFG = 0x20;
        const uint32_t x = uint32_t(width) - 13;
        const SPImage s = block(bits, 1, x, 2, 24, 2, 24, 3);
        imFontSpread(&rgb.band, rgb.band.RGBXEnv(), &s);
        imFontSpreadGray(&grey.band, grey.band.GrayEnv(), &s);
        for (int r = 0; r < lines; ++r) {
            for (int c = 0; c < int(grey.band.rowBytes); ++c) {
                const bool inside = r >= 1 && c >= int(x) && c < width;
                const bool set =
                    inside && source_bit(bits, 3, 2, 24, 0, uint32_t(r - 1), uint32_t(c) - x);
                if (c < int(rgb.band.rowWords)) {
                    ASSERT_EQ(rgb.At(r, c), set ? 0x02102030u : 0x01ABCDEFu) << r << "," << c;
                }
                ASSERT_EQ(grey.GreyAt(r, c), set ? 0x20 : 0x77) << r << "," << c;
            }
        }
    }
}

TEST(GlyphSpread, ClearTileBitsMaskTheInkUnlessTheTileIsOpaque)
{
    const uint8_t bits[2] = {0xFF, 0xFF};
    // A 32 x 2 tile of one word a row: bytes 0xAA in row 0, 0x0F in row 1.
    uint32_t tileWords[2] = {0xAAAAAAAAu, 0x0F0F0F0Fu};
    for (int opaque : {0, 1}) {
        SCOPED_TRACE(opaque);
        Raster rgb(16, 2);
        CRGBXEnvironment* e = rgb.band.RGBXEnv();
        e->srcFG = 0;
        e->patternData = tileWords;
        e->patternWidth = 32;
        e->patternHeight = 2;
        e->patternPitch = 1;
        e->patternKind = 1;
        e->patternPhase = 0;
        e->patBackOpaque = opaque;
        const SPImage s = block(bits, 0, 0, 2, 16, 1, 16, 2);
        imFontSpread(&rgb.band, e, &s);
        for (int r = 0; r < 2; ++r) {
            const uint8_t tileByte = r == 0 ? 0xAA : 0x0F;
            for (int c = 0; c < 16; ++c) {
                const bool tile = ((tileByte >> (7 - c % 8)) & 1) != 0;
                EXPECT_EQ(rgb.At(r, c), tile || opaque ? 0x02000000u : 0x01ABCDEFu) << r << "," << c;
            }
        }
    }
}

TEST(GlyphSpread, AlphaBlendsOrPaintsNothing)
{
    const uint8_t bits[1] = {0x80};
    struct Case { uint8_t constAlpha; uint8_t fgAlpha; uint32_t want; const char* why; };
    const Case cases[] = {
        {0, 255, 0x01ABCDEFu, "constant alpha 0 paints nothing"},
        {255, 255, 0x02000000u, "no alpha in force: the plain ink"},
        {255, 0x80, 0x02556677u, "the colour's own alpha, half way to black"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        Raster rgb(8, 1);
        CRGBXEnvironment* e = rgb.band.RGBXEnv();
        e->alphaMode = 1;
        e->constAlpha = k.constAlpha;
        e->sourceKeyTable.alpha = 255;
        e->srcFG = 0;
        e->srcFGA = uint32_t(k.fgAlpha) << 24;
        e->drawnBox.SetBBox(100, -1, 100, -1);
        const SPImage s = block(bits, 0, 2, 1, 1, 1, 1, 1);
        imFontSpread_A(&rgb.band, e, &s);
        EXPECT_EQ(rgb.At(0, 2), k.want);
        EXPECT_EQ(e->drawnBox.left, 2) << "the box widens even when nothing is painted";
    }
}

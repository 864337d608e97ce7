// Image intake and the turns behind it: the shapes of turned 1-bit and 4-bit data, who owns the
// pixels after each call, the white-image shortcut, and the emitters' source rows.
#include "FillPageHarness.h"
#include "KQPPTestHost.h"

#include "FrontEnd/ImageEmitters.h"
#include "FrontEnd/ImageRotate.h"
#include "KQPPageS04/IMMDMemory.h"
#include "Raster/CImageCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fillpage::Session;

GMatrix matrix_of(float a, float b, float c, float d, GMat_Type type = 0, float scale = 1.0f)
{
    GMatrix m{};
    m.ctm = DRMatrix{a, b, c, d, 0, 0};
    m.matrixType = type;
    m.matrixScale = scale;
    return m;
}

IMMDImage library_image(int w, int h, int rowBytes, uint8_t kind, uint8_t seed)
{
    auto* p = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(rowBytes * h), 1));
    for (int i = 0; i < rowBytes * h; ++i) p[i] = uint8_t(seed + i * 29);
    return IMMDImage{p, w, h, rowBytes, kind, {}};
}

bool bit(const IMMDImage& im, int r, int c)
{
    const auto* p = static_cast<const uint8_t*>(im.data);
    return ((p[r * im.rowBytes + c / 8] >> (7 - c % 8)) & 1) != 0;
}

void free_result(IMMDImage* im)
{
    IMMDMem_Free(im->data);
    IMMDMem_Free(im);
}

TEST(ImageRotate, RgbQuarterTurn)
{
    IMMDImage src = library_image(3, 2, 12, 24, 0);
    std::vector<uint32_t> old(6);
    std::memcpy(old.data(), src.data, 24);
    GMatrix m = matrix_of(0, 1, -1, 0, -3);
    IMMDImage* out = RotateRGBImage(&src, &m, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(src.data, nullptr);   // taken
    ASSERT_EQ(out->width, 2);
    ASSERT_EQ(out->height, 3);
    const auto* px = static_cast<const uint32_t*>(out->data);
    EXPECT_EQ(px[0], old[3]);   // old(1, 0)
    EXPECT_EQ(px[1], old[0]);   // old(0, 0)
    free_result(out);
}

// Every 1-bit orientation against the table of the turns, and the heights of each result.
TEST(ImageRotate, OneBitOrientationsAndHeights)
{
    struct Case {
        float a, b, c, d;
        int width, height;
        const char* why;
    } cases[] = {
        {0, 1, -1, 0, 3, 10, "quarter turn: w rows"},
        {0, -1, 1, 0, 3, 10, "three-quarter turn"},
        {-1, 0, 0, -1, 10, 3, "half turn"},
        {0, -1, -1, 0, 3, 16, "anti-transposition: rows to a multiple of 8"},
        {1, 0, 0, -1, 10, 3, "vertical mirror"},
        {0, 1, 1, 0, 3, 16, "transposition"},
        {-1, 0, 0, 1, 10, 3, "horizontal mirror"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        IMMDImage src = library_image(10, 3, 2, 1, 0x3C);
        GMatrix m = matrix_of(c.a, c.b, c.c, c.d);
        IMMDImage* out = Rotate1bitImage(&src, &m, 0);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width, c.width);
        ASSERT_EQ(out->height, c.height);
        ASSERT_EQ(out->rowBytes, (c.width + 7) / 8);
        // Device position of source pixel (r, col) under the matrix, relative to the result.
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 10; ++col) {
                const float dx = c.a * (col + 0.5f) + c.c * (r + 0.5f);
                const float dy = c.b * (col + 0.5f) + c.d * (r + 0.5f);
                const int ox = int(std::floor(dx)) + (c.a < 0 || c.c < 0 ? (c.a < 0 ? 10 : 3) : 0);
                const int oy = int(std::floor(dy)) + (c.b < 0 || c.d < 0 ? (c.b < 0 ? 10 : 3) : 0);
                ASSERT_EQ(bit(*out, oy, ox), bit(src, r, col)) << r << " " << col;
            }
        }
        for (int r = (c.height == 16 ? 10 : c.height); r < c.height; ++r) {
            EXPECT_EQ(static_cast<const uint8_t*>(out->data)[r], 0) << "blank row " << r;
        }
        free_result(out);
        IMMDMem_Free(src.data);
    }
}

// The eight turns at every small size (whole and partial bytes, fewer than eight rows): each
// source bit lands where the matrix takes its pixel's centre, counted from the device box.
TEST(ImageRotate, OneBitTurnsAtEverySize)
{
    const float forms[8][4] = {{0, 1, -1, 0}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, -1, -1, 0},
                               {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {1, 0, 0, 1}};
    unsigned seed = 5;
    for (int w = 1; w <= 19; w += 3) {
        for (int h = 1; h <= 21; h += 4) {
            for (const auto& f : forms) {
                const int rowBytes = (w + 7) / 8;
                IMMDImage src = library_image(w, h, rowBytes, 1, 0);
                auto* p = static_cast<uint8_t*>(src.data);
                for (int i = 0; i < rowBytes * h; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    p[i] = uint8_t(seed >> 16);
                }
                GMatrix m = matrix_of(f[0], f[1], f[2], f[3]);
                IMMDImage* out = Rotate1bitImage(&src, &m, 0);
                ASSERT_NE(out, nullptr);
                const float minX = std::min(0.0f, f[0] * w) + std::min(0.0f, f[2] * h);
                const float minY = std::min(0.0f, f[1] * w) + std::min(0.0f, f[3] * h);
                int setBits = 0, wantBits = 0;
                for (int r = 0; r < h; ++r) {
                    for (int c = 0; c < w; ++c) {
                        const int ox = int(std::floor(f[0] * (c + 0.5f) + f[2] * (r + 0.5f) - minX));
                        const int oy = int(std::floor(f[1] * (c + 0.5f) + f[3] * (r + 0.5f) - minY));
                        ASSERT_EQ(bit(*out, oy, ox), bit(src, r, c))
                            << w << "x" << h << " form " << f[0] << f[1] << f[2] << f[3];
                        wantBits += bit(src, r, c);
                    }
                }
                // Nothing else is set: padding bits and blank rows stay 0 (the unchanged copy and
                // the vertical mirror copy whole row bytes, padding included).
                if (f[0] == 1 && f[1] == 0 && f[2] == 0) {
                    free_result(out);
                    IMMDMem_Free(src.data);
                    continue;
                }
                for (int r = 0; r < out->height; ++r) {
                    for (int c = 0; c < out->rowBytes * 8; ++c) setBits += bit(*out, r, c);
                }
                EXPECT_EQ(setBits, wantBits) << w << "x" << h;
                free_result(out);
                IMMDMem_Free(src.data);
            }
        }
    }
}

TEST(ImageRotate, UnchangedAdoptsOrCopiesAndOtherMatricesGiveNothing)
{
    IMMDImage src = library_image(5, 2, 4, 24, 1);
    GMatrix id = matrix_of(1, 0, 0, 1, 3);
    IMMDImage* copy = RotateRGBImage(&src, &id, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data, src.data);
    EXPECT_EQ(std::memcmp(copy->data, src.data, 8), 0);
    free_result(copy);
    void* pixels = src.data;
    IMMDImage* same = RotateRGBImage(&src, &id, 1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->data, pixels);
    free_result(same);

    IMMDImage bits = library_image(8, 8, 1, 1, 7);
    const float c30 = std::cos(0.5236f), s30 = std::sin(0.5236f);
    GMatrix turned = matrix_of(c30, s30, -s30, c30);
    EXPECT_EQ(Rotate1bitImage(&bits, &turned, 0), nullptr);
    IMMDMem_Free(bits.data);
}

TEST(ImageRotate, FourBitBecomesOneIndexAByteAndIsTaken)
{
    IMMDImage src = library_image(3, 2, 2, 4, 0);
    const auto* p = static_cast<const uint8_t*>(src.data);
    const uint8_t want[6] = {uint8_t(p[0] >> 4), uint8_t(p[0] & 15), uint8_t(p[1] >> 4),
                             uint8_t(p[2] >> 4), uint8_t(p[2] & 15), uint8_t(p[3] >> 4)};
    GMatrix id = matrix_of(1, 0, 0, 1, 3);
    IMMDImage* out = Rotate4bitImage(&src, &id, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(src.data, nullptr);
    EXPECT_EQ(out->kind, 8);
    ASSERT_EQ(out->rowBytes, 3);
    EXPECT_EQ(std::memcmp(out->data, want, 6), 0);
    free_result(out);
}

// Glyph cells: the turned bitmap and where the unturned glyph's top-left corner lies in it.
// The corner's source pixel (0, 0) is set alone, so the cell shows where it went.
TEST(ImageRotate, GlyphCellsCarryTheirOrigin)
{
    struct Case {
        float a, b, c, d, s;
        int width, height;
        float ox, oy;
        int setRow, setCol;
        const char* why;
    } cases[] = {
        {0, 1, -1, 0, 1, 3, 10, 3, 0, 0, 2, "quarter turn"},
        {-1, 0, 0, -1, 1, 10, 3, 10, 3, 2, 9, "half turn"},
        {0, -1, 1, 0, 1, 3, 10, 0, 10, 9, 0, "three-quarter turn"},
        {1, 0, 0, 1, 1, 10, 3, 0, 0, 0, 0, "unchanged"},
        {0, -1, -1, 0, 1, 3, 16, 3, 10, 9, 2, "anti-transposition"},
        {1, 0, 0, -1, 1, 10, 3, 0, 3, 2, 0, "vertical mirror"},
        {0, 1, 1, 0, 1, 3, 16, 0, 0, 0, 0, "transposition"},
        {-1, 0, 0, 1, 1, 10, 3, 10, 0, 0, 9, "horizontal mirror"},
        {0, 2, -2, 0, 2, 6, 24, 6, 0, 0, 4, "resampled quarter turn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        unsigned char bits[6] = {0x80, 0, 0, 0, 0, 0};   // 10 x 3, two bytes a row
        GMatrix m = matrix_of(c.a, c.b, c.c, c.d, 0, c.s);
        CImageCell* cell = RotateImageCache(10, 3, bits, &m, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(bits[0], 0x80);   // the caller's bits stay as they were
        ASSERT_EQ(cell->width, c.width);
        ASSERT_EQ(cell->height, c.height);
        EXPECT_EQ(cell->origin.x, c.ox);
        EXPECT_EQ(cell->origin.y, c.oy);
        const int rowBytes = (cell->width + 7) / 8;
        int set = 0;
        for (int r = 0; r < cell->height; ++r) {
            for (int col = 0; col < cell->width; ++col) {
                if ((cell->pixels[r * rowBytes + col / 8] >> (7 - col % 8)) & 1) {
                    ++set;
                    // Resampled by 2, the pixel covers the 2 x 2 block from (setRow, setCol).
                    const int reach = c.s == 1 ? 0 : 1;
                    EXPECT_TRUE(r >= c.setRow && r <= c.setRow + reach && col >= c.setCol &&
                                col <= c.setCol + reach)
                        << r << " " << col;
                }
            }
        }
        EXPECT_EQ(set, c.s == 1 ? 1 : 4);
        IMMDMem_Free(cell->pixels);
        IMMDMem_Free(cell);
    }
    unsigned char bits[2] = {0xFF, 0xC0};
    const float c30 = std::cos(0.5236f), s30 = std::sin(0.5236f);
    GMatrix turned = matrix_of(c30, s30, -s30, c30);
    EXPECT_EQ(RotateImageCache(10, 1, bits, &turned, 1), nullptr);
}

// Pixels handed over become the library's at once when nothing can show; refused headers
// leave them with the caller.
TEST(ImageIntake, OwnershipOfDroppedAndRefusedImages)
{
    Session s(32, 32, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    const long before = IMMDMemTest_LiveBlocks();
    IMMDImage grey = library_image(4, 4, 4, 255, 0);
    EXPECT_EQ(IMMDPutImage(&grey, 0, 0, 4, 4, s.context), kIMMDBadArgument);   // colour page
    EXPECT_NE(grey.data, nullptr);
    IMMDImage shortRows = library_image(4, 4, 12, 24, 0);
    EXPECT_EQ(IMMDPutImage(&shortRows, 0, 0, 4, 4, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before + 2);
    IMMDMem_Free(grey.data);
    IMMDMem_Free(shortRows.data);

    IMMDImage offPage = library_image(4, 4, 16, 24, 0);
    EXPECT_EQ(IMMDPutImage(&offPage, 100, 100, 4, 4, s.context), 0);
    IMMDImage empty = library_image(4, 4, 16, 24, 0);
    EXPECT_EQ(IMMDPutImage(&empty, 0, 0, 0, 4, s.context), 0);
    ASSERT_EQ(IMMDSetLogicalFunc(0xAA, s.context), 0);
    IMMDImage unchanged = library_image(4, 4, 16, 24, 0);
    EXPECT_EQ(IMMDPutImage(&unchanged, 0, 0, 4, 4, s.context), 0);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before);

    IMMDImage kept = library_image(8, 2, 1, 1, 0);
    EXPECT_EQ(IMMDPutImageMask(&kept, 100, 100, 0, s.context), 0);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before + 1);   // flag 0: still the caller's
    IMMDMem_Free(kept.data);
    IMMDImage given = library_image(8, 2, 1, 1, 0);
    EXPECT_EQ(IMMDPutImageMask(&given, 100, 100, 1, s.context), 0);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before);
}

// The white-image shortcut paints a white rectangle on a path of its own: the host's path
// under construction survives it, and the fill's failure is reported.
TEST(ImageIntake, WhiteImageLeavesTheHostPathAndReportsTheFill)
{
    Session s(32, 32, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDRectPath(0, 0, 32, 32, s.context), 0);   // something on the page
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    ASSERT_EQ(IMMDRectPath(20, 20, 6, 6, s.context), 0);   // the host's next path
    ASSERT_EQ(IMMDSetLogicalFunc(0xCC, s.context), 0);
    IMMDImage white = library_image(4, 4, 16, 24, 0);
    std::memset(white.data, 0xFF, 64);
    ASSERT_EQ(IMMDPutImage(&white, 2, 2, 8, 8, s.context), 0);
    EXPECT_EQ(StateOf(s.context)->logicalFunc, 0xCCu);
    ASSERT_EQ(IMMDSetLogicalFunc(0xF0, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);   // the host's rectangle, in black
    ASSERT_EQ(s.Close(), 0);
    EXPECT_FALSE(s.page.Painted(5, 5));
    EXPECT_TRUE(s.page.Painted(22, 22));
    EXPECT_TRUE(s.page.Painted(15, 15));

    Session t(32, 32, 8);
    ASSERT_EQ(t.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDRectPath(0, 0, 32, 32, t.context), 0);
    ASSERT_EQ(IMMDFill(0, t.context), 0);
    ASSERT_EQ(IMMDSetLogicalFunc(0xCC, t.context), 0);
    IMMDImage again = library_image(4, 4, 16, 24, 0);
    std::memset(again.data, 0xFF, 64);
    IMMDMemTest_FailAfter(0);
    const unsigned short status = IMMDPutImage(&again, 2, 2, 8, 8, t.context);
    IMMDMemTest_FailAfter(-1);
    EXPECT_EQ(status, kIMMDNoMemory);
}

// A device block reaching below the image's last row (a destination rounded outward) reads
// that last row from its first piece on; it never addresses the row after the image.
TEST(ImageIntake, BlockBelowTheImageReadsItsLastRow)
{
    Session s(16, 16, 4);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    const uint32_t rows[2][3] = {{0x112233, 0x445566, 0x778899}, {0xAA0000, 0x00BB00, 0x0000CC}};
    auto* data = static_cast<uint32_t*>(IMMDMem_Alloc(24, 0));
    std::memcpy(data, rows, 24);
    IMMDImage im{data, 3, 2, 12, 24, {}};
    device* dev = DeviceOf(s.context);
    GDPreparePaintImage(&im, StateOf(s.context), dev, 0xCC);
    dev->imageX = 2;
    dev->imageY = 1;
    ASSERT_EQ(dev->rectangleEmitter(2, 5, 6, 9, dev), 0);   // rows 6..9: all below the image
    ASSERT_EQ(dEncodeRemainedRectset(dev), 0);
    ASSERT_EQ(s.Close(), 0);
    for (int y = 6; y <= 9; ++y) {
        for (int x = 2; x <= 5; ++x) {
            EXPECT_EQ(s.page.pixels[size_t(y) * 16 + x] & 0xFFFFFF, rows[1][std::min(x - 2, 2)])
                << x << ", " << y;
        }
    }
}

// An indexed image drawn before any palette is set has no colours: nothing is painted.
TEST(ImageIntake, IndexedImageWithoutPalettePaintsNothing)
{
    Session s(16, 16, 4);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDRectPath(0, 0, 1, 1, s.context), 0);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    IMMDImage im = library_image(4, 4, 4, 8, 3);
    ASSERT_EQ(IMMDPutImage(&im, 4, 4, 8, 8, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x < 12; ++x) {
            EXPECT_FALSE(s.page.Painted(x, y)) << x << ", " << y;
        }
    }
}

}  // namespace

namespace {

// Images of every kind under random matrices, destinations, operations and band heights: each
// call returns a code and the page replays; pixels are the library's once a header passes, so
// nothing may stay allocated after the page ends.
TEST(ImageIntake, RandomCallsNeverFaultAndLeaveNothingBehind)
{
    const uint8_t kinds[] = {1, 4, 8, 24, 104, 108, 124, 224, 254, 255, 7};
    unsigned seed = 20261227;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % unsigned(n));
    };
    const long before = IMMDMemTest_LiveBlocks();
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        Session s(48 + next(40), 40 + next(40), 1 + next(50), 9, next(2) != 0 ? kCapInterpolate : 0);
        ASSERT_NE(s.context, 0u);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        const int forms[][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
                                {1, 0, 0, -1}, {0, 1, 1, 0}, {2, 1, -1, 2}, {3, 0, 0, 3}};
        const int* f = forms[next(8)];
        (void)s.SetMatrix(f[0], f[1], f[2], f[3], next(60) - 10, next(60) - 10);
        if (next(3) == 0) (void)IMMDSetScale(0.25f + float(next(12)) / 4.0f, s.context);
        (void)IMMDSetLogicalFunc(uint16_t(next(4) == 0 ? next(256) : 0xCC), s.context);
        IMMDColor palette[256];
        for (int i = 0; i < 256; ++i) palette[i] = IMMDColor{uint8_t(i), uint8_t(i * 3), 9, 0};
        if (next(2) != 0) (void)IMMDSetImageTable(next(2) != 0 ? 16 : 256, palette, nullptr, s.context);
        for (int call = 0; call < 4; ++call) {
            const uint8_t kind = kinds[next(11)];
            const int w = 1 + next(40), h = 1 + next(40);
            const int rowBytes = std::max(1, (kind == 1 ? (w + 7) / 8 : kind == 4 || kind == 104 ? (w + 1) / 2
                                              : kind == 254 ? 2 * w : kind == 24 || kind == 124 || kind == 224 ? 4 * w : w) +
                                                 next(3) - 1);
            IMMDImage im = library_image(w, h, rowBytes, kind, uint8_t(next(256)));
            const unsigned short status =
                IMMDPutImage(&im, next(50) - 10, next(50) - 10, next(90) - 5, next(90) - 5, s.context);
            if (status == kIMMDBadArgument) {
                IMMDMem_Free(im.data);   // refused: still the caller's
            } else {
                EXPECT_TRUE(status == 0 || status == kIMMDNoMemory) << std::hex << status;
            }
        }
        EXPECT_EQ(s.Close(), 0);
    }
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before);
}

}  // namespace

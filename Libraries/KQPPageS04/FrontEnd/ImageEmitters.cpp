// Image, scaled-image and bitmap emitters: each device block of an image is cut at band
// boundaries into one entry per band that points into the image's pixels (never a copy). One
// walker for unscaled and one for scaled blocks; a small record per family says how a source
// position becomes an address, a pitch and a data type.
#include "FrontEnd/ImageEmitters.h"

#include "FrontEnd/CColorBandTbl.h"

#include <algorithm>

namespace {

// The family decides how a sample is addressed, what unit the pitch has and which band table call
// makes the entry.
enum class EFamily { kBits, kBytes, kPairs, kWords, kBitmap };

// The unscaled and the scaled entries share this table and differ for kind 224 alone. Kinds not
// listed give 0.
uint8_t data_type(uint8_t kind, bool scaled)
{
    switch (kind) {
    case 8: return 0x80;
    case 108: return 0x90;
    case 255: return 0x20;
    case 24: return 0x40;
    case 224: return scaled ? 0xB0 : 0x40;
    case 124: return 0xB0;
    case 254: return 0xD0;
    default: return 0x00;
    }
}

// Pitch in samples: bytes for 1-bit and 8-bit rows, pixels for 2-byte and 32-bit ones.
int32_t pitch_of(EFamily f, const IMMDImage& im)
{
    return f == EFamily::kPairs || f == EFamily::kWords ? im.width : im.rowBytes;
}

// kWords steps by width and ignores rowBytes, so its rows must follow each other without gaps. The
// default case finds the byte that holds a 1-bit sample: sample 13 lies in byte 1, and the caller
// passes the remaining 5 on as sx0 % 8.
uint8_t* first_byte(EFamily f, const IMMDImage& im, int64_t sx, int64_t sy)
{
    auto* data = static_cast<uint8_t*>(im.data);
    switch (f) {
    case EFamily::kBytes: return data + sy * im.rowBytes + sx;
    case EFamily::kPairs: return data + sy * im.rowBytes + 2 * sx;
    case EFamily::kWords: return data + 4 * (sy * int64_t(im.width) + sx);
    default: return data + sy * im.rowBytes + sx / 8;
    }
}

// Finds the table of a band and has its list made ready, so that displayList may be used after a
// status of 0. If the band has no table, *table is left untouched.
uint16_t band_table(device* dev, int32_t band, CColorBandTbl** table)
{
    CColorBandTbl* t = BandTableOf(dev, band);
    if (t == nullptr) {
        return kIMMDBadArgument;
    }
    const uint16_t status = t->NewPcodeManager(static_cast<unsigned short>(band), dev);
    *table = t;
    return status;
}

// Cuts the block, whose bounds are inclusive, into one piece a band. With bands of 100 rows, y0 =
// 250 and y1 = 420 make 171 rows: 50 from row 50 of band 2, 100 in band 3 and 21 in band 4. An
// empty or negative block counts as done and returns 0.
uint16_t unscaled_block(EFamily f, int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev)
{
    if (x1 < x0 || y1 < y0 || y0 < 0 || x0 < 0 || x1 > 0xFFFF) {
        return 0;
    }
    const IMMDImage& im = dev->image;
    const int32_t bh = dev->bandHeight;
    int32_t band = y0 / bh;
    int32_t row = y0 % bh;
    int32_t remaining = y1 - y0 + 1;
    int32_t rows = std::min(remaining, bh - row);
    // Source columns are held within the image. With imageX 10, width 8, x0 14 and x1 30, the
    // source runs from column 4 to 7: the entry then covers 17 device columns with 4 source
    // columns.
    const int32_t sx0 = dev->imageX >= x0 ? 0 : std::min(x0 - dev->imageX, im.width - 1);
    const int32_t sx1 = x1 == x0 ? sx0 : int32_t(std::min<int64_t>(int64_t(sx0) + (x1 - x0),
                                                                      im.width - 1));
    // A piece that starts below the image's last row (a destination rounded outward) reads
    // that last row; it must never address the row after it.
    int32_t sy0 = std::min(std::max(y0 - dev->imageY, 0), im.height - 1);
    // sy1 is the last source row, inclusive. With imageY 0, a height of 280, y0 = 250 and 50 rows,
    // the piece reads rows 250 to 279, so srcRows is 30 while rows stays 50.
    int32_t sy1 = y1 == y0 ? sy0 : std::min(sy0 + rows, im.height) - 1;
    const uint8_t type = data_type(im.kind, false);
    const int32_t pitch = pitch_of(f, im);
    uint16_t status = 0;
    while (status == 0 && remaining > 0) {
        CColorBandTbl* t = nullptr;
        if ((status = band_table(dev, band, &t)) != 0) {
            break;
        }
        // The row fits 8 bits because IMMDInit limits the band height.
        PcodeSetsBBA pos{uint8_t(row), uint16_t(x0)};
        uint8_t* first = first_byte(f, im, sx0, sy0);
        const auto width = static_cast<unsigned short>(x1 - x0 + 1);
        const auto srcWidth = static_cast<unsigned short>(sx1 - sx0 + 1);
        const auto srcRows = static_cast<unsigned char>(sy1 - sy0 + 1);
        switch (f) {
        case EFamily::kBits:
            status = t->PcodeControlMaskImage(sx0 % 8, &pos, first, width, uint8_t(rows),
                                              srcWidth, srcRows, uint16_t(pitch), dev);
            break;
        case EFamily::kBitmap: {
            PcodeInkRows ink;
            // The ink rows are used when they were measured on this very image. They are made
            // relative to the piece: inkTop 260 with sy0 250 gives 10, and it can turn negative
            // for later pieces.
            if (dev->inkData == im.data && im.data != nullptr) {
                ink.first = dev->inkTop - sy0;
                ink.last = dev->inkBottom - sy0;
            }
            status = t->PcodeControlBitmap(uint16_t(sx0 % 8), &pos, first, width, uint8_t(rows),
                                           srcWidth, srcRows, uint16_t(pitch), dev, ink);
            break;
        }
        default:
            // The control call comes first, and the image entry is added once it has succeeded.
            status = t->PcodeControlImage(dev);
            if (status == 0) {
                status = t->displayList->MakePcodeImage(&pos, width, uint8_t(rows), srcWidth,
                                                        srcRows, uint16_t(pitch), type, 0,
                                                        im.kind, first);
            }
            break;
        }
        remaining -= rows;
        row = 0;
        ++band;
        rows = std::min(remaining, bh);
        // When the image has run out of rows, the remaining bands repeat its last one: after sy1 =
        // 279 in an image of 280 rows, sy0 stays 279.
        sy0 = std::min(sy1 + 1, im.height - 1);
        sy1 = rows == 1 ? sy0 : std::min(sy0 + rows, im.height) - 1;
    }
    // The first failure ends the walk. Entries made in earlier bands stay there.
    return status;
}

// Source index of a device offset d under a 16.16 step, and the device pixels of that source
// column that lie before the offset. 64-bit products: d * 65536 passes 2^31 from 32768 pixels.
void source_start(int64_t d, int32_t step, int32_t count, int32_t* src, int32_t* phase)
{
    // The step is device pixels for each source sample in 16.16 form. With a step of 131072, which
    // is 2.0, offset 5 falls in source 2, and the phase is 5 - 4 = 1.
    int64_t s = d * 65536 / step;
    if (s > count - 1) {
        // Past the end the last sample is held and the phase keeps growing: with step 2.0 and 4
        // samples, offset 11 gives source 3 and phase 5.
        s = count - 1;
    }
    *src = int32_t(s);
    *phase = int32_t(std::max<int64_t>(d - ((s * step) >> 16), 0));
}

// Works through the bands as unscaled_block does, but hands on the start of the image with source
// indexes and phases instead of the address of the first sample.
uint16_t scaled_block(EFamily f, int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev)
{
    const IMMDImage& im = dev->image;
    const int32_t stepX = dev->imageScale.a, stepY = dev->imageScale.d;
    // The intake hands only positive steps; a zero step would divide by zero below.
    if (stepX <= 0 || stepY <= 0) {
        return kIMMDBadArgument;
    }
    // The part of the block before the image's origin is cut off, so the offsets handed to
    // source_start are not negative.
    const int32_t px = std::max(x0, dev->imageX), py = std::max(y0, dev->imageY);
    if (x1 < px || y1 < py || py < 0 || px < 0 || px > 0xFFFF) {
        return 0;
    }
    const int32_t bh = dev->bandHeight;
    int32_t band = py / bh;
    int32_t row = py % bh;
    int32_t remaining = y1 - py + 1;
    int32_t rows = std::min(remaining, bh - row);
    int32_t srcX = 0, phaseX = 0, srcY = 0, phaseY = 0;
    // If the image starts at or after x0, px equals imageX, and source and phase are rightly 0.
    // The same holds for y.
    if (dev->imageX < x0) {
        source_start(int64_t(px) - dev->imageX, stepX, im.width, &srcX, &phaseX);
    }
    if (dev->imageY < y0) {
        source_start(int64_t(py) - dev->imageY, stepY, im.height, &srcY, &phaseY);
    }
    const int32_t width = x1 + 1 - px;
    const uint8_t type = data_type(im.kind, true);
    const int32_t pitch = pitch_of(f, im);
    int32_t pieceY = py;
    uint16_t status = 0;
    while (status == 0 && remaining > 0) {
        CColorBandTbl* t = nullptr;
        if ((status = band_table(dev, band, &t)) != 0) {
            break;
        }
        // Besides the row in the band, the position carries the image's origin and the page
        // position of this piece.
        PcodeSetsBBA pos{uint8_t(row), uint16_t(px), dev->imageX, dev->imageY, px, pieceY};
        if (f == EFamily::kBits) {
            status = t->PcodeControlScaleMaskImage(phaseX, phaseY, srcX % 8, &pos, srcX, srcY,
                                                   width, rows, im.data, pitch, im.width,
                                                   im.height, stepX, stepY, dev);
        } else {
            status = t->PcodeControlScaleImage(phaseX, phaseY, dev);
            if (status == 0) {
                status = t->displayList->MakePcodeScaledImage(&pos, srcX, srcY, width, rows,
                                                              im.width, im.height, pitch, type,
                                                              0, stepX, stepY, im.data);
            }
        }
        pieceY += rows;
        remaining -= rows;
        row = 0;
        ++band;
        rows = std::min(remaining, bh);
        // The source row is worked out again from the whole offset instead of adding up band by
        // band, so rounding errors do not pile up. With step 1.5 and bands of 10 rows, offset 10
        // gives row 6 and phase 1, and offset 20 gives row 13 and phase 1.
        source_start(int64_t(pieceY) - dev->imageY, stepY, im.height, &srcY, &phaseY);
    }
    return status;
}

}  // namespace

// Makes a pair of emitters whose names are pasted together from kind. The raster form is a block
// of one row, with y as both its first and last row.
#define KV_UNSCALED_EMITTERS(kind, family) \
    uint16_t SetPCode##kind##Block(int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev) \
    { \
        return unscaled_block(family, x0, x1, y0, y1, dev); \
    } \
    uint16_t SetPCode##kind##Raster(int32_t x0, int32_t x1, int32_t y, device* dev) \
    { \
        return unscaled_block(family, x0, x1, y, y, dev); \
    }
// The same pair for scaled images, sent through scaled_block.
#define KV_SCALED_EMITTERS(kind, family) \
    uint16_t SetPCode##kind##Block(int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev) \
    { \
        return scaled_block(family, x0, x1, y0, y1, dev); \
    } \
    uint16_t SetPCode##kind##Raster(int32_t x0, int32_t x1, int32_t y, device* dev) \
    { \
        return scaled_block(family, x0, x1, y, y, dev); \
    }

// This line makes SetPCodeImage1Block and SetPCodeImage1Raster, and the others work alike. Bitmap
// has no scaled pair here, so kBitmap does not reach scaled_block.
KV_UNSCALED_EMITTERS(Image1, EFamily::kBits)
KV_UNSCALED_EMITTERS(Image8, EFamily::kBytes)
KV_UNSCALED_EMITTERS(Image2, EFamily::kPairs)
KV_UNSCALED_EMITTERS(Image24, EFamily::kWords)
KV_UNSCALED_EMITTERS(Bitmap, EFamily::kBitmap)
KV_SCALED_EMITTERS(ScaledImage1, EFamily::kBits)
KV_SCALED_EMITTERS(ScaledImage8, EFamily::kBytes)
KV_SCALED_EMITTERS(ScaledImage2, EFamily::kPairs)
KV_SCALED_EMITTERS(ScaledImage24, EFamily::kWords)

#undef KV_UNSCALED_EMITTERS
#undef KV_SCALED_EMITTERS

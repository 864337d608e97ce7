// Image, scaled-image and bitmap entries: they point into pixels kept alive until the page ends
// and hand one block to the spread of their data kind.
#include "FrontEnd/CPcode.h"

#include "Raster/CGBand.h"
#include "Raster/ImageSpread.h"

#include <algorithm>

namespace {

// Gates the flattening pass: callers run it after a tone spread only when the environment's
// ropCode is one of these three values. With any other code the pixels stay exactly as the spread
// left them.
bool flattening_rop(uint8_t code)
{
    return code == 0xCC || code == 0xEE || code == 0x88;
}

// Flattens the entry's area of the band, cut to the band.
void flatten_rgbx(CGBand* b, CRGBXEnvironment* e, uint32_t row, uint32_t x, uint32_t w, uint32_t h)
{
    // This test must come before the clamping below: the subtractions are unsigned, so an x past
    // the band's width or a row past its lines would wrap to a huge remaining size, and the
    // reduction would run outside the band.
    if (x >= uint32_t(b->width) || row >= uint32_t(b->lines)) {
        return;
    }
    // Cuts the area at the right edge. With a band 100 wide, x = 90 and w = 20, the remaining
    // width is 10, so w becomes 10.
    w = std::min(w, uint32_t(b->width) - x);
    h = std::min(h, uint32_t(b->lines) - row);
    // Pixels are addressed here as whole words, so the row step is rowWords and x counts words.
    // The size_t cast widens the row product before it is added to the pointer.
    auto* area = reinterpret_cast<unsigned int*>(b->pixels) + size_t(row) * b->rowWords + x;
    // A quantization of 600 selects the 4x4 reduction and any other value the 2x2 one. Callers
    // have already excluded 0, which means no flattening.
    if (e->quantization == 600) {
        BR_Reduction4x4inBand(int(w), int(h), b->rowWords, area, e->tolerance);
    } else {
        BR_Reduction2x2inBand(int(w), int(h), b->rowWords, area, e->tolerance);
    }
}

// Gray counterpart of flatten_rgbx, with the same cut to the band but one byte per pixel: the
// offset uses rowBytes and x is a byte count.
void flatten_gray(CGBand* b, CGrayEnvironment* e, uint32_t row, uint32_t x, uint32_t w, uint32_t h)
{
    // Rejects a start outside the band first, because the unsigned subtractions below would
    // otherwise wrap.
    if (x >= uint32_t(b->width) || row >= uint32_t(b->lines)) {
        return;
    }
    w = std::min(w, uint32_t(b->width) - x);
    h = std::min(h, uint32_t(b->lines) - row);
    auto* area = b->pixels + size_t(row) * b->rowBytes + x;
    if (e->quantization == 600) {
        BR_Reduction4x4GrayinBand(int(w), int(h), b->rowBytes, area, e->tolerance);
    } else {
        BR_Reduction2x2GrayinBand(int(w), int(h), b->rowBytes, area, e->tolerance);
    }
}

// The interpolating spreads' work rows, (lines + 2) x rowWords x 8 bytes, held by the band
// raster from one scaled block to the next instead of allocated for each.
unsigned char* interpolation_rows(CGBand* b)
{
    // Computed in 64 bits so that an oversized product is seen before it is narrowed for
    // WorkBuffer. For 126 lines and 5000 words a row this is 128 * 5000 * 8 = 5,120,000 bytes.
    // Callers turn a null result into kIMMDNoMemory.
    const uint64_t bytes = uint64_t(b->lines + 2) * uint64_t(b->rowWords) * 8u;
    return bytes <= 0xFFFFFFFFu ? b->WorkBuffer(uint32_t(bytes)) : nullptr;
}

// The interpolating spreads draw a scaled block only where no flattening or pattern follows.
bool interpolates(const CGBand* b, const CEnvironment* e)
{
    // Requiring quantization 0 makes interpolation and the flattening pass exclude each other,
    // since the scaled entries flatten only when it is non-zero.
    return (b->capabilityFlags & kCapInterpolate) != 0 && e->quantization == 0 &&
           e->patternKind == 0;
}

// The spreads that every image entry makes of its data kind; `tone` draws the continuous-tone
// kinds, where the plain and the scaled entry differ, and returns a status.
template <class Tone>
uint16_t spread_rgbx(CGBand* b, CRGBXEnvironment* e, const SPImage& s, uint8_t dataKind, Tone tone)
{
    // Any non-zero alphaMode picks the alpha variant here, while the 0x90 and 0xB0 kinds below ask
    // for exactly 1.
    const bool alpha = e->alphaMode != 0;
    uint32_t kind = kKindImage;
    // Only the high four bits choose the spread; the low four carry the compression. A dataKind of
    // 0x42 is therefore handled as 0x40.
    switch (dataKind & 0xF0) {
    case 0x00:
        alpha ? imBitmapSpread_A(b, e, &s) : imBitmapSpread(b, e, &s);
        // One-bit data is recorded in the band as graphics, the other kinds as image.
        kind = kKindGraphics;
        break;
    case 0x40:
    case 0x50:
        // A failing tone leaves at once, before drawn and kinds are touched, so the band isn't
        // marked for a block that reported an error.
        if (const uint16_t status = tone(alpha); status != 0) {
            return status;
        }
        break;
    case 0x80:
        alpha ? imIndexImageSpread_A2(b, e, &s, b->capabilityFlags)
              : imIndexImageSpread(b, e, &s, b->capabilityFlags);
        break;
    case 0x90:
        // Draws only in alphaMode 1. In other modes the spread is skipped, but the entry still
        // succeeds and the band is still marked as drawn.
        if (e->alphaMode == 1) imIndexImageSpread_A(b, e, &s, b->capabilityFlags);
        break;
    case 0xB0:
        if (e->alphaMode == 1) imImageSpread_A(b, e, &s, b->capabilityFlags);
        break;
    default:
        return kIMMDBadArgument;
    }
    b->drawn = 1;
    b->kinds |= kind;
    return 0;
}

// Same scheme as spread_rgbx with the gray data kinds: tone handles 0x20 and 0x30 instead of 0x40
// and 0x50. Every successful kind, one-bit data included, is recorded as kKindGray.
template <class Tone>
uint16_t spread_gray(CGBand* b, CGrayEnvironment* e, const SPImage& s, uint8_t dataKind, Tone tone)
{
    const bool alpha = e->alphaMode != 0;
    switch (dataKind & 0xF0) {
    case 0x00:
        alpha ? imBitmapSpreadGray_A(b, e, &s) : imBitmapSpreadGray(b, e, &s);
        break;
    case 0x20:
    case 0x30:
        // As in the colour version, an error returns before the band is marked.
        if (const uint16_t status = tone(alpha); status != 0) {
            return status;
        }
        break;
    case 0x80:
        alpha ? imIndexImageSpreadGray_A2(b, e, &s, b->capabilityFlags)
              : imIndexImageSpreadGray(b, e, &s, b->capabilityFlags);
        break;
    case 0x90:
        if (e->alphaMode == 1) imIndexImageSpreadGray_A(b, e, &s, b->capabilityFlags);
        break;
    case 0xD0:
        if (e->alphaMode == 1) imImageSpreadGray_A(b, e, &s, b->capabilityFlags);
        break;
    default:
        return kIMMDBadArgument;
    }
    b->drawn = 1;
    b->kinds |= kKindGray;
    return 0;
}

// The block of an entry drawn at its source's size (images and bitmaps).
template <class Entry>
SPImage unscaled_block(const Entry& entry)
{
    // Zero-initialised, so the fields not set here, such as the scaled entry's source offsets,
    // reach the spread as zero. The caller adds what is specific to its own entry type.
    SPImage s{};
    s.row = entry.row;
    s.x = entry.x;
    s.data = static_cast<const uint8_t*>(entry.pixels);
    s.rows = entry.rows;
    s.width = entry.width;
    s.srcRows = entry.srcRows;
    s.srcWidth = entry.srcWidth;
    s.rowBytes = entry.rowBytes;
    return s;
}

// An image block placed at its own size. The entry keeps a copy of the position and sizes but only
// a pointer to the pixels, so those must outlive it. Row counts are 8-bit, which limits one entry
// to 255 rows.
class CPcodeImage : public CPcode {
public:
    CPcodeImage(const PcodeSetsBBA& pos, uint16_t w, uint8_t r, uint16_t sw, uint8_t sr,
                uint16_t rb, uint8_t kind, uint8_t imageKind, void* px)
        : row(pos.row), x(pos.x), width(w), rows(r), srcWidth(sw), srcRows(sr), rowBytes(rb),
          dataKind(kind), sourceKind(imageKind == 224 ? 224 : 32), pixels(px)
    {
    }
    uint8_t GetOPcode() const override { return kOpImage; }
    uint32_t GetSize() const override { return 8; }

    SPImage Block() const
    {
        SPImage s = unscaled_block(*this);
        s.sourceKind = sourceKind;
        return s;
    }

    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        const SPImage s = Block();
        // The lambda captures by reference, which works because spread_rgbx calls it before
        // returning, while s and e are still alive.
        return spread_rgbx(b, e, s, dataKind, [&](bool alpha) -> uint16_t {
            alpha ? imImageSpread_A2(b, e, &s, b->capabilityFlags)
                  : imImageSpread(b, e, &s, b->capabilityFlags);
            // Flattening runs after the spread because it works on pixels already in the band. It
            // is limited to kind 0x40 without alpha, so 0x50 keeps its spread result, and blocks
            // under 2 pixels wide or 2 rows high are left alone.
            if (!alpha && (dataKind & 0xF0) == 0x40 && e->quantization != 0 && width >= 2 &&
                rows >= 2 && flattening_rop(e->ropCode)) {
                flatten_rgbx(b, e, row, x, width, rows);
            }
            return 0;
        });
    }

    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        const SPImage s = Block();
        return spread_gray(b, e, s, dataKind, [&](bool alpha) -> uint16_t {
            alpha ? imImageSpreadGray_A2(b, e, &s, b->capabilityFlags)
                  : imImageSpreadGray(b, e, &s, b->capabilityFlags);
            // The gray form of the same condition: kind 0x20 is flattened, 0x30 is not.
            if (!alpha && (dataKind & 0xF0) == 0x20 && e->quantization != 0 && width >= 2 &&
                rows >= 2 && flattening_rop(e->ropCode)) {
                flatten_gray(b, e, row, x, width, rows);
            }
            return 0;
        });
    }

    // Does nothing and leaves drawn unset, unlike the bitmap entry, which does draw in this pass.
    uint16_t PseudoSpreadCode(CGBand*) override { return 0; }

    uint8_t row;
    uint16_t x;
    uint16_t width;
    uint8_t rows;
    uint16_t srcWidth;
    uint8_t srcRows;
    uint16_t rowBytes;
    uint8_t dataKind;
    uint8_t sourceKind;
    void* pixels;   // not owned: registered with the page's source buffers
};

// An image block with separate source and target sizes, a source offset and its own scale factors.
// The scale travels to the spreads through the band's environment, not through the block, so
// SpreadCode and SpreadCodeGray wrap Spread and SpreadGray to set and reset it.
class CPcodeScaledImage : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpScaledImage; }
    uint32_t GetSize() const override { return 16; }

    SPImage Block() const
    {
        SPImage s{};
        s.row = row;
        s.x = x;
        s.srcX = uint32_t(srcX);
        s.srcY = uint32_t(srcY);
        s.data = static_cast<const uint8_t*>(pixels);
        s.rows = uint32_t(rows);
        s.width = uint32_t(width);
        s.srcRows = uint32_t(srcRows);
        s.srcWidth = uint32_t(srcWidth);
        s.rowBytes = uint32_t(rowBytes);
        // Fixed at 32 here, whereas the plain image entry can also pass 224.
        s.sourceKind = 32;
        s.originX = originX;
        s.originY = originY;
        s.pieceX = pieceX;
        s.pieceY = pieceY;
        return s;
    }

    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        // The environment belongs to the band and is shared with other entries, so the scale must
        // be in place before the spread and taken out afterwards.
        e->scaleX = scaleX;
        e->scaleY = scaleY;
        const uint16_t result = Spread(b, e);
        // Resets both factors to 0x10000, the same value the entry's fields default to. The status
        // is held in result first, so the reset also happens when the spread fails; otherwise this
        // block's scale would remain in the environment.
        e->scaleX = e->scaleY = 0x10000;
        return result;
    }

    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        e->scaleX = scaleX;
        e->scaleY = scaleY;
        const uint16_t result = SpreadGray(b, e);
        // As in colour, the gray environment gets its default scale back on success and on failure
        // alike.
        e->scaleX = e->scaleY = 0x10000;
        return result;
    }

    uint16_t PseudoSpreadCode(CGBand*) override { return 0; }

    uint16_t Spread(CGBand* b, CRGBXEnvironment* e)
    {
        const SPImage s = Block();
        return spread_rgbx(b, e, s, dataKind, [&](bool alpha) -> uint16_t {
            // Alpha is decided first, so a block with alpha isn't interpolated even when the band
            // has the capability.
            if (alpha) {
                imImageSpread_A2(b, e, &s, b->capabilityFlags);
            } else if (interpolates(b, e)) {
                unsigned char* work = interpolation_rows(b);
                if (work == nullptr) {
                    // Reaches SpreadCode through spread_rgbx, which then leaves drawn and kinds
                    // unchanged.
                    return kIMMDNoMemory;
                }
                imHIImageSpread(b, e, &s, work, b->capabilityFlags);
            } else {
                imImageSpread(b, e, &s, b->capabilityFlags);
            }
            // Both factors must be below 0x20000: a block at 0x18000 by 0x18000 can be flattened,
            // one at 0x18000 by 0x20000 is not.
            if (!alpha && e->quantization != 0 && scaleX < 0x20000 && scaleY < 0x20000 &&
                flattening_rop(e->ropCode)) {
                flatten_rgbx(b, e, row, x, uint32_t(width), uint32_t(rows));
            }
            return 0;
        });
    }

    uint16_t SpreadGray(CGBand* b, CGrayEnvironment* e)
    {
        const SPImage s = Block();
        return spread_gray(b, e, s, dataKind, [&](bool alpha) -> uint16_t {
            if (alpha) {
                imImageSpreadGray_A2(b, e, &s, b->capabilityFlags);
            } else if (interpolates(b, e)) {
                // The work rows belong to the band, so this entry doesn't free them, and a later
                // scaled block can be given the same memory.
                unsigned char* work = interpolation_rows(b);
                if (work == nullptr) {
                    return kIMMDNoMemory;
                }
                imHIImageSpreadGray(b, e, &s, work, b->capabilityFlags);
            } else {
                imImageSpreadGray(b, e, &s, b->capabilityFlags);
            }
            if (!alpha && (dataKind & 0xF0) == 0x20 && e->quantization != 0 && width >= 2 &&
                rows >= 2 && flattening_rop(e->ropCode)) {
                flatten_gray(b, e, row, x, uint32_t(width), uint32_t(rows));
            }
            return 0;
        });
    }

    // The maker creates the entry empty and fills it field by field, so these defaults describe an
    // empty block at unchanged scale.
    uint8_t row = 0;
    uint16_t x = 0;
    int32_t srcX = 0, srcY = 0, width = 0, rows = 0, srcWidth = 0, srcRows = 0, rowBytes = 0;
    uint8_t dataKind = 0;
    int32_t scaleX = 0x10000, scaleY = 0x10000;
    void* pixels = nullptr;   // not owned
    int32_t originX = 0, originY = 0, pieceX = 0, pieceY = 0;
};

// A block drawn by the font spreads. It carries no data kind, so it bypasses spread_rgbx and
// spread_gray and marks the band itself.
class CPcodeBitmap : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpBitmap; }
    uint32_t GetSize() const override { return 8; }

    SPImage Block() const
    {
        SPImage s = unscaled_block(*this);
        // Adds the ink row range to the common block; the image entries leave these two fields at
        // zero.
        s.inkFirst = ink.first;
        s.inkLast = ink.last;
        return s;
    }

    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        const SPImage s = Block();
        e->alphaMode != 0 ? imFontSpread_A(b, e, &s) : imFontSpread(b, e, &s);
        b->drawn = 1;
        // Recorded as text, which keeps it apart from the graphics and image marks that
        // spread_rgbx sets.
        b->kinds |= kKindText;
        return 0;
    }

    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        const SPImage s = Block();
        e->alphaMode != 0 ? imFontSpreadGray_A(b, e, &s) : imFontSpreadGray(b, e, &s);
        b->drawn = 1;
        b->kinds |= kKindGray;
        return 0;
    }

    // Draws with the gray environment and the plain font spread whatever the alphaMode. It sets
    // drawn but leaves kinds alone, so this pass doesn't record the band as holding gray or text.
    uint16_t PseudoSpreadCode(CGBand* b) override
    {
        const SPImage s = Block();
        imFontSpreadGray(b, b->GrayEnv(), &s);
        b->drawn = 1;
        return 0;
    }

    uint8_t row = 0;
    uint16_t x = 0;
    uint16_t width = 0;
    uint8_t rows = 0;
    uint16_t srcWidth = 0;
    uint8_t srcRows = 0;
    uint16_t rowBytes = 0;
    uint8_t compression = 0;
    void* pixels = nullptr;   // not owned: glyph cache bitmaps or registered source buffers
    PcodeInkRows ink;
};

}  // namespace

uint16_t CPcodeManager::MakePcodeImage(PcodeSetsBBA* position, unsigned short width,
                                       unsigned char rows, unsigned short srcWidth,
                                       unsigned char srcRows, unsigned short rowBytes,
                                       PcodeDataType dataType, IMMDCMPType compression,
                                       unsigned char imageKind, void* pixels)
{
    return AddPcode(new CPcodeImage(*position, width, rows, srcWidth, srcRows, rowBytes,
                                    static_cast<uint8_t>(dataType | (compression & 0x0F)),
                                    imageKind, pixels),
                    true);
}

uint16_t CPcodeManager::MakePcodeScaledImage(PcodeSetsBBA* position, int srcX, int srcY,
                                             int width, int rows, int srcWidth, int srcRows,
                                             int rowBytes, PcodeDataType dataType,
                                             IMMDCMPType compression, int scaleX, int scaleY,
                                             void* pixels)
{
    auto* e = new CPcodeScaledImage();
    if (e != nullptr) {
        e->row = position->row;
        e->x = position->x;
        e->srcX = srcX;
        e->srcY = srcY;
        e->width = width;
        e->rows = rows;
        e->srcWidth = srcWidth;
        e->srcRows = srcRows;
        e->rowBytes = rowBytes;
        e->dataKind = static_cast<uint8_t>(dataType | (compression & 0x0F));
        e->scaleX = scaleX;
        e->scaleY = scaleY;
        e->pixels = pixels;
        // Origin and piece come from the position record, along with row and x; the plain image
        // entry takes only row and x from it.
        e->originX = position->originX;
        e->originY = position->originY;
        e->pieceX = position->pieceX;
        e->pieceY = position->pieceY;
    }
    return AddPcode(e, true);
}

uint16_t CPcodeManager::MakePcodeBitmap(PcodeSetsBBA* position, unsigned short width,
                                        unsigned char rows, unsigned short srcWidth,
                                        unsigned char srcRows, unsigned short rowBytes,
                                        IMMDCMPType compression, void* pixels,
                                        PcodeInkRows ink)
{
    auto* e = new CPcodeBitmap();
    if (e != nullptr) {
        e->row = position->row;
        e->x = position->x;
        e->width = width;
        e->rows = rows;
        e->srcWidth = srcWidth;
        e->srcRows = srcRows;
        e->rowBytes = rowBytes;
        e->compression = compression;
        e->pixels = pixels;
        e->ink = ink;
    }
    // The status of AddPcode is the maker's result, so a caller learns here whether the entry was
    // added.
    return AddPcode(e, true);
}

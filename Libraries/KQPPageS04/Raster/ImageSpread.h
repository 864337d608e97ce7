// The image, 1-bit image, glyph and block-flattening spreads that image entries call, with their
// alpha forms.
#pragma once

#include "FrontEnd/CPcode.h"
#include "Raster/CGBand.h"

#include <algorithm>

void imBitmapSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block);
void imBitmapSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block);
void imBitmapSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block);
void imBitmapSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block);

void imImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block, unsigned int flags);
void imImageSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                     unsigned int flags);
void imImageSpread_A2(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                      unsigned int flags);
void imImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                       unsigned int flags);
void imImageSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                         unsigned int flags);
void imImageSpreadGray_A2(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                          unsigned int flags);

void imIndexImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                        unsigned int flags);
void imIndexImageSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                          unsigned int flags);
void imIndexImageSpread_A2(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                           unsigned int flags);
void imIndexImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                            unsigned int flags);
void imIndexImageSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                              unsigned int flags);
void imIndexImageSpreadGray_A2(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                               unsigned int flags);

void imHIImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                     unsigned char* work, unsigned int flags);
void imHIImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                         unsigned char* work, unsigned int flags);

// The unscaled 1-bit alpha workers that glyphs paint through: set bits blend the srcFGA colour
// with the given alpha (RGBX: and the given tag word); clear bits are left alone.
void BitmapChannelT(CGBand* band, CRGBXEnvironment* env, const SPImage* block, uint8_t alpha,
                    uint32_t tag);
void G_BitmapChannelT(CGBand* band, CGrayEnvironment* env, const SPImage* block, uint8_t alpha);

void imFontSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block);
void imFontSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block);
void imFontSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block);
void imFontSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block);
// The solid-colour halves of the two plain glyph spreads.
void FontWithSolidPattern(CGBand* band, CRGBXEnvironment* env, const SPImage* block);
void FontWithSolidPatternGray(CGBand* band, CGrayEnvironment* env, const SPImage* block);

// 16.16 division: (a << 16) / b on 64 bits, the low 32 bits; -1 for a zero divisor.
int FX32Div(int a, int b);

// Quarter tests of block flattening: 1 uniform, 2 flat within the tolerance, 0 otherwise.
int Check2x2(int* top, int* bottom, int tolerance);
int gCheck2x2(unsigned char* top, unsigned char* bottom, int tolerance);
void BR_Reduction2x2inBand(int w, int h, int pitch, unsigned int* area, int tolerance);
void BR_Reduction4x4inBand(int w, int h, int pitch, unsigned int* area, int tolerance);
void BR_Reduction2x2GrayinBand(int w, int h, int pitch, unsigned char* area, int tolerance);
void BR_Reduction4x4GrayinBand(int w, int h, int pitch, unsigned char* area, int tolerance);

// Shared by the plain and the alpha spreads: a block scales its source unless both factors are
// 1.0 (16.16), and every dispatcher widens a drawn box by the block's area, painted or not.
inline bool IsScaledBlock(const CEnvironment* e)
{
    return e->scaleX != 0x10000 || e->scaleY != 0x10000;
}

inline void WidenByBlock(CBoundingBox* box, const SPImage* s)
{
    box->Widen(int32_t(s->x), int32_t(s->x + s->width - 1), int32_t(s->row),
               int32_t(s->row + s->rows - 1));
}

// Nothing of a block is painted: no source, no area, or an area that starts below or right of
// the band.
inline bool BlockMissesBand(const CGBand* band, const SPImage* s)
{
    return s->srcWidth == 0 || s->srcRows == 0 || s->data == nullptr || s->rows == 0 ||
           s->width == 0 || s->row >= uint32_t(band->lines) || s->x >= uint32_t(band->width);
}

// A block's destination and source cut to the band, into either spread family's record: no
// entry writes outside the band.
template <template <class> class Record, class Px>
inline void CutBlockToBand(CGBand* band, const SPImage* s, size_t sampleBytes, Record<Px>* b)
{
    b->rows = std::min(s->rows, uint32_t(band->lines) - s->row);
    b->width = std::min(s->width, uint32_t(band->width) - s->x);
    b->pitch = sizeof(Px) == 4 ? band->rowWords : band->rowBytes;
    b->dst = reinterpret_cast<Px*>(band->pixels) + size_t(s->row) * size_t(b->pitch) + s->x;
    b->data = s->data;
    b->srcPitchBytes = sampleBytes == 0 ? size_t(s->rowBytes) : size_t(s->rowBytes) * sampleBytes;
    b->srcRows = s->srcRows;
    b->srcWidth = s->srcWidth;
}

// The alpha image spreads: direct-colour, indexed and 1-bit blocks composited source over band.
// One walk serves every family; a source policy gives each sample its colour and own alpha, an
// alpha rule (own, constant, key, or the two fixed colours of a 1-bit image) gives the alpha it
// is blended with, and the walk (unscaled, or scaled by source covers) is chosen once a block.
#include "Raster/CBlend.h"
#include "Raster/ImageSpread.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

enum ERule { kOwn, kConstOwn, kConst, kKeyOwn, kKey, kBitsOpaque, kBitsClear };

template <class Px>
struct ABlock {
    Px* dst;         // band pixel of the block's first row and column
    int32_t pitch;   // band pixels a row
    uint32_t rows, width;   // cut to the band
    const uint8_t* data;
    size_t srcPitchBytes;
    uint32_t srcRows, srcWidth;
    uint32_t srcX, srcY;
    uint32_t scaleX, scaleY;
    int64_t phaseX, phaseY;
    uint32_t bitBase;   // 1-bit: bit index of source column 0 (unscaled) or srcX (scaled)
    const uint32_t* palette;
    uint32_t c, k;
    IMMDColorMask key[3];   // grey uses key[0]
    Px fg, bg;
    uint8_t afg, abg;
    uint32_t tag;
};

struct RGBXSamples {
    using Px = uint32_t;
    static constexpr size_t kBytes = 4;
    static void Get(const ABlock<Px>&, const uint8_t* row, uint32_t c, Px* colour, uint32_t* own)
    {
        uint32_t w;
        std::memcpy(&w, row + size_t(c) * 4, 4);
        *colour = w & 0xFFFFFFu;
        *own = w >> 24;
    }
};
struct GreyAlphaSamples {
    using Px = uint8_t;
    static constexpr size_t kBytes = 2;
    static void Get(const ABlock<Px>&, const uint8_t* row, uint32_t c, Px* colour, uint32_t* own)
    {
        *colour = row[size_t(c) * 2];
        *own = row[size_t(c) * 2 + 1];
    }
};
struct GreySamples {
    using Px = uint8_t;
    static constexpr size_t kBytes = 1;
    static void Get(const ABlock<Px>&, const uint8_t* row, uint32_t c, Px* colour, uint32_t* own)
    {
        *colour = row[c];
        *own = 255;
    }
};
// Palette words hold red, green, blue and alpha from the low byte; grey pages read byte 0.
struct IndexRGBXSamples {
    using Px = uint32_t;
    static constexpr size_t kBytes = 1;
    static void Get(const ABlock<Px>& b, const uint8_t* row, uint32_t c, Px* colour,
                    uint32_t* own)
    {
        const uint32_t e = b.palette[row[c]];
        *colour = e & 0xFFFFFFu;
        *own = e >> 24;
    }
};
struct IndexGreySamples {
    using Px = uint8_t;
    static constexpr size_t kBytes = 1;
    static void Get(const ABlock<Px>& b, const uint8_t* row, uint32_t c, Px* colour,
                    uint32_t* own)
    {
        const uint32_t e = b.palette[row[c]];
        *colour = uint8_t(e);
        *own = e >> 24;
    }
};
template <class P>
struct BitSamples {
    using Px = P;
    static constexpr size_t kBytes = 0;
};

inline uint32_t bit_at(const uint8_t* row, uint32_t i)
{
    return (row[i >> 3] >> (7 - (i & 7))) & 1u;
}

// Colour and alpha of source column c; false leaves the pixel alone (a clear bit over a
// transparent background).
template <class Src, int R>
inline bool sample(const ABlock<typename Src::Px>& b, const uint8_t* row, uint32_t c,
                   typename Src::Px* colour, uint32_t* a)
{
    if constexpr (R == kBitsOpaque || R == kBitsClear) {
        const bool set = bit_at(row, b.bitBase + c) != 0;
        if constexpr (R == kBitsClear) {
            if (!set) return false;
        }
        *colour = set ? b.fg : b.bg;
        *a = set ? b.afg : b.abg;
        return true;
    } else {
        uint32_t own;
        Src::Get(b, row, c, colour, &own);
        if constexpr (R == kOwn) {
            *a = own;
        } else if constexpr (R == kConstOwn) {
            *a = AlphaProduct(own, b.c);
        } else if constexpr (R == kConst) {
            *a = b.c;
        } else if constexpr (R == kKeyOwn) {
            *a = InColorKey(*colour, b.key) ? AlphaProduct(own, b.k) : own;
        } else {
            *a = InColorKey(*colour, b.key) ? b.k : 255;
        }
        return true;
    }
}

// The band keeps no alpha plane: getAlpha reads 255 and setAlpha stores nothing, so the
// coordinates only matter to the two calls.
template <class Px>
inline void blend_px(CBlend& blend, Px* d, Px colour, uint32_t a, uint32_t tag, int32_t x,
                     int32_t y)
{
    const uint8_t da = CGBand::getAlpha(x, y);
    if constexpr (sizeof(Px) == 4) {
        *d = blend.Blender(colour, uint8_t(a), *d, da, tag);
    } else {
        (void)tag;
        *d = blend.Blender(colour, uint8_t(a), *d, da);
    }
    CGBand::setAlpha(x, y, blend.alpha);
}

template <class Src, int R>
void unscaled(CGBand* band, const ABlock<typename Src::Px>& b)
{
    using Px = typename Src::Px;
    CBlend& blend = band->blend;
    const uint32_t lastCol = b.srcWidth - 1;
    for (uint32_t i = 0; i < b.rows; ++i) {
        Px* d = b.dst + size_t(i) * size_t(b.pitch);
        const uint8_t* srow = b.data + size_t(std::min(i, b.srcRows - 1)) * b.srcPitchBytes;
        uint32_t j = 0;
        if constexpr (R == kBitsClear) {
            // Whole source bytes: 0x00 skips eight pixels, 0xFF paints eight without bit tests.
            const uint32_t direct = std::min(b.width, b.srcWidth);
            while (j < direct) {
                const uint32_t bit = b.bitBase + j;
                if ((bit & 7) == 0 && j + 8 <= direct) {
                    const uint8_t v = srow[bit >> 3];
                    if (v == 0x00) {
                        j += 8;
                        continue;
                    }
                    if (v == 0xFF) {
                        for (uint32_t n = 0; n < 8; ++n, ++j) {
                            blend_px(blend, d + j, b.fg, b.afg, b.tag, int32_t(j), int32_t(i));
                        }
                        continue;
                    }
                }
                if (bit_at(srow, bit) != 0) {
                    blend_px(blend, d + j, b.fg, b.afg, b.tag, int32_t(j), int32_t(i));
                }
                ++j;
            }
        }
        for (; j < b.width; ++j) {
            Px colour = 0;
            uint32_t a = 0;
            if (sample<Src, R>(b, srow, std::min(j, lastCol), &colour, &a)) {
                blend_px(blend, d + j, colour, a, b.tag, int32_t(j), int32_t(i));
            }
        }
    }
}

// Destination pixels covered before source index n: (n * scale) >> 16 in 64 bits, as source
// indices times the scale pass 2^32 on large images.
inline int64_t covered(uint32_t n, uint32_t scale)
{
    return int64_t((uint64_t(n) * scale) >> 16);
}

// Scaled walk: source index r covers covered(r + 1) - covered(r) destination pixels, less the
// phase for the first; a phase beyond the first cover is carried into the next ones, so no cover
// goes negative. The last source row and column repeat to the block's end; the column limit is
// the image's width, never the row's padding.
template <class Src, int R>
void scaled(CGBand* band, const ABlock<typename Src::Px>& b)
{
    using Px = typename Src::Px;
    CBlend& blend = band->blend;
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    const uint32_t firstCol = b.srcX;
    const int64_t colBase = covered(firstCol, b.scaleX) + b.phaseX;
    uint32_t r = b.srcY;
    const int64_t rowBase = covered(r, b.scaleY) + b.phaseY;
    uint32_t i = 0;
    while (i < b.rows) {
        const int64_t rowEnd = r + 1 >= b.srcRows ? kAll : covered(r + 1, b.scaleY) - rowBase;
        const uint8_t* srow = b.data + size_t(r) * b.srcPitchBytes;
        for (; i < b.rows && int64_t(i) < rowEnd; ++i) {
            Px* d = b.dst + size_t(i) * size_t(b.pitch);
            uint32_t j = 0;
            for (uint32_t c = firstCol; j < b.width; ++c) {
                const int64_t colEnd =
                    c + 1 >= b.srcWidth ? kAll : covered(c + 1, b.scaleX) - colBase;
                if (int64_t(j) >= colEnd) {
                    continue;
                }
                Px colour = 0;
                uint32_t a = 0;
                const bool paint = sample<Src, R>(b, srow, c, &colour, &a);
                const uint32_t end = uint32_t(std::min<int64_t>(colEnd, b.width));
                for (; j < end; ++j) {
                    if (paint) {
                        blend_px(blend, d + j, colour, a, b.tag, int32_t(j), int32_t(i));
                    }
                }
            }
        }
        if (r + 1 >= b.srcRows) {
            break;
        }
        ++r;
    }
}

template <class Src, int R>
void walk(CGBand* band, const ABlock<typename Src::Px>& b, bool isScaled)
{
    isScaled ? scaled<Src, R>(band, b) : unscaled<Src, R>(band, b);
}

// The block set up from the band, the environment and the entry's record, cut to the band;
// false when nothing is to be painted.
template <class Px>
bool make_block(CGBand* band, const CEnvironment* env, const SPImage* s, size_t sampleBytes,
                ABlock<Px>* b)
{
    if (BlockMissesBand(band, s)) {
        return false;
    }
    if (IsScaledBlock(env) && (env->scaleX <= 0 || env->scaleY <= 0)) {
        return false;
    }
    *b = ABlock<Px>{};
    CutBlockToBand(band, s, sampleBytes, b);
    b->srcX = std::min(s->srcX, s->srcWidth - 1);
    b->srcY = std::min(s->srcY, s->srcRows - 1);
    b->scaleX = uint32_t(env->scaleX);
    b->scaleY = uint32_t(env->scaleY);
    // Phases below 0 would start before the first source index: they start at it.
    b->phaseX = std::max(env->offsetMask2, 0);
    b->phaseY = std::max(env->offsetMask1, 0);
    return true;
}

// Direct-colour and indexed dispatch: key alpha first, then the constant alpha, then the
// samples' own alpha (ownAlpha) or the plain spread (false returned).
template <class Src>
bool colour_block(CGBand* band, CEnvironment* env, const SPImage* s, unsigned int flags,
                  bool ownAlpha, uint32_t key, const IMMDColorMask* ranges, uint32_t tag,
                  const uint32_t* palette)
{
    WidenByBlock((flags & kCapRunMarks) != 0 ? &env->drawnBox2 : &env->drawnBox, s);
    const uint32_t c = env->constAlpha;
    if (key == 255 && c == 255 && !ownAlpha) {
        return false;
    }
    ABlock<typename Src::Px> b;
    if (!make_block(band, env, s, Src::kBytes, &b)) {
        return true;
    }
    b.palette = palette;
    b.tag = tag;
    b.c = c;
    b.k = key;
    std::copy(ranges, ranges + 3, b.key);
    const bool sc = IsScaledBlock(env);
    if (key != 255) {
        ownAlpha ? walk<Src, kKeyOwn>(band, b, sc) : walk<Src, kKey>(band, b, sc);
    } else if (c != 255) {
        ownAlpha ? walk<Src, kConstOwn>(band, b, sc) : walk<Src, kConst>(band, b, sc);
    } else {
        walk<Src, kOwn>(band, b, sc);
    }
    return true;
}

void rgbx_ranges(const CRGBXEnvironment* e, IMMDColorMask* m)
{
    m[0] = e->sourceKeyTable.red;
    m[1] = e->sourceKeyTable.green;
    m[2] = e->sourceKeyTable.blue;
}

void grey_ranges(const CGrayEnvironment* e, IMMDColorMask* m)
{
    m[0] = m[1] = m[2] = e->sourceKeyRange;
}

// The two colours of a 1-bit block and their alphas. A colour has an alpha of its own when its
// alpha byte is below 255 or, with the key alpha k in force, when it lies in the key range (then
// its alpha is k, for the foreground as for the background). False: the plain spread paints the
// block; *paint false: nothing is painted.
template <class Px>
bool bit_alphas(uint32_t c, uint32_t k, bool fgKeyed, bool bgKeyed, uint32_t fgOwn,
                uint32_t bgOwn, ABlock<Px>* b, bool* paint)
{
    bool hasFG, hasBG;
    uint32_t ofg = 255, obg = 255;
    if (k == 255) {
        hasFG = fgOwn != 255;
        hasBG = bgOwn != 255;
        ofg = fgOwn;
        obg = bgOwn;
    } else {
        hasFG = fgKeyed;
        hasBG = bgKeyed;
        ofg = obg = k;
    }
    const int n = int(hasFG) + int(hasBG);
    if (n == 2 || (n == 0 && c == 255)) {
        return false;
    }
    uint32_t afg, abg;
    if (n == 0) {
        afg = abg = c;
    } else if (c == 255) {
        afg = hasFG ? ofg : 255;
        abg = hasBG ? obg : 255;
    } else {
        // The colour without an alpha of its own takes the constant alpha once, as with n = 0.
        afg = hasFG ? AlphaProduct(ofg, c) : c;
        abg = hasBG ? AlphaProduct(obg, c) : c;
    }
    // A zero constant alpha, or a zero own alpha, paints nothing at all.
    *paint = c != 0 && !(hasFG && ofg == 0) && !(hasBG && obg == 0);
    b->afg = uint8_t(afg);
    b->abg = uint8_t(abg);
    return true;
}

template <class Px>
void bit_block(CGBand* band, CEnvironment* env, const SPImage* s, ABlock<Px>& b)
{
    const bool sc = IsScaledBlock(env);
    const uint32_t mask = env->byteMask & 7;
    if (sc) {
        // Column srcX is bit byteMask of the byte that holds it; a mask that would move the
        // columns outside the rows paints nothing (the emitters always send srcX mod 8).
        const int64_t shift = int64_t(mask) - int64_t(b.srcX & 7u);
        if (int64_t(b.srcWidth) - 1 + shift >= int64_t(s->rowBytes) * 8 ||
            int64_t(b.srcX) + shift < 0) {
            return;
        }
        b.bitBase = uint32_t(shift);
    } else {
        b.bitBase = mask;
    }
    if (env->srcBackOpaque == 1) {
        walk<BitSamples<Px>, kBitsOpaque>(band, b, sc);
    } else {
        walk<BitSamples<Px>, kBitsClear>(band, b, sc);
    }
}

template <class Px>
void bit_channel_t(CGBand* band, CEnvironment* env, const SPImage* s, Px fg, uint8_t alpha,
                   uint32_t tag)
{
    ABlock<Px> b;
    if (!make_block(band, env, s, 0, &b)) {
        return;
    }
    b.fg = fg;
    b.afg = alpha;
    b.tag = tag;
    b.bitBase = env->byteMask & 7;
    unscaled<BitSamples<Px>, kBitsClear>(band, b);
}

}  // namespace

void imImageSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                     unsigned int flags)
{
    IMMDColorMask m[3];
    rgbx_ranges(env, m);
    colour_block<RGBXSamples>(band, env, block, flags, true, env->sourceKeyTable.alpha, m,
                              env->tagWords[0], nullptr);
}

void imImageSpread_A2(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                      unsigned int flags)
{
    IMMDColorMask m[3];
    rgbx_ranges(env, m);
    if (!colour_block<RGBXSamples>(band, env, block, flags, false, env->sourceKeyTable.alpha, m,
                                   env->tagWords[0], nullptr)) {
        imImageSpread(band, env, block, flags);
    }
}

void imImageSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                         unsigned int flags)
{
    IMMDColorMask m[3];
    grey_ranges(env, m);
    colour_block<GreyAlphaSamples>(band, env, block, flags, true, env->sourceKeyAlpha, m, 0,
                                   nullptr);
}

void imImageSpreadGray_A2(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                          unsigned int flags)
{
    IMMDColorMask m[3];
    grey_ranges(env, m);
    if (!colour_block<GreySamples>(band, env, block, flags, false, env->sourceKeyAlpha, m, 0,
                                   nullptr)) {
        imImageSpreadGray(band, env, block, flags);
    }
}

namespace {

// Without a palette in the band there are no colours to blend: the block is left out (after
// widening the drawn box, as every dispatcher does).
bool left_out_without_palette(CEnvironment* env, const SPImage* block, unsigned int flags)
{
    if (env->palette != nullptr) {
        return false;
    }
    WidenByBlock((flags & kCapRunMarks) != 0 ? &env->drawnBox2 : &env->drawnBox, block);
    return true;
}

}  // namespace

void imIndexImageSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                          unsigned int flags)
{
    if (left_out_without_palette(env, block, flags)) {
        return;
    }
    IMMDColorMask m[3];
    rgbx_ranges(env, m);
    colour_block<IndexRGBXSamples>(band, env, block, flags, true, env->sourceKeyTable.alpha, m,
                                   env->tagWords[0], env->palette);
}

void imIndexImageSpread_A2(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                           unsigned int flags)
{
    if (left_out_without_palette(env, block, flags)) {
        return;
    }
    IMMDColorMask m[3];
    rgbx_ranges(env, m);
    if (!colour_block<IndexRGBXSamples>(band, env, block, flags, false,
                                        env->sourceKeyTable.alpha, m, env->tagWords[0],
                                        env->palette)) {
        imIndexImageSpread(band, env, block, flags);
    }
}

void imIndexImageSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                              unsigned int flags)
{
    if (left_out_without_palette(env, block, flags)) {
        return;
    }
    IMMDColorMask m[3];
    grey_ranges(env, m);
    colour_block<IndexGreySamples>(band, env, block, flags, true, env->sourceKeyAlpha, m, 0,
                                   env->palette);
}

void imIndexImageSpreadGray_A2(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                               unsigned int flags)
{
    if (left_out_without_palette(env, block, flags)) {
        return;
    }
    IMMDColorMask m[3];
    grey_ranges(env, m);
    if (!colour_block<IndexGreySamples>(band, env, block, flags, false, env->sourceKeyAlpha, m,
                                        0, env->palette)) {
        imIndexImageSpreadGray(band, env, block, flags);
    }
}

void imBitmapSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block)
{
    WidenByBlock(&env->drawnBox, block);
    ABlock<uint32_t> b;
    IMMDColorMask m[3];
    rgbx_ranges(env, m);
    const uint32_t fg = env->srcFGA & 0xFFFFFFu, bg = env->srcBGA & 0xFFFFFFu;
    bool paint = true;
    ABlock<uint32_t> alphas{};
    if (!bit_alphas(env->constAlpha, env->sourceKeyTable.alpha, InColorKey(fg, m), InColorKey(bg, m),
                    env->srcFGA >> 24, env->srcBGA >> 24, &alphas, &paint)) {
        imBitmapSpread(band, env, block);
        return;
    }
    if (!paint || !make_block(band, env, block, 0, &b)) {
        return;
    }
    b.fg = fg;
    b.bg = bg;
    b.afg = alphas.afg;
    b.abg = alphas.abg;
    b.tag = env->tagWords[1];
    bit_block(band, env, block, b);
}

void imBitmapSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block)
{
    WidenByBlock(&env->drawnBox, block);
    ABlock<uint8_t> b;
    const IMMDColorMask& m = env->sourceKeyRange;
    bool paint = true;
    ABlock<uint8_t> alphas{};
    if (!bit_alphas(env->constAlpha, env->sourceKeyAlpha, InColorMask(env->srcFGA, m),
                    InColorMask(env->srcBGA, m), env->srcFGAlpha, env->srcBGAlpha, &alphas,
                    &paint)) {
        imBitmapSpreadGray(band, env, block);
        return;
    }
    if (!paint || !make_block(band, env, block, 0, &b)) {
        return;
    }
    b.fg = env->srcFGA;
    b.bg = env->srcBGA;
    b.afg = alphas.afg;
    b.abg = alphas.abg;
    bit_block(band, env, block, b);
}

void BitmapChannelT(CGBand* band, CRGBXEnvironment* env, const SPImage* block, uint8_t alpha,
                    uint32_t tag)
{
    bit_channel_t<uint32_t>(band, env, block, env->srcFGA & 0xFFFFFFu, alpha, tag);
}

void G_BitmapChannelT(CGBand* band, CGrayEnvironment* env, const SPImage* block, uint8_t alpha)
{
    bit_channel_t<uint8_t>(band, env, block, env->srcFGA, alpha, 0);
}

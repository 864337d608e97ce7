// The opaque image spreads: direct-colour (RGBX, grey), indexed and 1-bit image blocks painted
// into the band under the raster operations. One loop nest serves every family; a source policy
// turns a source sample into S, and the walk (unscaled or nearest-sample scaled), the pattern
// case, the operation's fast path and the tag mode are template arguments chosen once a block.
#include "Raster/ImageSpread.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Paints one image block into the band, pixel by pixel or by repeating the band row above. An
// entry goes to a family helper, which widens the drawn box and has make_block fill a Block with
// the cut area, source and tile. The helper then adds the raster function, tag, colours or
// palette, and the scaled axes when either factor is not 1.0. choose, by_op and by_pattern turn
// the run-time options into one spread_block instantiation, which works from the Block alone.
// make_block clears the record, so the helper's own fields must be set after it and before the
// walk runs.
enum EPat { kPatNone, kPatBitClear, kPatBitOpaque, kPatColour };   // kPatBitClear: transparent
enum EOp { kOpCopy, kOpXor, kOpGeneral };

// One axis of the scaled walk: source index of destination offset n is (v >> 16), plus 1 when
// the fraction of v = n * q exceeds t. v is taken in 64 bits: n * q passes 2^32 on large images.
struct Axis {
    // Source step for one destination pixel in 16.16, the reciprocal of the scale factor: 2.0
    // gives 0x8000.
    int64_t q;
    uint32_t t;
    uint32_t count;

    // Takes a 16.16 scale factor. Raising it to at least 3 keeps the reciprocal finite for a
    // factor of zero. sourceCount must not be 0, as Index clamps to count - 1.
    void Init(uint32_t f, uint32_t sourceCount)
    {
        const uint32_t s = f < 3 ? 3 : f;
        const uint32_t p = s & 0xFFFF0000u;
        // The whole part plus one sets the threshold; at the top of the range the addition is left
        // out, so it cannot wrap to 0.
        const uint32_t c = p >= 0x7FFF0000u ? p : p + 0x10000u;
        if (c < 0x20000u) {
            t = 0x8000;
        } else {
            const float k = float(c) * (1.0f / 65536.0f);
            // The threshold makes up for the truncated step. For factor 3.0, k is 4, t is 49152
            // and q is 21845: offset 2 gives v = 43690 and stays on index 0, while offset 3 gives
            // 65535, just short of 1.0, and the fraction above t lifts it to index 1.
            t = uint32_t((1.0f - 1.0f / k) * 65536.0f);
        }
        const float sf = float(s) * (1.0f / 65536.0f);
        q = int64_t((1.0f / sf) * 65536.0f);
        count = sourceCount;
    }
    uint32_t Index(int64_t v) const
    {
        uint64_t i = uint64_t(v) >> 16;
        if ((uint32_t(v) & 0xFFFFu) > t) {
            ++i;
        }
        // Offsets past the image's end repeat the last source row or column.
        return i >= count ? count - 1 : uint32_t(i);
    }
};

template <class Px>
struct Block {
    Px* dst;         // band pixel of the block's first row and column
    int32_t pitch;   // band pixels a row
    // row and x are band coordinates, kept to line the tile up with the band; rows and width are
    // already cut to it.
    uint32_t row, x, rows, width;
    const uint8_t* data;
    size_t srcPitchBytes;
    uint32_t srcRows, srcWidth;
    uint32_t bitBase;   // 1-bit unscaled: bit position of the first pixel
    Axis ax, ay;
    int64_t nx, ny;     // scaled: destination offsets of the block from the image's edges
    Px fg, bg;          // 1-bit images: the two source colours (RGBX with the tag)
    Px patFG, patBG;
    uint32_t X;
    const uint32_t* palette;
    RopFunc rop;
    GrayRopFunc grayRop;
    const uint8_t* tile;
    // tilePhase lies in 0 to tileHeight - 1, and tilePeriod is the number of tile columns used
    // before wrapping.
    int32_t tileHeight, tilePitchBytes, tilePhase, tilePeriod;
};

struct RGBXSample {
    using Px = uint32_t;
    static constexpr bool kBits = false;
    static constexpr size_t kBytes = 4;
    static Px Get(const Block<Px>&, const uint8_t* row, uint32_t c)
    {
        Px v;
        std::memcpy(&v, row + size_t(c) * 4, 4);
        return v;
    }
};
struct GreySample {
    using Px = uint8_t;
    static constexpr bool kBits = false;
    static constexpr size_t kBytes = 1;
    static Px Get(const Block<Px>&, const uint8_t* row, uint32_t c) { return row[c]; }
};
struct IndexRGBXSample {
    using Px = uint32_t;
    static constexpr bool kBits = false;
    static constexpr size_t kBytes = 1;
    static Px Get(const Block<Px>& b, const uint8_t* row, uint32_t c) { return b.palette[row[c]]; }
};
struct IndexGreySample {
    using Px = uint8_t;
    static constexpr bool kBits = false;
    static constexpr size_t kBytes = 1;
    static Px Get(const Block<Px>& b, const uint8_t* row, uint32_t c)
    {
        // Narrowing keeps the low byte of the palette word.
        return uint8_t(b.palette[row[c]]);   // the entry's first (red) byte
    }
};
template <class P>
struct BitSample {
    using Px = P;
    static constexpr bool kBits = true;
    // Zero tells CutBlockToBand that the source pitch is already in bytes; for the other policies
    // it is multiplied by the sample size.
    static constexpr size_t kBytes = 0;
    // The leftmost pixel is the high bit: column 10 is bit 5 of byte 1.
    static uint32_t Bit(const uint8_t* row, uint32_t c) { return (row[c >> 3] >> (7 - (c & 7))) & 1u; }
};

// Only the function pointer that fits the pixel size is called, so the other may be null. The grey
// form takes no tag.
template <class Px>
inline Px apply(const Block<Px>& b, Px S, Px P, Px D, uint32_t X)
{
    if constexpr (sizeof(Px) == 4) {
        return b.rop(S, P, D, X);
    } else {
        return b.grayRop(S, P, D);
    }
}

template <class Src, bool Scaled, int Pat, int Op, bool OwnTag, bool Opaque>
void spread_block(const Block<typename Src::Px>& b)
{
    using Px = typename Src::Px;
    constexpr bool rgbx = sizeof(Px) == 4;
    // Under a copy a row depends on its source row alone, so equal source rows copy the band
    // row above (rows beyond the source, or rows that the scaled walk maps to one source row).
    constexpr bool rowCopies = Op == kOpCopy && Pat != kPatBitClear && (!Src::kBits || Opaque);
    const uint32_t lastCol = b.srcWidth - 1;
    // No source row can have this index, so the first row is painted in full and the copy below
    // never reads above the block.
    uint32_t previous = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < b.rows; ++i) {
        Px* d = b.dst + size_t(i) * size_t(b.pitch);
        const uint32_t sr = Scaled ? b.ay.Index((b.ny + i) * b.ay.q)
                                   : (i < b.srcRows ? i : b.srcRows - 1);
        if constexpr (rowCopies) {
            if (sr == previous) {
                // The row above is already finished, tags included, so a run of equal source rows
                // can be copied one from the next.
                std::memcpy(d, d - b.pitch, size_t(b.width) * sizeof(Px));
                continue;
            }
            previous = sr;
        }
        const uint8_t* srow = b.data + size_t(sr) * b.srcPitchBytes;
        const uint8_t* trow = nullptr;
        int32_t tc = 0;
        if constexpr (Pat != kPatNone) {
            // The tile row follows the band row, not the block's first row, so neighbouring blocks
            // continue one pattern. With row 10, phase 3 and height 8, painting starts at tile row
            // 5.
            int32_t tr = int32_t((int64_t(b.row) + b.tilePhase + i) % b.tileHeight);
            trow = b.tile + size_t(tr) * size_t(b.tilePitchBytes);
            tc = int32_t(b.x % uint32_t(b.tilePeriod));
        }
        // Starting at the block's offset within the image lets a piece sample as if the whole
        // image were walked. Adding the integer step gives exactly n * q, with no drift.
        int64_t v = Scaled ? b.nx * b.ax.q : 0;
        for (uint32_t j = 0; j < b.width; ++j, ++d) {
            uint32_t sc;
            if constexpr (Scaled) {
                sc = b.ax.Index(v);
                v += b.ax.q;
            } else {
                // The column is clamped before the bit offset is added: with bitBase 3 and five
                // source columns, bits 3 to 7 are read and bit 7 then repeats.
                sc = (j < lastCol ? j : lastCol) + b.bitBase;
            }
            // Without a tile, or under a transparent one, the operation sees the pattern
            // foreground.
            Px P = b.patFG;
            bool paint = true;
            if constexpr (Pat == kPatBitClear || Pat == kPatBitOpaque) {
                const bool bit = ((trow[tc >> 3] >> (7 - (tc & 7))) & 1u) != 0;
                if constexpr (Pat == kPatBitClear) {
                    paint = bit;
                } else {
                    P = bit ? b.patFG : b.patBG;
                }
            } else if constexpr (Pat == kPatColour) {
                // Copying by bytes puts no alignment demand on the tile data.
                std::memcpy(&P, trow + size_t(tc) * sizeof(Px), sizeof(Px));
            }
            // The tile column must move on before the skips below, or an unpainted pixel would
            // shift the pattern for the rest of the row.
            if constexpr (Pat != kPatNone) {
                if (++tc == b.tilePeriod) {
                    tc = 0;
                }
            }
            Px S;
            if constexpr (Src::kBits) {
                const uint32_t bit = Src::Bit(srow, sc);
                if constexpr (!Opaque) {
                    // A clear bit over a transparent background leaves the band pixel as it is,
                    // whatever the operation.
                    if (bit == 0) {
                        continue;
                    }
                }
                S = bit != 0 ? b.fg : b.bg;
            } else {
                S = Src::Get(b, srow, sc);
            }
            if (!paint) {
                continue;
            }
            if constexpr (rgbx) {
                const uint32_t X = OwnTag ? (S & 0xFF000000u) : b.X;
                // A copy replaces the band pixel's tag byte with X, while xor changes the colour
                // bytes only and keeps the tag already there.
                if constexpr (Op == kOpCopy) {
                    *d = (S & 0xFFFFFFu) | X;
                } else if constexpr (Op == kOpXor) {
                    *d = (*d & 0xFF000000u) | ((*d ^ S) & 0xFFFFFFu);
                } else {
                    *d = apply<Px>(b, S, P, *d, X);
                }
            } else {
                if constexpr (Op == kOpCopy) {
                    *d = S;
                } else if constexpr (Op == kOpXor) {
                    *d = Px(*d ^ S);
                } else {
                    *d = apply<Px>(b, S, P, *d, 0);
                }
            }
        }
    }
}

template <class Src>
using Worker = void (*)(const Block<typename Src::Px>&);

// Folding the opaque and colour tiles into kPatNone for copy and xor also lets copies reuse the
// row above, which a transparent tile forbids.
template <class Src, bool Scaled, int Op, bool OwnTag, bool Opaque>
Worker<Src> by_pattern(int pat)
{
    if constexpr (Op != kOpGeneral) {
        // Copy and xor ignore P: only a transparent 1-bit tile changes what is painted.
        return pat == kPatBitClear ? spread_block<Src, Scaled, kPatBitClear, Op, OwnTag, Opaque>
                                   : spread_block<Src, Scaled, kPatNone, Op, OwnTag, Opaque>;
    } else {
        switch (pat) {
        case kPatBitClear: return spread_block<Src, Scaled, kPatBitClear, Op, OwnTag, Opaque>;
        case kPatBitOpaque: return spread_block<Src, Scaled, kPatBitOpaque, Op, OwnTag, Opaque>;
        case kPatColour: return spread_block<Src, Scaled, kPatColour, Op, OwnTag, Opaque>;
        default: return spread_block<Src, Scaled, kPatNone, Op, OwnTag, Opaque>;
        }
    }
}

template <class Src, bool Scaled, bool OwnTag, bool Opaque>
Worker<Src> by_op(int op, int pat)
{
    switch (op) {
    case kOpCopy: return by_pattern<Src, Scaled, kOpCopy, OwnTag, Opaque>(pat);
    case kOpXor: return by_pattern<Src, Scaled, kOpXor, OwnTag, Opaque>(pat);
    default: return by_pattern<Src, Scaled, kOpGeneral, OwnTag, Opaque>(pat);
    }
}

// Options a family cannot use are fixed here, which limits the instantiations: own tags exist only
// for unscaled RGBX samples, and a transparent background only for 1-bit sources.
template <class Src>
Worker<Src> choose(bool scaled, int op, int pat, bool ownTag, bool opaque)
{
    if constexpr (Src::kBits) {
        if (scaled) {
            return opaque ? by_op<Src, true, false, true>(op, pat)
                          : by_op<Src, true, false, false>(op, pat);
        }
        return opaque ? by_op<Src, false, false, true>(op, pat)
                      : by_op<Src, false, false, false>(op, pat);
    } else if constexpr (std::is_same_v<Src, RGBXSample>) {
        if (scaled) {
            return by_op<Src, true, false, true>(op, pat);
        }
        return ownTag ? by_op<Src, false, true, true>(op, pat)
                      : by_op<Src, false, false, true>(op, pat);
    } else {
        (void)ownTag;
        (void)opaque;
        return scaled ? by_op<Src, true, false, true>(op, pat)
                      : by_op<Src, false, false, true>(op, pat);
    }
}

// The block set up from the band, the environment and the entry's block record. False when
// nothing is to be painted. The block is cut to the band, so no entry writes outside it.
template <class Px, class Env>
bool make_block(CGBand* band, Env* env, const SPImage* s, size_t sampleBytes, Block<Px>* b,
                int* pat, int* op)
{
    // This must come before the cut: the cut subtracts row and x from the band's size unsigned,
    // and a block starting outside would wrap to a huge area. It also rules out empty sources,
    // whose last index would wrap.
    if (BlockMissesBand(band, s)) {
        return false;
    }
    *b = Block<Px>{};
    b->row = s->row;
    b->x = s->x;
    // Only the right and bottom are cut, so the block's first pixel still matches its first source
    // sample and its offsets in the image.
    CutBlockToBand(band, s, sampleBytes, b);
    b->patFG = Px(env->patFG);
    b->patBG = Px(env->patBG);
    // These two codes have inline paths in the walk; any other code calls the environment's raster
    // function for the pixels it paints.
    const uint8_t code = env->ropCode;
    *op = code == 0xCC ? kOpCopy : code == 0x66 ? kOpXor : kOpGeneral;
    *pat = kPatNone;
    // An incomplete pattern counts as none. The tests also keep zero out of the tile divisors used
    // here and in the walk.
    if (env->patternKind != 0 && env->patternData != nullptr && env->patternWidth > 0 &&
        env->patternHeight > 0 && env->patternPitch > 0) {
        // The pitch is counted in pixel-sized units even for a 1-bit tile: 2 means 8 bytes on an
        // RGBX band and 2 bytes on a grey one.
        const int32_t pitchBytes = env->patternPitch * int32_t(sizeof(Px));
        int32_t period = env->patternWidth;
        if (env->patternKind == 1) {
            *pat = env->patBackOpaque != 0 ? kPatBitOpaque : kPatBitClear;
            // The period may not run past the tile row: with a pitch of 8 bytes, a width of 100 is
            // cut to 64 bits.
            period = std::min(period, pitchBytes * 8);
        } else {
            *pat = kPatColour;
            period = std::min(period, env->patternPitch);
        }
        b->tile = static_cast<const uint8_t*>(env->patternData);
        b->tileHeight = env->patternHeight;
        b->tilePitchBytes = pitchBytes;
        // The remainder of a negative phase is negative in C++, so the height is added and the
        // remainder taken again: -3 with height 8 becomes 5.
        b->tilePhase = ((env->patternPhase % env->patternHeight) + env->patternHeight) %
                       env->patternHeight;
        b->tilePeriod = period;
    }
    return true;
}

// Sets the axes and the block's place in the scaled image, in destination pixels. With pieceX 100,
// originX 40 and factor 2.0, the first offset is 60 and source column 30 is read.
template <class Px, class Env>
void scaled_axes(Env* env, const SPImage* s, Block<Px>* b)
{
    b->ax.Init(uint32_t(env->scaleX), s->srcWidth);
    b->ay.Init(uint32_t(env->scaleY), s->srcRows);
    // Offsets below 0 would index before the image; the emitters never make them.
    b->nx = std::max<int64_t>(int64_t(s->pieceX) - s->originX, 0);
    b->ny = std::max<int64_t>(int64_t(s->pieceY) - s->originY, 0);
}

template <class Src>
void direct_rgbx(CGBand* band, CRGBXEnvironment* env, const SPImage* s, unsigned int flags,
                 const uint32_t* palette)
{
    // Widening comes before make_block, so a block that misses the band still counts. The flag
    // chooses which of the two boxes grows.
    WidenByBlock((flags & kCapRunMarks) != 0 ? &env->drawnBox2 : &env->drawnBox, s);
    Block<uint32_t> b;
    int pat = 0, op = 0;
    if (!make_block(band, env, s, Src::kBytes, &b, &pat, &op)) {
        return;
    }
    b.rop = env->rop;
    b.X = env->tagWords[0];
    b.palette = palette;
    const bool scaled = IsScaledBlock(env);
    if (scaled) {
        scaled_axes(env, s, &b);
    }
    // When one of these conditions fails, painted pixels take tagWords[0] instead of the sample's
    // top byte.
    const bool ownTag = !scaled && (flags & kCapOwnTags) != 0 && s->sourceKind == 224 &&
                        std::is_same_v<Src, RGBXSample>;
    choose<Src>(scaled, op, pat, ownTag, true)(b);
}

template <class Src>
void direct_grey(CGBand* band, CGrayEnvironment* env, const SPImage* s, unsigned int flags,
                 const uint32_t* palette)
{
    WidenByBlock((flags & kCapRunMarks) != 0 ? &env->drawnBox2 : &env->drawnBox, s);
    Block<uint8_t> b;
    int pat = 0, op = 0;
    if (!make_block(band, env, s, Src::kBytes, &b, &pat, &op)) {
        return;
    }
    // Grey pixels have no tag byte, so no tag is set and own tags are off.
    b.grayRop = env->rop;
    b.palette = palette;
    const bool scaled = IsScaledBlock(env);
    if (scaled) {
        scaled_axes(env, s, &b);
    }
    choose<Src>(scaled, op, pat, false, true)(b);
}

template <class Px, class Env>
void bitmap_block(CGBand* band, Env* env, const SPImage* s, Px fg, Px bg, uint32_t X,
                  RopFunc rop, GrayRopFunc grayRop)
{
    WidenByBlock(&env->drawnBox, s);
    Block<Px> b;
    int pat = 0, op = 0;
    // The size of 0 marks the source pitch as bytes, as packed bits need.
    if (!make_block(band, env, s, 0, &b, &pat, &op)) {
        return;
    }
    b.rop = rop;
    b.grayRop = grayRop;
    b.X = X;
    b.fg = fg;
    b.bg = bg;
    const bool scaled = IsScaledBlock(env);
    if (scaled) {
        scaled_axes(env, s, &b);
    } else {
        // Only the low three bits count, giving the first pixel's place in its byte: 11 gives bit
        // 3.
        b.bitBase = env->byteMask & 7;
    }
    // Only the value 1 paints the background colour; with any other value clear bits leave the
    // band alone.
    choose<BitSample<Px>>(scaled, op, pat, false, env->srcBackOpaque == 1)(b);
}

}  // namespace

void imImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block, unsigned int flags)
{
    // RGBX samples carry their own colour, so the palette is never read and may be null.
    direct_rgbx<RGBXSample>(band, env, block, flags, nullptr);
}

void imImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                       unsigned int flags)
{
    direct_grey<GreySample>(band, env, block, flags, nullptr);
}

// Without a palette in the band there are no colours to paint: the block is left out.
void imIndexImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                        unsigned int flags)
{
    if (env->palette != nullptr) {
        direct_rgbx<IndexRGBXSample>(band, env, block, flags, env->palette);
    }
}

void imIndexImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                            unsigned int flags)
{
    if (env->palette != nullptr) {
        direct_grey<IndexGreySample>(band, env, block, flags, env->palette);
    }
}

void imBitmapSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block)
{
    // Bitmaps take the second tag word, where the direct and indexed images take the first. It
    // replaces the top byte of both colours, so a general operation receives sources that already
    // hold the tag.
    const uint32_t X = env->tagWords[1];
    bitmap_block<uint32_t>(band, env, block, (env->srcFG & 0xFFFFFFu) | X,
                           (env->srcBG & 0xFFFFFFu) | X, X, env->rop, nullptr);
}

void imBitmapSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block)
{
    // The grey raster function goes in the last slot; the RGBX one stays null because the one-byte
    // walk never calls it.
    bitmap_block<uint8_t>(band, env, block, env->srcFG, env->srcBG, 0, nullptr, env->rop);
}

// Glyph spreads: the set bits of a glyph block become the ink colour (RGBX with the text tag, or
// a grey level); clear bits leave the band alone. No raster operation applies. A 1-bit pattern
// with a transparent background masks the ink; the alpha dispatchers blend it instead.
//
// A block wider or taller than its source repeats the row's last source pixel and the last
// source row.
#include "Raster/ImageSpread.h"

#include "Raster/CGBand.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Nibble n (bit 3 leftmost) as four pixel bytes: 1 where set (grey ink) and the mask of the rest.
constexpr uint32_t nibble_word(int n, bool mask)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        const bool set = ((n >> (3 - i)) & 1) != 0;
        const uint32_t byte = mask ? (set ? 0x00u : 0xFFu) : (set ? 0x01u : 0x00u);
        w |= byte << (8 * i);
    }
    return w;
}

}  // namespace

extern const uint32_t _SPBP_Gray[16];
extern const uint32_t _SPBP_MASK[16];
const uint32_t _SPBP_Gray[16] = {
    nibble_word(0, false),  nibble_word(1, false),  nibble_word(2, false),  nibble_word(3, false),
    nibble_word(4, false),  nibble_word(5, false),  nibble_word(6, false),  nibble_word(7, false),
    nibble_word(8, false),  nibble_word(9, false),  nibble_word(10, false), nibble_word(11, false),
    nibble_word(12, false), nibble_word(13, false), nibble_word(14, false), nibble_word(15, false)};
const uint32_t _SPBP_MASK[16] = {
    nibble_word(0, true),  nibble_word(1, true),  nibble_word(2, true),  nibble_word(3, true),
    nibble_word(4, true),  nibble_word(5, true),  nibble_word(6, true),  nibble_word(7, true),
    nibble_word(8, true),  nibble_word(9, true),  nibble_word(10, true), nibble_word(11, true),
    nibble_word(12, true), nibble_word(13, true), nibble_word(14, true), nibble_word(15, true)};

namespace {

inline bool bit_at(const uint8_t* row, uint32_t bit)
{
    return ((row[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
}

// Where a block lands in the band, clipped to it; false when nothing of it can be painted.
struct Placement {
    uint32_t rows, width;   // destination, inside the band
    uint32_t n, m;          // source columns and rows used
    uint32_t b;             // bit of the first source pixel
};

bool place_block(const CGBand* band, const CEnvironment* env, const SPImage* s, Placement* p)
{
    if (s->srcWidth == 0 || s->srcRows == 0 || s->data == nullptr || s->rows == 0 ||
        s->width == 0 || s->row >= uint32_t(band->lines) || s->x >= uint32_t(band->width)) {
        return false;
    }
    p->rows = std::min(s->rows, uint32_t(band->lines) - s->row);
    p->width = std::min(s->width, uint32_t(band->width) - s->x);
    p->n = std::min(s->width, s->srcWidth);
    p->m = std::min(s->rows, s->srcRows);
    p->b = env->byteMask & 7;
    return true;
}

void widen(CBoundingBox* box, const SPImage* s)
{
    box->Widen(int32_t(s->x), int32_t(s->x + s->width - 1), int32_t(s->row),
               int32_t(s->row + s->rows - 1));
}

// Up to eight source bytes as one word, the first byte on top; missing bytes read as zero.
inline uint64_t load_bits(const uint8_t* at, uint32_t bytes)
{
    if (bytes >= 8) {
        uint64_t v;
        std::memcpy(&v, at, 8);
        return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        v |= uint64_t(at[i]) << (56 - 8 * i);
    }
    return v;
}

// Calls paint(column) for every set source pixel of one destination row, the widened columns
// past the source included. The row is read a word at a time and walked run of set bits by
// run: blank stretches of glyph frames cost one test a word.
template <class Paint>
void walk_row(const uint8_t* src, const Placement& p, Paint paint)
{
    const uint32_t used = std::min(p.n, p.width);
    const uint32_t endByte = (p.b + used + 7) / 8;  // the bytes the used pixels lie in
    uint32_t j = 0;
    while (j < used) {
        const uint32_t bit = p.b + j;
        const uint32_t shift = bit & 7;
        const uint32_t take = std::min(64 - shift, used - j);
        uint64_t w = load_bits(src + (bit >> 3), endByte - (bit >> 3)) << shift;
        if (take < 64) {
            w &= ~uint64_t(0) << (64 - take);
        }
        uint32_t at = j;
        while (w != 0) {
            const int zeros = std::countl_zero(w);
            w <<= zeros;
            const int ones = std::countl_one(w);
            at += uint32_t(zeros);
            for (const uint32_t stop = at + uint32_t(ones); at < stop; ++at) {
                paint(at);
            }
            w = ones == 64 ? 0 : w << ones;
        }
        j += take;
    }
    if (p.width > used && bit_at(src, p.b + p.n - 1)) {
        for (uint32_t k = used; k < p.width; ++k) paint(k);
    }
}

// Solid ink over the set bits of one group of eight destination pixels (bit 7 the first).
inline void ink_eight(uint32_t* dst, unsigned bits, uint32_t ink)
{
    if (bits == 0xFF) {
        for (int t = 0; t < 8; ++t) dst[t] = ink;
        return;
    }
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int(bits));
    const __m128i high = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10);
    const __m128i low = _mm_setr_epi32(0x08, 0x04, 0x02, 0x01);
    const __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(v, high), high);
    const __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(v, low), low);
    const __m128i c = _mm_set1_epi32(int(ink));
    auto* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_or_si128(_mm_andnot_si128(m0, _mm_loadu_si128(d)),
                                     _mm_and_si128(m0, c)));
    _mm_storeu_si128(d + 1, _mm_or_si128(_mm_andnot_si128(m1, _mm_loadu_si128(d + 1)),
                                         _mm_and_si128(m1, c)));
#else
    for (int t = 0; t < 8; ++t) {
        if ((bits >> (7 - t)) & 1) dst[t] = ink;
    }
#endif
}

// Byte k of the word: 0xFF where bit 7 - k of the index is set.
constexpr auto kByteMasks = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((b >> (7 - k)) & 1) t[b] |= uint64_t(0xFF) << (8 * k);
        }
    }
    return t;
}();

inline void ink_eight(uint8_t* dst, unsigned bits, uint8_t ink)
{
    static_assert(std::endian::native == std::endian::little, "the first pixel is the lowest");
    const uint64_t m = kByteMasks[bits];
    uint64_t d;
    std::memcpy(&d, dst, 8);
    d = (d & ~m) | (uint64_t(ink) * 0x0101010101010101ull & m);
    std::memcpy(dst, &d, 8);
}

// Up to eight bytes, the first in the lowest byte, read without passing the last.
inline uint64_t load_low(const uint8_t* at, uint32_t bytes)
{
    uint64_t v = 0;
    if (bytes >= 8) {
        std::memcpy(&v, at, 8);
    } else if (bytes >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, at, 4);
        std::memcpy(&hi, at + bytes - 4, 4);
        v = uint64_t(lo) | uint64_t(hi) << (8 * (bytes - 4));
    } else if (bytes >= 2) {
        uint16_t lo, hi;
        std::memcpy(&lo, at, 2);
        std::memcpy(&hi, at + bytes - 2, 2);
        v = uint64_t(lo) | uint64_t(hi) << (8 * (bytes - 2));
    } else if (bytes == 1) {
        v = at[0];
    }
    return v;
}

// Ink over the groups of eight whose bytes are set in the word (byte k: the group at 8 * k).
template <class Px>
inline void ink_word(Px* dst, uint64_t w, Px ink)
{
    while (w != 0) {
        const unsigned at = unsigned(std::countr_zero(w)) & ~7u;
        ink_eight(dst + at, unsigned(w >> at) & 0xFFu, ink);
        w &= ~(uint64_t(0xFF) << at);
    }
}

// Solid ink over one destination row whose first pixel is the top bit of the first source byte:
// whole groups of eight a source byte at a time, eight bytes a test.
template <class Px>
inline void ink_row(const uint8_t* src, Px* dst, uint32_t whole, uint32_t rest, Px ink)
{
    uint32_t k = 0;
    for (; k + 8 <= whole; k += 8) {
        uint64_t w;
        std::memcpy(&w, src + k, 8);
        ink_word(dst + 8 * k, w, ink);
    }
    if (k < whole) {
        // The last bytes: a word ending at the last whole byte, the bytes done dropped.
        const uint64_t w = whole >= 8 ? load_low(src + whole - 8, 8) >> (8 * (k + 8 - whole))
                                      : load_low(src, whole);
        ink_word(dst + 8 * k, w, ink);
    }
    if (rest != 0) {
        unsigned bits = src[whole] & (0xFF00u >> rest);
        while (bits != 0) {
            const int t = std::countl_zero(uint8_t(bits));
            dst[8 * whole + uint32_t(t)] = ink;
            bits &= ~(0x80u >> t);
        }
    }
}

// The rows of a block whose first pixel starts a source byte, in solid ink. Kept apart from the
// general walk so that its loop keeps its values in registers.
template <class Px>
[[gnu::noinline]] void ink_rows(const uint8_t* src, uint32_t rowBytes, const Placement& p,
                                uint32_t first, uint32_t last, Px* dst, int32_t pitch, Px ink)
{
    const uint32_t used = std::min(p.n, p.width);
    const uint32_t whole = used / 8, rest = used % 8;
    const bool widened = p.width > used;
    src += size_t(std::min(first, p.m - 1)) * rowBytes;
    dst += size_t(first) * size_t(pitch);
    for (uint32_t i = first; i < last; ++i) {
        ink_row<Px>(src, dst, whole, rest, ink);
        if (widened && bit_at(src, p.n - 1)) {
            for (uint32_t k = used; k < p.width; ++k) dst[k] = ink;
        }
        if (i + 1 < p.m) src += rowBytes;
        dst += pitch;
    }
}

// The 1-bit tile bit under a destination pixel; the walk along a row wraps after pitchBits.
struct TileRow {
    const uint8_t* bits = nullptr;
    uint32_t start = 0;
    uint32_t period = 1;
    bool at(uint32_t j) const
    {
        const uint32_t c = (start + j) % period;
        return bit_at(bits, c);
    }
};

bool tile_masks(const CEnvironment* env)
{
    return env->patternKind == 1 && env->patBackOpaque == 0 && env->patternData != nullptr &&
           env->patternWidth > 0 && env->patternHeight > 0 && env->patternPitch > 0;
}

TileRow tile_row(const CEnvironment* env, uint32_t bandRow, uint32_t x, uint32_t pitchBytes)
{
    TileRow t;
    const int64_t h = env->patternHeight;
    const int64_t r = ((int64_t(bandRow) + env->patternPhase) % h + h) % h;
    t.bits = static_cast<const uint8_t*>(env->patternData) + r * pitchBytes;
    t.period = pitchBytes * 8;
    t.start = (x % uint32_t(env->patternWidth)) % t.period;
    return t;
}

// Paints ink over set source bits, through a masking tile when there is one.
template <class Px>
void spread(CGBand* band, const CEnvironment* env, const SPImage* s, int32_t pitch,
            uint32_t tilePitchBytes, Px ink)
{
    Placement p;
    if (!place_block(band, env, s, &p)) {
        return;
    }
    const bool masked = tile_masks(env);
    Px* dst0 = reinterpret_cast<Px*>(band->pixels) + size_t(s->row) * size_t(pitch) + s->x;
    // Destination rows [first, last) may meet set bits; rows past the source repeat its last.
    uint32_t first = 0, last = p.rows;
    if (s->inkFirst > int32_t(p.m) - 1) {
        return;
    }
    if (s->inkFirst > 0) {
        first = uint32_t(s->inkFirst);
    }
    if (s->inkLast < 0) {
        return;
    }
    if (s->inkLast < int32_t(p.m) - 1) {
        last = std::min(last, uint32_t(s->inkLast) + 1);
    }
    if (!masked && p.b == 0) {
        ink_rows<Px>(s->data, s->rowBytes, p, first, last, dst0, pitch, ink);
        return;
    }
    for (uint32_t i = first; i < last; ++i) {
        const uint8_t* src = s->data + size_t(std::min(i, p.m - 1)) * s->rowBytes;
        Px* dst = dst0 + size_t(i) * size_t(pitch);
        if (masked) {
            const TileRow t = tile_row(env, s->row + i, s->x, tilePitchBytes);
            walk_row(src, p, [&](uint32_t j) {
                if (t.at(j)) dst[j] = ink;
            });
        } else {
            walk_row(src, p, [&](uint32_t j) { dst[j] = ink; });
        }
    }
}

bool in_range(uint8_t v, IMMDColorMask m)
{
    return v >= m.min && v <= m.max;
}

// The alpha state of the dispatchers: kPlain, the alpha to paint with, or -1 for nothing.
constexpr int32_t kPlain = 256;

template <class KeyOn, class Key>
int32_t choose_alpha(uint8_t constAlpha, bool keyOff, uint8_t ownAlpha, KeyOn keyMatches, Key key)
{
    const uint32_t c = constAlpha;
    int s = c != 255 ? 1 : 0;
    uint32_t a = c;
    if (keyOff) {
        if (ownAlpha != 255) {
            s += 16;
            a = ownAlpha;
        }
    } else if (keyMatches()) {
        s += 2;
        a = key;
    }
    if (s == 0) {
        return kPlain;
    }
    if (s == 3 || s == 17) {
        if (c == 0 || a == 0) return -1;
        return int32_t((a * c * 257 + 32768) >> 16);
    }
    return a == 0 ? -1 : int32_t(a);
}

}  // namespace

void FontWithSolidPattern(CGBand* band, CRGBXEnvironment* env, const SPImage* s)
{
    const uint32_t ink = (env->srcFG & 0xFFFFFFu) | env->tagWords[2];
    spread<uint32_t>(band, env, s, band->rowWords, uint32_t(env->patternPitch) * 4, ink);
}

void FontWithSolidPatternGray(CGBand* band, CGrayEnvironment* env, const SPImage* s)
{
    const uint8_t ink = env->srcFG;
    spread<uint8_t>(band, env, s, band->rowBytes, uint32_t(env->patternPitch), ink);
}

void imFontSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block)
{
    widen(&env->drawnBox, block);
    FontWithSolidPattern(band, env, block);
}

void imFontSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block)
{
    widen(&env->drawnBox, block);
    FontWithSolidPatternGray(band, env, block);
}

void imFontSpread_A(CGBand* band, CRGBXEnvironment* env, const SPImage* block)
{
    widen(&env->drawnBox, block);
    const CTableAlpha& k = env->sourceKeyTable;
    const uint32_t fga = env->srcFGA;
    const int32_t a = choose_alpha(
        env->constAlpha, k.alpha == 255, uint8_t(fga >> 24),
        [&] {
            return in_range(uint8_t(fga), k.red) && in_range(uint8_t(fga >> 8), k.green) &&
                   in_range(uint8_t(fga >> 16), k.blue);
        },
        k.alpha);
    if (a == kPlain) {
        FontWithSolidPattern(band, env, block);
    } else if (a >= 0) {
        BitmapChannelT(band, env, block, uint8_t(a), env->tagWords[2]);
    }
}

void imFontSpreadGray_A(CGBand* band, CGrayEnvironment* env, const SPImage* block)
{
    widen(&env->drawnBox, block);
    const int32_t a = choose_alpha(
        env->constAlpha, env->sourceKeyAlpha == 255, env->srcFGAlpha,
        [&] { return in_range(env->srcFGA, env->sourceKeyRange); }, env->sourceKeyAlpha);
    if (a == kPlain) {
        FontWithSolidPatternGray(band, env, block);
    } else if (a >= 0) {
        G_BitmapChannelT(band, env, block, uint8_t(a));
    }
}

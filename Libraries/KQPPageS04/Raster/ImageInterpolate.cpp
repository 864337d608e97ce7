// The interpolating scale of enlarged direct-colour images: the smoothing form (between two
// sample centres a pixel takes the nearer sample unless the two differ by more than 25
// brightness levels, then a blend of both by its position; rows likewise) and the bilinear form
// (capability 0x800000). One template over the pixel format. Every pixel is found from its place
// in the whole image, so bands and clips cut the same picture. Every destination pixel reaches
// the band exactly once, through the write rule. The work buffer holds three rows of the block's
// width and a byte a column (at most 13 bytes a column).
#include "Raster/ImageSpread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

template <class Px>
struct Format;

template <>
struct Format<uint32_t> {
    static constexpr int kThreshold = 0x190000;   // 25.0 in 16.16 luma
    static int Luma(uint32_t p)
    {
        return int(19595u * (p & 0xFFu) + 38470u * ((p >> 8) & 0xFFu) +
                   7471u * ((p >> 16) & 0xFFu));
    }
    // a toward b by w / 65536 on each colour byte, rounded.
    static uint32_t Mix(uint32_t a, uint32_t b, uint32_t w)
    {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t x = (a >> shift) & 0xFFu, y = (b >> shift) & 0xFFu;
            out |= ((x * (65536u - w) + y * w + 0x8000u) >> 16) << shift;
        }
        return out;
    }
    // Weighted sum of two samples, (a wa + b wb) >> 16 a colour byte; a zero weight reads nothing.
    static uint32_t Weigh(uint32_t a, uint32_t wa, uint32_t b, uint32_t wb)
    {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t v = ((a >> shift) & 0xFFu) * wa;
            if (wb != 0) v += ((b >> shift) & 0xFFu) * wb;
            out |= ((v >> 16) & 0xFFu) << shift;
        }
        return out;
    }
};

template <>
struct Format<uint8_t> {
    static constexpr int kThreshold = 25;
    static int Luma(uint8_t p) { return p; }
    static uint8_t Mix(uint8_t a, uint8_t b, uint32_t w)
    {
        return uint8_t((a * (65536u - w) + b * w + 0x8000u) >> 16);
    }
    static uint8_t Weigh(uint8_t a, uint32_t wa, uint8_t b, uint32_t wb)
    {
        uint32_t v = a * wa;
        if (wb != 0) v += b * wb;
        return uint8_t(v >> 16);
    }
};

template <class Px>
struct Writer {
    RopFunc rop;
    GrayRopFunc grayRop;
    uint8_t code;
    Px patFG;
    uint32_t X;

    // One loop per operation: the choice is made once a row, not once a pixel.
    void Row(Px* d, const Px* values, uint32_t n) const
    {
        if constexpr (sizeof(Px) == 4) {
            if (code == 0xCC) {
                for (uint32_t j = 0; j < n; ++j) d[j] = (values[j] & 0xFFFFFFu) | X;
            } else if (code == 0x66) {
                for (uint32_t j = 0; j < n; ++j) {
                    d[j] = (d[j] & 0xFF000000u) | ((d[j] ^ values[j]) & 0xFFFFFFu);
                }
            } else {
                for (uint32_t j = 0; j < n; ++j) d[j] = rop(values[j], patFG, d[j], X);
            }
        } else {
            if (code == 0xCC) {
                std::memcpy(d, values, n);
            } else if (code == 0x66) {
                for (uint32_t j = 0; j < n; ++j) d[j] = Px(d[j] ^ values[j]);
            } else {
                for (uint32_t j = 0; j < n; ++j) d[j] = grayRop(values[j], patFG, d[j]);
            }
        }
    }
};

// First destination pixel of source index n along an axis of factor s, in 64 bits.
inline int64_t first_of(int64_t n, uint32_t s)
{
    return (n * int64_t(s)) >> 16;
}

// Where the destination pixels of one axis fall between sample centres. Pixel a, counted from the
// image's first destination pixel, has its centre at source position (a + 1/2) / s; from the
// first sample's centre that is t = (a + 1/2) / s - 1/2. It is kept exactly, as a 16.16 position
// and a remainder, so that every pixel is an add and no row depends on where its block starts.
struct Axis {
    int64_t den;         // 2 s in 16.16
    int64_t step, stepRem;
    int64_t pos, rem;    // floor(t 65536) and what the floor left, below den
    uint32_t last;       // the axis's last source index

    Axis(uint32_t scale, int64_t a, uint32_t count)
        : den(2 * int64_t(std::max<uint32_t>(scale, 1))), last(count - 1)
    {
        constexpr int64_t kPixel = int64_t(1) << 33;   // one pixel: 2 * 65536 * 65536
        step = kPixel / den;
        stepRem = kPixel % den;
        const int64_t n = (2 * a + 1) * 65536 - den / 2;   // t den
        int64_t whole = n / den, part = n % den;
        if (part < 0) {
            part += den;
            --whole;
        }
        pos = whole * 65536 + (part * 65536) / den;
        rem = (part * 65536) % den;
    }

    void Next()
    {
        pos += step;
        rem += stepRem;
        if (rem >= den) {
            rem -= den;
            ++pos;
        }
    }

    // The sample before the pixel's position and the weight (1/65536) of the one after it.
    uint32_t Index(uint32_t* weight) const
    {
        if (pos < 0) {
            *weight = 0;
            return 0;
        }
        if ((pos >> 16) >= int64_t(last)) {
            *weight = 0;
            return last;
        }
        *weight = uint32_t(pos & 0xFFFF);
        return uint32_t(pos >> 16);
    }
};

// Two neighbours close in brightness give the nearer one; others a linear blend, rounded.
template <class Px>
Px mix(Px a, Px b, uint32_t w)
{
    if (std::abs(Format<Px>::Luma(b) - Format<Px>::Luma(a)) <= Format<Px>::kThreshold) {
        return w < 0x8000 ? a : b;
    }
    return Format<Px>::Mix(a, b, w);
}

template <class Px>
struct Smoother {
    const SPImage* b;
    size_t pitchBytes;
    Axis columns;

    Px Sample(uint32_t r, uint32_t c) const
    {
        Px v;
        std::memcpy(&v, b->data + r * pitchBytes + size_t(c) * sizeof(Px), sizeof(Px));
        return v;
    }

    void Render(uint32_t r, Px* out) const
    {
        Axis x = columns;
        for (uint32_t j = 0; j < b->width; ++j, x.Next()) {
            uint32_t w = 0;
            const uint32_t c = x.Index(&w);
            const Px own = Sample(r, c);
            out[j] = w == 0 ? own : mix(own, Sample(r, c + 1), w);
        }
    }
};

// First destination pixel of the block along an axis, from the image's first: the source index
// the block starts in and the pixels of it above or left of the block.
int64_t block_start(uint32_t index, uint32_t count, int32_t phase, uint32_t scale)
{
    return first_of(std::min(index, count - 1), scale) + std::max<int64_t>(phase, 0);
}

template <class Px>
void smoothing(Px* dst, int32_t pitch, const SPImage* b, const CEnvironment* env,
               const Writer<Px>& w, Px* work)
{
    // Columns past the image's width are its row padding, never samples.
    const Smoother<Px> h{b, size_t(b->rowBytes) * sizeof(Px),
                         Axis(uint32_t(env->scaleX),
                              block_start(b->srcX, b->srcWidth, env->offsetMask2,
                                          uint32_t(env->scaleX)),
                              b->srcWidth)};
    Axis y(uint32_t(env->scaleY),
           block_start(b->srcY, b->srcRows, env->offsetMask1, uint32_t(env->scaleY)), b->srcRows);
    const uint32_t width = b->width;
    Px* above = work;
    Px* below = work + width;
    Px* between = work + 2 * size_t(width);
    auto* blends = reinterpret_cast<uint8_t*>(work + 3 * size_t(width));
    int64_t aboveRow = -1, belowRow = -1, blendsRow = -1;
    uint32_t blended = 0;
    for (uint32_t i = 0; i < b->rows; ++i, y.Next()) {
        uint32_t weight = 0;
        const uint32_t r = y.Index(&weight);
        if (aboveRow != r) {
            if (belowRow == r) {
                std::swap(above, below);
                std::swap(aboveRow, belowRow);
            } else {
                h.Render(r, above);
                aboveRow = r;
            }
            blendsRow = -1;
        }
        Px* row = dst + size_t(i) * size_t(pitch);
        if (weight == 0) {
            w.Row(row, above, width);
            continue;
        }
        if (belowRow != int64_t(r) + 1) {
            h.Render(r + 1, below);
            belowRow = int64_t(r) + 1;
            blendsRow = -1;
        }
        if (blendsRow != r) {
            // Which columns blend depends on the two rendered rows only: found once a pair.
            blended = 0;
            for (uint32_t j = 0; j < width; ++j) {
                blends[j] = std::abs(Format<Px>::Luma(below[j]) - Format<Px>::Luma(above[j])) >
                            Format<Px>::kThreshold;
                blended += blends[j];
            }
            blendsRow = r;
        }
        const Px* nearer = weight < 0x8000 ? above : below;
        if (blended == 0) {
            w.Row(row, nearer, width);
            continue;
        }
        for (uint32_t j = 0; j < width; ++j) {
            between[j] = blends[j] != 0 ? Format<Px>::Mix(above[j], below[j], weight) : nearer[j];
        }
        w.Row(row, between, width);
    }
}

template <class Px>
void bilinear(Px* dst, int32_t pitch, const SPImage* b, const CEnvironment* env,
              const Writer<Px>& w, Px* work)
{
    const uint32_t sx = uint32_t(env->scaleX), sy = uint32_t(env->scaleY);
    if (sx == 0 || sy == 0) {
        return;
    }
    const size_t pitchBytes = size_t(b->rowBytes) * sizeof(Px);
    auto sample = [&](uint32_t r, uint32_t c) {
        Px v;
        std::memcpy(&v, b->data + r * pitchBytes + size_t(c) * sizeof(Px), sizeof(Px));
        return v;
    };
    const uint32_t srcY = std::min(b->srcY, b->srcRows - 1);
    const uint32_t srcX = std::min(b->srcX, b->srcWidth - 1);
    const int64_t lastRow = int64_t(b->srcRows) - srcY - 1;
    const int64_t lastCol = int64_t(b->srcWidth) - srcX - 1;
    // Phases below 0 would start above or left of the block.
    const int64_t i0 = std::max<int64_t>(env->offsetMask1 >> 16, 0);
    const int64_t j0 = std::max<int64_t>(env->offsetMask2 >> 16, 0);
    for (int64_t i = i0; i < int64_t(b->rows); ++i) {
        const int64_t v = (i << 32) / sy;   // 16.16 source row from srcY, in 64 bits
        const int64_t iy = v >> 16;
        uint32_t r0, r1, w0, w1;
        if (iy < lastRow) {
            r0 = srcY + uint32_t(iy);
            r1 = r0 + 1;
            w0 = uint32_t((iy + 1) * 65536 - v);
            w1 = uint32_t(v & 0xFFFF);
        } else {
            r0 = r1 = srcY + uint32_t(lastRow);
            w0 = 65536;
            w1 = 0;
        }
        uint32_t n = 0;
        for (int64_t j = j0; j < int64_t(b->width); ++j, ++n) {
            const int64_t u = (j << 32) / sx;
            const int64_t ix = u >> 16;
            uint32_t c0, c1, u0, u1;
            if (ix < lastCol) {
                c0 = srcX + uint32_t(ix);
                c1 = c0 + 1;
                u0 = uint32_t((ix + 1) * 65536 - u);
                u1 = uint32_t(u & 0xFFFF);
            } else {
                c0 = c1 = srcX + uint32_t(lastCol);
                u0 = 65536;
                u1 = 0;
            }
            const Px top = Format<Px>::Weigh(sample(r0, c0), u0, u1 != 0 ? sample(r0, c1) : Px(0),
                                             u1);
            Px value = top;
            if (w1 != 0) {
                const Px bottom = Format<Px>::Weigh(sample(r1, c0), u0,
                                                    u1 != 0 ? sample(r1, c1) : Px(0), u1);
                value = Format<Px>::Weigh(top, w0, bottom, w1);
            }
            work[n] = value;
        }
        if (n != 0) {
            w.Row(dst + size_t(i) * size_t(pitch) + j0, work, n);
        }
    }
}

template <class Px, class Env>
void interpolate(CGBand* band, Env* env, const SPImage* b, unsigned char* work, unsigned int flags,
                 Writer<Px> w)
{
    CBoundingBox* box = (flags & kCapRunMarks) != 0 ? &env->drawnBox2 : &env->drawnBox;
    box->Widen(int32_t(b->x), int32_t(b->x + b->width - 1), int32_t(b->row),
               int32_t(b->row + b->rows - 1));
    if (b->srcWidth == 0 || b->srcRows == 0 || b->data == nullptr || work == nullptr ||
        b->row >= uint32_t(band->lines) || b->x >= uint32_t(band->width) || b->width == 0) {
        return;
    }
    SPImage block = *b;   // cut to the band, so that no pixel is written outside it
    block.rows = std::min(block.rows, uint32_t(band->lines) - block.row);
    block.width = std::min(block.width, uint32_t(band->width) - block.x);
    const int32_t pitch = sizeof(Px) == 4 ? band->rowWords : band->rowBytes;
    Px* dst = reinterpret_cast<Px*>(band->pixels) + size_t(block.row) * size_t(pitch) + block.x;
    Px* rows = reinterpret_cast<Px*>(work);
    if ((flags & kCapBilinear) != 0) {
        bilinear<Px>(dst, pitch, &block, env, w, rows);
    } else {
        smoothing<Px>(dst, pitch, &block, env, w, rows);
    }
}

}  // namespace

int FX32Div(int a, int b)
{
    if (b == 0) {
        return -1;
    }
    const uint64_t q = uint64_t(int64_t(a) << 16) / uint64_t(int64_t(b));
    return int(uint32_t(q));
}

void imHIImageSpread(CGBand* band, CRGBXEnvironment* env, const SPImage* block,
                     unsigned char* work, unsigned int flags)
{
    interpolate<uint32_t>(band, env, block, work, flags,
                          Writer<uint32_t>{env->rop, nullptr, env->ropCode, env->patFG,
                                           env->tagWords[0]});
}

void imHIImageSpreadGray(CGBand* band, CGrayEnvironment* env, const SPImage* block,
                         unsigned char* work, unsigned int flags)
{
    interpolate<uint8_t>(band, env, block, work, flags,
                         Writer<uint8_t>{nullptr, env->rop, env->ropCode, env->patFG, 0});
}

// The interpolating scale of enlarged direct-colour images: the smoothing form (runs copy a
// sample unless its neighbour differs by more than 25 brightness levels, then blend toward it;
// rows likewise) and the bilinear form (capability 0x800000). One template over the pixel format.
// Every destination pixel reaches the band exactly once, through the write rule. The work
// buffer holds three rows of the block's width and a byte a column (at most 13 bytes a column).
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
    // (a (n - k) + b k) / n on each colour byte, rounded down.
    static uint32_t Blend(uint32_t a, uint32_t b, uint32_t k, uint32_t n)
    {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t x = (a >> shift) & 0xFFu, y = (b >> shift) & 0xFFu;
            out |= ((x * (n - k) + y * k) / n) << shift;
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
    static uint8_t Blend(uint8_t a, uint8_t b, uint32_t k, uint32_t n)
    {
        return uint8_t((a * (n - k) + b * k) / n);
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

template <class Px>
struct Smoother {
    const SPImage* b;
    size_t pitchBytes;
    uint32_t limit;   // columns of a source row: the image's width, never its padding
    uint32_t scaleX;
    int64_t skip0;

    Px Sample(uint32_t r, uint32_t c) const
    {
        Px v;
        std::memcpy(&v, b->data + r * pitchBytes + size_t(c) * sizeof(Px), sizeof(Px));
        return v;
    }

    void Render(uint32_t r, Px* out) const
    {
        const uint32_t width = b->width;
        uint32_t c = std::min(b->srcX, limit - 1);
        uint32_t e = 0;
        int64_t skip = skip0;
        while (e < width) {
            int64_t m = first_of(int64_t(c) + 1, scaleX) - first_of(c, scaleX);
            // Columns left of the block may take more than this source column's cover: the
            // rest comes off the next one rather than reaching outside the run.
            if (skip > m) {
                skip -= m;
                m = 0;
            } else {
                m -= skip;
                skip = 0;
            }
            const Px own = Sample(r, c);
            if (m != 0) {
                const uint32_t run = uint32_t(std::min<int64_t>(m, width - e));
                const Px next = Sample(r, c + 1 < limit ? c + 1 : c);
                if (std::abs(Format<Px>::Luma(next) - Format<Px>::Luma(own)) <=
                    Format<Px>::kThreshold) {
                    std::fill(out + e, out + e + run, own);
                } else {
                    for (uint32_t k = 0; k < run; ++k) {
                        out[e + k] = Format<Px>::Blend(own, next, k, run);
                    }
                }
                e += run;
            }
            if (c + 1 >= limit) {
                std::fill(out + e, out + width, own);
                return;
            }
            ++c;
        }
    }
};

template <class Px>
void smoothing(CGBand* band, Px* dst, int32_t pitch, const SPImage* b, const CEnvironment* env,
               const Writer<Px>& w, Px* work)
{
    Smoother<Px> h{b, size_t(b->rowBytes) * sizeof(Px), b->srcWidth, uint32_t(env->scaleX),
                   std::max<int64_t>(env->offsetMask2, 0)};
    (void)band;
    const uint32_t scaleY = uint32_t(env->scaleY);
    const uint32_t rows = b->rows;
    Px* current = work;
    Px* previous = work + b->width;
    Px* between = work + 2 * size_t(b->width);
    auto* blends = reinterpret_cast<uint8_t*>(work + 3 * size_t(b->width));
    uint32_t r = std::min(b->srcY, b->srcRows - 1);
    uint32_t d = 0;
    int64_t skip = std::max<int64_t>(env->offsetMask1, 0);
    bool rendered = false;
    uint32_t prevCover = 0;
    auto row_at = [&](uint32_t i) { return dst + size_t(i) * size_t(pitch); };
    while (d < rows) {
        int64_t n = first_of(int64_t(r) + 1, scaleY) - first_of(r, scaleY);
        if (skip > n) {
            skip -= n;
            n = 0;
        } else {
            n -= skip;
            skip = 0;
        }
        const bool last = r + 1 >= b->srcRows;
        if (n == 0 && last && (rows - d == 1 || !rendered)) {
            n = 1;   // the last source row always shows, also when every cover before was 0
        }
        if (n != 0) {
            const uint32_t cover = uint32_t(std::min<int64_t>(n, rows - d));
            h.Render(r, current);
            if (rendered && prevCover > 1) {
                // Which columns blend depends on the two rendered rows only: found once.
                for (uint32_t j = 0; j < b->width; ++j) {
                    blends[j] = std::abs(Format<Px>::Luma(current[j]) -
                                         Format<Px>::Luma(previous[j])) > Format<Px>::kThreshold;
                }
                for (uint32_t k = 1; k < prevCover; ++k) {
                    for (uint32_t j = 0; j < b->width; ++j) {
                        between[j] = blends[j] != 0
                                         ? Format<Px>::Blend(previous[j], current[j], k, prevCover)
                                         : previous[j];
                    }
                    w.Row(row_at(d - prevCover + k), between, b->width);
                }
            }
            w.Row(row_at(d), current, b->width);
            d += cover;
            if (d >= rows) {
                for (uint32_t i = d - cover + 1; i < rows; ++i) {
                    w.Row(row_at(i), current, b->width);
                }
                return;
            }
            std::swap(current, previous);
            rendered = true;
            prevCover = cover;
        }
        if (last) {
            if (rendered) {
                for (uint32_t i = d - prevCover + 1; i < rows; ++i) {
                    w.Row(row_at(i), previous, b->width);
                }
            }
            return;
        }
        ++r;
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
        smoothing<Px>(band, dst, pitch, &block, env, w, rows);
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

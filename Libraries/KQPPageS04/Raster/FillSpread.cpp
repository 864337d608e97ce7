// Fill spreads for both band formats. With a solid colour, or with a 1-bit tile (whose pixels
// take one of two colours), the operation's S and P are fixed per pixel class, and every ternary
// operation then reduces to D' = (D AND A) XOR B: each result bit is 0, 1, D or NOT D, and the tag
// byte is either X or D's own. A and B come from two calls of the operation per entry, so these
// workers are one loop for all 256 codes. Colour tiles, whose P changes from pixel to pixel, use
// one template instance per code, chosen from a table once per entry.
#include "Raster/FillSpread.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// The mode is settled once in make_spreader and decides the row worker, whether a column worker
// exists and where the clear-bit pair A[0], B[0] comes from. Only kTileOpaque computes that pair
// from the background colour.
enum PatternMode { kSolid = 0, kTileTransparent = 1, kTileOpaque = 2, kColourTile = 3 };

template <class Pixel>
struct Paint {
    // Two examples with a solid colour: a plain copy of P gives A = 0 and B = P, so D drops out; P
    // XOR D gives A = all ones and B = P, so the result is D ^ P.
    Pixel A[2];   // D' = (D & A) ^ B for a clear [0] and a set [1] tile bit; solid uses [1]
    Pixel B[2];
    Pixel S;
    uint32_t X;   // tag word (RGBX only)
    const uint8_t* tile;
    int32_t tileHeight;
    int32_t pitchBytes;
    // Being in 0..tileHeight-1, it keeps phase + bandRow non-negative for a clipped row, which
    // tile_row needs because % would keep a minus sign.
    int32_t phase;    // already reduced modulo tileHeight
    int32_t period;   // columns after which a tile row repeats
};

template <class Pixel, uint8_t C>
inline Pixel apply_op(Pixel S, Pixel P, Pixel D, uint32_t X)
{
    if constexpr (sizeof(Pixel) == 4) {
        return RopRGBX<C>(S, P, D, X);
    } else {
        (void)X;
        return RopGray<C>(S, P, D);
    }
}

template <class Pixel>
using RowFn = void (*)(Pixel* row, int32_t x, int32_t n, int32_t bandRow, const Paint<Pixel>& p);

// Rows count from the top of the band, not from the top of the piece, so neighbouring pieces join
// without a seam. With height 8 and phase 6, band row 5 gives 11, which wraps to tile row 3. The
// test spares the division while the sum is still inside the first tile.
template <class Pixel>
inline const uint8_t* tile_row(const Paint<Pixel>& p, int32_t bandRow)
{
    int32_t r = p.phase + bandRow;
    if (r >= p.tileHeight) {
        r %= p.tileHeight;
    }
    return p.tile + static_cast<size_t>(r) * static_cast<size_t>(p.pitchBytes);
}

// The read-modify-write loops are the hot ones; wider vectors where the processor has them.
__attribute__((target_clones("avx2", "default"))) void affine_words(uint32_t* d, int32_t n,
                                                                   uint32_t A, uint32_t B)
{
    for (int32_t i = 0; i < n; ++i) {
        d[i] = (d[i] & A) ^ B;
    }
}

__attribute__((target_clones("avx2", "default"))) void affine_bytes(uint8_t* d, int32_t n,
                                                                   uint8_t A, uint8_t B)
{
    for (int32_t i = 0; i < n; ++i) {
        d[i] = uint8_t((d[i] & A) ^ B);
    }
}

__attribute__((target_clones("avx2", "default"))) void fill_words(uint32_t* d, int32_t n,
                                                                 uint32_t B)
{
    for (int32_t i = 0; i < n; ++i) {
        d[i] = B;
    }
}

template <class Pixel>
void solid_row(Pixel* row, int32_t x, int32_t n, int32_t, const Paint<Pixel>& p)
{
    Pixel* d = row + x;
    const Pixel A = p.A[1], B = p.B[1];
    // A of zero means no result bit depends on D, so the row is written without reading the band.
    if (A == 0) {
        if constexpr (sizeof(Pixel) == 4) {
            fill_words(d, n, B);
        } else {
            std::memset(d, B, static_cast<size_t>(n));
        }
        return;
    }
    if constexpr (sizeof(Pixel) == 4) {
        affine_words(d, n, A, B);
    } else {
        affine_bytes(d, n, A, B);
    }
}

// 1-bit tiles: the bit picks one of the two affine forms (a transparent clear bit is D itself).
template <class Pixel>
void bit_tile_row(Pixel* row, int32_t x, int32_t n, int32_t bandRow, const Paint<Pixel>& p)
{
    Pixel* d = row + x;
    const uint8_t* t = tile_row(p, bandRow);
    // The tile is anchored at band column 0, so a piece starting in mid-tile picks up the right
    // column. x is never negative here, since Clip has already run.
    int32_t c = x % p.period;
    for (int32_t i = 0; i < n; ++i) {
        // The leftmost pixel is the high bit of each byte: column 10 reads byte 1 and shifts right
        // by 7 - 2 = 5.
        const unsigned bit = (t[c >> 3] >> (7 - (c & 7))) & 1u;
        d[i] = Pixel((d[i] & p.A[bit]) ^ p.B[bit]);
        if (++c == p.period) {
            c = 0;
        }
    }
}

template <class Pixel, uint8_t C>
void colour_tile_row(Pixel* row, int32_t x, int32_t n, int32_t bandRow, const Paint<Pixel>& p)
{
    Pixel* d = row + x;
    const uint8_t* t = tile_row(p, bandRow);
    int32_t c = x % p.period;
    for (int32_t i = 0; i < n; ++i) {
        Pixel P;
        // memcpy reads the sample without requiring the tile data to be aligned for Pixel.
        std::memcpy(&P, t + static_cast<size_t>(c) * sizeof(Pixel), sizeof(Pixel));
        d[i] = apply_op<Pixel, C>(p.S, P, d[i], p.X);
        if (++c == p.period) {
            c = 0;
        }
    }
}

// Steps down one column by the pitch in pixels, which saves a call through the row pointer for
// each line of a vertical run.
template <class Pixel>
void solid_column(Pixel* d, int32_t rows, int32_t pitch, const Paint<Pixel>& p)
{
    const Pixel A = p.A[1], B = p.B[1];
    for (int32_t r = 0; r < rows; ++r, d += pitch) {
        *d = Pixel((*d & A) ^ B);
    }
}

template <class Pixel, size_t... I>
constexpr std::array<RowFn<Pixel>, 256> make_row_table(std::index_sequence<I...>)
{
    return {&colour_tile_row<Pixel, static_cast<uint8_t>(I)>...};
}

template <class Pixel>
struct Workers {
    static constexpr std::array<RowFn<Pixel>, 256> colourTile =
        make_row_table<Pixel>(std::make_index_sequence<256>{});
};

template <class Pixel>
using ColumnFn = void (*)(Pixel* d, int32_t rows, int32_t pitch, const Paint<Pixel>& p);

// One entry's worker and geometry.
template <class Pixel>
struct Spreader {
    Paint<Pixel> paint;
    RowFn<Pixel> row;
    ColumnFn<Pixel> column;   // solid patterns only, else null
    // True when a solid row does not depend on D: every row of an area is then identical, and the
    // first can be copied down.
    bool constantRows;
    Pixel* base;
    int32_t pitch;   // pixels
    int32_t width;
    int32_t lines;
    // Points into the environment, so Spreader copies passed by value still widen the same box.
    // The environment must outlive them.
    CBoundingBox* box;

    // Clips to the band; false when nothing is left.
    bool Clip(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const
    {
        // All four edges are inclusive and are changed in place. With width 100, -5..120 becomes
        // 0..99, while 150..160 becomes 150..99 and is rejected as empty.
        if (left < 0) left = 0;
        if (top < 0) top = 0;
        if (right > width - 1) right = width - 1;
        if (bottom > lines - 1) bottom = lines - 1;
        return left <= right && top <= bottom;
    }

    void Area(int32_t left, int32_t right, int32_t top, int32_t bottom)
    {
        if (!Clip(left, right, top, bottom)) {
            return;
        }
        // Widened after clipping, so the box records only pixels inside the band.
        box->Widen(left, right, top, bottom);
        const int32_t n = right - left + 1;
        Pixel* first = base + static_cast<size_t>(top) * static_cast<size_t>(pitch);
        row(first, left, n, top, paint);
        if (constantRows) {
            Pixel* r = first;
            for (int32_t y = top + 1; y <= bottom; ++y) {
                r += pitch;
                // Copies only columns left to right; pixels of the row outside the piece must stay
                // as they are.
                std::memcpy(r + left, first + left, static_cast<size_t>(n) * sizeof(Pixel));
            }
            return;
        }
        Pixel* r = first;
        for (int32_t y = top + 1; y <= bottom; ++y) {
            r += pitch;
            row(r, left, n, y, paint);
        }
    }

    void Run(int32_t x, int32_t top, int32_t bottom)
    {
        // Clip takes references, so the single column needs a second variable for its right edge.
        int32_t right = x;
        if (!Clip(x, right, top, bottom)) {
            return;
        }
        box->Widen(x, x, top, bottom);
        Pixel* d = base + static_cast<size_t>(top) * static_cast<size_t>(pitch) + x;
        if (column != nullptr) {
            column(d, bottom - top + 1, pitch, paint);
            return;
        }
        for (int32_t y = top; y <= bottom; ++y, d += pitch) {
            // Row workers add x to the row start themselves and also use it for the tile column,
            // so the start is passed as d - x with a count of 1.
            row(d - x, x, 1, y, paint);
        }
    }
};

// The affine form of one operation with fixed S and P: A = f(~0) ^ f(0), B = f(0).
template <class Pixel, class Op>
void affine_of(Op op, Pixel P, Pixel* A, Pixel* B)
{
    // Bits where the two results differ are those that follow D. For P OR D with P = 0x0F, f0 is
    // 0x0F and f1 is 0xFF, so A = 0xF0 and B = 0x0F; D = 0x35 then gives 0x30 ^ 0x0F = 0x3F. This
    // holds only for operations that treat each bit on its own.
    const Pixel f0 = op(P, Pixel(0));
    const Pixel f1 = op(P, Pixel(~Pixel(0)));
    *A = Pixel(f0 ^ f1);
    *B = f0;
}

template <class Pixel, class Env, class Op>
Spreader<Pixel> make_spreader(CGBand* band, Env* env, Pixel S, Pixel fg, Pixel bg, uint32_t X,
                              int32_t pitch, Op op)
{
    Spreader<Pixel> s{};
    s.paint.S = S;
    s.paint.X = X;
    int mode = kSolid;
    // A pattern lacking data or a positive size is painted as solid foreground. The height test
    // also protects the modulo below from zero.
    if (env->patternKind != 0 && env->patternData != nullptr && env->patternWidth > 0 &&
        env->patternHeight > 0 && env->patternPitch > 0) {
        // RGBX counts the pitch in words, grey in bytes.
        const int32_t pitchBytes = env->patternPitch * static_cast<int32_t>(sizeof(Pixel));
        int32_t period = env->patternWidth;
        if (env->patternKind == 1) {
            mode = env->patBackOpaque != 0 ? kTileOpaque : kTileTransparent;
            // Keeps column reads inside one tile row: a width of 40 with a 4-byte pitch repeats
            // after 32 columns.
            if (period > pitchBytes * 8) period = pitchBytes * 8;
        } else {
            mode = kColourTile;
            const int32_t samples = pitchBytes / static_cast<int32_t>(sizeof(Pixel));
            if (period > samples) period = samples;
        }
        if (period > 0) {
            s.paint.tile = static_cast<const uint8_t*>(env->patternData);
            s.paint.tileHeight = env->patternHeight;
            s.paint.pitchBytes = pitchBytes;
            // C++ % keeps the sign of the dividend, so phase -3 with height 8 yields -3 and is
            // lifted to 5.
            int32_t phase = env->patternPhase % env->patternHeight;
            if (phase < 0) phase += env->patternHeight;
            s.paint.phase = phase;
            s.paint.period = period;
        } else {
            mode = kSolid;
        }
    }
    affine_of<Pixel>(op, fg, &s.paint.A[1], &s.paint.B[1]);
    if (mode == kTileOpaque) {
        affine_of<Pixel>(op, bg, &s.paint.A[0], &s.paint.B[0]);
    } else {
        s.paint.A[0] = Pixel(~Pixel(0));   // a transparent clear bit leaves D alone
        s.paint.B[0] = 0;
    }
    switch (mode) {
    case kSolid: s.row = solid_row<Pixel>; break;
    // Colour tiles select by ropCode, whereas solid and 1-bit patterns evaluate env->rop through
    // op. The two fields must name the same operation, or the result would change with the pattern
    // kind.
    case kColourTile: s.row = Workers<Pixel>::colourTile[env->ropCode]; break;
    default: s.row = bit_tile_row<Pixel>; break;
    }
    s.column = mode == kSolid ? solid_column<Pixel> : nullptr;
    s.constantRows = mode == kSolid && s.paint.A[1] == 0;
    s.base = reinterpret_cast<Pixel*>(band->pixels);
    s.pitch = pitch;
    s.width = band->width;
    s.lines = band->lines;
    s.box = &env->drawnBox;
    return s;
}

Spreader<uint32_t> rgbx_spreader(CGBand* band, CRGBXEnvironment* env)
{
    // The operation, source and tag are captured by value, leaving only P and D to vary when
    // affine_of probes it.
    const RopFunc rop = env->rop;
    const uint32_t S = env->srcFG, X = env->currentTag;
    return make_spreader<uint32_t>(band, env, S, env->patFG, env->patBG, X, band->rowWords,
                                   [rop, S, X](uint32_t P, uint32_t D) { return rop(S, P, D, X); });
}

Spreader<uint8_t> gray_spreader(CGBand* band, CGrayEnvironment* env)
{
    const GrayRopFunc rop = env->rop;
    const uint8_t S = env->srcFG;
    // The tag argument is 0 because apply_op ignores it for grey pixels.
    return make_spreader<uint8_t>(band, env, S, env->patFG, env->patBG, 0, band->rowBytes,
                                  [rop, S](uint8_t P, uint8_t D) { return rop(S, P, D); });
}

template <class Pixel>
void spread_rect(Spreader<Pixel> s, const IMCRectangle* r)
{
    s.Area(r->left, r->right, r->top, r->bottom);
}

template <class Pixel>
void spread_rects(Spreader<Pixel> s, const IMCPolyRectangle* set)
{
    // Pieces are painted in order and each reads what the earlier ones left, so under an
    // exclusive-or an area covered twice is toggled twice.
    for (uint16_t i = 0; i < set->count; ++i) {
        const PcodeRect& r = set->rects[i];
        s.Area(r.left, r.right, r.top, r.bottom);
    }
}

template <class Pixel>
void spread_spans(Spreader<Pixel> s, const IMCPolyRaster* set)
{
    for (uint16_t i = 0; i < set->count; ++i) {
        const PcodeSpan& sp = set->spans[i];
        if (sp.width == 0) {
            continue;
        }
        // The right edge is inclusive: x 10 with width 5 covers columns 10 to 14.
        s.Area(sp.x, int32_t(sp.x) + sp.width - 1, sp.row, sp.row);
    }
}

template <class Pixel>
void spread_cmp_spans(Spreader<Pixel> s, const IMCCMPPolyRaster* set)
{
    for (uint16_t i = 0; i < set->count; ++i) {
        const PcodeCMPLsetData& pr = set->pairs[i];
        // An empty pair paints nothing but still uses up its row, because the row comes from the
        // index: with firstRow 20, pair 2 lands on row 22 whatever came before it.
        if (pr.width == 0) {
            continue;
        }
        const int32_t row = int32_t(set->firstRow) + i;
        s.Area(pr.x, int32_t(pr.x) + pr.width - 1, row, row);
    }
}

template <class Pixel>
void spread_runs(Spreader<Pixel> s, const IMCVerticalLine* set)
{
    for (uint16_t i = 0; i < set->count; ++i) {
        const PcodeRun& r = set->runs[i];
        if (r.height == 0) {
            continue;
        }
        // The bottom is inclusive: row 7 with height 3 covers rows 7 to 9.
        s.Run(r.x, r.row, int32_t(r.row) + r.height - 1);
    }
}

}  // namespace

// Like the other entry points, it builds a new spreader on every call, so changes to the
// environment's colours, pattern or operation take effect from the next entry.
void imRectangleSpread(CGBand* band, CRGBXEnvironment* env, const IMCRectangle* rect)
{
    spread_rect(rgbx_spreader(band, env), rect);
}

void imPolyRectangleSpread(CGBand* band, CRGBXEnvironment* env, const IMCPolyRectangle* set)
{
    spread_rects(rgbx_spreader(band, env), set);
}

void imPolyRasterSpread(CGBand* band, CRGBXEnvironment* env, const IMCPolyRaster* set)
{
    spread_spans(rgbx_spreader(band, env), set);
}

void imCmpPolyRasterSpread(CGBand* band, CRGBXEnvironment* env, const IMCCMPPolyRaster* set)
{
    spread_cmp_spans(rgbx_spreader(band, env), set);
}

void imVerticalSpread(CGBand* band, CRGBXEnvironment* env, const IMCVerticalLine* set)
{
    spread_runs(rgbx_spreader(band, env), set);
}

// The grey entry points run the same templates with one byte per pixel and differ only in the
// spreader they build.
void imRectangleSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCRectangle* rect)
{
    spread_rect(gray_spreader(band, env), rect);
}

void imPolyRectangleSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCPolyRectangle* set)
{
    spread_rects(gray_spreader(band, env), set);
}

void imPolyRasterSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCPolyRaster* set)
{
    spread_spans(gray_spreader(band, env), set);
}

void imCmpPolyRasterSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCCMPPolyRaster* set)
{
    spread_cmp_spans(gray_spreader(band, env), set);
}

void imVerticalSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCVerticalLine* set)
{
    spread_runs(gray_spreader(band, env), set);
}

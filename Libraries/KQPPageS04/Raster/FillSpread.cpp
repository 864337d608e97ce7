// Fill spreads for both band formats from one set of templates over the pixel type, the
// pattern mode and the raster-operation code. A spread picks its row worker from a table once
// per entry; inside a row the work is a load, an optional tile fetch and the inlined operation.
#include "Raster/FillSpread.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

enum PatternMode { kSolid = 0, kTileTransparent = 1, kTileOpaque = 2, kColourTile = 3 };

template <class Pixel>
struct Paint {
    Pixel S;
    Pixel P;     // solid colour, or the colour of a set tile bit
    Pixel Pbg;   // colour of a clear tile bit (opaque background)
    uint32_t X;  // tag word (RGBX only)
    const uint8_t* tile;
    int32_t tileHeight;
    int32_t pitchBytes;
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

template <class Pixel>
inline const uint8_t* tile_row(const Paint<Pixel>& p, int32_t bandRow)
{
    int32_t r = p.phase + bandRow;
    if (r >= p.tileHeight) {
        r %= p.tileHeight;
    }
    return p.tile + static_cast<size_t>(r) * static_cast<size_t>(p.pitchBytes);
}

template <class Pixel, int Mode, uint8_t C>
void paint_row(Pixel* row, int32_t x, int32_t n, int32_t bandRow, const Paint<Pixel>& p)
{
    Pixel* d = row + x;
    if constexpr (Mode == kSolid) {
        (void)bandRow;
        const Pixel S = p.S, P = p.P;
        const uint32_t X = p.X;
        for (int32_t i = 0; i < n; ++i) {
            d[i] = apply_op<Pixel, C>(S, P, d[i], X);
        }
    } else {
        const uint8_t* t = tile_row(p, bandRow);
        int32_t c = x % p.period;
        for (int32_t i = 0; i < n; ++i) {
            if constexpr (Mode == kColourTile) {
                Pixel P;
                std::memcpy(&P, t + static_cast<size_t>(c) * sizeof(Pixel), sizeof(Pixel));
                d[i] = apply_op<Pixel, C>(p.S, P, d[i], p.X);
            } else {
                const bool bit = ((t[c >> 3] >> (7 - (c & 7))) & 1) != 0;
                if constexpr (Mode == kTileOpaque) {
                    d[i] = apply_op<Pixel, C>(p.S, bit ? p.P : p.Pbg, d[i], p.X);
                } else if (bit) {
                    d[i] = apply_op<Pixel, C>(p.S, p.P, d[i], p.X);
                }
            }
            if (++c == p.period) {
                c = 0;
            }
        }
    }
}

template <class Pixel, uint8_t C>
void paint_column(Pixel* d, int32_t rows, int32_t pitch, const Paint<Pixel>& p)
{
    for (int32_t r = 0; r < rows; ++r, d += pitch) {
        *d = apply_op<Pixel, C>(p.S, p.P, *d, p.X);
    }
}

template <class Pixel>
using ColumnFn = void (*)(Pixel* d, int32_t rows, int32_t pitch, const Paint<Pixel>& p);

template <class Pixel, int Mode, size_t... I>
constexpr std::array<RowFn<Pixel>, 256> make_row_table(std::index_sequence<I...>)
{
    return {&paint_row<Pixel, Mode, static_cast<uint8_t>(I)>...};
}

template <class Pixel, size_t... I>
constexpr std::array<ColumnFn<Pixel>, 256> make_column_table(std::index_sequence<I...>)
{
    return {&paint_column<Pixel, static_cast<uint8_t>(I)>...};
}

template <class Pixel>
struct Workers {
    static constexpr auto kSeq = std::make_index_sequence<256>{};
    static constexpr std::array<RowFn<Pixel>, 256> rows[4] = {
        make_row_table<Pixel, kSolid>(kSeq), make_row_table<Pixel, kTileTransparent>(kSeq),
        make_row_table<Pixel, kTileOpaque>(kSeq), make_row_table<Pixel, kColourTile>(kSeq)};
    static constexpr std::array<ColumnFn<Pixel>, 256> columns = make_column_table<Pixel>(kSeq);
};

// A code whose result needs neither D's colour nor D's tag gives the same row every time, so a
// rectangle's later rows are copies of its first.
constexpr bool row_is_constant(uint8_t c)
{
    return ((c >> 1) & 0x55) == (c & 0x55) && TagRuleOf(c) == TagRule::kPaint;
}

// One entry's worker and geometry.
template <class Pixel>
struct Spreader {
    Paint<Pixel> paint;
    RowFn<Pixel> row;
    ColumnFn<Pixel> column;   // solid patterns only, else null
    bool constantRows;
    Pixel* base;
    int32_t pitch;   // pixels
    int32_t width;
    int32_t lines;
    CBoundingBox* box;

    // Clips to the band; false when nothing is left.
    bool Clip(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const
    {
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
        box->Widen(left, right, top, bottom);
        const int32_t n = right - left + 1;
        Pixel* first = base + static_cast<size_t>(top) * static_cast<size_t>(pitch);
        row(first, left, n, top, paint);
        if (constantRows) {
            Pixel* r = first;
            for (int32_t y = top + 1; y <= bottom; ++y) {
                r += pitch;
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
            row(d - x, x, 1, y, paint);
        }
    }
};

template <class Pixel, class Env>
Spreader<Pixel> make_spreader(CGBand* band, Env* env, Pixel S, Pixel P, Pixel Pbg, uint32_t X,
                              int32_t pitch)
{
    Spreader<Pixel> s{};
    s.paint.S = S;
    s.paint.P = P;
    s.paint.Pbg = Pbg;
    s.paint.X = X;
    int mode = kSolid;
    const int32_t bytesPer = sizeof(Pixel);
    if (env->patternKind != 0 && env->patternData != nullptr && env->patternWidth > 0 &&
        env->patternHeight > 0 && env->patternPitch > 0) {
        // RGBX counts the pitch in words, grey in bytes.
        const int32_t pitchBytes = env->patternPitch * static_cast<int32_t>(sizeof(Pixel));
        int32_t period = env->patternWidth;
        if (env->patternKind == 1) {
            mode = env->patBackOpaque != 0 ? kTileOpaque : kTileTransparent;
            if (period > pitchBytes * 8) period = pitchBytes * 8;
        } else {
            mode = kColourTile;
            if (period > pitchBytes / bytesPer) period = pitchBytes / bytesPer;
        }
        if (period > 0) {
            s.paint.tile = static_cast<const uint8_t*>(env->patternData);
            s.paint.tileHeight = env->patternHeight;
            s.paint.pitchBytes = pitchBytes;
            int32_t phase = env->patternPhase % env->patternHeight;
            if (phase < 0) phase += env->patternHeight;
            s.paint.phase = phase;
            s.paint.period = period;
        } else {
            mode = kSolid;
        }
    }
    s.row = Workers<Pixel>::rows[mode][env->ropCode];
    s.column = mode == kSolid ? Workers<Pixel>::columns[env->ropCode] : nullptr;
    s.constantRows = mode == kSolid && row_is_constant(env->ropCode);
    s.base = reinterpret_cast<Pixel*>(band->pixels);
    s.pitch = pitch;
    s.width = band->width;
    s.lines = band->lines;
    s.box = &env->drawnBox;
    return s;
}

Spreader<uint32_t> rgbx_spreader(CGBand* band, CRGBXEnvironment* env)
{
    return make_spreader<uint32_t>(band, env, env->srcFG, env->patFG, env->patBG, env->currentTag,
                                   band->rowWords);
}

Spreader<uint8_t> gray_spreader(CGBand* band, CGrayEnvironment* env)
{
    return make_spreader<uint8_t>(band, env, env->srcFG, env->patFG, env->patBG, 0,
                                  band->rowBytes);
}

template <class Pixel>
void spread_rect(Spreader<Pixel> s, const IMCRectangle* r)
{
    s.Area(r->left, r->right, r->top, r->bottom);
}

template <class Pixel>
void spread_rects(Spreader<Pixel> s, const IMCPolyRectangle* set)
{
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
        s.Area(sp.x, int32_t(sp.x) + sp.width - 1, sp.row, sp.row);
    }
}

template <class Pixel>
void spread_cmp_spans(Spreader<Pixel> s, const IMCCMPPolyRaster* set)
{
    for (uint16_t i = 0; i < set->count; ++i) {
        const PcodeCMPLsetData& pr = set->pairs[i];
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
        s.Run(r.x, r.row, int32_t(r.row) + r.height - 1);
    }
}

}  // namespace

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

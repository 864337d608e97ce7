// Alpha forms of the fill spreads. The dispatcher picks the alpha source once per entry from the
// pattern kind, the constant alpha, the pattern's key table and the colours' own alpha; one loop
// then blends every element's rectangle through a small per-pixel policy. Raster operations play
// no part: a blended pixel is always source over band.
#include "Raster/FillSpread.h"

#include <algorithm>
#include <cstring>

namespace {

enum EFill { kSingle, kSingleP, kMask, kMaskC, kMaskT, kNoMaskC, kNoMaskT };

template <class Px>
struct FillPaint {
    Px fg, bg;            // RGBX: colour bytes only
    uint8_t afg, abg;     // kSingle, kSingleP
    uint32_t c;           // constant alpha (kMaskC, kNoMaskC)
    uint32_t k;           // key alpha (kMaskT, kNoMaskT)
    uint32_t tag;         // RGBX current tag
    IMMDColorMask key[3];   // grey uses key[0]
    const uint8_t* tile;
    int32_t tileHeight, pitchBytes, phase, period;
};

// Colour and alpha of tile column tc in tile row t. RGBX tiles hold one word a pixel (alpha in
// byte 3 for kind 124); grey kind 8 one byte, grey kind 254 a grey and an alpha byte.
template <class Px, int W>
inline void pick(const FillPaint<Px>& p, const uint8_t* t, int32_t tc, Px* colour, uint32_t* a)
{
    if constexpr (W == kSingle) {
        *colour = p.fg;
        *a = p.afg;
    } else if constexpr (W == kSingleP) {
        const bool bit = ((t[tc >> 3] >> (7 - (tc & 7))) & 1u) != 0;
        *colour = bit ? p.fg : p.bg;
        *a = bit ? p.afg : p.abg;
    } else {
        constexpr bool own = W == kMask || W == kMaskC || W == kMaskT;
        uint32_t tileAlpha = 255;
        if constexpr (sizeof(Px) == 4) {
            uint32_t w;
            std::memcpy(&w, t + size_t(tc) * 4, 4);
            *colour = w & 0xFFFFFFu;
            tileAlpha = w >> 24;
        } else if constexpr (own) {
            *colour = t[size_t(tc) * 2];
            tileAlpha = t[size_t(tc) * 2 + 1];
        } else {
            *colour = t[tc];
        }
        if constexpr (W == kMask) {
            *a = tileAlpha;
        } else if constexpr (W == kMaskC) {
            *a = AlphaProduct(tileAlpha, p.c);
        } else if constexpr (W == kMaskT) {
            *a = InColorKey(*colour, p.key) ? AlphaProduct(tileAlpha, p.k) : tileAlpha;
        } else if constexpr (W == kNoMaskC) {
            *a = p.c;
        } else {
            *a = InColorKey(*colour, p.key) ? p.k : 255;
        }
    }
}

template <class Px, int W>
void blend_area(CGBand* band, CEnvironment* env, const FillPaint<Px>& p, int32_t left,
                int32_t right, int32_t top, int32_t bottom)
{
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > band->width - 1) right = band->width - 1;
    if (bottom > band->lines - 1) bottom = band->lines - 1;
    if (left > right || top > bottom) {
        return;
    }
    env->drawnBox.Widen(left, right, top, bottom);
    const int32_t pitch = sizeof(Px) == 4 ? band->rowWords : band->rowBytes;
    CBlend& blend = band->blend;
    for (int32_t y = top; y <= bottom; ++y) {
        Px* d = reinterpret_cast<Px*>(band->pixels) + size_t(y) * size_t(pitch);
        const uint8_t* t = nullptr;
        int32_t tc = 0;
        if constexpr (W != kSingle) {
            t = p.tile + size_t((p.phase + y) % p.tileHeight) * size_t(p.pitchBytes);
            tc = left % p.period;
        }
        for (int32_t x = left; x <= right; ++x) {
            Px colour;
            uint32_t a;
            pick<Px, W>(p, t, tc, &colour, &a);
            if constexpr (W != kSingle) {
                if (++tc == p.period) tc = 0;
            }
            const uint8_t da = CGBand::getAlpha(x, y);
            if constexpr (sizeof(Px) == 4) {
                d[x] = blend.Blender(colour, uint8_t(a), d[x], da, p.tag);
            } else {
                d[x] = blend.Blender(colour, uint8_t(a), d[x], da);
            }
            CGBand::setAlpha(x, y, blend.alpha);
        }
    }
}

// Every element of an entry as one rectangle, in payload order.
template <class F>
void each_rect(const IMCRectangle* r, F f)
{
    f(r->left, r->right, r->top, r->bottom);
}
template <class F>
void each_rect(const IMCPolyRectangle* s, F f)
{
    for (uint16_t i = 0; i < s->count; ++i) {
        const PcodeRect& r = s->rects[i];
        f(r.left, r.right, r.top, r.bottom);
    }
}
template <class F>
void each_rect(const IMCPolyRaster* s, F f)
{
    for (uint16_t i = 0; i < s->count; ++i) {
        const PcodeSpan& sp = s->spans[i];
        f(sp.x, int32_t(sp.x) + sp.width - 1, sp.row, sp.row);
    }
}
template <class F>
void each_rect(const IMCCMPPolyRaster* s, F f)
{
    for (uint16_t i = 0; i < s->count; ++i) {
        const PcodeCMPLsetData& pr = s->pairs[i];
        const int32_t row = int32_t(s->firstRow) + i;
        f(pr.x, int32_t(pr.x) + pr.width - 1, row, row);
    }
}
template <class F>
void each_rect(const IMCVerticalLine* s, F f)
{
    for (uint16_t i = 0; i < s->count; ++i) {
        const PcodeRun& r = s->runs[i];
        f(r.x, r.x, r.row, int32_t(r.row) + r.height - 1);
    }
}

template <class Px, int W, class Entry>
void run(CGBand* band, CEnvironment* env, const FillPaint<Px>& p, const Entry* entry)
{
    each_rect(entry, [&](int32_t l, int32_t r, int32_t t, int32_t b) {
        blend_area<Px, W>(band, env, p, l, r, t, b);
    });
}

// The alpha view of one band format's environment.
struct RGBXView {
    using Px = uint32_t;
    CRGBXEnvironment* e;
    uint32_t Key() const { return e->patternKeyTable.alpha; }
    bool InKey(uint32_t c) const
    {
        IMMDColorMask m[3];
        Key(m);
        return InColorKey(c, m);
    }
    uint32_t FG() const { return e->patFGA & 0xFFFFFFu; }
    uint32_t BG() const { return e->patBGA & 0xFFFFFFu; }
    uint32_t OwnFG() const { return e->patFGA >> 24; }
    uint32_t OwnBG() const { return e->patBGA >> 24; }
    void Key(IMMDColorMask* m) const
    {
        m[0] = e->patternKeyTable.red;
        m[1] = e->patternKeyTable.green;
        m[2] = e->patternKeyTable.blue;
    }
    static constexpr int kPlainTile = 24, kAlphaTile = 124, kSampleBytes = 4;
};
struct GreyView {
    using Px = uint8_t;
    CGrayEnvironment* e;
    uint32_t Key() const { return e->patternKeyAlpha; }
    bool InKey(uint8_t c) const { return InColorMask(c, e->patternKeyRange); }
    uint8_t FG() const { return e->patFGA; }
    uint8_t BG() const { return e->patBGA; }
    uint32_t OwnFG() const { return e->patFGAlpha; }
    uint32_t OwnBG() const { return e->patBGAlpha; }
    void Key(IMMDColorMask* m) const { m[0] = e->patternKeyRange; }
    static constexpr int kPlainTile = 8, kAlphaTile = 254, kSampleBytes = 1;
};

// A colour's alpha when it has a source of its own (own alpha below 255, or inside the key
// range while the key table is on); false when only the constant alpha can apply.
template <class View>
bool own_source(const View& v, typename View::Px colour, uint32_t own, uint32_t* a)
{
    if (v.Key() == 255) {
        if (own < 255) {
            *a = own;
            return true;
        }
        return false;
    }
    if (v.InKey(colour)) {
        *a = v.Key();
        return true;
    }
    return false;
}

// The tile as the workers read it; false when the entry names none usable. Grey alpha tiles
// are two bytes a pixel, and their pitch is counted in bytes, as the pattern entry sets it.
template <class View>
bool tile_of(const View& v, bool bits, FillPaint<typename View::Px>* p)
{
    const CEnvironment* e = v.e;
    if (e->patternData == nullptr || e->patternWidth <= 0 || e->patternHeight <= 0 ||
        e->patternPitch <= 0) {
        return false;
    }
    const int32_t pitchBytes = e->patternPitch * View::kSampleBytes;
    int32_t period = e->patternWidth;
    if (bits) {
        period = std::min(period, pitchBytes * 8);
    } else {
        const int32_t sample = e->patternKind == 254 ? 2 : View::kSampleBytes;
        period = std::min(period, pitchBytes / sample);
    }
    if (period <= 0) {
        return false;
    }
    p->tile = static_cast<const uint8_t*>(e->patternData);
    p->tileHeight = e->patternHeight;
    p->pitchBytes = pitchBytes;
    p->phase = ((e->patternPhase % e->patternHeight) + e->patternHeight) % e->patternHeight;
    p->period = period;
    return true;
}

// false: the plain spread paints the entry.
template <class View, class Entry>
bool dispatch(CGBand* band, const View& v, const Entry* entry, bool singleRect)
{
    using Px = typename View::Px;
    CEnvironment* env = v.e;
    FillPaint<Px> p{};
    if constexpr (sizeof(Px) == 4) {
        p.tag = v.e->currentTag;
    }
    const uint32_t C = env->constAlpha;
    const uint32_t kind = env->patternKind;
    if (kind == 0) {
        uint32_t A = C;
        const bool own = own_source(v, v.FG(), v.OwnFG(), &A);
        if (C == 255 && !own) {
            return false;
        }
        if (C < 255 && own) {
            if (C == 0 || A == 0) return true;
            A = AlphaProduct(C, A);
            if (A == 0 && !singleRect) return true;
        } else if (A == 0) {
            return true;
        }
        p.fg = v.FG();
        p.afg = uint8_t(A);
        run<Px, kSingle>(band, env, p, entry);
        return true;
    }
    if (kind == 1) {
        uint32_t afg = C, abg = C;
        const bool ownFG = own_source(v, v.FG(), v.OwnFG(), &afg);
        const bool ownBG = own_source(v, v.BG(), v.OwnBG(), &abg);
        if ((ownFG && ownBG) || (C == 255 && !ownFG && !ownBG)) {
            return false;
        }
        // With one colour's own source and a constant alpha, the source is scaled by it and the
        // other colour takes the constant alpha once.
        if (C < 255) {
            if (ownFG) afg = AlphaProduct(C, afg);
            if (ownBG) abg = AlphaProduct(C, abg);
        }
        if (afg == 0 || abg == 0 || !tile_of(v, true, &p)) {
            return true;
        }
        p.fg = v.FG();
        p.bg = v.BG();
        p.afg = uint8_t(afg);
        p.abg = uint8_t(abg);
        run<Px, kSingleP>(band, env, p, entry);
        return true;
    }
    const bool alphaTile = kind == uint32_t(View::kAlphaTile);
    if (!alphaTile && kind != uint32_t(View::kPlainTile)) {
        return true;
    }
    const bool key = v.Key() != 255;
    if (!alphaTile && !key && C == 255) {
        return false;
    }
    if (!tile_of(v, false, &p)) {
        return true;
    }
    p.c = C;
    p.k = v.Key();
    v.Key(p.key);
    if (alphaTile) {
        key ? run<Px, kMaskT>(band, env, p, entry)
            : C < 255 ? run<Px, kMaskC>(band, env, p, entry) : run<Px, kMask>(band, env, p, entry);
    } else {
        key ? run<Px, kNoMaskT>(band, env, p, entry) : run<Px, kNoMaskC>(band, env, p, entry);
    }
    return true;
}

}  // namespace

void imRectangleSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCRectangle* r)
{
    if (!dispatch(b, RGBXView{e}, r, true)) imRectangleSpread(b, e, r);
}
void imPolyRectangleSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCPolyRectangle* s)
{
    if (!dispatch(b, RGBXView{e}, s, false)) imPolyRectangleSpread(b, e, s);
}
void imPolyRasterSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCPolyRaster* s)
{
    if (!dispatch(b, RGBXView{e}, s, false)) imPolyRasterSpread(b, e, s);
}
void imCmpPolyRasterSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCCMPPolyRaster* s)
{
    if (!dispatch(b, RGBXView{e}, s, false)) imCmpPolyRasterSpread(b, e, s);
}
void imVerticalSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCVerticalLine* s)
{
    if (!dispatch(b, RGBXView{e}, s, false)) imVerticalSpread(b, e, s);
}
void imRectangleSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCRectangle* r)
{
    if (!dispatch(b, GreyView{e}, r, true)) imRectangleSpreadGray(b, e, r);
}
void imPolyRectangleSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCPolyRectangle* s)
{
    if (!dispatch(b, GreyView{e}, s, false)) imPolyRectangleSpreadGray(b, e, s);
}
void imPolyRasterSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCPolyRaster* s)
{
    if (!dispatch(b, GreyView{e}, s, false)) imPolyRasterSpreadGray(b, e, s);
}
void imCmpPolyRasterSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCCMPPolyRaster* s)
{
    if (!dispatch(b, GreyView{e}, s, false)) imCmpPolyRasterSpreadGray(b, e, s);
}
void imVerticalSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCVerticalLine* s)
{
    if (!dispatch(b, GreyView{e}, s, false)) imVerticalSpreadGray(b, e, s);
}

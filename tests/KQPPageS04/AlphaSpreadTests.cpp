// Alpha compositing: the 8-bit blend and product formulas swept exhaustively, the fill and image
// alpha spreads against a plain per-pixel reference written here, and transparent drawing end to
// end through the exported calls.
#include "FillPageHarness.h"
#include "Raster/CBlend.h"
#include "Raster/CGBand.h"
#include "Raster/FillSpread.h"
#include "Raster/ImageSpread.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint8_t kTags[5] = {3, 1, 2, 1, 2};   // image 3, graphics 1, text 2
constexpr uint32_t kImageTag = 0x03000000u, kGraphicsTag = 0x01000000u;

// The mix and product as written out: sum * 257 + 32768, shifted by 16.
uint32_t ref_div255(uint32_t x) { return (x * 257u + 32768u) >> 16; }
uint32_t ref_mix(uint32_t s, uint32_t d, uint32_t a) { return ref_div255(s * a + d * (255 - a)); }
uint32_t ref_prod(uint32_t a, uint32_t b) { return ref_div255(a * b); }

uint32_t ref_blend_rgbx(uint32_t s, uint32_t a, uint32_t d, uint32_t tag)
{
    if (a == 0) return (d & 0xFFFFFFu) | tag;
    uint32_t out = tag;
    for (int sh = 0; sh < 24; sh += 8) {
        out |= ref_mix((s >> sh) & 0xFF, (d >> sh) & 0xFF, a) << sh;
    }
    return out;
}
uint8_t ref_blend_grey(uint32_t s, uint32_t a, uint32_t d)
{
    return a == 0 ? uint8_t(d) : uint8_t(ref_mix(s, d, a));
}

struct Raster {
    CGBand band;
    Raster(int width, int lines, bool grey = false)
    {
        EXPECT_EQ(band.InitGBand(0, nullptr, 0, 3), 0);
        EXPECT_EQ(band.AllocBuffer(width, lines, grey ? 1 : 0, 9, kTags, 5), 0);
        if (grey) {
            band.PrepareGraySpread(nullptr, nullptr, nullptr);
        } else {
            band.PrepareSpread(nullptr, nullptr, nullptr);
        }
        band.Env()->alphaMode = 1;
    }
    uint32_t& At(int r, int c)
    {
        return reinterpret_cast<uint32_t*>(band.pixels)[size_t(r) * band.rowWords + c];
    }
    uint8_t& GreyAt(int r, int c) { return band.pixels[size_t(r) * band.rowBytes + c]; }
    void Random(std::mt19937& rng)
    {
        for (int r = 0; r < band.lines; ++r) {
            for (int c = 0; c < band.width; ++c) {
                if (band.pageSpace == 1) {
                    GreyAt(r, c) = uint8_t(rng());
                } else {
                    At(r, c) = uint32_t(rng()) & 0x7FFFFFFFu;
                }
            }
        }
    }
    std::vector<uint32_t> Snapshot()
    {
        std::vector<uint32_t> v;
        for (int r = 0; r < band.lines; ++r) {
            for (int c = 0; c < band.width; ++c) {
                v.push_back(band.pageSpace == 1 ? GreyAt(r, c) : At(r, c));
            }
        }
        return v;
    }
    CRGBXEnvironment* Env() { return band.RGBXEnv(); }
    CGrayEnvironment* GreyEnv() { return band.GrayEnv(); }
};

// --- formulas ------------------------------------------------------------------------------

TEST(AlphaFormulas, DivisionBy255IsOneBelowExactRoundingAt126Sums)
{
    int below = 0;
    for (uint32_t x = 0; x <= 255u * 255u; ++x) {
        const uint32_t exact = (x + 127) / 255;   // x / 255 is never exactly half way
        const uint32_t got = ref_div255(x);
        ASSERT_TRUE(got == exact || got + 1 == exact) << x;
        below += got != exact;
    }
    EXPECT_EQ(below, 126);
    struct Case { uint32_t s, d, a, want; } table[] = {
        {130, 129, 128, 129},   // exact rounding would give 130
        {255, 0, 128, 128}, {0, 255, 128, 127}, {200, 100, 0, 100}, {200, 100, 255, 200},
        {255, 255, 1, 255}, {0, 0, 254, 0}, {10, 250, 64, 190},
    };
    for (const Case& c : table) {
        EXPECT_EQ(AlphaMix(c.s, c.d, c.a), c.want) << c.s << " " << c.d << " " << c.a;
    }
}

TEST(AlphaFormulas, ExhaustiveBlendAndProduct)
{
    CBlend blend;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t s = 0; s < 256; ++s) {
            for (uint32_t d = 0; d < 256; ++d) {
                const uint32_t m = AlphaMix(s, d, a);
                if (m != ref_mix(s, d, a)) FAIL() << s << " " << d << " " << a;
                const uint8_t g = blend.Blender(uint8_t(s), uint8_t(a), uint8_t(d), 255);
                if (g != ref_blend_grey(s, a, d) || blend.alpha != 255) FAIL() << s << d << a;
            }
            EXPECT_EQ(AlphaMix(s, 77, 255), s);
            EXPECT_EQ(AlphaMix(77, s, 0), s);
            // Channels blend independently and the tag comes from the attribute word.
            const uint32_t src = s | (255 - s) << 8 | (s ^ 0x5A) << 16 | 0x7F000000u;
            const uint32_t dst = (255 - a) | a << 8 | s << 16 | 0x04000000u;
            EXPECT_EQ(blend.Blender(src, uint8_t(a), dst, 255, 0x09000000u),
                      ref_blend_rgbx(src, a, dst, 0x09000000u));
        }
        int below = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t p = AlphaProduct(a, b);
            ASSERT_EQ(p, AlphaProduct(b, a));
            const uint32_t exact = (a * b + 127) / 255;
            ASSERT_TRUE(p == exact || p + 1 == exact) << a << " " << b;
            below += p != exact;
        }
        EXPECT_EQ(AlphaProduct(255, a), a);
        EXPECT_EQ(AlphaProduct(0, a), 0u);
        (void)below;
    }
    // Alpha 0 keeps the destination and its alpha.
    EXPECT_EQ(blend.Blender(uint8_t(9), 0, uint8_t(200), 17), 200);
    EXPECT_EQ(blend.alpha, 17);
}

// --- fills ---------------------------------------------------------------------------------

// A tile held as the test sees it: colour and alpha per pixel, written into the layout the pattern
// entry gives each band format.
struct Tile {
    int w, h;
    std::vector<uint32_t> colour;   // RGB or grey
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> bytes;

    Tile(int w0, int h0, std::mt19937& rng) : w(w0), h(h0)
    {
        for (int i = 0; i < w * h; ++i) {
            colour.push_back(uint32_t(rng()) & 0xFFFFFFu);
            alpha.push_back(uint8_t(rng() % 4 == 0 ? 255 : rng()));
        }
    }
    // kind 124 / 24 on RGBX: one word a pixel, pitch in words; grey 254: grey and alpha bytes,
    // pitch 2 * width bytes as the pattern entry sets it; grey 8: one byte.
    void Install(CEnvironment* e, int kind, bool grey)
    {
        bytes.clear();
        for (int i = 0; i < w * h; ++i) {
            const uint32_t c = colour[size_t(i)];
            if (!grey) {
                const uint32_t word = c | uint32_t(kind == 124 ? alpha[size_t(i)] : 0x33) << 24;
                for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(word >> (8 * b)));
            } else {
                bytes.push_back(uint8_t(c));
                if (kind == 254) bytes.push_back(alpha[size_t(i)]);
            }
        }
        e->patternData = bytes.data();
        e->patternWidth = w;
        e->patternHeight = h;
        e->patternKind = uint8_t(kind);
        e->patternPitch = kind == 254 ? 2 * w : w;
        e->patternPhase = 3;
    }
    int Index(int x, int y) const { return ((y + 3) % h) * w + x % w; }
};

struct FillCase {
    const char* why;
    bool grey;
    int kind;
    uint8_t C;
    uint8_t K;        // key alpha, 255 off
    bool keyFG;       // the key range holds the foreground (kinds 0, 1)
    bool keyBG;
    uint8_t ownFG;    // alpha byte of patFGA (grey: patFGAlpha)
    uint8_t ownBG;
    int expect;       // 0 blend, 1 plain spread, 2 nothing
    uint8_t afg, abg; // kinds 0 and 1
};

void paint_fill(Raster& r, bool rect, const IMCRectangle& box)
{
    CGBand* b = &r.band;
    if (rect) {
        if (b->pageSpace == 1) imRectangleSpreadGray_A(b, r.GreyEnv(), &box);
        else imRectangleSpread_A(b, r.Env(), &box);
        return;
    }
    PcodeRect one{uint16_t(box.left), uint16_t(box.right), uint8_t(box.top), uint8_t(box.bottom)};
    IMCPolyRectangle set{};
    set.count = 1;
    set.rects = &one;
    if (b->pageSpace == 1) imPolyRectangleSpreadGray_A(b, r.GreyEnv(), &set);
    else imPolyRectangleSpread_A(b, r.Env(), &set);
}

TEST(AlphaFill, DispatchAndTilesMatchThePerPixelReference)
{
    const FillCase cases[] = {
        {"solid, constant 128", false, 0, 128, 255, false, false, 255, 255, 0, 128, 0},
        {"solid, own 100", false, 0, 255, 255, false, false, 100, 255, 0, 100, 0},
        {"solid, own 100 and constant 128", false, 0, 128, 255, false, false, 100, 255, 0, 50, 0},
        {"solid, key 200 in range", false, 0, 255, 200, true, false, 0, 255, 0, 200, 0},
        {"solid, key on, out of range, constant 90", false, 0, 90, 200, false, false, 0, 255, 0, 90, 0},
        {"solid, opaque, no constant: plain", false, 0, 255, 255, false, false, 255, 255, 1, 0, 0},
        {"solid, constant 0", false, 0, 0, 255, false, false, 255, 255, 2, 0, 0},
        {"1-bit, constant 128", false, 1, 128, 255, false, false, 255, 255, 0, 128, 128},
        {"1-bit, own foreground 60", false, 1, 255, 255, false, false, 60, 255, 0, 60, 255},
        {"1-bit, own background 60, constant 128", false, 1, 128, 255, false, false, 255, 60, 0, 128, 30},
        {"1-bit, both own: plain", false, 1, 255, 255, false, false, 60, 70, 1, 0, 0},
        {"1-bit, key 0 on background: nothing", false, 1, 255, 0, false, true, 0, 0, 2, 0, 0},
        {"RGB tile, constant 77", false, 24, 77, 255, false, false, 255, 255, 0, 0, 0},
        {"RGB tile, key 40", false, 24, 255, 40, false, false, 255, 255, 0, 0, 0},
        {"RGB tile, no alpha: plain", false, 24, 255, 255, false, false, 255, 255, 1, 0, 0},
        {"RGB alpha tile", false, 124, 255, 255, false, false, 255, 255, 0, 0, 0},
        {"RGB alpha tile, constant 200", false, 124, 200, 255, false, false, 255, 255, 0, 0, 0},
        {"RGB alpha tile, key 90", false, 124, 30, 90, false, false, 255, 255, 0, 0, 0},
        {"unknown kind", false, 8, 128, 255, false, false, 255, 255, 2, 0, 0},
        {"grey solid, constant 128", true, 0, 128, 255, false, false, 255, 255, 0, 128, 0},
        {"grey 1-bit, own background 10", true, 1, 255, 255, false, false, 255, 10, 0, 255, 10},
        {"grey tile, constant 77", true, 8, 77, 255, false, false, 255, 255, 0, 0, 0},
        {"grey tile, key 40", true, 8, 255, 40, false, false, 255, 255, 0, 0, 0},
        {"grey alpha tile", true, 254, 255, 255, false, false, 255, 255, 0, 0, 0},
        {"grey alpha tile, constant 200", true, 254, 200, 255, false, false, 255, 255, 0, 0, 0},
        {"grey alpha tile, key 90", true, 254, 255, 90, false, false, 255, 255, 0, 0, 0},
    };
    std::mt19937 rng(23);
    const uint8_t bitTile[4] = {0xA5, 0x3C, 0x0F, 0xF0};   // 8 x 4, one byte a row
    const uint8_t bitTileWords[16] = {0xA5, 0, 0, 0, 0x3C, 0, 0, 0, 0x0F, 0, 0, 0, 0xF0, 0, 0, 0};
    for (const FillCase& fc : cases) {
        for (bool rect : {true, false}) {
            SCOPED_TRACE(std::string(fc.why) + (rect ? " (rectangle)" : " (set)"));
            Raster r(40, 12, fc.grey);
            r.Random(rng);
            CEnvironment* e = r.band.Env();
            e->constAlpha = fc.C;
            Tile tile(5, 3, rng);
            // Key range: red/grey 10..20 holds the foreground or background colours below; tile
            // colours with red in 0..99 fall in it.
            const uint32_t fg = fc.keyFG ? 15 : 50, bg = fc.keyBG ? 12 : 60;
            const IMMDColorMask in{0, 99}, all{0, 255}, kr{10, 20};
            const IMMDColorMask red = fc.kind >= 8 ? in : kr;
            if (fc.grey) {
                CGrayEnvironment* g = r.GreyEnv();
                g->patternKeyAlpha = fc.K;
                g->patternKeyRange = red;
                g->patFGA = uint8_t(fg);
                g->patBGA = uint8_t(bg);
                g->patFGAlpha = fc.ownFG;
                g->patBGAlpha = fc.ownBG;
                g->SetRop(0xCC);
            } else {
                CRGBXEnvironment* x = r.Env();
                x->patternKeyTable.SetTableAlpha(&red, &all, &all, fc.K);
                x->patFGA = fg | 0x00400000u | uint32_t(fc.ownFG) << 24;
                x->patBGA = bg | 0x00800000u | uint32_t(fc.ownBG) << 24;
                x->patFG = x->patFGA & 0xFFFFFFu;
                x->patBG = x->patBGA & 0xFFFFFFu;
                x->currentTag = 0x05000000u;
                x->SetRop(0xF0);   // plain spread: pattern copy
            }
            if (fc.kind == 1) {
                e->patternData = fc.grey ? bitTile : bitTileWords;
                e->patternWidth = 8;
                e->patternHeight = 4;
                e->patternPitch = 1;   // RGBX counts words, grey bytes: both hold a row
                e->patternKind = 1;
                e->patternPhase = 1;
                e->patBackOpaque = 0;   // not consulted: both colours paint
            } else if (fc.kind != 0) {
                tile.Install(e, fc.kind, fc.grey);
            }
            std::vector<uint32_t> before = r.Snapshot();
            const IMCRectangle box{2, 3, 10, 30};
            paint_fill(r, rect, box);
            if (fc.expect == 1) {
                // The plain spread's own painting, through the raster operation.
                std::vector<uint8_t> painted(r.band.pixels, r.band.pixels + r.band.bufferBytes);
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 40; ++x) r.At(y, x) = before[size_t(y) * 40 + x];
                imRectangleSpread(&r.band, r.Env(), &box);
                EXPECT_TRUE(std::equal(painted.begin(), painted.end(), r.band.pixels));
                EXPECT_NE(r.Snapshot(), before);
                continue;
            }
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 40; ++x) {
                    const uint32_t old = before[size_t(y) * 40 + x];
                    const uint32_t got = fc.grey ? r.GreyAt(y, x) : r.At(y, x);
                    const bool inside = x >= 3 && x <= 30 && y >= 2 && y <= 10;
                    if (!inside || fc.expect == 2) {
                        ASSERT_EQ(got, old) << x << "," << y;
                        continue;
                    }
                    uint32_t colour, a;
                    if (fc.kind == 0) {
                        colour = fc.grey ? fg : (fg | 0x00400000u);
                        a = fc.afg;
                    } else if (fc.kind == 1) {
                        const int tr = (1 + y) % 4;
                        const bool bit = (bitTile[tr] >> (7 - x % 8)) & 1;
                        colour = bit ? (fc.grey ? fg : fg | 0x00400000u)
                                     : (fc.grey ? bg : bg | 0x00800000u);
                        a = bit ? fc.afg : fc.abg;
                    } else {
                        const int ti = tile.Index(x, y);
                        colour = tile.colour[size_t(ti)] & (fc.grey ? 0xFFu : 0xFFFFFFu);
                        const bool withAlpha = fc.kind == 124 || fc.kind == 254;
                        const uint32_t own = withAlpha ? tile.alpha[size_t(ti)] : 255;
                        const bool keyed = (colour & 0xFF) <= 99;
                        if (fc.K != 255) {
                            a = keyed ? (withAlpha ? ref_prod(own, fc.K) : fc.K) : own;
                        } else if (fc.C != 255) {
                            a = withAlpha ? ref_prod(own, fc.C) : fc.C;
                        } else {
                            a = own;
                        }
                    }
                    const uint32_t want = fc.grey ? ref_blend_grey(colour, a, old)
                                                  : ref_blend_rgbx(colour, a, old, 0x05000000u);
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            }
        }
    }
}

TEST(AlphaFill, ConstantAndKeyProductOfZero)
{
    // C = 10 with key alpha 12 on the foreground: the product is 0. A set paints nothing; a single
    // rectangle keeps every colour and takes the current tag.
    for (bool rect : {true, false}) {
        Raster r(8, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) r.At(y, x) = 0x02123456u;
        CRGBXEnvironment* e = r.Env();
        const IMMDColorMask all{0, 255};
        e->patternKeyTable.SetTableAlpha(&all, &all, &all, 12);
        e->constAlpha = 10;
        e->patFGA = 0xFF000000u;
        e->currentTag = 0x05000000u;
        paint_fill(r, rect, IMCRectangle{0, 1, 3, 6});
        EXPECT_EQ(r.At(2, 3), rect ? 0x05123456u : 0x02123456u);
        EXPECT_EQ(r.At(2, 0), 0x02123456u);
    }
}

TEST(AlphaFill, SpansRunsAndCompressedSetsBlendTheirRectangles)
{
    Raster r(20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) r.At(y, x) = 0;
    CRGBXEnvironment* e = r.Env();
    e->constAlpha = 128;
    e->patFGA = 0xFFFFFFFFu;
    e->currentTag = 0x01000000u;
    PcodeSpan spans[2] = {{1, 2, 3}, {2, 18, 5}};   // the second is cut at the band's edge
    IMCPolyRaster sp{};
    sp.count = 2;
    sp.spans = spans;
    imPolyRasterSpread_A(&r.band, e, &sp);
    PcodeRun runs[1] = {{4, 3, 7}};
    IMCVerticalLine vl{};
    vl.count = 1;
    vl.runs = runs;
    imVerticalSpread_A(&r.band, e, &vl);
    PcodeCMPLsetData pairs[2] = {{10, 2}, {11, 1}};
    IMCCMPPolyRaster cmp{};
    cmp.count = 2;
    cmp.firstRow = 8;
    cmp.pairs = pairs;
    imCmpPolyRasterSpread_A(&r.band, e, &cmp);
    std::vector<std::pair<int, int>> painted = {{1, 2}, {1, 3}, {1, 4}, {2, 18}, {2, 19}, {4, 7},
                                                {5, 7}, {6, 7}, {8, 10}, {8, 11}, {9, 11}};
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool on = std::find(painted.begin(), painted.end(), std::make_pair(y, x)) !=
                            painted.end();
            EXPECT_EQ(r.At(y, x), on ? 0x01808080u : 0u) << x << "," << y;
        }
    }
    EXPECT_EQ(e->drawnBox.left, 2);
    EXPECT_EQ(e->drawnBox.right, 19);
}

}  // namespace

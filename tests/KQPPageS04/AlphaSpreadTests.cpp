// Alpha compositing: the 8-bit blend and product formulas swept exhaustively, the fill and image
// alpha spreads against a plain per-pixel reference written here, and transparent drawing end to
// end through the exported calls.
#include "FillPageHarness.h"
#include "Raster/CBlend.h"
#include "Raster/CGBand.h"
#include "Raster/FillSpread.h"
#include "Raster/ImageSpread.h"
#include "SpreadBand.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The sweeps draw into small in-memory bands: they fill a band with pixels, take a snapshot, run
// one spread, then work out the expected band from the snapshot with the ref_ functions, so pixels
// outside the shape are checked as well. Where a case has no alpha to apply, the expected picture
// comes from the plain spread run on the same starting pixels. The generators have fixed seeds, so
// the order of the rng calls decides what data a case sees. One page test goes through the
// exported calls instead and reads the finished page. The two constants are top-byte tags expected
// on blended RGBX pixels.
constexpr uint32_t kImageTag = 0x03000000u, kGraphicsTag = 0x01000000u;

// The mix and product as written out: sum * 257 + 32768, shifted by 16.
uint32_t ref_div255(uint32_t x) { return (x * 257u + 32768u) >> 16; }
// The weights a and 255 - a add up to 255, so the sum is at most 255 * 255 = 65025 and its product
// with 257 stays well inside 32 bits. Source 200 over 100 at alpha 64 gives 12800 + 19100 = 31900,
// which comes out as 125.
uint32_t ref_mix(uint32_t s, uint32_t d, uint32_t a) { return ref_div255(s * a + d * (255 - a)); }
// Combines two alphas, with 255 as the neutral value: 100 and 128 give 12800, which comes out as
// 50.
uint32_t ref_prod(uint32_t a, uint32_t b) { return ref_div255(a * b); }

// The top byte of the result is the tag alone; the top bytes of source and destination are both
// dropped. The tag must therefore have its low 24 bits clear, because the channels are or-ed into
// it.
uint32_t ref_blend_rgbx(uint32_t s, uint32_t a, uint32_t d, uint32_t tag)
{
    // Alpha 0 still writes the tag, so a pixel whose colour does not change can change its top
    // byte. The general formula would keep the colour too, since 255 * 257 = 65535 brings each
    // channel back to itself.
    if (a == 0) return (d & 0xFFFFFFu) | tag;
    uint32_t out = tag;
    for (int sh = 0; sh < 24; sh += 8) {
        out |= ref_mix((s >> sh) & 0xFF, (d >> sh) & 0xFF, a) << sh;
    }
    return out;
}
// Grey pixels have no spare byte, so there is no tag, and alpha 0 leaves the pixel exactly as it
// was.
uint8_t ref_blend_grey(uint32_t s, uint32_t a, uint32_t d)
{
    return a == 0 ? uint8_t(d) : uint8_t(ref_mix(s, d, a));
}

// A band for one test, RGBX by default or grey on request. A pageSpace of 1 marks the grey form
// and decides which accessor, GreyAt or At, reads and writes its pixels.
struct Raster : spreadtest::SpreadBand {
    Raster(int width, int lines, bool grey = false) : SpreadBand(width, lines, grey)
    {
        band.Env()->alphaMode = 1;
    }
    void Random(std::mt19937& rng)
    {
        for (int r = 0; r < band.lines; ++r) {
            for (int c = 0; c < band.width; ++c) {
                if (band.pageSpace == 1) {
                    GreyAt(r, c) = uint8_t(rng());
                } else {
                    // The mask clears the top bit, so the starting tag byte lies in 0..127. Those
                    // random tags make it visible when a spread fails to write its own tag or
                    // touches a pixel outside its shape.
                    At(r, c) = uint32_t(rng()) & 0x7FFFFFFFu;
                }
            }
        }
    }
    // Copies the pixels row by row into one flat list, so pixel (x, y) is at y * width + x. The
    // tests index it with their band width written out (40 or 48), which has to follow the width
    // given to the constructor.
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
        // Adding 127 rounds to nearest because a remainder of 128 or more carries into the next
        // quotient.
        const uint32_t exact = (x + 127) / 255;   // x / 255 is never exactly half way
        const uint32_t got = ref_div255(x);
        ASSERT_TRUE(got == exact || got + 1 == exact) << x;
        below += got != exact;
    }
    // The misses are the sums 255 * q + 128 with q from 129 to 254. There x * 257 + 32768 equals
    // 65536 * (q + 1) + 128 - q, which falls short of the next multiple once q passes 128. The
    // first is 33023 = 255 * 129 + 128, which gives 129 instead of 130, and 129..254 holds 126
    // values.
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

// Runs through all 2^24 combinations of source, destination and alpha for the grey mix. The inner
// loop compares with a plain if and reaches the test framework only on a mismatch, since an
// assertion at each step would cost far more.
TEST(AlphaFormulas, ExhaustiveBlendAndProduct)
{
    CBlend blend;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t s = 0; s < 256; ++s) {
            for (uint32_t d = 0; d < 256; ++d) {
                const uint32_t m = AlphaMix(s, d, a);
                if (m != ref_mix(s, d, a)) FAIL() << s << " " << d << " " << a;
                // The grey form returns the mixed value and leaves the resulting alpha in the
                // blend object. Over an opaque destination that alpha has to remain 255 whatever
                // the source alpha is.
                const uint8_t g = blend.Blender(uint8_t(s), uint8_t(a), uint8_t(d), 255);
                if (g != ref_blend_grey(s, a, d) || blend.alpha != 255) FAIL() << s << d << a;
            }
            EXPECT_EQ(AlphaMix(s, 77, 255), s);
            EXPECT_EQ(AlphaMix(77, s, 0), s);
            // Channels blend independently and the tag comes from the attribute word.
            const uint32_t src = s | (255 - s) << 8 | (s ^ 0x5A) << 16 | 0x7F000000u;
            // Source and destination carry top bytes 0x7F and 0x04 while the call passes 0x09, so
            // a result that leaks either pixel's own top byte fails. The three channels get unlike
            // values from a and s, so a channel mixed with its neighbour's value also shows.
            const uint32_t dst = (255 - a) | a << 8 | s << 16 | 0x04000000u;
            EXPECT_EQ(blend.Blender(src, uint8_t(a), dst, 255, 0x09000000u),
                      ref_blend_rgbx(src, a, dst, 0x09000000u));
        }
        int below = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t p = AlphaProduct(a, b);
            // Order must not matter, because callers combine own, key and constant alphas in
            // either order.
            ASSERT_EQ(p, AlphaProduct(b, a));
            const uint32_t exact = (a * b + 127) / 255;
            // The product shares the rounding of the mix, so it may be one below the nearest value
            // but never above it.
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
    // Holds the encoded tile that the environment points to after Install, so the Tile must
    // outlive the paint call.
    std::vector<uint8_t> bytes;

    Tile(int w0, int h0, std::mt19937& rng) : w(w0), h(h0)
    {
        for (int i = 0; i < w * h; ++i) {
            colour.push_back(uint32_t(rng()) & 0xFFFFFFu);
            // Forces at least a quarter of the draws to 255 on average, so that opaque pixels
            // occur next to partly transparent ones within a tile of only 15 pixels.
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
                // Kind 24 has no alpha of its own, so its top byte is filled with 0x33. A spread
                // that took that byte for an alpha would give a visibly different blend from the
                // reference, which uses 255 there.
                const uint32_t word = c | uint32_t(kind == 124 ? alpha[size_t(i)] : 0x33) << 24;
                // Writes the word low byte first, the order in which a little-endian machine reads
                // it back as one pixel.
                for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(word >> (8 * b)));
            } else {
                bytes.push_back(uint8_t(c));
                if (kind == 254) bytes.push_back(alpha[size_t(i)]);
            }
        }
        // The pointer is taken after the last push_back, because growing the vector would move its
        // storage.
        e->patternData = bytes.data();
        e->patternWidth = w;
        e->patternHeight = h;
        e->patternKind = uint8_t(kind);
        e->patternPitch = kind == 254 ? 2 * w : w;
        e->patternPhase = 3;
    }
    // Rows are shifted by the phase that Install sets and wrap at the height; columns wrap from
    // band column 0, not from the left edge of the painted box. In a 5 x 3 tile, pixel (7, 4)
    // takes row (4 + 3) % 3 = 1 and column 2, so index 7.
    int Index(int x, int y) const { return ((y + 3) % h) * w + x % w; }
};

// One row of the dispatch table: the alphas that go in and what must come out. For kinds 0 and 1
// the expected alphas are written out in afg and abg; for tiles they are worked out per pixel in
// the test, so those two fields stay 0.
struct FillCase {
    const char* why;
    bool grey;
    int kind;
    // Constant alpha for the whole fill; 255 means that none is in force.
    uint8_t C;
    uint8_t K;        // key alpha, 255 off
    bool keyFG;       // the key range holds the foreground (kinds 0, 1)
    bool keyBG;
    uint8_t ownFG;    // alpha byte of patFGA (grey: patFGAlpha)
    uint8_t ownBG;
    int expect;       // 0 blend, 1 plain spread, 2 nothing
    uint8_t afg, abg; // kinds 0 and 1
};

// Paints the same box through the single-rectangle entry or as a set of one rectangle, picking the
// grey or RGBX form from the band. Both edges of the box are inclusive.
void paint_fill(Raster& r, bool rect, const IMCRectangle& box)
{
    CGBand* b = &r.band;
    if (rect) {
        if (b->pageSpace == 1) imRectangleSpreadGray_A(b, r.GreyEnv(), &box);
        else imRectangleSpread_A(b, r.Env(), &box);
        return;
    }
    // The set's record lists left, right, top, bottom, whereas the braces used for IMCRectangle in
    // the tests run top, left, bottom, right. Rows are narrowed to 8 bits and columns to 16, so a
    // box with a row above 255 cannot be passed this way.
    PcodeRect one{uint16_t(box.left), uint16_t(box.right), uint8_t(box.top), uint8_t(box.bottom)};
    IMCPolyRectangle set{};
    set.count = 1;
    set.rects = &one;
    if (b->pageSpace == 1) imPolyRectangleSpreadGray_A(b, r.GreyEnv(), &set);
    else imPolyRectangleSpread_A(b, r.Env(), &set);
}

// Each case runs once as a rectangle and once as a set. An expected alpha such as 50 is the
// product of own 100 and constant 128; with own background 60 and constant 128 the two 1-bit
// colours get 128 and 30. In the keyed solid cases the own alpha byte is 0 and yet colour is
// painted, which shows that a key in force replaces the own alpha.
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
    // The same four rows widened to 4 bytes, because an RGBX pattern pitch of 1 advances by one
    // word per row.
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
            // Tiles have random colours, so they get the wide range 0..99, which keys some pixels
            // and leaves others alone within the same tile.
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
                // Green and blue accept every value, so the low byte alone decides whether a
                // colour is keyed. The reference relies on this when it tests just colour & 0xFF.
                x->patternKeyTable.SetTableAlpha(&red, &all, &all, fc.K);
                // The top byte of the A form is the own alpha. The extra blue bits, 0x40 and 0x80,
                // make the two colours differ in a second channel, so a blend that handles only
                // the low byte is caught.
                x->patFGA = fg | 0x00400000u | uint32_t(fc.ownFG) << 24;
                x->patBGA = bg | 0x00800000u | uint32_t(fc.ownBG) << 24;
                x->patFG = x->patFGA & 0xFFFFFFu;
                x->patBG = x->patBGA & 0xFFFFFFu;
                // A value unlike the image and graphics tags, so that a fill which wrote a fixed
                // tag rather than the current one would fail.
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
            // Taken after the set-up and right before the paint; both the restore for the plain
            // case and the reference start from it.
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
                // Without this check two calls that both painted nothing would count as a match.
                EXPECT_NE(r.Snapshot(), before);
                continue;
            }
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 40; ++x) {
                    const uint32_t old = before[size_t(y) * 40 + x];
                    const uint32_t got = fc.grey ? r.GreyAt(y, x) : r.At(y, x);
                    // The box is rows 2..10 and columns 3..30, both ends included. Pixels outside
                    // must keep even their random top byte.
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
                        // The 1 is the phase set above. Band row 2 takes tile row 3, which is
                        // 0xF0, and the high bit is the leftmost pixel: column 3 reads bit 4,
                        // which is set, and column 4 reads bit 3, which is clear and so paints the
                        // background colour.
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
                        // A key in force shuts out the constant alpha for tiles: a pixel in the
                        // range gets the key alpha, times its own alpha if it has one, and a pixel
                        // outside keeps its own alpha or 255. Own 200 under key 90 gives 71. The
                        // tile case with constant 30 and key 90 proves that the 30 is not used.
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
        // The key covers every colour, so the black foreground is certain to be keyed. 10 * 12 =
        // 120, and 120 * 257 + 32768 = 63608 is below 65536, hence a product of 0.
        e->patternKeyTable.SetTableAlpha(&all, &all, &all, 12);
        e->constAlpha = 10;
        e->patFGA = 0xFF000000u;
        e->currentTag = 0x05000000u;
        paint_fill(r, rect, IMCRectangle{0, 1, 3, 6});
        // The two entries differ on purpose here: the rectangle runs a blend at alpha 0, which
        // rewrites the top byte from 02 to 05, while the set leaves the pixel unwritten.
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
    // A span is row, first column, length. The second would reach column 22, and only columns 18
    // and 19 exist in a band 20 wide.
    PcodeSpan spans[2] = {{1, 2, 3}, {2, 18, 5}};   // the second is cut at the band's edge
    IMCPolyRaster sp{};
    sp.count = 2;
    sp.spans = spans;
    imPolyRasterSpread_A(&r.band, e, &sp);
    // A run is first row, number of rows, column, so this one covers rows 4 to 6 of column 7.
    PcodeRun runs[1] = {{4, 3, 7}};
    IMCVerticalLine vl{};
    vl.count = 1;
    vl.runs = runs;
    imVerticalSpread_A(&r.band, e, &vl);
    // A pair is first column and length, with the row implied: the first pair is on firstRow and
    // the next one a row below, giving columns 10 and 11 on row 8 and column 11 on row 9.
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
            // White over black at 128 is 128 in each channel, with the current tag on top. The
            // exact comparison also catches a pixel blended twice, which would come out lighter.
            EXPECT_EQ(r.At(y, x), on ? 0x01808080u : 0u) << x << "," << y;
        }
    }
    EXPECT_EQ(e->drawnBox.left, 2);
    // The box collects all three calls and uses the clipped extent: 19 is the last column of the
    // band, not the 22 the span asked for.
    EXPECT_EQ(e->drawnBox.right, 19);
}

// --- images --------------------------------------------------------------------------------

int64_t ref_covered(uint32_t n, uint32_t s) { return int64_t((uint64_t(n) * s) >> 16); }

// Source index of destination offset e: the first index whose cover ends past it, counted from
// the first index's start plus the phase; the last index holds to the end.
uint32_t ref_source(uint32_t first, uint32_t count, uint32_t scale, int64_t phase, uint32_t e)
{
    // ref_covered gives how many destination pixels the first n source samples fill, rounded down,
    // using a 64-bit product. At scale 0x18000 (1.5) the covers are 0, 1, 3, 4, so offsets 0 to 3
    // take indices 0, 1, 1, 2. At 0x8000 (0.5) they are 0, 0, 1, 1, 2, so offsets 0 and 1 take
    // indices 1 and 3 and the samples between are dropped.
    const int64_t at = ref_covered(first, scale) + phase + e;
    uint32_t c = first;
    while (c + 1 < count && ref_covered(c + 1, scale) <= at) ++c;
    return c;
}

// The five sample layouts: a word with alpha on top, grey and alpha bytes, one grey byte, and
// one-byte indices into a palette drawn on an RGBX or a grey band.
enum Family { kRGB, kGreyA, kGrey, kIndexRGB, kIndexGrey };

struct ImageCase {
    Family family;
    // Must be true for kGreyA and false for kGrey. Those two have a single dispatcher each, so the
    // flag does not pick the call for them, but the reference still reads it to choose the alpha
    // rule.
    bool withAlpha;   // the _A dispatcher (own alpha) or _A2
    uint8_t C, K;
    bool isScaled;
    uint32_t scaleX, scaleY;
    int32_t phaseX, phaseY;
    uint32_t srcX, srcY;
    uint32_t srcWidth, srcRows, rowSamples;   // rowSamples >= srcWidth: padding after the image
    uint32_t x, row, width, rows;
};

// Draws one block through its dispatcher and checks every band pixel against the reference.
void check_image(const ImageCase& ic, std::mt19937& rng)
{
    const bool grey = ic.family == kGreyA || ic.family == kGrey || ic.family == kIndexGrey;
    Raster r(48, 16, grey);
    r.Random(rng);
    CEnvironment* e = r.band.Env();
    e->constAlpha = ic.C;
    const IMMDColorMask red{0, 120}, all{0, 255};
    std::vector<uint32_t> palette(256);
    // The top byte is random as well, since it serves as the own alpha of an index pixel.
    for (uint32_t& p : palette) p = uint32_t(rng());
    if (grey) {
        r.GreyEnv()->sourceKeyAlpha = ic.K;
        r.GreyEnv()->sourceKeyRange = red;
        r.GreyEnv()->SetRop(0xCC);
    } else {
        r.Env()->sourceKeyTable.SetTableAlpha(&red, &all, &all, ic.K);
        r.Env()->SetRop(0xCC);
    }
    // Samples: colour and own alpha of each source pixel, and the bytes in the block's layout.
    const size_t bytesPer = ic.family == kRGB ? 4 : ic.family == kGreyA ? 2 : 1;
    std::vector<uint8_t> data(size_t(ic.rowSamples) * ic.srcRows * bytesPer);
    for (uint8_t& b : data) b = uint8_t(rng());
    auto sample = [&](uint32_t sr, uint32_t sc, uint32_t* colour, uint32_t* own) {
        // Steps by rowSamples, not srcWidth, so the padding is skipped in the same way as the
        // block's own pitch skips it.
        const uint8_t* p = data.data() + (size_t(sr) * ic.rowSamples + sc) * bytesPer;
        switch (ic.family) {
        case kRGB: *colour = p[0] | p[1] << 8 | p[2] << 16; *own = p[3]; break;
        case kGreyA: *colour = p[0]; *own = p[1]; break;
        case kGrey: *colour = p[0]; *own = 255; break;
        case kIndexRGB: *colour = palette[p[0]] & 0xFFFFFF; *own = palette[p[0]] >> 24; break;
        case kIndexGrey: *colour = palette[p[0]] & 0xFF; *own = palette[p[0]] >> 24; break;
        }
    };
    SPImage s{};
    s.row = ic.row;
    s.x = ic.x;
    s.rows = ic.rows;
    s.width = ic.width;
    s.srcRows = ic.srcRows;
    s.srcWidth = ic.srcWidth;
    // For these layouts the field counts samples rather than bytes: a kRGB row of 8 samples has 32
    // bytes of data and the value 8 here.
    s.rowBytes = ic.rowSamples;
    s.srcX = ic.isScaled ? ic.srcX : 0;
    s.srcY = ic.isScaled ? ic.srcY : 0;
    s.data = data.data();
    if (ic.isScaled) {
        e->scaleX = int32_t(ic.scaleX);
        e->scaleY = int32_t(ic.scaleY);
        // The row phase comes first and the column phase second.
        e->SetMask2(ic.phaseY, ic.phaseX);
    }
    e->palette = palette.data();
    const std::vector<uint32_t> before = r.Snapshot();
    CGBand* b = &r.band;
    switch (ic.family) {
    case kRGB: ic.withAlpha ? imImageSpread_A(b, r.Env(), &s, 0) : imImageSpread_A2(b, r.Env(), &s, 0); break;
    case kGreyA: imImageSpreadGray_A(b, r.GreyEnv(), &s, 0); break;
    case kGrey: imImageSpreadGray_A2(b, r.GreyEnv(), &s, 0); break;
    case kIndexRGB: ic.withAlpha ? imIndexImageSpread_A(b, r.Env(), &s, 0) : imIndexImageSpread_A2(b, r.Env(), &s, 0); break;
    case kIndexGrey: ic.withAlpha ? imIndexImageSpreadGray_A(b, r.GreyEnv(), &s, 0) : imIndexImageSpreadGray_A2(b, r.GreyEnv(), &s, 0); break;
    }
    // From here on the band is checked against the alpha rules of the dispatcher that was called,
    // not against what the data holds: an _A2 call on kRGB ignores the alpha byte in the samples.
    const bool own = ic.withAlpha;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 48; ++x) {
            const uint32_t old = before[size_t(y) * 48 + x];
            const uint32_t got = grey ? r.GreyAt(int(y), int(x)) : r.At(int(y), int(x));
            if (x < ic.x || x >= ic.x + ic.width || y < ic.row || y >= ic.row + ic.rows) {
                ASSERT_EQ(got, old) << "outside " << x << "," << y;
                continue;
            }
            const uint32_t i = y - ic.row, j = x - ic.x;
            uint32_t sr, sc;
            if (ic.isScaled) {
                // A negative phase counts as 0, so the walk then starts exactly at srcX and srcY.
                sr = ref_source(ic.srcY, ic.srcRows, ic.scaleY, std::max(ic.phaseY, 0), i);
                sc = ref_source(ic.srcX, ic.srcWidth, ic.scaleX, std::max(ic.phaseX, 0), j);
            } else {
                // An unscaled block may be drawn larger than its source; the last row and the last
                // column are repeated for the remainder.
                sr = std::min(i, ic.srcRows - 1);
                sc = std::min(j, ic.srcWidth - 1);
            }
            uint32_t colour, a;
            sample(sr, sc, &colour, &a);
            const bool keyed = (colour & 0xFF) <= 120;
            if (ic.K != 255) {
                // With a key in force the constant alpha plays no part. In the _A2 form a pixel
                // outside the key range is painted opaque; in the _A form it keeps its own alpha.
                a = own ? (keyed ? ref_prod(a, ic.K) : a) : (keyed ? ic.K : 255);
            } else if (ic.C != 255) {
                a = own ? ref_prod(a, ic.C) : ic.C;
            }
            const uint32_t want = grey ? ref_blend_grey(colour, a, old)
                                       : ref_blend_rgbx(colour, a, old, kImageTag);
            ASSERT_EQ(got, want) << x << "," << y << " source " << sc << "," << sr;
        }
    }
    // The box has to follow the block's position even in the cases where an alpha of 0 leaves the
    // colours unchanged.
    EXPECT_EQ(e->drawnBox.left, std::min<int32_t>(0x7FFFFFFF, int32_t(ic.x)));
}

TEST(AlphaImage, EveryFamilyAndRuleMatchesThePerPixelReference)
{
    std::mt19937 rng(2323);
    int cases = 0;
    for (Family f : {kRGB, kGreyA, kGrey, kIndexRGB, kIndexGrey}) {
        for (bool withAlpha : {true, false}) {
            // Skips the two pairings that have no dispatcher of their own.
            if ((f == kGreyA && !withAlpha) || (f == kGrey && withAlpha)) continue;
            // Key in force; constant only; neither (own alpha: the _A dispatchers only).
            for (int rule = 0; rule < 3; ++rule) {
                if (rule == 2 && !withAlpha) continue;
                for (int n = 0; n < 12; ++n) {
                    ImageCase ic{};
                    ic.family = f;
                    ic.withAlpha = withAlpha;
                    // The first round of the key rule forces key alpha 0, the edge where a keyed
                    // pixel keeps its colour and still takes the tag on RGBX. The other rounds
                    // draw any value.
                    ic.K = rule == 0 ? uint8_t(n == 0 ? 0 : rng()) : 255;
                    // The remainder by 255 never yields 255, so a constant is in force except
                    // under the third rule. It is set under the key rule too, which shows that a
                    // key overrides it. The second round forces 0.
                    ic.C = rule == 2 ? 255 : uint8_t(n == 1 ? 0 : rng() % 255);
                    ic.isScaled = n % 2 == 1;
                    ic.srcWidth = 1 + rng() % 12;
                    ic.srcRows = 1 + rng() % 6;
                    ic.rowSamples = ic.srcWidth + rng() % 3;
                    ic.x = rng() % 20;
                    ic.row = rng() % 8;
                    // Width and height are drawn from what is left of the band, so no block is
                    // clipped here and the check can treat the whole rectangle as painted.
                    ic.width = 1 + rng() % (48 - ic.x);
                    ic.rows = 1 + rng() % (16 - ic.row);
                    if (ic.isScaled) {
                        // Scales run from 0.375 to just under 3.375, so both dropped and repeated
                        // samples occur.
                        ic.scaleX = 0x6000 + rng() % 0x30000;
                        ic.scaleY = 0x6000 + rng() % 0x30000;
                        ic.srcX = rng() % ic.srcWidth;
                        ic.srcY = rng() % ic.srcRows;
                        ic.phaseX = int32_t(rng() % 3);
                        ic.phaseY = int32_t(rng() % 3);
                    }
                    SCOPED_TRACE(testing::Message() << "family " << f << " own " << withAlpha
                                                    << " rule " << rule << " case " << n);
                    check_image(ic, rng);
                    ++cases;
                }
            }
        }
    }
    // The loops give 20 combinations of family, form and rule, 12 rounds each, so 240 cases. The
    // bound guards against a change to the skips that would leave the sweep nearly empty.
    EXPECT_GT(cases, 100);
}

TEST(AlphaImage, ScaledWalkEdges)
{
    std::mt19937 rng(7);
    struct Case { const char* why; ImageCase ic; } cases[] = {
        // Phase 5 against a first cover of 2: the rest is carried into the next columns.
        {"phase beyond the first cover", {kRGB, true, 128, 255, true, 0x20000, 0x10000, 5, 0, 1, 0, 8, 1, 8, 0, 0, 10, 1}},
        {"negative phases start at the first index", {kGrey, false, 100, 255, true, 0x18000, 0x18000, -3, -2, 0, 0, 5, 4, 5, 2, 1, 12, 8}},
        // Row padding of 6 samples after 4: the last image column repeats, never the padding.
        {"padding is not the image", {kIndexRGB, false, 200, 255, true, 0x20000, 0x20000, 0, 1, 1, 0, 4, 3, 10, 0, 0, 30, 9}},
        {"rows run out", {kGreyA, true, 90, 255, true, 0x10000, 0x8000, 0, 0, 0, 0, 6, 3, 6, 0, 0, 6, 12}},
        {"reduction drops columns", {kRGB, false, 255, 7, true, 0x8000, 0x10000, 0, 0, 0, 0, 30, 2, 30, 0, 0, 15, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        check_image(c.ic, rng);
    }
    // Source indices far out: from 32768 on, an index times 2.0 in 16.16 passes 2^32.
    Raster r(8, 1);
    std::vector<uint32_t> samples(32780);
    // Each sample's colour is its own index, so a wrong source position can be read straight off
    // the result.
    for (uint32_t i = 0; i < samples.size(); ++i) samples[i] = i & 0xFFFFFF;
    SPImage s{};
    s.data = reinterpret_cast<const uint8_t*>(samples.data());
    s.rows = 1;
    s.width = 6;
    s.srcRows = 1;
    s.srcWidth = 32780;
    s.rowBytes = 32780;
    // Starts two samples short of the limit: columns 0 to 3 use indices 32766 and 32767, and
    // columns 4 and 5 use 32768, where a 32-bit product would wrap to 0.
    s.srcX = 32766;
    r.Env()->scaleX = 0x20000;
    r.Env()->scaleY = 0x10000;
    for (int c = 0; c < 8; ++c) r.At(0, c) = 0;
    // 254 rather than 255, so the blending walk runs and not the plain spread.
    r.Env()->constAlpha = 254;
    imImageSpread_A2(&r.band, r.Env(), &s, 0);
    for (int c = 0; c < 6; ++c) {
        const uint32_t src = 32766u + uint32_t(c) / 2;
        EXPECT_EQ(r.At(0, c), ref_blend_rgbx(src & 0xFFFFFF, 254, 0, kImageTag)) << c;
    }
    EXPECT_EQ(r.At(0, 6), 0u);
}

TEST(AlphaImage, DispatchFallsBackToThePlainSpreadAndAlwaysWidensTheBox)
{
    // One band goes through the alpha dispatcher and the other through the plain spread. Nothing
    // sets a constant or a key here, so both must do the same work.
    Raster a(16, 4), p(16, 4);
    const uint32_t src[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    SPImage s{};
    s.data = reinterpret_cast<const uint8_t*>(src);
    s.row = 1;
    s.x = 2;
    s.rows = 2;
    s.width = 6;
    s.srcRows = 1;
    s.srcWidth = 4;
    s.rowBytes = 4;
    for (Raster* r : {&a, &p}) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) r->At(y, x) = 0x00F0F0F0u;
        r->Env()->SetRop(0x66);   // xor: the plain spread's operation shows
    }
    imImageSpread_A2(&a.band, a.Env(), &s, kCapRunMarks);
    imImageSpread(&p.band, p.Env(), &s, kCapRunMarks);
    EXPECT_EQ(a.Snapshot(), p.Snapshot());
    // Pins the value itself, so two calls that went wrong in the same way would still be caught.
    // The 0x66 operation mixes with the old pixel, which neither a blend nor a plain copy would
    // reproduce.
    EXPECT_EQ(a.At(1, 2), 0x00F0F0F0u ^ 0x112233u);
    // Nothing painted at constant alpha 0 on a 1-bit block, yet the drawn box covers it.
    Raster z(16, 4);
    z.Env()->constAlpha = 0;
    z.Env()->srcFGA = 0xFF000000u;
    z.Env()->srcBGA = 0xFFFFFFFFu;
    const uint8_t bits[1] = {0xF0};
    SPImage m = s;
    m.data = bits;
    m.rowBytes = 1;
    const std::vector<uint32_t> before = z.Snapshot();
    imBitmapSpread_A(&z.band, z.Env(), &m);
    EXPECT_EQ(z.Snapshot(), before);
    EXPECT_EQ(z.Env()->drawnBox.left, 2);
    // The edges are inclusive: the block starts at row 1 and has 2 rows, so the last one is row 2.
    EXPECT_EQ(z.Env()->drawnBox.bottom, 2);
    // Run marks on: the colour dispatchers widen the second box.
    EXPECT_EQ(a.Env()->drawnBox2.left, 2);
}

// Index blocks without a palette in the band paint nothing, yet widen the drawn box the flags
// choose, for each of the four alpha index spreads.
TEST(AlphaImage, IndexBlocksWithoutAPaletteOnlyWidenTheBox)
{
    using Spread = void (*)(Raster&, const SPImage*, unsigned int);
    struct Case { const char* why; bool grey; Spread spread; };
    const Case cases[] = {
        {"colour", false, [](Raster& r, const SPImage* s, unsigned int f) {
             imIndexImageSpread_A(&r.band, r.Env(), s, f); }},
        {"colour, fallback form", false, [](Raster& r, const SPImage* s, unsigned int f) {
             imIndexImageSpread_A2(&r.band, r.Env(), s, f); }},
        {"grey", true, [](Raster& r, const SPImage* s, unsigned int f) {
             imIndexImageSpreadGray_A(&r.band, r.GreyEnv(), s, f); }},
        {"grey, fallback form", true, [](Raster& r, const SPImage* s, unsigned int f) {
             imIndexImageSpreadGray_A2(&r.band, r.GreyEnv(), s, f); }},
    };
    const uint8_t indices[4] = {0, 1, 2, 3};
    SPImage s{};
    s.data = indices;
    s.row = 1;
    s.x = 2;
    s.rows = 2;
    s.width = 4;
    s.srcRows = 1;
    s.srcWidth = 4;
    s.rowBytes = 4;
    for (const Case& c : cases) {
        for (const unsigned int flags : {0u, kCapRunMarks}) {
            SCOPED_TRACE(::testing::Message() << c.why << ", run marks " << (flags != 0));
            Raster r(16, 4, c.grey);
            CEnvironment* e = r.band.Env();
            // The test rests on a fresh band having no palette; if that ever changed, the block
            // would paint and the failure would point here first.
            ASSERT_EQ(e->palette, nullptr);
            const std::vector<uint32_t> before = r.Snapshot();
            c.spread(r, &s, flags);
            EXPECT_EQ(r.Snapshot(), before);
            // The run-marks flag redirects the widening to the second box instead of adding to it,
            // so the other box must stay empty.
            const CBoundingBox& widened = flags != 0 ? e->drawnBox2 : e->drawnBox;
            const CBoundingBox& other = flags != 0 ? e->drawnBox : e->drawnBox2;
            EXPECT_EQ(widened.left, 2);
            EXPECT_EQ(widened.right, 5);
            EXPECT_EQ(widened.top, 1);
            EXPECT_EQ(widened.bottom, 2);
            EXPECT_TRUE(other.IsEmpty());
        }
    }
}

// 1-bit blocks: the two colours' alphas by dispatch, then every pixel against the bit reference.
TEST(AlphaBitmap, ColoursAlphasAndBitsMatchTheReference)
{
    // In these cases a single own alpha below 255 counts, and two of them send the block to the
    // plain spread. A key in force replaces the own alphas: the keyed cases carry 7, and the
    // colour outside the range is expected at 255. An own foreground alpha of 0 stops the whole
    // block, even though the background is opaque at 255. Keyed foregrounds are multiplied by the
    // constant, so 100 and 128 give 50.
    struct Case {
        const char* why;
        bool grey;
        uint8_t fgAlpha, bgAlpha, C, K;
        bool fgKeyed, bgKeyed, opaque;
        int expect;   // 0 blend, 1 plain, 2 nothing
        uint8_t afg, abg;
    } cases[] = {
        {"band start: both alphas 0, plain", false, 0, 0, 255, 255, false, false, true, 1, 0, 0},
        {"foreground 128, opaque background", false, 128, 255, 255, 255, false, false, true, 0, 128, 255},
        {"foreground 128 and constant 128", false, 128, 255, 128, 255, false, false, true, 0, 64, 128},
        {"both own alphas: plain", false, 128, 64, 255, 255, false, false, true, 1, 0, 0},
        {"key 100 on the background", false, 7, 7, 255, 100, false, true, true, 0, 255, 100},
        {"key 100 on the foreground takes the key alpha", false, 7, 7, 255, 100, true, false, false, 0, 100, 255},
        {"constant only", false, 255, 255, 90, 255, false, false, true, 0, 90, 90},
        {"transparent background, constant 90", false, 255, 255, 90, 255, false, false, false, 0, 90, 0},
        {"constant 0 paints nothing", false, 255, 255, 0, 255, false, false, true, 2, 0, 0},
        {"own foreground alpha 0 paints nothing", false, 0, 255, 255, 255, false, false, true, 2, 0, 0},
        {"grey: foreground 128", true, 128, 255, 255, 255, false, false, true, 0, 128, 255},
        {"grey: key 100 on the foreground", true, 255, 255, 128, 100, true, false, false, 0, 50, 0},
        {"grey: constant 60, transparent", true, 255, 255, 60, 255, false, false, false, 0, 60, 0},
    };
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        for (int scaledForm = 0; scaledForm < 2; ++scaledForm) {
            // The masks matter to the unscaled form: 5 starts the bits in the middle of a byte. In
            // the scaled form the set-up below replaces the value, so its two rounds differ only
            // in random data.
            for (uint32_t mask : {0u, 5u}) {
                SCOPED_TRACE(testing::Message() << c.why << " scaled " << scaledForm << " mask " << mask);
                Raster r(40, 8, c.grey), plain(40, 8, c.grey);
                r.Random(rng);
                std::vector<uint32_t> before = r.Snapshot();
                std::vector<uint8_t> bits(4 * 4);
                for (uint8_t& v : bits) v = uint8_t(rng());
                bits[1] = 0x00;   // whole bytes skipped and painted without bit tests
                bits[6] = 0xFF;
                // 30 and 40 lie inside the key range 20..50, 200 and 220 outside.
                const uint32_t fg = c.fgKeyed ? 30 : 200, bg = c.bgKeyed ? 40 : 220;
                const IMMDColorMask kr{20, 50}, all{0, 255};
                SPImage s{};
                s.data = bits.data();
                s.row = 1;
                s.x = 3;
                s.rows = 6;
                // Wider than the 24 source bits and taller than the 4 source rows of the unscaled
                // form, so 6 columns and 2 rows repeat the last bit and the last row.
                s.width = 30;
                s.srcRows = 4;
                s.srcWidth = scaledForm ? 32 : 24;
                s.rowBytes = 4;
                // Both bands get identical settings, so that the second can act as the expected
                // result when the dispatcher falls back.
                for (Raster* t : {&r, &plain}) {
                    CEnvironment* e = t->band.Env();
                    e->constAlpha = c.C;
                    e->srcBackOpaque = c.opaque ? 1 : 0;
                    e->byteMask = scaledForm ? 0 : mask;
                    if (scaledForm) {
                        e->scaleX = 0x18000;
                        e->scaleY = 0x14000;
                        s.srcX = 3;
                        s.srcY = 1;
                        // The scaled walk takes its first bit from srcX. The reference starts at
                        // bit 3, not at 3 + 3, so this value must not be added on top.
                        e->byteMask = 3;
                        e->SetMask2(0, 1);
                    }
                    if (c.grey) {
                        CGrayEnvironment* g = t->GreyEnv();
                        g->srcFGA = uint8_t(fg);
                        g->srcBGA = uint8_t(bg);
                        g->srcFGAlpha = c.fgAlpha;
                        g->srcBGAlpha = c.bgAlpha;
                        g->sourceKeyAlpha = c.K;
                        g->sourceKeyRange = kr;
                        g->patternKeyAlpha = 7;   // not the source's key: never read
                        g->srcFG = uint8_t(fg);
                        g->srcBG = uint8_t(bg);
                        g->SetRop(0xCC);
                    } else {
                        CRGBXEnvironment* x = t->Env();
                        x->srcFGA = fg | uint32_t(c.fgAlpha) << 24;
                        x->srcBGA = bg | uint32_t(c.bgAlpha) << 24;
                        x->srcFG = fg;
                        x->srcBG = bg;
                        x->sourceKeyTable.SetTableAlpha(&kr, &all, &all, c.K);
                        // This pattern key covers every colour at alpha 7, so a dispatcher that
                        // consulted it in place of the source key would give a very faint picture.
                        x->patternKeyTable.SetTableAlpha(&all, &all, &all, 7);
                        x->SetRop(0xCC);
                    }
                }
                if (c.grey) {
                    imBitmapSpreadGray_A(&r.band, r.GreyEnv(), &s);
                } else {
                    imBitmapSpread_A(&r.band, r.Env(), &s);
                }
                if (c.expect == 1) {
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 40; ++x) {
                            // The second band was never filled with random pixels, so it takes the
                            // starting pixels of the first before the plain spread runs on it.
                            if (c.grey) plain.GreyAt(y, x) = uint8_t(before[size_t(y) * 40 + x]);
                            else plain.At(y, x) = before[size_t(y) * 40 + x];
                        }
                    c.grey ? imBitmapSpreadGray(&plain.band, plain.GreyEnv(), &s)
                           : imBitmapSpread(&plain.band, plain.Env(), &s);
                    EXPECT_EQ(r.Snapshot(), plain.Snapshot());
                    EXPECT_NE(r.Snapshot(), before);
                    continue;
                }
                for (uint32_t y = 0; y < 8; ++y) {
                    for (uint32_t x = 0; x < 40; ++x) {
                        const uint32_t old = before[size_t(y) * 40 + x];
                        const uint32_t got = c.grey ? r.GreyAt(int(y), int(x)) : r.At(int(y), int(x));
                        if (c.expect == 2 || x < 3 || x >= 33 || y < 1 || y >= 7) {
                            ASSERT_EQ(got, old) << x << "," << y;
                            continue;
                        }
                        const uint32_t i = y - 1, j = x - 3;
                        uint32_t sr, bit;
                        if (scaledForm) {
                            sr = ref_source(1, 4, 0x14000, 0, i);
                            // Scale 1.5 from bit 3 with phase 1: the start is 4 + 1 = 5 and bit 3
                            // ends at 6, so column 0 takes bit 3 and column 1 already takes bit 4.
                            bit = ref_source(3, 32, 0x18000, 1, j);
                        } else {
                            sr = std::min(i, 3u);
                            // The source width counts bits after the mask. With mask 5 the last
                            // usable bit is 5 + 23 = 28, still within the 4 bytes of a row, and
                            // the columns beyond it repeat that bit.
                            bit = mask + std::min(j, 23u);
                        }
                        const bool set = (bits[sr * 4 + bit / 8] >> (7 - bit % 8)) & 1;
                        // A clear bit without an opaque background is not written at all, so even
                        // the old top byte must survive; a blend at alpha 0 would have replaced it
                        // with the tag.
                        if (!set && !c.opaque) {
                            ASSERT_EQ(got, old) << x << "," << y;
                            continue;
                        }
                        const uint32_t colour = set ? fg : bg, a = set ? c.afg : c.abg;
                        // Blended 1-bit blocks carry the graphics tag, unlike the colour and index
                        // images, which carry the image tag.
                        const uint32_t want = c.grey ? ref_blend_grey(colour, a, old)
                                                     : ref_blend_rgbx(colour, a, old, kGraphicsTag);
                        ASSERT_EQ(got, want) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(AlphaBitmap, ByteMaskFiveOnTwoPixels)
{
    Raster r(8, 1);
    for (int x = 0; x < 8; ++x) r.At(0, x) = 0;
    CRGBXEnvironment* e = r.Env();
    e->constAlpha = 255;
    e->srcFGA = 0x80FFFFFFu;   // own alpha 128
    e->srcBGA = 0xFF000000u;
    e->srcBackOpaque = 0;
    e->byteMask = 5;
    // Bits count from the high end, so mask 5 makes bit 5, value 0x04, the first pixel and 0x02
    // the second.
    const uint8_t bits[1] = {0x04};   // mask 0x04 set, 0x02 clear
    SPImage s{};
    s.data = bits;
    s.rows = 1;
    s.width = 2;
    s.srcRows = 1;
    s.srcWidth = 2;
    s.rowBytes = 1;
    imBitmapSpread_A(&r.band, e, &s);
    // The own alpha 128 turns white over black into 0x80 in each channel.
    EXPECT_EQ(r.At(0, 0), 0x01808080u);
    EXPECT_EQ(r.At(0, 1), 0u);
    EXPECT_EQ(r.At(0, 2), 0u);
    // The glyph worker takes the tag it is given.
    BitmapChannelT(&r.band, e, &s, 255, 0x02000000u);
    // The worker uses the alpha it is handed, 255 here, and not the 128 in the foreground colour,
    // so full white replaces the grey left by the first call.
    EXPECT_EQ(r.At(0, 0), 0x02FFFFFFu);
    EXPECT_EQ(r.At(0, 1), 0u);
}

// --- through the exported calls ------------------------------------------------------------

// Black ground, a white square at constant alpha 128, then a two-colour image at 64 and a key
// alpha that drops one of its colours: what the band callback receives.
TEST(AlphaPage, ConstantAndKeyAlphaReachThePrintedBands)
{
    constexpr int W = 40, H = 40;
    // The page must come out the same whether it is made in several bands of 7 lines or in a
    // single one of 40. With 7 lines both the square and the images cross band borders.
    for (int bandHeight : {7, 40}) {
        SCOPED_TRACE(bandHeight);
        fillpage::Session s(W, H, bandHeight, 9, kCapAlpha);
        ASSERT_NE(s.context, 0u);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        IMMDColor black{0, 0, 0, 255}, white{255, 255, 255, 255};
        ASSERT_EQ(IMMDSetColor(&black, 0, s.context), 0);
        ASSERT_EQ(IMMDRectPath(0, 0, W, H, s.context), 0);
        // The ground is filled before blending is switched on, so it is opaque and the later
        // results can be worked out from 0.
        ASSERT_EQ(IMMDFill(0, s.context), 0);
        ASSERT_EQ(IMMDAlphaBlend(1, s.context), 0);
        ASSERT_EQ(IMMDSetConstAlphaBlend(128, s.context), 0);
        ASSERT_EQ(IMMDSetColor(&white, 0, s.context), 0);
        ASSERT_EQ(IMMDRectPath(2, 2, 10, 30, s.context), 0);
        ASSERT_EQ(IMMDFill(0, s.context), 0);
        // Image: left half red, right half green, 8 x 8 drawn at 16 x 16.
        ASSERT_EQ(IMMDSetConstAlphaBlend(64, s.context), 0);
        auto* px = static_cast<uint32_t*>(IMMDMem_Alloc(8 * 8 * 4, 0));
        // Red is in the low byte of a pixel, so 0x0000FF is red and 0x00FF00 green.
        for (int i = 0; i < 64; ++i) px[i] = (i % 8) < 4 ? 0x0000FFu : 0x00FF00u;
        IMMDImage im{px, 8, 8, 32, 24, {}};
        ASSERT_EQ(IMMDPutImage(&im, 20, 4, 16, 16, s.context), 0);
        // A second copy below with the key on green at alpha 0: only red shows, at full strength.
        IMMDColorMask green[3] = {{0, 0}, {255, 255}, {0, 0}};
        ASSERT_EQ(IMMDSetAlphaBlendTable(green, 0, 1, s.context), 0);
        auto* px2 = static_cast<uint32_t*>(IMMDMem_Alloc(8 * 8 * 4, 0));
        std::memcpy(px2, px, 8 * 8 * 4);
        IMMDImage im2{px2, 8, 8, 32, 24, {}};
        ASSERT_EQ(IMMDPutImage(&im2, 20, 22, 16, 16, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        // The page is read after Close and without the top byte, so the tags do not enter into
        // these comparisons.
        auto at = [&](int x, int y) { return s.page.pixels[size_t(y) * W + x] & 0xFFFFFFu; };
        EXPECT_EQ(at(5, 10), 0x808080u);   // white over black at 128
        EXPECT_EQ(at(1, 10), 0u);
        EXPECT_EQ(at(13, 10), 0u);
        // The image is drawn at twice its size from x = 20, so red fills columns 20 to 27 and
        // green 28 to 35. Over black at alpha 64 a full channel becomes 64, which is 0x40.
        EXPECT_EQ(at(22, 8), 0x000040u);   // red at 64
        EXPECT_EQ(at(33, 8), 0x004000u);   // green at 64
        EXPECT_EQ(at(22, 30), 0x0000FFu);  // the key is in force: the constant alpha is not used
        EXPECT_EQ(at(33, 30), 0u);         // green keyed out
    }
}

// Glyph blocks under alpha: the dispatch's alpha, the text tag, and the grey key alpha taken from
// the source key (not the pattern's).
TEST(AlphaGlyph, KeyAndConstantAlphaOfGlyphs)
{
    const uint8_t bits[2] = {0xC0, 0x80};   // 2 x 2: top row both, bottom row the left pixel
    SPImage s{};
    s.data = bits;
    s.row = 1;
    s.x = 1;
    s.rows = 2;
    s.width = 2;
    s.srcRows = 2;
    s.srcWidth = 2;
    s.rowBytes = 1;
    const IMMDColorMask kr{10, 20}, all{0, 255};
    {
        Raster r(6, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) r.At(y, x) = 0;
        CRGBXEnvironment* e = r.Env();
        e->srcFGA = 0xFF0F0F0Fu;   // inside the key range
        e->sourceKeyTable.SetTableAlpha(&kr, &kr, &kr, 200);
        e->constAlpha = 128;
        // A glyph has one colour, and its key alpha is multiplied by the constant, unlike the
        // pixels of an image, where a key shuts the constant out. The result is alpha 100, and 15
        // at 100 over 0 gives 6, so the pixels should read 0x02060606.
        imFontSpread_A(&r.band, e, &s);
        const uint32_t want = ref_blend_rgbx(0x0F0F0F, ref_prod(200, 128), 0, 0x02000000u);
        EXPECT_EQ(ref_prod(200, 128), 100u);
        EXPECT_EQ(r.At(1, 1), want);
        EXPECT_EQ(r.At(1, 2), want);
        EXPECT_EQ(r.At(2, 1), want);
        // The clear bit of the glyph: the pixel keeps its 0 and gets no tag either.
        EXPECT_EQ(r.At(2, 2), 0u);
        // Constant alpha 0: nothing painted, the box still widened.
        Raster z(6, 4);
        z.Env()->constAlpha = 0;
        z.Env()->srcFGA = 0xFFFFFFFFu;
        z.Env()->sourceKeyTable.SetTableAlpha(&all, &all, &all, 255);
        const std::vector<uint32_t> before = z.Snapshot();
        imFontSpread_A(&z.band, z.Env(), &s);
        EXPECT_EQ(z.Snapshot(), before);
        // Column 1 plus 2 columns ends at 2, although nothing was painted.
        EXPECT_EQ(z.Env()->drawnBox.right, 2);
    }
    {
        Raster r(6, 4, true);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) r.GreyAt(y, x) = 0;
        CGrayEnvironment* g = r.GreyEnv();
        g->srcFGA = 15;
        g->srcFGAlpha = 255;
        g->sourceKeyAlpha = 100;
        g->sourceKeyRange = kr;
        // A different value from the source key, so that using the wrong one shows: the source key
        // gives alpha 50 and grey 3, whereas 200 would give alpha 100 and grey 6.
        g->patternKeyAlpha = 200;
        g->constAlpha = 128;
        imFontSpreadGray_A(&r.band, g, &s);
        EXPECT_EQ(r.GreyAt(1, 1), ref_blend_grey(15, ref_prod(100, 128), 0));
        EXPECT_EQ(r.GreyAt(2, 2), 0);
    }
}

}  // namespace

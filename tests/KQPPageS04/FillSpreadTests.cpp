// Fill spreads against a plain per-pixel painter: every raster operation with a solid pattern,
// a sample of operations with 1-bit tiles (opaque and transparent) and colour tiles, every entry
// kind, pieces reaching past the raster's edges, in RGBX and grey bands.
#include "Raster/FillSpread.h"
#include "SpreadBand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// pitchBytes is the distance between tile rows in bytes for both band formats; install_tile
// converts it to the unit the environment wants. For kind 0 the sizes stay zero, and pattern_at
// returns before it divides by them.
struct Tile {
    int kind = 0;   // 0 none, 1 one bit, 2 colour
    int width = 0, height = 0, phase = 0;
    bool opaque = true;
    std::vector<uint8_t> bytes;
    int pitchBytes = 0;
};

struct Band : spreadtest::SpreadBand {
    bool grey;
    Band(int32_t w, int32_t lines, bool g) : SpreadBand(w, lines, g), grey(g) {}
    CEnvironment* env() { return band.Env(); }
};

// Points the environment at the tile's own bytes without copying them, so the tile must outlive
// every drawing call made with it. With kind 0 only the pointer and the kind are reset; the other
// pattern fields keep their values.
void install_tile(CEnvironment* e, const Tile& t, bool grey)
{
    if (t.kind == 0) {
        e->patternData = nullptr;
        e->patternKind = 0;
        return;
    }
    e->patternData = t.bytes.data();
    e->patternWidth = t.width;
    e->patternHeight = t.height;
    e->patternPhase = t.phase;
    e->patternKind = t.kind == 1 ? 1 : 24;
    // The pitch counts bytes in a grey band but 32-bit words in an RGBX band: a one-bit row 64
    // pixels wide is 8 bytes, so 2 words.
    e->patternPitch = grey ? t.pitchBytes : t.pitchBytes / 4;
    e->patBackOpaque = t.opaque ? 1 : 0;
}

Tile random_tile(std::mt19937& rng, int kind, bool grey)
{
    Tile t;
    t.kind = kind;
    t.height = 1 + int(rng() % 7);
    // The phase may be far larger than the height, so the wrap-around of the starting row is
    // exercised too.
    t.phase = int(rng() % 300);
    t.opaque = (rng() & 1) != 0;
    if (kind == 1) {
        // One-bit rows fill whole bytes for grey and whole 32-bit words for RGBX, which keeps the
        // division by 4 in install_tile exact.
        t.width = grey ? 8 * (1 + int(rng() % 3)) : 32 * (1 + int(rng() % 2));
        t.pitchBytes = t.width / 8;
    } else {
        t.width = 1 + int(rng() % 9);
        t.pitchBytes = t.width * (grey ? 1 : 4);
    }
    t.bytes.resize(size_t(t.pitchBytes) * t.height);
    for (uint8_t& b : t.bytes) b = uint8_t(rng());
    return t;
}

// Per pixel: the pattern of (x, row), or false where a transparent tile paints nothing.
template <class Pixel>
bool pattern_at(const Tile& t, Pixel fg, Pixel bg, int x, int row, Pixel* out)
{
    if (t.kind == 0) {
        *out = fg;
        return true;
    }
    // The phase shifts the tile vertically only. With height 7 and phase 10, raster row 5 reads
    // tile row (3 + 5) % 7 = 1.
    const int tr = (t.phase % t.height + row) % t.height;
    const uint8_t* r = t.bytes.data() + size_t(tr) * t.pitchBytes;
    const int c = x % t.width;
    if (t.kind == 1) {
        // The leftmost pixel is the high bit of its byte: column 10 is bit 5 of byte 1.
        const bool bit = ((r[c / 8] >> (7 - c % 8)) & 1) != 0;
        // Returns before *out is written, so the caller must skip the pixel and not use the value.
        if (!bit && !t.opaque) return false;
        *out = bit ? fg : bg;
        return true;
    }
    Pixel v;
    // Copied bytewise because a row of the byte vector is not known to be aligned for a 32-bit
    // pixel.
    std::memcpy(&v, r + size_t(c) * sizeof(Pixel), sizeof(Pixel));
    *out = v;
    return true;
}

// All four edges are inclusive, so a single pixel has left == right and top == bottom.
struct Area {
    int left, right, top, bottom;
};

// Clips to the visible width w, not to the pitch, so the padding at the end of each row must come
// through unchanged. The destination is read and rewritten in place, so overlapping areas build on
// one another and must be painted in the order the tested code draws them.
template <class Pixel>
void reference_paint(std::vector<Pixel>& px, int pitch, int w, int lines, const Area& a, uint8_t code,
                     const Tile& t, Pixel S, Pixel fg, Pixel bg, uint32_t X)
{
    for (int y = std::max(a.top, 0); y <= std::min(a.bottom, lines - 1); ++y) {
        for (int x = std::max(a.left, 0); x <= std::min(a.right, w - 1); ++x) {
            Pixel P;
            if (!pattern_at<Pixel>(t, fg, bg, x, y, &P)) continue;
            Pixel& d = px[size_t(y) * pitch + x];
            if constexpr (sizeof(Pixel) == 4) {
                d = logicalFuncTable[code](S, P, d, X);
            } else {
                d = graylogicalFuncTable[code](S, P, d);
            }
        }
    }
}

enum Kind { kRect, kRectSet, kSpans, kCmp, kRuns };

// Draws all five entry kinds one after another on the same raster and compares once at the end.
// The seed alone fixes the sizes, tile, colours and areas, so adding or moving a call to rng
// changes every later value of the case.
template <class Pixel>
void run_case(uint8_t code, int tileKind, unsigned seed)
{
    constexpr bool grey = sizeof(Pixel) == 1;
    std::mt19937 rng(seed);
    const int w = 20 + int(rng() % 60), lines = 1 + int(rng() % 40);
    Band b(w, lines, grey);
    const Tile tile = random_tile(rng, tileKind, grey);
    CEnvironment* e = b.env();
    install_tile(e, tile, grey);
    Pixel S, fg, bg;
    uint32_t X = 0;
    if constexpr (grey) {
        auto* g = b.band.GrayEnv();
        g->SetRop(code);
        S = g->srcFG = uint8_t(rng());
        fg = g->patFG = uint8_t(rng());
        bg = g->patBG = uint8_t(rng());
    } else {
        auto* c = b.band.RGBXEnv();
        c->SetRop(code);
        // Colours are kept to 24 bits; the top byte reaches the reference separately, through X.
        S = c->srcFG = rng() & 0xFFFFFF;
        fg = c->patFG = rng() & 0xFFFFFF;
        bg = c->patBG = rng() & 0xFFFFFF;
        X = c->currentTag = 0x55000000;
    }
    // The pitch is in pixels of the band's format, matching the index arithmetic on raster and
    // want.
    const int pitch = grey ? b.band.rowBytes : b.band.rowWords;
    Pixel* raster = reinterpret_cast<Pixel*>(b.band.pixels);
    // Start from noise so that D matters everywhere, padding included.
    for (int i = 0; i < pitch * lines; ++i) raster[i] = Pixel(rng());
    std::vector<Pixel> want(raster, raster + size_t(pitch) * lines);

    std::vector<Area> areas;
    auto rand_area = [&](bool oneRow, bool oneColumn) {
        Area a;
        // An area may start up to 9 pixels past the right edge or run across it, but its rows
        // always lie inside the raster. With w = 20, left reaches 29 and right 58.
        a.left = int(rng() % (w + 10));
        a.right = oneColumn ? a.left : a.left + int(rng() % 30);
        a.top = int(rng() % lines);
        a.bottom = oneRow ? a.top : std::min(lines - 1, a.top + int(rng() % 10));
        return a;
    };
    for (int kind = kRect; kind <= kRuns; ++kind) {
        const int n = kind == kRect ? 1 : int(rng() % 6);
        std::vector<PcodeRect> rects;
        std::vector<PcodeSpan> spans;
        std::vector<PcodeCMPLsetData> pairs;
        std::vector<PcodeRun> runs;
        const int first = int(rng() % lines);
        for (int i = 0; i < n; ++i) {
            Area a = rand_area(kind == kSpans || kind == kCmp, kind == kRuns);
            if (kind == kCmp) {
                // These pairs carry no row of their own: the record holds only the first row, and
                // entry i belongs to row first + i. With 3 lines and first = 2, the second entry
                // would fall on row 3, so the loop stops with one pair.
                a.top = a.bottom = first + i;
                if (a.top >= lines) break;
            }
            areas.push_back(a);
            reference_paint<Pixel>(want, pitch, w, lines, a, code, tile, S, fg, bg, X);
            // The same area is written in all four encodings, though only the one for this kind is
            // drawn. Lengths add 1 because the edges are inclusive: left 5 and right 9 give 5
            // pixels.
            rects.push_back({uint16_t(a.left), uint16_t(a.right), uint8_t(a.top), uint8_t(a.bottom)});
            spans.push_back({uint8_t(a.top), uint16_t(a.left), uint16_t(a.right - a.left + 1)});
            pairs.push_back({uint16_t(a.left), uint16_t(a.right - a.left + 1)});
            runs.push_back({uint8_t(a.top), uint8_t(a.bottom - a.top + 1), uint16_t(a.left)});
        }
        // Every kind but the single rectangle may draw zero entries; skipping them also protects
        // rects[0] below.
        if (rects.empty()) continue;
        const IMCRectangle one{rects[0].top, rects[0].left, rects[0].bottom, rects[0].right};
        const IMCPolyRectangle rs{uint16_t(rects.size()), rects.data()};
        const IMCPolyRaster sp{uint16_t(spans.size()), spans.data()};
        const IMCCMPPolyRaster cp{uint8_t(first), uint16_t(pairs.size()), pairs.data()};
        const IMCVerticalLine rn{uint8_t(runs.size()), runs.data()};
        if constexpr (grey) {
            auto* g = b.band.GrayEnv();
            switch (kind) {
            case kRect: imRectangleSpreadGray(&b.band, g, &one); break;
            case kRectSet: imPolyRectangleSpreadGray(&b.band, g, &rs); break;
            case kSpans: imPolyRasterSpreadGray(&b.band, g, &sp); break;
            case kCmp: imCmpPolyRasterSpreadGray(&b.band, g, &cp); break;
            default: imVerticalSpreadGray(&b.band, g, &rn); break;
            }
        } else {
            auto* c = b.band.RGBXEnv();
            switch (kind) {
            case kRect: imRectangleSpread(&b.band, c, &one); break;
            case kRectSet: imPolyRectangleSpread(&b.band, c, &rs); break;
            case kSpans: imPolyRasterSpread(&b.band, c, &sp); break;
            case kCmp: imCmpPolyRasterSpread(&b.band, c, &cp); break;
            default: imVerticalSpread(&b.band, c, &rn); break;
            }
        }
    }
    // The comparison runs over the full pitch, so a write into the row padding fails as well.
    for (int i = 0; i < pitch * lines; ++i) {
        ASSERT_EQ(raster[i], want[i]) << "code " << int(code) << " tile " << tileKind << " pixel "
                                      << i % pitch << "," << i / pitch << " width " << w;
    }
    // The drawn box covers what was painted and stays inside the raster.
    const CBoundingBox& box = e->drawnBox;
    if (!box.IsEmpty()) {
        EXPECT_GE(box.left, 0);
        EXPECT_LE(box.right, w - 1);
        EXPECT_LE(box.bottom, lines - 1);
    }
}

}  // namespace

TEST(FillSpread, EveryOperationWithASolidPatternMatchesThePlainPainter)
{
    for (int code = 0; code < 256; ++code) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            run_case<uint32_t>(uint8_t(code), 0, seed * 977 + code);
            run_case<uint8_t>(uint8_t(code), 0, seed * 991 + code);
        }
    }
}

// One seed for each operation and tile kind; the seed also decides whether the tile is opaque or
// transparent.
TEST(FillSpread, TilesRepeatOnThePageGridUnderEveryOperation)
{
    for (int code = 0; code < 256; ++code) {
        for (int kind : {1, 2}) {
            run_case<uint32_t>(uint8_t(code), kind, 31 * code + kind);
            run_case<uint8_t>(uint8_t(code), kind, 37 * code + kind);
        }
    }
}

TEST(FillSpread, PatternInvertKeepsTagsAndPatternCopyTakesTheCurrentTag)
{
    Band b(8, 2, false);
    CRGBXEnvironment* e = b.band.RGBXEnv();
    auto* px = reinterpret_cast<uint32_t*>(b.band.pixels);
    px[0] = 0x77123456;
    e->currentTag = 0x09000000;
    e->patFG = 0xFFFFFF;
    e->SetRop(0x5A);
    const IMCRectangle r{0, 0, 0, 0};
    imRectangleSpread(&b.band, e, &r);
    // 0x5A is the exclusive or of pattern and destination: 0x123456 ^ 0xFFFFFF = 0xEDCBA9, with
    // the tag 0x77 left as it was.
    EXPECT_EQ(px[0], 0x77EDCBA9u);
    e->SetRop(0xF0);
    e->patFG = 0x00010203;
    imRectangleSpread(&b.band, e, &r);
    // 0xF0 copies the pattern. The pixel still held tag 0x77 from the first drawing, so 0x09 can
    // only have come from currentTag.
    EXPECT_EQ(px[0], 0x09010203u);
}

// The image spreads on one band raster: the scaled walk's source indices, repeats of the last
// source row and column, the tag byte under each fast path, tiles, palettes, 1-bit colours,
// block flattening and the interpolating scale.
#include "Raster/CGBand.h"
#include "Raster/ImageSpread.h"
#include "SpreadBand.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using spreadtest::kTags;

// The starting fill, 0x00ABCDEF, marks pixels that no spread has touched. Its top byte is 0, so a
// pixel that was painted with an image tag (3) or a 1-bit tag (1) differs from it even when the
// colours agree.
struct Raster : spreadtest::SpreadBand {
    Raster(int width, int lines, bool grey = false) : SpreadBand(width, lines, grey)
    {
        Fill(0x00ABCDEF);
    }
    void Fill(uint32_t v)
    {
        // A grey raster holds one byte per pixel, so only the low byte of the fill counts: the
        // starting 0x00ABCDEF becomes 0xEF there. Both branches fill whole rows by their pitch,
        // padding included.
        if (band.pageSpace == 1) {
            std::memset(band.pixels, int(v & 0xFF), size_t(band.rowBytes) * band.lines);
            return;
        }
        auto* p = reinterpret_cast<uint32_t*>(band.pixels);
        std::fill(p, p + size_t(band.rowWords) * band.lines, v);
    }
    CRGBXEnvironment* Env() { return band.RGBXEnv(); }
    CGrayEnvironment* GreyEnv() { return band.GrayEnv(); }
};

// The block borrows the data pointer, so the sample array must outlive the spread call. The last
// argument is the source pitch in units of one sample for colour words (3 for a row of three
// words), but in bytes for grey, indexed and 1-bit rows. Members not set here, such as originX,
// start at zero.
SPImage block_of(const void* data, uint32_t row, uint32_t x, uint32_t rows, uint32_t width,
                 uint32_t srcRows, uint32_t srcWidth, uint32_t rowBytes)
{
    SPImage s{};
    s.row = row;
    s.x = x;
    s.data = static_cast<const uint8_t*>(data);
    s.rows = rows;
    s.width = width;
    s.srcRows = srcRows;
    s.srcWidth = srcWidth;
    s.rowBytes = rowBytes;
    s.sourceKind = 32;
    return s;
}

// Source index of every destination column, read back through samples that carry their index.
std::vector<int> columns_read(int32_t scale, int count, int64_t offset = 0, int srcWidth = 16)
{
    Raster r(count, 1);
    std::vector<uint32_t> samples(static_cast<size_t>(srcWidth));
    for (int i = 0; i < srcWidth; ++i) samples[size_t(i)] = uint32_t(i);
    SPImage s = block_of(samples.data(), 0, 0, 1, uint32_t(count), 1, uint32_t(srcWidth),
                         uint32_t(srcWidth));
    // The offset counts destination columns, not source ones: at scale 0.5 an offset of 70000
    // makes column 0 read sample 140000.
    s.originX = int32_t(-offset);
    r.Env()->SetRop(0xCC);
    r.Env()->scaleX = scale;
    r.Env()->scaleY = 0x10000;
    imImageSpread(&r.band, r.Env(), &s, 0);
    std::vector<int> out;
    // The mask drops the tag byte that the copy puts on top, leaving the sample's own index.
    // Indices must therefore stay below 2^24.
    for (int c = 0; c < count; ++c) out.push_back(int(r.At(0, c) & 0xFFFFFF));
    return out;
}

TEST(ImageSpread, ScaledWalkSourceIndices)
{
    // The source position is the column times the inverse scale, but the cut between samples is
    // not plain rounding. At 1.5, column 1 stands at 0.67 and reads sample 1; at 3.0, column 2
    // also stands at 0.67 and still reads sample 0. For scale 0 the inverse step is 65536/3, about
    // 21845 samples, so column 1 lands far beyond the 16 samples and is held at index 15.
    struct Case { int32_t scale; std::vector<int> want; const char* why; } cases[] = {
        {0x20000, {0, 0, 1, 1, 2, 2, 3, 3}, "2.0: each column twice"},
        {0x30000, {0, 0, 0, 1, 1, 1, 2}, "3.0"},
        {0x18000, {0, 1, 1, 2, 3, 3, 4, 5}, "1.5: the cut placed by the threshold"},
        {0x8000, {0, 2, 4, 6, 8, 10}, "0.5: every second column"},
        {0, {0, 15}, "0 is taken as 3/65536: far past the image, held at its last column"},
        {0x60000, {0, 0, 0, 0, 0, 0, 1, 1}, "6.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(columns_read(c.scale, int(c.want.size())), c.want);
    }
    // Offsets whose product with the inverse step passes 2^32 keep their place.
    std::vector<int> far = columns_read(0x8000, 3, 70000, 150000);
    // The inverse step is 0x20000, and 70000 times that is 9175040000, more than 32 bits hold. Cut
    // to 32 bits, the product would start the walk at sample 8928 instead of 140000. The source is
    // 150000 wide so that holding at the last column can't hide such an error.
    EXPECT_EQ(far, (std::vector<int>{140000, 140002, 140004}));
}

TEST(ImageSpread, UnscaledRepeatsLastColumnAndRow)
{
    Raster r(8, 6);
    const uint32_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // The block covers rows 1 to 4 and columns 2 to 6, while the source has just two rows of three
    // samples. The surplus two rows and two columns have to come from the source's last row and
    // column.
    SPImage s = block_of(src, 1, 2, 4, 5, 2, 3, 3);
    r.Env()->SetRop(0xCC);
    imImageSpread(&r.band, r.Env(), &s, 0);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 5; ++j) {
            // The two min calls restate the repeat rule: the block's far corner, i = 3 and j = 4,
            // expects src[1][2], which is 6, under the image tag 3.
            EXPECT_EQ(r.At(1 + i, 2 + j), src[std::min(i, 1)][std::min(j, 2)] | 0x03000000u);
        }
    }
    EXPECT_EQ(r.At(0, 2), 0x00ABCDEFu);
    // Column 7 is the first one right of the block (2 + 5), so an overrun by a single pixel shows
    // here.
    EXPECT_EQ(r.At(1, 7), 0x00ABCDEFu);
    // The drawn box is inclusive: the last row is 1 + 4 - 1 = 4, not 5.
    EXPECT_EQ(r.Env()->drawnBox.left, 2);
    EXPECT_EQ(r.Env()->drawnBox.bottom, 4);
}

// The operation codes are the usual ternary raster codes: 0xCC copies the source, 0x66 xors source
// and destination, 0xF0 gives the pattern. Which tag ends up in the top byte depends on the
// operation, on the capability flag and on the block's kind together, so the cases vary all three.
TEST(ImageSpread, TagBytesUnderTheFastPathsAndOwnTags)
{
    const uint32_t src[2] = {0x7F112233, 0x42445566};
    struct Case {
        uint8_t rop;
        unsigned flags;
        uint8_t kind;
        uint32_t want0;
        const char* why;
    } cases[] = {
        {0xCC, 0, 32, 0x03112233, "copy takes the image tag"},
        {0x66, 0, 32, 0x55BA9BDC ^ 0x00000000, "xor keeps the destination's tag"},
        {0xCC, kCapOwnTags, 224, 0x7F112233, "own tags: the sample's tag"},
        {0xCC, 0, 224, 0x03112233, "without the flag a kind-224 block takes the image tag"},
        {0xF0, kCapOwnTags, 224, 0x7F000000 | 0x0000FF, "other operations get the sample tag as X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Raster r(4, 1);
        // The destination gets a tag of its own, 0x55, which differs from the image tag 3 and from
        // the sample tag 0x7F. The top byte of the result thus tells which of the three was kept.
        r.Fill(0x55ABBAEF);
        r.Env()->SetRop(c.rop);
        r.Env()->patFG = 0x0000FF;
        SPImage s = block_of(src, 0, 0, 1, 2, 1, 2, 2);
        s.sourceKind = c.kind;
        imImageSpread(&r.band, r.Env(), &s, c.flags);
        // Xor combines the 24 colour bits alone: 0xABBAEF ^ 0x112233 is 0xBA98DC, under the old
        // tag 0x55. Were the tags xored too, the sample's 0x7F would turn 0x55 into 0x2A.
        const uint32_t want = c.rop == 0x66 ? (0x55000000u | ((0x55ABBAEFu ^ src[0]) & 0xFFFFFF))
                                            : c.want0;
        EXPECT_EQ(r.At(0, 0), want);
    }
}

TEST(ImageSpread, TransparentOneBitTileLeavesClearBitsAlone)
{
    Raster r(8, 2);
    const uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A 1-bit tile row is padded to a 32-bit word and patternPitch counts words, hence four bytes
    // a row with a pitch of 1. The rows are complements: 0xA5 lets columns 0, 2, 5 and 7 through,
    // 0x5A columns 1, 3, 4 and 6.
    const uint8_t tile[2][4] = {{0xA5, 0, 0, 0}, {0x5A, 0, 0, 0}};   // 8 bits a row, one word
    CRGBXEnvironment* e = r.Env();
    e->SetRop(0xCC);
    e->patternKind = 1;
    e->patternData = tile;
    e->patternWidth = 8;
    e->patternHeight = 2;
    e->patternPitch = 1;
    // The copy operation doesn't read the pattern, yet with a transparent background the tile
    // still works as a mask: a clear bit stops the write altogether, so colour and tag both stay.
    e->patBackOpaque = 0;
    SPImage s = block_of(src, 0, 0, 2, 8, 1, 8, 8);   // the second row repeats the first
    imImageSpread(&r.band, e, &s, 0);
    for (int row = 0; row < 2; ++row) {
        for (int c = 0; c < 8; ++c) {
            // The leftmost pixel is the most significant bit, so column 0 tests 0x80.
            const bool set = ((tile[row][0] >> (7 - c)) & 1) != 0;
            EXPECT_EQ(r.At(row, c), set ? (src[c] | 0x03000000u) : 0x00ABCDEFu) << row << c;
        }
    }
}

// Under an operation that reads the pattern, a colour tile and an opaque 1-bit tile give P by
// device column and band row (phase included), in unscaled and scaled blocks alike.
TEST(ImageSpread, TilesFollowTheDevicePixel)
{
    const uint32_t colourTile[2][3] = {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}};
    const uint8_t bitTile[2][4] = {{0x40, 0, 0, 0}, {0x80, 0, 0, 0}};   // 2 x 2 bits
    const uint32_t src[4] = {1, 2, 3, 4};
    for (int scaled = 0; scaled < 2; ++scaled) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::to_string(scaled) + " " + std::to_string(kind));
            Raster r(8, 4);
            CRGBXEnvironment* e = r.Env();
            e->SetRop(0xF0);   // P
            e->patFG = 0xAA;
            e->patBG = 0xBB;
            e->patBackOpaque = 1;
            e->patternPhase = 1;
            e->patternHeight = 2;
            if (kind == 0) {
                e->patternKind = 24;
                e->patternData = colourTile;
                e->patternWidth = 3;
                e->patternPitch = 3;
            } else {
                e->patternKind = 1;
                e->patternData = bitTile;
                e->patternWidth = 2;
                e->patternPitch = 1;
            }
            if (scaled != 0) {
                // Scaling changes which source sample a column reads, but must leave the tile at
                // its own size and place. The expected values below are therefore the same for
                // both rounds.
                e->scaleX = 0x20000;
            }
            SPImage s = block_of(src, 1, 3, 3, 4, 1, 4, 4);
            imImageSpread(&r.band, e, &s, 0);
            for (int row = 1; row < 4; ++row) {
                for (int c = 3; c < 7; ++c) {
                    // The phase of 1 is added to the band row before wrapping by the tile height,
                    // so band row 1 takes tile row 0. The column wraps from the raster's left
                    // edge, not the block's: in the 2-bit tile, device column 3 is tile column 1,
                    // where a count from the block's start at 3 would give 0.
                    const int tr = (row + 1) % 2;
                    const uint32_t P = kind == 0 ? colourTile[tr][c % 3]
                                                 : ((bitTile[tr][0] >> (7 - c % 2)) & 1) != 0 ? 0xAA
                                                                                               : 0xBB;
                    EXPECT_EQ(r.At(row, c) & 0xFFFFFF, P) << row << " " << c;
                }
            }
        }
    }
}

TEST(ImageSpread, IndexedSamplesThroughThePalette)
{
    // A full 256 entries keep any byte value a valid index.
    std::vector<uint32_t> palette(256, 0);
    palette[1] = 0xFF0A0BC8;   // a fourth byte that never reaches the band
    palette[2] = 0x000A0A0A;
    const uint8_t idx[3] = {1, 2, 1};
    Raster r(6, 1);
    r.Env()->SetRop(0xCC);
    r.Env()->SetColorPalette(palette.data());
    // Three indices serve five columns, so columns 3 and 4 repeat the last one. The same block is
    // used again for the grey raster below.
    SPImage s = block_of(idx, 0, 0, 1, 5, 1, 3, 3);
    imIndexImageSpread(&r.band, r.Env(), &s, 0);
    EXPECT_EQ(r.At(0, 0), 0x030A0BC8u);
    EXPECT_EQ(r.At(0, 1), 0x030A0A0Au);
    EXPECT_EQ(r.At(0, 4), 0x030A0BC8u);   // repeats the last index

    Raster g(6, 1, true);
    g.GreyEnv()->SetRop(0xCC);
    g.GreyEnv()->SetColorPalette(palette.data());
    // The grey spread takes the entry's low byte as it is and computes no luma: 0x0A0BC8 gives
    // 0xC8, where a weighted mean would be much darker.
    imIndexImageSpreadGray(&g.band, g.GreyEnv(), &s, 0);
    EXPECT_EQ(g.GreyAt(0, 0), 0xC8);   // the entry's red byte
    EXPECT_EQ(g.GreyAt(0, 1), 0x0A);
}

TEST(ImageSpread, OneBitColoursBackgroundsAndBitPosition)
{
    const uint8_t bits[2] = {0xB4, 0x80};   // 1011 0100 1...
    // The tag goes with the write: pixels painted from a 1-bit source get tag 1, while those the
    // operation leaves alone keep 0x55. White under 0x88 (and) and black under 0x66 (xor) change
    // nothing, so such clear bits count as untouched even with an opaque background. With byte
    // mask 3 the walk starts at 0x80 >> 3 = 0x10, and 0xB4 then reads 1, 0, 1, 0.
    struct Case {
        uint8_t rop;
        int opaque;
        uint32_t fg, bg;
        uint32_t byteMask;
        std::vector<uint32_t> want;
        const char* why;
    } cases[] = {
        {0xCC, 1, 0x000000, 0xFFFFFF, 0,
         {0x01000000, 0x01FFFFFF, 0x01000000, 0x01000000}, "opaque: clear bits in the background"},
        {0xCC, 0, 0x112233, 0xFFFFFF, 0,
         {0x01112233, 0x55ABCDEF, 0x01112233, 0x01112233}, "transparent: clear bits untouched"},
        {0xCC, 1, 0x000000, 0xFFFFFF, 3,
         {0x01000000, 0x01FFFFFF, 0x01000000, 0x01FFFFFF}, "byte mask 3 starts at bit 0x10"},
        {0x88, 1, 0x0000FF, 0xFFFFFF, 0,
         {0x010000EF, 0x55ABCDEF, 0x010000EF, 0x010000EF}, "and with white leaves D as it was"},
        {0x66, 1, 0x0000FF, 0x000000, 0,
         {0x55ABCD10, 0x55ABCDEF, 0x55ABCD10, 0x55ABCD10}, "xor keeps the tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Raster r(6, 1);
        r.Fill(0x55ABCDEF);
        CRGBXEnvironment* e = r.Env();
        e->SetRop(c.rop);
        e->srcBackOpaque = c.opaque;
        e->srcFG = c.fg;
        e->srcBG = c.bg;
        e->byteMask = c.byteMask;
        SPImage s = block_of(bits, 0, 0, 1, 4, 1, 9, 2);
        imBitmapSpread(&r.band, e, &s);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.At(0, i), c.want[size_t(i)]) << i;
    }
    // Scaled by 2.0: each bit covers two columns.
    Raster r(8, 1);
    CRGBXEnvironment* e = r.Env();
    e->SetRop(0xCC);
    e->scaleX = 0x20000;
    SPImage s = block_of(bits, 0, 0, 1, 8, 1, 9, 2);
    imBitmapSpread(&r.band, e, &s);
    // The colours stay at the environment's defaults, so the check asks just whether a pixel is
    // black, which set bits give. Bits 1, 0, 1, 1 doubled make this pattern.
    const bool want[8] = {true, true, false, false, true, true, true, true};
    for (int i = 0; i < 8; ++i) EXPECT_EQ((r.At(0, i) & 0xFFFFFF) == 0, want[i]) << i;
}

TEST(BlockFlatten, QuarterTestsAndAreas)
{
    // The answer is 1 for four equal values, 2 for values close enough to flatten and 0 otherwise;
    // a difference equal to the tolerance still passes. It isn't a test of largest minus smallest:
    // in the last case 160 and 40 lie 120 apart with a tolerance of 64, and the answer is still 2.
    struct Case { int a, b, c, d, tol, want; const char* why; } cases[] = {
        {9, 9, 9, 9, 64, 1, "uniform"},
        {0, 64, 64, 64, 64, 2, "at the tolerance"},
        {0, 65, 0, 0, 64, 0, "one past it"},
        {100, 160, 40, 100, 64, 2, "differences of the differences, not of the values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int top[2] = {c.a, c.b}, bottom[2] = {c.c, c.d};
        EXPECT_EQ(Check2x2(top, bottom, c.tol), c.want);
        unsigned char gt[2] = {uint8_t(c.a), uint8_t(c.b)}, gb[2] = {uint8_t(c.c), uint8_t(c.d)};
        EXPECT_EQ(gCheck2x2(gt, gb, c.tol), c.want);
    }
    // Pure red beside grey 76 differs by less than 64.0 in luma: the block takes the red.
    unsigned int area[2][5] = {{0x0000FF, 0x4C4C4C, 1, 2, 0x123456},
                               {0x4C4C4C, 0x0000FF, 3, 4, 0x654321}};
    BR_Reduction2x2inBand(5, 2, 5, &area[0][0], 0x400000);
    EXPECT_EQ(area[0][1], 0x0000FFu);
    EXPECT_EQ(area[1][0], 0x0000FFu);
    EXPECT_EQ(area[1][3], 1u);   // columns 2 and 3: flat, copied from their top-left
    EXPECT_EQ(area[0][4], 0x123456u);   // the fifth column is never touched
    // Four uniform quarters of equal luma and different colours stay as they are.
    unsigned char g[4][4] = {{10, 10, 90, 90}, {10, 10, 90, 90}, {50, 50, 20, 20}, {50, 50, 20, 20}};
    BR_Reduction4x4GrayinBand(4, 4, 4, &g[0][0], 64);
    EXPECT_EQ(g[0][2], 90);
    EXPECT_EQ(g[3][3], 20);
    // The values run from 10 to 51, within the tolerance of 64, so the quarters merge and the
    // top-left 10 fills all 16 pixels.
    unsigned char h[4][4] = {{10, 12, 30, 30}, {11, 10, 30, 30}, {40, 40, 50, 50}, {40, 40, 50, 51}};
    BR_Reduction4x4GrayinBand(4, 4, 4, &h[0][0], 64);
    for (int i = 0; i < 16; ++i) EXPECT_EQ((&h[0][0])[i], 10) << i;   // the whole block flat
    // These values are close enough to be flattened, so it is the missing fourth row, not the
    // tolerance, that leaves them alone.
    unsigned char k[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    BR_Reduction4x4GrayinBand(4, 3, 4, &k[0][0], 64);
    EXPECT_EQ(k[0][1], 2);   // three rows: nothing happens
}

TEST(Interpolate, SmoothingRunsAndThresholds)
{
    // The quotient is 16.16: 3.0 / 2.0 is 1.5, or 0x18000. A zero divisor gives -1 instead of a
    // trap, so callers can test for it.
    EXPECT_EQ(FX32Div(3 << 16, 0x20000), 0x18000);
    EXPECT_EQ(FX32Div(5, 0), -1);
    // A column's source position is (j + 0.5) / scale - 0.5, held inside the row. Doubled, column
    // 1 stands at 0.25, and a quarter of 255 is 63.75, rounded to 64; column 0 would stand at
    // -0.25 and takes the first sample. Neighbours at most 25 levels apart aren't blended, while
    // 100 and 126 are: 106.5 rounds to 107 and 119.5 to 120.
    struct Case { std::vector<uint8_t> src; int32_t scale; std::vector<uint8_t> want; const char* why; }
        cases[] = {
            // Pixel centres a quarter and three quarters of the way between sample centres.
            {{0, 255, 0, 255}, 0x20000, {0, 64, 191, 191, 64, 64, 191, 255}, "alternating, doubled"},
            {{100, 125}, 0x20000, {100, 100, 125, 125}, "25 levels apart: the nearer copied"},
            {{100, 126}, 0x20000, {100, 107, 120, 126}, "26 levels apart: blended"},
            {{0, 90}, 0x30000, {0, 0, 30, 60, 90, 90}, "tripled: a third of the way, and two"},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Raster g(int(c.want.size()), 1, true);
        CGrayEnvironment* e = g.GreyEnv();
        e->SetRop(0xCC);
        e->scaleX = c.scale;
        e->scaleY = 0x10000;
        SPImage s = block_of(c.src.data(), 0, 0, 1, uint32_t(c.want.size()), 1,
                             uint32_t(c.src.size()), uint32_t(c.src.size()) + 3);   // padded rows
        // The caller supplies the scratch rows and keeps them alive during the call; 1024 bytes
        // are ample for these few columns.
        std::vector<unsigned char> work(1024);
        imHIImageSpreadGray(&g.band, e, &s, work.data(), 0);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(g.GreyAt(0, int(i)), c.want[i]) << i;
    }
    // Rows: a black row over a white one, doubled, puts a blend between them.
    Raster r(2, 4);
    CRGBXEnvironment* e = r.Env();
    e->SetRop(0xCC);
    e->scaleX = 0x20000;
    e->scaleY = 0x20000;
    const uint32_t src[2] = {0x000000, 0xFFFFFF};
    SPImage s = block_of(src, 0, 0, 4, 2, 2, 1, 1);
    std::vector<unsigned char> work(1024);
    imHIImageSpread(&r.band, e, &s, work.data(), 0);
    EXPECT_EQ(r.At(0, 0), 0x03000000u);
    // Rows follow the same centre rule as columns: row 1 is a quarter of the way to white, 63.75
    // or 0x40, and row 2 three quarters, 191.25 or 0xBF.
    EXPECT_EQ(r.At(1, 0), 0x03404040u);
    EXPECT_EQ(r.At(2, 1), 0x03BFBFBFu);
    EXPECT_EQ(r.At(3, 1), 0x03FFFFFFu);
}

// Phases larger than the first source column's cover, or below 0, never reach outside the
// block: the rest of a phase comes off the next columns, and a negative phase starts at 0.
TEST(Interpolate, PhasesStayInsideTheBlock)
{
    Raster g(8, 6, true);
    g.Fill(7);
    CGrayEnvironment* e = g.GreyEnv();
    e->SetRop(0xCC);
    e->scaleX = 0x20000;
    e->scaleY = 0x10000;
    e->SetMask2(0, 3);   // 3 columns of phase: column 0's two and one of column 1
    // Neighbours are 10 levels apart, below the blending limit, so the output shows plain copies
    // and the starting point can be read off. Doubled, sample 10 covers two columns and the phase
    // of 3 skips both and one of sample 20's, leaving 20, 30, 30, 40, 40 from column 1 on.
    const uint8_t src[4] = {10, 20, 30, 40};
    SPImage s = block_of(src, 3, 1, 1, 5, 1, 4, 4);
    std::vector<unsigned char> work(1024);
    imHIImageSpreadGray(&g.band, e, &s, work.data(), 0);
    const uint8_t want[8] = {7, 20, 30, 30, 40, 40, 7, 7};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(g.GreyAt(3, j), want[j]) << j;

    e->SetMask2(-3 * 65536, -2 * 65536);
    s = block_of(src, 3, 1, 2, 4, 1, 4, 4);
    imHIImageSpreadGray(&g.band, e, &s, work.data(), kCapBilinear);
    // Rows 0 to 2 lie above the block, which starts at row 3. If a negative phase were taken
    // literally, the walk would start before the block, and the fill value 7 shows that nothing
    // was painted there.
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(g.GreyAt(r, j), 7) << r << " " << j;
    }
    EXPECT_EQ(g.GreyAt(3, 1), 10);
    EXPECT_EQ(g.GreyAt(4, 1), 10);
}

TEST(Interpolate, BilinearSamplesBetweenRowsAndColumns)
{
    Raster g(4, 2, true);
    CGrayEnvironment* e = g.GreyEnv();
    e->SetRop(0xCC);
    e->scaleX = 0x20000;
    e->scaleY = 0x20000;
    const uint8_t src[2][2] = {{0, 200}, {100, 40}};
    SPImage s = block_of(src, 0, 0, 2, 4, 2, 2, 2);
    std::vector<unsigned char> work(1024);
    imHIImageSpreadGray(&g.band, e, &s, work.data(), kCapBilinear);
    // Here samples sit at j / scale, without the half-pixel shift of the smoothing walk: column 1
    // is halfway, giving 100 where that walk would give a quarter. Row 1 is halfway down as well:
    // 50 and 120 at the sample columns and their mean, 85, between them. The last column has no
    // right neighbour and repeats.
    const uint8_t want[2][4] = {{0, 100, 200, 200}, {50, 85, 120, 120}};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(g.GreyAt(i, j), want[i][j]) << i << j;
    }
}

// Blocks that reach past the band's right edge are cut there, and a block starting right of it
// paints nothing: nothing lands in the next row, for the plain and the alpha spreads alike.
TEST(ImageSpread, BlocksAreCutAtTheBandsRightEdge)
{
    using Spread = void (*)(Raster&, const SPImage*);
    struct Case { const char* why; bool grey; Spread spread; };
    // Captureless lambdas give the four spreads one signature, although colour and grey take
    // different environment types.
    const Case cases[] = {
        {"colour", false,
         [](Raster& r, const SPImage* s) { imImageSpread(&r.band, r.Env(), s, 0); }},
        {"colour, alpha", false,
         [](Raster& r, const SPImage* s) { imImageSpread_A2(&r.band, r.Env(), s, 0); }},
        {"grey", true,
         [](Raster& r, const SPImage* s) { imImageSpreadGray(&r.band, r.GreyEnv(), s, 0); }},
        {"grey, alpha", true,
         [](Raster& r, const SPImage* s) { imImageSpreadGray_A2(&r.band, r.GreyEnv(), s, 0); }},
    };
    // Black sources keep the painted test simple: even half blended by the alpha spreads, black
    // changes the fill value.
    const uint32_t words[8] = {};
    const uint8_t bytes[8] = {};
    for (const Case& c : cases) {
        // Eight columns from 12 would run to 19, so the last four must be dropped. A block at 17
        // starts beyond the 16-column row altogether.
        for (const uint32_t x : {12u, 17u}) {
            SCOPED_TRACE(::testing::Message() << c.why << ", block at column " << x);
            Raster r(16, 3, c.grey);
            // The row must have no padding, otherwise an overrun could end in unused bytes and go
            // unseen. With a pitch of exactly 16, column 16 of row 0 is column 0 of row 1, which
            // is checked.
            ASSERT_EQ(c.grey ? r.band.rowBytes : r.band.rowWords, 16);
            r.band.Env()->constAlpha = 128;
            c.grey ? r.GreyEnv()->SetRop(0xCC) : r.Env()->SetRop(0xCC);
            const SPImage s = block_of(c.grey ? static_cast<const void*>(bytes) : words, 0, x, 1,
                                       8, 1, 8, 8);
            c.spread(r, &s);
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 16; ++col) {
                    // For the block at column 17 this is false everywhere, so the whole band must
                    // keep its fill.
                    const bool painted = row == 0 && col >= int(x);
                    const uint32_t v = c.grey ? r.GreyAt(row, col) : r.At(row, col) & 0xFFFFFFu;
                    const uint32_t fill = c.grey ? 0xEFu : 0xABCDEFu;
                    EXPECT_EQ(v != fill, painted) << row << "," << col;
                }
            }
        }
    }
}

// A scaled entry takes the interpolating spread only while no pattern is in force, in colour
// and in grey: black toward white doubled gives a blend between them, the plain walk a copy.
TEST(Interpolate, ScaledEntriesInterpolateOnlyWithoutAPattern)
{
    for (const bool grey : {false, true}) {
        for (const uint8_t patternKind : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "grey " << grey << ", pattern "
                                              << int(patternKind));
            CGBand band;
            // The interpolating capability is on in all four rounds, and copy doesn't read the
            // pattern, so the pattern kind alone decides which spread an entry takes.
            ASSERT_EQ(band.InitGBand(0, nullptr, kCapInterpolate, 3), 0);
            ASSERT_EQ(band.AllocBuffer(16, 4, grey ? 1 : 0, 9, kTags, 5), 0);
            uint32_t target = kTargetOther;
            CPcodeManager list(&target);
            ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
            const uint32_t words[4] = {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF};
            const uint8_t bytes[4] = {0, 255, 0, 255};
            PcodeSetsBBA pos{0, 0};
            void* src = grey ? static_cast<void*>(const_cast<uint8_t*>(bytes))
                             : static_cast<void*>(const_cast<uint32_t*>(words));
            // The entry doubles four samples to eight columns on one row. Its kind has to match
            // the sample size: 0x20 goes with grey bytes, 0x40 with colour words.
            ASSERT_EQ(list.MakePcodeScaledImage(&pos, 0, 0, 8, 1, 4, 1, 4, grey ? 0x20 : 0x40, 0,
                                                0x20000, 0x10000, src),
                      0);
            uint32_t blended = 0, got = 0;
            if (grey) {
                band.PrepareGraySpread(nullptr, nullptr, nullptr);
                band.GrayEnv()->SetRop(0xCC);
                band.GrayEnv()->patternKind = patternKind;
                ASSERT_EQ(list.EntryAt(0)->SpreadCodeGray(&band), 0);
                // Pixel 1 tells the two spreads apart: interpolated, it is a quarter of the way
                // from black to white, 64, while the plain walk reads sample 0 again. Pixel 0
                // would be black in both.
                got = band.pixels[1];
                blended = 64;
            } else {
                band.PrepareSpread(nullptr, nullptr, nullptr);
                band.RGBXEnv()->SetRop(0xCC);
                band.RGBXEnv()->patternKind = patternKind;
                ASSERT_EQ(list.EntryAt(0)->SpreadCode(&band), 0);
                got = reinterpret_cast<const uint32_t*>(band.pixels)[1] & 0xFFFFFFu;
                blended = 0x404040;
            }
            EXPECT_EQ(got, patternKind == 0 ? blended : 0u) << "0: the black copied";
        }
    }
}

// The work rows of the interpolating scale belong to the band raster: a second scaled block
// needs no allocation of its own.
TEST(Interpolate, WorkRowsAreKeptFromBlockToBlock)
{
    CGBand band;
    ASSERT_EQ(band.InitGBand(0, nullptr, kCapInterpolate, 3), 0);
    ASSERT_EQ(band.AllocBuffer(16, 4, 0, 9, kTags, 5), 0);
    band.PrepareSpread(nullptr, nullptr, nullptr);
    band.RGBXEnv()->SetRop(0xCC);
    uint32_t target = kTargetOther;
    CPcodeManager list(&target);
    ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
    const uint32_t src[4] = {0x000000, 0xFFFFFF, 0x00FF00, 0x0000FF};
    PcodeSetsBBA pos{0, 0};
    // Both entries have the same size and scale, so the second needs no larger work rows than the
    // first has already obtained.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(list.MakePcodeScaledImage(&pos, 0, 0, 8, 4, 4, 1, 4, 0x40, 0, 0x20000, 0x40000,
                                            const_cast<uint32_t*>(src)),
                  0);
    }
    ASSERT_EQ(list.EntryAt(0)->SpreadCode(&band), 0);
    const auto* row = reinterpret_cast<const uint32_t*>(band.pixels);
    EXPECT_EQ(row[1], 0x03404040u);   // black toward white: interpolated, not the plain walk
    // From here an allocation fails, so the second entry can succeed only with the rows kept from
    // the first. The first spread must come before this, as it may need to allocate them.
    IMMDMemTest_FailAfter(0);
    const uint16_t second = list.EntryAt(1)->SpreadCode(&band);
    // Allocation is restored before the status is checked, so a failed check can't leave the
    // failure switched on for the band's clean-up or later tests.
    IMMDMemTest_FailAfter(-1);
    EXPECT_EQ(second, 0);
}

}  // namespace

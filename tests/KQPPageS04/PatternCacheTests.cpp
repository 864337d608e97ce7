// Fill tiles and palettes: IMMDSetScreen and IMMDSetImageTable, the caches' numbering, sharing
// and selection after a graphics-state pop, and a tile painted through a fill end to end.
#include "FillPageHarness.h"
#include "KQPPTestHost.h"

#include "FrontEnd/CPatternControl.h"
#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fillpage::Session;

// A tile the caller keeps (the library copies what it caches).
struct Tile {
    // Owns the pixels that image.data points to, so a Tile must outlive each call that reads its
    // image. Copying a Tile copies that pointer too, and it then still refers to the source's
    // bytes.
    std::vector<uint8_t> bytes;
    IMMDImage image{};
    Tile(int w, int h, int rowBytes, uint8_t kind, uint8_t seed)
        : bytes(size_t(rowBytes) * h)
    {
        // The step of 37 is odd, so the byte values repeat only after 256 bytes, and different
        // seeds give different tiles.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 37);
        image = IMMDImage{bytes.data(), w, h, rowBytes, kind, {}};
    }
};

CPatternControl* cache(const Session& s)
{
    return ContextOf(s.context)->patternCache;
}

uint32_t pattern_number(const Session& s)
{
    return ContextOf(s.context)->page->dev->patternNumber;
}

// The leftmost pixel is the highest bit of its byte. Column 9, for example, is in byte 1 and is
// shifted down by 7 - 1 = 6.
bool bit(const IMMDImage& im, int r, int c)
{
    const auto* p = static_cast<const uint8_t*>(im.data);
    return ((p[r * im.rowBytes + c / 8] >> (7 - c % 8)) & 1) != 0;
}

TEST(PatternCache, OneBitTilesWidenToWholeWords)
{
    // The wide value is the smallest multiple of both the tile's width and 32: 12 gives 96, 5
    // gives 160, 8 gives 32, and 64 already fits. Rows then end on a 32-bit word without breaking
    // the repeat.
    struct Case { int width, wide; } cases[] = {{12, 96}, {64, 64}, {5, 160}, {8, 32}};
    for (const Case& c : cases) {
        Session s(64, 32, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Tile t(c.width, 3, (c.width + 7) / 8, 1, 0x5A);
        ASSERT_EQ(IMMDSetScreen(&t.image, 0, s.context), 0);
        const IMMDImage& got = StateOf(s.context)->pattern;
        // The loops below read c.wide columns from the cached tile, so a narrower result has to
        // stop the test here.
        ASSERT_EQ(got.width, c.wide) << c.width;
        EXPECT_EQ(got.rowBytes, c.wide / 8);
        for (int r = 0; r < 3; ++r) {
            for (int x = 0; x < c.wide; ++x) {
                ASSERT_EQ(bit(got, r, x), bit(t.image, r, x % c.width)) << c.width << " " << x;
            }
        }
    }
}

TEST(PatternCache, NumbersByKindAndOneEntryForEqualTiles)
{
    Session s(64, 32, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Tile rgb(4, 4, 16, 24, 1);
    ASSERT_EQ(IMMDSetScreen(&rgb.image, 0, s.context), 0);
    // The two top bits carry the kind, and the rest is a running number that starts at 1.
    EXPECT_EQ(pattern_number(s), 0xC001u);
    const void* cached = StateOf(s.context)->pattern.data;
    EXPECT_NE(cached, rgb.bytes.data());   // a copy of the caller's tile
    // The same colours with other fourth bytes are the same tile.
    Tile again = rgb;
    // The copied image still points to rgb's bytes; without this line the changed fourth bytes
    // would never reach the call.
    again.image.data = again.bytes.data();
    for (size_t i = 3; i < again.bytes.size(); i += 4) again.bytes[i] ^= 0xFF;
    ASSERT_EQ(IMMDSetScreen(&again.image, 0, s.context), 0);
    EXPECT_EQ(pattern_number(s), 0xC001u);
    EXPECT_EQ(StateOf(s.context)->pattern.data, cached);
    // One more than the number of tiles, because entry 0 is taken as well. The equal tile added
    // nothing, or this would be 3.
    EXPECT_EQ(cache(s)->count, 2);
    Tile bits(8, 2, 1, 1, 3);
    ASSERT_EQ(IMMDSetScreen(&bits.image, 1, s.context), 0);
    // The running number is shared by all kinds: the 1-bit tile is the second one and carries no
    // kind bits.
    EXPECT_EQ(pattern_number(s), 2u);
    EXPECT_EQ(StateOf(s.context)->patternOpaque, 1);
}

TEST(PatternCache, GreyPageTurnsRgbTilesGrey)
{
    Session s(64, 32, 16, 9, kCapSelectSpace);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDSelectSpace(1, s.context), 0);
    Tile rgb(3, 2, 12, 24, 9);
    ASSERT_EQ(IMMDSetScreen(&rgb.image, 0, s.context), 0);
    // Number 1 again, but with the kind bits of a grey tile, since the tile is converted before it
    // is cached.
    EXPECT_EQ(pattern_number(s), 0x4001u);
    const IMMDImage& got = StateOf(s.context)->pattern;
    ASSERT_EQ(got.kind, 8);
    ASSERT_EQ(got.rowBytes, 3);
    for (int i = 0; i < 6; ++i) {
        // Each grey value is the first byte of its four-byte pixel: pixel 1 takes byte 4, which is
        // 9 + 4 * 37 = 157. Rows are 3 bytes without padding, so one index runs over both.
        EXPECT_EQ(static_cast<const uint8_t*>(got.data)[i], rgb.bytes[size_t(i) * 4]);
    }
}

TEST(PatternCache, RefusedTilesChangeNothing)
{
    Session s(64, 32, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    struct Case { int w, h, rowBytes; uint8_t kind; const char* why; } cases[] = {
        {0, 4, 4, 24, "a width of 0 (every tiled spread would take a modulo by zero)"},
        {4, 0, 16, 24, "a height of 0"},
        {16385, 1, 65540, 24, "wider than 16384"},
        {4, 4, 0, 24, "no row bytes"},
        {4, 4, 16, 124, "alpha tile without alpha mode"},
        {4, 4, 4, 8, "grey tile on a colour page"},
        {4, 4, 16, 32, "unknown kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tile t(4, 4, 16, 24, 0);
        // The buffer stays at 64 bytes whatever the image claims, so a refusal must come before
        // any pixel is read. In the 16385 case the row bytes match the width (16385 * 4 = 65540),
        // leaving the width as the reason.
        t.image = IMMDImage{t.bytes.data(), c.w, c.h, c.rowBytes, c.kind, {}};
        EXPECT_EQ(IMMDSetScreen(&t.image, 0, s.context), kIMMDBadArgument);
        EXPECT_EQ(pattern_number(s), 0u);
        // Still 0, so a refused tile does not even create entry 0.
        EXPECT_EQ(cache(s)->count, 0);
    }
}

TEST(PatternCache, PopFindsTilesInAnyBlockAndTheReplayFindsThemByNumber)
{
    Session s(64, 32, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 60; ++i) {
        // The tile is destroyed at the end of each turn, so everything found later must come from
        // the cache's own copy. The seeds 0 to 177 all differ, so no two tiles share an entry.
        Tile t(2, 2, 8, 24, uint8_t(i * 3));
        ASSERT_EQ(IMMDSetScreen(&t.image, 0, s.context), 0);
        numbers.push_back(pattern_number(s));
        // The state is saved with the 53rd tile selected, which lies in the second block. Seven
        // more tiles are then selected, so the pop has to bring back an older number.
        if (i == 52) {
            ASSERT_EQ(IMMDPushGState(s.context), 0);
        }
    }
    EXPECT_EQ(numbers[50], 0xC000u + 51);   // the 51st tile opens the second block
    ASSERT_EQ(IMMDPopGState(s.context), 0);
    EXPECT_EQ(pattern_number(s), numbers[52]);
    CColorPattern* t = cache(s)->GetPattern(uint16_t(numbers[52]));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->image.data, StateOf(s.context)->pattern.data);
    // Sixty tiles use the numbers 1 to 60, so 61 is the first one not handed out.
    EXPECT_EQ(cache(s)->GetPattern(0xC000 + 61), nullptr);
    // Entry 0 counts too, hence 61 entries of 8 bytes, plus 16 bytes of pixels for each of the 60
    // tiles: 488 + 960 = 1448.
    EXPECT_EQ(cache(s)->GetTotalSize(), 61u * 8 + 60u * (2 * 2 * 4));
}

TEST(PatternCache, RephasedTileAtThreeHundredDots)
{
    JobInfo job{};
    PageInfo info{63, 31, 16};
    fillpage::Page page;
    job.outputProc = fillpage::CaptureBand;
    // The page travels as a plain integer, so it has to stay alive until the context has ended.
    job.outputContext = reinterpret_cast<uint64_t>(&page);
    job.capabilityFlags = kCapTileRephase;
    job.resolution = 300;
    const unsigned long context = IMMDInit(&job, &info);
    ASSERT_NE(context, 0u);
    ASSERT_EQ(IMMDNewPage(9, context), 0);
    IMMDMatrix identity{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(IMMDSetMatrix(&identity, context), 0);
    Tile t(16, 16, 2, 1, 0);
    // The constructor fills the tile with its byte pattern, which must be cleared before the
    // single bit is set.
    for (auto& b : t.bytes) b = 0;
    t.bytes[0] = 0x80;   // one set bit at (0, 0)
    ASSERT_EQ(IMMDSetScreen(&t.image, 0, context), 0);
    // -50 mod 16 = 14 on both axes; the tile is widened to 32 columns first.
    const IMMDImage& got = ContextOf(context)->page->gstateTop->pattern;
    ASSERT_EQ(got.width, 32);
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 32; ++c) {
            // Moving the tile by 14 puts the bit at column 14 and row 14; widening from 16 to 32
            // columns repeats it at 14 + 16 = 30. The row is not repeated.
            EXPECT_EQ(bit(got, r, c), r == 14 && (c == 14 || c == 30)) << r << " " << c;
        }
    }
    IMMDEnd(context);
}

TEST(IndexTable, NumbersColoursAndTheTwoImageColours)
{
    Session s(64, 32, 16);
    std::vector<IMMDColor> colours(16);
    for (int i = 0; i < 16; ++i) colours[i] = IMMDColor{uint8_t(i), 2, 3, 4};
    ASSERT_EQ(IMMDSetImageTable(16, colours.data(), nullptr, s.context), 0);
    const int32_t first = DeviceOf(s.context)->indexTableNumber;
    ASSERT_EQ(IMMDSetImageTable(16, colours.data(), nullptr, s.context), 0);
    EXPECT_EQ(DeviceOf(s.context)->indexTableNumber, first);
    // One changed member in the last colour is enough for a new table and the next number.
    colours[15].blue = 99;
    ASSERT_EQ(IMMDSetImageTable(16, colours.data(), nullptr, s.context), 0);
    EXPECT_EQ(DeviceOf(s.context)->indexTableNumber, first + 1);
    // Short tables are kept as 256 words, so that no index byte reads past them.
    const uint32_t* words = ContextOf(s.context)->indexTableCache->GetIndexTable(uint16_t(first));
    ASSERT_NE(words, nullptr);
    // The members are packed from the low byte up: 0, 2, 3, 4 becomes 0x04030200.
    EXPECT_EQ(words[0], 0x04030200u);
    EXPECT_EQ(words[255], 0u);
    EXPECT_EQ(ContextOf(s.context)->indexTableCache->GetIndexTable(uint16_t(first + 2)), nullptr);

    const IMMDColor two[2] = {{1, 1, 1, 0}, {9, 9, 9, 0}};
    ASSERT_EQ(IMMDSetImageTable(2, const_cast<IMMDColor*>(two), nullptr, s.context), 0);
    // The two entries are swapped: image colour 0 takes the second entry and image colour 1 the
    // first.
    EXPECT_EQ(StateOf(s.context)->imageColor0.red, 9);
    EXPECT_EQ(StateOf(s.context)->imageColor1.red, 1);
    EXPECT_EQ(IMMDSetImageTable(4, colours.data(), nullptr, s.context), kIMMDBadArgument);
}

// A 1-bit tile through a fill: its set bits in the foreground, anchored to device columns and
// the tile's rows, on every band height alike.
TEST(PatternCache, TiledFillPaintsTheTileOnThePage)
{
    // Read from the top bit down, the rows are 101, 010 and 111.
    const uint8_t rows[3] = {0xA0, 0x40, 0xE0};   // 3 x 3 bits
    // With bands of 1 and 4 rows the three-row tile is out of step with most band starts; 32 is
    // taller than the page.
    for (int bandHeight : {1, 4, 32}) {
        Session s(40, 24, bandHeight);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        std::vector<uint8_t> bytes(rows, rows + 3);
        IMMDImage t{bytes.data(), 3, 3, 1, 1, {}};
        ASSERT_EQ(IMMDSetScreen(&t, 0, s.context), 0);
        ASSERT_EQ(IMMDRectPath(2, 1, 30, 20, s.context), 0);
        ASSERT_EQ(IMMDFill(0, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        for (int y = 1; y < 21; ++y) {
            for (int x = 2; x < 32; ++x) {
                // The tile is counted from the page's origin and not from the rectangle's corner.
                // At the corner (2, 1) this is row 1, column 2, of 010, so the pixel stays
                // unpainted.
                const bool set = ((rows[y % 3] >> (7 - x % 3)) & 1) != 0;
                ASSERT_EQ(s.page.Painted(x, y), set) << bandHeight << ": " << x << ", " << y;
            }
        }
    }
}

}  // namespace

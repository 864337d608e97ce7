// The glyph cache through the exported calls: slots, placement under every orientation and band
// height against the plain rule (a set bit at (c, r) inks device pixel (x + c, y + r) turned by
// the matrix), clipping, and the depot that keeps replaced glyphs alive until the page is out.
#include "FillPageHarness.h"
#include "KQPPTestHost.h"

#include "FrontEnd/CColorBandTbl.h"
#include "KQPPageS04/IMMD.h"
#include "KQPPageS04/IMMDMemory.h"
#include "Raster/CFontCache.h"
#include "Raster/CImageCell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fillpage::Session;

namespace {

// The page is 64 x 48, so a band height of 48 puts the whole page in one band, the uncut case the
// smaller heights are held against.
constexpr int kW = 64, kH = 48;

// A 10 x 7 glyph whose bits tell every column and row apart.
std::vector<uint8_t> test_glyph(int w, int h)
{
    // Each row is padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes, so seven rows
    // fill 14.
    std::vector<uint8_t> bits(size_t((w + 7) / 8) * h, 0);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Column 0 and row 0 are solid, so a mirrored or turned copy shows at the edges.
            // Inside, (1, 1) gives 8 % 7 = 1 and is set, while (2, 1) gives 11 % 7 = 4 and stays
            // clear.
            if ((c * 3 + r * 5) % 7 < 3 || c == 0 || r == 0) {
                // The leftmost pixel is the high bit of its byte: column 9 is mask 0x40 in the
                // row's second byte.
                bits[size_t(r) * ((w + 7) / 8) + c / 8] |= uint8_t(0x80 >> (c & 7));
            }
        }
    }
    return bits;
}

// Uses the same row padding and bit order as test_glyph. Nothing checks the range, so c and r must
// lie inside the glyph.
bool bit(const std::vector<uint8_t>& bits, int w, int c, int r)
{
    return (bits[size_t(r) * ((w + 7) / 8) + c / 8] & (0x80 >> (c & 7))) != 0;
}

// A failed ASSERT here returns from this helper only; the calling test records the failure but
// runs on. The helper must return void for ASSERT to compile.
void set_black(unsigned long ctx)
{
    IMMDColor black{0, 0, 0, 0};
    ASSERT_EQ(IMMDSetColor(&black, 0, ctx), 0);
}

}  // namespace

// The order of the calls carries the meaning: each refusal is tried at the point where just one
// condition is unmet, first the missing table, then the index, the size, the empty slot and last
// the closed page.
TEST(GlyphCache, SlotRules)
{
    Session s(kW, kH, 16);
    ASSERT_NE(s.context, 0u);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    // 31 bytes hold a row of 248 pixels. With 249 rows the buffer covers every size passed below,
    // the refused ones too, so no call is handed less data than its width and height claim.
    std::vector<uint8_t> big(size_t(31) * 249, 0xFF);
    EXPECT_EQ(IMMDSetImageCache(0, 8, 8, 0, big.data(), 0, s.context), kIMMDBadArgument)
        << "no slot table yet";
    ASSERT_EQ(IMMDSetImageCacheInfo(4, s.context), 0);
    // The second count is accepted with 0 but has no effect, so the return value alone tells
    // nothing. Only the refusal of slot 4 below shows that the table still has slots 0 to 3.
    EXPECT_EQ(IMMDSetImageCacheInfo(100, s.context), 0);
    EXPECT_EQ(IMMDSetImageCache(0, 8, 8, 0, big.data(), 4, s.context), kIMMDBadArgument)
        << "the first count stays";
    EXPECT_EQ(IMMDSetImageCache(0, 8, 8, 0, big.data(), 3, s.context), 0);
    // 248 is the longest side taken, tested in both directions at once. The loop below then breaks
    // one side at a time, with 249, zero and a negative value.
    EXPECT_EQ(IMMDSetImageCache(0, 248, 248, 0, big.data(), 0, s.context), 0);
    for (short bad : {short(249), short(0), short(-3)}) {
        EXPECT_EQ(IMMDSetImageCache(0, bad, 8, 0, big.data(), 1, s.context), kIMMDBadArgument);
        EXPECT_EQ(IMMDSetImageCache(0, 8, bad, 0, big.data(), 1, s.context), kIMMDBadArgument);
    }
    // Slot 1 was the target of all the refused loads above, so finding it empty also shows that a
    // refused load leaves nothing behind.
    EXPECT_EQ(IMMDPutImageCache(0, 0, 1, s.context), kIMMDBadArgument) << "empty slot";
    EXPECT_EQ(IMMDPutImageCache(0, 0, 4, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDClearImageCache(1, s.context), 0) << "clearing an empty slot";
    EXPECT_EQ(IMMDClearImageCache(4, s.context), kIMMDBadArgument);
    EXPECT_EQ(IMMDClearImageCache(3, s.context), 0);
    EXPECT_EQ(IMMDPutImageCache(0, 0, 3, s.context), kIMMDBadArgument) << "cleared slot";
    EXPECT_EQ(IMMDClearImageCacheAll(s.context), kIMMDNotSupported);
    ASSERT_EQ(s.Close(), 0);
    // Slot 0 was loaded with the 248 x 248 glyph and not cleared by index, so this refusal comes
    // from the closed page and not from an empty slot.
    EXPECT_EQ(IMMDPutImageCache(0, 0, 0, s.context), kIMMDBadArgument) << "no open page";
    EXPECT_EQ(IMMDSetImageCache(0, 8, 8, 0, big.data(), 0, s.context), kIMMDBadArgument);
}

// The expected page is worked out pixel by pixel from the matrix and compared with the painted
// one, so the result must be the same however the bands cut the glyphs.
TEST(GlyphCache, PlacementFollowsTheMatrixAtEveryBandHeight)
{
    struct Case { const char* name; int a, b, c, d, tx, ty; };
    // A user point (ux, uy) lands at (a * ux + c * uy + tx, b * ux + d * uy + ty). The offsets
    // bring the turned page back to positive coordinates; without them a half turn would put
    // everything left of and above the page.
    const Case cases[] = {
        {"upright", 1, 0, 0, 1, 0, 0},
        {"half turn", -1, 0, 0, -1, kW - 1, kH - 1},
        {"quarter turn", 0, 1, -1, 0, kW - 1, 0},
        {"three-quarter turn", 0, -1, 1, 0, 0, kH - 1},
    };
    const int gw = 10, gh = 7;
    const std::vector<uint8_t> glyph = test_glyph(gw, gh);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int bandHeight : {3, 8, 48}) {
            Session s(kW, kH, bandHeight);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            ASSERT_EQ(s.SetMatrix(k.a, k.b, k.c, k.d, k.tx, k.ty), 0);
            set_black(s.context);
            ASSERT_EQ(IMMDSetImageCacheInfo(8, s.context), 0);
            std::vector<uint8_t> copy = glyph;
            ASSERT_EQ(IMMDSetImageCache(0, gw, gh, 0, copy.data(), 5, s.context), 0);
            copy.assign(copy.size(), 0);   // the cell keeps its own bits
            ASSERT_EQ(IMMDPutImageCache(12, 9, 5, s.context), 0);
            ASSERT_EQ(IMMDPutImageCache(30, 20, 5, s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            // The user-space pixel (ux, uy) covers the device pixel its centre maps into.
            std::vector<bool> want(size_t(kW) * kH, false);
            for (auto [ox, oy] : {std::pair{12, 9}, std::pair{30, 20}}) {
                for (int r = 0; r < gh; ++r) {
                    for (int c = 0; c < gw; ++c) {
                        if (!bit(glyph, gw, c, r)) continue;
                        const double ux = ox + c + 0.5, uy = oy + r + 0.5;
                        // The centre is mapped because a corner would fall on a pixel edge after a
                        // turn. In the quarter turn row 9 has its centre at 9.5 and gives 63 - 9.5
                        // = 53.5, so pixel 53; the corner 9 would give 54.
                        const int dx = int(k.a * ux + k.c * uy + k.tx);
                        const int dy = int(k.b * ux + k.d * uy + k.ty);
                        // Guards the index into want: a glyph moved to a spot that leaves the page
                        // under some turn stops the test here.
                        ASSERT_TRUE(dx >= 0 && dx < kW && dy >= 0 && dy < kH);
                        want[size_t(dy) * kW + dx] = true;
                    }
                }
            }
            // Only the first wrong pixel is kept, so a misplaced glyph gives one message and not
            // one for each of the page's 3072 pixels.
            std::string diff;
            for (int y = 0; y < kH && diff.empty(); ++y) {
                for (int x = 0; x < kW; ++x) {
                    if (s.page.Painted(x, y) != want[size_t(y) * kW + x]) {
                        diff = "first difference at " + std::to_string(x) + "," + std::to_string(y);
                        break;
                    }
                }
            }
            EXPECT_EQ(diff, "") << "band height " << bandHeight;
        }
    }
}

// Glyph boxes are mostly blank margin: ink only from row 3 to row gh - 5, a lone bit on the first
// and last inked rows. Placed so that band edges fall on every row of it, turned, and through a
// clip that is not a rectangle (row by row), it still follows the plain rule; a blank glyph
// paints nothing.
TEST(GlyphCache, BlankMarginsAtEveryBandEdgeFollowTheRule)
{
    const int gw = 12, gh = 14;
    // A width of 12 needs two bytes a row, which is the fixed 2 in the index of set below; a width
    // above 16 would need both changed.
    std::vector<uint8_t> margin(size_t(2) * gh, 0);
    auto set = [&](int c, int r) { margin[size_t(r) * 2 + c / 8] |= uint8_t(0x80 >> (c & 7)); };
    set(5, 3);
    // The start column moves with the row, 1 for row 4, 2 for row 5, 0 for row 6, so neighbouring
    // rows differ and a row replayed one line off is noticed.
    for (int r = 4; r < gh - 5; ++r) {
        for (int c = (r % 3); c < gw; c += 2) set(c, r);
    }
    set(11, gh - 5);
    const std::vector<uint8_t> blank(margin.size(), 0);
    struct Turn { const char* name; int a, b, c, d, tx, ty; };
    const Turn turns[] = {{"upright", 1, 0, 0, 1, 0, 0}, {"quarter turn", 0, 1, -1, 0, kW - 1, 0}};
    for (const Turn& k : turns) {
        for (bool rows : {false, true}) {
            for (int bandHeight : {3, 5, 8, 48}) {
                SCOPED_TRACE(std::string(k.name) + (rows ? " row by row" : "") + " band " +
                             std::to_string(bandHeight));
                Session s(kW, kH, bandHeight);
                ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
                set_black(s.context);
                if (rows) {   // a clip past every side of the page, not a rectangle
                    // With the start point (-4, -1) these corners enclose the whole page, so the
                    // clip removes nothing and the expected picture is the same with and without
                    // it. It is set before the turn, while user and device coordinates still
                    // agree.
                    IMMDPoint quad[3] = {{kW + 9, -3}, {kW + 5, kH + 7}, {-2, kH + 4}};
                    ASSERT_EQ(IMMDNewPath(s.context), 0);
                    ASSERT_EQ(IMMDMoveTo(-4, -1, s.context), 0);
                    ASSERT_EQ(IMMDLinesTo(quad, 3, s.context), 0);
                    ASSERT_EQ(IMMDClosePath(s.context), 0);
                    ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
                }
                ASSERT_EQ(s.SetMatrix(k.a, k.b, k.c, k.d, k.tx, k.ty), 0);
                ASSERT_EQ(IMMDSetImageCacheInfo(2, s.context), 0);
                std::vector<uint8_t> copy = margin, none = blank;
                ASSERT_EQ(IMMDSetImageCache(0, gw, gh, 0, copy.data(), 0, s.context), 0);
                ASSERT_EQ(IMMDSetImageCache(0, gw, gh, 0, none.data(), 1, s.context), 0);
                // Eight overlapping glyphs a row apart, inside the page, and a blank one.
                std::vector<std::pair<int, int>> at;
                // In the upright case the first inked row runs from 4 to 11, so it meets every
                // line of an 8-line band. The last glyph starts at (30, 8) and ends at column 41,
                // which still fits the 48 lines once turned.
                for (int i = 0; i < 8; ++i) at.emplace_back(2 + 4 * i, 1 + i);
                for (auto [ox, oy] : at) ASSERT_EQ(IMMDPutImageCache(ox, oy, 0, s.context), 0);
                // The blank glyph takes user rows 30 to 43, below the last row, 21, of the others.
                // Any ink from it would stand alone and fail the comparison, since want holds
                // nothing for it.
                ASSERT_EQ(IMMDPutImageCache(20, 30, 1, s.context), 0);
                ASSERT_EQ(s.Close(), 0);
                std::vector<bool> want(size_t(kW) * kH, false);
                for (auto [ox, oy] : at) {
                    for (int r = 0; r < gh; ++r) {
                        for (int c = 0; c < gw; ++c) {
                            if (!bit(margin, gw, c, r)) continue;
                            const double ux = ox + c + 0.5, uy = oy + r + 0.5;
                            const int dx = int(k.a * ux + k.c * uy + k.tx);
                            const int dy = int(k.b * ux + k.d * uy + k.ty);
                            ASSERT_TRUE(dx >= 0 && dx < kW && dy >= 0 && dy < kH);
                            // Pixels are only ever switched on, so want is the union of the
                            // overlapping glyphs: a clear bit of a later glyph must not erase the
                            // ink of an earlier one.
                            want[size_t(dy) * kW + dx] = true;
                        }
                    }
                }
                std::string diff;
                for (int y = 0; y < kH && diff.empty(); ++y) {
                    for (int x = 0; x < kW; ++x) {
                        if (s.page.Painted(x, y) != want[size_t(y) * kW + x]) {
                            diff = "first difference at " + std::to_string(x) + "," +
                                   std::to_string(y);
                            break;
                        }
                    }
                }
                EXPECT_EQ(diff, "");
            }
        }
    }
}

// Solid glyphs are used, so every unpainted pixel inside a glyph box is the work of the clip and
// not of a clear bit.
TEST(GlyphCache, ClipsCutTheGlyph)
{
    const int gw = 16, gh = 16;
    std::vector<uint8_t> solid(size_t(2) * gh, 0xFF);
    for (int bandHeight : {5, 48}) {
        SCOPED_TRACE(bandHeight);
        Session s(kW, kH, bandHeight);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        set_black(s.context);
        ASSERT_EQ(IMMDSetImageCacheInfo(2, s.context), 0);
        ASSERT_EQ(IMMDSetImageCache(0, gw, gh, 0, solid.data(), 0, s.context), 0);
        // A rectangular clip straddled by the first glyph, then a triangle for the second.
        ASSERT_EQ(IMMDPushClip(s.context), 0);
        // The rectangle covers pixels 0 to 19. The glyph at (10, 10) spans 10 to 25, so only its
        // first ten columns and rows remain.
        ASSERT_EQ(IMMDRectPath(0, 0, 20, 20, s.context), 0);
        ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
        ASSERT_EQ(IMMDPutImageCache(10, 10, 0, s.context), 0);
        ASSERT_EQ(IMMDPutImageCache(40, 30, 0, s.context), 0) << "wholly outside: nothing";
        // The triangle lies wholly outside the 20 x 20 rectangle, so the saved clip has to come
        // back first; cutting one with the other would leave nothing to paint.
        ASSERT_EQ(IMMDPopClip(s.context), 0);
        IMMDPoint tri[2] = {{63, 47}, {40, 47}};
        ASSERT_EQ(IMMDNewPath(s.context), 0);
        ASSERT_EQ(IMMDMoveTo(40, 31, s.context), 0);
        ASSERT_EQ(IMMDLinesTo(tri, 2, s.context), 0);
        ASSERT_EQ(IMMDClosePath(s.context), 0);
        ASSERT_EQ(IMMDClip(0, 0, s.context), 0);
        ASSERT_EQ(IMMDPutImageCache(40, 31, 0, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        EXPECT_TRUE(s.page.Painted(10, 10));
        EXPECT_TRUE(s.page.Painted(19, 19));
        EXPECT_FALSE(s.page.Painted(20, 19)) << "cut at the rectangle";
        EXPECT_FALSE(s.page.Painted(10, 20));
        EXPECT_TRUE(s.page.Painted(41, 45)) << "inside the triangle";
        // This pixel also lies in the box of the glyph put at (40, 30) under the rectangle, so it
        // would show ink if that one had not been clipped away.
        EXPECT_FALSE(s.page.Painted(54, 33)) << "outside the triangle, inside the glyph box";
        EXPECT_FALSE(s.page.Painted(39, 40));
    }
}

// The same slot is loaded, drawn, loaded again and drawn again before the page closes, so each
// placement must hold on to the bits the slot had at that moment.
TEST(GlyphCache, ReplacedGlyphStaysWhereItWasDrawn)
{
    Session s(kW, kH, 8);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    set_black(s.context);
    ASSERT_EQ(IMMDSetImageCacheInfo(2, s.context), 0);
    // One glyph inks only its column 0, the other only its column 7. Drawn at x = 4 and x = 20
    // they mark columns 4 and 27; swapped bits would mark 11 and 20, which are checked to be
    // empty.
    uint8_t left[8] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    uint8_t right[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    uint8_t blank = 0, dot = 0x80;
    ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, left, 1, s.context), 0);
    ASSERT_EQ(IMMDPutImageCache(4, 4, 1, s.context), 0);
    ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, right, 1, s.context), 0);
    ASSERT_EQ(IMMDPutImageCache(20, 4, 1, s.context), 0);
    // The same with the smallest glyph, and the other way round: the blank pixel is drawn first,
    // and the dot that replaces it must not appear at (40, 40).
    ASSERT_EQ(IMMDSetImageCache(0, 1, 1, 0, &blank, 0, s.context), 0);
    ASSERT_EQ(IMMDPutImageCache(40, 40, 0, s.context), 0);
    ASSERT_EQ(IMMDSetImageCache(0, 1, 1, 0, &dot, 0, s.context), 0);
    ASSERT_EQ(IMMDPutImageCache(50, 40, 0, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    EXPECT_TRUE(s.page.Painted(4, 8));
    EXPECT_FALSE(s.page.Painted(11, 8));
    EXPECT_TRUE(s.page.Painted(27, 8));
    EXPECT_FALSE(s.page.Painted(20, 8));
    EXPECT_FALSE(s.page.Painted(40, 40));
    EXPECT_TRUE(s.page.Painted(50, 40));
}

// A band table given to the depot takes the cells' bitmaps: the band still replays the replaced
// glyph, the bitmap goes when the band table lets its buffers go, and a failed hand-over keeps
// the cells in the depot for a later try.
TEST(GlyphCache, DepotBitmapsDeferredToABandTableLiveUntilTheBandIsOut)
{
    // Counted before the session exists and compared after the inner scope has destroyed it, so
    // whatever the session itself allocates drops out of the balance.
    const long before = IMMDMemTest_LiveBlocks();
    {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        set_black(s.context);
        ASSERT_EQ(IMMDSetImageCacheInfo(2, s.context), 0);
        uint8_t left[8] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
        uint8_t right[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
        ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, left, 0, s.context), 0);
        // With 16-line bands, rows 12 to 19 fall in bands 0 and 1, so both bands refer to each
        // glyph.
        ASSERT_EQ(IMMDPutImageCache(4, 12, 0, s.context), 0);
        ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, right, 1, s.context), 0);
        ASSERT_EQ(IMMDPutImageCache(20, 12, 1, s.context), 0);
        // Both cells into the depot while bands 0 and 1 still point into their bitmaps.
        ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, right, 0, s.context), 0);
        ASSERT_EQ(IMMDClearImageCache(1, s.context), 0);

        device* dev = DeviceOf(s.context);
        CFontCache* cache = dev->global->glyphCache;
        CColorBandTbl* band = BandTableOf(dev, 0);
        CImageCell* first = cache->DepotHead();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->next, nullptr);
        // The bitmap addresses are noted now because the cells holding them are freed by the
        // successful hand-over; later they are only compared, not followed.
        uint8_t* firstBits = first->pixels;
        uint8_t* secondBits = first->next->pixels;
        const int32_t pairsBefore = band->bufferBlocks != nullptr ? band->bufferBlocks->used : 0;

        // A block of pairs must be allocated when there is none yet or the first one is full. This
        // decides both whether the forced failure can strike and how many blocks the count further
        // down expects.
        const bool needsBlock =
            pairsBefore == 0 || pairsBefore == band->bufferBlocks->capacity;
        // Makes the next allocation fail; -1 lifts this again right after the call, before
        // anything else needs memory.
        IMMDMemTest_FailAfter(0);
        const uint16_t failed = cache->dClearImageCache(band, dev);
        IMMDMemTest_FailAfter(-1);
        if (needsBlock) {
            // The hand-over needed a new block of pairs and could not get it.
            EXPECT_EQ(failed, 0xFF01);
            // A failed hand-over must leave the depot whole, with both cells still owning their
            // bitmaps. Otherwise the retry would lose them, or they would have two owners.
            EXPECT_EQ(cache->DepotHead(), first);
            EXPECT_EQ(first->pixels, firstBits);
            EXPECT_EQ(first->next->pixels, secondBits);
        }

        // Taken after the failed attempt, so only the retry is measured. With a new block the
        // count falls by one: two cells freed, one block gained.
        const long held = IMMDMemTest_LiveBlocks();
        ASSERT_EQ(cache->dClearImageCache(band, dev), 0);
        EXPECT_EQ(cache->DepotHead(), nullptr);
        // Only the two cells went (a new block of pairs may have come); the bitmaps now belong
        // to the band table.
        EXPECT_EQ(IMMDMemTest_LiveBlocks(), held - 2 + (needsBlock ? 1 : 0));
        ASSERT_NE(band->bufferBlocks, nullptr);
        const int32_t used = band->bufferBlocks->used;
        // Keeps the index used - 2 from going negative. The pairs are added at the end in depot
        // order, so the last two belong to this hand-over whatever the block held before.
        ASSERT_GE(used, 2);
        EXPECT_EQ(band->bufferBlocks->pairs[used - 2][0], firstBits);
        EXPECT_EQ(band->bufferBlocks->pairs[used - 1][0], secondBits);

        ASSERT_EQ(s.Close(), 0);
        EXPECT_TRUE(s.page.Painted(4, 16)) << "the replaced glyph still prints in both bands";
        EXPECT_TRUE(s.page.Painted(4, 12));
        EXPECT_FALSE(s.page.Painted(11, 16));
        EXPECT_TRUE(s.page.Painted(27, 16)) << "the cleared glyph still prints";
        EXPECT_FALSE(s.page.Painted(20, 16));
        // The buffers are let go by the time Close returns. The table is looked at inside the
        // scope, while the session still exists.
        EXPECT_EQ(band->bufferBlocks, nullptr);
    }
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before) << "the band table freed the deferred bitmaps";
}

// Without a band table, or in the page modes that keep no band lists, the cells go with their
// bitmaps.
TEST(GlyphCache, DepotCellsGoWithTheirBitmapsWhenNothingDefersThem)
{
    for (const uint32_t mode : {9u, 1u}) {
        for (const bool withTable : {false, true}) {
            // Mode 9 with a table is the case that defers the bitmaps, covered by the test above.
            // Three combinations remain: mode 9 without a table, and mode 1 without and with one.
            if (mode == 9 && withTable) continue;
            SCOPED_TRACE(testing::Message() << "mode " << mode << " table " << withTable);
            Session s(kW, kH, 16, mode);
            ASSERT_NE(s.context, 0u);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            ASSERT_EQ(IMMDSetImageCacheInfo(1, s.context), 0);
            uint8_t dot[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
            ASSERT_EQ(IMMDSetImageCache(0, 8, 8, 0, dot, 0, s.context), 0);
            // Clearing the only slot moves its cell to the depot, so the depot holds exactly one
            // cell when it is emptied below.
            ASSERT_EQ(IMMDClearImageCache(0, s.context), 0);
            device* dev = DeviceOf(s.context);
            CFontCache* cache = dev->global->glyphCache;
            CColorBandTbl* band = withTable ? BandTableOf(dev, 0) : nullptr;
            // Counted after the glyph has gone to the depot, so the drop of two is the work of the
            // depot call alone.
            const long held = IMMDMemTest_LiveBlocks();
            ASSERT_EQ(cache->dClearImageCache(band, dev), 0);
            EXPECT_EQ(cache->DepotHead(), nullptr);
            EXPECT_EQ(IMMDMemTest_LiveBlocks(), held - 2) << "cell and bitmap";
            if (band != nullptr) {
                // A table was passed but must not have taken the bitmap: a pair recorded here
                // would point at memory already freed.
                EXPECT_EQ(band->bufferBlocks, nullptr);
            }
        }
    }
}

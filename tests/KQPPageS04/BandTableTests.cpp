// Band tables and emitters: batching, cutting at band boundaries, one-piece sets, run folding,
// rectangle merging, white paint on empty bands, compressed span forms and the state entries
// that precede drawing entries.
#include "KQPPTestHost.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The opcodes of one band's display list, in list order. A band with no table or no list gives an
// empty vector, so a comparison with the expected codes simply fails there.
std::vector<int> codes_of(unsigned long ctx, int band)
{
    std::vector<int> codes;
    CColorBandTbl* t = BandTableOf(DeviceOf(ctx), band);
    if (t == nullptr || t->displayList == nullptr) return codes;
    for (uint32_t i = 0; i < t->displayList->EntryCount(); ++i) {
        codes.push_back(t->displayList->EntryAt(i)->GetOPcode());
    }
    return codes;
}

// The band must already hold a list with at least one entry, because the index is the count minus
// one. The tests call this after a successful paint.
CPcode* last_entry(unsigned long ctx, int band)
{
    CPcodeManager* m = BandTableOf(DeviceOf(ctx), band)->displayList;
    return m->EntryAt(m->EntryCount() - 1);
}

// A context with one open page of 200 by 100 pixels, cut by default into bands of 16 rows: six
// full ones and a last one of 4 (rows 96 to 99). The destructor's body runs before the members are
// destroyed, so host outlives both IMMDDisposePage and IMMDEnd.
struct Page {
    TestHost host;
    unsigned long ctx = 0;
    explicit Page(uint32_t flags, int32_t bandHeight = 16, uint32_t mode = 2)
    {
        ctx = host.Init(200, 100, bandHeight, flags);
        // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(IMMDNewPage(mode, ctx), 0);
    }
    ~Page()
    {
        (void)IMMDDisposePage(ctx);
        IMMDEnd(ctx);
    }
};

}  // namespace

// The 65 spans lie on row 3 of band 0. Sixty-four fill one set, written as 0x84; the one left over
// is written as a rectangle, 0x85.
TEST(BandTable, SpanSetsFlushWhenFullAndOneSpanBecomesARectangle)
{
    Page p(0);
    ASSERT_EQ(PaintCall(p.ctx, [](device* dev) {
                  uint16_t s = 0;
                  // The loop stops at the first non-zero status, so a refused span shows up in the
                  // checked result.
                  for (int i = 0; i < 65 && s == 0; ++i) s = SetPCodeLset(i, i + 300, 3, dev);
                  return s;
              }),
              0);
    // First drawing state: the default black fill needs no colour entry; 0xA8 reduces to 0xA0.
    EXPECT_EQ(codes_of(p.ctx, 0), (std::vector<int>{0xA0, 0x84, 0x85}));
    // Row 20 is row 20 - 16 = 4 of band 1. Both end columns count, so the width is 9 - 5 + 1 = 5.
    // This is the first drawing in band 1, so its list begins with a state entry of its own.
    ASSERT_EQ(FillSpan(p.ctx, 5, 9, 20), 0);
    EXPECT_EQ(codes_of(p.ctx, 1), (std::vector<int>{0xA0, 0x85}));
    auto* r = static_cast<CPcodeRectangle*>(last_entry(p.ctx, 1));
    EXPECT_EQ(r->top, 4);
    EXPECT_EQ(r->height, 1);
    EXPECT_EQ(r->width, 5);
}

// Seven spans of 11 pixels, one a row on rows 0 to 6. With flag 0x4 they leave as a single 0x8D
// entry, where the test above expects 0x84.
TEST(BandTable, NarrowSpansTakeTheCompactFormUnderFlag4)
{
    Page p(0x4);
    ASSERT_EQ(PaintCall(p.ctx, [](device* dev) {
                  uint16_t s = 0;
                  for (int i = 0; i < 7 && s == 0; ++i) s = SetPCodeLset(i, i + 10, i, dev);
                  return s;
              }),
              0);
    EXPECT_EQ(last_entry(p.ctx, 0)->GetOPcode(), 0x8D);
    EXPECT_EQ(last_entry(p.ctx, 0)->GetSize(), 32u);
}

// The runs at columns 10, 11 and 12 touch and share rows 0 to 4, so they fold into x 10, width 3,
// height 5. Column 40 has the same rows but no neighbour, and column 7 covers just row 2; both
// stay in the 0x8B set, which follows the rectangle.
TEST(BandTable, RunsFoldIntoRectanglesAndTheRestStayRuns)
{
    Page p(0);
    ASSERT_EQ(PaintCall(p.ctx, [](device* dev) {
                  uint16_t s = 0;
                  for (int x : {10, 11, 12, 40}) {
                      if (s == 0) s = SetPCodeVset(x, 0, 4, dev);
                  }
                  if (s == 0) s = SetPCodeVset(7, 2, 2, dev);
                  return s;
              }),
              0);
    EXPECT_EQ(codes_of(p.ctx, 0), (std::vector<int>{0xA0, 0x85, 0x8B}));
    // Entry 0 is the state entry, so the folded rectangle is entry 1.
    auto* r = static_cast<CPcodeRectangle*>(BandTableOf(DeviceOf(p.ctx), 0)->displayList->EntryAt(1));
    EXPECT_EQ(r->x, 10);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->height, 5);
}

// Rows 10 to 40 cross three bands: 10 to 15 give 6 rows, 16 to 31 give 16, and 32 to 40 give 9,
// together 31. Tops are relative to the band, so the second and third pieces start at 0. Both
// cases expect 0x85, the one-column case too, so the same geometry checks serve both.
TEST(BandTable, RectanglesAreCutAtBandsAndOnePixelWideOnesBecomeRuns)
{
    struct Case {
        uint32_t flags;
        std::vector<int> band0, band1, band2;
        const char* why;
    };
    const Case cases[] = {
        {0, {0xA0, 0x85}, {0xA0, 0x85}, {0xA0, 0x85}, "three pieces, middle one a whole band"},
        {0x2, {0xA0, 0x85}, {0xA0, 0x85}, {0xA0, 0x85}, "one column with flag 0x2: runs, one a band"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Page p(c.flags);
        const int x1 = c.flags == 0x2 ? 20 : 30;
        ASSERT_EQ(FillRect(p.ctx, 20, x1, 10, 40), 0);
        EXPECT_EQ(codes_of(p.ctx, 0), c.band0);
        EXPECT_EQ(codes_of(p.ctx, 1), c.band1);
        EXPECT_EQ(codes_of(p.ctx, 2), c.band2);
        auto* first = static_cast<CPcodeRectangle*>(last_entry(p.ctx, 0));
        auto* middle = static_cast<CPcodeRectangle*>(last_entry(p.ctx, 1));
        auto* last = static_cast<CPcodeRectangle*>(last_entry(p.ctx, 2));
        EXPECT_EQ(first->top, 10);
        EXPECT_EQ(first->height, 6);
        EXPECT_EQ(middle->top, 0);
        EXPECT_EQ(middle->height, 16);
        EXPECT_EQ(last->top, 0);
        EXPECT_EQ(last->height, 9);
    }
}

// The second rectangle joins the last entry where the two together cover exactly a rectangle: rows
// 0 to 4 and 5 to 9 over the same columns become rows 0 to 9. With columns 10 and 11 left free, a
// joined rectangle would paint pixels that were not asked for, so two entries stay.
TEST(BandTable, RectangleMerging)
{
    struct Case {
        int ax0, ax1, ay0, ay1, bx0, bx1, by0, by1;
        size_t entries;
        const char* why;
    };
    const Case cases[] = {
        {0, 9, 0, 4, 0, 9, 5, 9, 1, "same columns, touching rows"},
        {0, 9, 0, 4, 12, 20, 0, 4, 2, "a gap in x"},
        {0, 9, 0, 4, 10, 20, 0, 4, 1, "same rows, touching columns"},
        {0, 9, 0, 9, 2, 3, 2, 3, 1, "inside the last one"},
        {2, 3, 2, 3, 0, 9, 0, 9, 1, "the last one inside the new one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Page p(0);
        ASSERT_EQ(PaintCall(p.ctx, [&](device* dev) {
                      uint16_t s = SetPCodeRectangle(c.ax0, c.ax1, c.ay0, c.ay1, dev);
                      return s == 0 ? SetPCodeRectangle(c.bx0, c.bx1, c.by0, c.by1, dev) : s;
                  }),
                  0);
        // The 1 is the state entry ahead of the rectangles.
        EXPECT_EQ(codes_of(p.ctx, 0).size(), 1 + c.entries);
    }
    // A colour entry between two rectangles stops the merge.
    Page p(0);
    ASSERT_EQ(FillRect(p.ctx, 0, 9, 0, 4), 0);
    SetColour(p.ctx, 1, 2, 3);
    // The coordinates are those of the first case above, which ends as one entry. Joining them
    // here would paint rows 5 to 9 in the earlier colour.
    ASSERT_EQ(FillRect(p.ctx, 0, 9, 5, 9), 0);
    EXPECT_EQ(codes_of(p.ctx, 0), (std::vector<int>{0xA0, 0x85, 0xA8, 0x85}));
}

TEST(BandTable, WhitePaintWithoutListsMakesNone)
{
    Page p(0);
    DeviceOf(p.ctx)->allocateLists = 0;
    ASSERT_EQ(FillRect(p.ctx, 0, 9, 0, 40), 0);
    // Rows 0 to 40 reach bands 0 to 2, yet 0x7FFF lies above every band number of this page (0 to
    // 6), so no band counts as drawn.
    EXPECT_EQ(DeviceOf(p.ctx)->firstDrawnBand, 0x7FFF);
    EXPECT_EQ(GDCheckPcode(DeviceOf(p.ctx)), 0);
}

TEST(BandTable, RectsetBlocksGrowDownward)
{
    Page p(0);
    ASSERT_EQ(PaintCall(p.ctx, [](device* dev) {
                  uint16_t s = SetPCodeRectsetBlock(3, 9, 0, 5, 0, dev);
                  // This repeats the block before it with the fourth number raised from 5 to 6, so
                  // that block grows. The next call has other columns and needs a block of its
                  // own; both leave in one 0x8E entry.
                  if (s == 0) s = SetPCodeRectsetBlock(3, 9, 0, 6, 0, dev);
                  if (s == 0) s = SetPCodeRectsetBlock(20, 29, 1, 2, 0, dev);
                  return s;
              }),
              0);
    EXPECT_EQ(codes_of(p.ctx, 0), (std::vector<int>{0xA0, 0x8E}));
    EXPECT_EQ(last_entry(p.ctx, 0)->GetSize(), 16u);
}

TEST(BandTable, CompressedSpanForms)
{
    struct Case {
        short rows;
        int code;
    };
    // The row count alone selects the form here: the flag, the band and the kind of pairs are the
    // same for both cases.
    for (const Case& c : {Case{4, 0x9D}, Case{3, 0x94}}) {
        Page p(0x4);
        device* dev = DeviceOf(p.ctx);
        ASSERT_EQ(CMPLsetInitArea(dev), 0);
        for (short i = 0; i < c.rows; ++i) dev->cmplArea[i] = PcodeCMPLsetData{uint16_t(i), 10};
        // The emitter is called directly below, so the paint state has to be prepared first.
        GDPreparePaint(StateOf(p.ctx), dev, 0xA8);
        ASSERT_EQ(SetPCodeCMPLset(1, 2, dev->cmplArea, c.rows, dev), 0);
        dev->cmplArea = nullptr;   // the entry owns the pairs now
        EXPECT_EQ(last_entry(p.ctx, 1)->GetOPcode(), c.code);
    }
}

// The area holds one pair for every band row: a band of 255 rows fills all of them.
TEST(BandTable, CompressedSpanAreaHoldsTheWholeBand)
{
    TestHost host;
    const unsigned long ctx = host.Init(64, 255, 255, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    device* dev = DeviceOf(ctx);
    ASSERT_EQ(CMPLsetInitArea(dev), 0);
    // Starts run from 0 to 59 with length 3, so the furthest span ends at column 61, inside the
    // 64-pixel row.
    for (int i = 0; i < 255; ++i) dev->cmplArea[i] = PcodeCMPLsetData{uint16_t(i % 60), 3};
    GDPreparePaint(StateOf(ctx), dev, 0xA8);
    // Starting at row 1, 255 rows would end at row 255, one past the last row, 254. The refusal
    // leaves the pairs with the device, which is why the next call can pass the same area.
    EXPECT_EQ(SetPCodeCMPLset(0, 1, dev->cmplArea, 255, dev), kIMMDBadArgument)
        << "rows beyond the band";
    ASSERT_EQ(SetPCodeCMPLset(0, 0, dev->cmplArea, 255, dev), 0);
    dev->cmplArea = nullptr;
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const auto* w = reinterpret_cast<const uint32_t*>(host.calls[0].data.data());
    // Row 254 starts at 254 % 60 = 14, so columns 14 to 16 are black and 17 is still white. The
    // mask drops the tag in the top byte.
    EXPECT_EQ(w[254 * 64 + 14] & 0xFFFFFF, 0u);
    EXPECT_EQ(w[254 * 64 + 17] & 0xFFFFFF, 0xFFFFFFu);
    IMMDEnd(ctx);
}

TEST(BandTable, TheThousandAndFirstEntryOpensASecondBlock)
{
    Page p(0);
    device* dev = DeviceOf(p.ctx);
    for (int i = 0; i < 1100; ++i) {
        // A new colour every round puts a colour entry between the rectangles; without it,
        // neighbours such as columns 0 and 1 of row 0 could merge and the count would fall short.
        SetColour(p.ctx, uint8_t(i), uint8_t(i >> 8), 0);
        ASSERT_EQ(FillRect(p.ctx, i % 50, i % 50, 0, 0), 0);
    }
    CPcodeManager* m = BandTableOf(dev, 0)->displayList;
    ASSERT_NE(m->blocks.first->next, nullptr);
    EXPECT_EQ(m->blocks.first->count, 1000);
    // One state entry, then a colour and a rectangle for each of the 1100 rounds, less one: round
    // 0 sets black, the default, and needs no colour entry. That makes 2200.
    EXPECT_EQ(m->EntryCount(), 1u + 2u * 1100u - 1u);
}

// A span set whose entry cannot be registered (no room for the list's next block) stays the
// caller's: freeing it then neither leaks nor frees twice, for each of the four makers.
TEST(BandTable, RefusedSpanSetStaysTheCallers)
{
    using Maker = uint16_t (*)(CPcodeManager&, void*);
    const Maker makers[] = {
        [](CPcodeManager& m, void* p) { return m.MakePcodeLset(1, p); },
        [](CPcodeManager& m, void* p) { return m.MakePcodeVset(1, p); },
        [](CPcodeManager& m, void* p) {
            return m.MakePcodeCMPLset(0, 1, static_cast<PcodeCMPLsetData*>(p));
        },
        [](CPcodeManager& m, void* p) { return m.MakePcodeRectset(1, p); },
    };
    const long baseline = IMMDMemTest_LiveBlocks();
    for (const Maker make : makers) {
        uint32_t target = kTargetOther;
        {
            CPcodeManager list(&target);
            ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
            // Fills the first block exactly, so the next entry cannot be registered without
            // allocating another block.
            while (list.EntryCount() < uint32_t(kPcodeBlockEntries)) {
                ASSERT_EQ(list.MakePcodeByteMask(0), 0);
            }
            const uint32_t size = list.sizeTotal;
            void* payload = IMMDMem_Alloc(sizeof(PcodeVsetBuffer), 1);
            ASSERT_NE(payload, nullptr);
            IMMDMemTest_FailAfter(1);   // the entry, then not the block
            const uint16_t status = make(list, payload);
            IMMDMemTest_FailAfter(-1);
            EXPECT_EQ(status, kIMMDNoMemory);
            EXPECT_EQ(list.EntryCount(), uint32_t(kPcodeBlockEntries));
            EXPECT_EQ(list.sizeTotal, size);
            // The refused set must leave no trace: count, size and this mark are as they were
            // before the call.
            EXPECT_EQ(list.drawsSomething, 0);
            IMMDMem_Free(payload);
        }
        // The list has gone out of scope by now, so a block still alive would be a leak of the
        // entry or the payload.
        EXPECT_EQ(IMMDMemTest_LiveBlocks(), baseline);
    }
}

// A missing source counts as 0, so the result bits for source 1 take the values of those for
// source 0: 0xA8 (destination AND (pattern OR source)) becomes 0xA0 (destination AND pattern), and
// 0xCC (source) becomes 0x00. Pattern classes 0 and 1 act as constant black and white, which turns
// 0xF0 (pattern) into 0x00 or 0xFF; class 2 keeps it.
TEST(PaintSetup, RasterOperationReduction)
{
    struct Case {
        uint32_t rop;
        uint8_t patternClass;
        unsigned char hasSource;
        uint32_t want;
    };
    const Case cases[] = {
        {0xCC, 2, 0, 0x00}, {0xF0, 2, 0, 0xF0}, {0xF0, 0, 0, 0x00},
        {0xF0, 1, 0, 0xFF}, {0xA8, 2, 0, 0xA0}, {0xCC, 2, 1, 0xCC},
    };
    // One device serves all cases, so each call must set both fields afresh, whatever the case
    // before left in them.
    device dev{};
    for (const Case& c : cases) {
        dev.patternClass = c.patternClass;
        GDSetLogicalFunc(c.rop, &dev, c.hasSource);
        EXPECT_EQ(dev.logicalFunc, c.want) << std::hex << c.rop;
        EXPECT_EQ(dev.requestedLogicalFunc, c.rop);
    }
}

// Class 0 is black, 1 white and 2 anything else. Without the opaque setting the back colour is
// ignored: a white fore colour gives 1 although the back is {1, 2, 3}. With it, both colours must
// agree, so black on {9, 9, 9} gives 2.
TEST(PaintSetup, TwoColourTileClasses)
{
    struct Case {
        uint8_t opaque;
        IMMDColor fore, back;
        uint8_t want;
    };
    const Case cases[] = {
        {0, {0x80, 0x80, 0x80, 0}, {1, 2, 3, 0}, 2},
        {0, {0xFF, 0xFF, 0xFF, 0}, {1, 2, 3, 0}, 1},
        {1, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {1, {0, 0, 0, 0}, {9, 9, 9, 0}, 2},
    };
    // Alternating set and clear bits, so both colours occur in the tile.
    uint8_t bits = 0xAA;
    for (const Case& c : cases) {
        gstate gs{};
        device dev{};
        gs.patternOpaque = c.opaque;
        gs.pattern = IMMDImage{&bits, 8, 1, 1, 1, {}};
        gs.foreColor = c.fore;
        gs.backColor = c.back;
        GDSetDevicePattern(&gs, &dev);
        EXPECT_EQ(dev.patternClass, c.want);
    }
}

// The second rectangle has the same paint as the first and adds no state entry; the gaps between
// the rectangles keep them from merging. Changing blue from 30 to 31 is enough for a new 0xA8
// entry.
TEST(PaintSetup, StateEntriesOnlyWhereTheBandsPaintChanges)
{
    Page p(0);
    SetColour(p.ctx, 10, 20, 30);
    ASSERT_EQ(FillRect(p.ctx, 0, 3, 0, 0), 0);
    ASSERT_EQ(FillRect(p.ctx, 10, 13, 5, 5), 0);
    SetColour(p.ctx, 10, 20, 31);
    ASSERT_EQ(FillRect(p.ctx, 20, 23, 9, 9), 0);
    EXPECT_EQ(codes_of(p.ctx, 0), (std::vector<int>{0xA0, 0xA8, 0x85, 0x85, 0xA8, 0x85}));
    // The fourth colour byte counts only in alpha mode.
    Page q(0x200);
    ASSERT_EQ(IMMDAlphaBlend(1, q.ctx), 0);
    IMMDColor a{1, 2, 3, 100}, b{1, 2, 3, 200};
    ASSERT_EQ(IMMDSetColor(&a, 0, q.ctx), 0);
    ASSERT_EQ(FillRect(q.ctx, 0, 3, 0, 0), 0);
    const size_t before = codes_of(q.ctx, 0).size();
    ASSERT_EQ(IMMDSetColor(&b, 0, q.ctx), 0);
    ASSERT_EQ(FillRect(q.ctx, 9, 12, 3, 3), 0);
    const auto after = codes_of(q.ctx, 0);
    // Two more entries: the 0xB9 state entry, caused by the fourth byte going from 100 to 200, and
    // the rectangle after it.
    EXPECT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[after.size() - 2], 0xB9);
}

// The mark survives black and white fills and drops to 0 with the first other colour. Rows 0 to 2
// all lie in band 0, so the three fills act on the same mark.
TEST(PaintSetup, BlackAndWhiteMarkFollowsThePaint)
{
    Page p(0);
    ASSERT_EQ(FillRect(p.ctx, 0, 3, 0, 0), 0);
    SetColour(p.ctx, 255, 255, 255);
    ASSERT_EQ(FillRect(p.ctx, 0, 3, 1, 1), 0);
    EXPECT_EQ(BandTableOf(DeviceOf(p.ctx), 0)->blackWhiteOnly, 1);
    SetColour(p.ctx, 255, 0, 0);
    ASSERT_EQ(FillRect(p.ctx, 0, 3, 2, 2), 0);
    EXPECT_EQ(BandTableOf(DeviceOf(p.ctx), 0)->blackWhiteOnly, 0);
}

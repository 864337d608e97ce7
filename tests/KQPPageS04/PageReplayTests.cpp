// Pages, band replay and band output through the exported interface, with pieces painted
// straight through the page device's emitters.
#include "KQPPTestHost.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

// The tag sits in the top byte above the 24 colour bits, and the untouched white background
// carries it too.
constexpr uint32_t kGraphicsTag = 1u << 24;
constexpr uint32_t kWhite = kGraphicsTag | 0xFFFFFF;

// Both ends of each range are inclusive. A span covers the single row y0, and its y1 repeats y0 so
// that the reference can paint both kinds with one loop.
struct Piece {
    bool span;
    int32_t x0, x1, y0, y1;
    uint8_t r, g, b;
};

std::vector<Piece> random_pieces(int32_t width, int32_t height, int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        Piece p{};
        p.span = (rng() & 1) != 0;
        p.x0 = int32_t(rng() % width);
        // The divisor is at least 1 because x0 is below width, and x1 stays on the page: with
        // width 70 and x0 = 69 the remainder is 0 and x1 is 69.
        p.x1 = p.x0 + int32_t(rng() % (width - p.x0));
        p.y0 = int32_t(rng() % height);
        p.y1 = p.span ? p.y0 : p.y0 + int32_t(rng() % (height - p.y0));
        p.r = uint8_t(rng());
        p.g = uint8_t(rng());
        p.b = uint8_t(rng());
        pieces.push_back(p);
    }
    return pieces;
}

// The function returns void because ASSERT_EQ leaves the enclosing function with a plain return; a
// failure ends this drawing, not the calling test.
void draw(unsigned long ctx, const std::vector<Piece>& pieces)
{
    for (const Piece& p : pieces) {
        SetColour(ctx, p.r, p.g, p.b);
        const uint16_t status = p.span ? FillSpan(ctx, p.x0, p.x1, p.y0)
                                       : FillRect(ctx, p.x0, p.x1, p.y0, p.y1);
        ASSERT_EQ(status, 0);
    }
}

// The page the pieces make, painted pixel by pixel with the default operation 0xA8
// (D AND (P OR S)) where S is 0: D AND P.
PageImage reference_page(int32_t width, int32_t height, const std::vector<Piece>& pieces)
{
    // The white start matters: D AND P over white yields the paint colour itself, and overlapping
    // pieces keep only their common bits, as 0xF0 over 0x3C gives 0x30.
    PageImage page(width, height, kWhite);
    for (const Piece& p : pieces) {
        // Red is the lowest byte, so 10, 20, 30 becomes 0x1E140A.
        const uint32_t colour = uint32_t(p.r) | uint32_t(p.g) << 8 | uint32_t(p.b) << 16;
        for (int32_t y = p.y0; y <= p.y1; ++y) {
            for (int32_t x = p.x0; x <= p.x1 && x < width; ++x) {
                uint32_t& d = page.at(x, y);
                d = ((d & colour) & 0xFFFFFF) | kGraphicsTag;
            }
        }
    }
    return page;
}

}  // namespace

TEST(PageReplay, BandsAtEveryHeightAndModeAssembleTheSamePage)
{
    constexpr int32_t W = 70, H = 300;
    const auto pieces = random_pieces(W, H, 60, 7);
    const PageImage want = reference_page(W, H, pieces);
    // The heights cover one band per row, sizes around 64 and the largest accepted value. At 128
    // the third band holds only rows 256 to 299, and at 255 the second holds only 45 page rows.
    for (int32_t bandHeight : {1, 16, 64, 65, 128, 255}) {
        for (uint32_t mode = 0; mode <= 9; ++mode) {
            SCOPED_TRACE(testing::Message() << "band height " << bandHeight << " mode " << mode);
            const bool raw = mode >= 2 && mode <= 7;
            const int32_t width = raw ? W - 1 : W;   // the raw modes' raster is one narrower
            TestHost host;
            const unsigned long ctx = host.Init(W, H, bandHeight, 0x40);
            ASSERT_NE(ctx, 0u);
            ASSERT_EQ(IMMDNewPage(mode, ctx), 0);
            draw(ctx, pieces);
            ASSERT_EQ(IMMDClosePage(ctx), 0);
            if (mode <= 1) {
                EXPECT_TRUE(host.calls.empty());
                IMMDEnd(ctx);
                continue;
            }
            // Rows are padded to 8 bytes. Width 70 needs 280 bytes and width 69 needs 276, which
            // rounds up to 280, so both give 70 words and the raw modes have one word of padding.
            const int32_t rowWords = ((4 * width + 7) & ~7) / 4;
            // Bands that are not delivered leave this white background in place, so the final
            // comparison also proves that a skipped band had nothing to show.
            PageImage got(W, H, kWhite);
            // Starting at -1 admits band 0; the strict comparison below then rejects both a wrong
            // order and a band delivered twice.
            int last = -1;
            for (const BandCall& c : host.calls) {
                EXPECT_EQ(c.type, raw ? 0x1000 : 0x700);
                EXPECT_GT(int(c.band), last) << "band order";
                last = c.band;
                // The buffer has full band height even for the last band, which may reach beyond
                // the page: at height 128 it is 70 * 4 * 128 = 35840 bytes for each band.
                EXPECT_EQ(c.size, uint32_t(rowWords) * 4u * uint32_t(bandHeight));
                if (raw) {
                    // The drawn area lies inside the band and the raster.
                    EXPECT_GE(c.box.left, 0);
                    EXPECT_LE(c.box.right, width - 1);
                    EXPECT_LE(c.box.bottom, bandHeight - 1);
                } else {
                    EXPECT_EQ(c.box.top, 0);
                    EXPECT_EQ(c.box.left, 0);
                    EXPECT_EQ(c.box.bottom, bandHeight - 1);
                    EXPECT_EQ(c.box.right, rowWords - 1);
                }
                got.Paste(c, bandHeight, rowWords);
            }
            // Every band that holds paint is sent.
            int drawnBands = 0;
            // The expected number of calls is counted from the reference page. The scan stops at
            // `width`, so paint that lies only in the column the raw modes cut off does not make a
            // band count as drawn.
            for (int32_t b = 0; b * bandHeight < H; ++b) {
                bool any = false;
                for (int32_t y = b * bandHeight; y < std::min(H, (b + 1) * bandHeight); ++y) {
                    for (int32_t x = 0; x < width && !any; ++x) any = want.pixels[size_t(y) * W + x] != kWhite;
                }
                drawnBands += any ? 1 : 0;
            }
            EXPECT_EQ(int(host.calls.size()), drawnBands);
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(got.at(x, y), want.pixels[size_t(y) * W + x]) << x << "," << y;
                }
            }
            EXPECT_EQ(IMMDEnd(ctx), 0);
        }
    }
}

TEST(PageReplay, PageModesChooseWidthTypeAndBox)
{
    // With 16 rows a band, row 20 is row 4 of band 1 and rows 40 and 41 fall into band 2, so a
    // mode that sends output makes two calls and leaves band 0 out.
    constexpr int32_t W = 40, H = 50, BH = 16;
    struct ModeCase {
        uint32_t mode;
        bool sent;
        uint16_t type;
        int32_t width;
    };
    const ModeCase cases[] = {{0, false, 0, W},        {1, false, 0, W},
                              {2, true, 0x1000, W - 1}, {3, true, 0x1000, W - 1},
                              {4, true, 0x1000, W - 1}, {5, true, 0x1000, W - 1},
                              {6, true, 0x1000, W - 1}, {7, true, 0x1000, W - 1},
                              {8, true, 0x700, W},      {9, true, 0x700, W}};
    for (const ModeCase& mc : cases) {
        SCOPED_TRACE(mc.mode);
        TestHost host;
        const unsigned long ctx = host.Init(W, H, BH, 0x40);
        ASSERT_EQ(IMMDNewPage(mc.mode, ctx), 0);
        SetColour(ctx, 0, 0, 0);
        // Spans to the page's last column: in the raw modes that column lies beyond the raster.
        ASSERT_EQ(FillSpan(ctx, 3, W - 1, 20), 0);
        ASSERT_EQ(FillRect(ctx, 0, W - 1, 40, 41), 0);
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        if (!mc.sent) {
            EXPECT_TRUE(host.calls.empty());
        } else {
            ASSERT_EQ(host.calls.size(), 2u);
            // Width 39 takes 156 bytes, padded to 160, and width 40 takes 160, so both have 40
            // words a row. In the raw modes word 39 is padding and must stay white although the
            // span reached that column.
            const int32_t rowWords = ((4 * mc.width + 7) & ~7) / 4;
            const BandCall& c = host.calls[0];
            EXPECT_EQ(c.type, mc.type);
            EXPECT_EQ(c.band, 1);
            const auto* words = reinterpret_cast<const uint32_t*>(c.data.data());
            for (int32_t x = 0; x < rowWords; ++x) {
                const uint32_t want = (x >= 3 && x < mc.width) ? kGraphicsTag : kWhite;
                ASSERT_EQ(words[4 * rowWords + x], want) << x;
            }
            // The box is relative to the band: page row 20 is 20 - 16 = 4. The other modes report
            // the whole row instead, padding included.
            if (mc.type == 0x1000) {
                // Raw bands carry the drawn area only.
                EXPECT_EQ(c.box.top, 4);
                EXPECT_EQ(c.box.bottom, 4);
                EXPECT_EQ(c.box.left, 3);
                EXPECT_EQ(c.box.right, mc.width - 1);
            } else {
                EXPECT_EQ(c.box.right, rowWords - 1);
            }
        }
        IMMDEnd(ctx);
    }
}

TEST(PageReplay, ReverseSideReplaysLastBandFirstWithFrontNumbers)
{
    TestHost host;
    // The page has eight bands, 0 to 7, and the paint fills the middle four, so counting from
    // either end covers 2 to 5. The numbers handed to the host must rise whichever way the bands
    // are replayed.
    const unsigned long ctx = host.Init(20, 8 * 10, 10, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 2, 5, 20, 59), 0);   // bands 2 to 5
    // The side is chosen after the drawing; it takes effect at the replay, and the call needs a
    // page that is still open.
    ASSERT_EQ(IMMDSetReverseSide(ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    std::vector<int> numbers;
    for (const BandCall& c : host.calls) numbers.push_back(c.band);
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5}));
    IMMDEnd(ctx);
}

TEST(PageReplay, ReplayRequestRestartsOnceThenEnds)
{
    // `requestAt` holds zero-based call indices. Index 2 is the third call, band 3, and index 5 is
    // band 3 again in the second pass, so one request yields 3 + 6 = 9 calls and two yield 3 + 3 =
    // 6.
    struct Case {
        std::vector<int> requestAt;
        std::vector<int> bands;
        const char* why;
    };
    const Case cases[] = {
        {{2}, {1, 2, 3, 1, 2, 3, 4, 5, 6}, "one request at band 3: the pass restarts"},
        {{2, 5}, {1, 2, 3, 1, 2, 3}, "a second request ends the replay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestHost host;
        // The requests must be in place before the page closes, because the bands are delivered
        // during the close.
        host.replayAtCalls = c.requestAt;
        const unsigned long ctx = host.Init(20, 80, 10, 0);
        ASSERT_EQ(IMMDNewPage(9, ctx), 0);
        ASSERT_EQ(FillRect(ctx, 0, 3, 10, 69), 0);   // bands 1 to 6
        // Span and run sets carry payloads that the second pass reads again.
        ASSERT_EQ(PaintCall(ctx, [](device* dev) {
                      uint16_t s = 0;
                      for (int y = 10; y < 70 && s == 0; ++y) s = SetPCodeLset(5, 7 + y % 5, y, dev);
                      for (int x = 14; x < 18 && s == 0; x += 2) s = SetPCodeVset(x, 10, 69, dev);
                      return s;
                  }),
                  0);
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        std::vector<int> numbers;
        for (const BandCall& b : host.calls) numbers.push_back(b.band);
        EXPECT_EQ(numbers, c.bands);
        // Bands 1 to 6 all look alike, since the span lengths repeat every 5 rows and a band has
        // 10. The comparison three calls back therefore holds past the restart too: call 6 is band
        // 4 and call 3 is band 1.
        for (size_t i = 3; i < host.calls.size(); ++i) {
            EXPECT_EQ(host.calls[i].data, host.calls[i - 3].data)
                << "the second pass paints the same band";
        }
        // Call 4 is band 2 of the second pass, so its row 3 is page row 23. Column 5 begins the
        // span there and column 16 belongs to the second vertical run.
        const auto* w = reinterpret_cast<const uint32_t*>(host.calls[4].data.data());
        EXPECT_EQ(w[3 * 20 + 5], kGraphicsTag) << "span of the second pass";
        EXPECT_EQ(w[3 * 20 + 16], kGraphicsTag) << "run of the second pass";
        IMMDEnd(ctx);
    }
}

TEST(PageReplay, RaisedCancelFlagEndsTheReplay)
{
    TestHost host;
    // Call indices start at 0. The band being handed over when the flag rises is still recorded,
    // and bands 3 to 6 are never delivered.
    host.cancelAtCall = 1;   // raised while the second band is handed over
    const unsigned long ctx = host.Init(20, 80, 10, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 3, 10, 69), 0);   // bands 1 to 6
    EXPECT_EQ(IMMDClosePage(ctx), kIMMDCancelled);
    std::vector<int> numbers;
    for (const BandCall& b : host.calls) numbers.push_back(b.band);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
    // The next page of the same context starts afresh (a host that lowered its flag).
    host.cancel = 0;
    // Both the flag and its trigger are reset, or the second page would be cancelled as well. That
    // the next IMMDNewPage succeeds shows that the cancelled close ended its page, since a second
    // open page is refused.
    host.cancelAtCall = -1;
    host.calls.clear();
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 3, 10, 69), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_EQ(host.calls.size(), 6u);
    IMMDEnd(ctx);
}

TEST(PageReplay, WhiteAndEmptyBandsAreNotSent)
{
    TestHost host;
    const unsigned long ctx = host.Init(30, 30, 10, 0x40);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    // White pattern copy as the first drawing of band 0: dropped at replay.
    ASSERT_EQ(IMMDSetLogicalFunc(0xF0, ctx), 0);
    SetColour(ctx, 255, 255, 255);
    ASSERT_EQ(FillRect(ctx, 0, 9, 0, 5), 0);
    // Black then white over it in band 1: drawn, but white in the end.
    SetColour(ctx, 0, 0, 0);
    ASSERT_EQ(FillRect(ctx, 0, 9, 12, 14), 0);
    // The operation 0xF0 set for band 0 is still in force and copies P over D, so the black turns
    // white. Under the default 0xA8 with S = 0, white paint would leave the black as it is,
    // because D AND white is D.
    SetColour(ctx, 255, 255, 255);
    ASSERT_EQ(FillRect(ctx, 0, 9, 12, 14), 0);
    // Band 2 really drawn.
    SetColour(ctx, 10, 20, 30);
    ASSERT_EQ(FillSpan(ctx, 1, 2, 25), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].band, 2);
    IMMDEnd(ctx);
}

TEST(PageReplay, NothingDrawnSendsNothing)
{
    TestHost host;
    const unsigned long ctx = host.Init(100, 100, 64, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_TRUE(host.calls.empty());
    IMMDEnd(ctx);
}

TEST(PageReplay, LastBandRowsBelowThePageStayBackground)
{
    TestHost host;
    // The second band has 64 rows but only 36 of them, 64 to 99, are on the page. Band 0 stays
    // empty, so the only call is band 1 and page row 99 is its row 35.
    const unsigned long ctx = host.Init(8, 100, 64, 0);   // two bands, rows 64..127
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 7, 90, 99), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const auto* w = reinterpret_cast<const uint32_t*>(host.calls[0].data.data());
    EXPECT_EQ(w[35 * 8], kGraphicsTag);   // row 99
    EXPECT_EQ(w[36 * 8], kWhite);         // row 100, below the page
    IMMDEnd(ctx);
}

TEST(PageReplay, GreyPageBandsAreBytesWithTheirOwnBox)
{
    TestHost host;
    const unsigned long ctx = host.Init(13, 20, 10, 0x2 | 0x40);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    // The space is selected before the drawing and needs capability 0x2 from Init. In this space
    // the first colour component, 100, is what arrives as the pixel's byte.
    ASSERT_EQ(IMMDSelectSpace(1, ctx), 0);
    SetColour(ctx, 100, 0, 0);
    ASSERT_EQ(IMMDSetLogicalFunc(0xF0, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 2, 4, 3, 3), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const BandCall& c = host.calls[0];
    EXPECT_EQ(c.type, 0x500);
    // The 13 pixels of a row are one byte each and are padded to 16. This box counts bytes, so its
    // last column is 15.
    EXPECT_EQ(c.box.right, 15);   // 16 bytes a row
    EXPECT_EQ(c.size, 160u);
    EXPECT_EQ(c.data[3 * 16 + 2], 100);
    EXPECT_EQ(c.data[3 * 16 + 5], 255);
    IMMDEnd(ctx);
}

TEST(PageReplay, PseudoGreyBandOfBlackAndWhitePaint)
{
    TestHost host;
    const unsigned long ctx = host.Init(13, 10, 10, 0x80 | 0x40);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 1, 2, 1, 2), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const BandCall& c = host.calls[0];
    EXPECT_EQ(c.type, 0x900);
    // The row has the same 16 bytes as a grey page, but here the box counts four-byte words: 16 /
    // 4 - 1 = 3.
    EXPECT_EQ(c.box.right, 3);   // grey row of 16 bytes counted in words
    EXPECT_EQ(c.size, 16u * 10u);
    EXPECT_EQ(c.data[16 + 1], 0);
    EXPECT_EQ(c.data[16 + 3], 255);
    IMMDEnd(ctx);
}

TEST(PageReplay, RunMarksAndDrawnBoxFlags)
{
    {
        // 0x20000 alone: run marks in the tag bytes.
        TestHost host;
        const unsigned long ctx = host.Init(16, 2, 2, 0x20000);
        ASSERT_EQ(IMMDNewPage(9, ctx), 0);
        ASSERT_EQ(FillRect(ctx, 2, 8, 0, 0), 0);
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        ASSERT_EQ(host.calls.size(), 1u);
        const auto* w = reinterpret_cast<const uint32_t*>(host.calls[0].data.data());
        // Marks are ORed into the tag byte of a run's first pixel. Pixels 0 and 1 are white, so
        // the length 2 is stored doubled beside the tag: 1 | 4 = 5.
        EXPECT_EQ(w[0] >> 24, 1u | (2u * 2u)) << "white run of 2 before the box";
        EXPECT_EQ(w[2] >> 24, 1u | 0x10u) << "run of 7 is a long run";
        // A long run keeps its length in the word after the marked pixel, so this word holds the
        // count 7 and not a colour.
        EXPECT_EQ(w[3], 7u);
        EXPECT_EQ(w[16] >> 24, 1u | 0x20u) << "row below the box is blank";
        IMMDEnd(ctx);
    }
    {
        // 0x200000 implies 0x20000 and passes the drawn area after the band box, no marks.
        TestHost host;
        host.twoBoxes = true;
        const unsigned long ctx = host.Init(16, 4, 4, 0x200000);
        // The flags that Init leaves in the host are read back, since the caller passed 0x200000
        // alone.
        EXPECT_EQ(host.flags & 0x20000u, 0x20000u);
        ASSERT_EQ(IMMDNewPage(9, ctx), 0);
        ASSERT_EQ(FillRect(ctx, 2, 8, 1, 2), 0);
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        ASSERT_EQ(host.calls.size(), 1u);
        const BandCall& c = host.calls[0];
        EXPECT_EQ(c.drawnBox.left, 2);
        EXPECT_EQ(c.drawnBox.right, 8);
        EXPECT_EQ(c.drawnBox.top, 1);
        EXPECT_EQ(c.drawnBox.bottom, 2);
        const auto* w = reinterpret_cast<const uint32_t*>(c.data.data());
        // The same pixel would be the start of a marked white run under 0x20000 alone; here its
        // tag byte stays plain.
        EXPECT_EQ(w[0], kWhite);
        IMMDEnd(ctx);
    }
}

TEST(PageLifeCycle, FailureCodes)
{
    TestHost host;
    EXPECT_EQ(host.Init(10, 10, 0, 0), 0u) << "band height 0";
    EXPECT_EQ(host.Init(0, 10, 10, 0), 0u) << "width 1: x extent 0";
    EXPECT_EQ(host.Init(10, 600, 256, 0), 0u) << "band rows are 8-bit";
    const unsigned long tall = host.Init(10, 600, 255, 0);
    EXPECT_NE(tall, 0u);
    // Only an Init that returned a non-zero context needs an IMMDEnd; the three refused calls
    // before it leave nothing to end.
    IMMDEnd(tall);
    const unsigned long ctx = host.Init(10, 10, 4, 0);
    ASSERT_NE(ctx, 0u);
    // From here to the line width call the context exists but has no page, and every page call
    // must answer with an error code instead of touching page data.
    EXPECT_EQ(IMMDClosePage(ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDDisposePage(ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDNextBand(1, ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetReverseSide(ctx), kIMMDBadArgument);
    IMMDReturnColorPageInfo info{};
    EXPECT_EQ(IMMDGetPageInfo(&info, ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetLineWidth(1, ctx), kIMMDBadArgument) << "state setters need a page";
    // Modes run from 0 to 9, so 10 is the first one refused. The refusal leaves no page open,
    // which the successful call after it shows.
    EXPECT_EQ(IMMDNewPage(10, ctx), kIMMDBadArgument);
    ASSERT_EQ(IMMDNewPage(8, ctx), 0);
    EXPECT_EQ(IMMDNewPage(9, ctx), kIMMDBadArgument) << "a page is already open";
    EXPECT_EQ(IMMDSetReverseSide(ctx), kIMMDBadArgument) << "mode 8 has no reverse side";
    EXPECT_EQ(IMMDPopGState(ctx), kIMMDStackEmpty);
    EXPECT_EQ(IMMDSetColorCorrection(nullptr, ctx), kIMMDNotSupported);
    ASSERT_EQ(IMMDDisposePage(ctx), 0);
    EXPECT_EQ(IMMDEnd(ctx), 0);
}

// Ending the context with a page still open ends the page too.
TEST(PageLifeCycle, EndWithAnOpenPageFreesIt)
{
    // Taken before the context exists, so the count after IMMDEnd must cover the context as well
    // as its open page and display lists.
    const long baseline = IMMDMemTest_LiveBlocks();
    TestHost host;
    const unsigned long ctx = host.Init(50, 50, 10, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillSpan(ctx, 1, 20, 3), 0);
    ASSERT_EQ(FillSpan(ctx, 1, 20, 4), 0);
    EXPECT_EQ(IMMDEnd(ctx), 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), baseline);
}

TEST(PageLifeCycle, PageInfoAndTags)
{
    TestHost host;
    const unsigned long ctx = host.Init(4961, 100, 64, 0x100000);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    IMMDReturnColorPageInfo info{};
    ASSERT_EQ(IMMDGetPageInfo(&info, ctx), 0);
    // The 4961 pixels take 19844 bytes. Padding to 8 would give 19848; with the flag 0x100000 the
    // row grows to 19872, the next multiple of 32.
    EXPECT_EQ(info.rowBytes, 19872);
    EXPECT_EQ(info.bandCount, 2);
    EXPECT_EQ(info.width, 4961);
    EXPECT_EQ(IMMDColorAttribute(5, 6, 7, ctx), 0);
    const uint8_t* tags = ContextOf(ctx)->renderer->tags;
    // The three attributes fill five tag slots: the second and third values are repeated in slots
    // 3 and 4.
    EXPECT_EQ(std::vector<int>(tags, tags + 5), (std::vector<int>{5, 6, 7, 6, 7}));
    // The call reports success although it changes nothing, so a caller cannot learn from the
    // status whether the space was switched.
    EXPECT_EQ(IMMDSelectSpace(1, ctx), 0);
    EXPECT_EQ(DeviceOf(ctx)->pageSpace, 0u) << "select space needs capability 0x2";
    IMMDDisposePage(ctx);
    IMMDEnd(ctx);
}

TEST(PageLifeCycle, TagBytesSetDuringThePageGovernItsReplay)
{
    TestHost host;
    const unsigned long ctx = host.Init(8, 4, 4, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 0, 0, 0), 0);
    // The attribute is set after the rectangle was recorded, yet the rectangle gets it: tags are
    // looked up at the replay during the close. The second value, 0x42, replaces the default tag 1
    // on painted and background pixels alike.
    ASSERT_EQ(IMMDColorAttribute(9, 0x42, 7, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const auto* w = reinterpret_cast<const uint32_t*>(host.calls[0].data.data());
    EXPECT_EQ(w[0], 0x42000000u);
    EXPECT_EQ(w[1], 0x42FFFFFFu);
    IMMDEnd(ctx);
}

// Every allocation of a whole page's life fails in turn: the call reports it and nothing leaks.
TEST(PageLifeCycle, OutOfMemoryAtEveryAllocationLeaksNothing)
{
    struct Config {
        uint32_t flags;
        uint32_t mode;
        bool grey;
        bool reverse;
        bool colours;
        const char* why;
    };
    const Config configs[] = {
        {0x40 | 0x4 | 0x10, 9, false, false, true, "typed colour page, compact forms"},
        {0x2, 9, true, false, true, "grey page"},
        {0x80, 9, false, true, false, "pseudo-grey bands, reverse side"},
        {0x20000, 5, false, false, true, "raw bands with run marks"},
        {0x1000, 3, false, false, true, "every band replayed, one extra table"},
    };
    const long baseline = IMMDMemTest_LiveBlocks();
    for (const Config& cfg : configs) {
        SCOPED_TRACE(cfg.why);
        int failures = 0;
        bool completed = false;
        // Round n lets n allocations succeed and fails the next one, with a new context each time.
        // The loop ends with the first round that gets through a whole page; the cap of 20000
        // keeps it finite if none does.
        for (long n = 0; !completed && n < 20000; ++n) {
            IMMDMemTest_FailAfter(n);
            TestHost host;
            const unsigned long ctx = host.Init(300, 200, 64, cfg.flags);
            // If Init itself ran out of memory there is no context to use or end, but the count of
            // live blocks below is still checked.
            if (ctx != 0) {
                uint16_t status = IMMDNewPage(cfg.mode, ctx);
                if (status == 0 && cfg.grey) status = IMMDSelectSpace(1, ctx);
                if (status == 0 && cfg.reverse) status = IMMDSetReverseSide(ctx);
                // Seventy rounds of spans, runs and rectangle sets make the display lists grow, so
                // that allocations made during drawing are hit as well as those of opening and
                // closing.
                for (int i = 0; i < 70 && status == 0; ++i) {
                    if (cfg.colours) SetColour(ctx, uint8_t(i), 0, 0);
                    status = PaintCall(ctx, [&](device* dev) {
                        uint16_t s = 0;
                        for (int y = 0; y < 200 && s == 0; y += 3) {
                            s = dev->spanEmitter(i, i + 100, y, dev);
                        }
                        if (s == 0) s = SetPCodeVset(i + 200, 5, 150, dev);
                        if (s == 0) s = SetPCodeVset(i + 201, 5, 150, dev);
                        if (s == 0) s = SetPCodeRectsetBlock(i, i + 9, 1, 7, 1, dev);
                        return s;
                    });
                    if (status == 0) status = FillRect(ctx, i, i + 3, i, i + 70);
                }
                // A page left open by a failed drawing call must still be closed, while a failed
                // IMMDNewPage leaves none to close. The close status is taken over only when
                // nothing failed earlier, so the first error is the one checked.
                if (status == 0 || ContextOf(ctx)->page != nullptr) {
                    const uint16_t closed = IMMDClosePage(ctx);
                    if (status == 0) status = closed;
                }
                if (status != 0) {
                    EXPECT_EQ(status, kIMMDNoMemory) << n;
                    ++failures;
                } else {
                    completed = true;   // every allocation before this one has failed once
                    // 200 rows in bands of 64 make four bands, and the spans on every third row up
                    // to 198 put paint in each, the last one included.
                    EXPECT_EQ(host.calls.size(), 4u);
                }
                EXPECT_EQ(ContextOf(ctx)->page, nullptr);
                IMMDEnd(ctx);
            }
            // The fault is switched off before the check and the next round, so that it cannot
            // strike outside the page's life.
            IMMDMemTest_FailAfter(-1);
            ASSERT_EQ(IMMDMemTest_LiveBlocks(), baseline) << "after failing allocation " << n;
        }
        EXPECT_TRUE(completed);
        // Rounds in which Init failed are not counted, so these failures all struck after a
        // context had been made.
        EXPECT_GT(failures, 50);
    }
}

TEST(PageLifeCycle, FailedRasterReallocationFailsThePageClose)
{
    TestHost host;
    const unsigned long ctx = host.Init(64, 64, 16, 0x2);
    // The first page's own memory: what a page that closes leaves behind must not grow.
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    const long baseline = IMMDMemTest_LiveBlocks();
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 10, 0, 10), 0);
    // One allocation succeeds and the second fails, which stops the switch to the grey space
    // halfway.
    IMMDMemTest_FailAfter(1);   // the new pattern cache, then not the raster
    EXPECT_EQ(IMMDSelectSpace(1, ctx), kIMMDNoMemory);
    // Switched off before the close, so the error reported there comes from the missing raster and
    // not from another forced failure.
    IMMDMemTest_FailAfter(-1);
    EXPECT_EQ(IMMDClosePage(ctx), kIMMDNoMemory) << "no raster to replay into";
    EXPECT_TRUE(host.calls.empty());
    // The context stands without a raster at this point, so the count may lie below the baseline;
    // a higher one would mean that the page left blocks behind.
    EXPECT_LE(IMMDMemTest_LiveBlocks(), baseline) << "the failed page's display list is freed";
    // The next page sets the raster up again.
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 10, 0, 10), 0);
    EXPECT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_EQ(host.calls.size(), 1u);
    IMMDEnd(ctx);
}

TEST(PageLifeCycle, NextBandHandsOutTheWindowAndMovesIt)
{
    TestHost host;
    const unsigned long ctx = host.Init(16, 64, 16, 0);
    ASSERT_EQ(IMMDNewPage(8, ctx), 0);
    // The first call only opens the window on bands 0 and 1, as nothing is drawn yet. Later calls
    // replay the current window before moving it on by the requested number of bands.
    ASSERT_EQ(IMMDNextBand(2, ctx), 0);
    EXPECT_EQ(DeviceOf(ctx)->windowFirstBand, 0);
    EXPECT_EQ(DeviceOf(ctx)->windowLastBand, 1);
    // Rows 0 to 20 reach into bands 0 and 1, so both are delivered when the window moves.
    ASSERT_EQ(FillRect(ctx, 0, 3, 0, 20), 0);
    ASSERT_EQ(IMMDNextBand(2, ctx), 0);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(DeviceOf(ctx)->windowFirstBand, 2);
    EXPECT_EQ(DeviceOf(ctx)->windowLastBand, 3);
    // 0x7FFF stands for no drawn band: the new window starts empty, which is why the close below
    // adds no further call.
    EXPECT_EQ(DeviceOf(ctx)->firstDrawnBand, 0x7FFF);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_EQ(host.calls.size(), 2u);
    IMMDEnd(ctx);
}

TEST(PageReplay, BandTypeFollowsTheKindsDrawn)
{
    // The flag 0x40 turns on types that name the kind of content. A band that mixes kinds, or
    // output without the flag, falls back to 0x500.
    struct Case {
        uint32_t flags;
        bool fill, lineArt;
        uint16_t type;
        uint32_t tag;   // tag byte of a painted pixel
        const char* why;
    };
    const Case cases[] = {
        {0x40, true, false, 0x700, 0x01, "graphics only"},
        {0x40 | 0x80000, false, true, 0xA00, 0xC3, "line art only"},
        {0x40 | 0x80000, true, true, 0x500, 0xC3, "graphics and line art"},
        {0x80000, false, true, 0x500, 0xC3, "untyped output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestHost host;
        const unsigned long ctx = host.Init(16, 8, 8, c.flags);
        ASSERT_EQ(IMMDNewPage(9, ctx), 0);
        if (c.fill) {
            ASSERT_EQ(FillRect(ctx, 0, 0, 0, 0), 0);
        }
        if (c.lineArt) {
            device* dev = DeviceOf(ctx);
            // This follows the order a stroke needs: prepare the emitter, mark the target as line
            // art, emit the spans, flush what is pending, and only then restore the target, so
            // that the spans are recorded as line art.
            GDPrepareStroke(StateOf(ctx), dev, StateOf(ctx)->logicalFunc);
            *dev->targetType = kTargetLineArt;
            ASSERT_EQ(dev->spanEmitter(1, 5, 2, dev), 0);
            ASSERT_EQ(dev->spanEmitter(1, 5, 3, dev), 0);
            ASSERT_EQ(dEncodeRemainedLset(dev), 0);
            *dev->targetType = kTargetOther;
        }
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].type, c.type);
        const auto* w = reinterpret_cast<const uint32_t*>(host.calls[0].data.data());
        // With line art the pixel looked at is row 2, column 1, word 33; otherwise it is the
        // filled pixel 0. In the mixed case this shows that line art keeps its own tag beside the
        // graphics.
        EXPECT_EQ(w[c.lineArt ? 2 * 16 + 1 : 0] >> 24, c.tag);
        IMMDEnd(ctx);
    }
}

TEST(PageReplay, BandWithOnlyStateEntriesIsNeitherPreparedNorSent)
{
    TestHost host;
    const unsigned long ctx = host.Init(16, 32, 8, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(FillRect(ctx, 0, 3, 0, 3), 0);
    device* dev = DeviceOf(ctx);
    CColorBandTbl* t = BandTableOf(dev, 1);
    // Band 1 gets a display list by hand, holding one operation entry and no drawing. Having a
    // list must not be enough to get a band sent, so only band 0 with its rectangle arrives.
    ASSERT_EQ(t->NewPcodeManager(1, dev), 0);
    ASSERT_EQ(t->displayList->MakePcodeLogicalFunc(0x00), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].band, 0);
    IMMDEnd(ctx);
}

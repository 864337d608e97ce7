// The band layer: its placement over bands, the laying rules of each mode, and its insertion into
// every band of a page through the exported interface.
#include "KQPPTestHost.h"

#include "KQPPageS04/IMMDMemory.h"
#include "Raster/CBandLayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kTag = 1u << 24;   // the graphics tag of the default tag set
constexpr uint32_t kWhite = kTag | 0xFFFFFF;

// A 1-bit image in library memory, rows of bits given as strings of '#' and '.'.
IMMDImage bits_image(const std::vector<const char*>& rows)
{
    const int32_t w = int32_t(std::strlen(rows[0]));
    const int32_t pitch = (w + 7) / 8;
    auto* data = static_cast<uint8_t*>(IMMDMem_Alloc(uint32_t(pitch * rows.size()), 1));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (rows[y][x] == '#') data[y * pitch + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return IMMDImage{data, w, int32_t(rows.size()), pitch, 1, {}};
}

// Clear bits lay blue (0, 0, 255), set bits red (255, 0, 0).
const IMMDColor kColours[2] = {{0, 0, 255, 255}, {255, 0, 0, 255}};
constexpr uint32_t kBlue = kTag | 0xFF0000;
constexpr uint32_t kRed = kTag | 0x0000FF;

// A layer with page parameters but no turn: the tile is the host's image.
CBandLayer* placed(CBandLayer* layer, int32_t bands, int32_t pageHeight, int32_t bandHeight,
                   uint8_t reverse = 0)
{
    layer->SetAttribute(3, 1, 2);
    layer->SetParam(bands, reverse, pageHeight, nullptr, bandHeight);
    return layer;
}

}  // namespace

TEST(BandLayer, AreaRowsAcrossBands)
{
    // A 200-row area on a 1000-row page of 128-row bands: top = (999 - 200) / 2 = 399.
    struct Case { int band; int result; int first, last; const char* why; };
    const Case cases[] = {
        {2, 0, 0, 0, "the area begins in a later band"},
        {3, 1, 15, 127, "the area begins inside the band"},
        {4, 1, 0, 86, "the area ends inside the band"},
        {5, 0, 0, 0, "the area ended in an earlier band"},
    };
    IMMDImage image = bits_image({"#.", ".#", "##"});
    CBandLayerEx layer(&image, kColours, 2, 0, 200, 255);
    placed(&layer, 8, 1000, 128);
    layer.matrixType = 2;   // a half turn: the tile starts at the phase of the area's far end
    const int32_t width = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint32_t> band(size_t(width) * 128, kWhite);
        CBoundingBox box{};
        ASSERT_EQ(layer.Insert(width, 128, width, band.data(), c.band, &box), c.result);
        for (int32_t r = 0; r < 128; ++r) {
            const bool inside = c.result == 1 && r >= c.first && r <= c.last;
            // Row phase 3 - 200 mod 3 = 1, column phase 2 - 4 mod 2 = 0.
            const int32_t tileRow = inside ? (1 + c.band * 128 + r - 399) % 3 : 0;
            for (int32_t x = 0; x < width; ++x) {
                const bool set = "#..###"[tileRow * 2 + x % 2] == '#';
                const uint32_t want = !inside ? kWhite : set ? kRed : kBlue;
                ASSERT_EQ(band[size_t(r) * width + x], want) << "row " << r << " column " << x;
            }
        }
        if (c.result == 1) {
            EXPECT_EQ(box.left, 0);
            EXPECT_EQ(box.right, width - 1);
            EXPECT_EQ(box.top, c.first);
            EXPECT_EQ(box.bottom, c.last);
        }
    }
}

TEST(BandLayer, ReverseSideCountsBandsFromThePageTop)
{
    IMMDImage image = bits_image({"#", "."});
    CBandLayerEx layer(&image, kColours, 2, 0, 0, 255);
    placed(&layer, 3, 30, 10, 1);
    std::vector<uint32_t> band(10, kWhite);
    CBoundingBox box{};
    // Band number 0 of a reverse side is the page's last band: rows 20 to 29, tile row 0 first.
    ASSERT_EQ(layer.Insert(1, 10, 1, band.data(), 0, &box), 1);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(band[r], r % 2 == 0 ? kRed : kBlue) << r;
}

TEST(BandLayer, LastBandStopsAtThePageEnd)
{
    IMMDImage image = bits_image({"#"});
    CBandLayer layer(&image, kColours, 1, 255);
    placed(&layer, 3, 25, 10);
    std::vector<uint32_t> band(10, kWhite);
    CBoundingBox box{};
    ASSERT_EQ(layer.Insert(1, 10, 1, band.data(), 2, &box), 1);
    EXPECT_EQ(box.bottom, 4);
    EXPECT_EQ(band[4], kRed);
    EXPECT_EQ(band[5], kWhite);
}

TEST(BandLayer, ModesAndThresholds)
{
    constexpr uint32_t kImageTag = 3u << 24;
    constexpr uint32_t kDark = kTag | 0x303030;     // darkness 3 x 207 = 621
    constexpr uint32_t kLight = kTag | 0xFEFEFE;    // darkness 3
    constexpr uint32_t kImageLight = kImageTag | 0xFFFFFF;
    struct Case {
        bool extended; uint16_t mode; uint8_t threshold; uint32_t pixel; bool set; uint32_t want;
        const char* why;
    };
    const Case cases[] = {
        {false, 0, 255, kImageLight, true, kImageLight, "mode 0 spares image pixels"},
        {false, 0, 255, kLight, true, kRed, "mode 0 lays on light graphics"},
        {false, 1, 255, kImageLight, true, kRed, "a non-zero mode byte lays on images too"},
        {false, 0, 0, kLight, false, kLight, "threshold 0: only white takes the layer"},
        {false, 0, 0, kWhite, false, kBlue, "threshold 0 still lays on white"},
        {false, 0, 255, kDark, true, kDark, "dark pixels keep their colour"},
        {true, 1, 10, kDark, true, kTag | (0x303030 & 0x0000FF), "mode 1 ANDs dark pixels"},
        {true, 1, 10, kDark, false, kDark, "mode 1 keeps dark pixels under clear bits"},
        {true, 1, 10, kImageTag | 0xFEFEFE, true, kRed, "mode 1 lays on light image pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        IMMDImage image = bits_image({c.set ? "#" : "."});
        CBandLayer* layer = c.extended ? new CBandLayerEx(&image, kColours, c.mode, 0, 0,
                                                          c.threshold)
                                       : new CBandLayer(&image, kColours, uint8_t(c.mode),
                                                        c.threshold);
        placed(layer, 1, 1, 1);
        uint32_t pixel = c.pixel;
        ASSERT_EQ(layer->Insert(1, 1, 1, &pixel, 0, nullptr), 1);
        EXPECT_EQ(pixel, c.want);
        delete layer;
    }
}

TEST(BandLayer, GreyBandsUseTheFirstColourBytes)
{
    IMMDImage image = bits_image({"#."});
    const IMMDColor colours[2] = {{200, 0, 0, 255}, {0x0F, 0, 0, 255}};
    // Threshold 30 gives a grey threshold of 10.
    CBandLayerEx layer(&image, colours, 1, 0, 0, 30);
    placed(&layer, 1, 1, 1);
    uint8_t row[4] = {250, 250, 0x35, 0x35};   // light, light, dark, dark
    ASSERT_EQ(layer.InsertGray(4, 1, 4, row, 0, nullptr), 1);
    EXPECT_EQ(row[0], 0x0F);
    EXPECT_EQ(row[1], 200);
    EXPECT_EQ(row[2], 0x35 & 0x0F);   // dark under a set bit: ANDed
    EXPECT_EQ(row[3], 0x35);          // dark under a clear bit: kept
}

TEST(BandLayer, AreaWiderThanTheBandStaysInsideIt)
{
    // An area of 1000 columns on a band of 6: only the band's pixels are laid, the word after
    // the band keeps its value.
    IMMDImage image = bits_image({"#"});
    CBandLayerEx layer(&image, kColours, 2, 1000, 0, 255);
    placed(&layer, 1, 2, 2);
    std::vector<uint32_t> band(6 * 2 + 1, kWhite);
    band.back() = 0x12345678;
    CBoundingBox box{};
    ASSERT_EQ(layer.Insert(6, 2, 6, band.data(), 0, &box), 1);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(band[11], kRed);
    EXPECT_EQ(band.back(), 0x12345678u);
}

TEST(BandLayer, NothingIsLaidBeforeThePageParameters)
{
    IMMDImage image = bits_image({"#"});
    CBandLayer layer(&image, kColours, 0, 255);
    uint32_t pixel = kWhite;
    uint8_t grey = 255;
    EXPECT_EQ(layer.Insert(1, 1, 1, &pixel, 0, nullptr), 0);
    EXPECT_EQ(layer.InsertGray(1, 1, 1, &grey, 0, nullptr), 0);
    EXPECT_EQ(pixel, kWhite);
}

TEST(BandLayer, SetAttributeGivesBothColoursTheGraphicsTag)
{
    IMMDImage image = bits_image({"#"});
    CBandLayer layer(&image, kColours, 0, 255);
    layer.SetAttribute(3, 0x82, 2);
    EXPECT_EQ(layer.colour1, 0x820000FFu);
    EXPECT_EQ(layer.colour0, 0x82FF0000u);
}

TEST(BandLayerPage, EveryBandTakesTheLayerUnderTheDrawing)
{
    TestHost host;
    const unsigned long ctx = host.Init(8, 30, 10, kCapBandLayer);
    IMMDImage image = bits_image({"#.", ".#"});
    IMMDColor colours[2] = {kColours[0], kColours[1]};
    ASSERT_EQ(IMMDSetBandLayer(&image, colours, 0, 0, ctx), 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    SetColour(ctx, 0, 0, 0);
    ASSERT_EQ(FillRect(ctx, 2, 3, 2, 3), 0);   // black, band 0 only
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 3u);   // bands without drawing are sent with the layer
    PageImage page(8, 30, 0);
    const int32_t rowWords = 8;
    for (const BandCall& c : host.calls) page.Paste(c, 10, rowWords);
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const bool ink = x >= 2 && x <= 3 && y >= 2 && y <= 3;
            const uint32_t want = ink ? kTag : ((x + y) % 2 == 0 ? kRed : kBlue);
            ASSERT_EQ(page.at(x, y), want) << x << ", " << y;
        }
    }
    // The layer stays for the next page.
    host.calls.clear();
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_EQ(host.calls.size(), 3u);
    IMMDEnd(ctx);
}

TEST(BandLayerPage, GreyPageAndReplacedLayer)
{
    const long before = IMMDMemTest_LiveBlocks();
    TestHost host;
    const unsigned long ctx = host.Init(8, 10, 10, kCapBandLayer | 0x2);   // grey pages allowed
    IMMDImage first = bits_image({"#"});
    IMMDImage second = bits_image({"."});
    IMMDColor colours[2] = {{100, 0, 0, 255}, {50, 0, 0, 255}};
    ASSERT_EQ(IMMDSetBandLayer(&first, colours, 0, 0, ctx), 0);
    ASSERT_EQ(IMMDSetBandLayerEx(&second, colours, 0, 0, ctx, 4, 0), 0);   // frees the first
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(IMMDSelectSpace(1, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    const BandCall& c = host.calls[0];
    // Four columns centred in eight: left = (8 - 1 - 4) / 2 = 1; clear bits lay the first grey.
    EXPECT_EQ(c.data[0], 255);
    EXPECT_EQ(c.data[1], 100);
    EXPECT_EQ(c.data[4], 100);
    EXPECT_EQ(c.data[5], 255);
    IMMDEnd(ctx);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), before);
}

TEST(BandLayerPage, WithoutTheCapabilityNothingIsInserted)
{
    TestHost host;
    const unsigned long ctx = host.Init(8, 20, 10, 0);
    IMMDImage image = bits_image({"#"});
    IMMDColor colours[2] = {kColours[0], kColours[1]};
    ASSERT_EQ(IMMDSetBandLayer(&image, colours, 0, 255, ctx), 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    EXPECT_TRUE(host.calls.empty());
    IMMDEnd(ctx);
}

TEST(BandLayerPage, RefusedLayers)
{
    TestHost host;
    const unsigned long ctx = host.Init(8, 20, 10, kCapBandLayer);
    IMMDImage image = bits_image({"#"});
    IMMDColor colours[2] = {kColours[0], kColours[1]};
    IMMDImage grey = image;
    grey.kind = 8;
    IMMDImage narrow = image;
    narrow.width = 9;   // wider than its one byte a row
    EXPECT_EQ(IMMDSetBandLayer(nullptr, colours, 0, 0, ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetBandLayer(&image, nullptr, 0, 0, ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetBandLayer(&grey, colours, 0, 0, ctx), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetBandLayerEx(&narrow, colours, 0, 0, ctx, 0, 0), kIMMDBadArgument);
    EXPECT_EQ(IMMDSetBandLayer(&image, colours, 0, 0, 0), kIMMDBadArgument);
    IMMDMem_Free(image.data);   // refused: the pixels stayed ours
    IMMDEnd(ctx);
}

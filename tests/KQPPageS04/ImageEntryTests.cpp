// Image, scaled-image and bitmap entries: their state sequences, the data kinds the replay
// accepts, and the image set-up of the paint (pixels freed at once when the source is unused,
// else kept until the page ends).
#include "KQPPTestHost.h"

#include "FrontEnd/ImageEmitters.h"
#include "KQPPageS04/IMMDMemory.h"
#include "Raster/CGBand.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint8_t kTags[5] = {3, 1, 2, 1, 2};

std::vector<int> codes(const CPcodeManager* m)
{
    std::vector<int> out;
    for (uint32_t i = 0; i < m->EntryCount(); ++i) out.push_back(m->EntryAt(i)->GetOPcode());
    return out;
}

}  // namespace

TEST(ImageEntry, DataKindsDrawOrRefuse)
{
    struct Case {
        uint8_t dataKind;
        uint8_t alphaMode;
        uint16_t result;
        uint32_t kinds;
    };
    const Case cases[] = {
        {0x00, 0, 0, 2},   {0x40, 0, 0, 1},   {0x50, 0, 0, 1}, {0x80, 0, 0, 1},
        {0x90, 0, 0, 1},   {0xB0, 0, 0, 1},   {0x90, 1, 0, 1}, {0x20, 0, kIMMDBadArgument, 0},
        {0x70, 0, kIMMDBadArgument, 0},
    };
    uint32_t target = kTargetOther;
    for (const Case& c : cases) {
        CGBand band;
        ASSERT_EQ(band.InitGBand(0, nullptr, 0, 3), 0);
        ASSERT_EQ(band.AllocBuffer(32, 8, 0, 9, kTags, 5), 0);
        CPcodeManager list(&target);
        ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
        uint32_t pixels[64] = {};   // two rows of 16 samples, the largest pitch below
        PcodeSetsBBA pos{1, 2};
        ASSERT_EQ(list.MakePcodeImage(&pos, 4, 2, 4, 2, 16, c.dataKind, 0, 24, pixels), 0);
        if (c.alphaMode != 0) {
            ASSERT_EQ(list.MakePcodeAlphaBlend(c.alphaMode), 0);
        }
        band.PrepareSpread(nullptr, nullptr, nullptr);
        band.RGBXEnv()->alphaMode = c.alphaMode;
        EXPECT_EQ(list.EntryAt(0)->SpreadCode(&band), c.result) << std::hex << int(c.dataKind);
        EXPECT_EQ(band.kinds, c.kinds);
        EXPECT_EQ(band.drawn, c.result == 0 ? 1 : 0);
    }
}

// A white rectangle over an image must be painted, whichever drawn box the image widened (run
// marks keep a box of their own), in colour and in grey.
TEST(ImageEntry, WhiteRectangleOverAnImageIsPainted)
{
    for (const uint32_t flags : {0u, kCapRunMarks}) {
        for (const bool grey : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "run marks " << (flags != 0) << " grey " << grey);
            uint32_t target = kTargetOther;
            CGBand band;
            ASSERT_EQ(band.InitGBand(0, nullptr, flags, 3), 0);
            ASSERT_EQ(band.AllocBuffer(32, 8, grey ? 1 : 0, 9, kTags, 5), 0);
            CPcodeManager list(&target);
            ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
            uint32_t words[8] = {};   // black samples, 4 x 2
            uint8_t bytes[8] = {};
            PcodeSetsBBA pos{1, 2};
            IMMDColor white{255, 255, 255, 0};
            ASSERT_EQ(list.MakePcodeLogicalFunc(0xCC), 0);
            ASSERT_EQ(list.MakePcodeImage(&pos, 4, 2, 4, 2, 4, grey ? 0x20 : 0x40, 0, 24,
                                          grey ? static_cast<void*>(bytes) : words),
                      0);
            const uint32_t imageEntries = list.EntryCount();
            ASSERT_EQ(list.MakePcodeLogicalFunc(0xF0), 0);
            ASSERT_EQ(list.MakePcodePatternColor(&white, 0, 0), 0);
            ASSERT_EQ(list.MakePcodeRectangle(&pos, 4, 2, 8, 0), 0);
            auto pixel = [&](int row, int x) -> uint32_t {
                if (grey) {
                    return band.pixels[size_t(row) * band.rowBytes + x];
                }
                const auto* band32 = reinterpret_cast<const uint32_t*>(band.pixels);
                return band32[size_t(row) * band.rowWords + x] & 0xFFFFFFu;
            };
            const uint32_t kWhitePixel = grey ? 0xFFu : 0xFFFFFFu;
            grey ? band.PrepareGraySpread(nullptr, nullptr, nullptr)
                 : band.PrepareSpread(nullptr, nullptr, nullptr);
            for (uint32_t i = 0; i < list.EntryCount(); ++i) {
                CPcode* e = list.EntryAt(i);
                ASSERT_EQ(grey ? e->SpreadCodeGray(&band) : e->SpreadCode(&band), 0) << i;
                if (i + 1 == imageEntries) {
                    ASSERT_EQ(pixel(2, 5), 0u) << "the image is drawn";
                }
            }
            for (int row = 1; row <= 2; ++row) {
                for (int x = 2; x <= 5; ++x) {
                    EXPECT_EQ(pixel(row, x), kWhitePixel) << row << "," << x;
                }
            }
        }
    }
}

TEST(ImageEntry, MaskImageStateSequence)
{
    TestHost host;
    const unsigned long ctx = host.Init(64, 32, 16, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    device* dev = DeviceOf(ctx);
    gstate* gs = StateOf(ctx);
    GDPreparePaint(gs, dev, 0xCC);
    dev->image = IMMDImage{nullptr, 8, 1, 1, 1, {}};
    dev->backgroundMode = 0;
    dev->sourceFG = IMMDColor{10, 20, 30, 0};
    CColorBandTbl* t = BandTableOf(dev, 0);
    ASSERT_EQ(t->NewPcodeManager(0, dev), 0);
    uint8_t bits[2] = {0xF0, 0x0F};
    PcodeSetsBBA pos{3, 4};
    ASSERT_EQ(t->PcodeControlMaskImage(5, &pos, bits, 8, 1, 8, 1, 1, dev), 0);
    EXPECT_EQ(codes(t->displayList),
              (std::vector<int>{0xD0, 0xB4, 0x00 + 0xA0, 0xA5, 0xA6, 0xA7, 0x82}));
    EXPECT_EQ(t->blackWhiteOnly, 0);
    // The same piece again: only the colours, which are always sent, and the entry.
    ASSERT_EQ(t->PcodeControlMaskImage(5, &pos, bits, 8, 1, 8, 1, 1, dev), 0);
    EXPECT_EQ(codes(t->displayList).size(), 10u);
    ASSERT_EQ(t->PcodeControlBitmap(0, &pos, bits, 8, 1, 8, 1, 1, dev), 0);
    EXPECT_EQ(t->displayList->EntryAt(t->displayList->EntryCount() - 1)->GetOPcode(), 0x83);
    IMMDDisposePage(ctx);
    IMMDEnd(ctx);
}

TEST(ImageEntry, PreparePaintImageFreesOrKeepsThePixels)
{
    const long baseline = IMMDMemTest_LiveBlocks();
    TestHost host;
    const unsigned long ctx = host.Init(64, 32, 16, 0);
    ASSERT_EQ(IMMDNewPage(9, ctx), 0);
    device* dev = DeviceOf(ctx);
    gstate* gs = StateOf(ctx);
    // Pattern copy ignores the source: the image is painted as a fill and its pixels go at once.
    IMMDImage pattern{IMMDMem_Alloc(64, 1), 4, 4, 16, 24, {}};
    GDPreparePaintImage(&pattern, gs, dev, 0xF0);
    EXPECT_EQ(pattern.data, nullptr);
    EXPECT_EQ(dev->spanEmitter, &SetPCodeLset);
    // Source copy: the image emitters of the kind, the pixels kept for the page.
    IMMDImage source{IMMDMem_Alloc(64, 1), 4, 4, 16, 24, {}};
    GDPreparePaintImage(&source, gs, dev, 0xCC);
    EXPECT_NE(source.data, nullptr);
    EXPECT_EQ(dev->spanEmitter, &SetPCodeImage24Raster);
    EXPECT_EQ(dev->logicalFunc, 0xCCu);
    IMMDImage glyph{IMMDMem_Alloc(8, 1), 8, 8, 1, 1, {}};
    GDPreparePaintBitmap(&glyph, gs, dev);
    EXPECT_EQ(dev->rectangleEmitter, &SetPCodeBitmapBlock);
    ASSERT_EQ(IMMDClosePage(ctx), 0);
    IMMDEnd(ctx);
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), baseline);
}

// Block flattening follows the plain image spreads only: under alpha mode an image painted by
// the plain spread (no alpha in force) keeps its samples.
TEST(ImageEntry, AlphaModeImagesAreNotFlattened)
{
    for (uint8_t alphaMode : {0, 1}) {
        uint32_t target = kTargetOther;
        CGBand band;
        ASSERT_EQ(band.InitGBand(0, nullptr, 0, 3), 0);
        ASSERT_EQ(band.AllocBuffer(32, 8, 0, 9, kTags, 5), 0);
        CPcodeManager list(&target);
        ASSERT_EQ(list.InitPcodeManager(2, 0, 0), 0);
        uint32_t pixels[16];
        for (int i = 0; i < 16; ++i) pixels[i] = (i + i / 4) % 2 != 0 ? 0x646464u : 0x656565u;
        PcodeSetsBBA pos{0, 0};
        ASSERT_EQ(list.MakePcodeImage(&pos, 4, 4, 4, 4, 4, 0x40, 0, 24, pixels), 0);
        band.PrepareSpread(nullptr, nullptr, nullptr);
        CRGBXEnvironment* e = band.RGBXEnv();
        e->alphaMode = alphaMode;
        e->quantization = 600;
        e->tolerance = 16 << 16;   // brightness levels in 16.16
        e->SetRop(0xCC);
        ASSERT_EQ(list.EntryAt(0)->SpreadCode(&band), 0);
        const auto* px = reinterpret_cast<const uint32_t*>(band.pixels);
        const uint32_t a = px[0] & 0xFFFFFFu, b = px[1] & 0xFFFFFFu;
        if (alphaMode == 0) {
            EXPECT_EQ(a, b) << "the 4 x 4 area is flattened";
        } else {
            EXPECT_EQ(a, 0x656565u);
            EXPECT_EQ(b, 0x646464u);
        }
    }
}

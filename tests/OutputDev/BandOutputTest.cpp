// Band output: run marks in the tag byte, the band callback and the three plane writers.
#include "CContinuity2Bit.h"
#include "DeviceRig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using device_test::DeviceRig;

constexpr uint32_t kTag = 0x82;  // graphics
constexpr uint32_t kWhite = kTag << 24 | 0xFFFFFF;
constexpr uint32_t kRed = kTag << 24 | 0x0000FF;
constexpr uint32_t kBlue = kTag << 24 | 0xFF0000;

uint8_t x_of(uint32_t word)
{
    return static_cast<uint8_t>(word >> 24);
}

std::vector<uint32_t> mark(std::vector<uint32_t> row)
{
    CContinuity2Bit marker;
    const int width = static_cast<int>(row.size());
    marker.CountContiLen(width, 1, row.data(), kTag, 0, 0, 0, width - 1);
    return row;
}

TEST(RunMarks, ShortLongAndWhiteRuns)
{
    struct Case {
        std::vector<uint32_t> row;
        std::vector<uint8_t> wantX;  // expected tag bytes, 0xFF for "not checked"
        const char* why;
    };
    const Case cases[] = {
        {{kWhite, kWhite, kWhite, kWhite, kWhite},
         {kTag | 0x20, kTag, kTag, kTag, kTag},
         "a white row: the blank mark on its first pixel, no counts"},
        {{kRed, kRed, kRed, kBlue},
         {kTag | 0x0C, kTag, kTag, kTag | 0x04},
         "a run of three, then one"},
        {{kRed, kRed, kRed, kRed, kBlue, kBlue},
         {kTag | 0x10, 0xFF, kTag, kTag, kTag | 0x08, kTag},
         "a run of four is long: its length over the next pixel"},
        {{kWhite, kWhite, kRed, kRed},
         {kTag | 0x08, kTag, kTag | 0x08, kTag},
         "white before the first ink is a run of its own"},
        {{kRed, kWhite, kWhite},
         {kTag | 0x04, kTag | 0x08, kTag},
         "white after ink is an ordinary run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint32_t> marked = mark(c.row);
        for (size_t i = 0; i < marked.size(); ++i) {
            if (c.wantX[i] != 0xFF) {
                EXPECT_EQ(x_of(marked[i]), c.wantX[i]) << i;
            }
        }
    }
    const std::vector<uint32_t> longRun = mark({kRed, kRed, kRed, kRed, kRed, kRed, kRed, kBlue});
    uint32_t stored = 0;
    std::memcpy(&stored, reinterpret_cast<const uint8_t*>(longRun.data()) + 4, 4);
    EXPECT_EQ(stored, 7u);
}

TEST(RunMarks, EveryRowIsMarkedOnItsOwn)
{
    // Three rows of 6: white, red x6 (long), red red blue blue blue blue.
    std::vector<uint32_t> band = {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite,
                                  kRed,   kRed,   kRed,   kRed,   kRed,   kRed,
                                  kRed,   kRed,   kBlue,  kBlue,  kBlue,  kBlue};
    CContinuity2Bit marker;
    marker.CountContiLen(6, 3, band.data(), kTag, 0, 2, 0, 5);
    EXPECT_EQ(x_of(band[0]), kTag | 0x20);
    EXPECT_EQ(x_of(band[6]), kTag | 0x10);
    uint32_t stored = 0;
    std::memcpy(&stored, &band[7], 4);
    EXPECT_EQ(stored, 6u);
    EXPECT_EQ(x_of(band[12]), kTag | 0x08);
    EXPECT_EQ(x_of(band[14]), kTag | 0x10);
}

TEST(BandCallback, AnEmptyCellOrAnotherDeviceWritesNothing)
{
    uint32_t band[4] = {kWhite, kWhite, kWhite, kWhite};
    IMMDRect rect = {0, 0, 0, 3};
    COutputDev* cell = nullptr;
    EXPECT_EQ(CKQPPageS04OutputDev::ImmdImgDataut(0x500, 0, reinterpret_cast<uint8_t*>(band), 16,
                                                  reinterpret_cast<unsigned long>(&cell), &rect),
              0u);
    EXPECT_EQ(CKQPPageS04OutputDev::ImmdImgDataut(0x500, 0, reinterpret_cast<uint8_t*>(band), 16,
                                                  0, &rect),
              0u);
}

struct BandRig {
    explicit BandRig(int order) : rig({})
    {
        rig.device.SetColorOrder(order);
        rig.device.SetBandHeight(4);
        cell = &rig.device;
    }
    unsigned int Deliver(unsigned short kind, unsigned short number)
    {
        IMMDRect rect = {0, 0, 3, 7};  // 8 pixels x 4 lines
        return CKQPPageS04OutputDev::ImmdImgDataut(kind, number,
                                                   reinterpret_cast<uint8_t*>(band.data()),
                                                   static_cast<unsigned>(band.size() * 4),
                                                   reinterpret_cast<unsigned long>(&cell), &rect);
    }
    DeviceRig rig;
    COutputDev* cell;
    std::vector<uint32_t> band = std::vector<uint32_t>(32, kRed);
};

TEST(BandCallback, RGBXBandIsOneMessageOfTheWholeBand)
{
    BandRig b(0);
    EXPECT_EQ(b.Deliver(0x700, 3), 0u);
    ASSERT_EQ(b.rig.device.rasters.size(), 1u);
    const auto& m = b.rig.device.rasters[0];
    EXPECT_EQ(m.plane, -1);
    EXPECT_EQ(m.band, 3u);
    EXPECT_EQ(m.firstLine, 12u);
    EXPECT_EQ(m.width, 8u);
    EXPECT_EQ(m.lines, 4u);
    EXPECT_EQ(m.count, 32u);
    EXPECT_EQ(m.bytes[0], 0xFF);  // red
    EXPECT_EQ(m.bytes[3], kTag) << "no run marks in an RGBX band";
}

TEST(BandCallback, KXBandIsSentAsPlaneFourThenThree)
{
    BandRig b(2);
    EXPECT_EQ(b.Deliver(0x500, 1), 0u);
    ASSERT_EQ(b.rig.device.rasters.size(), 2u);
    EXPECT_EQ(b.rig.device.rasters[0].plane, 4);
    EXPECT_EQ(b.rig.device.rasters[1].plane, 3);
    EXPECT_EQ(b.rig.device.rasters[1].firstLine, 4u);
    EXPECT_EQ(b.rig.device.rasters[0].bytes, b.rig.device.rasters[1].bytes);

    BandRig failing(2);
    failing.rig.device.failPlane = 4;
    EXPECT_EQ(failing.Deliver(0x500, 0), 0u) << "a failure stays with the band";
    EXPECT_EQ(failing.rig.device.rasters.size(), 1u) << "the first failing plane ends the band";
}

TEST(BandCallback, CMYKXBandFailsCleanlyWithoutAColourConversion)
{
    BandRig b(1);  // no plane buffers and, until it is bound, no converter
    EXPECT_EQ(b.Deliver(0x500, 0), 0u);
    EXPECT_TRUE(b.rig.device.rasters.empty());
    EXPECT_EQ(b.Deliver(0x500, 1), 0u) << "the next band is still taken";
}

TEST(BandCallback, SmoothingRefusedBelow300DpiLeavesTheBandAsItIs)
{
    DeviceRig rig({{"SmoothingColorFilter", 1}, {"InputResolutionH", 200}, {"InputResolutionV", 200}});
    rig.device.SetColorOrder(0);
    rig.device.SetBandHeight(4);
    std::vector<uint32_t> band(32, kRed);
    band[5] = kBlue;
    const std::vector<uint32_t> before = band;
    IMMDRect rect = {0, 0, 3, 7};
    EXPECT_EQ(rig.device.WriteRasterData(0x500, 0, reinterpret_cast<uint8_t*>(band.data()), 128,
                                         &rect),
              0);
    EXPECT_EQ(band, before);
    ASSERT_EQ(rig.device.rasters.size(), 1u);
    EXPECT_EQ(rig.device.DoSmoothingColorFilter(nullptr, &rect), -108);
}

TEST(BandCallback, UnknownColourOrderIsRefused)
{
    BandRig b(7);
    IMMDRect rect = {0, 0, 3, 7};
    EXPECT_EQ(b.rig.device.WriteRasterData(0x500, 0, reinterpret_cast<uint8_t*>(b.band.data()),
                                           128, &rect),
              -50);
    EXPECT_EQ(b.rig.device.WriteRasterData(0x500, 0, nullptr, 0, &rect), -108);
    EXPECT_TRUE(b.rig.device.rasters.empty());
}

}  // namespace

// The trust mark on the page device: the copy's tint block fills the sheet once, under the content
// at the sheet's first logical page, or over it after the sheet's last one; the tile handed over
// is the tint block itself.
#include "DeviceRig.h"

#include "CPTKPCUPSOptions.h"
#include "CSettingManager.h"
#include "GenerateTintBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace device_test;

// Refuses the band layer, so that the pixels stay with the device (no library is loaded), and
// records the tint block as the screen it reaches the library as.
class TrustIMMD : public RecordingIMMD {
public:
    uint16_t IMMD_SetTintBlock(IMMDImage* image, int, int, unsigned char mode,
                               IMMDContext context) override
    {
        return IMMD_SetScreen(image, mode, context);
    }
    uint16_t IMMD_ClearClip(IMMDContext) override
    {
        calls.push_back("ClearClip()");
        return 0;
    }
    uint16_t IMMD_SetBandLayerEx(IMMDImage*, IMMDColor*, unsigned short, unsigned char,
                                 IMMDContext, int, int) override
    {
        return Note("SetBandLayerEx");
    }
    uint16_t IMMD_SetBandLayer(IMMDImage*, IMMDColor*, unsigned char, unsigned char,
                               IMMDContext) override
    {
        return Note("SetBandLayer");
    }

private:
    uint16_t Note(const std::string& text)
    {
        calls.push_back(text);
        return 0xFF02;
    }
};

// A two-up job of `pages` pages with the given mark options, its copy started.
struct TrustJob {
    TestJob job;
    TrustIMMD immd;
    RecordingDevice device;

    TrustJob(int pages, std::initializer_list<std::pair<const char*, const char*>> options)
        : job({{"Nup", 1}, {"LayoutRows", 1}, {"LayoutColumns", 2}, {"ColorID", 1}}, pages)
    {
        SetMarkResources(job);
        AttachOptions(job, {options.begin(), options.end()});
        EXPECT_EQ(immd.OnInitialize(&job.data, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(immd.SetOutputDev(&device), 0);
        EXPECT_EQ(device.OnInitialize(&job.data, nullptr, nullptr, &immd, nullptr, nullptr), 0);
        job.data.GetPageInfoManager()->SetFirstPDFPage();
        device.startCopy();
    }
    ~TrustJob() { device.endCopy(); }

    // Runs every logical page; answers how many trust fills had happened after each.
    std::vector<int> FillsAfterEachPage(int pages)
    {
        std::vector<int> out;
        CPTKPPageInfoManager* sequence = job.data.GetPageInfoManager();
        auto state = MakeState(600);
        for (int i = 0; i < pages; ++i) {
            device.startPage(sequence->GetCurrentPDFPageNumber(), state.get());
            device.finalizePage(state.get());
            device.endPage();
            sequence->SetNextPDFPage();
            // 0xA0 (pattern and destination) is the trust fill's alone.
            out.push_back(immd.Count("SetLogicalFunc(160)"));
        }
        return out;
    }
};

}  // namespace

TEST(DeviceTrustMark, OncePerSheetUnderOrOverTheContent)
{
    struct Case {
        const char* why;
        int pages;
        std::initializer_list<std::pair<const char*, const char*>> options;
        std::vector<int> fills;
    };
    const Case cases[] = {
        {"under the content: at each sheet's first page", 4, {{"KVIJ_TrMk", "1"}}, {1, 1, 2, 2}},
        {"over the content: after each sheet's last page", 4,
         {{"KVIJ_TrMk", "1"}, {"KVIJ_TrAr", "1"}}, {0, 1, 1, 2}},
        {"a stamp puts it in front too; a last sheet of one page ends with it", 3,
         {{"KVIJ_TrMk", "1"}, {"KVIJ_StMk", "1"}}, {0, 1, 2}},
        {"no trust mark: no fill", 2, {{"KVIJ_StMk", "1"}}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TrustJob run(c.pages, c.options);
        EXPECT_EQ(run.FillsAfterEachPage(c.pages), c.fills);
    }
}

TEST(DeviceTrustMark, TheFillIsTheTintBlockInTheTrustColour)
{
    TrustJob run(1, {{"KVIJ_TrMk", "1"}, {"KVIJ_TrCl", "1"}});
    const uint8_t* block = run.device.TintBlockImage();
    ASSERT_NE(block, nullptr);
    TintBlockImageHeader header{};
    std::memcpy(&header, block, sizeof header);
    ASSERT_EQ(header.width, 2048u);
    int bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits += __builtin_popcount(block[header.dataOffset + i]);
    }
    run.immd.Clear();
    (void)run.FillsAfterEachPage(1);
    const std::vector<std::string>& calls = run.immd.calls;
    const auto at = [&](const std::string& text) {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == text) return int(i);
        }
        return -1;
    };
    const int colour = at("SetColor(255,0,255,255,0)");
    const int tile = at("SetScreen(bits=" + std::to_string(bits) + " 1)");
    const int rop = at("SetLogicalFunc(160)");
    const int fill = at("Fill(0)");
    ASSERT_GE(tile, 0) << "the tint block's own rows are the fill pattern";
    EXPECT_GE(colour, 0) << "magenta on a colour job";
    EXPECT_LT(colour, tile);
    EXPECT_LT(tile, rop);
    EXPECT_LT(rop, fill);
    EXPECT_EQ(calls.at(size_t(fill) + 1), "SetScreen(null 1)") << "the pattern is cleared after";
    EXPECT_EQ(calls.at(size_t(fill) + 2), "SetLogicalFunc(168)");
}

// The page device's tint block at copy start: a job asking for a trust mark gets its tint block,
// and the rendering library is handed exactly its rows and palette as the band layer, with the
// paper's sides; a job without one installs nothing; a refused layer is not leaked.
#include "DeviceRig.h"

#include "CAltKVParams.h"
#include "CPTKPCUPSOptions.h"
#include "CSettingManager.h"
#include "UMemory.h"
#include "GenerateTintBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace device_test;

// Keeps what the library would be handed for its band layer, and takes the pixels as it would.
class LayerIMMD : public RecordingIMMD {
public:
    // A copy of the rows, needed because an accepted image is freed in Keep. After that,
    // image.data must not be followed; compare these bytes instead.
    std::vector<uint8_t> pixels;
    IMMDImage image{};
    IMMDColor colours[2]{};
    // The -1 values show that no layer call arrived. first and second are written by the extended
    // call alone.
    int mode = -1, threshold = -1, first = 0, second = 0;
    bool extended = false;
    uint16_t answer = 0;   // 0xFF02: refused, the host keeps the pixels

    uint16_t IMMD_SetBandLayerEx(IMMDImage* i, IMMDColor* c, unsigned short m, unsigned char t,
                                 IMMDContext, int a, int b) override
    {
        extended = true;
        first = a;
        second = b;
        return Keep(i, c, m, t);
    }
    uint16_t IMMD_SetBandLayer(IMMDImage* i, IMMDColor* c, unsigned char m, unsigned char t,
                               IMMDContext) override
    {
        // extended stays false on this path, which lets a test tell the two calls apart although
        // both are recorded as "SetBandLayer".
        return Keep(i, c, m, t);
    }

private:
    uint16_t Keep(IMMDImage* i, IMMDColor* c, int m, int t)
    {
        calls.push_back("SetBandLayer");
        image = *i;
        colours[0] = c[0];
        colours[1] = c[1];
        mode = m;
        threshold = t;
        const auto* p = static_cast<const uint8_t*>(i->data);
        // The rows have to be copied before the data is freed below. Both factors are widened
        // first so that the product is not computed in int.
        pixels.assign(p, p + size_t(i->rowBytes) * size_t(i->height));
        // Ownership follows the answer: 0 means the pixels now belong to the library and are freed
        // here, while with any other answer the caller still has to free them.
        if (answer == 0) {
            freeMem(i->data);   // the library's now
        }
        return answer;
    }
};

// A job taken through startCopy on construction, with the layer recorder in place. The record is
// not cleared afterwards, so calls made while the copy starts can be counted.
struct TintJob {
    TestJob job;
    LayerIMMD immd;
    RecordingDevice device;
    CKQPPageS04OutputDev* library = nullptr;

    TintJob(std::initializer_list<job_test::IntKey> settings,
            std::initializer_list<std::pair<const char*, const char*>> options, uint16_t answer = 0)
        : job(settings)
    {
        // The answer, resources and options must be in place before startCopy, because the tint
        // block is made and handed over during that call.
        immd.answer = answer;
        SetMarkResources(job);
        AttachOptions(job, {options.begin(), options.end()});
        EXPECT_EQ(immd.OnInitialize(&job.data, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(immd.SetOutputDev(&device), 0);
        EXPECT_EQ(device.OnInitialize(&job.data, nullptr, nullptr, &immd, nullptr, nullptr), 0);
        device.startCopy();
    }
    // Runs while job, recorder and device still exist, since members are destroyed only after this
    // body.
    ~TintJob() { device.endCopy(); }
};

}  // namespace

TEST(DeviceTintBlock, BandLayerIsTheTintBlockOfTheCopy)
{
    struct Case {
        const char* why;
        std::initializer_list<job_test::IntKey> settings;
        std::initializer_list<std::pair<const char*, const char*>> options;
        IMMDColor ink;
        int mode;
    };
    const Case cases[] = {
        {"cyan on a colour job", {{"ColorID", 1}},
         {{"KVIJ_TrMk", "1"}, {"KVIJ_TrCl", "2"}, {"KVIJ_TrMS", "1"}}, {0, 255, 255, 0}, 2},
        {"black on a monochrome job, aligned", {{"ColorID", 0}},
         {{"KVIJ_TrMk", "1"}, {"KVIJ_TrCl", "2"}, {"KVIJ_TrMS", "1"}, {"KVIJ_TrAr", "1"}},
         {0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TintJob run(c.settings, c.options);
        const uint8_t* block = run.device.TintBlockImage();
        ASSERT_NE(block, nullptr) << "the copy has its tint block";
        TintBlockImageHeader header{};
        // Copies the header out of the byte block, so the block's alignment does not matter.
        std::memcpy(&header, block, sizeof header);
        ASSERT_EQ(run.immd.Count("SetBandLayer"), 1);
        EXPECT_TRUE(run.immd.extended) << "the staged library offers the extended call";
        EXPECT_EQ(run.immd.image.width, int32_t(header.width));
        EXPECT_EQ(run.immd.image.height, int32_t(header.height));
        // Rows hold one bit per pixel, rounded up to whole bytes: a width of 9 would take (9 + 7)
        // / 8 = 2 bytes.
        EXPECT_EQ(run.immd.image.rowBytes, int32_t((header.width + 7) / 8));
        EXPECT_EQ(run.immd.image.kind, 1);
        // Must stop the test on a mismatch, as the comparison below reads byteCount bytes from
        // this vector. In the block itself the rows start at byte 40.
        ASSERT_EQ(run.immd.pixels.size(), size_t(header.byteCount));
        EXPECT_EQ(std::memcmp(run.immd.pixels.data(), block + 40, header.byteCount), 0)
            << "the library gets the tint block's own rows";
        const IMMDColor white{255, 255, 255, 0};
        EXPECT_EQ(std::memcmp(&run.immd.colours[0], &white, 4), 0);
        EXPECT_EQ(std::memcmp(&run.immd.colours[1], &c.ink, 4), 0) << "palette turned to RGB";
        EXPECT_EQ(run.immd.mode, c.mode);
        EXPECT_EQ(run.immd.threshold, 15);
        // The sides are those of the whole paper, 4800 x 6600 dots, and not of the 4600 x 6400
        // printing area.
        EXPECT_EQ(run.immd.first, 4800) << "short side first without side transport";
        EXPECT_EQ(run.immd.second, 6600);
    }
}

TEST(DeviceTintBlock, NoTrustMarkNoLayerAndRefusedLayersStayWithUs)
{
    {
        SCOPED_TRACE("no trust mark");
        // Options are attached here too, but without KVIJ_TrMk, so the other mark options alone
        // must not produce a layer.
        TintJob run({{"ColorID", 1}}, {{"KVIJ_TrCl", "2"}, {"KVIJ_StMk", "0"}});
        EXPECT_EQ(run.device.TintBlockImage(), nullptr);
        EXPECT_EQ(run.immd.Count("SetBandLayer"), 0);
    }
    {
        SCOPED_TRACE("a layer the library refuses is freed here (the sanitizer build checks)");
        TintJob run({{"ColorID", 1}}, {{"KVIJ_TrMk", "1"}, {"KVIJ_TrMS", "1"}}, 0xFF02);
        EXPECT_EQ(run.immd.Count("SetBandLayer"), 1);
    }
}

// Job, recorder and device are set up by hand because TintJob calls startCopy in its constructor,
// where the expected exception could not be caught around that call alone.
TEST(DeviceTintBlock, TicketOutsideTMResStopsTheCopy)
{
    TestJob job({{"ColorID", 1}});
    SetMarkResources(job, "../TMRes/KVTilingMarkResource.bundle");
    AttachOptions(job, {{"KVIJ_TrMk", "1"}});
    LayerIMMD immd;
    RecordingDevice device;
    ASSERT_EQ(immd.OnInitialize(&job.data, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(immd.SetOutputDev(&device), 0);
    ASSERT_EQ(device.OnInitialize(&job.data, nullptr, nullptr, &immd, nullptr, nullptr), 0);
    char path[512];
    EXPECT_EQ(device.GetTilingMarkResourceFilePath(path, sizeof path), -50);
    EXPECT_EQ(device.GetTilingMarkResourceFilePath(nullptr, 10), -108);
    try {
        device.startCopy();
        ADD_FAILURE() << "the copy must not start";
    } catch (const CException& e) {
        // The same -50 that the path lookup returned above reaches the caller as an exception.
        EXPECT_EQ(e.GetErrorCode(), -50);
    }
    EXPECT_EQ(immd.Count("Init"), 0) << "no library context without the ticket";
}

TEST(DeviceTintBlock, PaperSizedTintBlockCoversThePrintingArea)
{
    // 4600 x 6400 dots of printing area: the trust-mark paper in points, back at the resolution.
    TintJob run({{"ColorID", 0}}, {{"KVIJ_TrMk", "1"}, {"KVIJ_TrDM", "1"}});
    const uint8_t* block = run.device.TintBlockImage();
    ASSERT_NE(block, nullptr);
    TintBlockImageHeader header{};
    std::memcpy(&header, block, sizeof header);
    EXPECT_EQ(header.width, 4600u);
    EXPECT_EQ(header.height, 6400u);
    // 4600 pixels fill exactly 575 bytes, since (4600 + 7) / 8 rounds down to 575, so the rows
    // take 575 * 6400 = 3680000 bytes.
    EXPECT_EQ(header.byteCount, (4600u + 7) / 8 * 6400u);
}

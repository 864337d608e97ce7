// A page device over a recording IMMD manager and a test job: the library is bound (so the
// manager can open a context) but every drawing call stops at the recorder; raster messages
// are kept instead of being sent.
#pragma once

#include "DeviceTestSupport.h"

#include "CPTKPKQPPLibManager.h"
#include "CPTKPPageInfoManager.h"

#include <gtest/gtest.h>

namespace device_test {

struct RasterMessage {
    bool hasData;
    uint32_t band;
    int32_t plane;
    uint32_t firstLine;
    uint32_t width;
    uint32_t lines;
    uint32_t count;
    std::vector<uint8_t> bytes;  // the first bytes of the plane
};

class RecordingDevice : public CKQPPageS04OutputDev {
public:
    std::vector<RasterMessage> rasters;
    OSStatus failPlane = 99;  // a plane whose message fails
    bool keepAllBytes = false;  // keep whole planes, not their first bytes

    CKVLPColorManager* colourManager = nullptr;  // none: the job's

    void SetColorOrder(int32_t order) { mColorOrder = order; }
    void SetBandHeight(int32_t lines) { mBandHeight = lines; }
    void SetDrawnAreaGiven(bool given) { mDrawnAreaGiven = given; }
    int32_t PageHeight() const { return mPageHeight; }
    int32_t CharacterEmphasis() const { return mCharacterEmphasis; }

protected:
    CKVLPColorManager* ColorManager() const override
    {
        return colourManager != nullptr ? colourManager : CKQPPageS04OutputDev::ColorManager();
    }
    OSStatus SendRaster(const void* data, uint32_t band, int32_t plane, uint32_t firstLine,
                        uint32_t width, uint32_t lines, uint32_t count) override
    {
        RasterMessage m{data != nullptr, band, plane, firstLine, width, lines, count, {}};
        if (data != nullptr) {
            const auto* p = static_cast<const uint8_t*>(data);
            m.bytes.assign(p, p + (keepAllBytes ? count : std::min<uint32_t>(count, 64)));
        }
        rasters.push_back(m);
        return plane == failPlane ? -50 : 0;
    }
    // Streamed rows are gathered per plane and make one message with its whole plane.
    OSStatus SendRasterRows(int32_t plane, uint32_t width, uint32_t rows, const void* data,
                            bool repeat, bool first) override
    {
        std::vector<uint8_t>& gathered = streamed[plane + 1];
        if (first) {
            gathered.clear();
        }
        const size_t rowBytes = plane == 4 ? width : (width + 7) / 8 * 8;
        const auto* p = static_cast<const uint8_t*>(data);
        if (repeat) {
            gathered.insert(gathered.end(), rowBytes * rows, *p);
        } else {
            gathered.insert(gathered.end(), p, p + rowBytes * rows);
        }
        return 0;
    }
    OSStatus SendRasterFromRows(uint32_t band, int32_t plane, uint32_t firstLine, uint32_t width,
                                uint32_t lines, uint32_t count) override
    {
        const std::vector<uint8_t>& gathered = streamed[plane + 1];
        EXPECT_EQ(gathered.size(), size_t(plane == 4 ? width : (width + 7) / 8 * 8) * lines);
        return SendRaster(gathered.data(), band, plane, firstLine, width, lines, count);
    }
    std::vector<uint8_t> streamed[6];
};

class DeviceRig {
public:
    explicit DeviceRig(std::initializer_list<job_test::IntKey> overrides, int pages = 1,
                       std::initializer_list<const char*> removed = {})
        : job(overrides, pages, removed)
    {
        EXPECT_EQ(job.status, 0);
        EXPECT_EQ(immd.OnInitialize(&job.data, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(immd.SetOutputDev(&device), 0);
        EXPECT_EQ(device.OnInitialize(&job.data, nullptr, &library, &immd, nullptr, nullptr), 0);
        Pages()->SetFirstPDFPage();
        device.startCopy();
        immd.Clear();
    }
    ~DeviceRig() { device.endCopy(); }

    CPTKPPageInfoManager* Pages() { return job.data.GetPageInfoManager(); }
    // Runs one logical page through the device: start, the drawing, end, next slot.
    template <class Draw>
    void Page(GfxState* state, Draw draw)
    {
        device.startPage(Pages()->GetCurrentPDFPageNumber(), state);
        draw();
        device.endPage();
        Pages()->SetNextPDFPage();
    }

    TestJob job;
    RecordingIMMD immd;
    CPTKPKQPPLibManager library;  // never bound: its messages answer -50, which the device ignores
    RecordingDevice device;
};

}  // namespace device_test

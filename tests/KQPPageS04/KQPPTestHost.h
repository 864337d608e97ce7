// A test host of the rendering library: records every band callback, paints pieces straight
// through the page device's emitters, and assembles the bands into a page.
#pragma once

#include "FrontEnd/CColorHBPcodeGlobal.h"
#include "KQPPageS04/IMMD.h"
#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct BandCall {
    uint16_t type;
    uint16_t band;
    uint32_t size;
    Rect box;
    Rect drawnBox;   // only with capability 0x200000
    std::vector<uint8_t> data;
};

struct TestHost {
    std::vector<BandCall> calls;
    uint32_t flags = 0;
    std::vector<int> replayAtCalls;   // call indices answered with the replay request
    bool twoBoxes = false;   // RGBX bands of capability 0x200000 carry the drawn area second
    volatile uint8_t cancel = 0;   // the host's cancel flag, handed to the library
    int cancelAtCall = -1;         // the call index after which the host raises it

    static unsigned int Callback(unsigned short type, unsigned short band, unsigned char* data,
                                 unsigned int size, unsigned long context, Rect* box)
    {
        auto* host = reinterpret_cast<TestHost*>(context);
        BandCall call{type, band, size, *box, Rect{}, {}};
        if (host->twoBoxes) {
            call.drawnBox = box[1];
        }
        call.data.assign(data, data + size);
        host->calls.push_back(std::move(call));
        if (host->cancelAtCall == int(host->calls.size()) - 1) {
            host->cancel = 1;
        }
        for (int at : host->replayAtCalls) {
            if (at == int(host->calls.size()) - 1) {
                return kIMMDReplayRequest;
            }
        }
        return 0;
    }

    unsigned long Init(int32_t width, int32_t height, int32_t bandHeight, uint32_t capability,
                       uint32_t printMode = 3)
    {
        JobInfo job{};
        job.outputProc = &TestHost::Callback;
        job.outputContext = reinterpret_cast<uint64_t>(this);
        job.printMode = printMode;
        job.capabilityFlags = capability;
        job.resolution = 600;
        job.cancelFlag = &cancel;
        PageInfo page{width - 1, height - 1, bandHeight};
        const unsigned long context = IMMDInit(&job, &page);
        flags = job.capabilityFlags;
        return context;
    }
};

inline device* DeviceOf(unsigned long context)
{
    return ContextOf(context)->page->dev;
}

inline gstate* StateOf(unsigned long context)
{
    return ContextOf(context)->page->gstateTop;
}

// One fill call: set-up, pieces, end-of-call flush (as the fill code does).
template <class Pieces>
uint16_t PaintCall(unsigned long context, Pieces pieces)
{
    device* dev = DeviceOf(context);
    gstate* gs = StateOf(context);
    GDPreparePaint(gs, dev, gs->logicalFunc);
    *dev->targetType = kTargetFill;
    uint16_t status = pieces(dev);
    const uint16_t a = dEncodeRemainedLset(dev);
    const uint16_t b = dEncodeRemainedVset(dev);
    const uint16_t c = dEncodeRemainedRectset(dev);
    dClearPCodeRect(dev);
    *dev->targetType = kTargetOther;
    for (uint16_t s : {a, b, c}) {
        if (status == 0) status = s;
    }
    return status;
}

inline uint16_t FillRect(unsigned long context, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return PaintCall(context, [&](device* dev) { return dev->rectangleEmitter(x0, x1, y0, y1, dev); });
}

inline uint16_t FillSpan(unsigned long context, int32_t x0, int32_t x1, int32_t y)
{
    return PaintCall(context, [&](device* dev) { return dev->spanEmitter(x0, x1, y, dev); });
}

inline void SetColour(unsigned long context, uint8_t r, uint8_t g, uint8_t b)
{
    IMMDColor c{r, g, b, 255};
    (void)IMMDSetColor(&c, 0, context);
}

// RGBX page assembled from typed or raw bands (rows beyond the page dropped).
struct PageImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;

    PageImage(int32_t w, int32_t h, uint32_t background) : width(w), height(h), pixels(size_t(w) * h, background) {}
    uint32_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * width + x]; }

    void Paste(const BandCall& call, int32_t bandHeight, int32_t rowWords)
    {
        const auto* words = reinterpret_cast<const uint32_t*>(call.data.data());
        for (int32_t r = 0; r < bandHeight; ++r) {
            const int32_t y = call.band * bandHeight + r;
            if (y >= height) break;
            for (int32_t x = 0; x < width; ++x) {
                at(x, y) = words[size_t(r) * rowWords + x];
            }
        }
    }
};

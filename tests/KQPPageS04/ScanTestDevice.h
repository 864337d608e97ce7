// A page device for scan-conversion tests: the emitters write into a byte canvas (one byte per
// pixel, counting how often it was painted) instead of display lists.
#pragma once

#include "KQPPageS04/IMMDDevice.h"
#include "FrontEnd/EdgeList.h"
#include "FrontEnd/GClip.h"
#include "FrontEnd/Trapezoid.h"
#include "OracleRaster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace scantest {

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    int spans = 0;
    int rects = 0;
    int outside = 0;   // emitted rows or columns beyond the page
};

inline Canvas* gCanvas = nullptr;

inline uint16_t CanvasSpan(int32_t x0, int32_t x1, int32_t y, device*)
{
    Canvas& c = *gCanvas;
    ++c.spans;
    if (y < 0 || y >= c.height || x0 < 0 || x1 >= c.width || x0 > x1) {
        ++c.outside;
        return 0;
    }
    for (int32_t x = x0; x <= x1; ++x) {
        ++c.pixels[size_t(y) * c.width + x];
    }
    return 0;
}

inline uint16_t CanvasRect(int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev)
{
    ++gCanvas->rects;
    for (int32_t y = y0; y <= y1; ++y) {
        CanvasSpan(x0, x1, y, dev);
        --gCanvas->spans;
    }
    return 0;
}

// A device over a width x height canvas under one pixel rule; clipping is left to the caller.
struct TestDevice {
    device dev{};
    Canvas canvas;

    TestDevice(int width, int height, int orientation)
    {
        canvas.width = width;
        canvas.height = height;
        canvas.pixels.assign(size_t(width) * height, 0);
        gCanvas = &canvas;
        GDInitScan(&dev);
        dev.orientation = orientation;
        dev.pageWidth = width;
        dev.pageHeight = height;
        dev.bandHeight = 64;
        dev.bandCount = (height + 63) / 64;
        dev.pageMode = 9;
        dev.spanEmitter = CanvasSpan;
        dev.rectangleEmitter = CanvasRect;
    }
    ~TestDevice() { GDFreeScan(&dev); }
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    void Clear()
    {
        canvas.pixels.assign(canvas.pixels.size(), 0);
        canvas.spans = canvas.rects = canvas.outside = 0;
    }
};

// A clip that lets everything through (visibility 0 for any outline).
inline GClip OpenClip(trapezoid* page)
{
    GClip clip{};
    clip.trapezoids = page;
    clip.cursor = page;
    clip.box = GDBox{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX};
    clip.floatBox = GBox{-1e30f, 1e30f, -1e30f, 1e30f};
    clip.rectangular = 1;
    return clip;
}

// An oracle shape as the printed form of a failing case.
inline std::string Describe(const oracle::Shape& shape)
{
    std::ostringstream os;
    for (const oracle::Contour& c : shape) {
        os << "[";
        for (const oracle::Pt& p : c) {
            os << "(" << p.x << "," << p.y << ")";
        }
        os << "]";
    }
    return os.str();
}

// An oracle shape's closed contours appended to the device's edge list.
inline void AddShape(const oracle::Shape& shape, device* dev)
{
    for (const oracle::Contour& c : shape) {
        for (size_t i = 0; i < c.size(); ++i) {
            const oracle::Pt a = c[i];
            const oracle::Pt b = c[(i + 1) % c.size()];
            ASSERT_EQ(GDAppendEdge4(int32_t(a.x), int32_t(a.y), int32_t(b.x), int32_t(b.y), dev),
                      0);
        }
        GDCloseEdge(dev);
    }
}

}  // namespace scantest

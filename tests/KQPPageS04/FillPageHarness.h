// Drives the exported IMMD calls end to end: a context and a page, drawing, then IMMDClosePage with
// the bands captured through the output callback into a page of painted/unpainted pixels.
#pragma once

#include "KQPPageS04/IMMD.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fillpage {

struct Page {
    int width = 0;    // W
    int height = 0;   // H
    int bandHeight = 0;
    int bandsSent = 0;
    std::vector<uint32_t> pixels;   // RGBX low 24 bits, white where nothing was sent

    bool Painted(int x, int y) const { return (pixels[size_t(y) * width + x] & 0xFFFFFF) != 0xFFFFFF; }
};

inline unsigned int CaptureBand(unsigned short /*type*/, unsigned short band, unsigned char* data,
                                unsigned int byteCount, unsigned long context, Rect* box)
{
    auto* page = reinterpret_cast<Page*>(context);
    ++page->bandsSent;
    const int w = box->right - box->left + 1;
    const int rows = box->bottom - box->top + 1;
    if (w <= 0 || rows <= 0) {
        return 0;
    }
    const unsigned int rowBytes = byteCount / unsigned(rows);
    for (int r = 0; r < rows; ++r) {
        const int y = int(band) * page->bandHeight + box->top + r;   // the box is band-relative
        if (y < 0 || y >= page->height) {
            continue;
        }
        for (int x = 0; x < w && box->left + x < page->width; ++x) {
            uint32_t px;
            std::memcpy(&px, data + size_t(r) * rowBytes + size_t(x) * 4, 4);
            page->pixels[size_t(y) * page->width + box->left + x] = px;
        }
    }
    return 0;
}

// One context with one open page in page mode 9 (whole page, typed output) under `matrix`.
struct Session {
    Page page;
    JobInfo job{};
    PageInfo info{};
    unsigned long context = 0;

    Session(int width, int height, int bandHeight, uint32_t mode = 9, uint32_t flags = 0)
    {
        page.width = width;
        page.height = height;
        page.bandHeight = bandHeight;
        page.pixels.assign(size_t(width) * height, 0xFFFFFF);
        job.outputProc = CaptureBand;
        job.outputContext = reinterpret_cast<uint64_t>(&page);
        job.capabilityFlags = flags;
        job.resolution = 600;
        info.xExtent = width - 1;
        info.yExtent = height - 1;
        info.bandHeight = bandHeight;
        context = IMMDInit(&job, &info);
        if (context != 0 && IMMDNewPage(mode, context) != 0) {
            IMMDEnd(context);
            context = 0;
        }
    }
    ~Session()
    {
        if (context != 0) {
            IMMDEnd(context);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    unsigned short SetMatrix(int a, int b, int c, int d, int tx, int ty)
    {
        IMMDMatrix m{a, b, c, d, tx, ty};
        return IMMDSetMatrix(&m, context);
    }

    // Closes the page: the bands land in page.pixels.
    unsigned short Close()
    {
        const unsigned short status = IMMDClosePage(context);
        return status;
    }
};

// The fill colour; a failure stops the calling helper.
inline void Colour(const Session& s, uint8_t r, uint8_t g, uint8_t b)
{
    IMMDColor c{r, g, b, 0};
    ASSERT_EQ(IMMDSetColor(&c, 0, s.context), 0);
}

// The path of the points, closed when told.
inline void Polyline(const Session& s, const std::vector<IMMDPoint>& pts, bool closed = false)
{
    ASSERT_EQ(IMMDMoveTo(pts[0].x, pts[0].y, s.context), 0);
    std::vector<IMMDPoint> rest(pts.begin() + 1, pts.end());
    ASSERT_EQ(IMMDLinesTo(rest.data(), short(rest.size()), s.context), 0);
    if (closed) {
        ASSERT_EQ(IMMDClosePath(s.context), 0);
    }
}

// The closed page as 1 (painted) or 0 a pixel, rows from the top.
inline std::vector<uint8_t> Painted(const Session& s)
{
    std::vector<uint8_t> out(size_t(s.page.width) * s.page.height);
    for (int y = 0; y < s.page.height; ++y) {
        for (int x = 0; x < s.page.width; ++x) {
            out[size_t(y) * s.page.width + x] = s.page.Painted(x, y) ? 1 : 0;
        }
    }
    return out;
}

}  // namespace fillpage

// Pattern cells for strokes: one cell of a tiling pattern drawn by the platform's 2-D drawing
// into a small bitmap, which the device receives before the stroke that uses it. While the cell
// is drawn every path, image and stencil mask of its content goes into the bitmap, in pattern
// space at a fixed number of pixels a unit; the interpreter's CTM never reaches the bitmap.
#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COutputDev.h"
#include "Gfx.h"
#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "ImageStream.h"
#include "PDFStream.h"
#include "UEnv.h"
#include "gmem.h"

namespace {

constexpr double kCellPixelsPerUnit = 16;
constexpr int kCellMaxPixels = 128;
// Samples read for one cell image or mask; a document's sizes beyond this are not drawn.
constexpr uint64_t kCellMaxSampleBytes = uint64_t{64} << 20;

uint8_t to_byte(int c)
{
    const long v = (static_cast<long>(c) * 255 + 32768) / 65536;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The stencil's samples, one byte a pixel (255 painted), scaled into the cell by whole pixel
// blocks; empty when the samples cannot be read.
bool read_cell_mask(PDFStream* str, int width, int height, int invert, int cellWidth,
                    int cellHeight, std::vector<uint8_t>* cell)
{
    const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
    if (width <= 0 || height <= 0 || rowBytes * uint64_t(height) > kCellMaxSampleBytes) {
        return false;
    }
    str->reset();
    std::vector<uint8_t> bits(size_t(rowBytes) * size_t(height), 0);
    size_t got = 0;
    for (; got < bits.size(); ++got) {
        const int c = str->getChar();
        if (c < 0) {
            break;
        }
        bits[got] = static_cast<uint8_t>(c);
    }
    // Without the invert flag a 0 sample paints: afterwards a set bit is a painted pixel. Bytes
    // past the end of the data stay unread, unpainted.
    if (!invert) {
        for (size_t i = 0; i < got; ++i) {
            bits[i] = static_cast<uint8_t>(~bits[i]);
        }
    }
    str->close();
    cell->assign(size_t(cellWidth) * size_t(cellHeight), 0);
    const int k = cellWidth / width;
    if (k == 0) {
        return true;
    }
    for (int y = 0; y < height && y * k < cellHeight; ++y) {
        const uint8_t* row = bits.data() + size_t(y) * size_t(rowBytes);
        for (int x = 0; x < width && x * k < cellWidth; ++x) {
            if ((row[x >> 3] & (0x80 >> (x & 7))) == 0) {
                continue;
            }
            for (int dy = 0; dy < k && y * k + dy < cellHeight; ++dy) {
                uint8_t* out = cell->data() + size_t(y * k + dy) * size_t(cellWidth);
                for (int dx = 0; dx < k && x * k + dx < cellWidth; ++dx) {
                    out[x * k + dx] = 255;
                }
            }
        }
    }
    return true;
}

// Draws an image (released here; NULL draws nothing) over the whole cell, scaled as the
// pattern's width and height are to the cell's.
void draw_over_cell(CGContextRef cell, CGImageRef image, int width, int height, int cellWidth,
                    int cellHeight)
{
    if (image == nullptr) {
        return;
    }
    CGContextSaveGState(cell);
    CGContextScaleCTM(cell, double(width) / cellWidth, double(height) / cellHeight);
    CGContextDrawImage(cell, CGRectMake(0, 0, cellWidth, cellHeight), image);
    CGContextRestoreGState(cell);
    CGImageRelease(image);
}

}  // namespace

void Gfx::DataProviderReleaseDataCallback(void* /*info*/, const void* data, size_t /*size*/)
{
    if (data != nullptr) {
        gfree(const_cast<void*>(data));
    }
}

int Gfx::beginRegistrationPattern(GfxState* /*state*/, double* /*patternMatrix*/, double* bbox)
{
    endRegistrationPattern();
    const double w = bbox[2] - bbox[0];
    const double h = bbox[3] - bbox[1];
    if (w != h) {
        return 1;
    }
    // A cell of no size (or no number) has no pixels to draw into.
    if (!(w > 0) || !std::isfinite(w)) {
        return 1;
    }
    double scale = kCellPixelsPerUnit;
    int width = kCellMaxPixels, height = kCellMaxPixels;
    if (w * kCellPixelsPerUnit > kCellMaxPixels) {
        scale = kCellMaxPixels / w;
    } else {
        width = static_cast<int>(w * kCellPixelsPerUnit);
        height = static_cast<int>(h * kCellPixelsPerUnit);
    }
    if (width <= 0 || height <= 0) {
        return 1;
    }
    const size_t rowBytes = (32 * size_t(width) + 7) / 8;
    auto* pixels = static_cast<uint8_t*>(gmallocn(height, static_cast<int>(rowBytes)));
    std::memset(pixels, 0xFF, rowBytes * size_t(height));
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    const uint32_t layout = paintType == 1 ? kCGImageAlphaPremultipliedLast
                                           : kCGImageAlphaNoneSkipLast;
    CGContextRef context = CGBitmapContextCreate(pixels, size_t(width), size_t(height), 8,
                                                 rowBytes, rgb, layout);
    CGColorSpaceRelease(rgb);
    if (context == nullptr) {
        gfree(pixels);
        return 1;
    }
    if (UEnv::GetOSVersion() > 100399) {
        CGContextSetAllowsAntialiasing(context, false);
    } else {
        CGContextSetShouldAntialias(context, false);
    }
    CGContextScaleCTM(context, scale, scale);
    cellContext = context;
    cellPixels = pixels;
    cellWidth = width;
    cellHeight = height;
    return 0;
}

void Gfx::endRegistrationPattern()
{
    if (cellContext != nullptr) {
        CGContextRelease(cellContext);
        cellContext = nullptr;
    }
    if (cellPixels != nullptr) {
        gfree(cellPixels);
        cellPixels = nullptr;
    }
}

void Gfx::doPathPattern(GfxState* st, short paintMode)
{
    if (cellContext == nullptr) {
        return;
    }
    cellMask = 0;
    CGContextSetLineWidth(cellContext, st->lineWidth);
    // The colour's first three components as red, green and blue, whatever its space.
    const GfxColor& c = paintMode == 0 ? st->strokeColor : st->fillColor;
    const double r = c.c[0] / 65536.0, g = c.c[1] / 65536.0, b = c.c[2] / 65536.0;
    if (paintMode == 0) {
        CGContextSetRGBStrokeColor(cellContext, r, g, b, 1);
    } else {
        CGContextSetRGBFillColor(cellContext, r, g, b, 1);
    }
    GfxPath* path = st->path;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        const int n = sub->getNumPoints();
        if (n <= 0) {
            continue;
        }
        CGContextBeginPath(cellContext);
        CGContextMoveToPoint(cellContext, sub->getX(0), sub->getY(0));
        for (int j = 1; j < n;) {
            if (sub->getCurve(j) && j + 2 < n) {
                CGContextAddCurveToPoint(cellContext, sub->getX(j), sub->getY(j), sub->getX(j + 1),
                                         sub->getY(j + 1), sub->getX(j + 2), sub->getY(j + 2));
                j += 3;
            } else {
                CGContextAddLineToPoint(cellContext, sub->getX(j), sub->getY(j));
                ++j;
            }
        }
        if (sub->isClosed()) {
            CGContextClosePath(cellContext);
        }
        if (paintMode == 0) {
            CGContextStrokePath(cellContext);
        } else if (paintMode == 2) {
            CGContextEOFillPath(cellContext);
        } else {
            CGContextFillPath(cellContext);
        }
    }
    CGContextFlush(cellContext);
}

void Gfx::setCellDash(GfxState* st)
{
    if (cellContext == nullptr) {
        return;
    }
    const int count = st->lineDash != nullptr ? st->lineDashLength : 0;
    std::vector<CGFloat> lengths(st->lineDash, st->lineDash + count);
    CGContextSetLineDash(cellContext, st->lineDashStart, lengths.data(), lengths.size());
}

void Gfx::doImagePattern(GfxState* /*st*/, Object* /*ref*/, PDFStream* str, int width, int height,
                         GfxImageColorMap* colorMap, int* /*maskColors*/, int /*inlineImg*/,
                         int /*role*/)
{
    if (cellContext == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const uint64_t bytes = uint64_t(height) * 24u * ((uint64_t(width) + 7) / 8);
    if (bytes > kCellMaxSampleBytes) {
        return;
    }
    str->reset();
    auto* rgb = static_cast<uint8_t*>(gmalloc(static_cast<int>(bytes)));
    {
        ImageStream samples(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
        samples.Reset();
        unsigned char pixel[gfxColorMaxComps];
        uint8_t* dst = rgb;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, dst += 3) {
                std::memset(pixel, 0, sizeof(pixel));
                samples.GetPixel(pixel);
                GfxRGB c;
                colorMap->getRGB(pixel, &c);
                dst[0] = to_byte(c.r);
                dst[1] = to_byte(c.g);
                dst[2] = to_byte(c.b);
            }
        }
    }
    const bool providerFrees = UEnv::GetOSVersion() > 100899;
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, rgb, size_t(bytes), providerFrees ? DataProviderReleaseDataCallback : nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = provider != nullptr
                           ? CGImageCreate(size_t(width), size_t(height), 8, 24, 3 * size_t(width),
                                           space, kCGImageAlphaNone, provider, nullptr, false,
                                           kCGRenderingIntentDefault)
                           : nullptr;
    CGColorSpaceRelease(space);
    draw_over_cell(cellContext, image, width, height, cellWidth, cellHeight);
    if (provider != nullptr) {
        CGDataProviderRelease(provider);
    }
    if (!providerFrees || provider == nullptr) {
        gfree(rgb);
    }
    CGContextFlush(cellContext);
}

void Gfx::doMaskImagePatternType1(GfxState* /*st*/, PDFStream* str, int width, int height,
                                  int invert, int /*inlineImg*/)
{
    if (cellContext == nullptr) {
        return;
    }
    std::vector<uint8_t> mask;
    if (!read_cell_mask(str, width, height, invert, cellWidth, cellHeight, &mask)) {
        return;
    }
    const size_t pixels = size_t(cellWidth) * size_t(cellHeight);
    std::vector<uint8_t> rgba(pixels * 4);
    // Components beyond 0..1 (a document's sc operands) are held to a byte.
    auto component = [](double v) {
        return static_cast<uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255);
    };
    const uint8_t paint[4] = {component(cellMaskColor[0]), component(cellMaskColor[1]),
                              component(cellMaskColor[2]), 255};
    const uint8_t blank[4] = {255, 255, 255, 0};
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&rgba[i * 4], mask[i] != 0 ? paint : blank, 4);
    }
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, rgba.data(), rgba.size(), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = provider != nullptr
                           ? CGImageCreate(size_t(cellWidth), size_t(cellHeight), 8, 32,
                                           4 * size_t(cellWidth), space, kCGImageAlphaLast,
                                           provider, nullptr, false, kCGRenderingIntentDefault)
                           : nullptr;
    CGColorSpaceRelease(space);
    draw_over_cell(cellContext, image, width, height, cellWidth, cellHeight);
    if (provider != nullptr) {
        CGDataProviderRelease(provider);
    }
    CGContextFlush(cellContext);
}

void Gfx::doMaskImagePattern(GfxState* /*st*/, PDFStream* str, int width, int height, int invert,
                             int /*inlineImg*/)
{
    if (cellContext == nullptr) {
        return;
    }
    std::vector<uint8_t> mask;
    if (!read_cell_mask(str, width, height, invert, cellWidth, cellHeight, &mask)) {
        return;
    }
    // The device reads the start of the cell as a one-byte mask because of the flag.
    cellMask = 1;
    std::memcpy(cellPixels, mask.data(), mask.size());
    CGContextFlush(cellContext);
}

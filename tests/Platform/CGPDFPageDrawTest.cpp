// A PDF page drawn into a bitmap context lands where the context's transform puts the page's
// own coordinates, at the context's resolution, and leaves what the page does not paint alone.
#include "PDFTestWriter.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGPDFDocument.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* mediaBox;
    const char* content;       // a red rectangle, in page coordinates
    double scale, tx, ty;      // the context's transform: scale, then translate
    int insideX, insideY;      // device pixels (y up) inside the rectangle
    int outsideX, outsideY;    // and beside it
};

TEST(PDFPageDrawing, PagesLandWhereTheTransformPutsThem)
{
    const Case cases[] = {
        {"[0 0 100 50]", "1 0 0 rg 10 10 20 10 re f", 2, 0, 0, 40, 30, 100, 80},
        {"[0 0 100 50]", "1 0 0 rg 10 10 20 10 re f", 1, 0, 0, 20, 15, 50, 15},
        // A media box away from the origin: the page's coordinates still hold.
        {"[50 50 150 100]", "1 0 0 rg 60 60 20 10 re f", 2, -100, -100, 40, 30, 100, 80},
    };
    for (const Case& c : cases) {
        const std::string bytes = kv_test::PDFTestWriter::SimpleDocument(
            {std::string("/MediaBox ") + c.mediaBox}, {c.content});
        CGDataProviderRef provider =
            CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
        CGPDFDocumentRef document = CGPDFDocumentCreateWithProvider(provider);
        CGDataProviderRelease(provider);
        ASSERT_NE(document, nullptr);
        CGPDFPageRef page = CGPDFDocumentGetPage(document, 1);
        ASSERT_NE(page, nullptr);
        constexpr size_t kW = 200, kH = 100;
        std::vector<uint8_t> pixels(kW * kH * 4, 0);
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        CGContextRef ctx = CGBitmapContextCreate(pixels.data(), kW, kH, 8, kW * 4, space,
                                                 kCGImageAlphaPremultipliedLast);
        CGColorSpaceRelease(space);
        CGContextTranslateCTM(ctx, c.tx, c.ty);
        CGContextScaleCTM(ctx, c.scale, c.scale);
        CGContextDrawPDFPage(ctx, page);
        CGContextRelease(ctx);
        CGPDFDocumentRelease(document);
        auto at = [&](int x, int y) { return &pixels[((kH - 1 - size_t(y)) * kW + size_t(x)) * 4]; };
        const uint8_t* in = at(c.insideX, c.insideY);
        EXPECT_EQ(in[0], 255) << c.mediaBox << " x" << c.scale;
        EXPECT_EQ(in[1], 0) << c.mediaBox << " x" << c.scale;
        EXPECT_EQ(in[3], 255) << c.mediaBox << " x" << c.scale;
        // Beside the rectangle the page paints nothing: the context stays transparent.
        EXPECT_EQ(at(c.outsideX, c.outsideY)[3], 0) << c.mediaBox << " x" << c.scale;
        // The rectangle's edges at this resolution: 2 px inside its corner is red, 2 px
        // outside is not.
        const int x0 = int(c.insideX - 10 * c.scale), y0 = int(c.insideY - 5 * c.scale);
        EXPECT_EQ(at(x0 + 2, y0 + 2)[0], 255) << c.mediaBox << " x" << c.scale;
        EXPECT_EQ(at(x0 - 2, y0 - 2)[3], 0) << c.mediaBox << " x" << c.scale;
    }
}

}  // namespace

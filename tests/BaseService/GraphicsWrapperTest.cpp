// Bitmap contexts with pixel memory of their own, in rows padded to 16 bytes and made
// transparent; print rectangles scaled by ratios.
#include "CCGBitmapContext.h"
#include "CCGColorSpace.h"
#include "CPMRect.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(GraphicsWrappers, BitmapContextsPadTheirRowsAndStartTransparent)
{
    struct Case {
        uint32_t width, height;
        bool ownSpace;
        OSStatus status;
        size_t rowBytes;
        uint32_t size;
    };
    const Case cases[] = {
        {10, 3, false, 0, 48, 144},  // 40 bytes a row is no multiple of 16
        {4, 4, true, 0, 16, 64},
        {0, 10, false, -108, 0, 0},
        {10, 0, false, -108, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.height);
        CCGColorSpace space;
        ASSERT_EQ(space.CreateDeviceRGB(), 0);
        CCGBitmapContext bitmap;
        ASSERT_EQ(bitmap.CreateARGB(c.width, c.height, kCGImageAlphaPremultipliedFirst, 8,
                                    c.ownSpace ? &space : nullptr),
                  c.status);
        if (c.status != 0) {
            EXPECT_FALSE(bitmap.IsValid());
            continue;
        }
        EXPECT_EQ(bitmap.GetBytesPerRow(), c.rowBytes);
        EXPECT_EQ(bitmap.GetSize(), c.size);
        const auto* bytes = static_cast<const uint8_t*>(bitmap.GetData());
        for (uint32_t i = 0; i < c.size; ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
    }
    // A detached buffer outlives the context it was drawn by.
    CCGBitmapContext bitmap;
    ASSERT_EQ(bitmap.CreateARGB(4, 4, kCGImageAlphaPremultipliedFirst, 8, nullptr), 0);
    void* pixels = bitmap.DetachBuffer();
    bitmap.Release();
    ASSERT_NE(pixels, nullptr);
    std::free(pixels);
}

TEST(GraphicsWrappers, PrintRectanglesScaleByRatios)
{
    CPMRect r;
    r.SetRect(10, 20, 30, 40);
    r.RatioRect(2, 0.5);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right, 60);
    EXPECT_EQ(r.bottom, 20);
    EXPECT_EQ(r.Width(), 40);
    EXPECT_EQ(r.Height(), 10);
}

}  // namespace

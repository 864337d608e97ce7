// Data providers that hand their bytes back when the platform lets go of them; images made
// over bitmap contexts, from PNG data and from other images; image files written as PNG with
// full quality by default, for the owner only and never through a link.
#include "CCFDictionary.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CCGBitmapContext.h"
#include "CCGColorSpace.h"
#include "CCGDataProvider.h"
#include "CCGImage.h"
#include "CCGImageDestination.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Kept apart from the provider so that the record can still be read once the provider is gone. The
// counter would show a second release as 2.
struct Released {
    int calls = 0;
    const void* data = nullptr;
    size_t size = 0;
};

// Records the callback that reports the end of the platform's use of the bytes. The log is
// borrowed and must outlive the provider and whatever still holds its data, because the callback
// can come well after Release.
class RecordingProvider : public CCGDataProvider {
public:
    explicit RecordingProvider(Released* log) : mLog(log) {}
    OSStatus OnReleaseData(const void* data, size_t size) override
    {
        ++mLog->calls;
        mLog->data = data;
        mLog->size = size;
        return -50;  // a failure here is swallowed
    }

private:
    Released* mLog;
};

// The image's pixel (x, y) as straight RGBA.
std::vector<int> pixel(CGImageRef image, size_t x, size_t y)
{
    // Four bytes a pixel and no padding between rows: in an image 4 wide, pixel (3, 1) starts at
    // (1 * 4 + 3) * 4 = 28. Nothing checks the range, so x and y must lie inside the image.
    const uint8_t* p = KVCGImageGetRGBA(image) + (y * CGImageGetWidth(image) + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// A 4 x 2 context: red on the left half, blue on the right, opaque.
void paint(CCGBitmapContext* bitmap)
{
    // ASSERT works only in functions returning void. A failure here ends paint but not the test
    // that called it.
    ASSERT_EQ(bitmap->CreateARGB(4, 2, kCGImageAlphaPremultipliedFirst, 8, nullptr), 0);
    ASSERT_EQ(bitmap->SetRGBFillColor(1, 0, 0, 1), 0);
    // Both rectangles span the full height, so the colour depends on x alone and the tests need
    // not care which row comes first.
    CGContextFillRect(*bitmap, CGRectMake(0, 0, 2, 2));
    ASSERT_EQ(bitmap->SetRGBFillColor(0, 0, 1, 1), 0);
    CGContextFillRect(*bitmap, CGRectMake(2, 0, 2, 2));
}

std::string temp_path(const char* name)
{
    // The process id keeps runs at the same time apart; leftovers under the same name are removed
    // by the test before use.
    return "/tmp/kv-image-wrapper-" + std::to_string(getpid()) + "-" + name;
}

OSStatus file_url(const std::string& path, CCFURL* url)
{
    CCFString text;
    const OSStatus status = text.Create(path.c_str());
    return status != 0 ? status
                       : url->CreateFromFileSystem(text, nullptr, false, kCFURLPOSIXPathStyle);
}

}  // namespace

TEST(ImageWrappers, ProvidersHandTheirBytesBackWhenThePlatformLetsGo)
{
    // The callback must return this very address, so the bytes have to stay valid until then.
    // Sixteen bytes are just enough for the image below: 2 rows of 8.
    static const uint8_t bytes[16] = {};
    Released log;
    {
        RecordingProvider provider(&log);
        ASSERT_EQ(provider.CreateWithData(bytes, sizeof bytes), 0);
        // A count taken directly from the platform, which the wrapper's Release does not touch.
        CGDataProviderRef extra = CGDataProviderRetain(provider);
        provider.Release();
        EXPECT_FALSE(provider.IsValid());
        EXPECT_EQ(log.calls, 0) << "another count still holds the bytes";
        // An image keeps the provider it was made from.
        CGImageRef image = CGImageCreate(2, 2, 8, 32, 8, nullptr, kCGImageAlphaNoneSkipLast,
                                         extra, nullptr, false, kCGRenderingIntentDefault);
        ASSERT_NE(image, nullptr);
        // From here the image alone keeps the provider alive. Releasing the image ends the chain,
        // and the callback comes within that call.
        CGDataProviderRelease(extra);
        EXPECT_EQ(log.calls, 0);
        CGImageRelease(image);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.data, bytes);
        EXPECT_EQ(log.size, sizeof bytes);
    }
    // The wrapper's destructor has run by now and must not report the bytes a second time.
    EXPECT_EQ(log.calls, 1);
    CCGDataProvider plain;
    EXPECT_EQ(plain.CreateWithData(nullptr, 8), -50);
    EXPECT_FALSE(plain.IsValid());
}

TEST(ImageWrappers, ImagesFromContextsDataAndOtherImages)
{
    CCGBitmapContext bitmap;
    paint(&bitmap);
    CCGImage image;
    ASSERT_EQ(image.Create(bitmap, false, nullptr, false, kCGRenderingIntentDefault), 0);
    ASSERT_EQ(CGImageGetWidth(image), 4u);
    ASSERT_EQ(CGImageGetHeight(image), 2u);
    EXPECT_EQ(pixel(image, 0, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 3, 0), (std::vector<int>{0, 0, 255, 255}));

    CCGImage copy;
    ASSERT_EQ(copy.CreateWithBitmapContext(bitmap), 0);
    EXPECT_EQ(pixel(copy, 3, 1), (std::vector<int>{0, 0, 255, 255}));

    CCGImage part;
    // The cut takes columns 1 and 2, one on each side of the colour border: red becomes x 0 and
    // blue x 1 of the new image.
    ASSERT_EQ(part.CreateWithImageInRect(image, CGRectMake(1, 0, 2, 2)), 0);
    ASSERT_EQ(CGImageGetWidth(part), 2u);
    EXPECT_EQ(pixel(part, 0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(part, 1, 0), (std::vector<int>{0, 0, 255, 255}));
    // The rectangle lies wholly outside the 4 x 2 image. The failure also clears the part that the
    // wrapper held before.
    EXPECT_EQ(part.CreateWithImageInRect(image, CGRectMake(10, 10, 2, 2)), -50);
    EXPECT_FALSE(part.IsValid());

    // Red keyed out; blue stays.
    const CGFloat red[6] = {250, 255, 0, 5, 0, 5};
    CCGImage keyed;
    // The six numbers are a low and a high bound for each component. Red at 255, 0, 0 lies within
    // 250-255, 0-5 and 0-5 and turns transparent; blue at 0, 0, 255 already misses the first
    // range.
    ASSERT_EQ(keyed.CreateWithMaskingColor(image, red), 0);
    EXPECT_EQ(pixel(keyed, 0, 0)[3], 0);
    EXPECT_EQ(pixel(keyed, 3, 0)[3], 255);

    // A 2 x 1 stencil that paints on its left sample shows the left half only.
    static const uint8_t stencil[1] = {0x40};  // 0 1: sample 0 paints
    CCGDataProvider stencilData;
    ASSERT_EQ(stencilData.CreateWithData(stencil, 1), 0);
    CCGImage mask;
    // One bit a sample and one byte a row, so the top two bits of the single byte are the whole
    // picture.
    ASSERT_EQ(mask.Create(2, 1, 1, 1, 1, nullptr, kCGImageAlphaNone, stencilData, true, nullptr,
                          false, kCGRenderingIntentDefault),
              0);
    CCGImage masked;
    // The stencil is stretched over the image: sample 0 covers columns 0 and 1, sample 1 covers
    // columns 2 and 3. Columns 1 and 2 are checked because they meet at that border.
    ASSERT_EQ(masked.CreateWithMask(image, mask), 0);
    EXPECT_EQ(pixel(masked, 1, 0)[3], 255);
    EXPECT_EQ(pixel(masked, 2, 0)[3], 0);

    CCGColorSpace grey;
    grey.Attach(CGColorSpaceCreateDeviceGray(), false);
    CCGImage recoloured;
    ASSERT_EQ(recoloured.CreateWithColorSpace(image, grey), 0);
    // Compares pointers: the new image must refer to this same colour space object, not just to an
    // equal one.
    EXPECT_EQ(CGImageGetColorSpace(recoloured), CGColorSpaceRef(grey));

    // A layout the platform does not make, and an unknown data type, empty the wrapper.
    EXPECT_EQ(image.Create(4, 2, 16, 64, 32, nullptr, kCGImageAlphaNone, stencilData, false,
                           nullptr, false, kCGRenderingIntentDefault),
              -50);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.CreateWithDataProvider(2, stencilData, nullptr, false,
                                           kCGRenderingIntentDefault),
              -50);
    // The type is known this time, but the single stencil byte is not a PNG, so the content is
    // what fails.
    EXPECT_EQ(image.CreateWithDataProvider(CCGImage::kPNGData, stencilData, nullptr, false,
                                           kCGRenderingIntentDefault),
              -50);
}

TEST(ImageWrappers, DestinationsWritePNGWithFullQualityByDefault)
{
    CCGImageDestination destination;
    CCFDictionary defaults;
    ASSERT_EQ(destination.CreateDefaultPropertiesDic(&defaults), 0);
    // The number is borrowed from the dictionary: it is not released here and is good only while
    // defaults holds it.
    CFNumberRef quality = static_cast<CFNumberRef>(CFDictionaryGetValue(
        static_cast<CFDictionaryRef>(defaults.GetTypeRef()),
        kCGImageDestinationLossyCompressionQuality));
    ASSERT_NE(quality, nullptr);
    double value = 0;
    ASSERT_TRUE(CFNumberGetValue(quality, kCFNumberDoubleType, &value));
    EXPECT_EQ(value, 1.0);

    CCGBitmapContext bitmap;
    paint(&bitmap);
    CCGImage image;
    ASSERT_EQ(image.Create(bitmap, false, nullptr, false, kCGRenderingIntentDefault), 0);
    const std::string path = temp_path("page.png");
    std::remove(path.c_str());
    CCFURL url;
    ASSERT_EQ(file_url(path, &url), 0);
    EXPECT_EQ(destination.Finalize(), -50) << "nothing held";
    ASSERT_EQ(destination.CreateWithURL(url, CFSTR("public.png"), 1, nullptr), 0);
    EXPECT_EQ(destination.AddImage(image, nullptr), 0);
    // Finalize writes the file and ends the destination, which is why the next call fails just
    // like the one made before anything was created.
    ASSERT_EQ(destination.Finalize(), 0);
    EXPECT_EQ(destination.Finalize(), -50) << "a destination is written once";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The file reads back as the same pixels.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    CCGDataProvider data;
    // The string is declared before the provider and the image, so it outlives both while they use
    // its bytes.
    ASSERT_EQ(data.CreateWithData(png.data(), png.size()), 0);
    CCGImage back;
    ASSERT_EQ(back.CreateWithDataProvider(CCGImage::kPNGData, data, nullptr, false,
                                          kCGRenderingIntentDefault),
              0);
    ASSERT_EQ(CGImageGetWidth(back), 4u);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 4; ++x) {
            // PNG loses nothing, so the pixels can be compared exactly.
            EXPECT_EQ(pixel(back, x, y), pixel(image, x, y)) << x << ", " << y;
        }
    }

    // A type that is not written, and a planted link, write nothing.
    CCGImageDestination other;
    EXPECT_EQ(other.CreateWithURL(url, CFSTR("com.example.none"), 1, nullptr), -50);
    EXPECT_FALSE(other.IsValid());
    const std::string target = temp_path("target.png");
    std::remove(target.c_str());
    // The link dangles on purpose: the target was just removed, so a write that followed the link
    // would create it and the access check below would find it.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    {
        CCGImageDestination linked;
        ASSERT_EQ(linked.CreateWithURL(url, CFSTR("public.png"), 1, nullptr), 0);
        EXPECT_EQ(linked.AddImage(image, nullptr), 0);
        // Creating the destination and adding the image both succeed; the link is refused only
        // here, so this status is the one a caller must not ignore.
        EXPECT_EQ(linked.Finalize(), -50);
    }
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    std::remove(path.c_str());
}

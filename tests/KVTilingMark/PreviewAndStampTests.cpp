// Camouflage pictures by menu ID from the staged list, the trust-mark preview, and picture
// stamps from PNG, JPEG and PDF files, drawn into real bitmap contexts.
#include "CamouflagePictures.h"
#include "MarkText.h"
#include "PDFTestWriter.h"
#include "TMTestSupport.h"

#include <CoreGraphics/CGImage.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>

int32_t getImage(uint8_t* pixels, const char* path, uint32_t width, uint32_t height);

namespace {

struct Canvas {
    size_t width, height;
    int channels;
    std::vector<uint8_t> pixels;  // top row first
    CGContextRef ctx;
    Canvas(size_t w, size_t h, int ch) : width(w), height(h), channels(ch), pixels(w * h * ch, 255)
    {
        CGColorSpaceRef space = ch == 1 ? CGColorSpaceCreateDeviceGray() : CGColorSpaceCreateDeviceRGB();
        ctx = CGBitmapContextCreate(pixels.data(), w, h, 8, w * ch, space,
                                    ch == 1 ? kCGImageAlphaNone : kCGImageAlphaPremultipliedLast);
        CGColorSpaceRelease(space);
    }
    ~Canvas() { CGContextRelease(ctx); }
    // y up from the bottom row, as the context sees it.
    const uint8_t* At(size_t x, size_t yUp) const
    {
        return &pixels[((height - 1 - yUp) * width + x) * size_t(channels)];
    }
};

void write_png(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(&rgba[y * w * 4]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_jpeg(const std::string& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t x = 0; x < w; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    while (c.next_scanline < h) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

_TilingSecurityInfo Record()
{
    _TilingSecurityInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.fontName, "Helvetica");
    info.fontSize = 20;
    info.alpha = 1;
    info.stringEncoding = kCFStringEncodingUTF8;
    return info;
}

}  // namespace

TEST(Camouflage, DrawsTheListedPictureOrNothing)
{
    const tm_resources::Camouflage c = tm_resources::CamouflagePictures()[2];
    Canvas canvas(c.width, c.height, 1);
    ASSERT_EQ(getCamouflageImage(canvas.ctx, uint16_t(c.menuID), float(c.width), float(c.height)), 0);
    EXPECT_EQ(canvas.pixels, c.grey) << "drawn one to one, top row first";

    Canvas untouched(16, 16, 1);
    EXPECT_EQ(getCamouflageImage(untouched.ctx, 99, 16, 16), -1);
    EXPECT_TRUE(std::all_of(untouched.pixels.begin(), untouched.pixels.end(),
                            [](uint8_t v) { return v == 255; }));

    // A short picture file reads as black beyond its end; a missing one is refused.
    tm_test::TempDir dir;
    const std::string path = dir.Path("short.raw");
    tm_resources::WriteFile(path, "\x10\x20\x30", 3);
    std::vector<uint8_t> pixels(8, 0xEE);
    ASSERT_EQ(getImage(pixels.data(), path.c_str(), 4, 2), 0);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0, 0, 0, 0}));
    EXPECT_EQ(getImage(pixels.data(), dir.Path("none.raw").c_str(), 4, 2), -1);
}

// Tiles of 100 x 50 over 250 x 120: 3 rows of 3, so the tint reaches every corner.
TEST(TrustMarkPreview, TilesCoverTheAreaAndTheRecordIsKept)
{
    Canvas canvas(250, 120, 4);
    MarkStringNode node{};
    std::strcpy(node.text, "KV");
    _TilingSecurityInfo info = Record();
    info.arrangement = 2;
    info.drawRect = {0, 0, 250, 120};
    info.tileRect = {0, 0, 100, 50};
    info.colorCode = 2;  // blue tint
    info.alpha = 0.5f;
    info.angle = 20;
    info.stringCount = 1;
    info.strings = &node;
    info.previewStyle = 1;
    const _TilingSecurityInfo before = info;
    ASSERT_EQ(drawTilingTrustMarkToPDE(canvas.ctx, &info), 0);
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
    for (auto [x, y] : {std::pair<size_t, size_t>{245, 2}, {5, 2}, {245, 117}, {120, 60}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const uint8_t* p = canvas.At(x, y);
        EXPECT_LT(p[0], 250) << "tinted";
        EXPECT_GT(p[2], p[0]) << "blue";
    }
    // The mark itself is white in this style: somewhere the text lifts the tint back.
    size_t white = 0;
    for (size_t y = 0; y < 120; ++y)
        for (size_t x = 0; x < 250; ++x) white += canvas.At(x, y)[0] > 180 ? 1 : 0;
    EXPECT_GT(white, 0u);
}

TEST(PictureStamp, TilesThePictureRotatedOrNot)
{
    tm_test::TempDir dir;
    // A 64 x 64 red picture with one blue pixel at its top left.
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (size_t k = 0; k < 64 * 64; ++k) {
        rgba[4 * k] = 255, rgba[4 * k + 1] = 0, rgba[4 * k + 2] = 0, rgba[4 * k + 3] = 255;
    }
    rgba[0] = 0, rgba[2] = 255;
    const std::string png = dir.Path("stamp.png");
    write_png(png, 64, 64, rgba);

    _TilingSecurityInfo info = Record();
    info.markKind = 5;
    std::strcpy(info.imagePath, png.c_str());
    info.drawRect = {0, 0, 300, 400};
    info.imageRect = {0, 0, 64, 64};
    info.arrangement = 1;
    Canvas canvas(300, 400, 4);
    securityTipe = 1;
    ASSERT_EQ(drawTilingStampMark(canvas.ctx, &info), 0);
    ASSERT_NE(info.stampBitmap, nullptr);
    // D = 500: the stamp bitmap holds 8 x 8 pictures from its top left corner.
    const uint8_t* stamp = static_cast<const uint8_t*>(info.stampBitmap);
    auto px = [&](size_t x, size_t yTop) { return stamp + (yTop * 500 + x) * 4; };
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(px(64 * k, 0)[2], 255) << "blue corner of picture " << k;
        EXPECT_EQ(px(64 * k + 1, 0)[0], 255);
        EXPECT_EQ(px(0, 64 * k)[2], 255);
    }
    // Drawn at (-m, -o) = (-100, -50) after the move by (m mod 64, -(o mod 64)) = (36, -50):
    // the stamp spans x from -64 and y up to the page's top, so picture corners fall on the
    // page's top row at x = 0, 64, ...
    for (size_t x : {0, 64, 128}) {
        EXPECT_EQ(canvas.At(x, 399)[2], 255) << x;
        EXPECT_EQ(canvas.At(x, 399)[0], 0) << x;
        EXPECT_EQ(canvas.At(x + 1, 399)[0], 255) << x;
    }
    std::free(info.stampBitmap);

    // Turned: still a full stamp, the picture's red everywhere in the middle.
    info.angle = 30;
    info.stampBitmap = nullptr;
    Canvas turned(300, 400, 4);
    ASSERT_EQ(drawTilingStampMark(turned.ctx, &info), 0);
    EXPECT_EQ(turned.At(150, 200)[0], 255);
    EXPECT_LT(turned.At(150, 200)[1], 20);
    std::free(info.stampBitmap);

    // A missing picture: -100, the stamp bitmap stays white.
    std::strcpy(info.imagePath, dir.Path("missing.png").c_str());
    info.stampBitmap = nullptr;
    Canvas blank(300, 400, 4);
    EXPECT_EQ(drawTilingStampMark(blank.ctx, &info), -100);
    ASSERT_NE(info.stampBitmap, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(info.stampBitmap)[1], 255);
    std::free(info.stampBitmap);
}

// JPEG pictures stamp the same way; files that are not of their kind report -100.
TEST(PictureStamp, JpegPicturesAndUnreadableKinds)
{
    tm_test::TempDir dir;
    const std::string jpg = dir.Path("stamp.jpg");
    write_jpeg(jpg, 40, 30, 0, 200, 0);
    _TilingSecurityInfo info = Record();
    info.markKind = 6;
    std::strcpy(info.imagePath, jpg.c_str());
    info.drawRect = {0, 0, 120, 90};
    info.imageRect = {0, 0, 40, 30};
    info.alpha = 1;
    Canvas canvas(120, 90, 4);
    ASSERT_EQ(drawTilingStampMark(canvas.ctx, &info), 0);
    EXPECT_NEAR(canvas.At(60, 45)[1], 200, 6);
    EXPECT_LT(canvas.At(60, 45)[0], 10);
    std::free(info.stampBitmap);

    for (uint32_t kind : {4u, 5u}) {  // a JPEG file read as PNG, and a PDF page
        info.markKind = kind;
        info.stampBitmap = nullptr;
        EXPECT_EQ(drawTilingStampMark(canvas.ctx, &info), -100) << kind;
        std::free(info.stampBitmap);
    }
}

// The first page of a PDF file is the picture, drawn at its media box size the right way up:
// a green 40 x 30 page with a blue square in its top left corner, tiled over a 120 x 90 area.
TEST(PictureStamp, FirstPageOfAPdfFile)
{
    tm_test::TempDir dir;
    const std::string pdf = dir.Path("stamp.pdf");
    ASSERT_TRUE(kv_test::WriteFile(
        pdf, kv_test::PDFTestWriter::SimpleDocument(
                 {"/MediaBox [0 0 40 30]", "/MediaBox [0 0 40 30]"},
                 {"0 0.8 0 rg 0 0 40 30 re f 0 0 1 rg 0 20 10 10 re f",
                  "1 0 0 rg 0 0 40 30 re f"})));
    _TilingSecurityInfo info = Record();
    info.markKind = 4;
    std::strcpy(info.imagePath, pdf.c_str());
    info.drawRect = {0, 0, 120, 90};
    info.imageRect = {0, 0, 40, 30};
    info.alpha = 1;
    Canvas canvas(120, 90, 4);
    ASSERT_EQ(drawTilingStampMark(canvas.ctx, &info), 0);
    std::free(info.stampBitmap);
    // D = 150, m = 15, o = 30: a picture's top left corner falls on the area's top left, and
    // the pictures repeat every 40 across and every 30 down.
    for (size_t x : {0, 40, 80}) {
        for (size_t top : {89, 59, 29}) {
            const uint8_t* corner = canvas.At(x + 4, top - 4);
            EXPECT_LT(corner[0], 30) << x << "," << top;
            EXPECT_LT(corner[1], 30) << x << "," << top;
            EXPECT_GT(corner[2], 220) << x << "," << top;
            const uint8_t* body = canvas.At(x + 25, top - 15);
            EXPECT_LT(body[0], 30) << x << "," << top;
            EXPECT_NEAR(body[1], 204, 8) << x << "," << top;
            EXPECT_LT(body[2], 30) << x << "," << top;
        }
    }

    // Files that hold no document or no page: -100, and the stamp stays white.
    const std::string noPages =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    const std::string whole = kv_test::ReadFile(pdf);
    for (const std::string& bytes :
         {std::string("%PDF-1.4\n\x01\x02 damaged beyond repair"), whole.substr(0, 9), noPages}) {
        const std::string path = dir.Path("damaged.pdf");
        ASSERT_TRUE(kv_test::WriteFile(path, bytes));
        std::strcpy(info.imagePath, path.c_str());
        info.stampBitmap = nullptr;
        Canvas blank(120, 90, 4);
        EXPECT_EQ(drawTilingStampMark(blank.ctx, &info), -100) << bytes.size();
        ASSERT_NE(info.stampBitmap, nullptr);
        EXPECT_EQ(static_cast<const uint8_t*>(info.stampBitmap)[1], 255);
        EXPECT_EQ(blank.At(60, 45)[1], 255);
        std::free(info.stampBitmap);
    }
}

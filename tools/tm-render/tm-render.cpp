// Draws the tiling-mark library's marks into PNG files, for people and tests to look at:
//   tm-render <folder> [text] [angle] [picture]
// writes <folder>/trust.png (a trust-mark tile, the mask picture of a tint block),
// <folder>/tint.png (the tint block screened from that mask and the first camouflage picture
// with the staged ticket) and <folder>/stamp.png (a red text stamp over a page area); with a
// picture (.pdf: its first page, .png or .jpg), also <folder>/picture-stamp.png, that picture
// stamped over a page area at half opacity.
#include "KVTilingMark.h"
#include "TilingSecurityInfo.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Absolute paths into the installed printer software: the tint block step takes its ticket and
// camouflage from there, not from the output folder.
constexpr const char* kTicket =
    "/Library/Printers/KOLVA/InkjetPrinter2/TMRes/KVTilingMarkResource.bundle/Contents/"
    "Resources/Ticket.plist";
constexpr const char* kCamouflage =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/"
    "Camouflage1.raw";
// The raw file carries no size of its own that is read here, so this constant fixes the layout:
// 256 rows of 256 bytes, 65536 in all.
constexpr uint32_t kCamouflageSide = 256;

// Takes packed rows of width * channels bytes. One channel means grey and any other number is
// written as RGBA, so callers pass 1 or 4.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               int channels)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Errors raised by later libpng calls return to this line through longjmp, and both structures
    // and the file are released here.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * width * channels));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// Shared by the tint block callbacks, which receive it as their user pointer: two of them read the
// mask and camouflage, one appends to image. It must stay alive until the run has finished.
struct TintJob {
    std::vector<uint8_t> mask;  // grey
    uint32_t maskWidth = 0;
    std::vector<uint8_t> camouflage;
    std::vector<uint8_t> image;  // packed 1-bit rows, joined
};

// Returns a pointer into the mask without copying, so the vector must not be resized while the
// library is running. Row 2 of a 512-wide mask starts at byte 1024.
const uint8_t* mask_line(uint32_t row, void* user)
{
    TintJob* job = static_cast<TintJob*>(user);
    return job->mask.data() + size_t(row) * job->maskWidth;
}
const uint8_t* camouflage_line(uint32_t row, void* user)
{
    return static_cast<TintJob*>(user)->camouflage.data() + size_t(row) * kCamouflageSide;
}
int open_out(uint32_t, uint32_t, void*, void*) { return 0; }
int write_out(const uint8_t* data, uint32_t bytes, uint32_t, uint32_t, void* user)
{
    TintJob* job = static_cast<TintJob*>(user);
    // Pieces are joined in the order they arrive and their position numbers are ignored. The
    // unpacking in main depends on that order, with rows following each other without gaps.
    job->image.insert(job->image.end(), data, data + bytes);
    return 0;
}
int close_out(void*) { return 0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [text] [angle] [picture]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const char* text = argc > 2 ? argv[2] : "COPY";
    const float angle = argc > 3 ? float(std::atof(argv[3])) : 30;

    // The trust-mark tile: black text on white.
    constexpr uint32_t kTile = 512;
    // All bytes 255 make opaque white paper. The context draws straight into this memory, so the
    // vector must keep its size while the context exists.
    std::vector<uint8_t> tile(size_t(kTile) * kTile * 4, 255);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef ctx = CGBitmapContextCreate(tile.data(), kTile, kTile, 8, kTile * 4, space,
                                             kCGImageAlphaPremultipliedLast);
    MarkStringNode node{};
    // The node starts zeroed and one byte is held back, so a text that is too long is cut but
    // still ends in a zero.
    std::strncpy(node.text, text, sizeof node.text - 1);
    _TilingSecurityInfo info{};
    info.arrangement = 2;
    info.markKind = 7;
    info.drawRect = {0, 0, double(kTile), double(kTile)};
    info.tileRect = {0, 0, double(kTile), double(kTile)};
    info.angle = angle;
    info.alpha = 1;
    info.lineSpace = 20;
    std::strcpy(info.fontName, "Helvetica-Bold");
    info.fontSize = 120;
    info.stringEncoding = kCFStringEncodingUTF8;
    info.stringCount = 1;
    info.strings = &node;
    const int32_t trust = drawTilingTrustMark(ctx, &info);
    CGContextRelease(ctx);
    if (trust != 0 || !write_png(folder + "/trust.png", tile.data(), kTile, kTile, 4)) {
        std::fprintf(stderr, "trust mark failed (%d)\n", trust);
        return 1;
    }

    // The tint block: the tile's grey as mask (text 0, paper 255), camouflage 1.
    TintJob job;
    job.maskWidth = kTile;
    // Black text on white has equal red, green and blue, so the first byte of each pixel serves as
    // its grey.
    for (size_t k = 0; k < size_t(kTile) * kTile; ++k) job.mask.push_back(tile[k * 4]);
    // Filled with zeros, which is also what the tint block gets if the camouflage file cannot be
    // opened; the program goes on in that case.
    job.camouflage.resize(size_t(kCamouflageSide) * kCamouflageSide);
    if (FILE* f = std::fopen(kCamouflage, "rb")) {
        (void)std::fread(job.camouflage.data(), 1, job.camouflage.size(), f);
        std::fclose(f);
    }
    _t_TBConfig cfg{};
    cfg.maskWidth = cfg.maskHeight = kTile;
    cfg.camouflageWidth = cfg.camouflageHeight = kCamouflageSide;
    cfg.inkIndex = 3;
    cfg.dataLevel = 100;
    const _t_TBcallbackFunctions cb{mask_line, camouflage_line, open_out, write_out, close_out,
                                    &job};
    _t_TBinfo tb{};
    int32_t status = alloc_TintBlock(kTicket);
    // Each step runs only if the one before it returned 0. The image size is asked for between
    // init and start, because the unpacking below needs the width, height and row length in tb.
    if (status == 0) status = init_TintBlock(&cfg, &cb);
    if (status == 0) {
        getImageInfo_TintBlock(&tb);
        status = start_TintBlock();
    }
    // Called on failure as well, before the status is looked at.
    free_TintBlock();
    release_TintBlock();
    if (status != 0) {
        std::fprintf(stderr, "tint block failed (%d)\n", status);
        return 1;
    }
    std::vector<uint8_t> grey(size_t(tb.width) * tb.height);
    // Turns packed bits into one byte per pixel, highest bit first and a set bit as black. Pixel x
    // = 10 lies in byte 1 under mask 0x80 >> 2 = 0x20.
    for (uint32_t y = 0; y < tb.height; ++y)
        for (uint32_t x = 0; x < tb.width; ++x)
            grey[size_t(y) * tb.width + x] =
                (job.image[size_t(y) * tb.rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    if (!write_png(folder + "/tint.png", grey.data(), tb.width, tb.height, 1)) {
        return 1;
    }

    // A red text stamp repeated over a page area.
    constexpr uint32_t kPageW = 800, kPageH = 600;
    std::vector<uint8_t> page(size_t(kPageW) * kPageH * 4, 255);
    ctx = CGBitmapContextCreate(page.data(), kPageW, kPageH, 8, kPageW * 4, space,
                                kCGImageAlphaPremultipliedLast);
    MarkStringNode second{};
    std::strcpy(second.text, "CONFIDENTIAL");
    // info.strings still points at node, so linking here makes a list of two: the text from the
    // command line, then this one. stringCount is raised to 2 below to match.
    node.next = &second;
    // info is used again, and what is not set here carries over from the trust mark, among them
    // markKind, tileRect and the string encoding.
    info.arrangement = 5;
    info.drawRect = {0, 0, double(kPageW), double(kPageH)};
    // Turned the opposite way from the trust mark: 30 degrees there is -30 here.
    info.angle = -angle;
    info.colorCode = 6;
    info.alpha = 0.6f;
    info.fontSize = 36;
    info.lineSpace = 30;
    info.alternateLines = 1;
    info.stringCount = 2;
    std::strcpy(info.fontName, "Times-Roman");
    const int32_t stamp = drawTilingStampMark(ctx, &info);
    CGContextRelease(ctx);
    if (stamp != 0 || !write_png(folder + "/stamp.png", page.data(), kPageW, kPageH, 4)) {
        std::fprintf(stderr, "stamp failed (%d)\n", stamp);
        CGColorSpaceRelease(space);
        return 1;
    }
    if (argc <= 4) {
        CGColorSpaceRelease(space);
        return 0;
    }

    // The picture stamp: the picture repeated, turned by the angle, at half opacity.
    const std::string picture = argv[4];
    // Compares the tail without regard to case, so "A.PDF" matches ".pdf". The length test comes
    // first, or a short name would make the pointer start before the text.
    const auto ends = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return picture.size() >= n && strcasecmp(picture.c_str() + picture.size() - n, tail) == 0;
    };
    // A path as long as the field is refused too, since the terminating zero needs a byte. The
    // memset below provides that zero, as memcpy copies the characters alone.
    if (picture.size() >= sizeof info.imagePath) {
        std::fprintf(stderr, "picture path too long\n");
        CGColorSpaceRelease(space);
        return 1;
    }
    // The page still holds the text stamp, so it is made white again before the picture is drawn.
    std::fill(page.begin(), page.end(), 255);
    ctx = CGBitmapContextCreate(page.data(), kPageW, kPageH, 8, kPageW * 4, space,
                                kCGImageAlphaPremultipliedLast);
    // The context keeps its own reference to the colour space, so this one can go now and the
    // exits below need not release it.
    CGColorSpaceRelease(space);
    // Any ending other than .pdf and .png is passed on as kind 6, the one meant for .jpg.
    info.markKind = ends(".pdf") ? 4 : ends(".png") ? 5 : 6;
    std::memset(info.imagePath, 0, sizeof info.imagePath);
    std::memcpy(info.imagePath, picture.data(), picture.size());
    info.imageRect = {0, 0, 200, 150};
    info.alpha = 0.5f;
    // Cleared beforehand so that the free() after the call gets either what the call stored there
    // or null, which free() ignores.
    info.stampBitmap = nullptr;
    const int32_t pictureStamp = drawTilingStampMark(ctx, &info);
    CGContextRelease(ctx);
    std::free(info.stampBitmap);
    if (pictureStamp != 0 ||
        !write_png(folder + "/picture-stamp.png", page.data(), kPageW, kPageH, 4)) {
        std::fprintf(stderr, "picture stamp failed (%d)\n", pictureStamp);
        return 1;
    }
    return 0;
}

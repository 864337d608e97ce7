// Drawing services for clients other than the filter: camouflage pictures by menu ID, the
// trust-mark preview (page fill or repeated tile) and picture stamps (PNG, JPEG or the first
// page of a PDF file), rotated and repeated.
#include "MarkText.h"
#include "TrustMarkTile.h"

#include "CCFPropertyList.h"

#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/CGPDFDocument.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws three kinds of picture into a caller's context: raw grey pictures found by ID in a
// property list, a preview of the trust mark, and a picture repeated under an angle. The
// camouflage path runs from the list to a record, then to a raw file and one stretched image. The
// preview and the stamp may first build an off-screen bitmap, which is then laid on the
// destination. Both read their settings from a _TilingSecurityInfo and also write to it: the
// preview changes fields and puts them back, while the stamp leaves a pixel buffer there for the
// caller to free.
constexpr const char* kCamouflageFolder =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/";
constexpr const char* kCamouflageList =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/"
    "InfoList.xml";
// Bitmaps larger than this side are no mark of a page.
constexpr double kMaxSide = 32768;
constexpr double kPi = 3.14159265358979323846;

// Appends to the vector, so callers pass an empty one. An empty file also gives true, which is why
// the callers test for emptiness as well.
bool read_file(const char* path, std::vector<uint8_t>* bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
    // be asked before the file is closed.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Returns a flag, not a status: 1 when the key holds a number, 0 otherwise. On 0 the target keeps
// its former value, and readCamouflageFile relies on that for its defaults.
int32_t number_of(CFDictionaryRef dict, const char* key, int32_t* out)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    // The value is borrowed from the dictionary and must not be released here, unlike the key
    // string created above.
    CFTypeRef v = CFDictionaryGetValue(dict, name);
    CFRelease(name);
    if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID()) {
        return 0;
    }
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, out);
    return 1;
}

// Release callback for a data provider. It calls free, so it fits only buffers that came from
// malloc.
void free_pixels(void*, const void* data, size_t)
{
    std::free(const_cast<void*>(data));
}

// An image of a caller-owned RGBA bitmap, premultiplied or with its last byte skipped.
CGImageRef image_of(uint8_t* pixels, size_t width, size_t height, CGImageAlphaInfo alpha)
{
    // No release callback is given and the pixels are not copied: the caller must keep the buffer
    // alive for as long as the image may be read.
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, pixels, width * height * 4, nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = CGImageCreate(width, height, 8, 32, width * 4, space, alpha, provider,
                                     nullptr, false, kCGRenderingIntentDefault);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    return image;
}

// The first page of a PDF document drawn at its media box size, one pixel a point, into an
// RGBA bitmap; NULL when the bytes hold no document or it has no page.
CGImageRef first_pdf_page(const std::vector<uint8_t>& bytes)
{
    // The provider only borrows the bytes. The image returned at the end comes from a separate
    // bitmap, so it does not depend on them.
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
    CGPDFDocumentRef document = CGPDFDocumentCreateWithProvider(provider);
    CGDataProviderRelease(provider);
    // PDF pages count from 1. The page belongs to the document, so the document is released only
    // after the drawing.
    CGPDFPageRef page = document != nullptr ? CGPDFDocumentGetPage(document, 1) : nullptr;
    CGImageRef image = nullptr;
    if (page != nullptr) {
        const CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
        const int rotation = CGPDFPageGetRotationAngle(page);
        const bool turned = rotation == 90 || rotation == 270;
        // A quarter turn swaps the sides of the bitmap: a 595 x 842 page with rotation 90 gets 842
        // x 595 pixels.
        const double bw = turned ? box.size.height : box.size.width;
        const double bh = turned ? box.size.width : box.size.height;
        // Checked before the conversion to size_t, which cuts fractions: 595.28 becomes 595, and a
        // side below 1 would become 0.
        if (bw >= 1 && bh >= 1 && bw <= kMaxSide && bh <= kMaxSide) {
            const size_t width = size_t(bw), height = size_t(bh);
            CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
            CGContextRef bitmap = CGBitmapContextCreate(nullptr, width, height, 8, width * 4,
                                                        space, kCGImageAlphaPremultipliedLast);
            CGColorSpaceRelease(space);
            if (bitmap != nullptr) {
                // Brings the corner of the media box to the bitmap's origin, as a box need not
                // start at (0, 0).
                CGContextTranslateCTM(bitmap, -box.origin.x, -box.origin.y);
                CGContextDrawPDFPage(bitmap, page);
                image = CGBitmapContextCreateImage(bitmap);
                CGContextRelease(bitmap);
            }
        }
    }
    CGPDFDocumentRelease(document);
    return image;
}

} // namespace

// Request and answer in one record: the caller sets menuID and listPath, and readCamouflageFile
// fills in the rest from the matching entry.
struct _CamouflageInfo {
    uint32_t menuID;
    uint32_t compress;
    uint32_t width;
    uint32_t height;
    char listPath[256];
    char fileName[256];
};

// Looks up menuID in the list; the first matching entry wins. Returns -10 when the list can't be
// read or is empty, and -12 when it has the wrong structure or no such entry. A 0 means only that
// an entry was found: its name or sizes may still be missing, so the caller has to check them.
int32_t readCamouflageFile(_CamouflageInfo* camouflage)
{
    std::vector<uint8_t> bytes;
    if (!read_file(camouflage->listPath, &bytes) || bytes.empty()) {
        return -10;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CCFPropertyList list;
    const bool parsed = data != nullptr && list.CreatePropertyList(data, kCFPropertyListImmutable) == 0;
    if (data != nullptr) CFRelease(data);
    if (!parsed || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        return -12;
    }
    CFStringRef key = CFStringCreateWithCString(nullptr, "DataInfo", kCFStringEncodingUTF8);
    CFTypeRef entries = CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFTypeRef(list)), key);
    CFRelease(key);
    if (entries == nullptr || CFGetTypeID(entries) != CFArrayGetTypeID()) {
        return -12;
    }
    // The array and its items are borrowed from the property list, which has to stay alive until
    // the fields are copied out.
    CFArrayRef array = static_cast<CFArrayRef>(entries);
    for (CFIndex k = 0; k < CFArrayGetCount(array); ++k) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, k);
        if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) continue;
        CFDictionaryRef entry = static_cast<CFDictionaryRef>(item);
        int32_t id = -1;
        // A negative ID in the list becomes a huge unsigned number (-1 gives 4294967295), which
        // the 16-bit IDs from getCamouflageImage can't match.
        if (!number_of(entry, "menuID", &id) || uint32_t(id) != camouflage->menuID) continue;
        CFStringRef nameKey = CFStringCreateWithCString(nullptr, "fileName", kCFStringEncodingUTF8);
        CFTypeRef name = CFDictionaryGetValue(entry, nameKey);
        CFRelease(nameKey);
        // Cleared first, so that an entry with no name, or with one that is not a string, comes
        // back with an empty name.
        camouflage->fileName[0] = 0;
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            CFStringGetCString(static_cast<CFStringRef>(name), camouflage->fileName,
                               sizeof camouflage->fileName, kCFStringEncodingMacRoman);
        }
        int32_t v = 0;
        // A missing number leaves the field as the caller set it. getCamouflageImage starts from
        // zeros and refuses a zero width or height.
        if (number_of(entry, "compress", &v)) camouflage->compress = uint32_t(v);
        if (number_of(entry, "width", &v)) camouflage->width = uint32_t(v);
        if (number_of(entry, "height", &v)) camouflage->height = uint32_t(v);
        return 0;
    }
    return -12;
}

// Reads headerless pixels, one byte each, into a buffer that must hold width * height bytes.
// Anything beyond that in the file is ignored. The only failure reported is a file that can't be
// opened.
int32_t getImage(uint8_t* pixels, const char* path, uint32_t width, uint32_t height)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return -1;
    }
    const size_t bytes = size_t(width) * height;
    std::memset(pixels, 0, bytes);
    (void)std::fread(pixels, 1, bytes, f);  // a short file leaves the rest black
    std::fclose(f);
    return 0;
}

// Stretches the picture to width x height at the context's origin. Returns -1 when the entry or
// its file is unusable; a null context skips just the drawing.
extern "C" KVTM_PAINTER_EXPORT int32_t getCamouflageImage(CGContextRef ctx, uint16_t menuID,
                                                          float width, float height)
{
    _CamouflageInfo info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.listPath, kCamouflageList);
    info.menuID = menuID;
    if (readCamouflageFile(&info) != 0) {
        return -1;
    }
    // A file name that leaves the folder, or sizes no picture has, are no usable entry.
    if (info.fileName[0] == 0 || std::strchr(info.fileName, '/') != nullptr ||
        info.width == 0 || info.height == 0 || info.width > 65536 || info.height > 65536 ||
        uint64_t(info.width) * info.height > (uint64_t(1) << 28)) {
        return -1;
    }
    std::string path = std::string(kCamouflageFolder) + info.fileName;
    // One byte a pixel. The checks above limit the size to 2^28 bytes, which 65536 x 4096 just
    // reaches.
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(info.width) * info.height));
    if (pixels == nullptr) {
        return -1;
    }
    if (getImage(pixels, path.c_str(), info.width, info.height) != 0) {
        std::free(pixels);
        return -1;
    }
    // The pixels belong to the provider from here on.
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, pixels, size_t(info.width) * info.height, free_pixels);
    CGColorSpaceRef grey = CGColorSpaceCreateDeviceGray();
    CGImageRef image = CGImageCreate(info.width, info.height, 8, 8, info.width, grey,
                                     kCGImageAlphaNone, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    if (ctx != nullptr && image != nullptr) {
        CGContextDrawImage(ctx, CGRectMake(0, 0, width, height), image);
    }
    // The image holds its own reference to the provider, so free_pixels runs only when the last
    // holder lets go, which may be a context that kept the image.
    CGImageRelease(image);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(grey);
    return 0;
}

namespace {

// Arrangement 1 tints the whole rectangle and draws the mark on it; arrangement 2 renders one tile
// and repeats it; other values draw nothing and return 0. The drawing functions take their
// settings from info, so it is changed for the call and restored at the end.
int32_t drawTrustMarkFromPDE(CGContextRef ctx, _TilingSecurityInfo* info)
{
    const float alpha = info->alpha, angle = info->angle;
    const int16_t colour = info->colorCode;
    info->angle = -angle;
    RGBColor bg{0, 0, 0};
    ConvertRGBColor(colour, &bg);
    float bgAlpha = 0.16f;
    // Style 1 moves the mark's alpha to the background and draws the mark itself opaque in another
    // colour. The background colour was converted before colorCode is replaced, so it still comes
    // from the caller's code.
    if (info->previewStyle == 1) {
        bgAlpha = alpha;
        info->colorCode = 10;
        info->alpha = 1;
    }
    const double W = info->drawRect.width, H = info->drawRect.height;
    int32_t result = 0;
    if (info->arrangement == 1) {
        CGContextSetRGBFillColor(ctx, bg.red / 65535.0, bg.green / 65535.0, bg.blue / 65535.0,
                                 bgAlpha);
        CGContextFillRect(ctx, CGRectMake(0, 0, W, H));
        drawTilingTrustMarkToPage(ctx, info);
    } else if (info->arrangement == 2) {
        // Whole pixels serve for both the bitmap and the step, so neighbouring tiles meet: a width
        // of 100.7 gives 100 for both.
        const double tw = std::trunc(info->tileRect.width), th = std::trunc(info->tileRect.height);
        if (tw >= 1 && th >= 1 && tw <= kMaxSide && th <= kMaxSide) {
            const size_t w = size_t(tw), h = size_t(th);
            // Starts as opaque white, so the tint mixes with white: black at alpha 0.16 leaves
            // about 214 of 255.
            std::vector<uint8_t> pixels(w * h * 4, 255);
            CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
            CGContextRef tile = CGBitmapContextCreate(pixels.data(), w, h, 8, w * 4, space,
                                                      kCGImageAlphaPremultipliedLast);
            CGColorSpaceRelease(space);
            if (tile != nullptr) {
                CGContextSetRGBFillColor(tile, bg.red / 65535.0, bg.green / 65535.0,
                                         bg.blue / 65535.0, bgAlpha);
                CGContextFillRect(tile, CGRectMake(0, 0, tw, th));
                result = drawTilingTrustMarkToTile(tile, info);
                CGContextRelease(tile);
            }
            if (result == 0) {
                CGImageRef image = image_of(pixels.data(), w, h, kCGImageAlphaNoneSkipLast);
                double y = H - th;
                // Rounding the first row is enough, since the step th is whole and keeps the later
                // rows on whole positions.
                if (info->roundTileOrigin != 0 && y != std::floor(y)) {
                    y = std::round(y);
                }
                // Rows run from the top edge down, with one more than fits: H = 250 and th = 100
                // give 3 rows at y = 150, 50 and -50, the last one reaching over the bottom edge.
                const long rows = long(H / th + 1), columns = long(W / tw + 1);
                for (long r = 0; r < rows; ++r, y -= th) {
                    for (long c = 0; c < columns; ++c) {
                        CGContextDrawImage(ctx, CGRectMake(double(c) * tw, y, tw, th), image);
                    }
                }
                CGImageRelease(image);
            }
        }
    }
    // Every path must come through here, so an early return above would leave the caller's info
    // changed.
    info->angle = angle;
    info->colorCode = colour;
    info->alpha = alpha;
    return result;
}

} // namespace

extern "C" KVTM_PAINTER_EXPORT int32_t drawTilingTrustMarkToPDE(CGContextRef ctx,
                                                                _TilingSecurityInfo* info)
{
    if (const int32_t check = EnterPainter(ctx, info, 0); check != 0) {
        return check;
    }
    CGContextSaveGState(ctx);
    // Moves the origin to the rectangle, with y negated: (10, 20) shifts by (10, -20). The drawing
    // below therefore starts at (0, 0) and uses only width and height.
    CGContextTranslateCTM(ctx, FiniteOr0(info->drawRect.x, true), -FiniteOr0(info->drawRect.y, true));
    SetMarkTextMatrix(ctx);
    const int32_t result = drawTrustMarkFromPDE(ctx, info);
    CGContextRestoreGState(ctx);
    return result;
}

// Tiles the picture over a square as wide as the rectangle's diagonal, so that the turned pattern
// still covers the corners, and lays the square centred over the rectangle. Returns -100 when a
// picture of kind 4, 5 or 6 can't be loaded, otherwise 0.
int32_t drawStampImage(CGContextRef ctx, _TilingSecurityInfo* info)
{
    const double w = info->drawRect.width, h = info->drawRect.height;
    const double iw = info->imageRect.width, ih = info->imageRect.height;
    const float D = std::sqrt(float(w * w + h * h));
    // A 300 x 400 rectangle gives a side of 500. A diagonal out of range gives 0, and then no
    // bitmap is made and nothing is drawn.
    const size_t side = D >= 1 && D <= kMaxSide ? size_t(D) : 0;
    uint8_t* pixels = side != 0 ? static_cast<uint8_t*>(std::malloc(side * side * 4)) : nullptr;
    CGContextRef stamp = nullptr;
    if (pixels != nullptr) {
        std::memset(pixels, 255, side * side * 4);
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        stamp = CGBitmapContextCreate(pixels, side, side, 8, side * 4, space,
                                      kCGImageAlphaPremultipliedLast);
        CGColorSpaceRelease(space);
    }
    // The caller frees the stamp's pixels once the destination no longer reads them.
    info->stampBitmap = pixels;
    if (stamp == nullptr) {
        std::fprintf(stderr, "CGBitmapContextCreate error \n");
    }
    // Set before the graphics state is saved below, so this alpha stays on the context after the
    // return.
    CGContextSetAlpha(ctx, info->alpha);

    const float theta = float(double(info->angle) / 180 * kPi);
    // Turns the square about its centre (c, c): the shift is the centre minus its rotated place.
    // With side 500 and 90 degrees, c is 250, the rotated centre is (-250, 250) and the shift is
    // (500, 0), which brings it back to (250, 250).
    const int c = int(side / 2);
    const float px = float(c) * std::cos(theta) - float(c) * std::sin(theta);
    const float py = float(c) * std::sin(theta) + float(c) * std::cos(theta);
    if (stamp != nullptr) {
        CGContextTranslateCTM(stamp, double(int64_t(float(c) - px)), double(int64_t(float(c) - py)));
        CGContextRotateCTM(stamp, theta);
    }

    int32_t result = 0;
    CGImageRef picture = nullptr;
    if (info->markKind == 4 || info->markKind == 5 || info->markKind == 6) {
        // One byte longer than the copied field, so the path ends in a zero even if all 256 bytes
        // are in use.
        char path[257];
        std::memcpy(path, info->imagePath, 256);
        path[256] = 0;
        std::vector<uint8_t> bytes;
        if (info->markKind == 4 && read_file(path, &bytes) && !bytes.empty()) {
            picture = first_pdf_page(bytes);
        } else if (info->markKind != 4 && read_file(path, &bytes) && !bytes.empty()) {
            CGDataProviderRef provider =
                CGDataProviderCreateWithData(nullptr, bytes.data(), bytes.size(), nullptr);
            picture = info->markKind == 6
                          ? CGImageCreateWithJPEGDataProvider(provider, nullptr, false,
                                                              kCGRenderingIntentDefault)
                          : CGImageCreateWithPNGDataProvider(provider, nullptr, false,
                                                             kCGRenderingIntentDefault);
            CGDataProviderRelease(provider);
        }
        // The failure is only noted here; the white square is still drawn and the cleanup below
        // still runs.
        if (picture == nullptr) {
            result = -100;
        }
    }
    if (picture != nullptr && stamp != nullptr && iw > 0 && ih > 0) {
        // D = 500 and ih = 120 give 5 rows, from y = 380 down to -100. The test above keeps zero
        // sizes out of these divisions.
        const long rows = long(D / ih + 1), columns = long(D / iw + 1);
        double y = D - ih;
        for (long r = 0; r < rows; ++r, y -= ih) {
            for (long k = 0; k < columns; ++k) {
                CGContextDrawImage(stamp, CGRectMake(double(k) * iw, y, iw, ih), picture);
            }
        }
    }
    CGImageRelease(picture);

    CGImageRef image = pixels != nullptr ? image_of(pixels, side, side, kCGImageAlphaPremultipliedLast)
                                         : nullptr;
    if (image == nullptr) {
        std::fprintf(stderr, "CGImageCreate error \n");
    }
    // For 300 x 400 and D = 500 these are 100 and 50, so drawing at (-100, -50) puts the square's
    // centre on the rectangle's.
    const double m = std::floor((D - w) / 2), o = std::floor((D - h) / 2);
    CGContextSaveGState(ctx);
    // Without rotation the grid is shifted so that a tile edge falls on the rectangle's left and
    // top edges: m = 100 and a tile width of 30 shift by 10, the square starts at -90, and the
    // fourth tile begins at 0.
    if (info->angle == 0) {
        const double fw = std::floor(iw), fh = std::floor(ih);
        CGContextTranslateCTM(ctx, fw >= 1 ? std::fmod(m, fw) : 0, fh >= 1 ? -std::fmod(o, fh) : 0);
    }
    if (image != nullptr) {
        CGContextDrawImage(ctx, CGRectMake(-m, -o, D, D), image);
    }
    CGContextRestoreGState(ctx);
    CGImageRelease(image);
    // Releases the context but not its pixels, which were supplied from outside and stay reachable
    // through info->stampBitmap.
    if (stamp != nullptr) {
        CGContextRelease(stamp);
    }
    return result;
}

// cm-convert: a picture through the colour-manager library, as the filter's band output would
// send it. The library and the colour table are found by their macOS paths in the root tree.
//
//   cm-convert [--intent N] [--halftone N] [--media N] [--brightness N] [--contrast N]
//              [--saturation N] [--gamma N] [--converter runs|block|plain]
//              input.png|input.ppm output-prefix
//
// Writes <prefix>-C.png, -M.png, -Y.png, -K.png (ink shown dark) and -X.png (tag x 85).
#include "KVLPColorManager.h"

#include <png.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kLibraryPath =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVLPColorManager.framework/"
    "KVLPColorManager";
constexpr const char* kTablePath =
    "/Library/Printers/KOLVA/InkjetPrinter2/ColorTable/KVLPColorTable.bundle/Contents/"
    "Resources/LUT.data";

// Rows run from the top without padding, so pixel (x, y) starts at (y * width + x) * 3. Both
// readers size `rgb` to width * height * 3, and main indexes it on that basis.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Appends to `out`, so the caller passes an empty vector. False means the file did not open, with
// errno left for the caller's perror; an empty file gives true and no bytes.
bool read_file(const char* path, std::vector<uint8_t>* out)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out->insert(out->end(), buffer, buffer + got);
    }
    std::fclose(f);
    return true;
}

// libpng's simplified reader works in two steps: the first gets the size from the header, the
// second decodes. The buffer has to be sized between them.
bool read_png(const char* path, Picture* pic)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        return false;
    }
    // Asking for this format makes libpng convert grey, palette and 16-bit pictures, so the rest
    // of the tool handles one layout.
    image.format = PNG_FORMAT_RGB;
    pic->width = int(image.width);
    pic->height = int(image.height);
    pic->rgb.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pic->rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Binary PPM (P6) with a maximum of 255.
bool read_ppm(const std::vector<uint8_t>& data, Picture* pic)
{
    size_t at = 2;
    int fields[3];
    for (int& field : fields) {
        for (;;) {
            while (at < data.size() && std::isspace(data[at])) ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
                continue;
            }
            break;
        }
        long v = 0;
        bool any = false;
        // The bound keeps the value below 10000000: at 999999 one more digit is taken, at 1000000
        // none. The cast to int below therefore fits.
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && v < 1000000) {
            v = v * 10 + (data[at++] - '0');
            any = true;
        }
        if (!any) {
            return false;
        }
        field = int(v);
    }
    ++at;  // the single white-space byte before the pixels
    if (fields[0] <= 0 || fields[1] <= 0 || fields[2] != 255) {
        return false;
    }
    const size_t bytes = size_t(fields[0]) * size_t(fields[1]) * 3;
    // `at` is one past the end when the file stops right after the header. It is compared first
    // because the unsigned subtraction would otherwise wrap to a huge number. Bytes after the
    // pixels are ignored.
    if (at > data.size() || data.size() - at < bytes) {
        return false;
    }
    pic->width = fields[0];
    pic->height = fields[1];
    pic->rgb.assign(data.begin() + long(at), data.begin() + long(at + bytes));
    return true;
}

// `pitch` is the distance between row starts in bytes and may exceed the width; the padding then
// stays out of the picture.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               size_t pitch)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels, png_int_32(pitch), nullptr) !=
           0;
}

// Marks runs of equal words the way the filter's band output does: lengths 1..3 in bits 2-3,
// longer runs with bit 4 and the length in the next word, a white row with bit 5.
void mark_runs(uint32_t* row, int width)
{
    // Only the colour bits are tested, and before any marking, since marking a long run replaces
    // its second pixel with a count. The row needs at least one pixel, because row[0] is written
    // when it is white.
    bool white = true;
    for (int x = 0; x < width && white; ++x) {
        white = (row[x] & 0xFFFFFF) == 0xFFFFFF;
    }
    int x = 0;
    while (x < width) {
        int end = x + 1;
        while (end < width && row[end] == row[x]) ++end;
        // Runs compare whole words, tag included. For A A B B B B the first run has length 2, so
        // row[0] gains 2 << 26; the second has length 4, so row[2] gains bit 28 and row[3] becomes
        // 4.
        const uint32_t len = uint32_t(end - x);
        if (len <= 3) {
            row[x] |= len << 26;
        } else {
            // The run has at least four pixels here, so the word at x + 1 still belongs to it.
            row[x] |= 0x10u << 24;
            row[x + 1] = len;
        }
        x = end;
    }
    if (white) {
        row[0] |= 0x20u << 24;
    }
}

// The signature comes from the type of `fn`. Since main joins the calls with ||, the first missing
// name ends the lookup.
template <class T>
bool bind(void* library, const char* name, T* fn)
{
    *fn = reinterpret_cast<T>(dlsym(library, name));
    if (*fn == nullptr) {
        std::fprintf(stderr, "cm-convert: %s is missing from the library\n", name);
    }
    return *fn != nullptr;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: cm-convert [--intent N] [--halftone N] [--media N] [--brightness N]\n"
                 "                  [--contrast N] [--saturation N] [--gamma N]\n"
                 "                  [--converter runs|block|plain] input.png|ppm prefix\n");
    return 2;
}

}  // namespace

// Arguments, picture, library and settings are all checked before anything is written. The picture
// then becomes one band of tagged words, the chosen converter turns it into five planes, and each
// plane is written as a grey picture. Returns 2 for wrong arguments and 1 for later failures.
int main(int argc, char** argv)
{
    int intent = 0, halftone = 4, media = 0, brightness = 0, contrast = 0, saturation = 0;
    int gamma = 180;
    std::string converter = "runs";
    std::vector<const char*> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null for --converter and for unknown options; the latter land in `rest` and count as
        // file arguments.
        int* target = arg == "--intent"       ? &intent
                      : arg == "--halftone"   ? &halftone
                      : arg == "--media"      ? &media
                      : arg == "--brightness" ? &brightness
                      : arg == "--contrast"   ? &contrast
                      : arg == "--saturation" ? &saturation
                      : arg == "--gamma"      ? &gamma
                                              : nullptr;
        if (target != nullptr || arg == "--converter") {
            if (i + 1 >= argc) {
                return usage();
            }
            if (target != nullptr) {
                *target = std::atoi(argv[++i]);
            } else {
                converter = argv[++i];
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (rest.size() != 2 || (converter != "runs" && converter != "block" && converter != "plain")) {
        return usage();
    }

    Picture pic;
    std::vector<uint8_t> data;
    if (!read_file(rest[0], &data)) {
        std::perror(rest[0]);
        return 1;
    }
    // The content decides, not the file name. A PPM is parsed from the bytes already read, while
    // libpng opens the file again by its path.
    const bool isPpm = data.size() > 2 && data[0] == 'P' && data[1] == '6';
    if (!(isPpm ? read_ppm(data, &pic) : read_png(rest[0], &pic))) {
        std::fprintf(stderr, "cm-convert: %s is no readable PNG or binary PPM\n", rest[0]);
        return 1;
    }

    void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cm-convert: %s\n", dlerror());
        return 1;
    }
    // decltype takes the signatures from the header without referring to the functions themselves,
    // so the calls are type-checked although the tool is not linked against the library for them.
    decltype(&CMOpen___) open;
    decltype(&CMInitialize___) initialize;
    decltype(&CMEnd___) end;
    decltype(&CMSetColorMatchIntent___) setIntent;
    decltype(&CMSetHalftoneType___) setHalftone;
    decltype(&CMSetMediaType___) setMedia;
    decltype(&CMSetBrightness___) setBrightness;
    decltype(&CMSetContrast___) setContrast;
    decltype(&CMSetSaturation___) setSaturation;
    decltype(&CMSetInputGamma___) setGamma;
    decltype(&CMSettingEnableForXNbit___) enable;
    decltype(&CMinteporatRGBXtoCMYKX_C___) runs;
    decltype(&CMBlockTransformRGBXtoCMYKX64___) block;
    decltype(&CMinteporatRGBXtoCMYKX___) plain;
    if (!bind(library, "CMOpen___", &open) || !bind(library, "CMInitialize___", &initialize) ||
        !bind(library, "CMEnd___", &end) ||
        !bind(library, "CMSetColorMatchIntent___", &setIntent) ||
        !bind(library, "CMSetHalftoneType___", &setHalftone) ||
        !bind(library, "CMSetMediaType___", &setMedia) ||
        !bind(library, "CMSetBrightness___", &setBrightness) ||
        !bind(library, "CMSetContrast___", &setContrast) ||
        !bind(library, "CMSetSaturation___", &setSaturation) ||
        !bind(library, "CMSetInputGamma___", &setGamma) ||
        !bind(library, "CMSettingEnableForXNbit___", &enable) ||
        !bind(library, "CMinteporatRGBXtoCMYKX_C___", &runs) ||
        !bind(library, "CMBlockTransformRGBXtoCMYKX64___", &block) ||
        !bind(library, "CMinteporatRGBXtoCMYKX___", &plain)) {
        return 1;
    }

    std::vector<uint8_t> table;
    if (!read_file(kTablePath, &table)) {
        std::perror(kTablePath);
        return 1;
    }
    // `section` starts out pointing into `table`, so the vector must stay alive and unresized
    // while the controls are in use. The open call may change pointer and offset, and initialize
    // gets them as it leaves them.
    auto* section = reinterpret_cast<CMDecisionTable*>(table.data());
    unsigned int size = unsigned(table.size());
    unsigned int offset = 0;
    unsigned int status = open(&section, &size, nullptr, &offset);
    CMControl* controls[4] = {};
    // By reference, so that initialize is given the address of the array slot. Each call runs only
    // while status is 0, so the first refusal skips all the later ones and is the code printed
    // below.
    for (CMControl*& c : controls) {
        if (status == 0) status = initialize(&c, section, offset);
        if (status == 0) status = setIntent(c, intent);
        if (status == 0) status = setHalftone(c, halftone);
        if (status == 0) status = setMedia(c, media);
        if (status == 0) status = setBrightness(c, brightness);
        if (status == 0) status = setContrast(c, contrast);
        if (status == 0) status = setSaturation(c, saturation);
        if (status == 0) status = setGamma(c, unsigned(gamma));
    }
    if (status == 0) {
        // The order here is 2, 1, 0, 3, unlike the block converter below, which takes the controls
        // from 0 to 3.
        status = enable(controls[2], controls[1], controls[0], controls[3]);
    }
    if (status != 0) {
        std::fprintf(stderr, "cm-convert: the colour manager refused the settings (%u)\n", status);
        return 1;
    }

    // The whole picture is one band; the block converter reads rows of the padded width.
    const int width = pic.width, rows = pic.height;
    // Rounds up to a multiple of 8: a width of 13 gives 20 & ~7 = 16, and 16 stays 16.
    const size_t pitch = (size_t(width) + 7) & ~size_t(7);
    const size_t inPitch = converter == "block" ? pitch : size_t(width);
    const uint8_t tag = reinterpret_cast<uint8_t*>(controls[0])[kCMControlAttributeOffset];
    // Starting from tagged white gives the block converter's padding columns a defined colour; the
    // loop below overwrites only the real pixels.
    std::vector<uint32_t> band(inPitch * size_t(rows), 0xFFFFFFu | uint32_t(tag) << 24);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &pic.rgb[(size_t(y) * width + x) * 3];
            // Red goes to the lowest byte and the tag to the highest: 255, 128, 0 with tag 1
            // becomes 0x010080FF.
            band[y * inPitch + x] = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(tag) << 24;
        }
        // The plain converter gets unmarked words. For the block converter the marking covers the
        // padding too, so a white run at the end of a row continues into it.
        if (converter != "plain") {
            mark_runs(&band[y * inPitch], int(inPitch));
        }
    }
    // The tag plane has the picture's own width for the runs converter, while the ink planes have
    // the padded pitch in every mode. Writing the planes below has to use the same pitches.
    const size_t xPitch = converter == "runs" ? size_t(width) : pitch;
    std::vector<uint8_t> planes[5];
    unsigned char* p[5];
    for (int i = 0; i < 5; ++i) {
        planes[i].assign((i < 4 ? pitch : xPitch) * size_t(rows), 0);
        p[i] = planes[i].data();
    }
    int flags[4];
    status = converter == "runs"    ? runs(controls[0], rows, width, band.data(), p, flags)
             : converter == "block" ? block(controls[0], controls[1], controls[2], controls[3],
                                            rows, width, band.data(), p, flags)
                                    : plain(controls[0], rows, width, band.data(), p, flags);
    if (status != 0) {
        std::fprintf(stderr, "cm-convert: conversion failed (%u)\n", status);
        return 1;
    }

    const char* names[5] = {"C", "M", "Y", "K", "X"};
    for (int i = 0; i < 5; ++i) {
        for (uint8_t& v : planes[i]) {
            // Ink 0 becomes 255, white in a grey picture. Of the tag plane only the low two bits
            // count, so 0 to 3 become 0, 85, 170 and 255.
            v = i < 4 ? uint8_t(255 - v) : uint8_t((v & 3) * 85);
        }
        const std::string path = std::string(rest[1]) + "-" + names[i] + ".png";
        if (!write_png(path, planes[i].data(), width, rows, i < 4 ? pitch : xPitch)) {
            std::fprintf(stderr, "cm-convert: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // The flags are in the order Y, M, C, K, which differs from the order of the planes.
    std::printf("flags Y %d M %d C %d K %d\n", flags[0], flags[1], flags[2], flags[3]);
    for (CMControl*& c : controls) {
        (void)end(&c);
    }
    return 0;
}

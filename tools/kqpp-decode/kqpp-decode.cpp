// Decodes the stand-in encoder's printer stream into one PNG picture a page, so that tests and
// people can see what was printed. Usage: kqpp-decode <job.prn> <prefix>  ->  <prefix>-1.png ...
// RGBX bands give the RGB picture; C, M, Y, K planes are put together as a CMYK preview.
#include "KQPPStream.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Expects rgb to hold width * height * 3 bytes in packed rows, top row first. False covers a file
// that cannot be opened, an error inside libpng and a failed close.
bool write_png(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgb)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info, whether png or info itself could not be made, is caught before setjmp touches
    // png. After that, an error in a later libpng call jumps back here, so cleanup for both cases
    // sits in this one block.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        png_write_row(png, rgb.data() + size_t(y) * width * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result decides whether the
    // picture counts as written.
    return fclose(file) == 0;
}

// Looks for "key=" at the very start of the text or right after a newline, so a key that is merely
// the tail of a longer name does not match. A missing key gives 0.
uint32_t setting_value(const std::string& settings, const char* key)
{
    const std::string prefix = std::string(key) + "=";
    size_t at = settings.compare(0, prefix.size(), prefix) == 0 ? 0 : settings.find("\n" + prefix);
    if (at == std::string::npos) {
        return 0;
    }
    // find() returned the index of the newline, which has to be stepped over; a match at the start
    // has none. In "A=1\nB=20" the key B is found at 3, moves to 4, and the number is read from 6.
    at += at == 0 && settings[0] != '\n' ? 0 : 1;
    const long value = std::strtol(settings.c_str() + at + prefix.size(), nullptr, 10);
    // Values outside 1 to 999999 become 0, the same answer as for a missing key.
    return value > 0 && value < 1000000 ? uint32_t(value) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kqpp-decode <job.prn> <prefix>\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == nullptr) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> stream;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        stream.insert(stream.end(), chunk, chunk + got);
    }
    fclose(file);

    kqpp::Job job;
    std::string error;
    if (!kqpp::ReadJob(stream, &job, &error)) {
        fprintf(stderr, "kqpp-decode: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    printf("job: %zu page(s)%s\n", job.pages.size(), job.ended ? "" : " (no job end)");
    for (size_t n = 0; n < job.pages.size(); ++n) {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> rgb = kqpp::ComposePage(
            job.settings, job.pages[n], setting_value(job.settings, "KQPP.PrintAreaWidth"),
            setting_value(job.settings, "KQPP.PrintAreaHeight"), &width, &height);
        const std::string path = std::string(argv[2]) + "-" + std::to_string(n + 1) + ".png";
        // A page without a picture still uses up its number: if page 2 is empty, the files are -1
        // and -3.
        if (width == 0 || height == 0) {
            printf("page %zu: no raster\n", n + 1);
            continue;
        }
        if (!write_png(path, width, height, rgb)) {
            fprintf(stderr, "kqpp-decode: cannot write %s\n", path.c_str());
            return 1;
        }
        printf("page %zu: %ux%u, %zu raster record(s) -> %s\n", n + 1, width, height,
               job.pages[n].rasters.size(), path.c_str());
    }
    return 0;
}

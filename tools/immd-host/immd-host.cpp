// immd-host: a developer host of the rendering library. It loads the library bundle, fetches
// every entry point it uses by name (as the filter does), runs a short script of IMMD calls,
// logs each band callback and writes the page as a PNG.
//
//   immd-host [--library PATH] SCRIPT OUTPUT.png
//
// Script lines (# starts a comment); every call's result is printed:
//   init WIDTH HEIGHT BANDHEIGHT [FLAGS [PRINTMODE]]     newpage MODE        select SPACE
//   matrix A B C D TX TY   colour R G B [WHICH]   rop CODE   width W   reverse   tags I G T
//   rect X Y W H  (a rectangle path)   move X Y   line X Y   closepath   fill RULE   stroke
//   push   pop   close   dispose   end
//   image KIND W H X Y DW DH   (a generated W x H picture of kind 24, or 8 over the palette,
//                               drawn into DW x DH at X, Y)
//   palette COUNT (16 or 256 generated colours)   scale NUM DEN   screen W H (a 1-bit tile; 0 0
//   clears it)
#include "KQPPageS04/IMMD.h"

#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The slash in this path makes dlopen open exactly this file instead of searching the library
// directories. It is used unless --library names another.
const char* kDefaultLibrary =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KQPPageS04.framework/KQPPageS04";

// The picture under assembly. It is a global because the band callback makes no use of its unnamed
// argument and reaches the page this way: init sizes it, select sets grey, the callback fills rgb
// and write_png reads it.
struct Page {
    int width = 0;
    int height = 0;
    int bandHeight = 0;
    bool grey = false;
    // Rows run top to bottom without padding, so pixel (x, y) starts at (y * width + x) * 3.
    // write_png relies on that layout.
    std::vector<uint8_t> rgb;   // 3 bytes a pixel
    int bands = 0;
};

Page gPage;

// Registered by init as the job's outputProc. It logs the band, then copies it into gPage at row
// band * bandHeight, so bands may arrive in any order.
unsigned int band_callback(unsigned short type, unsigned short band, unsigned char* data,
                           unsigned int size, unsigned long, Rect* box)
{
    std::printf("band %u type 0x%X size %u box %d,%d,%d,%d\n", band, type, size, box->top,
                box->left, box->bottom, box->right);
    ++gPage.bands;
    // Type 0x500 does not settle the pixel size alone: it is read as one byte a pixel after a
    // successful select of space 1, and as four otherwise.
    const bool bytes = type == 0x900 || (type == 0x500 && gPage.grey);
    int pitch = 0;
    if (bytes) {
        // The row length comes from the band's size, not the page width, so padded rows still line
        // up. It takes size to cover bandHeight full rows: 6400 bytes over 16 rows give a pitch of
        // 400 one-byte pixels, or 100 four-byte ones.
        pitch = static_cast<int>(size / unsigned(gPage.bandHeight));
    } else {
        pitch = static_cast<int>(size / unsigned(gPage.bandHeight) / 4u);
    }
    for (int r = 0; r < gPage.bandHeight; ++r) {
        // The last band may reach below the page. With height 100 and bandHeight 32, band 3 starts
        // at row 96, so rows 96 to 99 are kept and the loop stops at r = 4.
        const int y = band * gPage.bandHeight + r;
        if (y >= gPage.height) {
            break;
        }
        // Both limits matter: padding past the page width is skipped, and a band narrower than the
        // page leaves the remaining pixels as they were, white from init.
        for (int x = 0; x < gPage.width && x < pitch; ++x) {
            uint8_t* out = &gPage.rgb[(size_t(y) * gPage.width + x) * 3];
            if (bytes) {
                out[0] = out[1] = out[2] = data[size_t(r) * pitch + x];
            } else {
                const uint8_t* p = data + (size_t(r) * pitch + x) * 4;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
        }
    }
    return 0;
}

// Returns true only when the whole file was written and closed. A failure after the open can leave
// a partial file behind.
bool write_png(const char* path, const Page& page)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // With no error handler given, libpng reports an error by jumping back to this setjmp, so
    // every later png call fails into this branch. Both pointers are set before it and not changed
    // after, so they are still valid for the clean-up.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(page.width), png_uint_32(page.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < page.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(&page.rgb[size_t(y) * page.width * 3]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a full disk may show only here.
    return std::fclose(f) == 0;
}

// Callers pass decltype(&Name), which takes the signature from the header without needing the
// symbol at link time. A missing name ends the process with status 2, so the returned pointer
// needs no check.
template <class Fn>
Fn bind(void* library, const char* name)
{
    void* p = dlsym(library, name);
    if (p == nullptr) {
        std::fprintf(stderr, "immd-host: the library has no %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(p);
}

}  // namespace

// Returns 2 when the arguments, the library or opening the script fails, and 1 when a script line
// cannot be run or the PNG cannot be written. A non-zero result from a library call other than
// init is only printed, and the script goes on.
int main(int argc, char** argv)
{
    const char* libraryPath = kDefaultLibrary;
    int arg = 1;
    // The option is recognised only in first place. arg then indexes SCRIPT, and exactly two
    // arguments must remain: with the option argc is 5 and arg 3.
    if (argc > 2 && std::strcmp(argv[1], "--library") == 0) {
        libraryPath = argv[2];
        arg = 3;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: immd-host [--library PATH] SCRIPT OUTPUT.png\n");
        return 2;
    }
    // RTLD_NOW makes an unresolved dependency fail here, with a message from dlerror, instead of
    // in the middle of a script.
    void* lib = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "immd-host: cannot load %s: %s\n", libraryPath, dlerror());
        return 2;
    }
    // Every entry point is bound before the script is opened, so a library lacking one is refused
    // even if the script never calls it.
    auto pInit = bind<decltype(&IMMDInit)>(lib, "IMMDInit");
    auto pEnd = bind<decltype(&IMMDEnd)>(lib, "IMMDEnd");
    auto pNewPage = bind<decltype(&IMMDNewPage)>(lib, "IMMDNewPage");
    auto pClosePage = bind<decltype(&IMMDClosePage)>(lib, "IMMDClosePage");
    auto pDisposePage = bind<decltype(&IMMDDisposePage)>(lib, "IMMDDisposePage");
    auto pSelectSpace = bind<decltype(&IMMDSelectSpace)>(lib, "IMMDSelectSpace");
    auto pSetMatrix = bind<decltype(&IMMDSetMatrix)>(lib, "IMMDSetMatrix");
    auto pSetColor = bind<decltype(&IMMDSetColor)>(lib, "IMMDSetColor");
    auto pSetLogicalFunc = bind<decltype(&IMMDSetLogicalFunc)>(lib, "IMMDSetLogicalFunc");
    auto pSetLineWidth = bind<decltype(&IMMDSetLineWidth)>(lib, "IMMDSetLineWidth");
    auto pSetReverseSide = bind<decltype(&IMMDSetReverseSide)>(lib, "IMMDSetReverseSide");
    auto pColorAttribute = bind<decltype(&IMMDColorAttribute)>(lib, "IMMDColorAttribute");
    auto pRectPath = bind<decltype(&IMMDRectPath)>(lib, "IMMDRectPath");
    auto pMoveTo = bind<decltype(&IMMDMoveTo)>(lib, "IMMDMoveTo");
    auto pLinesTo = bind<decltype(&IMMDLinesTo)>(lib, "IMMDLinesTo");
    auto pClosePath = bind<decltype(&IMMDClosePath)>(lib, "IMMDClosePath");
    auto pFill = bind<decltype(&IMMDFill)>(lib, "IMMDFill");
    auto pStroke = bind<decltype(&IMMDStroke)>(lib, "IMMDStroke");
    auto pPush = bind<decltype(&IMMDPushGState)>(lib, "IMMDPushGState");
    auto pPop = bind<decltype(&IMMDPopGState)>(lib, "IMMDPopGState");
    auto pAlloc = bind<decltype(&IMMDMem_Alloc)>(lib, "IMMDMem_Alloc");
    auto pPutImage = bind<decltype(&IMMDPutImage)>(lib, "IMMDPutImage");
    auto pSetImageTable = bind<decltype(&IMMDSetImageTable)>(lib, "IMMDSetImageTable");
    auto pSetScreen = bind<decltype(&IMMDSetScreen)>(lib, "IMMDSetScreen");
    auto pSetScale = bind<decltype(&IMMDSetScale)>(lib, "IMMDSetScale");

    std::ifstream script(argv[arg]);
    if (!script) {
        std::fprintf(stderr, "immd-host: cannot read %s\n", argv[arg]);
        return 2;
    }
    // Zero means no context: init sets it, and end clears it.
    unsigned long ctx = 0;
    std::string line;
    int lineNumber = 0;
    while (std::getline(script, line)) {
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream in(line);
        std::string op;
        if (!(in >> op)) {
            continue;
        }
        // Numbers left out stay 0, and words after the eighth are ignored. Base 0 also reads a
        // leading 0 as octal, so 010 gives 8.
        long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int n = 0;
        std::string word;
        while (n < 8 && (in >> word)) {
            v[n++] = std::strtol(word.c_str(), nullptr, 0);   // decimal or 0x hexadecimal
        }
        if (op != "init" && ctx == 0) {
            std::fprintf(stderr, "immd-host: line %d: no context (init first)\n", lineNumber);
            return 1;
        }
        unsigned result = 0;
        if (op == "init") {
            if (n < 3) {
                std::fprintf(stderr, "immd-host: line %d: init WIDTH HEIGHT BANDHEIGHT\n",
                             lineNumber);
                return 1;
            }
            JobInfo job{};
            job.outputProc = band_callback;
            job.capabilityFlags = n > 3 ? uint32_t(v[3]) : 0;
            // The arguments are positional, so a print mode can be given only after the flags.
            job.printMode = n > 4 ? uint32_t(v[4]) : 3;
            job.resolution = 600;
            // Width and height are passed less one, 4960 as 4959, while the band height goes in
            // unchanged. gPage keeps the full counts.
            PageInfo info{int32_t(v[0] - 1), int32_t(v[1] - 1), int32_t(v[2])};
            ctx = pInit(&job, &info);
            if (ctx == 0) {
                std::fprintf(stderr, "immd-host: line %d: IMMDInit refused\n", lineNumber);
                return 1;
            }
            // The callback divides by bandHeight and writes into rgb, so both must be set before
            // any call that delivers a band.
            gPage.width = int(v[0]);
            gPage.height = int(v[1]);
            gPage.bandHeight = int(v[2]);
            gPage.rgb.assign(size_t(gPage.width) * gPage.height * 3, 255);
        } else if (op == "newpage") {
            result = pNewPage(IMMDPageMode(v[0]), ctx);
        } else if (op == "select") {
            result = pSelectSpace(uint16_t(v[0]), ctx);
            // True only when the call returned 0 for space 1. Any other outcome makes later 0x500
            // bands read as four-byte pixels.
            gPage.grey = result == 0 && v[0] == 1;
        } else if (op == "matrix") {
            IMMDMatrix m{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]),
                         int32_t(v[4]), int32_t(v[5])};
            result = pSetMatrix(&m, ctx);
        } else if (op == "colour") {
            IMMDColor c{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 255};
            result = pSetColor(&c, uint16_t(n > 3 ? v[3] : 0), ctx);
        } else if (op == "rop") {
            result = pSetLogicalFunc(uint16_t(v[0]), ctx);
        } else if (op == "width") {
            result = pSetLineWidth(int(v[0]), ctx);
        } else if (op == "reverse") {
            result = pSetReverseSide(ctx);
        } else if (op == "tags") {
            result = pColorAttribute(short(v[0]), short(v[1]), short(v[2]), ctx);
        } else if (op == "rect") {
            result = pRectPath(int(v[0]), int(v[1]), int(v[2]), int(v[3]), ctx);
        } else if (op == "move") {
            result = pMoveTo(int(v[0]), int(v[1]), ctx);
        } else if (op == "line") {
            IMMDPoint p{int32_t(v[0]), int32_t(v[1])};
            result = pLinesTo(&p, 1, ctx);
        } else if (op == "closepath") {
            result = pClosePath(ctx);
        } else if (op == "fill") {
            result = pFill(uint16_t(v[0]), ctx);
        } else if (op == "stroke") {
            result = pStroke(ctx);
        } else if (op == "push") {
            result = pPush(ctx);
        } else if (op == "pop") {
            result = pPop(ctx);
        } else if (op == "image") {
            // The library takes the pixels: they come from its own allocator.
            const int kind = int(v[0]), w = int(v[1]), h = int(v[2]);
            // The lower limits keep the divisions by w and h below valid. The upper ones bound the
            // buffer: 16384 * 4 * 16384 is 2^30 bytes, which still fits the int and unsigned
            // arithmetic.
            if ((kind != 24 && kind != 8) || w < 1 || h < 1 || w > 16384 || h > 16384) {
                std::fprintf(stderr, "immd-host: line %d: image 24|8 W H X Y DW DH\n", lineNumber);
                return 1;
            }
            const int rowBytes = kind == 24 ? w * 4 : w;
            auto* px = static_cast<uint8_t*>(pAlloc(unsigned(rowBytes) * unsigned(h), 1));
            for (int r = 0; r < h; ++r) {
                for (int c = 0; c < w; ++c) {
                    uint8_t* p = px + size_t(r) * rowBytes + size_t(c) * (kind == 24 ? 4 : 1);
                    // The picture is a 16 by 16 grid of palette indices, row in the high four bits
                    // and column in the low four. In a 32 x 32 picture, r = 10 and c = 20 give 5 *
                    // 16 + 10 = 90.
                    if (kind == 8) {
                        *p = uint8_t((r * 16 / h) * 16 + c * 16 / w);
                    } else {
                        // An 8 by 8 chequerboard in the third byte, over ramps in the first two.
                        // Dividing by w - 1 brings the last column to exactly 255, and a single
                        // column or row divides by 1 instead of 0.
                        const bool check = ((r * 8 / h) + (c * 8 / w)) % 2 == 0;
                        p[0] = uint8_t(c * 255 / (w > 1 ? w - 1 : 1));
                        p[1] = uint8_t(r * 255 / (h > 1 ? h - 1 : 1));
                        p[2] = check ? 40 : 220;
                    }
                }
            }
            IMMDImage image{px, w, h, rowBytes, uint8_t(kind), {}};
            result = pPutImage(&image, int(v[3]), int(v[4]), int(v[5]), int(v[6]), ctx);
        } else if (op == "palette") {
            std::vector<IMMDColor> colours(256);
            // All 256 entries are built whatever COUNT says. The casts wrap modulo 256: entry 7 is
            // 259, 178 and 511, stored as 3, 178 and 255.
            for (int i = 0; i < 256; ++i) {
                colours[size_t(i)] = IMMDColor{uint8_t(i * 37), uint8_t(255 - i * 11),
                                               uint8_t(i * 73), 0};
            }
            result = pSetImageTable(uint16_t(v[0]), colours.data(), nullptr, ctx);
        } else if (op == "scale") {
            result = pSetScale(v[1] != 0 ? float(v[0]) / float(v[1]) : 0.0f, ctx);
        } else if (op == "screen") {
            // A width of 0 alone selects clearing; the height is not looked at.
            if (v[0] == 0) {
                result = pSetScreen(nullptr, 0, ctx);
            } else {
                const int w = int(v[0]), h = int(v[1]), rowBytes = (w + 7) / 8;
                std::vector<uint8_t> bits(size_t(rowBytes) * size_t(h > 0 ? h : 1), 0);
                for (int r = 0; r < h; ++r) {
                    for (int c = 0; c < w; ++c) {
                        // Diagonal stripes, with the leftmost pixel in the top bit. Each row moves
                        // the pattern one pixel left: for w = 8, row 0 is 0xF0 and row 1 is 0xE1.
                        if ((r + c) % w < w / 2) bits[size_t(r) * rowBytes + c / 8] |= uint8_t(0x80 >> (c % 8));
                    }
                }
                IMMDImage tile{bits.data(), w, h, rowBytes, 1, {}};
                result = pSetScreen(&tile, 0, ctx);
            }
        } else if (op == "close") {
            result = pClosePage(ctx);
        } else if (op == "dispose") {
            result = pDisposePage(ctx);
        } else if (op == "end") {
            result = pEnd(ctx);
            // Later lines then need a new init, and the clean-up after the loop does not end the
            // same context twice.
            ctx = 0;
        } else {
            std::fprintf(stderr, "immd-host: line %d: unknown call %s\n", lineNumber, op.c_str());
            return 1;
        }
        // Printed after the call returns, so bands delivered during a call are logged above its
        // line. For init the value is always 0, as the context is not shown.
        std::printf("%s -> 0x%X\n", op.c_str(), result);
    }
    // A script may stop without end. Ending before the PNG is written lets any band delivered at
    // this point still reach the picture.
    if (ctx != 0) {
        pEnd(ctx);
    }
    // Width is still 0 when no init succeeded, and then there is no page to write.
    if (gPage.width == 0 || !write_png(argv[arg + 1], gPage)) {
        std::fprintf(stderr, "immd-host: cannot write %s\n", argv[arg + 1]);
        return 1;
    }
    std::printf("%d bands, page %dx%d written to %s\n", gPage.bands, gPage.width, gPage.height,
                argv[arg + 1]);
    // The bound pointers lead into the library, so it is unloaded only after the last call.
    dlclose(lib);
    return 0;
}

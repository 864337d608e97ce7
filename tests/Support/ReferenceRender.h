// Ghostscript as the reference renderer of the end-to-end tests, and the printed page read the
// same way, so that a test compares the two at the same points of the page.
#pragma once

#include "KQPPStream.h"
#include "PDFTestWriter.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace reference_render {

struct Rgb {
    int r, g, b;
};

inline bool Available()
{
    return std::system("command -v gs >/dev/null 2>&1") == 0;
}

// A rendered page: `channels` samples a pixel (1 grey, 3 RGB), rows from the top.
struct Picture {
    int width = 0, height = 0, channels = 0, dpi = 0;
    std::vector<uint8_t> samples;

    // At PDF points from the page's top-left corner; white outside the picture.
    Rgb At(double x, double y) const
    {
        const int c = int(x / 72 * dpi), l = int(y / 72 * dpi);
        if (c < 0 || l < 0 || c >= width || l >= height) {
            return {255, 255, 255};
        }
        const uint8_t* p =
            samples.data() + (size_t(l) * size_t(width) + size_t(c)) * size_t(channels);
        return channels == 1 ? Rgb{p[0], p[0], p[0]} : Rgb{p[0], p[1], p[2]};
    }
};

inline bool ReadPicture(const std::string& bytes, int channels, int dpi, Picture* out);

// The first page of the PDF file at `dpi`, grey (1 channel) or RGB (3); `options` go to
// Ghostscript as they are.
inline bool Render(const std::string& pdf, int dpi, int channels, Picture* out,
                   const std::string& options = "")
{
    const bool grey = channels == 1;
    const std::string picture = pdf + (grey ? ".pgm" : ".ppm");
    const std::string command = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") +
                                (grey ? "pgmraw" : "ppmraw") + " -r" + std::to_string(dpi) +
                                (options.empty() ? "" : " " + options) + " -sOutputFile=" +
                                picture + " " + pdf + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    const std::string bytes = kv_test::ReadFile(picture);
    std::remove(picture.c_str());
    return status == 0 && ReadPicture(bytes, channels, dpi, out);
}

// The first page rendered by MuPDF instead, grey and without anti-aliasing: where Ghostscript
// is known to place something differently from what the format says (vertical glyph origins
// of CID-keyed compact fonts).
inline bool RenderMuPDF(const std::string& pdf, int dpi, Picture* out)
{
    const std::string picture = pdf + ".pgm";
    const std::string command = "mutool draw -q -A 0 -c gray -r " + std::to_string(dpi) +
                                " -o " + picture + " " + pdf + " 1 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    const std::string bytes = kv_test::ReadFile(picture);
    std::remove(picture.c_str());
    return status == 0 && ReadPicture(bytes, 1, dpi, out);
}

// A binary PGM (1 channel) or PPM (3) picture file.
inline bool ReadPicture(const std::string& bytes, int channels, int dpi, Picture* out)
{
    const bool grey = channels == 1;
    // The header: magic, width, height, largest value, with comment lines between them.
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < bytes.size()) {
            const char c = bytes[pos];
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') {
                    ++pos;
                }
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!t.empty()) {
                    break;
                }
                ++pos;
            } else {
                t.push_back(c);
                ++pos;
            }
        }
        return t;
    };
    if (token() != (grey ? "P5" : "P6")) {
        return false;
    }
    out->width = std::atoi(token().c_str());
    out->height = std::atoi(token().c_str());
    out->channels = grey ? 1 : 3;
    out->dpi = dpi;
    if (token() != "255") {
        return false;
    }
    const size_t start = pos + 1;
    const size_t size = size_t(out->width) * size_t(out->height) * size_t(out->channels);
    if (bytes.size() < start + size) {
        return false;
    }
    out->samples.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    return true;
}

// The printed page's colour at PDF points from the paper's top-left corner, from the RGBX
// bands of a job printed at `dpi` on the default paper, whose printable area starts 12 points
// in.
inline Rgb PrintedAt(const kqpp::Page& page, double x, double y, int dpi)
{
    const int margin = 200 * dpi / 1200;
    const int column = static_cast<int>(x / 72 * dpi) - margin;
    const int line = static_cast<int>(y / 72 * dpi) - margin;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane == -1 && line >= int(r.firstLine) && line < int(r.firstLine + r.lines) &&
            column >= 0 && column < int(r.width) && !r.bytes.empty()) {
            const uint8_t* p = r.bytes.data() + size_t(line - r.firstLine) * r.rowBytes +
                               size_t(column) * 4;
            return {p[0], p[1], p[2]};
        }
    }
    return {255, 255, 255};
}

// PrintedAt as one word: R | G << 8 | B << 16.
inline uint32_t PrintedWordAt(const kqpp::Page& page, double x, double y, int dpi)
{
    const Rgb c = PrintedAt(page, x, y, dpi);
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
}

}  // namespace reference_render

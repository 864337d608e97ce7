// Image pages print as a reference renderer (Ghostscript) draws the same PDF: every sample of
// each image, upright, turned, mirrored, through forms, inline (stencils too), JPEG-coded and
// ICC-tagged, soft-masked, colour-keyed and half-transparent, lands where the reference puts it, in its colour.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFFile.h"
#include "PDFTestJBIG2.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "ReferenceRender.h"

#include <ColorSync/ColorSync.h>
#include <openjpeg.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A4, the paper the job prints on by default.
constexpr double kPageWidth = 595, kPageHeight = 842;
constexpr int kReferenceDpi = 72;

using reference_render::Rgb;

// One placed image: its sample grid and matrix, the colour each sample should show, and how
// far the two renders may differ (JPEG and profile conversions are not exact).
struct Placement {
    const char* what;
    int cols, rows;
    double m[6];
    int tolerance;
    std::vector<Rgb> expected;  // instead of the reference, where it reads the data otherwise
};

std::string bytes_of(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(char(v));
    }
    return s;
}

// A lossless JPEG 2000 codestream of width x height RGB pixels.
struct JPXSink {
    std::string bytes;
};

OPJ_SIZE_T jpx_write(void* buffer, OPJ_SIZE_T count, void* user)
{
    static_cast<JPXSink*>(user)->bytes.append(static_cast<const char*>(buffer), count);
    return count;
}

std::string make_jpx(int width, int height, const std::function<Rgb(int, int)>& pixel)
{
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof(parms));
    for (opj_image_cmptparm_t& p : parms) {
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(width);
        p.h = OPJ_UINT32(height);
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            image->comps[0].data[y * width + x] = c.r;
            image->comps[1].data[y * width + x] = c.g;
            image->comps[2].data[y * width + x] = c.b;
        }
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    JPXSink sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, jpx_write);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? sink.bytes : std::string();
}

// The page: each image of the table, placed by its matrix.
std::string image_document(std::vector<Placement>* placements)
{
    kv_test::PDFTestWriter w;
    // 4 x 2 RGB samples: red green blue yellow / cyan magenta black white.
    const std::string rgb = bytes_of({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255,
                                      255, 0, 255, 0, 0, 0, 255, 255, 255});
    const int im = w.AddStream(rgb, {"FlateDecode"},
                               "/Type /XObject /Subtype /Image /Width 4 /Height 2 "
                               "/BitsPerComponent 8 /ColorSpace /DeviceRGB");
    // The same samples under a Decode array too short for RGB: the components it gives a pair
    // are decoded by it, the last by default.
    const int shortDecode = w.AddStream(rgb, {"FlateDecode"},
                                        "/Type /XObject /Subtype /Image /Width 4 /Height 2 "
                                        "/BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                        "/Decode [1 0 1 0]");
    // 2 x 2 grey samples at 2 bits: 0 3 / 2 1.
    const int grey = w.AddStream(bytes_of({0x30, 0x90}), {},
                                 "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/BitsPerComponent 2 /ColorSpace /DeviceGray");
    // 4 x 1 indexed samples over a palette of four colours.
    const int indexed = w.AddStream(bytes_of({3, 2, 1, 0}), {},
                                    "/Type /XObject /Subtype /Image /Width 4 /Height 1 "
                                    "/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 3 "
                                    "<FF000000FF000000FF808080>]");
    // An 8 x 8 stencil of 2 x 2 checks.
    std::string checks;
    for (int r = 0; r < 8; ++r) {
        checks.push_back(char((r / 2) % 2 == 0 ? 0xCC : 0x33));
    }
    const int mask = w.AddStream(checks, {},
                                 "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                 "/ImageMask true");
    // Red and green behind a soft mask of its own size (4 x 1) that keeps the left sample only.
    const int smask = w.AddStream(bytes_of({255, 255, 0, 0}), {},
                                  "/Type /XObject /Subtype /Image /Width 4 /Height 1 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int masked = w.AddStream(bytes_of({255, 0, 0, 0, 160, 0}), {},
                                   "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                   "/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask " +
                                       std::to_string(smask) + " 0 R");
    // A near-black sample keyed out by its colour-key mask, beside a red one.
    const int keyed = w.AddStream(bytes_of({10, 10, 10, 220, 20, 20}), {},
                                  "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                  "/Mask [0 20 0 20 0 20]");
    // Colour keys compared with the samples as stored: 16-bit RGB (the key and the second
    // sample share their low bytes), 4-bit RGB, CMYK, grey under an inverting Decode, and 8-bit
    // grey keyed at 0 beside two other greys.
    const int key16 = w.AddStream(bytes_of({0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0xC0, 0x34,
                                            0x20, 0x34, 0x20, 0x34}),
                                  {}, "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                      "/BitsPerComponent 16 /ColorSpace /DeviceRGB "
                                      "/Mask [4660 4660 4660 4660 4660 4660]");
    const int key4 = w.AddStream(bytes_of({0x33, 0x3F, 0x00}), {},
                                 "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                 "/BitsPerComponent 4 /ColorSpace /DeviceRGB "
                                 "/Mask [3 3 3 3 3 3]");
    const int keyCmyk = w.AddStream(bytes_of({200, 0, 0, 0, 0, 200, 0, 0}), {},
                                    "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                    "/BitsPerComponent 8 /ColorSpace /DeviceCMYK "
                                    "/Mask [150 255 0 0 0 0 0 0]");
    const int keyNegative = w.AddStream(bytes_of({10, 200}), {},
                                        "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                        "/BitsPerComponent 8 /ColorSpace /DeviceGray "
                                        "/Decode [1 0] /Mask [5 20]");
    const int keyZero = w.AddStream(bytes_of({0, 128, 255}), {},
                                    "/Type /XObject /Subtype /Image /Width 3 /Height 1 "
                                    "/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 0]");
    // JPEG: two 8 x 8 blocks, RGB and Adobe CMYK.
    auto halves = [](int x, int, int c, const int (&left)[4], const int (&right)[4]) {
        return uint8_t(x < 8 ? left[c] : right[c]);
    };
    const int rgbLeft[4] = {230, 40, 40, 0}, rgbRight[4] = {40, 40, 230, 0};
    const int jpegRgb = w.AddStream(
        kv_test::MakeJPEG(16, 8, 3,
                          [&](int x, int y, int c) { return halves(x, y, c, rgbLeft, rgbRight); }),
        {"DCTDecode"},
        "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB");
    // The same JPEG under an inverting Decode array.
    const int jpegNegative = w.AddStream(
        kv_test::MakeJPEG(16, 8, 3,
                          [&](int x, int y, int c) { return halves(x, y, c, rgbLeft, rgbRight); }),
        {"DCTDecode"},
        "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]");
    const int cmykLeft[4] = {255, 0, 0, 0}, cmykRight[4] = {0, 255, 0, 0};  // cyan, magenta
    // Adobe CMYK twice: stored inverted, as photo editors write them, and marked so by the
    // Decode array; stored as they are, without one. Both mean cyan and magenta.
    const int jpegCmyk = w.AddStream(
        kv_test::MakeJPEG(16, 8, 4,
                          [&](int x, int y, int c) {
                              return uint8_t(255 - halves(x, y, c, cmykLeft, cmykRight));
                          },
                          true),
        {"DCTDecode"},
        "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
        "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]");
    const int jpegCmykPlain = w.AddStream(
        kv_test::MakeJPEG(16, 8, 4,
                          [&](int x, int y, int c) { return halves(x, y, c, cmykLeft, cmykRight); },
                          true),
        {"DCTDecode"},
        "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
        "/ColorSpace /DeviceCMYK");
    const int jpx = w.AddStream(make_jpx(16, 8,
                                         [](int x, int) {
                                             return x < 8 ? Rgb{250, 200, 20} : Rgb{20, 120, 60};
                                         }),
                                {"JPXDecode"},
                                "/Type /XObject /Subtype /Image /Width 16 /Height 8 "
                                "/BitsPerComponent 8 /ColorSpace /DeviceRGB");
    // JPEG 2000 without BitsPerComponent and ColorSpace, both optional for that filter.
    const int jpxBare = w.AddStream(make_jpx(16, 8,
                                             [](int x, int) {
                                                 return x < 8 ? Rgb{30, 60, 200} : Rgb{200, 30, 90};
                                             }),
                                    {"JPXDecode"}, "/Type /XObject /Subtype /Image /Width 16 /Height 8");
    // Adobe RGB (1998) samples: the device converts them into its sRGB output profile.
    ColorSyncProfileRef adobe = ColorSyncProfileCreateWithName(kColorSyncAdobeRGB1998Profile);
    CFDataRef icc = ColorSyncProfileCopyData(adobe, nullptr);
    const std::string iccBytes(reinterpret_cast<const char*>(CFDataGetBytePtr(icc)),
                               size_t(CFDataGetLength(icc)));
    CFRelease(icc);
    CFRelease(adobe);
    const int profile = w.AddStream(iccBytes, {"FlateDecode"}, "/N 3 /Alternate /DeviceRGB");
    // The same space under a name the printer path does not know: its fill colours are
    // converted by the interpreter.
    std::string renamed = iccBytes;
    const size_t at = renamed.find("Adobe RGB (1998)");
    if (at != std::string::npos) {
        renamed.replace(at, 16, "Adobe RGB (1999)");
    }
    const int renamedProfile = w.AddStream(renamed, {"FlateDecode"}, "/N 3");
    const int tagged = w.AddStream(bytes_of({200, 60, 40, 40, 180, 90}), {},
                                   "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                   "/BitsPerComponent 8 /ColorSpace [/ICCBased " +
                                       std::to_string(profile) + " 0 R]");
    // A form that draws the RGB image in its own space.
    const int form = w.AddStream("q 96 0 0 48 0 0 cm /Im Do Q", {},
                                 "/Type /XObject /Subtype /Form /BBox [0 0 96 48] /Matrix [1 0 0 "
                                 "1 30 20] /Resources << /XObject << /Im " +
                                     std::to_string(im) + " 0 R >> >>");

    std::string content;
    auto place = [&](const char* name, const char* what, int cols, int rows,
                     std::initializer_list<double> m, int tolerance) {
        Placement p{what, cols, rows, {}, tolerance};
        int i = 0;
        for (double v : m) {
            p.m[i++] = v;
        }
        placements->push_back(p);
        char line[160];
        std::snprintf(line, sizeof(line), "q %g %g %g %g %g %g cm /%s Do Q\n", p.m[0], p.m[1],
                      p.m[2], p.m[3], p.m[4], p.m[5], name);
        content += line;
    };
    place("Im", "upright RGB", 4, 2, {192, 0, 0, 96, 36, 660}, 8);
    place("Im", "turned RGB", 4, 2, {0, 192, -96, 0, 400, 560}, 8);
    place("Im", "mirrored RGB", 4, 2, {-192, 0, 0, 96, 580, 440}, 8);
    place("Gr", "2-bit grey", 2, 2, {96, 0, 0, 96, 36, 420}, 8);
    place("Wd", "RGB under a Decode array of the wrong length", 4, 2, {192, 0, 0, 96, 36, 540}, 8);
    place("Ix", "indexed", 4, 1, {192, 0, 0, 48, 160, 420}, 8);
    content += "1 0 0 rg\n";
    place("Mk", "red stencil", 8, 8, {96, 0, 0, 96, 36, 300}, 8);
    content += "0 0 1 rg 160 300 96 48 re f\n";
    place("Sm", "soft mask over blue", 2, 1, {96, 0, 0, 48, 160, 300}, 12);
    content += "0 0 1 rg 160 60 96 48 re f\n";
    place("Ky", "colour key over blue", 2, 1, {96, 0, 0, 48, 160, 60}, 12);
    content += "0 0 1 rg 36 118 344 40 re f\n";
    // The reference compares 16-bit keys at 8 bits and misses this one; the other reference
    // renderer (mutool) keys it, as the PDF standard reads the key.
    place("K16", "16-bit colour key", 2, 1, {64, 0, 0, 40, 36, 118}, 12);
    placements->back().expected = {{0, 0, 255}, {192, 32, 32}};
    place("K4", "4-bit colour key", 2, 1, {64, 0, 0, 40, 106, 118}, 12);
    // The key is what is compared; the magenta beside it as the interpreter converts CMYK,
    // not through the reference's profile.
    place("Kc", "CMYK colour key", 2, 1, {64, 0, 0, 40, 176, 118}, 12);
    placements->back().expected = {{0, 0, 255}, {240, 55, 165}};
    place("Kn", "colour key of inverted grey", 2, 1, {64, 0, 0, 40, 246, 118}, 12);
    place("Kz", "grey keyed at 0", 3, 1, {64, 0, 0, 40, 316, 118}, 12);
    content += "q /Half gs\n";
    place("Im", "RGB at half opacity", 4, 2, {96, 0, 0, 48, 300, 60}, 12);
    content += "Q\n";
    place("Jr", "RGB JPEG", 2, 1, {96, 0, 0, 48, 300, 300}, 24);
    place("Jn", "RGB JPEG under an inverting Decode", 2, 1, {96, 0, 0, 48, 300, 250}, 24);
    // CMYK JPEG samples are taken as they are stored, through the Decode array: upright (the
    // library scales them), turned and strongly reduced (the device redraws them). The
    // reference shows them cyan and magenta through its own CMYK profile; the printer path
    // converts CMYK plainly.
    for (const Placement& cmyk :
         {Placement{"inverted Adobe CMYK JPEG under Decode", 2, 1, {96, 0, 0, 48, 420, 300}, 24},
          Placement{"turned inverted Adobe CMYK JPEG", 2, 1, {0, 96, -48, 0, 575, 200}, 24},
          Placement{"reduced inverted Adobe CMYK JPEG", 2, 1, {8, 0, 0, 4, 540, 330}, 24},
          Placement{"Adobe CMYK JPEG", 2, 1, {96, 0, 0, 48, 420, 250}, 24}}) {
        const std::initializer_list<double> m = {cmyk.m[0], cmyk.m[1], cmyk.m[2],
                                                 cmyk.m[3], cmyk.m[4], cmyk.m[5]};
        place(cmyk.m[5] == 250 ? "Jp" : "Jc", cmyk.what, 2, 1, m, 24);
        placements->back().expected = {{0, 255, 255}, {255, 0, 255}};
    }
    place("Jx", "JPEG 2000", 2, 1, {96, 0, 0, 48, 420, 200}, 8);
    placements->back().expected = {{250, 200, 20}, {20, 120, 60}};  // lossless
    place("Jy", "JPEG 2000 without depth and colour space", 2, 1, {60, 0, 0, 30, 415, 95}, 8);
    placements->back().expected = {{30, 60, 200}, {200, 30, 90}};  // lossless
    place("Ic", "Adobe RGB samples", 2, 1, {96, 0, 0, 48, 300, 200}, 8);
    // The form puts its image at (30, 20) from the page's origin of this cell.
    content += "q 1 0 0 1 6 160 cm /Fm Do Q\n";
    placements->push_back({"form", 4, 2, {96, 0, 0, 48, 36, 180}, 8});
    // Inline, hex-coded, with data that hold an "EI" inside a word.
    content += "q 96 0 0 48 160 180 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID\n"
               "41454928FF00 >\nEI Q\n";
    placements->push_back({"inline", 2, 1, {96, 0, 0, 48, 160, 180}, 8});
    content += "0 g 480 60 60 40 re f\n";  // after the inline image the content goes on
    // An inline stencil in red: the 8 x 8 checks again, as raw bits.
    content += "1 0 0 rg q 96 0 0 96 440 600 cm BI /IM true /W 8 /H 8 /BPC 1 ID\n" + checks +
               "\nEI Q\n";
    placements->push_back({"inline stencil", 8, 8, {96, 0, 0, 96, 440, 600}, 8});
    // The Adobe RGB samples again, inline under a resource name: converted as the object's.
    content += "q 96 0 0 48 420 130 cm BI /W 2 /H 1 /BPC 8 /CS /Adobe ID\n" +
               bytes_of({200, 60, 40, 40, 180, 90}) + "\nEI Q\n";
    placements->push_back({"inline Adobe RGB samples", 2, 1, {96, 0, 0, 48, 420, 130}, 8});
    content += "/Wide cs 0.784 0.235 0.157 sc 36 60 96 48 re f\n";
    placements->push_back({"ICC-tagged fill", 1, 1, {96, 0, 0, 48, 36, 60}, 8});

    const std::string resources =
        "/XObject << /Jy " + std::to_string(jpxBare) + " 0 R /K16 " + std::to_string(key16) + " 0 R /K4 " + std::to_string(key4) +
        " 0 R /Kc " + std::to_string(keyCmyk) + " 0 R /Kn " + std::to_string(keyNegative) +
        " 0 R /Kz " + std::to_string(keyZero) + " 0 R /Im " + std::to_string(im) + " 0 R /Wd " + std::to_string(shortDecode) +
        " 0 R /Gr " + std::to_string(grey) +
        " 0 R /Ix " + std::to_string(indexed) + " 0 R /Mk " + std::to_string(mask) + " 0 R /Ky " + std::to_string(keyed) + " 0 R /Sm " + std::to_string(masked) + " 0 R /Jr " + std::to_string(jpegRgb) + " 0 R /Jc " +
        std::to_string(jpegCmyk) + " 0 R /Jp " + std::to_string(jpegCmykPlain) + " 0 R /Jn " +
        std::to_string(jpegNegative) + " 0 R /Ic " + std::to_string(tagged) + " 0 R /Jx " + std::to_string(jpx) + " 0 R /Fm " +
        std::to_string(form) + " 0 R >>";
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << " + resources +
                           " /ColorSpace << /Wide [/ICCBased " + std::to_string(renamedProfile) +
                           " 0 R] /Adobe [/ICCBased " + std::to_string(profile) +
                           " 0 R] >> /ExtGState << /Half << /ca 0.5 >> >>" +
                           " >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

// The printed page at 1200 dpi, read at PDF points from the top-left.
Rgb printed_at(const kqpp::Page& page, double x, double y)
{
    return reference_render::PrintedAt(page, x, y, 1200);
}

using Reference = reference_render::Picture;

bool render_reference(const std::string& pdf, Reference* ref)
{
    return reference_render::Render(pdf, kReferenceDpi, 3, ref);
}

// Every sample of every placement at its centre, where the printer's smoothing of enlarged
// samples leaves each one whole, against the reference there (or the colour it is known to have).
void expect_placements_match(const kqpp::Page& page, const Reference& reference,
                             const std::vector<Placement>& placements)
{
    for (const Placement& p : placements) {
        for (int row = 0; row < p.rows; ++row) {
            for (int col = 0; col < p.cols; ++col) {
                // The reference at the sample's centre (row 0 at the top of the unit square).
                auto point = [&](double du, double dv) {
                    const double u = (col + du) / p.cols, v = 1 - (row + dv) / p.rows;
                    return std::pair<double, double>(p.m[0] * u + p.m[2] * v + p.m[4],
                                                     kPageHeight - (p.m[1] * u + p.m[3] * v +
                                                                    p.m[5]));
                };
                const auto [cx, cy] = point(0.5, 0.5);
                ASSERT_TRUE(cx > 0 && cx < kPageWidth && cy > 0 && cy < kPageHeight);
                const Rgb want = p.expected.empty() ? reference.At(cx, cy)
                                                    : p.expected[size_t(row * p.cols + col)];
                const Rgb got = printed_at(page, cx, cy);
                EXPECT_TRUE(std::abs(want.r - got.r) <= p.tolerance &&
                            std::abs(want.g - got.g) <= p.tolerance &&
                            std::abs(want.b - got.b) <= p.tolerance)
                    << p.what << " sample (" << col << ", " << row << "): reference " << want.r
                    << " " << want.g << " " << want.b << ", printed " << got.r << " " << got.g
                    << " " << got.b;
            }
        }
    }
}

TEST(PrintedImage, EverySampleMatchesTheReferenceRender)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    std::vector<Placement> placements;
    const std::string path = "/tmp/kv-images-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, image_document(&placements)));
    Reference reference;
    const bool rendered = render_reference(path, &reference);
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", "Resolution=1200dpi", path});
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    ASSERT_TRUE(rendered);
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), 1u);

    expect_placements_match(job.pages[0], reference, placements);
    // The content after the inline image still draws.
    const Rgb after = printed_at(job.pages[0], 510, kPageHeight - 80);
    EXPECT_EQ(after.r + after.g + after.b, 0);
}

}  // namespace

namespace {

// Images whose data disagree with their dictionaries: a JPEG four times larger than declared,
// sizes whose blocks do not fit in 32 bits, an undecodable grey JPEG. Each is drawn within its
// own data or skipped, and the page after them prints.
TEST(PrintedImage, ImagesThatDisagreeWithTheirDataAreBoundedOrSkipped)
{
    kv_test::PDFTestWriter w;
    const std::string big = kv_test::MakeJPEG(64, 64, 3, [](int, int, int c) {
        return uint8_t(c == 2 ? 200 : 30);
    });
    const int jpeg = w.AddStream(big, {"DCTDecode"},
                                 "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceRGB");
    const int huge = w.AddStream(std::string(64, '\x80'), {},
                                 "/Type /XObject /Subtype /Image /Width 70000 /Height 70000 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceRGB");
    const int grey = w.AddStream("\xFF\xD8\xFF\xE0 broken", {"DCTDecode"},
                                 "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int contents = w.AddStream(
        "q 96 0 0 96 36 700 cm /J Do Q q 0 96 -96 0 300 700 cm /J Do Q "
        "q 96 0 0 96 36 500 cm /H Do Q q 96 0 0 96 36 300 cm /G Do Q "
        "1 0 0 rg 300 300 96 96 re f");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /J " +
                           std::to_string(jpeg) + " 0 R /H " + std::to_string(huge) + " 0 R /G " +
                           std::to_string(grey) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string pdf =
        w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("hostile-images", pdf,
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
    ASSERT_EQ(job.pages.size(), 1u);
    // The oversized JPEG shows its own pixels (blue), upright and turned.
    for (double x : {84.0, 252.0}) {
        const Rgb blue = printed_at(job.pages[0], x, kPageHeight - 748);
        EXPECT_GT(blue.b, 150);
        EXPECT_LT(blue.r, 80);
    }
    const Rgb red = printed_at(job.pages[0], 348, kPageHeight - 348);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g + red.b, 0);
}

}  // namespace

namespace {

// The 104 bytes of two-dimensional fax coding that a document written by Ghostscript's PDF
// writer holds for a 16 x 16 checkerboard stencil, one pixel a check.
const std::string kCheckerboardFax(
    "\x23\xa2\x3a\x23\xa2\x3a\x23\xa2\x3a\x04\x12\xa4\x92\x49\x24\x92\x49\x5a\x49\x24\x92"
    "\x49\x25\x49\x24\x92\x49\x24\x92\xb4\x92\x49\x24\x92\x4a\x92\x49\x24\x92\x49\x25\x69"
    "\x24\x92\x49\x24\x95\x24\x92\x49\x24\x92\x4a\xd2\x49\x24\x92\x49\x2a\x49\x24\x92\x49"
    "\x24\x95\xa4\x92\x49\x24\x92\x54\x92\x49\x24\x92\x49\x2b\x49\x24\x92\x49\x24\xa9\x24"
    "\x92\x49\x24\x92\x56\x92\x49\x24\x92\x49\x52\x49\x24\x92\x49\x24\xa0\x02\x00\x20",
    104);

// Prints the PDF at 1200 dpi and renders it with the reference renderer.
void print_and_render(const std::string& path, kqpp::Job* job, Reference* reference)
{
    ASSERT_TRUE(render_reference(path, reference));
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", "Resolution=1200dpi", path});
    ASSERT_TRUE(printed_job::ReadPrinted(run, job));
    ASSERT_EQ(job->pages.size(), 1u);
}

// The checkerboard stencil inline and as an image object, and a 1-bit grey image beside it
// through a filter chain that ends in the fax filter.
TEST(PrintedImage, FaxCodedStencilsPrintAsTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int stencil = w.AddStream(kCheckerboardFax, {"CCITTFaxDecode"},
                                    "/Type /XObject /Subtype /Image /Width 16 /Height 16 "
                                    "/ImageMask true /Decode [1 0] "
                                    "/DecodeParms << /K -1 /Columns 16 >>");
    const int grey = w.AddStream(kCheckerboardFax, {"FlateDecode", "CCITTFaxDecode"},
                                 "/Type /XObject /Subtype /Image /Width 16 /Height 16 "
                                 "/BitsPerComponent 1 /ColorSpace /DeviceGray "
                                 "/DecodeParms [null << /K -1 /Columns 16 /BlackIs1 true >>]");
    const std::string content =
        "1 0 0 rg q 192 0 0 192 40 600 cm /St Do Q\n"
        "0 0 1 rg q 192 0 0 192 300 600 cm BI /IM true /W 16 /H 16 /BPC 1 /D [1 0] /F /CCF "
        "/DP << /K -1 /Columns 16 >> ID " +
        kCheckerboardFax + "\nEI Q\n"
        "q 0 192 -192 0 232 340 cm /Gr Do Q\n";
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /St " +
                           std::to_string(stencil) + " 0 R /Gr " + std::to_string(grey) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-fax-stencils-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Placement> placements = {
        {"fax stencil object", 16, 16, {192, 0, 0, 192, 40, 600}, 8},
        {"inline fax stencil", 16, 16, {192, 0, 0, 192, 300, 600}, 8},
        {"turned fax grey image", 16, 16, {0, 192, -192, 0, 232, 340}, 8},
    };
    expect_placements_match(job.pages[0], reference, placements);
    // Both stencils paint: half their checks in their colour.
    const Rgb red = printed_at(job.pages[0], 40 + 6, kPageHeight - (600 + 192 - 6));
    const Rgb blue = printed_at(job.pages[0], 300 + 6, kPageHeight - (600 + 192 - 6));
    EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0);
    EXPECT_TRUE(blue.r == 0 && blue.g == 0 && blue.b == 255);
}

// Images coded by another program's fax encoder under each coding (two-dimensional only,
// one-dimensional, mixed, aligned, with and without end-of-line codes and end of block,
// BlackIs1, a stencil): the fixture's page as the reference draws it.
TEST(PrintedImage, FaxCodedImagesOfAnotherEncoderPrintAsTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kqpp::Job job;
    Reference reference;
    print_and_render(KV_SOURCE_DIR "/tests/PDF/fixtures/fax-coded.pdf", &job, &reference);
    if (HasFatalFailure()) {
        return;
    }
    // The fixture's grid: nine 37 x 30 images, 5 points a sample, three to a row. Read at each
    // sample's centre, where the device's placement of the sample grid (to a few pixels) moves a
    // sample by 30 levels at most; a wrongly decoded sample is off by 255.
    std::vector<Placement> placements;
    for (int i = 0; i < 9; ++i) {
        const double x = 20 + (i % 3) * 190, y = 642 - (i / 3) * 160;
        placements.push_back({"fax-coded image", 37, 30, {185, 0, 0, 150, x, y}, 64});
    }
    expect_placements_match(job.pages[0], reference, placements);
}

// JBIG2 images: a scan coded as one generic region, grey, and a stencil of symbols placed by a
// text region, its symbols in the shared /JBIG2Globals stream.
TEST(PrintedImage, JBIG2ImagesPrintAsTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    using kv_test::JBIG2Segment;
    kv_test::PDFTestWriter w;
    const int scan = w.AddStream(
        kv_test::JBIG2GenericPage(kv_test::JBIG2SampleScan(67, 41)), {"JBIG2Decode"},
        "/Type /XObject /Subtype /Image /Width 67 /Height 41 /BitsPerComponent 1 "
        "/ColorSpace /DeviceGray");
    const int globals = w.AddStream(
        JBIG2Segment(0, 0, {}, 0, kv_test::JBIG2SymbolDictionary(kv_test::JBIG2SampleSymbols())),
        {"FlateDecode"});
    const int text = w.AddStream(
        JBIG2Segment(1, 48, {}, 1, kv_test::JBIG2PageInformation(48, 26)) +
            JBIG2Segment(2, 6, {0}, 1,
                         kv_test::JBIG2TextRegion(48, 26, kv_test::JBIG2SampleSymbols(),
                                                  kv_test::JBIG2SamplePlacements())),
        {"JBIG2Decode"},
        "/Type /XObject /Subtype /Image /Width 48 /Height 26 /ImageMask true "
        "/DecodeParms << /JBIG2Globals " + std::to_string(globals) + " 0 R >>");
    const int contents = w.AddStream("q 335 0 0 205 40 560 cm /Scan Do Q\n"
                                     "1 0 0 rg q 240 0 0 130 40 300 cm /Text Do Q\n");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Scan " +
                           std::to_string(scan) + " 0 R /Text " + std::to_string(text) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-jbig2-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Placement> placements = {
        {"JBIG2 scan", 67, 41, {335, 0, 0, 205, 40, 560}, 64},
        {"JBIG2 stencil of shared symbols", 48, 26, {240, 0, 0, 130, 40, 300}, 8},
    };
    expect_placements_match(job.pages[0], reference, placements);
    // The stencil paints its symbols: the ring's top-left corner at sample (2, 1).
    const Rgb red = printed_at(job.pages[0], 40 + 2 * 5 + 2.5, kPageHeight - (300 + 130 - 7.5));
    EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0) << red.r << " " << red.g << " " << red.b;
}

}  // namespace

namespace {

// Compares a printed page with the reference render inside flat areas: every reference pixel
// whose neighbours up to `radius` pixels away all share its colour (to 2 levels) is compared
// with the print at its centre. Edges, where the device's blend of upscaled samples and the
// placement of sample edges differ from the reference, are left out. Returns the compared count
// of coloured (not white) pixels; each mismatch is reported.
int expect_flat_areas_match(const kqpp::Page& page, const Reference& reference, int radius,
                            int tolerance, const char* what)
{
    auto near = [](const Rgb& a, const Rgb& b, int t) {
        return std::abs(a.r - b.r) <= t && std::abs(a.g - b.g) <= t && std::abs(a.b - b.b) <= t;
    };
    auto at = [&](int c, int l) {
        const uint8_t* p = reference.samples.data() + (size_t(l) * size_t(reference.width) + size_t(c)) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    int coloured = 0, reported = 0;
    for (int l = radius; l + radius < reference.height; ++l) {
        for (int c = radius; c + radius < reference.width; ++c) {
            const Rgb want = at(c, l);
            bool flat = true;
            for (int dl = -radius; dl <= radius && flat; ++dl) {
                for (int dc = -radius; dc <= radius && flat; ++dc) {
                    flat = near(at(c + dc, l + dl), want, 2);
                }
            }
            if (!flat) {
                continue;
            }
            const double x = (c + 0.5) * 72.0 / kReferenceDpi, y = (l + 0.5) * 72.0 / kReferenceDpi;
            const Rgb got = printed_at(page, x, y);
            if (want.r + want.g + want.b < 3 * 250) {
                ++coloured;
            }
            if (!near(want, got, tolerance) && reported++ < 20) {
                ADD_FAILURE() << what << " at (" << x << ", " << y << ") pt: reference " << want.r
                              << " " << want.g << " " << want.b << ", printed " << got.r << " "
                              << got.g << " " << got.b;
            }
        }
    }
    EXPECT_EQ(reported, 0) << what << ": pixels of flat areas that differ";
    return coloured;
}

// Pages written by other programs (fixtures/make-image-documents.py): Ghostscript's PDF writer
// (JPEG and Flate images, fax-coded images and stencils inline, an image with an explicit
// stencil mask, a grey colour key, ICC-tagged inline samples, a turned image), cairo (an
// image with a soft mask over a box, Flate, JPEG, a fax-coded image) and img2pdf (an RGB and a
// grey JPEG 2000 image of openjpeg's encoder, each filling a page). Each prints as the
// reference draws it in every flat area, to the difference JPEG decoders and colour conversion
// leave.
TEST(PrintedImage, ImagePagesOfOtherProgramsPrintAsTheReferenceDrawsThem)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    struct Document {
        const char* file;
        int minimumColoured;  // reference pixels of the images compared, at least
    };
    const Document documents[] = {
        {"gs-images.pdf", 15000},
        {"cairo-images.pdf", 10000},
        {"jpx-rgb.pdf", 120000},
        {"jpx-grey.pdf", 150000},
    };
    for (const Document& d : documents) {
        SCOPED_TRACE(d.file);
        kqpp::Job job;
        Reference reference;
        print_and_render(std::string(KV_SOURCE_DIR "/tests/EndToEnd/fixtures/") + d.file, &job,
                         &reference);
        if (HasFatalFailure()) {
            return;
        }
        // The device blends each upscaled sample toward the next across its whole width (6
        // points at most here): flat means 7 reference pixels of one colour all round.
        EXPECT_GE(expect_flat_areas_match(job.pages[0], reference, 7, 24, d.file),
                  d.minimumColoured);
    }
}

}  // namespace

namespace {

// A one-page document of one placed image object and an optional fill after it.
std::string one_image_document(const std::string& data, const std::vector<std::string>& filters,
                               const std::string& dict, const std::string& content)
{
    kv_test::PDFTestWriter w;
    const int image = w.AddStream(data, filters, "/Type /XObject /Subtype /Image " + dict);
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im " +
                           std::to_string(image) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    return w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

// Images that the device redraws (every image with ColorManagement=2) over boxes far larger
// than the printing area: the part on the page prints in the image's colours, no part of the
// box prints black, and what follows on the page still draws.
TEST(PrintedImage, RedrawnImagesFarLargerThanThePagePrintTheirWindow)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    // 4 x 4 samples, columns red green blue yellow, over a box 3000 points square (25,000
    // pixels at 600 dpi) that starts left of and below the page.
    std::string samples;
    for (int i = 0; i < 4; ++i) {
        samples += bytes_of({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
    }
    const std::string pdf = one_image_document(
        samples, {}, "/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
        "q 3000 0 0 3000 -1000 -1000 cm /Im Do Q 1 0 1 rg 250 380 40 40 re f");
    const std::string path = "/tmp/kv-huge-redraw-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    Reference reference;
    const bool rendered = render_reference(path, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    ASSERT_TRUE(rendered);
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("huge-redraw", pdf,
                                   {"42", "user", "title", "1",
                                    "Resolution=600dpi ColorManagement=2"}),
        &job));
    ASSERT_EQ(job.pages.size(), 1u);
    // The CMYK planes turned back into RGB, read at PDF points from the paper's corner.
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> sheet =
        kqpp::ComposePage(job.settings, job.pages[0], 0, 0, &width, &height);
    auto printed = [&](double x, double y) {
        const int margin = 100;  // the printable area starts 12 points in
        const int c = int(x / 72 * 600) - margin, l = int(y / 72 * 600) - margin;
        if (c < 0 || l < 0 || uint32_t(c) >= width || uint32_t(l) >= height) {
            return Rgb{255, 255, 255};
        }
        const uint8_t* p = sheet.data() + (size_t(l) * width + size_t(c)) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    // Green left of x = 500 pt, blue right of it; the magenta square drawn over the green.
    for (const auto& [x, y] : {std::pair<double, double>{100, 100}, {450, 700}, {550, 400},
                               {270, 842 - 400}}) {
        const Rgb want = reference.At(x, y);
        const Rgb got = printed(x, y);
        EXPECT_TRUE(std::abs(want.r - got.r) <= 64 && std::abs(want.g - got.g) <= 64 &&
                    std::abs(want.b - got.b) <= 64)
            << "at (" << x << ", " << y << "): reference " << want.r << " " << want.g << " "
            << want.b << ", printed " << got.r << " " << got.g << " " << got.b;
    }
}

}  // namespace

namespace {

// Image data that end before the image's last row: a JPEG of half the declared height and
// raw samples cut short at the same row. The rows they lack print white on every road (the
// library scaling the block, the device redrawing it turned); the reference leaves them
// undrawn, on white paper.
TEST(PrintedImage, RowsTheDataLackPrintWhite)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int jpeg = w.AddStream(
        kv_test::MakeJPEG(16, 8, 3, [](int, int, int c) { return uint8_t(c == 0 ? 220 : 30); }),
        {"DCTDecode"},
        "/Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB");
    std::string half;
    for (int i = 0; i < 16 * 8; ++i) {
        half += bytes_of({30, 30, 220});
    }
    const int raw = w.AddStream(half, {"FlateDecode"},
                                "/Type /XObject /Subtype /Image /Width 16 /Height 16 "
                                "/BitsPerComponent 8 /ColorSpace /DeviceRGB");
    const int contents = w.AddStream(
        "q 96 0 0 96 36 600 cm /J Do Q q 0 96 -96 0 300 600 cm /J Do Q "
        "q 96 0 0 96 36 300 cm /R Do Q q 0 96 -96 0 300 300 cm /R Do Q");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /J " +
                           std::to_string(jpeg) + " 0 R /R " + std::to_string(raw) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-short-rows-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Placement> placements = {
        {"JPEG short of its height", 4, 4, {96, 0, 0, 96, 36, 600}, 24},
        {"turned JPEG short of its height", 4, 4, {0, 96, -96, 0, 300, 600}, 24},
        {"samples short of the height", 4, 4, {96, 0, 0, 96, 36, 300}, 8},
        {"turned samples short of the height", 4, 4, {0, 96, -96, 0, 300, 300}, 8},
    };
    expect_placements_match(job.pages[0], reference, placements);
}

}  // namespace

namespace {

// Soft-masked images at half opacity over the paper: a turned one (the device redraws it and
// hands over straight colour with its alpha) and one whose colours were pre-blended with a
// white matte (taken back out of it), upright and turned. Each prints as the reference draws it.
TEST(PrintedImage, SoftMaskedImagesPrintTheirOwnColourAtTheirOpacity)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    const int half = w.AddStream(std::string(4, '\x80'), {},
                                 "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int halfMatte = w.AddStream(std::string(4, '\x80'), {},
                                      "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                      "/BitsPerComponent 8 /ColorSpace /DeviceGray "
                                      "/Matte [1 1 1]");
    const int red = w.AddStream(bytes_of({255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}), {},
                                "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                "/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask " +
                                    std::to_string(half) + " 0 R");
    // Red and blue blended half way to white by the writer.
    const int blended = w.AddStream(bytes_of({255, 128, 128, 255, 128, 128, 128, 128, 255, 128,
                                              128, 255}),
                                    {}, "/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                        "/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask " +
                                            std::to_string(halfMatte) + " 0 R");
    const int contents = w.AddStream(
        "q 0 96 -96 0 200 600 cm /R Do Q q 96 0 0 96 300 600 cm /B Do Q "
        "q 0 96 -96 0 200 400 cm /B Do Q");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /R " +
                           std::to_string(red) + " 0 R /B " + std::to_string(blended) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-soft-masked-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Placement> placements = {
        {"turned soft-masked image", 2, 2, {0, 96, -96, 0, 200, 600}, 12},
        {"pre-blended image", 2, 2, {96, 0, 0, 96, 300, 600}, 12},
        {"turned pre-blended image", 2, 2, {0, 96, -96, 0, 200, 400}, 12},
    };
    expect_placements_match(job.pages[0], reference, placements);
}

}  // namespace

namespace {

// Lab colours under a D50 white point, as an image and as fills: converted by the CIE formula
// (adapted to the sRGB white), as the reference draws them.
TEST(PrintedImage, LabColoursPrintAsTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    kv_test::PDFTestWriter w;
    // L 0..100, a and b -128..127 over 0..255: mid grey, a red, a green, a light blue.
    const int lab = w.AddStream(bytes_of({128, 128, 128, 128, 200, 160, 204, 88, 188, 200, 118,
                                          90}),
                                {}, "/Type /XObject /Subtype /Image /Width 4 /Height 1 "
                                    "/BitsPerComponent 8 /ColorSpace /L "
                                    "/Decode [0 100 -128 127 -128 127]");
    const int contents = w.AddStream(
        "q 384 0 0 96 36 600 cm /Lb Do Q /L cs 50 0 0 sc 36 400 96 96 re f "
        "50 60 30 sc 132 400 96 96 re f 80 -40 60 sc 228 400 96 96 re f "
        "30 20 -50 sc 324 400 96 96 re f");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /ColorSpace << /L [/Lab "
                           "<< /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>] >> "
                           "/XObject << /Lb " +
                           std::to_string(lab) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-lab-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    std::vector<Placement> placements = {
        {"Lab image", 4, 1, {384, 0, 0, 96, 36, 600}, 10},
        {"Lab fills", 4, 1, {384, 0, 0, 96, 36, 400}, 10},
    };
    expect_placements_match(job.pages[0], reference, placements);
}

}  // namespace

namespace {

// Sheared placements, [w 0 c h] and [w b 0 h] both ways, print every sample where the matrix
// puts it, as the reference draws them.
TEST(PrintedImage, ShearedImagesFollowTheirWholeMatrix)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    // 4 x 2 RGB samples: red green blue yellow / cyan magenta black white.
    const std::string rgb = bytes_of({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255,
                                      255, 0, 255, 0, 0, 0, 255, 255, 255});
    std::vector<Placement> placements = {
        {"sheared right", 4, 2, {192, 0, 96, 96, 40, 650}, 8},
        {"sheared left", 4, 2, {192, 0, -96, 96, 400, 650}, 8},
        {"sheared up", 4, 2, {192, 96, 0, 96, 40, 350}, 8},
        {"sheared down", 4, 2, {192, -96, 0, 96, 300, 450}, 8},
    };
    std::string content;
    for (const Placement& p : placements) {
        char line[160];
        std::snprintf(line, sizeof(line), "q %g %g %g %g %g %g cm /Im Do Q\n", p.m[0], p.m[1],
                      p.m[2], p.m[3], p.m[4], p.m[5]);
        content += line;
    }
    const std::string pdf = one_image_document(
        rgb, {"FlateDecode"}, "/Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
        content);
    const std::string path = "/tmp/kv-sheared-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(path, pdf));
    kqpp::Job job;
    Reference reference;
    print_and_render(path, &job, &reference);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    expect_placements_match(job.pages[0], reference, placements);
}

}  // namespace

namespace {

// Images declared far larger than their data (65536 x 65536 and 1 x 10^9 grey samples over 2 KB
// of data): reading stops where the data end, so the page ends in a moment (it took minutes
// when every declared row was read).
TEST(PrintedImage, ReadingStopsWhereTheDataEnd)
{
    std::string samples;
    for (int i = 0; i < 2048; ++i) {
        samples.push_back(char(i & 255));
    }
    kv_test::PDFTestWriter w;
    const int square = w.AddStream(samples, {"FlateDecode"},
                                   "/Type /XObject /Subtype /Image /Width 65536 /Height 65536 "
                                   "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int tall = w.AddStream(samples, {"FlateDecode"},
                                 "/Type /XObject /Subtype /Image /Width 1 /Height 1000000000 "
                                 "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const int contents = w.AddStream("q 500 0 0 700 40 40 cm /S Do Q q 10 0 0 700 560 40 cm /T "
                                     "Do Q 1 0 0 rg 300 300 20 20 re f");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /S " +
                           std::to_string(square) + " 0 R /T " + std::to_string(tall) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string pdf =
        w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
    const auto start = std::chrono::steady_clock::now();
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("data-end", pdf,
                                   {"42", "user", "title", "1", "Resolution=1200dpi"}),
        &job));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_LT(seconds, 30.0);
    const Rgb red = printed_at(job.pages[0], 310, kPageHeight - 310);
    EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0) << "the page goes on after the images";
}

TEST(PrintedImage, MemoryFollowsTheAreaDrawnNotTheDeclaredSize)
{
    // Each image is drawn reduced: the old redraw held every sample three times over at 32
    // bits (over a gigabyte each). Only the rows drawn are read now, straight into the page.
    struct Case {
        const char* why;
        std::string image;    // the image XObject
        std::string inlined;  // or an inline image's content
        double dark[2];       // points (from the top left) that print black
        double light[2];      // and white
        const char* place = "500 0 0 800 50 21";
    };

    // Fax data of all-white rows, one bit a row, read as black: 7,512 rows of 100,000.
    const std::string fax = std::string(800, '\xff') + std::string(139, '\0');
    // 1,000 black rows of 20,000 declared, in about 20 KB.
    const std::string blackRows = kv_test::FlateEncode(std::string(size_t(20000) * 1000, '\0'));
    // An A4 scan at 1200 ppi, 1 bit a sample: black above the middle, white below.
    const size_t scanRow = 9920 / 8, scanHeight = 14032;
    const std::string scan = kv_test::FlateEncode(std::string(scanRow * scanHeight / 2, '\0') +
                                                  std::string(scanRow * scanHeight / 2, '\xff'));
    const Case cases[] = {
        {"a 939-byte fax image declared 100,000 rows high",
         "<< /Type /XObject /Subtype /Image /Width 1728 /Height 100000 /BitsPerComponent 1 "
         "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1728 "
         "/Rows 100000 /BlackIs1 true >> /Length 939 >>\nstream\n" +
             fax + "\nendstream",
         "", {300, 25}, {300, 400}},
        {"an inline image declared 20,000 samples square",
         "",
         "BI /W 20000 /H 20000 /BPC 8 /CS /G /F /Fl /L " + std::to_string(blackRows.size()) +
             " ID " + blackRows + "\nEI",
         {300, 40}, {300, 400}},
        {"an A4 scan at 1200 ppi",
         "<< /Type /XObject /Subtype /Image /Width 9920 /Height 14032 /BitsPerComponent 1 "
         "/ColorSpace /DeviceGray /Filter /FlateDecode /Length " +
             std::to_string(scan.size()) + " >>\nstream\n" + scan + "\nendstream",
         "", {300, 200}, {300, 600}, "595 0 0 842 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const bool inlined = !c.inlined.empty();
        const std::string place =
            "q " + std::string(c.place) + " cm " + (inlined ? c.inlined : "/I Do") + " Q";
        const std::string content = place + " 1 0 0 rg 560 400 20 20 re f";
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << "
            "/I 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                "\nendstream",
            inlined ? std::string("<< >>") : c.image};
        const filter_run::FilterResult run = printed_job::PrintDocument(
            "area-drawn", kv_test::PDFFile(objects), {"42", "user", "title", "1", "Resolution=300dpi"});
        kqpp::Job job;
        ASSERT_TRUE(printed_job::ReadPrinted(run, &job)) << run.err;
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_LT(run.peakKB, 300L * 1024);
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> rgb =
            kqpp::ComposePage(job.settings, job.pages[0], 2384, 3408, &width, &height);
        auto at = [&](double x, double y) {
            // The raster starts at the printable area, 1/6 inch in.
            const size_t i = size_t(y / 72 * 300 - 50) * width + size_t(x / 72 * 300 - 50);
            return i * 3 + 2 < rgb.size() ? Rgb{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]}
                                          : Rgb{0, 255, 0};
        };
        const Rgb dark = at(c.dark[0], c.dark[1]), light = at(c.light[0], c.light[1]);
        EXPECT_TRUE(dark.r < 40 && dark.g < 40 && dark.b < 40)
            << int(dark.r) << " " << int(dark.g) << " " << int(dark.b);
        EXPECT_TRUE(light.r > 215 && light.g > 215 && light.b > 215)
            << int(light.r) << " " << int(light.g) << " " << int(light.b);
        const Rgb red = at(570, kPageHeight - 410);
        EXPECT_TRUE(red.r > 200 && red.g < 60 && red.b < 60) << "the page goes on after it";
    }
}

}  // namespace

namespace {

// Where a line of the page crosses mid-grey, in points along it, from values read every
// `step` points from `from` to `to`; each crossing interpolated between the two values.
std::vector<double> mid_grey_crossings(const std::function<int(double)>& at, double from,
                                       double to, double step)
{
    std::vector<double> out;
    int before = at(from);
    for (double p = from + step; p <= to; p += step) {
        const int now = at(p);
        if ((before >= 128) != (now >= 128)) {
            out.push_back(p - step + step * (before - 127.5) / double(before - now));
        }
        before = now;
    }
    return out;
}

// Enlarged images are smoothed between their samples; the blend between two unlike samples is
// centred on the samples, so that the edge between them prints where the image's matrix puts
// it, as the reference draws it without smoothing: checks of whole points at a whole and at a
// fractional place, across and down, at 1200 dpi against the reference at 600.
TEST(PrintedImage, EnlargedImagesKeepTheirEdgesWhereTheReferenceDrawsThem)
{
    if (!reference_render::Available()) {
        GTEST_SKIP() << "the reference renderer is not installed";
    }
    struct Checks {
        int cols, rows;
        double x, y, w, h;   // the image's unit square on the page, PDF points
    };
    const Checks placed[] = {{8, 8, 96, 600, 96, 96}, {5, 3, 300.3, 400.7, 100, 45}};
    kv_test::PDFTestWriter w;
    std::string content, resources;
    for (size_t i = 0; i < std::size(placed); ++i) {
        const Checks& c = placed[i];
        std::string samples;
        for (int r = 0; r < c.rows; ++r) {
            for (int col = 0; col < c.cols; ++col) {
                samples.push_back(char((r + col) % 2 != 0 ? 255 : 0));
            }
        }
        const int im = w.AddStream(samples, {},
                                   "/Type /XObject /Subtype /Image /Width " +
                                       std::to_string(c.cols) + " /Height " +
                                       std::to_string(c.rows) +
                                       " /BitsPerComponent 8 /ColorSpace /DeviceGray");
        char line[128];
        std::snprintf(line, sizeof line, "q %g 0 0 %g %g %g cm /C%zu Do Q\n", c.w, c.h, c.x, c.y,
                      i);
        content += line;
        resources += " /C" + std::to_string(i) + " " + std::to_string(im) + " 0 R";
    }
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject <<" + resources +
                           " >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const std::string path = "/tmp/kv-enlarged-" + std::to_string(getpid()) + ".pdf";
    ASSERT_TRUE(kv_test::WriteFile(
        path, w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"))));
    Reference reference;
    const bool rendered = reference_render::Render(path, 600, 1, &reference);
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", "Resolution=1200dpi", path});
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    ASSERT_TRUE(rendered);
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
    ASSERT_EQ(job.pages.size(), 1u);

    // Half a sample is 6 points here; the tolerance is a fraction of a reference pixel.
    constexpr double kTolerance = 0.2;
    for (const Checks& c : placed) {
        const double top = kPageHeight - c.y - c.h;   // from the paper's top
        const double sw = c.w / c.cols, sh = c.h / c.rows;
        for (const bool across : {true, false}) {
            const int lines = across ? c.rows : c.cols;
            for (int i = 0; i < lines; ++i) {
                SCOPED_TRACE(::testing::Message() << c.cols << " x " << c.rows << ", "
                                                  << (across ? "row " : "column ") << i);
                const double fixed = across ? top + (i + 0.5) * sh : c.x + (i + 0.5) * sw;
                const double from = (across ? c.x : top) - 3, to = (across ? c.x + c.w : top + c.h) + 3;
                auto printed = [&](double p) {
                    return across ? printed_at(job.pages[0], p, fixed).r
                                  : printed_at(job.pages[0], fixed, p).r;
                };
                auto drawn = [&](double p) {
                    return across ? reference.At(p, fixed).r : reference.At(fixed, p).r;
                };
                const std::vector<double> got = mid_grey_crossings(printed, from, to, 72.0 / 1200);
                const std::vector<double> want = mid_grey_crossings(drawn, from, to, 72.0 / 600);
                ASSERT_EQ(got.size(), want.size());
                ASSERT_GE(want.size(), size_t(across ? c.cols - 1 : c.rows - 1));
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_NEAR(got[k], want[k], kTolerance) << "crossing " << k;
                }
            }
        }
    }
}

}  // namespace

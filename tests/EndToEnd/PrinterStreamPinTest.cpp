// The printer stream of a fixed set of pages, pinned by checksum: the band output and the
// encoder are tuned for speed, and a faster road must print the same bytes. Each page's raster
// records (geometry and packed bytes, in order) are hashed; the job header is left out so that a
// new print-setting key does not move the pins. A change that is meant to alter the printed
// pages updates the table with the values this test prints.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kSample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";

// Thin bars of 1 to 8 dots in changing colours, over a grey field with a gap of paper: short
// runs, long runs, runs that repeat the row above, and literal stretches for the packer.
std::string bars_content()
{
    std::string text = "0.5 g 40 400 515 200 re f\n";
    char line[160];
    for (int i = 0; i < 180; ++i) {
        const double width = 0.12 * (1 + i % 8);  // 1 to 8 dots at 600 dpi
        snprintf(line, sizeof line, "%.3f %.3f %.3f rg %.2f %.2f %.2f %.2f re f\n",
                 (i * 37 % 100) / 100.0, (i * 53 % 100) / 100.0, (i * 71 % 100) / 100.0,
                 60 + i * 2.5, 100.0 + (i % 5) * 0.25, width, 500.0);
        text += line;
    }
    text += "0 0 1 RG 3 w 50 50 m 545 792 l S 1 0 0 rg 300 700 m 400 800 l 500 650 l h f\n";
    return text;
}

// Pages: a full-page colour fill, a blank page, the bars.
std::string made_pdf()
{
    return job_test::MakePDF({"0.2 0.5 0.8 rg 0 0 595 842 re f", "", bars_content()});
}

// Every printable character in two faces and three sizes, twice: more glyph images than the
// glyph cache takes (the later ones are drawn as uncached images, again and again), some too
// large for it at 600 dpi.
std::string text_content(double gap)
{
    const char* lines[] = {"(!\"#$%&'\\(\\)*+,-./0123456789:;<=>?@)",
                           "(ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`)",
                           "(abcdefghijklmnopqrstuvwxyz{|}~)"};
    std::string text = "BT 30 810 Td\n";
    char line[96];
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* face : {"/F1 24", "/F2 24", "/F1 36", "/F2 9"}) {
            snprintf(line, sizeof line, "%s Tf %.1f TL\n", face, gap);
            text += line;
            for (const char* l : lines) {
                text += std::string(l) + " Tj T*\n";
            }
        }
    }
    return text + "ET\n";
}

// Inline images: grey, then colour only in its last pixel, then colour throughout.
std::string image_content()
{
    return "q 200 0 0 100 50 600 cm BI /W 4 /H 4 /CS /G /BPC 8 /F /AHx ID "
           "00102030405060708090A0B0C0D0E0F0> EI Q\n"
           "q 200 0 0 100 50 400 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F /AHx ID "
           "101010 202020 303030 404040 505050 606060 707070 808080 "
           "909090 A0A0A0 B0B0B0 C0C0C0 D0D0D0 E0E0E0 F0F0F0 FF0000> EI Q\n"
           "q 200 0 0 100 50 200 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID "
           "FF0000 00FF00 0000FF FFFF00> EI Q\n";
}

// Two text pages in the same fonts, then the images.
std::string text_pdf()
{
    return job_test::MakePDF(
        {text_content(17), text_content(16), image_content()},
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
        "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >> >>");
}

uint64_t fnv1a(uint64_t hash, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    }
    return hash;
}

uint32_t u32_at(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One hash per page over its raster records as written, from the raw stream.
std::vector<uint64_t> page_hashes(const std::string& stream)
{
    std::vector<uint64_t> pages;
    size_t at = 0;
    while (stream.size() - at >= 8) {
        const uint32_t tag = u32_at(stream, at);
        const uint32_t length = u32_at(stream, at + 4);
        if (length > stream.size() - at - 8) {
            ADD_FAILURE() << "truncated record";
            break;
        }
        const auto* payload = reinterpret_cast<const uint8_t*>(stream.data() + at + 8);
        if (tag == kqpp::kTagPageStart) {
            pages.push_back(0xcbf29ce484222325ull);
        } else if (tag == kqpp::kTagRaster && !pages.empty()) {
            pages.back() = fnv1a(pages.back(), payload, length);
        }
        at += 8 + length;
    }
    return pages;
}

enum class Doc { kSample, kMade, kText };

struct PinCase {
    const char* name;
    const char* options;
    Doc doc;
    std::vector<uint64_t> pages;     // per page
};

std::string hex_list(const std::vector<uint64_t>& values)
{
    std::string text;
    char word[24];
    for (uint64_t v : values) {
        snprintf(word, sizeof word, "0x%016" PRIx64 "ull, ", v);
        text += word;
    }
    return text;
}

void PrintTo(const PinCase& c, std::ostream* out)
{
    *out << c.name;
}

class PrinterStreamPin : public testing::TestWithParam<PinCase> {};

TEST_P(PrinterStreamPin, PagesPrintTheirPinnedBytes)
{
    const PinCase& c = GetParam();
    std::string input = kSample;
    std::string made;
    if (c.doc != Doc::kSample) {
        made = "/tmp/kv-pin-" + std::to_string(getpid()) + "-" + c.name + ".pdf";
        FILE* file = fopen(made.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string pdf = c.doc == Doc::kText ? text_pdf() : made_pdf();
        fwrite(pdf.data(), 1, pdf.size(), file);
        fclose(file);
        input = made;
    }
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", "1", c.options, input});
    if (!made.empty()) {
        unlink(made.c_str());
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint64_t> got = page_hashes(run.out);
    EXPECT_EQ(got, c.pages) << "printed: " << hex_list(got);
}

// Colour at 300 and 600 dpi goes through the colour manager into five byte planes, at 1200 dpi
// as RGBX words; grey sends the band as planes 4 and 3. The text pages print glyphs cached and
// uncached; under automatic colour their images decide the last page's colour.
const PinCase kPins[] = {
    {"Colour300Sample", "Resolution=300dpi", Doc::kSample,
     {0xe06762b3d7211042ull, 0xcef9ee4550c6efccull}},
    {"Colour300Made", "Resolution=300dpi", Doc::kMade,
     {0x71913b6389c096beull, 0xcbf29ce484222325ull, 0x185eece88ea00f29ull}},
    {"Colour600Sample", "Resolution=600dpi", Doc::kSample,
     {0x46897848583b1729ull, 0x18273bd64cb49158ull}},
    {"Colour600Made", "Resolution=600dpi", Doc::kMade,
     {0xd2fabc684c6d65f2ull, 0xcbf29ce484222325ull, 0x2876eb049c955edaull}},
    {"Colour1200Sample", "Resolution=1200dpi", Doc::kSample,
     {0xa96010f34a9d0f6aull, 0xd7b3a4ec8c95621cull}},
    {"Colour1200Made", "Resolution=1200dpi", Doc::kMade,
     {0x840bd797dc7cef8cull, 0xcbf29ce484222325ull, 0x7a7a1d959051eae9ull}},
    {"Grey300Sample", "Resolution=300dpi ColorModel=Gray", Doc::kSample,
     {0x9b99d509f23c3d7cull, 0x0d376b356152a7e9ull}},
    {"Grey600Sample", "Resolution=600dpi ColorModel=Gray", Doc::kSample,
     {0xacff26a86cf4fa56ull, 0xa14c79fb19eef7b0ull}},
    {"Grey600Made", "Resolution=600dpi ColorModel=Gray", Doc::kMade,
     {0x5c6569b779cd0545ull, 0xcbf29ce484222325ull, 0x7af45915d0671193ull}},
    {"Grey1200Made", "Resolution=1200dpi ColorModel=Gray", Doc::kMade,
     {0x6ea3cf2ef4ce817aull, 0xcbf29ce484222325ull, 0xc9e7bcc01ed54e1eull}},
    {"Colour300Text", "Resolution=300dpi", Doc::kText,
     {0xe2649ca3119a9d88ull, 0xa671d543ac2b7af7ull, 0x50b5d09da7d33159ull}},
    {"Colour600Text", "Resolution=600dpi", Doc::kText,
     {0xc65f48701096cc1bull, 0x760f100fbc245ca8ull, 0xa3c7c364b797f4b0ull}},
    {"Auto300Text", "Resolution=300dpi ColorModel=Auto", Doc::kText,
     {0x32fa911f65da8d0bull, 0xbd429399c58ea2f0ull, 0x50b5d09da7d33159ull}},
    {"Grey600Text", "Resolution=600dpi ColorModel=Gray", Doc::kText,
     {0x3ffef8a19fa45cb2ull, 0x7fc0bff1190dcbbdull, 0xfd11281345daefe9ull}},
};

INSTANTIATE_TEST_SUITE_P(Pages, PrinterStreamPin, testing::ValuesIn(kPins),
                         [](const testing::TestParamInfo<PinCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

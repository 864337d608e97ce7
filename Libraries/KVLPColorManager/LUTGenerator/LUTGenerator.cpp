// Writes the colour table "LUT.data": two media, five colour-match intents and six halftones,
// 17-point grids for the photo and graphics intents and 9-point grids for the others. White maps
// to no ink, the grey diagonal to K alone, colours through full grey-component replacement.
//
// Layout: a 32-byte header (version at 8, file size at 12, LUT-section offset at 16), the LUT
// section, the LUT-block and tone-curve offset tables, the tone curves, then the LUT blocks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMedia = 2;        // 0 plain paper, 1 coated
constexpr int kIntents = 5;      // 0 photo, 1 text, 2 match, 3 vivid, 4 graphics
constexpr int kHalftones = 6;
constexpr int kDefaultMedia = 0;
constexpr int kDefaultHalftone = 4;
constexpr int kDefaultIntent = 0;
constexpr uint32_t kVersion = 100;
constexpr uint32_t kBlockBytes = 19672;
constexpr uint32_t kSectionOffset = 32;

// Object-kind tags; only bits 0-1 and 6-7 may be set, the others carry the run marks.
constexpr uint8_t kAttribute[kIntents] = {0x00, 0xC1, 0x40, 0x41, 0x80};
constexpr int kGrid[kIntents] = {17, 9, 9, 9, 17};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8), out[at + 2] = uint8_t(v >> 16),
    out[at + 3] = uint8_t(v >> 24);
}

uint8_t to_byte(double v)
{
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    return uint8_t(std::floor(v * 255 + 0.5));
}

int level(int n, int i)
{
    return i == 0 ? 0 : i * (n == 9 ? 32 : 16) - 1;
}

struct Ink {
    double c, m, y, k;
};

Ink separate(double r, double g, double b, int media, int intent)
{
    double c = 1 - r, m = 1 - g, y = 1 - b;
    const double grey = std::fmin(c, std::fmin(m, y));
    // Vivid intents push the chromatic part away from grey; photo keeps it.
    const double boost = intent == 1 || intent == 3 ? 1.12 : (intent == 4 ? 1.06 : 1.0);
    c = grey + (c - grey) * boost, m = grey + (m - grey) * boost, y = grey + (y - grey) * boost;
    // Full grey-component replacement: the common part goes to K, a smooth ramp in darkness.
    const double k = std::pow(grey, intent == 0 ? 1.0 : 0.95);
    c -= grey, m -= grey, y -= grey;
    // Mild dot-gain compensation; coated paper takes less ink.
    const double gain = intent == 0 ? 1.1 : 1.0;
    const double paper = media == 1 ? 0.92 : 1.0;
    return {std::pow(std::fmax(c, 0), gain) * paper, std::pow(std::fmax(m, 0), gain) * paper,
            std::pow(std::fmax(y, 0), gain) * paper, k * (media == 1 ? 0.96 : 1.0)};
}

void write_block(std::vector<uint8_t>& out, size_t at, int media, int intent)
{
    const int n = kGrid[intent];
    out[at] = uint8_t(intent);
    out[at + 1] = uint8_t(n);
    out[at + 2] = kAttribute[intent];
    for (int i = 0; i < n; ++i) {
        out[at + 3 + i] = uint8_t(level(n, i));
    }
    const size_t plane = size_t(n) * n * n;
    for (int r = 0; r < n; ++r) {
        for (int g = 0; g < n; ++g) {
            for (int b = 0; b < n; ++b) {
                const Ink ink = separate(level(n, r) / 255.0, level(n, g) / 255.0,
                                         level(n, b) / 255.0, media, intent);
                const size_t node = at + 20 + (size_t(r) * n + g) * n + b;
                out[node] = to_byte(ink.c);
                out[node + plane] = to_byte(ink.m);
                out[node + 2 * plane] = to_byte(ink.y);
                out[node + 3 * plane] = to_byte(ink.k);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <LUT.data>\n", argv[0]);
        return 2;
    }
    const uint32_t lutTable = kSectionOffset + 16;
    const uint32_t toneTable = lutTable + 4 * kMedia * kIntents * kHalftones;
    const uint32_t curves = toneTable + 4 * kMedia * kHalftones;
    const uint32_t blocks = curves + 1024 * kMedia * kHalftones;
    const uint32_t size = blocks + kBlockBytes * kMedia * kIntents;
    std::vector<uint8_t> out(size, 0);

    const char magic[8] = {'K', 'V', 'L', 'P', 'L', 'U', 'T', '1'};
    for (int i = 0; i < 8; ++i) {
        out[i] = uint8_t(magic[i]);
    }
    put32(out, 8, kVersion);
    put32(out, 12, size);
    put32(out, 16, kSectionOffset);
    const size_t s = kSectionOffset;
    out[s + 0] = kDefaultMedia;
    out[s + 1] = kMedia;
    out[s + 2] = kDefaultHalftone;
    out[s + 4] = kHalftones;
    out[s + 5] = kDefaultIntent;
    out[s + 6] = kIntents;
    put32(out, s + 8, lutTable);
    put32(out, s + 12, toneTable);

    // Halftones share the separation of their media and intent.
    for (int media = 0; media < kMedia; ++media) {
        for (int intent = 0; intent < kIntents; ++intent) {
            const uint32_t block = blocks + kBlockBytes * uint32_t(media * kIntents + intent);
            write_block(out, block, media, intent);
            for (int h = 0; h < kHalftones; ++h) {
                put32(out, lutTable + 4 * ((media * kIntents + intent) * kHalftones + h), block);
            }
        }
    }
    // Tone curves per media and halftone: finer screens gain more, so they get lighter curves.
    for (int media = 0; media < kMedia; ++media) {
        for (int h = 0; h < kHalftones; ++h) {
            const uint32_t at = curves + 1024 * uint32_t(kHalftones * media + h);
            put32(out, toneTable + 4 * (kHalftones * media + h), at);
            const double gamma = 1.0 + 0.03 * h + (media == 1 ? 0.02 : 0.0);
            for (int p = 0; p < 4; ++p) {
                for (int x = 0; x < 256; ++x) {
                    out[at + 256 * p + x] = to_byte(std::pow(x / 255.0, gamma));
                }
            }
        }
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}

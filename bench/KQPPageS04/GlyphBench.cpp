// A text page: 5,000 glyphs of a 12-point face at 600 dpi (100 glyph shapes of about 50 x 70
// pixels, 100 lines of 50), stored once in the glyph cache and drawn by slot, then replayed into
// RGBX bands of 128 rows. The counters give the share of glyphs drawn from the cache and the
// time per page; the second run sends every glyph as a one-off mask for comparison.
#include "BenchPage.h"
#include "KQPPageS04/IMMD.h"
#include "KQPPageS04/IMMDDevice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using bench_page::kBandHeight;
using bench_page::kHeight;
using bench_page::kWidth;
constexpr int kShapes = 100, kGlyphW = 50, kGlyphH = 70, kLines = 100, kPerLine = 50;

std::vector<uint8_t> shape(int k)
{
    const int rb = (kGlyphW + 7) / 8;
    std::vector<uint8_t> bits(size_t(rb) * kGlyphH, 0);
    for (int r = 0; r < kGlyphH; ++r) {
        for (int c = 0; c < kGlyphW; ++c) {
            // A ring with a stem: about a third of the box inked, as in text.
            const int dx = c - kGlyphW / 2, dy = r - kGlyphH / 2;
            const int d = dx * dx + dy * dy;
            if ((d > 300 && d < 500 + 7 * k) || (c > 5 + k % 20 && c < 12 + k % 20)) {
                bits[size_t(r) * rb + c / 8] |= uint8_t(0x80 >> (c & 7));
            }
        }
    }
    return bits;
}

void text_page(benchmark::State& state)
{
    const bool cached = state.range(0) == 0;
    const unsigned long ctx = bench_page::OpenContext(3, 0x40);
    (void)IMMDSetImageCacheInfo(1000, ctx);
    std::vector<std::vector<uint8_t>> shapes;
    for (int k = 0; k < kShapes; ++k) shapes.push_back(shape(k));
    std::vector<bool> stored(kShapes, false);
    int64_t hits = 0, glyphs = 0;
    const int rb = (kGlyphW + 7) / 8;
    for (auto _ : state) {
        if (IMMDNewPage(9, ctx) != 0) {
            state.SkipWithError("no page");
            break;
        }
        IMMDMatrix identity{1, 0, 0, 1, 0, 0};
        (void)IMMDSetMatrix(&identity, ctx);
        IMMDColor black{0, 0, 0, 0};
        (void)IMMDSetColor(&black, 0, ctx);
        for (int line = 0; line < kLines; ++line) {
            for (int i = 0; i < kPerLine; ++i) {
                const int k = (line * 7 + i * 13) % kShapes;
                const int x = 200 + i * 90, y = 200 + line * 66;
                ++glyphs;
                if (cached) {
                    if (stored[size_t(k)]) {
                        ++hits;
                    } else {
                        (void)IMMDSetImageCache(0, kGlyphW, kGlyphH, 0, shapes[size_t(k)].data(),
                                                uint16_t(k), ctx);
                        stored[size_t(k)] = true;
                    }
                    (void)IMMDPutImageCache(x, y, uint16_t(k), ctx);
                } else {
                    IMMDImage mask{shapes[size_t(k)].data(), kGlyphW, kGlyphH, rb, 1, {}};
                    (void)IMMDPutImageMask(&mask, x, y, 0, ctx);
                }
            }
        }
        if (IMMDClosePage(ctx) != 0) {
            state.SkipWithError("page close failed");
            break;
        }
    }
    state.counters["glyphs/page"] = double(kLines * kPerLine);
    state.counters["cache hit rate"] = glyphs != 0 ? double(hits) / double(glyphs) : 0.0;
    IMMDEnd(ctx);
}

}  // namespace

BENCHMARK(text_page)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

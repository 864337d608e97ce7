// A full A4 page at 600 dpi (4961 x 7016) tiled with solid rectangles, recorded and replayed
// into RGBX bands of 128 rows, against a memset of the same number of band bytes; and the
// rectangle and span spreads alone over one band.
#include "FrontEnd/CColorHBPcodeGlobal.h"
#include "BenchPage.h"
#include "KQPPageS04/IMMD.h"
#include "KQPPageS04/IMMDDevice.h"
#include "Raster/FillSpread.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using bench_page::kBandHeight;
using bench_page::kHeight;
using bench_page::kWidth;
constexpr uint8_t kTags[5] = {3, 1, 2, 1, 2};

int32_t band_count()
{
    // Rounds up so that a last band only partly on the page still counts: 7016 rows give 55 bands,
    // 54 full ones and one with 104 rows.
    return (kHeight + kBandHeight - 1) / kBandHeight;
}

int64_t band_bytes()
{
    // Band rows are padded to a multiple of 8 bytes: 4961 columns take 19844 bytes and are counted
    // as 19848.
    return int64_t((4 * kWidth + 7) & ~7) * kBandHeight;
}

// Rectangles of 8 columns and 20 rows tiling the page, each in its own colour.
void page_of_rectangles(benchmark::State& state)
{
    const auto rop = static_cast<unsigned short>(state.range(0));
    const unsigned long ctx = bench_page::OpenContext(3, 0x40);
    for (auto _ : state) {
        if (IMMDNewPage(9, ctx) != 0) {
            state.SkipWithError("no page");
            break;
        }
        // Fetched again for each page, since both pointers are reached through the page that
        // IMMDNewPage has just opened.
        gglobal* g = ContextOf(ctx);
        gstate* gs = g->page->gstateTop;
        device* dev = g->page->dev;
        (void)IMMDSetLogicalFunc(rop, ctx);
        // Integer division leaves 1 column and 16 rows over (8 x 620 = 4960, 20 x 350 = 7000). The
        // last column and the last row of tiles absorb them, so the page is covered without a gap.
        const int32_t cw = kWidth / 8, rh = kHeight / 20;
        for (int r = 0; r < 20; ++r) {
            for (int c = 0; c < 8; ++c) {
                IMMDColor colour{uint8_t(r * 12), uint8_t(c * 30), 0x80, 255};
                (void)IMMDSetColor(&colour, 0, ctx);
                GDPreparePaint(gs, dev, gs->logicalFunc);
                // Both ends are inclusive, hence the - 1: tile column 0 spans 0 to 619 and tile
                // column 7 spans 4340 to 4960.
                const int32_t x1 = c == 7 ? kWidth - 1 : (c + 1) * cw - 1;
                const int32_t y1 = r == 19 ? kHeight - 1 : (r + 1) * rh - 1;
                (void)dev->rectangleEmitter(c * cw, x1, r * rh, y1, dev);
                (void)dEncodeRemainedRectset(dev);
                // Encoding and clearing after every tile keeps rectangles of different colours out
                // of one set.
                dClearPCodeRect(dev);
            }
        }
        if (IMMDClosePage(ctx) != 0) {
            state.SkipWithError("replay failed");
            break;
        }
    }
    // Counts whole bands, padding included, exactly as memset_bands does, so the two rates can be
    // compared directly.
    state.SetBytesProcessed(state.iterations() * band_bytes() * band_count());
    IMMDEnd(ctx);
}

void memset_bands(benchmark::State& state)
{
    std::vector<uint8_t> band(static_cast<size_t>(band_bytes()));
    for (auto _ : state) {
        for (int32_t b = 0; b < band_count(); ++b) {
            std::memset(band.data(), b & 0xFF, band.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * band_bytes() * band_count());
}

// A band set up without a context or a page, so that the spreads can be timed apart from the front
// end and the replay.
struct OneBand {
    CGBand band;
    explicit OneBand(int32_t lines = kBandHeight)
    {
        (void)band.InitGBand(0, nullptr, 0, 3);
        (void)band.AllocBuffer(kWidth, lines, 0, 9, kTags, 5);
        band.PrepareSpread(nullptr, nullptr, nullptr);
    }
};

// One band of the given rows: memset against the rectangle spread of a whole band. At 16 rows
// the band stays in the core's cache, at 128 rows it streams through the shared cache.
void memset_one_band(benchmark::State& state)
{
    OneBand b(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        std::memset(b.band.pixels, 0x55, b.band.bufferBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(b.band.bufferBytes));
}

void rectangle_spread(benchmark::State& state)
{
    const auto rows = static_cast<int32_t>(state.range(1));
    OneBand b(rows);
    CRGBXEnvironment* e = b.band.RGBXEnv();
    e->SetRop(static_cast<uint8_t>(state.range(0)));
    e->patFG = 0x204080;
    // The bounds are inclusive and the last row is held in a byte, so at most 256 rows can be
    // described; 128 rows give a last row of 127.
    const IMCRectangle r{0, 0, uint8_t(rows - 1), uint16_t(kWidth - 1)};
    for (auto _ : state) {
        imRectangleSpread(&b.band, e, &r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(b.band.bufferBytes));
}

void span_spread(benchmark::State& state)
{
    OneBand b;
    CRGBXEnvironment* e = b.band.RGBXEnv();
    e->SetRop(static_cast<uint8_t>(state.range(0)));
    e->patFG = 0x204080;
    std::vector<PcodeSpan> spans;
    for (int r = 0; r < kBandHeight; ++r) {
        spans.push_back(PcodeSpan{uint8_t(r), 0, uint16_t(kWidth)});
    }
    for (auto _ : state) {
        // Each set takes 64 spans, so 128 rows make two sets. The band height must stay a multiple
        // of 64, or the last set would read past the end of spans.
        for (int i = 0; i < kBandHeight; i += 64) {
            const IMCPolyRaster set{uint16_t(64), spans.data() + i};
            imPolyRasterSpread(&b.band, e, &set);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * band_bytes());
}

}  // namespace

BENCHMARK(memset_bands)->Unit(benchmark::kMillisecond);
BENCHMARK(page_of_rectangles)->Arg(0xF0)->Arg(0xA8)->Arg(0x5A)->Unit(benchmark::kMillisecond);
BENCHMARK(memset_one_band)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(rectangle_spread)
    ->ArgsProduct({{0xF0, 0xA0, 0x5A, 0xFF, 0x96}, {16, 128}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(span_spread)->Arg(0xF0)->Arg(0xA0)->Arg(0x5A)->Unit(benchmark::kMicrosecond);
// The other page benchmarks of this folder define no main, so a program linked from them needs
// this one, and only once.
BENCHMARK_MAIN();

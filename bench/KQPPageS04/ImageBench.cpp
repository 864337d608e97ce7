// A full A4 page at 600 dpi covered by one 24-bit image of 150 dpi (scaled 4 times on each
// axis), taken in, recorded and replayed into RGBX bands of 128 rows, beside a memcpy of the
// same number of page bytes in the same run. Argument 0: the nearest-sample walk; 1: the
// interpolating scale (capability 0x100).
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
constexpr int32_t kImageWidth = (kWidth + 3) / 4;   // 150 dpi
constexpr int32_t kImageHeight = (kHeight + 3) / 4;

int64_t page_bytes()
{
    return int64_t(kWidth) * kHeight * 4;
}

std::vector<uint32_t> photo()
{
    std::vector<uint32_t> px(size_t(kImageWidth) * kImageHeight);
    for (int32_t r = 0; r < kImageHeight; ++r) {
        for (int32_t c = 0; c < kImageWidth; ++c) {
            px[size_t(r) * kImageWidth + c] =
                uint32_t(c & 0xFF) | uint32_t((r * 3) & 0xFF) << 8 | uint32_t((c ^ r) & 0xFF) << 16;
        }
    }
    return px;
}

void image_page(benchmark::State& state)
{
    const unsigned long ctx = bench_page::OpenContext(3, 0x40 | (state.range(0) != 0 ? kCapInterpolate : 0u));
    const std::vector<uint32_t> pixels = photo();
    const unsigned bytes = unsigned(pixels.size() * 4);
    for (auto _ : state) {
        if (IMMDNewPage(9, ctx) != 0) {
            state.SkipWithError("no page");
            break;
        }
        IMMDMatrix identity{1, 0, 0, 1, 0, 0};
        (void)IMMDSetMatrix(&identity, ctx);
        (void)IMMDSetLogicalFunc(0xCC, ctx);
        // The host hands over pixels of its own for every page: the copy is part of its work.
        auto* data = static_cast<uint32_t*>(IMMDMem_Alloc(bytes, 0));
        std::memcpy(data, pixels.data(), bytes);
        IMMDImage image{data, kImageWidth, kImageHeight, kImageWidth * 4, 24, {}};
        if (IMMDPutImage(&image, 0, 0, kWidth, kHeight, ctx) != 0 || IMMDClosePage(ctx) != 0) {
            state.SkipWithError("image page failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
    IMMDEnd(ctx);
}

void memcpy_page(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(page_bytes());
    std::vector<uint8_t> from(n, 0x5A), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}

}  // namespace

BENCHMARK(image_page)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_page)->Unit(benchmark::kMillisecond);

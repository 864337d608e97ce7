// Packs one band of a plane as the encoder does, for planes of the kinds pages give: blank,
// text-like (white with short bursts of ink), photo-like (a smooth field with noise: mostly
// literals) and tag words of a monochrome page. A copy of the same bytes is the floor.
#include "KQPPStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr size_t kWidth = 4960;  // an A4 row at 600 dpi
constexpr size_t kRows = 128;    // one band

std::vector<uint8_t> plane(int kind)
{
    std::vector<uint8_t> p(kWidth * kRows, 0);
    std::mt19937 random(1228);
    for (size_t y = 0; y < kRows; ++y) {
        uint8_t* row = &p[y * kWidth];
        if (kind == 1) {
            // Glyph strokes: bursts of 2..12 dots of full ink every 20..60 dots on text lines.
            if ((y / 40) % 2 == 0) {
                for (size_t x = random() % 60; x + 12 < kWidth; x += 20 + random() % 40) {
                    std::memset(row + x, 0xFF, 2 + random() % 11);
                }
            }
        } else if (kind == 2) {
            for (size_t x = 0; x < kWidth; ++x) {
                const double v = 128 + 100 * std::sin(double(x) * 0.01 + double(y) * 0.02);
                row[x] = uint8_t(int(v) + int(random() % 5));
            }
        }
    }
    return p;
}

void pack_plane(benchmark::State& state)
{
    const std::vector<uint8_t> data = plane(int(state.range(0)));
    std::vector<uint8_t> out(kqpp::PackBitsBound(data.size(), 1));
    size_t packed = 0;
    for (auto _ : state) {
        packed = kqpp::PackBits(data.data(), data.size(), out.data(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["packed%"] = 100.0 * double(packed) / double(data.size());
}
BENCHMARK(pack_plane)->Arg(0)->Arg(1)->Arg(2)->ArgName("blank,text,photo");

void pack_words(benchmark::State& state)
{
    // RGBX words of a text band: white with black glyph bursts.
    std::vector<uint8_t> bytes = plane(1);
    std::vector<uint32_t> words(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        words[i] = bytes[i] != 0 ? 0x02000000u : 0x00FFFFFFu;
    }
    const size_t size = words.size() * 4;
    std::vector<uint8_t> out(kqpp::PackBitsBound(size, 4));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kqpp::PackBits(reinterpret_cast<const uint8_t*>(words.data()), size, out.data(), 4));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(pack_words);

void copy_floor(benchmark::State& state)
{
    const std::vector<uint8_t> data = plane(2);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(copy_floor);

}  // namespace

BENCHMARK_MAIN();

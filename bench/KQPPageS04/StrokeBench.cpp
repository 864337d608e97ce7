// Strokes on an A4 page at 600 dpi: 10,000 thin lines, wide lines with round joins, and a large
// dashed path; pages are disposed without replay so that the front end alone is measured.
#include "BenchPage.h"
#include "KQPPageS04/IMMD.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<IMMDPoint> RandomLines(int count)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> x(0, 4959), y(0, 7014), len(-300, 300);
    std::vector<IMMDPoint> pts;
    for (int i = 0; i < count; ++i) {
        const int x0 = x(rng), y0 = y(rng);
        pts.push_back({x0, y0});
        pts.push_back({x0 + len(rng), y0 + len(rng)});
    }
    return pts;
}

// Each line is its own stroke call, as a page of ruled lines or a drawing arrives.
void BM_ThinLines(benchmark::State& state)
{
    const auto pts = RandomLines(10000);
    const int width = int(state.range(0));
    for (auto _ : state) {
        bench_page::FrontEndPage page(600);
        IMMDSetLineWidth(width, page.context);
        IMMDSetLineJoin(3, page.context);
        IMMDSetLineCap(1, page.context);
        for (size_t i = 0; i < pts.size(); i += 2) {
            IMMDMoveTo(pts[i].x, pts[i].y, page.context);
            IMMDLinesTo(const_cast<IMMDPoint*>(&pts[i + 1]), 1, page.context);
            benchmark::DoNotOptimize(IMMDStroke(page.context));
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ThinLines)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// A spiral of 2,000 corners with a dash pattern, solid and under an overlap-free operation.
void BM_DashedPath(benchmark::State& state)
{
    std::vector<IMMDPoint> pts;
    for (int i = 0; i < 2000; ++i) {
        const double a = i * 0.05, r = 200 + i * 1.1;
        pts.push_back({int(2480 + r * std::cos(a)), int(3500 + r * std::sin(a))});
    }
    int dash[4] = {40, 15, 5, 15};
    for (auto _ : state) {
        bench_page::FrontEndPage page(600);
        IMMDSetLineWidth(6, page.context);
        IMMDSetLineCap(2, page.context);
        IMMDSetLineJoin(2, page.context);
        IMMDSetLineDash(dash, 4, 0, page.context);
        if (state.range(0) != 0) {
            IMMDSetLogicalFunc(0x5A, page.context);
        }
        IMMDMoveTo(pts[0].x, pts[0].y, page.context);
        IMMDLinesTo(pts.data() + 1, short(pts.size() - 1), page.context);
        benchmark::DoNotOptimize(IMMDStroke(page.context));
    }
}
BENCHMARK(BM_DashedPath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

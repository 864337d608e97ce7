// Scan conversion of the front end alone: fills of a many-cornered star, a large circle and a
// clipped star on an A4 page at 600 dpi, pages disposed without replay.
#include "BenchPage.h"
#include "KQPPageS04/IMMD.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Corners alternate between the two radii, so an even count closes the outline evenly: 16 corners
// make eight points. With the values used below, corner 0 lies at (4880, 3500), still inside the
// page's 4961 columns.
std::vector<IMMDPoint> Star(int corners, double cx, double cy, double r0, double r1)
{
    std::vector<IMMDPoint> pts;
    for (int i = 0; i < corners; ++i) {
        const double a = 6.283185307179586 * i / corners;
        const double r = (i % 2 == 0) ? r0 : r1;
        pts.push_back(IMMDPoint{int(cx + r * std::cos(a)), int(cy + r * std::sin(a))});
    }
    return pts;
}

void FillStar(benchmark::State& state, bool clipped)
{
    bench_page::FrontEndPage page;
    const auto pts = Star(int(state.range(0)), 2480, 3500, 2400, 1200);
    // Set once, outside the timed loop: the clip belongs to the page's state and applies to the
    // fills that follow.
    if (clipped) {
        IMMDPoint box[2] = {{300, 300}, {4600, 6700}};
        IMMDEllipsePath(box, page.context);
        IMMDClip(0, 0, page.context);
    }
    for (auto _ : state) {
        IMMDMoveTo(pts[0].x, pts[0].y, page.context);
        // Each iteration builds the path again before filling it. The count is a short, so a star
        // may have at most 32768 corners.
        IMMDLinesTo(const_cast<IMMDPoint*>(pts.data() + 1), short(pts.size() - 1), page.context);
        benchmark::DoNotOptimize(IMMDFill(1, page.context));
    }
}

void BM_FillStar(benchmark::State& state)
{
    FillStar(state, false);
}

void BM_FillStarThroughEllipseClip(benchmark::State& state)
{
    FillStar(state, true);
}

void BM_FillCircle(benchmark::State& state)
{
    bench_page::FrontEndPage page;
    // The box makes a circle 4700 dots across.
    IMMDPoint box[2] = {{100, 100}, {4800, 4800}};
    for (auto _ : state) {
        IMMDEllipsePath(box, page.context);
        benchmark::DoNotOptimize(IMMDFill(0, page.context));
    }
}

}  // namespace

BENCHMARK(BM_FillStar)->Arg(16)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillStarThroughEllipseClip)->Arg(16)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillCircle)->Unit(benchmark::kMicrosecond);

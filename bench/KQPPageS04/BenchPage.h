// The A4 page at 600 dpi the rendering-library benchmarks draw on, in a context whose bands go
// nowhere (but are not optimised away).
#pragma once

#include "KQPPageS04/IMMD.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench_page {

constexpr int32_t kWidth = 4961;   // dots
constexpr int32_t kHeight = 7016;
constexpr int32_t kBandHeight = 128;

inline unsigned int IgnoreBand(unsigned short, unsigned short, unsigned char* data, unsigned int,
                               unsigned long, Rect*)
{
    benchmark::DoNotOptimize(data);
    return 0;
}

// A context over the page; the job's print mode, capability flags and resolution as given.
inline unsigned long OpenContext(uint32_t printMode, uint32_t capabilities,
                                 uint16_t resolution = 0)
{
    JobInfo job{};
    job.outputProc = IgnoreBand;
    job.printMode = printMode;
    job.capabilityFlags = capabilities;
    job.resolution = resolution;
    PageInfo info{kWidth - 1, kHeight - 1, kBandHeight};
    return IMMDInit(&job, &info);
}

// One open page (mode 9) under the identity matrix, disposed without replay: the front end
// alone is measured.
struct FrontEndPage {
    unsigned long context = 0;

    explicit FrontEndPage(uint16_t resolution = 0) : context(OpenContext(0, 0, resolution))
    {
        IMMDNewPage(9, context);
        IMMDMatrix m{1, 0, 0, 1, 0, 0};
        IMMDSetMatrix(&m, context);
    }
    ~FrontEndPage()
    {
        IMMDDisposePage(context);
        IMMDEnd(context);
    }
    FrontEndPage(const FrontEndPage&) = delete;
    FrontEndPage& operator=(const FrontEndPage&) = delete;
};

}  // namespace bench_page

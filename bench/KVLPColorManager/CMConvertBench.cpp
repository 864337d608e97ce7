// Converts the same photo-like and text-like RGBX bands with our band converters and with lcms2
// (8-bit RGB to 8-bit CMYK through a device link built from the same 17-point grid), in one
// run, and prints how many times faster ours is.
#include "CMControl.h"
#include "KVLPColorManager.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kTablePath =
    "/Library/Printers/KOLVA/InkjetPrinter2/ColorTable/KVLPColorTable.bundle/Contents/"
    "Resources/LUT.data";
constexpr int kWidth = 4800;  // an A4 row at 600 dpi, a multiple of 8
constexpr int kRows = 64;
constexpr uint8_t kTag = 0x00;  // the image control's attribute in our table

// Everything the benchmarks share, built once by setup(). The pointers in p lead into the buffers
// of planes, which keep their addresses when the struct is moved, so planes must not be resized
// afterwards. table has to live as long as control, which is initialised from a pointer into it.
struct Setup {
    std::vector<uint8_t> table;
    CMControl* control = nullptr;
    std::vector<uint32_t> photo, text;             // plain RGBX
    std::vector<uint32_t> photoMarked, textMarked;  // run-marked copies
    cmsHTRANSFORM lcms = nullptr;
    std::vector<uint8_t> planes[5];
    unsigned char* p[5] = {};
    std::vector<uint8_t> lcmsOut;
    bool ok = false;
};

// Writes the run lengths into the pixels themselves. A run of 1 to 3 pixels keeps its length in
// bits 26 and 27 of its first word; a longer one sets 0x10 in the top byte and stores the length
// in the next word. Five equal pixels from x = 10 give row[10] | 0x10000000 and row[11] = 5. The
// bits are only ORed in, so the row must arrive unmarked.
void mark_runs(uint32_t* row, int width)
{
    bool white = true;
    // Tested before any mark is written, since a stored length replaces the colour of its pixel.
    for (int x = 0; x < width && white; ++x) {
        white = (row[x] & 0xFFFFFF) == 0xFFFFFF;
    }
    for (int x = 0; x < width;) {
        int end = x + 1;
        while (end < width && row[end] == row[x]) ++end;
        const uint32_t len = uint32_t(end - x);
        if (len <= 3) {
            row[x] |= len << 26;
        } else {
            // A run of four or more has a second pixel to spare, whose colour the first one
            // already tells.
            row[x] |= 0x10u << 24;
            row[x + 1] = len;
        }
        x = end;
    }
    if (white) {
        // Added on top of the run mark: an all-white row of 4800 pixels starts with 0x30FFFFFF,
        // followed by the length 4800.
        row[0] |= 0x20u << 24;
    }
}

uint32_t rgbx(int r, int g, int b)
{
    // Clamps each channel to a byte, red lowest: rgbx(300, -5, 16) gives 0x001000FF.
    auto c = [](int v) { return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return c(r) | c(g) << 8 | c(b) << 16 | uint32_t(kTag) << 24;
}

// Smooth colour fields with sensor-like noise: almost every pixel differs from its neighbours.
std::vector<uint32_t> make_photo()
{
    std::mt19937 rng(5);
    std::vector<uint32_t> band(size_t(kWidth) * kRows);
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / 211.0, v = y / 37.0;
            // Noise from -4 to 4, the same in all three channels. Blue can fall to -4 before rgbx
            // clamps it, as its wave already reaches down to 0.
            const int n = int(rng() % 9) - 4;
            band[size_t(y) * kWidth + x] = rgbx(int(128 + 100 * std::sin(u + v)) + n,
                                                int(120 + 90 * std::sin(1.7 * u - v + 1)) + n,
                                                int(110 + 110 * std::cos(0.6 * u + 2 * v)) + n);
        }
    }
    return band;
}

// Black glyph-like strokes and a few coloured words on white; some rows stay blank.
std::vector<uint32_t> make_text()
{
    std::mt19937 rng(9);
    std::vector<uint32_t> band(size_t(kWidth) * kRows, rgbx(255, 255, 255));
    const uint32_t inks[] = {rgbx(0, 0, 0), rgbx(0, 0, 0), rgbx(0, 0, 0), rgbx(200, 20, 30),
                             rgbx(20, 40, 160), rgbx(90, 90, 90)};
    for (int y = 6; y < kRows - 6; ++y) {
        // Rows 18 to 23 and 42 to 47 stay white; with the 12 rows left out at the top and bottom
        // that makes 24 of 64.
        if (y % 24 > 17) {
            continue;  // line spacing
        }
        int x = 200;
        while (x < kWidth - 200) {
            const uint32_t ink = inks[rng() % 6];
            const int word = 20 + int(rng() % 120);
            // i counts positions, not pixels: a stroke advances x as well, so a word can grow
            // wider than its number. After a stroke x rests on the edge pixel, and the loop's own
            // ++x steps past it.
            for (int i = 0; i < word && x < kWidth; ++i, ++x) {
                if (rng() % 3 == 0) {
                    const int stroke = 1 + int(rng() % 4);
                    for (int s = 0; s < stroke && x < kWidth; ++s, ++x) {
                        band[size_t(y) * kWidth + x] = ink;
                    }
                    // Antialiased edge.
                    if (x < kWidth) band[size_t(y) * kWidth + x] = rgbx(160, 160, 160);
                }
            }
            x += 30;
        }
    }
    return band;
}

// A device link whose CLUT holds our 17-point grid (16-bit: v x 257), RGB in, CMYK out.
cmsHTRANSFORM make_lcms(const CMControl& c)
{
    const int n = c.lutBlock[1];
    const uint8_t* planes = c.lutBlock + kCMLutBlockPlanes;
    std::vector<cmsUInt16Number> grid(size_t(n) * n * n * 4);
    for (int node = 0; node < n * n * n; ++node) {
        for (int k = 0; k < 4; ++k) {
            // Turns the separate planes into interleaved nodes, keeping the node order: with n =
            // 17 a plane has 4913 nodes, so node 2 of plane 1 moves from planes[4915] to grid[9].
            // The factor 257 maps 255 to 65535 exactly.
            grid[size_t(node) * 4 + k] = cmsUInt16Number(planes[k * n * n * n + node] * 257);
        }
    }
    cmsContext ctx = nullptr;
    cmsHPROFILE link = cmsCreateProfilePlaceholder(ctx);
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigRgbData);
    cmsSetPCS(link, cmsSigCmykData);
    cmsPipeline* pipeline = cmsPipelineAlloc(ctx, 3, 4);
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, cmsUInt32Number(n), 3, 4, grid.data());
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsWriteTag(link, cmsSigAToB0Tag, pipeline);
    // The tag holds its own copy of the pipeline, so this one, with the stage inserted into it,
    // can be released before the link is used.
    cmsPipelineFree(pipeline);
    // Input RGBX: the fourth byte is an extra channel the transform skips.
    cmsHTRANSFORM t = cmsCreateTransform(link, TYPE_RGBA_8, nullptr, TYPE_CMYK_8,
                                         INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(link);
    return t;
}

Setup& setup()
{
    // Built by the first benchmark that asks. A failure is remembered too: ok stays false and each
    // benchmark then skips itself.
    static Setup s = [] {
        Setup r;
        std::FILE* f = std::fopen(kTablePath, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot read %s\n", kTablePath);
            return r;
        }
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            r.table.insert(r.table.end(), buffer, buffer + got);
        }
        std::fclose(f);
        auto* section = reinterpret_cast<CMDecisionTable*>(r.table.data());
        unsigned int size = unsigned(r.table.size()), offset = 0;
        // CMOpen___ receives the section pointer and the offset by address, and CMInitialize___ is
        // given what they hold afterwards, so the order matters; the chain stops at the first
        // nonzero result.
        if (CMOpen___(&section, &size, nullptr, &offset) != 0 ||
            CMInitialize___(&r.control, section, offset) != 0 ||
            CMSetColorMatchIntent___(r.control, 0) != 0 || CMSettingEnable___(r.control) != 0) {
            std::fprintf(stderr, "the colour table was refused\n");
            return r;
        }
        r.photo = make_photo();
        r.text = make_text();
        r.photoMarked = r.photo;
        r.textMarked = r.text;
        for (int y = 0; y < kRows; ++y) {
            mark_runs(&r.photoMarked[size_t(y) * kWidth], kWidth);
            mark_runs(&r.textMarked[size_t(y) * kWidth], kWidth);
        }
        for (int i = 0; i < 5; ++i) {
            r.planes[i].assign(size_t(kWidth) * kRows, 0);
            r.p[i] = r.planes[i].data();
        }
        r.lcmsOut.assign(size_t(kWidth) * kRows * 4, 0);
        r.lcms = make_lcms(*r.control);
        r.ok = r.lcms != nullptr;
        return r;
    }();
    return s;
}

void finish(benchmark::State& state)
{
    // Items are pixels, 307,200 per iteration, so all converters report comparable rates.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kRows);
}

void BM_OursRuns(benchmark::State& state, bool photo)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no colour table");
        return;
    }
    // The same marked copy goes in on every iteration, so the timing relies on its marks
    // outlasting the call.
    std::vector<uint32_t>& band = photo ? s.photoMarked : s.textMarked;
    int flags[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CMinteporatRGBXtoCMYKX_C___(s.control, kRows, kWidth, band.data(), s.p, flags));
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_OursPlain(benchmark::State& state, bool photo)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no colour table");
        return;
    }
    std::vector<uint32_t>& band = photo ? s.photo : s.text;
    int flags[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CMinteporatRGBXtoCMYKX___(s.control, kRows, kWidth, band.data(), s.p, flags));
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The four-control converter, as the filter uses it for bands of mixed object kinds.
void BM_OursBlock(benchmark::State& state, bool photo)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no colour table");
        return;
    }
    std::vector<uint32_t>& band = photo ? s.photoMarked : s.textMarked;
    // One control fills all four places, so the same table is used whichever place is selected for
    // a pixel.
    CMControl* c = s.control;
    int flags[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CMBlockTransformRGBXtoCMYKX64___(c, c, c, c, kRows, kWidth, band.data(), s.p, flags));
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Lcms(benchmark::State& state, bool photo)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no colour table");
        return;
    }
    const std::vector<uint32_t>& band = photo ? s.photo : s.text;
    for (auto _ : state) {
        // All 64 rows go through as one run of pixels, from the unmarked band.
        cmsDoTransform(s.lcms, band.data(), s.lcmsOut.data(), cmsUInt32Number(kWidth * kRows));
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The names come out as BM_OursRuns/photo and so on, which main rebuilds to look the times up.
BENCHMARK_CAPTURE(BM_OursRuns, photo, true);
BENCHMARK_CAPTURE(BM_OursPlain, photo, true);
BENCHMARK_CAPTURE(BM_OursBlock, photo, true);
BENCHMARK_CAPTURE(BM_Lcms, photo, true);
BENCHMARK_CAPTURE(BM_OursRuns, text, false);
BENCHMARK_CAPTURE(BM_OursPlain, text, false);
BENCHMARK_CAPTURE(BM_OursBlock, text, false);
BENCHMARK_CAPTURE(BM_Lcms, text, false);

// Keeps each benchmark's time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Failed or skipped runs leave no entry, so main prints no ratio for them. With
            // repetitions the aggregates arrive here too, under names with an ending such as
            // _median.
            if (!run.error_occurred) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With --benchmark_repetitions the medians are compared.
    auto key = [&](const std::string& name) {
        return reporter.times.count(name + "_median") ? name + "_median" : name;
    };
    for (const char* band : {"photo", "text"}) {
        const std::string lcms = key(std::string("BM_Lcms/") + band);
        for (const char* ours : {"BM_OursRuns/", "BM_OursPlain/", "BM_OursBlock/"}) {
            const std::string name = key(ours + std::string(band));
            // Tested with count first, because operator[] would insert a zero time for a missing
            // name.
            if (reporter.times.count(name) && reporter.times.count(lcms)) {
                // Times are in nanoseconds, the library's default unit, so dividing by 1e6 gives
                // ms. The ratio is the peer's time over ours: 6 ms against 2 ms prints 3.00x.
                std::printf("%-6s %-14s %9.3f ms  lcms2 %9.3f ms  ours is %.2fx faster\n", band,
                            ours, reporter.times[name] / 1e6, reporter.times[lcms] / 1e6,
                            reporter.times[lcms] / reporter.times[name]);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}

// One RGB value to C, M, Y, K: the control's tone tables and saturation, then tetrahedral
// interpolation in its 9- or 17-point grid. Inline, because the band converters instantiate
// one worker per grid size and mode and call it per run or pixel.
//
// Results are packed as C | M << 8 | Y << 16 | K << 24; colours as R | G << 8 | B << 16.
#ifndef KVLP_CM_INTERPOLATE_H
#define KVLP_CM_INTERPOLATE_H

#include "CMControl.h"

#include <array>
#include <cstdint>

using Fixed16 = uint32_t;  // 16.16, 0..0x10000

namespace kvcm {

inline constexpr uint32_t kWhite = 0x00FFFFFF;

template <int N>
struct GridAxis {
    // Per input value: the weight toward the upper node and the upper node index.
    std::array<Fixed16, 256> weight;
    std::array<uint8_t, 256> upper;
};

// first_area9, area9, first_area17 and area17 folded into one lookup per grid.
template <int N>
constexpr GridAxis<N> MakeGridAxis()
{
    static_assert(N == 9 || N == 17);
    constexpr int cell = N == 9 ? 32 : 16;
    GridAxis<N> axis{};
    for (int v = 0; v < 256; ++v) {
        if (v < cell) {
            axis.weight[v] = Fixed16(uint64_t(v) * 65536 / (cell - 1));  // first cell 0..cell-1
        } else {
            axis.weight[v] = Fixed16((65536 / cell) * (v % cell + 1));
        }
        // v / cell + 1 <= 255 / 16 + 1 = 16 < N: the upper node is always inside the grid.
        axis.upper[v] = uint8_t(v / cell + 1);
    }
    return axis;
}

template <int N>
inline constexpr GridAxis<N> kGridAxis = MakeGridAxis<N>();

inline uint32_t Pack(uint32_t c, uint32_t m, uint32_t y, uint32_t k) noexcept
{
    return c | m << 8 | y << 16 | k << 24;
}

// Straight line or tetrahedron; (sum of four weights = 0x10000) x 255 stays below 2^24.
template <int N>
inline uint32_t InterpolateGrid(const LUTDATA& lut, uint32_t r, uint32_t g, uint32_t b) noexcept
{
    constexpr GridAxis<N> const& axis = kGridAxis<N>;
    const Fixed16 wR = axis.weight[r];
    const uint32_t iR = axis.upper[r];
    uint32_t out[4];
    if (r == g && g == b) {
        constexpr uint32_t a = N * N + N + 1;
        const uint32_t lo = (iR - 1) * a;
        const uint32_t hi = iR * a;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* P = lut.plane[p];
            out[p] = (P[lo] * (0x10000 - wR) + P[hi] * wR) >> 16;
        }
        return Pack(out[0], out[1], out[2], out[3]);
    }
    const Fixed16 wG = axis.weight[g];
    const Fixed16 wB = axis.weight[b];
    const uint32_t o = ((iR - 1) * N + (axis.upper[g] - 1)) * N + (axis.upper[b] - 1);
    constexpr uint32_t sR = N * N;
    constexpr uint32_t sG = N;
    constexpr uint32_t sB = 1;
    Fixed16 w1, w2, w3;
    uint32_t s1, s2;
    // Ties go to R before G before B.
    if (wR >= wG) {
        if (wG >= wB) {
            w1 = wR, w2 = wG, w3 = wB, s1 = sR, s2 = sG;
        } else if (wR >= wB) {
            w1 = wR, w2 = wB, w3 = wG, s1 = sR, s2 = sB;
        } else {
            w1 = wB, w2 = wR, w3 = wG, s1 = sB, s2 = sR;
        }
    } else {
        if (wR >= wB) {
            w1 = wG, w2 = wR, w3 = wB, s1 = sG, s2 = sR;
        } else if (wG >= wB) {
            w1 = wG, w2 = wB, w3 = wR, s1 = sG, s2 = sB;
        } else {
            w1 = wB, w2 = wG, w3 = wR, s1 = sB, s2 = sG;
        }
    }
    const uint32_t o1 = o + s1;
    const uint32_t o2 = o1 + s2;
    const uint32_t h = o + sR + sG + sB;
    const Fixed16 f0 = 0x10000 - w1, f1 = w1 - w2, f2 = w2 - w3;
    for (int p = 0; p < 4; ++p) {
        const uint8_t* P = lut.plane[p];
        out[p] = (P[o] * f0 + P[o1] * f1 + P[o2] * f2 + P[h] * w3) >> 16;
    }
    return Pack(out[0], out[1], out[2], out[3]);
}

inline uint32_t ToneAdjust(const CMControl& c, uint32_t rgb) noexcept
{
    int r = c.toneR[rgb & 0xFF];
    int g = c.toneG[(rgb >> 8) & 0xFF];
    int b = c.toneB[(rgb >> 16) & 0xFF];
    if (c.saturation != 0 && !(r == g && g == b)) {
        const int f = 1000 + 10 * c.saturation;
        const int m = r < g ? (r < b ? r : b) : (g < b ? g : b);
        auto sat = [&](int v) {
            v = m + f * (v - m) / 1000;
            return v < 0 ? 0 : (v > 255 ? 255 : v);
        };
        r = sat(r), g = sat(g), b = sat(b);
    }
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// The conversion modes, fixed per control for a whole band.
enum class Mode { Table, TableTone, Grey, GreyTone };

template <int N, Mode M>
inline uint32_t ConvertColour(const CMControl& c, const LUTDATA& lut, uint32_t rgb) noexcept
{
    if constexpr (M == Mode::TableTone || M == Mode::GreyTone) {
        rgb = ToneAdjust(c, rgb);
    }
    const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    if constexpr (M == Mode::Grey || M == Mode::GreyTone) {
        return Pack(0, 0, 0, 255 - (r + g + b) / 3);
    } else {
        return InterpolateGrid<N>(lut, r, g, b);
    }
}

// A control's worker for one band: the entry for its grid and mode, chosen once.
struct Worker {
    using Fn = uint32_t (*)(const CMControl&, const LUTDATA&, uint32_t) noexcept;
    const CMControl* control = nullptr;
    LUTDATA lut{};
    Fn fn = nullptr;
    bool shortcuts = false;  // no enable bits: white, black and repeats need no conversion
    uint32_t black = 0;

    uint32_t operator()(uint32_t rgb) const noexcept { return fn(*control, lut, rgb); }
};

// False when the control holds no usable LUT block (never enabled, or a bad grid size).
bool MakeWorker(const CMControl& c, Worker* worker) noexcept;

}  // namespace kvcm

// The pixel conversion through the given planes; 2 for a null control.
unsigned int CMTransformRGBtoCMYK___(CMControl* control, unsigned int pixel, unsigned char* c,
                                     unsigned char* m, unsigned char* y, unsigned char* k,
                                     LUTDATA* lut) noexcept;
unsigned int CMTransformXRGBtoCMYK___(CMControl* control, unsigned int pixel, unsigned char* c,
                                      unsigned char* m, unsigned char* y, unsigned char* k,
                                      LUTDATA* lut) noexcept;
unsigned int CMRGBControl___(CMControl* control, unsigned char r, unsigned char g,
                             unsigned char b, unsigned char* outR, unsigned char* outG,
                             unsigned char* outB) noexcept;

#endif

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
#include <cstring>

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

// The cell of (r, g, b): its origin node, the nodes after the first and second steps, and the
// four weights (0x10000 - w1, w1 - w2, w2 - w3, w3), which sum to 0x10000.
struct Tetra {
    uint32_t node[4];
    Fixed16 weight[4];
};

// The axes ordered by weight, largest first, equal weights keeping R before G before B: the
// first axis is the first largest, the last the last smallest, the middle one the rest. All
// selections are conditional moves, so photo-like data pays for no mispredicted branches.
template <int N>
inline Tetra FindTetra(uint32_t r, uint32_t g, uint32_t b) noexcept
{
    constexpr GridAxis<N> const& axis = kGridAxis<N>;
    constexpr uint32_t sR = N * N, sG = N, sB = 1;
    const Fixed16 wR = axis.weight[r], wG = axis.weight[g], wB = axis.weight[b];
    const bool rFirst = wR >= wG && wR >= wB;
    const bool gFirst = !rFirst && wG >= wB;
    const bool bLast = wB <= wG && wB <= wR;
    const bool gLast = !bLast && wG <= wR;
    const uint32_t s1 = rFirst ? sR : (gFirst ? sG : sB);
    const uint32_t s3 = bLast ? sB : (gLast ? sG : sR);
    const Fixed16 w1 = rFirst ? wR : (gFirst ? wG : wB);
    const Fixed16 w3 = bLast ? wB : (gLast ? wG : wR);
    const Fixed16 w2 = wR + wG + wB - w1 - w3;
    const uint32_t o =
        ((axis.upper[r] - 1u) * N + (axis.upper[g] - 1u)) * N + (axis.upper[b] - 1u);
    const uint32_t h = o + sR + sG + sB;
    return {{o, o + s1, h - s3, h}, {0x10000 - w1, w1 - w2, w2 - w3, w3}};
}

// Straight line or tetrahedron in the four planes; (sum of weights = 0x10000) x 255 stays
// below 2^24.
template <int N>
inline uint32_t InterpolateGrid(const LUTDATA& lut, uint32_t r, uint32_t g, uint32_t b) noexcept
{
    constexpr GridAxis<N> const& axis = kGridAxis<N>;
    uint32_t out[4];
    if (r == g && g == b) {
        constexpr uint32_t a = N * N + N + 1;
        const Fixed16 wR = axis.weight[r];
        const uint32_t hi = axis.upper[r] * a;
        const uint32_t lo = hi - a;
        for (int p = 0; p < 4; ++p) {
            const uint8_t* P = lut.plane[p];
            out[p] = (P[lo] * (0x10000 - wR) + P[hi] * wR) >> 16;
        }
        return Pack(out[0], out[1], out[2], out[3]);
    }
    const Tetra t = FindTetra<N>(r, g, b);
    for (int p = 0; p < 4; ++p) {
        const uint8_t* P = lut.plane[p];
        out[p] = (P[t.node[0]] * t.weight[0] + P[t.node[1]] * t.weight[1] +
                  P[t.node[2]] * t.weight[2] + P[t.node[3]] * t.weight[3]) >> 16;
    }
    return Pack(out[0], out[1], out[2], out[3]);
}

// The same through the interleaved copy of the grid (node = C | M << 8 | Y << 16 | K << 24):
// two planes ride in one 64-bit word, 32 bits apart; a plane's sum stays below 2^24, so the
// lanes never carry into each other and the result is the planar one exactly.
inline uint64_t LaneCM(uint32_t v) noexcept
{
    return (v & 0xFF) | uint64_t(v & 0xFF00) << 24;
}
inline uint64_t LaneYK(uint32_t v) noexcept
{
    return ((v >> 16) & 0xFF) | uint64_t(v >> 24) << 32;
}
inline uint32_t Unlane(uint64_t cm, uint64_t yk) noexcept
{
    return uint32_t((cm >> 16) & 0xFF) | uint32_t((cm >> 40) & 0xFF00) |
           uint32_t((yk & 0xFF0000)) | uint32_t((yk >> 24) & 0xFF000000);
}

inline uint32_t LoadNode(const uint8_t* nodes, uint32_t i) noexcept
{
    uint32_t v;
    std::memcpy(&v, nodes + 4 * size_t(i), 4);
    return v;
}

template <int N>
inline uint32_t InterpolatePacked(const uint8_t* nodes, uint32_t r, uint32_t g,
                                  uint32_t b) noexcept
{
    constexpr GridAxis<N> const& axis = kGridAxis<N>;
    if (r == g && g == b) {
        constexpr uint32_t a = N * N + N + 1;
        const Fixed16 wR = axis.weight[r];
        const uint32_t hi = axis.upper[r] * a;
        const uint32_t vl = LoadNode(nodes, hi - a), vh = LoadNode(nodes, hi);
        return Unlane(LaneCM(vl) * (0x10000 - wR) + LaneCM(vh) * wR,
                      LaneYK(vl) * (0x10000 - wR) + LaneYK(vh) * wR);
    }
    const Tetra t = FindTetra<N>(r, g, b);
    const uint32_t v0 = LoadNode(nodes, t.node[0]), v1 = LoadNode(nodes, t.node[1]);
    const uint32_t v2 = LoadNode(nodes, t.node[2]), v3 = LoadNode(nodes, t.node[3]);
    const uint64_t cm = LaneCM(v0) * t.weight[0] + LaneCM(v1) * t.weight[1] +
                        LaneCM(v2) * t.weight[2] + LaneCM(v3) * t.weight[3];
    const uint64_t yk = LaneYK(v0) * t.weight[0] + LaneYK(v1) * t.weight[1] +
                        LaneYK(v2) * t.weight[2] + LaneYK(v3) * t.weight[3];
    return Unlane(cm, yk);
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

// nodes: the control's interleaved grid (PackGrid).
template <int N, Mode M>
inline uint32_t ConvertColour(const CMControl& c, const uint8_t* nodes, uint32_t rgb) noexcept
{
    if constexpr (M == Mode::TableTone || M == Mode::GreyTone) {
        rgb = ToneAdjust(c, rgb);
    }
    const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    if constexpr (M == Mode::Grey || M == Mode::GreyTone) {
        return Pack(0, 0, 0, 255 - (r + g + b) / 3);
    } else {
        return InterpolatePacked<N>(nodes, r, g, b);
    }
}

// A control's worker for one band: the entry for its grid and mode, chosen once.
struct Worker {
    using Fn = uint32_t (*)(const CMControl&, const uint8_t*, uint32_t) noexcept;
    const CMControl* control = nullptr;
    const uint8_t* nodes = nullptr;
    Fn fn = nullptr;
    bool shortcuts = false;  // no enable bits: white, black and repeats need no conversion
    uint32_t black = 0;

    uint32_t operator()(uint32_t rgb) const noexcept { return fn(*control, nodes, rgb); }
};

// False when the control holds no usable LUT block (never enabled, or a bad grid size).
bool MakeWorker(const CMControl& c, Worker* worker) noexcept;

// The grid of the control's LUT block, interleaved into its reserved area; every enabling
// rebuilds it after the block and its values are final.
void PackGrid(CMControl* c) noexcept;
inline const uint8_t* PackedGrid(const CMControl& c) noexcept
{
    return c.reserved0;
}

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

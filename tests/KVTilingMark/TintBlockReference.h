// A plain whole-picture screening of a tint block, written from the screening rules alone: the
// whole output and its margins in one canvas, no rings, no bands, no lookup tables. The engine
// must produce the same packed rows bit for bit.
#ifndef KV_TINT_BLOCK_REFERENCE_H
#define KV_TINT_BLOCK_REFERENCE_H

#include "KVTilingMark.h"
#include "TicketWriter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tb_reference {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;  // rows top to bottom
    // Reads one pixel without a range check, so callers must clip first, as maskAt does. The row
    // offset is widened before the multiplication.
    uint8_t At(uint32_t x, uint32_t y) const { return grey[size_t(y) * width + x]; }
};

struct Result {
    uint32_t width = 0, height = 0, rowBytes = 0;
    uint32_t backWidth = 0, backHeight = 0;
    std::vector<uint8_t> packed;  // rowBytes * height
};

// Remainder that stays in 0..m-1 for negative v: C++ gives -1 % 8 = -1, and adding 8 and reducing
// again gives 7. Threshold lookups need this because the canvas starts at negative coordinates.
inline int64_t mod(int64_t v, int64_t m)
{
    return ((v % m) + m) % m;
}

// Screens in one pass: thresholds are rescaled, the background period and output size are fixed,
// then each cell sets dots on a canvas with margins, and only the output part is packed. Cells run
// in a fixed order, which matters in mode 0, where a cell steps over dots set by earlier cells.
inline Result Screen(const tm_resources::TicketInk& t, const _t_TBConfig& cfg, const Picture& mask,
                     const Picture& camo)
{
    Result res;
    const int64_t Lx = t.lowX, Ly = t.lowY;
    // 0, 100 and 200 name stored levels. Other values are a percentage of levelNormal, so 50 means
    // half of it.
    double level = cfg.dataLevel == 0     ? t.levelMin
                   : cfg.dataLevel == 100 ? t.levelNormal
                   : cfg.dataLevel == 200 ? t.levelMax
                                          : cfg.dataLevel * t.levelNormal / 100;
    // Rescaled thresholds.
    std::vector<int32_t> low(t.low.size());
    for (size_t k = 0; k < low.size(); ++k) {
        const double v = t.low[k] * 64770.0 / (level * double(Lx * Ly - 1)) + 0.5;
        // Grey from greyAt tops out at 254, so a threshold capped at 255 is never reached.
        low[k] = v >= 255 ? 255 : int32_t(v);
    }
    std::vector<uint8_t> high(t.high.size());
    for (size_t k = 0; k < high.size(); ++k) {
        const uint32_t v = t.high[k];
        // Stretches 0..thMax to 0..254 with rounding: with thMax 100, 50 becomes (12700 + 50) /
        // 100 = 127. An entry of 255 is kept and never prints.
        high[k] = v == 255 ? 255 : uint8_t((v * 254 + uint32_t(t.thMax) / 2) / uint32_t(t.thMax));
    }
    // Background period.
    uint32_t bw = cfg.camouflageWidth, bh = cfg.camouflageHeight;
    if (!cfg.exactSize) {
        const uint32_t mx = cfg.maskReverse ? t.highMinX : t.lowMinX;
        const uint32_t my = cfg.maskReverse ? t.highMinY : t.lowMinY;
        const uint32_t cw = cfg.camouflageWidth, ch = cfg.camouflageHeight;
        const long T = long(ch) * 10000 / long(cw);
        // Nearest, next higher and next lower multiple of the minimum: width 100 with minimum 16
        // gives 96, 112 and 96. Width and height are later taken from the same index, so the two
        // roundings are not mixed.
        const uint32_t ws[3] = {(cw + mx / 2) / mx * mx, (cw + mx - 1) / mx * mx, cw / mx * mx};
        const uint32_t hs[3] = {(ch + my / 2) / my * my, (ch + my - 1) / my * my, ch / my * my};
        int pick = 0;
        long best = -1;
        for (int k = 0; k < 3; ++k) {
            const long d = std::labs(long(hs[k]) * 10000 / long(ws[k]) - T);
            // The strict comparison keeps the earlier candidate on a tie, so nearest rounding wins
            // over up and down.
            if (best < 0 || d < best) {
                best = d;
                pick = k;
            }
        }
        bw = ws[pick];
        bh = hs[pick];
    }
    res.backWidth = bw;
    res.backHeight = bh;
    // Without exactSize the output grows to whole background periods: a mask 250 wide with period
    // 96 gives 345 / 96 = 3 periods, 288 pixels.
    const uint32_t W = cfg.exactSize ? cfg.maskWidth : (cfg.maskWidth + bw - 1) / bw * bw;
    const uint32_t H = cfg.exactSize ? cfg.maskHeight : (cfg.maskHeight + bh - 1) / bh * bh;
    res.width = W;
    res.height = H;
    res.rowBytes = (W + 7) / 8;
    const int64_t offX = (W - cfg.maskWidth) / 2, offY = (H - cfg.maskHeight) / 2;
    const uint8_t fill = cfg.maskReverse ? 0 : 255;
    // Lx plus this shift is a whole number of periods, so x = 0 reads background column 0. With Lx
    // 16 and bw 10 the shift is 4, and 16 + 4 = 20.
    const uint32_t shiftX = bw >= Lx ? bw - uint32_t(Lx) : bw - uint32_t(Lx) % bw;
    const uint32_t shiftY = bh >= Ly ? bh - uint32_t(Ly) : bh - uint32_t(Ly) % bh;

    auto maskAt = [&](int64_t x, int64_t y) -> uint8_t {
        const int64_t mx = x - offX, my = y - offY;
        if (x < 0 || y < 0 || x >= W || y >= H || mx < 0 || my < 0 || mx >= mask.width ||
            my >= mask.height) {
            return fill;
        }
        const uint8_t v = mask.At(uint32_t(mx), uint32_t(my));
        return cfg.maskReverse ? uint8_t(255 - v) : v;
    };
    auto greyAt = [&](int64_t x, int64_t y) -> int32_t {
        const uint32_t bx = uint32_t(x + Lx + shiftX) % bw, by = uint32_t(y + Ly + shiftY) % bh;
        const uint32_t sx = uint32_t((uint64_t(bx) * camo.width + bw / 2) / bw);
        const uint32_t sy = uint32_t((uint64_t(by) * camo.height + bh / 2) / bh);
        return (camo.At(sx, sy) * 254 + 127) / 255;
    };
    auto lowAt = [&](int64_t x, int64_t y) { return low[mod(y, Ly) * Lx + mod(x, Lx)]; };
    // The high matrix is counted from the canvas corner, two low cells before the output, so its
    // phase depends on Lx and Ly unless its size divides that distance.
    auto highAt = [&](int64_t x, int64_t y) {
        return high[mod(y + 2 * Ly, t.highY) * t.highX + mod(x + 2 * Lx, t.highX)];
    };

    // The canvas covers every pixel any cell can reach.
    const int64_t cellsX = (W + Lx - 1) / Lx * Lx, cellsY = (H + Ly - 1) / Ly * Ly;
    const int64_t left = -2 * Lx, top = -2 * Ly;
    const int64_t cw = cellsX + 4 * Lx, chh = cellsY + 4 * Ly;
    std::vector<uint8_t> dots(size_t(cw * chh), 0);
    auto dot = [&](int64_t x, int64_t y) -> uint8_t& {
        return dots[size_t((y - top) * cw + (x - left))];
    };

    // Starts one cell before the output and ends one past the rounded size, so shapes that spill
    // over the edge still leave their dots.
    for (int64_t y0 = -Ly; y0 <= cellsY; y0 += Ly) {
        for (int64_t x0 = -Lx; x0 <= cellsX; x0 += Lx) {
            for (int32_t i = 0; i < t.num; ++i) {
                const int64_t kx = x0 + t.core[2 * i], ky = y0 + t.core[2 * i + 1];
                if (cfg.screeningMode != 0) {
                    for (int32_t j = 0; j < t.pixelNum; ++j) {
                        const int64_t x = kx + t.relative[3 * j], y = ky + t.relative[3 * j + 1];
                        const int32_t g = greyAt(x, y);
                        // In this mode a mask value of exactly 0 selects the high thresholds and
                        // anything else the low ones.
                        if (maskAt(x, y) == 0 ? g >= highAt(x, y) : g >= lowAt(x, y)) {
                            dot(x, y) = 1;
                        }
                    }
                    continue;
                }
                long sum = 0, sx = 0, sy = 0;
                for (int32_t j = 0; j < t.pixelNum; ++j) {
                    const int64_t x = kx + t.relative[3 * j], y = ky + t.relative[3 * j + 1];
                    const int32_t g = greyAt(x, y);
                    // Here only exactly 255 joins the cell's tint; every other mask value is
                    // screened on its own against the high thresholds.
                    if (maskAt(x, y) == 255) {
                        sum += g;
                        sx += g * (t.relative[3 * j] + t.offsetX);
                        sy += g * (t.relative[3 * j + 1] + t.offsetY);
                    } else if (g >= highAt(x, y)) {
                        dot(x, y) = 1;
                    }
                }
                // Also guards the divisions by sum below.
                if (sum == 0) continue;
                // The average is over the whole shape, not only its tint pixels: five pixels of
                // 200 in a shape of ten give 1000 / 10 = 100.
                const int32_t L = int32_t((sum + t.pixelNum / 2) / t.pixelNum);
                long target = 0;
                for (int32_t j = 0; j < t.pixelNum; ++j) {
                    if (L >= lowAt(kx + t.relative[3 * j], ky + t.relative[3 * j + 1])) {
                        // Each threshold the average reaches adds one dot of 255, so three reached
                        // thresholds make a target of 765.
                        target += 255;
                    }
                }
                if (target == 0) continue;
                // The grey-weighted centre of the shape picks the start pixel. Region entries
                // count from one, hence the subtraction below.
                const long gx = (sx + sum / 2) / sum, gy = (sy + sum / 2) / sum;
                const int32_t s = t.regions[size_t(gy)][size_t(gx)] - 1;
                long placed = 0;
                for (int32_t k = 0; k < t.pixelNum; ++k) {
                    const int64_t ox = t.search[size_t(s)][2 * k], oy = t.search[size_t(s)][2 * k + 1];
                    const int64_t x = kx + t.relative[3 * s] + ox, y = ky + t.relative[3 * s + 1] + oy;
                    // A dot already set is passed over and does not count towards the target.
                    if (dot(x, y)) continue;
                    if (greyAt(x, y) < lowAt(kx + ox, ky + oy)) continue;
                    if (target - placed <= 127) break;
                    dot(x, y) = 1;
                    placed += 255;
                    if (placed >= target) break;
                }
            }
        }
    }
    res.packed.assign(size_t(res.rowBytes) * H, 0);
    for (uint32_t y = 0; y < H; ++y) {
        // Runs to the end of the last byte, so the padding bits carry canvas dots too: width 100
        // packs 104 columns. The leftmost pixel is the top bit.
        for (uint32_t x = 0; x < res.rowBytes * 8; ++x) {
            if (dot(x, y)) {
                res.packed[size_t(y) * res.rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return res;
}

}  // namespace tb_reference

#endif

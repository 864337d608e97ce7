// The ticket the driver ships: for each ink one 8 x 8 base cell per period whose dots grow from
// the cell's centre of gravity outwards, a clustered Low matrix (large dots: the latent image)
// and a dispersed 4 x 4 High matrix (fine dots: the background), with three density levels.
#ifndef KV_STANDARD_TICKET_H
#define KV_STANDARD_TICKET_H

#include "TicketWriter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tm_resources {

inline TicketInk StandardInk(const std::string& name, double levelScale)
{
    constexpr int kSide = 8, kHalf = 4;
    TicketInk t;
    t.name = name;
    t.pixelNum = kSide * kSide;
    t.offsetX = t.offsetY = kHalf;
    t.num = 1;
    t.core = {kHalf, kHalf};
    t.region = kSide;
    // Pixels row by row from (-4, -4): pixel j sits at (j % 8 - 4, j / 8 - 4) from the core.
    for (int j = 0; j < t.pixelNum; ++j) {
        t.relative.push_back(int8_t(j % kSide - kHalf));
        t.relative.push_back(int8_t(j / kSide - kHalf));
        t.relative.push_back(0);
    }
    // From each start pixel, the cell's pixels nearest first (ties by angle), as offsets.
    for (int s = 0; s < t.pixelNum; ++s) {
        const int sx = s % kSide, sy = s / kSide;
        std::vector<int> order(size_t(t.pixelNum));
        std::iota(order.begin(), order.end(), 0);
        auto key = [&](int j) {
            const int dx = j % kSide - sx, dy = j / kSide - sy;
            return std::make_pair(dx * dx + dy * dy, std::atan2(double(dy), double(dx)));
        };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
        std::vector<int8_t> row;
        for (int j : order) {
            row.push_back(int8_t(j % kSide - sx));
            row.push_back(int8_t(j / kSide - sy));
        }
        t.search.push_back(row);
    }
    // The centre of gravity picks the pixel at its own place as the start.
    for (int y = 0; y < kSide; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < kSide; ++x) row.push_back(uint8_t(y * kSide + x + 1));
        t.regions.push_back(row);
    }
    // Clustered order: thresholds rise with the distance from the period's centre.
    std::vector<int> cells(size_t(t.pixelNum));
    std::iota(cells.begin(), cells.end(), 0);
    auto dist = [&](int j) {
        const double dx = j % kSide - 3.5, dy = j / kSide - 3.5;
        return std::make_pair(dx * dx + dy * dy, std::atan2(dy, dx));
    };
    std::stable_sort(cells.begin(), cells.end(), [&](int a, int b) { return dist(a) < dist(b); });
    t.lowX = t.lowY = kSide;
    t.lowMinX = t.lowMinY = kSide;
    t.low.assign(size_t(t.pixelNum), 0);
    for (int rank = 0; rank < t.pixelNum; ++rank) t.low[size_t(cells[size_t(rank)])] = rank;
    // Dispersed 4 x 4 order.
    static const uint8_t kBayer4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    t.highX = t.highY = 4;
    t.highMinX = t.highMinY = kSide;
    t.thMax = 16;
    t.high.assign(kBayer4, kBayer4 + 16);
    for (uint8_t& v : t.high) v = uint8_t(v + 1);  // 1..16: the lightest grey prints no dot
    t.levelMin = 200 * levelScale;
    t.levelNormal = 255 * levelScale;
    t.levelMax = 320 * levelScale;
    return t;
}

inline std::vector<TicketInk> StandardTicket()
{
    return {StandardInk("C", 1.0), StandardInk("M", 1.0), StandardInk("K", 1.1)};
}

}  // namespace tm_resources

#endif

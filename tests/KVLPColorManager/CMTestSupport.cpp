// Fixtures of the colour-manager tests.
#include "CMTestSupport.h"

#include <algorithm>
#include <cstring>

namespace cmtest {

namespace {

// Builds the inputs and expected results of the colour-manager tests. Table lays out a decision
// table in one byte vector, linked by little-endian offsets from the vector's start, and Control
// opens it through the section. RefConvert then models a pixel's path: tone curves, saturation,
// and either a black-only result or RefInterpolate on the grid. The band makers produce rows of
// pixels, and Planes gives output buffers with guard bytes. Random content comes from seeded
// generators, so equal seeds and call order repeat the same data.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8), b[at + 2] = uint8_t(v >> 16),
    b[at + 3] = uint8_t(v >> 24);
}

// Matches the cells of RefInterpolate: nodes sit at 0, 31, 63 up to 255 for 9 points and at 0, 15,
// 31 up to 255 otherwise.
int level(int n, int i)
{
    return i == 0 ? 0 : i * (n == 9 ? 32 : 16) - 1;
}

}  // namespace

// Rounds up to a multiple of 8: 61 gives 64, and 64 stays 64.
uint32_t pad8(uint32_t w)
{
    return (w + 7) & ~7u;
}

Table::Table(const TableShape& shape)
{
    const uint32_t blocks = uint32_t(shape.media * shape.intents * shape.halftones);
    const uint32_t curves = uint32_t(shape.media * shape.halftones);
    // The parts follow one another without gaps. With the default shape there are 60 blocks and 12
    // curves, so the offsets are 48, 288, 336 for the curves and 12624 for the blocks.
    lutTableAt = sectionAt + 16;
    toneTableAt = lutTableAt + 4 * blocks;
    const uint32_t curvesAt = toneTableAt + 4 * curves;
    const uint32_t blocksAt = curvesAt + 1024 * curves;
    // The full size is set once, because s below points into the vector and put32 does not check
    // bounds. Bytes not written later stay zero.
    bytes.assign(blocksAt + blocks * kCMLutBlockBytes, 0);
    put32(bytes, 8, shape.version);
    put32(bytes, 16, sectionAt);
    uint8_t* s = bytes.data() + sectionAt;
    s[0] = uint8_t(shape.defaultMedia);
    s[1] = uint8_t(shape.media);
    s[2] = uint8_t(shape.defaultHalftone);
    s[4] = uint8_t(shape.halftones);
    s[5] = uint8_t(shape.defaultIntent);
    s[6] = uint8_t(shape.intents);
    put32(bytes, sectionAt + 8, lutTableAt);
    put32(bytes, sectionAt + 12, toneTableAt);

    std::mt19937 rng(shape.seed);
    for (uint32_t i = 0; i < curves; ++i) {
        const uint32_t at = curvesAt + 1024 * i;
        put32(bytes, toneTableAt + 4 * i, at);
        for (int j = 0; j < 1024; ++j) {
            bytes[at + j] = uint8_t(rng());
        }
    }
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t at = blocksAt + kCMLutBlockBytes * i;
        put32(bytes, lutTableAt + 4 * i, at);
        // Blocks are ordered by media, then intent, then halftone. With the default shape, block
        // 37 gives 37 / 6 = 6 and 6 % 5 = 1, so intent 1.
        const int intent = int(i / shape.halftones) % shape.intents;
        // A list shorter than the number of intents is reused from its start; it must not be
        // empty.
        const int n = shape.grids[size_t(intent) % shape.grids.size()];
        bytes[at + 1] = uint8_t(n);
        bytes[at + 2] = shape.attributes[size_t(intent) % shape.attributes.size()];
        for (int k = 0; k < n; ++k) {
            bytes[at + 3 + k] = uint8_t(level(n, k));
        }
        const uint32_t plane = uint32_t(n * n * n);
        for (uint32_t k = 0; k < 4 * plane; ++k) {
            bytes[at + kCMLutBlockPlanes + k] = uint8_t(rng());
        }
        for (int p = 0; p < 4; ++p) {
            // The last node of a plane has all three indices at n - 1, which is where input 255,
            // 255, 255 lands.
            bytes[at + kCMLutBlockPlanes + p * plane + plane - 1] = 0;  // white: no ink
        }
    }
}

// Reads the offset back from the stored table, so shape must be the one the table was built with
// and the indices must lie within it; neither is checked.
uint32_t Table::BlockOffset(int media, int intent, int halftone, const TableShape& shape) const
{
    const uint32_t entry = uint32_t((media * shape.intents + intent) * shape.halftones + halftone);
    const uint8_t* p = bytes.data() + lutTableAt + 4 * entry;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Control::Control(CMDecisionTable* section, uint32_t offset)
{
    // A failed start leaves c null, which the destructor tests before ending the control.
    if (CMInitialize___(&c, section, offset) != 0) {
        c = nullptr;
    }
}

Control::~Control()
{
    if (c != nullptr) {
        (void)CMEnd___(&c);
    }
}

// Walks from the lower corner of the cell to the upper one, one axis at a time, largest weight
// first. Inputs must be 0 to 255; a grid that is not 9 is treated as 17.
uint32_t RefInterpolate(const CMControl& c, uint32_t r, uint32_t g, uint32_t b)
{
    const int n = c.lutBlock[1];
    const uint32_t cell = n == 9 ? 32 : 16;
    auto weight = [&](uint32_t v) -> uint32_t {
        // The first cell has one step fewer, since node 1 sits at 31 or 15. In grid 9, 31 weighs
        // 65536, 32 weighs 2048 and 63 weighs 65536 again.
        return v < cell ? v * 65536 / (cell - 1) : 65536 / cell * (v % cell + 1);
    };
    auto node = [&](int p, int i, int j, int k) -> uint32_t {
        return c.lutBlock[kCMLutBlockPlanes + p * n * n * n + (i * n + j) * n + k];
    };
    const uint32_t v[3] = {r, g, b};
    int lower[3];
    uint32_t w[3];
    for (int a = 0; a < 3; ++a) {
        lower[a] = int(v[a] / cell);
        w[a] = weight(v[a]);
    }
    uint32_t out[4];
    for (int p = 0; p < 4; ++p) {
        // With three equal weights the walk below would give both middle corners weight zero, so
        // this line between two nodes is the same result.
        if (r == g && g == b) {
            const int i = lower[0];
            out[p] = (node(p, i, i, i) * (65536 - w[0]) + node(p, i + 1, i + 1, i + 1) * w[0]) >>
                     16;
            continue;
        }
        int order[3] = {0, 1, 2};
        // Largest weight first; equal weights keep R, G, B order.
        std::stable_sort(order, order + 3, [&](int x, int y) { return w[x] > w[y]; });
        int at[3] = {lower[0], lower[1], lower[2]};
        uint32_t sum = node(p, at[0], at[1], at[2]) * (65536 - w[order[0]]);
        // Each corner gets its axis weight less the next one, so the four shares add up to 65536.
        // Weights 2048, 6144, 2048 for R, G, B give 59392, 4096, 0 and 2048.
        for (int s = 0; s < 3; ++s) {
            at[order[s]] += 1;
            const uint32_t next = s < 2 ? w[order[s + 1]] : 0;
            sum += node(p, at[0], at[1], at[2]) * (w[order[s]] - next);
        }
        out[p] = sum >> 16;
    }
    return out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
}

uint32_t RefConvert(const CMControl& c, uint32_t rgb)
{
    int r = int(rgb & 0xFF), g = int((rgb >> 8) & 0xFF), b = int((rgb >> 16) & 0xFF);
    if (c.enableBits != 0) {
        r = c.toneR[r], g = c.toneG[g], b = c.toneB[b];
        const int m = std::min({r, g, b});
        // Uses the toned values, so inputs that differ but meet after the curves count as grey and
        // stay unchanged. Saturation 50 gives 1500, and 220 over a minimum of 50 reaches 305
        // before the clamp.
        const int f = (r == g && g == b) || c.saturation == 0 ? 1000 : 1000 + 10 * c.saturation;
        r = std::clamp(m + f * (r - m) / 1000, 0, 255);
        g = std::clamp(m + f * (g - m) / 1000, 0, 255);
        b = std::clamp(m + f * (b - m) / 1000, 0, 255);
    }
    if (c.intent >= 0x80 && c.intent <= 0xFE) {
        // Only K is set: 200, 100, 50 averages 116 and gives K 139. The control's output curves
        // are not applied here.
        return uint32_t(255 - (r + g + b) / 3) << 24;
    }
    return RefInterpolate(c, uint32_t(r), uint32_t(g), uint32_t(b));
}

std::vector<uint32_t> MakeRunMarkedBand(const BandShape& shape, std::mt19937& rng)
{
    const int W = shape.width;
    std::vector<uint32_t> band(size_t(shape.rows) * size_t(W), 0);
    std::vector<uint32_t> palette = {0xFFFFFF, 0x000000, 0x808080};
    for (int i = 0; i < 6; ++i) {
        palette.push_back(rng() & 0xFFFFFF);
    }
    palette.push_back(4);  // a colour that reads like a long run's length word
    auto pick = [&](uint32_t m) { return uint32_t(rng() % m); };
    std::vector<std::pair<int, int>> prevRuns, runs;  // start, length

    auto put_run = [&](uint32_t* row, int x, int len, uint32_t colour, uint8_t tag) {
        const uint32_t word = colour | uint32_t(tag) << 24;
        for (int i = 0; i < len; ++i) {
            row[x + i] = word;
        }
        // Lengths 1 to 3 go into bits 2 and 3 of the top byte. Longer runs set 0x10 and put the
        // bare length in their second word, so a run of 7 stores 7 there. Tags must leave bits 2
        // to 5 clear, or they would mix with these marks and the blank-row mark 0x20.
        const uint32_t mark = len <= 3 ? uint32_t(len) << 2 : 0x10;
        row[x] = word | mark << 24;
        if (len >= 4) {
            row[x + 1] = uint32_t(len);
        }
        runs.emplace_back(x, len);
    };

    for (int y = 0; y < shape.rows; ++y) {
        uint32_t* row = band.data() + size_t(y) * size_t(W);
        runs.clear();
        const uint32_t choice = pick(10);
        int x = 0;
        if (choice == 0) {
            put_run(row, 0, W, 0xFFFFFF, shape.tags[pick(uint32_t(shape.tags.size()))]);
            row[0] |= 0x20u << 24;
            prevRuns = runs;
            continue;
        }
        if (y > 0 && choice <= 2) {
            std::memcpy(row, row - W, size_t(W) * 4);
            runs = prevRuns;
            continue;
        }
        if (y > 0 && choice == 3 && !prevRuns.empty() && !((row[-W] >> 24) & 0x20)) {
            const size_t keep = pick(uint32_t(prevRuns.size()));
            for (size_t i = 0; i < keep; ++i) {
                runs.push_back(prevRuns[i]);
            }
            // Copying stops at the end of a run, so no mark is parted from its length word. keep
            // is below the run count, so at least the last run is drawn anew.
            x = keep == 0 ? 0 : prevRuns[keep - 1].first + prevRuns[keep - 1].second;
            std::memcpy(row, row - W, size_t(x) * 4);
        }
        while (x < W) {
            const uint32_t kind = pick(20);
            int len = kind < 10 ? 1 + int(pick(3)) : (kind < 17 ? 4 + int(pick(9)) : W);
            // Trimming comes before put_run, so a long run cut to 3 pixels or fewer gets a short
            // mark.
            len = std::min(len, W - x);
            const uint32_t colour = pick(10) < 7 ? palette[pick(uint32_t(palette.size()))]
                                                 : (rng() & 0xFFFFFF);
            put_run(row, x, len, colour, shape.tags[pick(uint32_t(shape.tags.size()))]);
            x += len;
        }
        prevRuns = runs;
    }
    return band;
}

std::vector<uint32_t> MakePlainBand(int rows, int width, std::mt19937& rng)
{
    std::vector<uint32_t> band(size_t(rows) * size_t(width));
    const uint32_t palette[] = {0xFFFFFF, 0x000000, 0x404040, uint32_t(rng() & 0xFFFFFF),
                                uint32_t(rng() & 0xFFFFFF), uint32_t(rng() & 0xFFFFFF)};
    for (int y = 0; y < rows; ++y) {
        uint32_t* row = band.data() + size_t(y) * size_t(width);
        // Mode 0 repeats the row above, mode 1 its left half, and the rest mix pixels. The first
        // row has nothing above it and is always mixed.
        const uint32_t mode = rng() % 5;
        for (int x = 0; x < width; ++x) {
            const uint32_t tag = (rng() & 0xFF) << 24;
            const uint32_t k = rng() % 10;
            if (y > 0 && (mode == 0 || (mode == 1 && x < width / 2))) {
                row[x] = row[x - width];                          // the row above
            } else if (y > 0 && k == 0) {
                row[x] = (row[x - width] & 0xFFFFFF) | tag;       // same colour above
            } else if (x > 0 && k < 4) {
                row[x] = row[x - 1];
            } else if (k < 7) {
                row[x] = palette[rng() % 6] | tag;
            } else {
                row[x] = rng();
            }
        }
    }
    return band;
}

Planes::Planes(size_t colourBytes, size_t xBytes, uint8_t fill) : fillByte(fill)
{
    for (int i = 0; i < 5; ++i) {
        p[i].assign((i < 4 ? colourBytes : xBytes) + kGuard, fill);
        // ptr holds addresses inside p, so the vectors must not be resized afterwards.
        ptr[i] = p[i].data();
    }
}

bool Planes::GuardsIntact() const
{
    for (const auto& plane : p) {
        for (size_t i = plane.size() - kGuard; i < plane.size(); ++i) {
            if (plane[i] != fillByte) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace cmtest

// Helpers of the tiling-mark tests: a temporary folder, random tickets that respect every limit
// the engine checks, and a driver that runs the exported engine functions and collects what the
// output callbacks receive.
#ifndef KV_TM_TEST_SUPPORT_H
#define KV_TM_TEST_SUPPORT_H

#include "KVTilingMark.h"
#include "TicketWriter.h"
#include "TintBlockReference.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace tm_test {

// Supplies what a test needs to run the tint engine and collects what comes out. RandomInk makes a
// ticket that WriteTicket stores in a TempDir, RandomPicture makes mask and camouflage, and Config
// copies their sizes into an engine configuration. Callbacks binds a Capture to the five callback
// functions, which get it back as the user pointer, serve picture rows from it and append the
// output bands to it. The Capture and the ticket path only refer to the pictures and the folder,
// so those must outlive the run.
class TempDir {
public:
    TempDir()
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char name[] = "/tmp/kvtm-test-XXXXXX";
        mDir = mkdtemp(name);
    }
    // Pass a TempDir by reference: a copy would remove the folder at its own end while the first
    // object still uses it.
    ~TempDir()
    {
        // The tests leave files in the folder, so a plain rmdir would refuse to remove it.
        std::string cmd = "rm -rf '" + mDir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string Path(const std::string& name) const { return mDir + "/" + name; }

private:
    std::string mDir;
};

// A ticket with random cells, offsets and thresholds inside the limits: cores inside the
// period, offsets within half a period, search lists that visit other pixels of the same cell.
inline tm_resources::TicketInk RandomInk(std::mt19937& rng, const std::string& name, int32_t Lx,
                                         int32_t Ly)
{
    // Both ends are included, so uniform(0, Lx - 1) can reach the last column of the period.
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    tm_resources::TicketInk t;
    t.name = name;
    t.num = uniform(1, 3);
    t.pixelNum = uniform(3, 10);
    t.offsetX = Lx / 2;
    t.offsetY = Ly / 2;
    // The region map is square and one wider than the longer side: periods of 8 and 5 give 9 x 9.
    t.region = std::max(Lx, Ly) + 1;
    for (int i = 0; i < t.num; ++i) {
        // Pairs of x and y. The cast to int8_t limits the periods this helper can serve to 128.
        t.core.push_back(int8_t(uniform(0, Lx - 1)));
        t.core.push_back(int8_t(uniform(0, Ly - 1)));
    }
    // Triples per pixel, which is why the index below steps by 3.
    for (int j = 0; j < t.pixelNum; ++j) {
        t.relative.push_back(int8_t(uniform(-Lx / 2, Lx / 2)));
        t.relative.push_back(int8_t(uniform(-Ly / 2, Ly / 2)));
        t.relative.push_back(int8_t(uniform(-5, 5)));  // carried, not used
    }
    // Row s lists the step from pixel s to each pixel k in random order, k == s included as 0, 0.
    // With Lx = 16 offsets lie in -8 to 8, so a step can be as wide as 16.
    for (int s = 0; s < t.pixelNum; ++s) {
        std::vector<int> order(size_t(t.pixelNum));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<int8_t> row;
        for (int k : order) {
            row.push_back(int8_t(t.relative[3 * k] - t.relative[3 * s]));
            row.push_back(int8_t(t.relative[3 * k + 1] - t.relative[3 * s + 1]));
        }
        t.search.push_back(row);
    }
    for (int y = 0; y < t.region; ++y) {
        std::vector<uint8_t> row;
        // Region values count pixels from 1, so 0 does not occur.
        for (int x = 0; x < t.region; ++x) row.push_back(uint8_t(uniform(1, t.pixelNum)));
        t.regions.push_back(row);
    }
    t.lowX = Lx;
    t.lowY = Ly;
    t.lowMinX = uniform(3, 9);
    t.lowMinY = uniform(3, 9);
    t.low.resize(size_t(Lx * Ly));
    // Counting up and then shuffling gives a permutation: a 6 x 4 period holds 0 to 23 once each,
    // without ties.
    std::iota(t.low.begin(), t.low.end(), 0);
    std::shuffle(t.low.begin(), t.low.end(), rng);
    t.highX = uniform(2, 6);
    t.highY = uniform(2, 6);
    t.highMinX = uniform(3, 9);
    t.highMinY = uniform(3, 9);
    t.thMax = uniform(100, 300);
    for (int k = 0; k < t.highX * t.highY; ++k) {
        // The first entry is 255 and the others stay at 254 or below, so the maximum occurs
        // exactly once.
        t.high.push_back(k == 0 ? 255 : uint8_t(uniform(0, 254)));
    }
    t.levelMin = 180;
    t.levelNormal = 255;
    t.levelMax = 320;
    return t;
}

inline tb_reference::Picture RandomPicture(std::mt19937& rng, uint32_t w, uint32_t h, bool binary)
{
    tb_reference::Picture p;
    p.width = w;
    p.height = h;
    std::uniform_int_distribution<int> value(0, 255);
    for (uint32_t k = 0; k < w * h; ++k) {
        // One value is drawn per pixel in both modes. A binary picture is cut at 128: 127 becomes
        // 0 and 128 becomes 255.
        const int v = value(rng);
        p.grey.push_back(binary ? (v < 128 ? 0 : 255) : uint8_t(v));
    }
    return p;
}

// What the callbacks saw during one run.
struct Capture {
    // Borrowed, and read without a null check by the line callbacks, so set both before the engine
    // runs.
    const tb_reference::Picture* mask = nullptr;
    const tb_reference::Picture* camo = nullptr;
    int writeResult = 0;  // returned by the write callback from its writeFailAt-th call on
    // Counted from 0, with -1 for no failure: at 2, two bands are stored and the third call
    // returns writeResult.
    int writeFailAt = -1;
    int opens = 0, closes = 0, maskCalls = 0, camoCalls = 0;
    std::vector<uint32_t> bandRows;
    std::vector<uint8_t> bytes;
};

inline const uint8_t* mask_line(uint32_t row, void* user)
{
    Capture* c = static_cast<Capture*>(user);
    ++c->maskCalls;
    // Rows are packed without padding. The cast makes the product size_t instead of 32 bits wide.
    return c->mask->grey.data() + size_t(row) * c->mask->width;
}
inline const uint8_t* camo_line(uint32_t row, void* user)
{
    Capture* c = static_cast<Capture*>(user);
    ++c->camoCalls;
    return c->camo->grey.data() + size_t(row) * c->camo->width;
}
inline int open_out(uint32_t, uint32_t, void*, void* user)
{
    ++static_cast<Capture*>(user)->opens;
    return 0;
}
inline int write_out(const uint8_t* data, uint32_t bytes, uint32_t, uint32_t rows, void* user)
{
    Capture* c = static_cast<Capture*>(user);
    // The length of bandRows is the number of calls so far. A refused band is therefore counted
    // too, but its bytes are not kept.
    if (c->writeFailAt >= 0 && int(c->bandRows.size()) >= c->writeFailAt) {
        c->bandRows.push_back(rows);
        return c->writeResult;
    }
    c->bandRows.push_back(rows);
    c->bytes.insert(c->bytes.end(), data, data + bytes);
    return 0;
}
inline int close_out(void* user)
{
    ++static_cast<Capture*>(user)->closes;
    return 0;
}

inline _t_TBcallbackFunctions Callbacks(Capture* c)
{
    // Filled by position, so the order must follow the members of the struct, with the user
    // pointer last.
    return _t_TBcallbackFunctions{mask_line, camo_line, open_out, write_out, close_out, c};
}

inline _t_TBConfig Config(const tb_reference::Picture& mask, const tb_reference::Picture& camo)
{
    // Zeroed first, so ink, mode and level are 0 until a test sets them.
    _t_TBConfig cfg{};
    cfg.maskWidth = mask.width;
    cfg.maskHeight = mask.height;
    cfg.camouflageWidth = camo.width;
    cfg.camouflageHeight = camo.height;
    return cfg;
}

inline std::string WriteTicket(const TempDir& dir, const std::vector<tm_resources::TicketInk>& inks,
                               const std::string& name = "Ticket.plist")
{
    const std::string path = dir.Path(name);
    const std::string xml = tm_resources::TicketXML(inks);
    tm_resources::WriteFile(path, xml.data(), xml.size());
    return path;
}

}  // namespace tm_test

#endif

// The tint block printed through the whole filter: a job that asks for a trust mark carries the
// tiling-mark engine's own tint block for the staged ticket and camouflage under its page, in
// the trust colour's ink, tiled over the page, with the page's drawing over it; a job
// without one prints as before.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "PrintedJob.h"
#include "TintBlockEngine.h"

#include "KVTilingMark/KVTilingMark.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One plane of a decoded page as width x height bytes (0 where nothing was sent).
struct Plane {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    uint8_t at(uint32_t x, uint32_t y) const { return bytes[size_t(y) * width + x]; }
};

Plane plane_of(const kqpp::Page& page, int plane)
{
    Plane out;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane == plane) {
            out.width = std::max(out.width, r.width);
            out.height = std::max(out.height, r.firstLine + r.lines);
        }
    }
    out.bytes.assign(size_t(out.width) * out.height, 0);
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || r.bytes.empty()) {
            continue;
        }
        // A monochrome job sends its K plane as RGBX pixels: ink is how dark a pixel is.
        const bool rgbx = r.rowBytes >= r.width * 4;
        for (uint32_t line = 0; line < r.lines; ++line) {
            const uint8_t* row = r.bytes.data() + size_t(line) * r.rowBytes;
            for (uint32_t x = 0; x < r.width && (rgbx ? x * 4 + 3 : x) < r.rowBytes; ++x) {
                out.bytes[size_t(r.firstLine + line) * out.width + x] =
                    rgbx ? uint8_t(255 - std::min({row[4 * x], row[4 * x + 1], row[4 * x + 2]}))
                         : row[x];
            }
        }
    }
    return out;
}

// The engine's tint block for a blank mask of side x side.
struct EngineTintBlock {
    _t_TBinfo info{};
    std::vector<uint8_t> rows;
    bool bit(uint32_t x, uint32_t y) const
    {
        return (rows[size_t(y) * info.rowBytes + x / 8] >> (7 - x % 8)) & 1;
    }
};

EngineTintBlock engine_tint_block(uint32_t side, uint8_t ink)
{
    EngineTintBlock result;
    void* library = tint_block_engine::Library();
    if (library == nullptr) {
        return result;
    }
    tint_block_engine::Output run =
        tint_block_engine::Run(library, std::vector<uint8_t>(size_t(side) * side, 255), side, ink);
    result.info = run.info;
    result.rows = std::move(run.rows);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(result.rows.size(), size_t(result.info.imageBytes));
    return result;
}

kqpp::Job print(const std::string& content, const std::string& options)
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("tint", job_test::MakePDF({content}),
                                   {"62", "user", "title", "1", "Resolution=300dpi " + options}),
        &job));
    return job;
}

constexpr uint32_t kPhase = 300 / 6;   // dots at 300 dpi

// A grey square in the page, an inch a side.
constexpr const char kGreySquare[] = "0.5 g 72 72 72 72 re f";

// Where a plane holds ink: left, top, right, bottom (inclusive); left > right when nowhere.
struct Box {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    bool Holds(uint32_t x, uint32_t y, uint32_t margin) const
    {
        return x + margin >= left && x <= right + margin && y + margin >= top &&
               y <= bottom + margin;
    }
};

Box ink_box(const Plane& plane)
{
    Box box;
    for (uint32_t y = 0; y < plane.height; ++y) {
        for (uint32_t x = 0; x < plane.width; ++x) {
            if (plane.at(x, y) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

}  // namespace

TEST(PrintedTintBlock, EnginesTintBlockUnderThePage)
{
    struct Case {
        const char* why;
        std::string options;
        uint8_t ink;     // the engine's ink index
        int plane;       // the plane that carries the tint block
    };
    const Case cases[] = {
        {"a monochrome job: black, K ink", "ColorModel=Gray KVIJ_TrMk=1 KVIJ_TrMS=1", 3, 3},
        {"cyan on a colour job: C ink", "KVIJ_TrMk=1 KVIJ_TrMS=1 KVIJ_TrCl=2", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const EngineTintBlock reference = engine_tint_block(2048, c.ink);
        ASSERT_GT(reference.info.width, 0u);
        const kqpp::Job job = print(kGreySquare, c.options);
        ASSERT_EQ(job.pages.size(), 1u);
        const Plane ink = plane_of(job.pages[0], c.plane);
        ASSERT_GT(ink.width, 0u) << "the tint block is printed";

        // The square as the same page prints without marks.
        const kqpp::Job plain =
            print(kGreySquare, c.options.substr(0, c.options.find("KVIJ_TrMk")));
        ASSERT_EQ(plain.pages.size(), 1u);
        const Plane bare = plane_of(plain.pages[0], c.plane);
        const Box square = ink_box(plane_of(plain.pages[0], 3));
        ASSERT_LT(square.left, square.right);
        // The fill covers the printing area, from its corner to the last dot of the page; the
        // plane's padding columns and the last band's rows past the page stay empty.
        const Box area = ink_box(ink);
        EXPECT_EQ(area.left, 0u);
        EXPECT_EQ(area.top, 0u);
        EXPECT_GE(area.right + 8, ink.width);
        EXPECT_GE(area.bottom + 128, ink.height);
        long mismatches = 0, inked = 0, changed = 0;
        for (uint32_t y = 0; y <= area.bottom; ++y) {
            for (uint32_t x = 0; x <= area.right; ++x) {
                const bool set = ink.at(x, y) != 0;
                if (x > square.left + 1 && x + 1 < square.right && y > square.top + 1 &&
                    y + 1 < square.bottom) {
                    // The page's drawing prints over the tint block: the square as without it.
                    changed += y < bare.height && x < bare.width && ink.at(x, y) != bare.at(x, y);
                    continue;
                }
                if (square.Holds(x, y, 2)) {
                    continue;   // the square's edge dots
                }
                // The library starts its tiles a sixth of an inch before the page's corner.
                const bool want = reference.bit((x + kPhase) % reference.info.width,
                                                (y + kPhase) % reference.info.height);
                inked += set ? 1 : 0;
                mismatches += set != want ? 1 : 0;
            }
        }
        EXPECT_EQ(changed, 0) << "the square prints over the tint block unchanged";
        EXPECT_GT(inked, 1000) << "the tint block carries ink";
        EXPECT_EQ(mismatches, 0) << "the printed dots are the engine's, tiled over the page";
    }
}

TEST(PrintedTintBlock, JobWithoutTrustMarkPrintsAsBefore)
{
    const kqpp::Job plain = print(kGreySquare, "");
    const kqpp::Job off = print(kGreySquare, "KVIJ_TrMk=0 KVIJ_TrMS=1 KVIJ_TrCl=2 KVIJ_TrDs=200");
    ASSERT_EQ(plain.pages.size(), 1u);
    ASSERT_EQ(off.pages.size(), 1u);
    for (int plane = 0; plane < 5; ++plane) {
        SCOPED_TRACE(plane);
        const Plane a = plane_of(plain.pages[0], plane), b = plane_of(off.pages[0], plane);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_TRUE(a.bytes == b.bytes) << "tint-block options without the switch change nothing";
    }
    // Only the grey square carries ink: nothing lies under the page.
    const Plane k = plane_of(plain.pages[0], 3);
    const Box square = ink_box(k);
    EXPECT_NEAR(double(square.right - square.left), 300, 3) << "an inch at 300 dpi";
    EXPECT_NEAR(double(square.bottom - square.top), 300, 3);
}

TEST(PrintedTintBlock, TrustTextHidesInTheTintBlock)
{
    // "COPY" in the mask picture: the engine screens the text's cells apart from the background,
    // so the print departs from the blank-mask tint block where the text lies, and only there.
    const EngineTintBlock blank = engine_tint_block(2048, 3);
    ASSERT_GT(blank.info.width, 0u);
    const kqpp::Job job =
        print("", "ColorModel=Gray KVIJ_TrMk=1 KVIJ_TrMS=1 KVIJ_TrT1=Q09QWQ== KVIJ_TrTS=100");
    ASSERT_EQ(job.pages.size(), 1u);
    const Plane k = plane_of(job.pages[0], 3);
    ASSERT_GT(k.width, 0u);
    const Box area = ink_box(k);
    long differ = 0;
    for (uint32_t y = 0; y <= area.bottom; ++y) {
        for (uint32_t x = 0; x <= area.right; ++x) {
            const bool want = blank.bit((x + kPhase) % blank.info.width,
                                        (y + kPhase) % blank.info.height);
            differ += (k.at(x, y) != 0) != want ? 1 : 0;
        }
    }
    EXPECT_GT(differ, 1000) << "the text changes the tint block";
    EXPECT_LT(differ, long(area.right) * area.bottom / 4) << "the background stays the engine's";
}

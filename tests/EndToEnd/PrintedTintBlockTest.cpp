// Tint-block options without the trust-mark switch: the job prints as it always did.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

kqpp::Job print(const std::string& content, const std::string& options)
{
    const std::string path = "/tmp/kv-tint-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << job_test::MakePDF({content});
    const filter_run::FilterResult run = filter_run::RunFilter(
        {"62", "user", "title", "1", "Resolution=300dpi " + options, path});
    unlink(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    EXPECT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error))
        << error;
    return job;
}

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


// Far coordinates through the whole filter: each page draws with points hundreds of millions of
// units off the page (PDF numbers have no exponents: the digits are written out), and must print as the same drawing with its far parts clipped by hand to
// a little beyond the page, at every resolution. Wrapped integers would paint stripes or lose
// the drawing, and differently at each resolution.
#include "JobPdfFixture.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct FarCase {
    const char* why;
    const char* far;      // the drawing as the document gives it
    const char* clipped;  // the same drawing cut by hand a little beyond the page
};

// Every case paints on the page: a lost or wrapped far part shows as missing or extra ink.
const FarCase kCases[] = {
    {"fill reaching far below the page",
     "100 400 m 300 400 l 300 -300000000 l 100 -300000000 l h f",
     "100 400 m 300 400 l 300 -10 l 100 -10 l h f"},
    {"fill wholly below the page, as in the fuzzed files", "100 0 m 300 0 l 300 -300000000 l 100 -300000000 l h f",
     ""},
    {"rectangle operator reaching far right", "100 100 3000000000 200 re f", "100 100 600 200 re f"},
    {"triangle whose far vertex puts its hypotenuse off the page",
     "100 100 m 1000000000 100 l 100 1000000000 l h f", "100 100 m 700 100 l 700 900 l 100 900 l h f"},
    {"slanted edges towards a far vertex cross the page",
     "100 100 m 200 100 l 1000000200 2000000100 l h f",
     "100 100 m 200 100 l 600 900 l 500.00004 900 l h f"},
    {"fill around the whole page from far corners",
     "0.5 g -10000000000 -10000000000 m 10000000000 -10000000000 l 10000000000 10000000000 l -10000000000 10000000000 l h f",
     "0.5 g -50 -50 m 650 -50 l 650 900 l -50 900 l h f"},
    {"even-odd fill with a far outer ring",
     "150 150 200 200 re W n -1000000000 -1000000000 m 1000000000 -1000000000 l 1000000000 1000000000 l -1000000000 1000000000 l h 200 200 m 400 200 l 400 600 l 200 600 l h f*",
     "150 150 200 200 re W n -50 -50 m 650 -50 l 650 900 l -50 900 l h 200 200 m 400 200 l 400 600 l 200 600 l h f*"},
    {"stroke running off to the right", "10 w 100 300 m 1000000000 300 l S",
     "10 w 100 300 m 700 300 l S"},
    {"stroke across the page between two far ends", "6 w -1000000000 -1000000000 m 1000000000 1000000000 l S",
     "6 w -100 -100 m 1000 1000 l S"},
    {"closed stroked outline with one far corner", "4 w 2 j 100 100 m 400 100 l 400 4000000000 l h S",
     "4 w 2 j 100 100 m 400 100 l 400.0000225 900 l 100.0000225 900 l 100 100 l S"},
    {"dashed stroke from far left keeps its phase", "[20 10] 0 d 4 w -300000000 300 m 700 300 l S",
     "[20 10] 20 d 4 w -100 300 m 700 300 l S"},
    {"filled curve with far control points",
     "100 100 m 1000000000 100 1000000000 1000000000 100 1000000000 c h f", "100 100 600 800 re f"},
    {"stroked curve with far control points",
     "3 w 100 200 m 1000000000 200 1000000000 1000000000 100 1000000000 c S", "3 w 100 200 m 700 200 l S"},
    {"clip reaching far", "q 100 100 m 1000000000 100 l 1000000000 1000000000 l 100 1000000000 l h W n 50 50 200 200 re f Q",
     "q 100 100 m 700 100 l 700 900 l 100 900 l h W n 50 50 200 200 re f Q"},
    {"clip wholly off the page hides everything",
     "q -1000000000 -1000000000 m -900000000 -1000000000 l -900000000 -900000000 l h W n 0 0 420 595 re f Q 100 200 50 50 re f",
     "100 200 50 50 re f"},
};

// The printed planes of a page: (plane, line) to row bytes.
// The rows point into the decoded job, which outlives them.
using Row = std::basic_string_view<uint8_t>;
using Rows = std::map<std::pair<int32_t, uint32_t>, Row>;

Rows rows_of(const kqpp::Page& page)
{
    Rows rows;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.bytes.empty() || r.plane == 4) {
            continue;   // empty planes, and object kinds that differ with the drawing calls
        }
        for (uint32_t line = 0; line < r.lines; ++line) {
            rows[{r.plane, r.firstLine + line}] = Row(r.bytes.data() + line * r.rowBytes, r.rowBytes);
        }
    }
    return rows;
}

// Bytes that differ, and bytes of `a` that carry ink.
std::pair<size_t, size_t> difference(const Rows& a, const Rows& b)
{
    size_t differ = 0, inked = 0;
    auto paper_of = [](int32_t plane) { return uint8_t(plane == -1 ? 255 : 0); };  // RGBX: white
    auto unlike = [](Row row, uint8_t paper) {
        return row.size() - size_t(std::count(row.begin(), row.end(), paper));
    };
    for (const auto& [key, row] : a) {
        const uint8_t paper = paper_of(key.first);
        inked += unlike(row, paper);
        auto other = b.find(key);
        if (other == b.end()) {
            differ += unlike(row, paper);
        } else if (other->second != row) {
            const size_t n = std::min(row.size(), other->second.size());
            for (size_t i = 0; i < n; ++i) {
                differ += row[i] != other->second[i];
            }
        }
    }
    for (const auto& [key, row] : b) {
        if (a.find(key) == a.end()) {
            differ += unlike(row, paper_of(key.first));
        }
    }
    return {differ, inked};
}

kqpp::Job print(const std::vector<std::string>& pages, const std::string& options, double* seconds)
{
    const std::string pdf = job_test::MakePDF(pages, "/MediaBox [0 0 420 595] /Resources << >>",
                                              job_test::EmptyContents::kEmptyStream);
    const auto start = std::chrono::steady_clock::now();
    const filter_run::FilterResult run =
        printed_job::PrintDocument("far", pdf, {"7", "user", "title", "1", options});
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(run, &job));
    return job;
}

// Every case is seen through one window of the page, inside which all of them have edges: the
// decoded pages stay small enough to compare at 1200 dpi.
constexpr const char kWindow[] = "40 150 340 200 re W n\n";

class FarCoordinates : public testing::TestWithParam<const char*> {};

TEST_P(FarCoordinates, PrintAsTheDrawingClippedByHand)
{
    std::vector<std::string> far, clipped;
    for (const FarCase& c : kCases) {
        far.push_back(kWindow + std::string(c.far));
        clipped.push_back(kWindow + std::string(c.clipped));
    }
    const std::string options = std::string(GetParam()) + " PageSize=A5";
    double farSeconds = 0, clippedSeconds = 0;
    const kqpp::Job farJob = print(far, options, &farSeconds);
    const kqpp::Job clippedJob = print(clipped, options, &clippedSeconds);
    ASSERT_EQ(farJob.pages.size(), far.size());
    ASSERT_EQ(clippedJob.pages.size(), clipped.size());
    // The far drawing costs about what its clipped form costs.
    EXPECT_LT(farSeconds, clippedSeconds * 2 + 1.0);
    for (size_t i = 0; i < far.size(); ++i) {
        SCOPED_TRACE(kCases[i].why);
        const Rows farRows = rows_of(farJob.pages[i]);
        const Rows clippedRows = rows_of(clippedJob.pages[i]);
        const auto [differ, inked] = difference(farRows, clippedRows);
        // Vertices cut at other places round differently: a pixel here and there along a
        // slanted edge or a dash end, never an area.
        const size_t lines = farRows.size() + clippedRows.size() + 1;
        EXPECT_LE(differ, std::max(lines, inked / 50))
            << differ << " of " << inked << " inked bytes differ";
        if (kCases[i].clipped[0] != '\0') {
            EXPECT_GT(inked, 0u) << "the case must paint something on the page";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, FarCoordinates,
                         testing::Values("Resolution=300dpi", "Resolution=600dpi",
                                         "Resolution=1200dpi"));

}  // namespace

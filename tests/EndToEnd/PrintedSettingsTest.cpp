// Settings that change the page, each printed through the whole filter and checked against the
// decoded printer stream: resolutions, monochrome, copies, N-up and duplex with either binding
// edge. Every run must end (a hang fails the test by its time-out) with exit 0.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";

// A run that fails or cannot be decoded is reported here without ending the test, and the job is
// still returned. Callers therefore assert the page count before they index into the pages.
kqpp::Job Print(const std::string& options, const std::string& copies = "1")
{
    filter_run::FilterResult run =
        filter_run::RunFilter({"42", "user", "title", copies, options, kSample});
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(run, &job)) << options;
    EXPECT_TRUE(job.ended) << options;
    return job;
}

// Reads the number after a key that starts a line, and answers -1 when there is no such line. A
// key that is only the tail of a longer one does not match.
int Value(const std::string& lines, const std::string& key)
{
    const std::string prefix = key + "=";
    size_t at = lines.compare(0, prefix.size(), prefix) == 0 ? 0 : lines.find("\n" + prefix);
    if (at == std::string::npos) {
        return -1;
    }
    // A hit past the first line points at the newline before the key, so one more character is
    // skipped: in "A=1\nB=2" the key B is found at 3, and 3 + 2 + 1 = 6 is the digit 2.
    at += at == 0 ? prefix.size() : prefix.size() + 1;
    return std::atoi(lines.c_str() + at);
}

// Looks for raster data outside plane 4 and does not examine the pixel values.
bool HasInk(const kqpp::Page& page)
{
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (!r.bytes.empty() && r.plane != 4) {
            return true;
        }
    }
    return false;
}

struct ResolutionCase {
    const char* options;
    int dpi;
    int plane;  // the plane that carries the picture
};

TEST(PrintedSettings, ResolutionsAndMonochrome)
{
    const ResolutionCase cases[] = {
        {"Resolution=300dpi", 300, 0},
        {"Resolution=600dpi", 600, 0},
        {"Resolution=1200dpi", 1200, -1},
        {"ColorModel=Gray", 600, 3},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.options);
        kqpp::Job job = Print(c.options);
        ASSERT_EQ(job.pages.size(), 2u);
        EXPECT_EQ(Value(job.settings, "InputResolutionH"), c.dpi);
        // A4 is 8.27 inches wide; the printing area keeps 1/6 inch on each side.
        const int width = Value(job.settings, "KQPP.PrintAreaWidth");
        // At 600 dpi this expects about 4762 pixels, give or take 12, which is 0.02 inch.
        EXPECT_NEAR(width, c.dpi * (8.27 - 1.0 / 3.0), c.dpi * 0.02);
        for (const kqpp::Page& page : job.pages) {
            EXPECT_TRUE(HasInk(page));
            bool found = false;
            for (const kqpp::RasterRecord& r : page.rasters) {
                // One band with data in the expected plane is enough, so the result gathers over
                // all records of the page.
                found |= r.plane == c.plane && !r.bytes.empty();
                if (c.plane == 3) {
                    EXPECT_TRUE(r.plane == 3 || r.plane == 4) << "a monochrome job has no colour planes";
                }
            }
            EXPECT_TRUE(found) << "plane " << c.plane;
        }
    }
}

TEST(PrintedSettings, CopiesRepeatTheDocument)
{
    kqpp::Job job = Print("", "2");
    ASSERT_EQ(job.pages.size(), 4u);
    // Pages 0 and 2 are the same page only if the copies come out as whole documents, 1 2 1 2.
    // Only the numbers of raster records are compared.
    EXPECT_EQ(job.pages[0].rasters.size(), job.pages[2].rasters.size());
    EXPECT_EQ(job.pages[1].rasters.size(), job.pages[3].rasters.size());
}

TEST(PrintedSettings, NupPutsThePagesOnOneSheet)
{
    for (const char* options : {"number-up=2", "number-up=4"}) {
        SCOPED_TRACE(options);
        kqpp::Job job = Print(options);
        ASSERT_EQ(job.pages.size(), 1u) << "two pages, one sheet";
        EXPECT_TRUE(HasInk(job.pages[0]));
    }
}

TEST(PrintedSettings, DuplexWithEitherBindingEdge)
{
    for (const char* options : {"Duplex=DuplexNoTumble", "Duplex=DuplexTumble",
                                "sides=two-sided-short-edge"}) {
        SCOPED_TRACE(options);
        kqpp::Job job = Print(options);
        ASSERT_EQ(job.pages.size(), 2u) << "the two faces of one sheet";
        int reverse = 0;
        for (const kqpp::Page& page : job.pages) {
            EXPECT_TRUE(HasInk(page));
            // A page without the key gives -1 and counts as a front.
            reverse += Value(page.values, "ReverseSide") == 1;
        }
        EXPECT_EQ(reverse, 1) << "one face of the sheet is its back";
    }
}

}  // namespace

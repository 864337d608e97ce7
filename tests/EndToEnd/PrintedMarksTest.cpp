// Stamp marks printed through the whole filter on blank pages and found in the decoded planes:
// the stamp colour's planes carry ink where the stamp is, and only on the pages that get one.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Inked bytes of a plane and the mean page row they lie on.
struct PlaneInk {
    long bytes = 0;
    double meanRow = 0;
};

PlaneInk ink_of(const kqpp::Page& page, int plane)
{
    PlaneInk ink;
    double rows = 0;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || r.bytes.empty()) {
            continue;
        }
        for (uint32_t line = 0; line < r.lines; ++line) {
            for (uint32_t i = 0; i < r.rowBytes; ++i) {
                if (r.bytes[size_t(line) * r.rowBytes + i] != 0) {
                    ++ink.bytes;
                    rows += r.firstLine + line;
                }
            }
        }
    }
    ink.meanRow = ink.bytes > 0 ? rows / double(ink.bytes) : 0;
    return ink;
}

std::string base64(const std::string& text)
{
    static const char* kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) v |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size()) v |= uint8_t(text[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < text.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < text.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

kqpp::Job print_blank(const std::string& options, const std::string& user = "user")
{
    const std::string path = "/tmp/kv-marks-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << job_test::MakePDF({"", ""});
    const filter_run::FilterResult run = filter_run::RunFilter(
        {"61", user, "title", "1", "Resolution=300dpi " + options, path});
    unlink(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    kqpp::Job job;
    std::string error;
    EXPECT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job, &error))
        << error;
    return job;
}

}  // namespace

TEST(PrintedMarks, StampsOnThePagesThatAskForThem)
{
    const std::string text = "KVIJ_StTx=" + base64("COPY");
    struct Case {
        std::string options;
        int plane;          // the plane that must carry the stamp, -1 for none
        bool secondPage;    // page 2 is stamped too
        const char* why;
    };
    const Case cases[] = {
        {"", -1, false, "a job without marks prints blank pages"},
        {text, -1, false, "a stamp text without the stamp switch prints nothing"},
        {"KVIJ_StMk=1 " + text, 1, true, "the red default stamp is magenta and yellow ink"},
        {"KVIJ_StMk=1 KVIJ_StCl=1 " + text, 3, true, "a black stamp is K ink"},
        {"KVIJ_StMk=1 KVIJ_StFO=1 " + text, 1, false, "first page only"},
        {"KVIJ_StMk=1", -1, false, "an empty stamp text draws nothing and ends well"},
        {"KVIJ_StMk=1 KVIJ_StEn=3 " + text, 1, true, "frame and circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const kqpp::Job job = print_blank(c.options);
        ASSERT_EQ(job.pages.size(), 2u);
        for (int page = 0; page < 2; ++page) {
            SCOPED_TRACE(page + 1);
            const bool stamped = c.plane >= 0 && (page == 0 || c.secondPage);
            for (int plane = 0; plane < 4; ++plane) {
                const bool want = stamped && (plane == c.plane || (c.plane == 1 && plane == 2));
                EXPECT_EQ(ink_of(job.pages[page], plane).bytes > 0, want) << "plane " << plane;
            }
        }
    }
}

TEST(PrintedMarks, PlacedStampFollowsItsVerticalPosition)
{
    const std::string text = "KVIJ_StMk=1 KVIJ_StTS=30 KVIJ_StTx=" + base64("COPY");
    const kqpp::Job low = print_blank(text + " KVIJ_StPX=50 KVIJ_StPY=0");
    const kqpp::Job high = print_blank(text + " KVIJ_StPX=50 KVIJ_StPY=100");
    ASSERT_FALSE(low.pages.empty());
    ASSERT_FALSE(high.pages.empty());
    const PlaneInk a = ink_of(low.pages[0], 1), b = ink_of(high.pages[0], 1);
    ASSERT_GT(a.bytes, 0);
    ASSERT_GT(b.bytes, 0);
    // Rows run down the page: "KVIJ_StPY" 100 is the top, 0 the bottom.
    EXPECT_GT(a.meanRow, b.meanRow + 1000);
}

TEST(PrintedMarks, HeaderAndFooterTextsAtTheTopAndBottom)
{
    const kqpp::Job none = print_blank("");
    const kqpp::Job header = print_blank("UseLeftHeader=1 UseCenterHeader=3");
    const kqpp::Job footer = print_blank("UseRightFooter=5");
    ASSERT_EQ(header.pages.size(), 2u);
    ASSERT_EQ(footer.pages.size(), 2u);
    EXPECT_EQ(ink_of(none.pages[0], 3).bytes, 0);
    for (int page = 0; page < 2; ++page) {
        const PlaneInk top = ink_of(header.pages[page], 3), bottom = ink_of(footer.pages[page], 3);
        ASSERT_GT(top.bytes, 0);
        ASSERT_GT(bottom.bytes, 0);
        // Black text only: no colour plane carries it.
        EXPECT_EQ(ink_of(header.pages[page], 1).bytes, 0);
        EXPECT_LT(top.meanRow, 100);          // within a third of an inch of the top at 300 dpi
        EXPECT_GT(bottom.meanRow, 3000);      // near the bottom of an A4 page
    }
}

TEST(PrintedMarks, UserHeaderNamesTheJobsOwner)
{
    // The owner comes from the job, so a longer name inks more of the header.
    const PlaneInk short_name = ink_of(print_blank("UseLeftHeader=1", "i").pages.at(0), 3);
    const PlaneInk long_name = ink_of(print_blank("UseLeftHeader=1", "WWWWWWWWWW").pages.at(0), 3);
    EXPECT_GT(short_name.bytes, 0);
    EXPECT_GT(long_name.bytes, 5 * short_name.bytes);
}

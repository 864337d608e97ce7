// Jobs that cannot print their pages must fail: an integer option outside its range is refused
// before anything prints, and a colour set-up the colour manager refuses ends the job with an
// error line naming the cause instead of sending sheets without their planes.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "RootCopy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the print filter on a small two-page PDF and checks that bad settings end in status 206
// with an error line, while valid ones print both pages. SetUp writes the PDF that each test
// passes as the last argument. Bad values reach the filter by two roads: on the command line, or
// through a settings file in a private copy of the root folder that RootWithOverride builds.
// pages_with_planes then reads the filter's output to tell printed sheets from empty ones.
class PrintedFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPdf = fs::temp_directory_path() / ("kv-failures-" + std::to_string(getpid()) + ".pdf");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test starts the filter. The two content strings make the two pages
        // that the later counts rest on.
        std::ofstream(mPdf, std::ios::binary)
            << job_test::MakePDF({"1 0 0 rg 100 100 200 200 re f", "0 0 1 rg 50 50 100 100 re f"});
    }
    void TearDown() override
    {
        fs::remove(mPdf);
        // Only a test that called RootWithOverride has a root to remove; one already removed by
        // the test does no harm here.
        if (!mRoot.empty()) {
            fs::remove_all(mRoot);
        }
    }

    // A private root whose settings override file sets the given plist entries.
    filter_run::FilterOptions RootWithOverride(const std::string& entries)
    {
        // The path is the same for every call in this process, so a new call replaces the previous
        // root and options returned earlier then point into the new copy.
        mRoot = fs::temp_directory_path() / ("kv-failures-root-" + std::to_string(getpid()));
        fs::remove_all(mRoot);
        root_copy::CopyRootTree(filter_run::RootFolder(), mRoot);
        const fs::path log = mRoot / "Library/Caches/Kolva/IJPrinter/pdftokqppage2log";
        fs::create_directories(log);
        // Sets the mode to exactly 0755, whatever the umask left.
        fs::permissions(log, fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
        // The entries go into the dict as they are, so they must be well-formed key and value
        // elements.
        std::ofstream(log / "PrintSettingOverwrite.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << entries << "</dict></plist>\n";
        filter_run::FilterOptions options;
        options.ppd = (mRoot / "Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd").string();
        options.extraEnv = {"KOLVA_ROOT=" + mRoot.string()};
        return options;
    }

    fs::path mPdf;
    fs::path mRoot;
};

// Counts pages that hold at least one raster. An unreadable or empty stream also gives 0, so a
// result of 0 alone does not tell a failed job from pages without planes.
size_t pages_with_planes(const std::string& out)
{
    kqpp::Job job;
    std::string error;
    if (!kqpp::ReadJob(std::vector<uint8_t>(out.begin(), out.end()), &job, &error)) {
        return 0;
    }
    size_t count = 0;
    for (const kqpp::Page& page : job.pages) {
        count += page.rasters.empty() ? 0 : 1;
    }
    return count;
}

TEST_F(PrintedFailures, IntegerOptionsOutsideTheirRangeAreRefusedBeforePrinting)
{
    // Besides values beyond a limit, the list holds text that is no integer (1.8, one) and a
    // number too large for 32 bits (99999999999). Each entry needs an '=', since the key is cut
    // there.
    const char* kRefused[] = {
        "HalftoneGamma=0",   "HalftoneGamma=-5",      "HalftoneGamma=1000",
        "Brightness=51",     "Contrast=-51",          "Saturation=100",
        "Cyan=-1000",        "RasterBandHeight=0",    "BookletNumberOfSheets=0",
        "LayoutColumns=0",   "InputResolutionH=0",    "BaseResolution=-600",
        "DuplexPrint=3",     "HalftoneGamma=1.8",     "Nup=one",
        "ColorID=99999999999", "CopyNumber=10000",   "RasterBandHeight=256",
        "RasterBandHeight=1024",
    };
    for (const char* option : kRefused) {
        SCOPED_TRACE(option);
        const filter_run::FilterResult run =
            filter_run::RunFilter({"7", "user", "title", "1", option, mPdf.string()});
        EXPECT_EQ(run.status, 206);
        // For "HalftoneGamma=-5" the key is the 13 characters before '=', so the error must
        // contain "ERROR: the option HalftoneGamma=".
        const std::string key(option, std::strchr(option, '=') - option);
        EXPECT_NE(run.err.find("ERROR: the option " + key + "="), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("INFO:"), std::string::npos) << "nothing was printed";
        EXPECT_TRUE(run.out.empty());
    }
    // The ends of a range are accepted.
    for (const char* option :
         {"HalftoneGamma=1", "HalftoneGamma=900", "Brightness=-50 Yellow=50",
          "RasterBandHeight=1", "RasterBandHeight=255"}) {
        SCOPED_TRACE(option);
        const filter_run::FilterResult run =
            filter_run::RunFilter({"7", "user", "title", "1", option, mPdf.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(pages_with_planes(run.out), 2u);
    }
}

TEST_F(PrintedFailures, CopyCountsBeyondThePrintingSystemsLimitAreRefusedBeforePrinting)
{
    // 999999999 still fits in a signed 32-bit integer and 99999999999 does not; the error must
    // repeat either one exactly as it was given.
    for (const char* copies : {"10000", "999999999", "99999999999"}) {
        SCOPED_TRACE(copies);
        const filter_run::FilterResult run =
            filter_run::RunFilter({"7", "user", "title", copies, "", mPdf.string()});
        EXPECT_EQ(run.status, 206);
        EXPECT_NE(run.err.find(std::string("ERROR: ") + copies + " copies are refused"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("INFO:"), std::string::npos) << "nothing was printed";
        EXPECT_TRUE(run.out.empty());
    }
    const filter_run::FilterResult run =
        filter_run::RunFilter({"7", "user", "title", "3", "", mPdf.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Copies appear as repeated pages in the stream: 3 copies of 2 pages make 6.
    EXPECT_EQ(pages_with_planes(run.out), 6u);
}

TEST_F(PrintedFailures, AColourSetUpThatFailsEndsTheJobWithAnError)
{
    struct Case {
        const char* entries;
        const char* why;
    };
    // Gamma 0 and brightness 51 are also refused as command-line options, but from the settings
    // file they must fail later, with the colour manager's message. The two string values cover
    // entries of the wrong type.
    const Case cases[] = {
        {"<key>HalftoneGamma</key><integer>0</integer>", "a gamma the library refuses"},
        {"<key>HalftoneGamma</key><string>high</string>", "no usable gamma"},
        {"<key>HalftoneIntent</key><string>photo</string>", "no usable intent"},
        {"<key>Brightness</key><integer>51</integer>", "a brightness the library refuses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const filter_run::FilterResult run = filter_run::RunFilter(
            {"7", "user", "title", "1", "", mPdf.string()}, RootWithOverride(c.entries));
        EXPECT_EQ(run.status, 206) << run.err;
        EXPECT_NE(run.err.find("ERROR:"), std::string::npos);
        EXPECT_NE(run.err.find("colour manager refused"), std::string::npos) << run.err;
        // Unlike the refusals above, this does not demand empty output, only that no page carries
        // a raster.
        EXPECT_EQ(pages_with_planes(run.out), 0u) << "no sheet went out as if printed";
        fs::remove_all(mRoot);
    }
}

}  // namespace

// Jobs of the vector device ("CommandType" 5) through the whole filter: without the alternative
// back end the job fails at its start with one error line that names it (the binder's lines go
// as detail); with the test stand-in every page is drawn into the back end and the printer
// stream carries the pages without any band.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PrintedJob.h"
#include "VectorBackEndRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vector_test::BackEndRoot;
using vector_test::Only;

filter_run::FilterResult RunVector(const BackEndRoot& root, const std::string& options)
{
    filter_run::FilterOptions run;
    run.ppd = root.PPD();
    run.extraEnv = {"KOLVA_ROOT=" + root.Root(), "KV_BACKEND_LOG=" + root.LogPath()};
    const std::string sample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";
    return filter_run::RunFilter({"7", "user", "title", "1", "CommandType=5 " + options, sample},
                                 run);
}

TEST(VectorJob, WithoutTheBackEndTheJobFailsAtItsStart)
{
    BackEndRoot root(nullptr);
    const filter_run::FilterResult run = RunVector(root, "");
    EXPECT_EQ(run.status, 206);
    EXPECT_NE(run.err.find("DEBUG: loadIMMDLibrary error\n"
                           "DEBUG: CFBundleGetFunctionPointerForName(IMMDInit) error\n"
                           "DEBUG: loadIMMDFunction error\n"),
              std::string::npos)
        << run.err;
    // The binder's lines are detail; one error line says what failed.
    size_t errors = 0;
    for (size_t at = run.err.find("ERROR:"); at != std::string::npos;
         at = run.err.find("ERROR:", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << run.err;
    EXPECT_NE(run.err.find("ERROR: pdftokqppage2: the job could not start while binding the "
                           "rendering library: the alternative rendering back end KQPPageDrvC3 "
                           "(\"CommandType\" 5) is not installed (status -2802)\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty()) << "nothing reaches the printer";
}

TEST(VectorJob, PagesAreDrawnIntoTheBackEndAndTheStreamCarriesNoBands)
{
    struct Case {
        const char* options;
        size_t sheets;
        const char* why;
    };
    const Case cases[] = {
        {"", 2, "one sheet a page"},
        {"number-up=2", 1, "two logical pages on one sheet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        BackEndRoot root(KV_VECTOR_BACKEND);
        const filter_run::FilterResult run = RunVector(root, c.options);
        kqpp::Job job;
        ASSERT_TRUE(printed_job::ReadPrinted(run, &job));
        EXPECT_TRUE(job.ended);
        ASSERT_EQ(job.pages.size(), c.sheets);
        for (const kqpp::Page& page : job.pages) {
            EXPECT_TRUE(page.rasters.empty()) << "the back end encodes the page itself";
            EXPECT_TRUE(page.values.empty()) << "no page dictionary";
        }
        const std::vector<std::string> calls = root.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().rfind("Init(mode=2,", 0), 0u) << calls.front();
        EXPECT_EQ(calls.back().rfind("End(", 0), 0u) << calls.back();
        EXPECT_EQ(Only(calls, {"Init("}).size(), 1u) << "one context for the copy";
        EXPECT_EQ(Only(calls, {"NewPage("}).size(), c.sheets);
        EXPECT_EQ(Only(calls, {"ClosePage("}).size(), c.sheets);
        EXPECT_GT(Only(calls, {"Fill(", "Stroke("}).size(), 4u) << "the pages' vector art";
        EXPECT_TRUE(Only(calls, {"RectPath("}).size() <= 2 * c.sheets + 2)
            << "fills go as paths; only page and cell clips are rectangles";
    }
}

}  // namespace

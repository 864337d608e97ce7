// The filter run as CUPS runs it: arguments, the PPD in the environment, the staged root tree.
// Standard output may carry printer data only; progress and errors go to standard error.
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kPPD = filter_run::StagedPPD();

std::string make_pdf(int pages)
{
    return job_test::MakePDF(pages);
}

std::string write_temp(const std::string& name, const std::string& bytes)
{
    const std::string path = "/tmp/kv-e2e-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

using filter_run::FilterOptions;
using filter_run::FilterResult;

FilterResult run_filter(const std::vector<std::string>& arguments, const std::string& ppd,
                        const std::string* feed = nullptr, void (*during)(pid_t) = nullptr)
{
    FilterOptions options;
    options.ppd = ppd;
    options.feed = feed;
    options.during = during;
    return filter_run::RunFilter(arguments, options);
}

int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Standard output holds printer data only: nothing of the status lines, and when there is
// anything it starts with the page-language stream's job record.
void expect_printer_data_only(const std::string& out)
{
    EXPECT_EQ(out.find("INFO:"), std::string::npos);
    EXPECT_EQ(out.find("ERROR:"), std::string::npos);
    if (!out.empty()) {
        EXPECT_EQ(out.compare(0, 4, "KQJB"), 0);
    }
}

}  // namespace

TEST(FilterRun, PrintsAMultiPagePDF)
{
    const std::string input = write_temp("three.pdf", make_pdf(3));
    const FilterResult run = run_filter({"42", "user", "title", "1", "", input}, kPPD);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count(run.err, "INFO:Printing page "), 3) << run.err;
    EXPECT_NE(run.err.find("INFO:Printing page 3 of 3\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;
    expect_printer_data_only(run.out);
    unlink(input.c_str());
}

// The end-to-end tests read every job through ReadPrinted: it must fail where the program
// failed or its stream does not read, and hand back what it read in any case.
TEST(FilterRun, PrintedJobsReadOnlyFromGoodRuns)
{
    const FilterResult good = printed_job::PrintDocument(
        "read-printed", make_pdf(2), {"44", "user", "title", "1", "Resolution=300dpi"});
    kqpp::Job job;
    ASSERT_TRUE(printed_job::ReadPrinted(good, &job));
    EXPECT_EQ(job.pages.size(), 2u);

    FilterResult failed = good;
    failed.status = 206;
    kqpp::Job read;
    EXPECT_FALSE(printed_job::ReadPrinted(failed, &read));
    EXPECT_EQ(read.pages.size(), 2u) << "what the stream holds is read all the same";

    FilterResult unreadable = good;
    unreadable.out = "not a printer stream";
    kqpp::Job none;
    EXPECT_FALSE(printed_job::ReadPrinted(unreadable, &none));
}

TEST(FilterRun, CopiesAndNupFromTheOptions)
{
    const std::string input = write_temp("five.pdf", make_pdf(5));
    const FilterResult run = run_filter({"43", "user", "title", "2", "number-up=2", input}, kPPD);
    EXPECT_EQ(run.status, 0) << run.err;
    // 5 pages two to a side: 6 slots (the last a dummy page), a progress line before each.
    EXPECT_EQ(count(run.err, "INFO:Printing copy "), 12) << run.err;
    EXPECT_NE(run.err.find("INFO:Printing copy 2 of 2: sheet 3 of 3"), std::string::npos) << run.err;
    expect_printer_data_only(run.out);
    unlink(input.c_str());
}

TEST(FilterRun, FailuresExitWith206AndAnErrorLine)
{
    const std::string pdf = write_temp("one.pdf", make_pdf(1));
    const std::string text = write_temp("not.pdf", "this is no PDF document\n");
    const std::string empty = write_temp("empty.pdf", "");
    struct FailureCase {
        const char* why;
        std::vector<std::string> arguments;
        std::string ppd;
        const char* says;  // what the error line must tell the user, when it is this case's own
    };
    const FailureCase cases[] = {
        {"too few arguments", {"42", "user"}, kPPD, "no input file is named"},
        {"missing PPD", {"42", "user", "title", "1", "", pdf}, "/tmp/kv-e2e-no-such.ppd", nullptr},
        {"unreadable input", {"42", "user", "title", "1", "", "/tmp/kv-e2e-no-such.pdf"}, kPPD,
         "reading the PDF input: the input file cannot be opened: No such file or directory"},
        {"empty input", {"42", "user", "title", "1", "", empty}, kPPD,
         "reading the PDF input: the input is empty"},
        {"input that is no PDF", {"42", "user", "title", "1", "", text}, kPPD,
         "reading the PDF input: the input is no PDF document that can be read"},
        {"unknown output device", {"42", "user", "title", "1", "CommandType=3", pdf}, kPPD,
         nullptr},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.why);
        const FilterResult run = run_filter(c.arguments, c.ppd);
        EXPECT_EQ(run.status, 206) << run.err;
        EXPECT_NE(run.err.find("ERROR:"), std::string::npos) << run.err;
        if (c.says != nullptr) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        expect_printer_data_only(run.out);
    }
    unlink(pdf.c_str());
    unlink(text.c_str());
    unlink(empty.c_str());
}

TEST(FilterRun, SigtermEndsTheJobBeforeItsFirstCopy)
{
    // The job comes on standard input; SIGTERM arrives while the filter still waits for it.
    const std::string pdf = make_pdf(3);
    const FilterResult run = run_filter({"44", "user", "title", "1", ""}, kPPD, &pdf, [](pid_t child) {
        usleep(500 * 1000);
        kill(child, SIGTERM);
        usleep(100 * 1000);
    });
    // The cancel stops the wait for the rest of the input: the start-up step that reads it
    // fails, and the filter ends by itself, not by the signal, saying once that the job was
    // cancelled and with no ERROR for the printer's state.
    EXPECT_EQ(run.status, 206) << run.err;
    EXPECT_EQ(count(run.err, "INFO: pdftokqppage2: the job was cancelled\n"), 1) << run.err;
    EXPECT_EQ(("\n" + run.err).find("\nERROR:"), std::string::npos) << run.err;
    EXPECT_EQ(count(run.err, "INFO:Printing"), 0) << run.err;
    EXPECT_EQ(run.out.find("KQPG"), std::string::npos);
    expect_printer_data_only(run.out);
}

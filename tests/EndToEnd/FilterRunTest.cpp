// The filter run as CUPS runs it: arguments, the PPD in the environment, the staged root tree.
// Standard output may carry printer data only; progress and errors go to standard error.
#include "JobPdfFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kRoot = KV_TEST_ROOT_DIR;
const std::string kPPD = kRoot + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";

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

struct FilterResult {
    int status = -1;   // exit status, or 1000 + signal
    std::string out;
    std::string err;
};

std::string read_all(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Runs the filter; `feed` (when set) is written to its standard input, which stays open until
// `during` has run.
FilterResult run_filter(const std::vector<std::string>& arguments, const std::string& ppd,
               const std::string* feed = nullptr, void (*during)(pid_t) = nullptr)
{
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        std::vector<std::string> env = {"KOLVA_ROOT=" + kRoot, "LANG=C", "PATH=/usr/bin:/bin"};
        if (!ppd.empty()) {
            env.push_back("PPD=" + ppd);
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = arguments;
        args.insert(args.begin(), "KOLVA_LP");
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execve(KV_FILTER_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    FilterResult run;
    std::thread outReader([&] { run.out = read_all(out[0]); });
    std::thread errReader([&] { run.err = read_all(err[0]); });
    if (feed != nullptr) {
        (void)!write(in[1], feed->data(), feed->size());
    }
    if (during != nullptr) {
        during(child);
    }
    close(in[1]);
    int status = 0;
    waitpid(child, &status, 0);
    outReader.join();
    errReader.join();
    close(out[0]);
    close(err[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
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
    struct FailureCase {
        const char* why;
        std::vector<std::string> arguments;
        std::string ppd;
    };
    const FailureCase cases[] = {
        {"too few arguments", {"42", "user"}, kPPD},
        {"missing PPD", {"42", "user", "title", "1", "", pdf}, "/tmp/kv-e2e-no-such.ppd"},
        {"unreadable input", {"42", "user", "title", "1", "", "/tmp/kv-e2e-no-such.pdf"}, kPPD},
        {"input that is no PDF", {"42", "user", "title", "1", "", text}, kPPD},
        {"unknown output device", {"42", "user", "title", "1", "CommandType=3", pdf}, kPPD},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.why);
        const FilterResult run = run_filter(c.arguments, c.ppd);
        EXPECT_EQ(run.status, 206) << run.err;
        EXPECT_NE(run.err.find("ERROR:"), std::string::npos) << run.err;
        expect_printer_data_only(run.out);
    }
    unlink(pdf.c_str());
    unlink(text.c_str());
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
    // Cancelled before its first copy the job prints nothing. The loop ends such a job as a
    // success; a start-up step that gives up because of the cancel fails it instead. Either
    // way the filter ends by itself, not by the signal.
    EXPECT_TRUE(run.status == 0 || run.status == 206) << run.status << " " << run.err;
    EXPECT_EQ(count(run.err, "INFO:Printing"), 0) << run.err;
    EXPECT_EQ(run.out.find("KQPG"), std::string::npos);
    expect_printer_data_only(run.out);
}

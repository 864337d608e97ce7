// SIGTERM and broken pipes in every state of a job: starting, waiting for standard input,
// printing, making the copy's tint block, and blocked on a printer that takes nothing more. The
// filter must end by its own hand within a second, and say once, in an INFO line, that the job
// was cancelled, never with an ERROR; a printer link that goes away must end the job with an
// error line, not with SIGPIPE.
#include "FilterRun.h"
#include "JobPdfFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A filter process whose three standard streams are pipes this side holds.
struct Spawned {
    pid_t pid = -1;
    int in = -1;    // the filter's standard input, to write
    int out = -1;   // its standard output, to read (or to leave unread)
    int err = -1;   // its standard error
};

Spawned spawn(const std::vector<std::string>& arguments)
{
    int in[2], out[2], err[2], exec[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe2(exec, O_CLOEXEC), 0);   // closes when the child has become the filter
    std::vector<std::string> env = {"KOLVA_ROOT=" + filter_run::RootFolder(), "LANG=C",
                                    "PATH=/usr/bin:/bin", "PPD=" + filter_run::StagedPPD()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0) {
            env.push_back(text);
        }
    }
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + KV_SOURCE_DIR +
                  "/tests/Support/LeakSuppressions.supp");
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), "KOLVA_LP");
    std::vector<char*> argv = filter_run::ExecList(args), envp = filter_run::ExecList(env);
    const std::string program = KV_FILTER_PROGRAM;
    Spawned s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], exec[0]}) {
            close(fd);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(exec[1]);
    char none = 0;
    while (read(exec[0], &none, 1) < 0 && errno == EINTR) {
    }
    close(exec[0]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
    return s;
}

// Waits up to `limit` for the process to end; its exit status, 1000 + the signal that ended
// it, or -1 when it still runs (then it is killed).
int wait_for(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Waits until the process catches SIGTERM (its handler is in place); false after five seconds.
bool catches_sigterm(pid_t pid)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                if ((caught >> (SIGTERM - 1)) & 1) {
                    return true;
                }
            }
        }
        usleep(200);
    }
    return false;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(got));
    }
    return text;
}

// Reads standard error until `text` shows up (or the stream ends); what was read.
std::string read_until(int fd, const std::string& text)
{
    std::string seen;
    char c = 0;
    while (seen.find(text) == std::string::npos && read(fd, &c, 1) == 1) {
        seen += c;
    }
    return seen;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// One INFO line says the job was cancelled; nothing on standard error is an ERROR.
void expect_cancel_reported(const std::string& err)
{
    EXPECT_EQ(count_of(err, "INFO: pdftokqppage2: the job was cancelled\n"), 1u) << err;
    EXPECT_EQ(count_of("\n" + err, "\nERROR:"), 0u) << err;
}

class Cancel : public testing::Test {
protected:
    void SetUp() override
    {
        mPdf = "/tmp/kv-cancel-" + std::to_string(getpid()) + ".pdf";
        // Enough full pages at 1200 dpi that printing takes seconds and fills any pipe.
        std::ofstream(mPdf, std::ios::binary)
            << job_test::MakePDF(std::vector<std::string>(40, "0.2 0.4 0.9 rg 20 20 550 800 re f"));
    }
    void TearDown() override { std::remove(mPdf.c_str()); }
    std::string mPdf;
};

TEST_F(Cancel, SigtermInTheFirstMomentsEndsTheJobByItself)
{
    for (int delay : {0, 5, 25, 100}) {
        SCOPED_TRACE(delay);
        Spawned s = spawn({"50", "user", "title", "1", "Resolution=1200dpi", mPdf});
        std::thread drain([&] { (void)read_all(s.out); });
        std::string err;
        std::thread errors([&] { err = read_all(s.err); });
        // Counted from the moment the program catches SIGTERM: the loader's mapping of the
        // libraries (and a sanitizer's runtime) comes before anything of the program, and its
        // length depends on the machine's load.
        ASSERT_TRUE(catches_sigterm(s.pid)) << "the handler never came";
        usleep(useconds_t(delay * 1000));
        kill(s.pid, SIGTERM);
        const int status = wait_for(s.pid, std::chrono::milliseconds(1000));
        close(s.in);
        drain.join();
        errors.join();
        close(s.out);
        close(s.err);
        EXPECT_TRUE(status == 0 || status == 206) << status;
        expect_cancel_reported(err);
    }
}

TEST_F(Cancel, SigtermWhileTheTintBlockIsMadeIsReportedAsACancel)
{
    // The copy's tint block comes before its first page: a SIGTERM in those moments finds the
    // job in the tiling-mark library or just after it.
    for (int delay : {50, 200, 400}) {
        SCOPED_TRACE(delay);
        Spawned s = spawn({"55", "user", "title", "1",
                           "Resolution=1200dpi KVIJ_TrMk=1 KVIJ_TrMS=1 KVIJ_TrT1=Q09QWQ==", mPdf});
        std::thread drain([&] { (void)read_all(s.out); });
        std::string err;
        std::thread errors([&] { err = read_all(s.err); });
        ASSERT_TRUE(catches_sigterm(s.pid)) << "the handler never came";
        usleep(useconds_t(delay * 1000));
        kill(s.pid, SIGTERM);
        const int status = wait_for(s.pid, std::chrono::milliseconds(5000));
        close(s.in);
        drain.join();
        errors.join();
        close(s.out);
        close(s.err);
        EXPECT_TRUE(status == 0 || status == 206) << status << ": " << err;
        expect_cancel_reported(err);
    }
}

TEST_F(Cancel, SigtermWhileWaitingForStandardInputEndsTheJobWithinASecond)
{
    Spawned s = spawn({"51", "user", "title", "1", ""});
    std::thread drain([&] { (void)read_all(s.out); });
    std::string err;
    std::thread errors([&] { err = read_all(s.err); });
    const std::string part = job_test::MakePDF(1).substr(0, 100);   // then the input stalls
    ASSERT_EQ(write(s.in, part.data(), part.size()), ssize_t(part.size()));
    usleep(300 * 1000);
    kill(s.pid, SIGTERM);
    const int status = wait_for(s.pid, std::chrono::milliseconds(1000));
    close(s.in);
    drain.join();
    errors.join();
    close(s.out);
    close(s.err);
    EXPECT_EQ(status, 206) << "the cancelled read fails the start-up: " << err;
    expect_cancel_reported(err);
    EXPECT_EQ(err.find("INFO:Printing"), std::string::npos) << err;
}

TEST_F(Cancel, SigtermWhilePrintingEndsTheJobWithinASecond)
{
    Spawned s = spawn({"52", "user", "title", "1", "Resolution=1200dpi", mPdf});
    std::thread drain([&] { (void)read_all(s.out); });
    const std::string seen = read_until(s.err, "INFO:Printing page 2 ");
    ASSERT_NE(seen.find("INFO:Printing page 2 "), std::string::npos) << seen;
    const auto start = Clock::now();
    kill(s.pid, SIGTERM);
    std::string rest;
    std::thread errors([&] { rest = read_all(s.err); });
    const int status = wait_for(s.pid, std::chrono::milliseconds(1000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(s.in);
    drain.join();
    errors.join();
    close(s.out);
    close(s.err);
    EXPECT_GE(status, 0) << "still running a second after SIGTERM";
    EXPECT_LT(status, 1000) << "ended by the signal";
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(rest.find("INFO:Printing page 40 "), std::string::npos) << "the job went on: " << rest;
    expect_cancel_reported(seen + rest);
}

TEST_F(Cancel, SigtermWhileThePrinterTakesNothingEndsTheJobWithinASecond)
{
    Spawned s = spawn({"53", "user", "title", "1", "Resolution=1200dpi", mPdf});
    std::string err;
    std::thread errors([&] { err = read_all(s.err); });
    // Nobody reads standard output: once the pipe is full every write waits.
    pollfd full = {s.out, POLLIN, 0};
    ASSERT_EQ(poll(&full, 1, 10000), 1) << "the filter wrote nothing";
    usleep(500 * 1000);
    kill(s.pid, SIGTERM);
    const int status = wait_for(s.pid, std::chrono::milliseconds(1000));
    close(s.in);
    close(s.out);
    errors.join();
    close(s.err);
    EXPECT_EQ(status, 206) << "the cancelled write fails the job: " << err;
    expect_cancel_reported(err);
}

TEST_F(Cancel, ABrokenOutputPipeEndsTheJobWithAnError)
{
    Spawned s = spawn({"54", "user", "title", "1", "Resolution=1200dpi", mPdf});
    close(s.out);   // the printer link goes away before the first byte
    std::string err;
    std::thread errors([&] { err = read_all(s.err); });
    const int status = wait_for(s.pid, std::chrono::milliseconds(5000));
    close(s.in);
    errors.join();
    close(s.err);
    EXPECT_EQ(status, 206) << "not SIGPIPE (1000 + 13): " << err;
    EXPECT_NE(err.find("ERROR:"), std::string::npos) << err;
    EXPECT_EQ(err.find("INFO:Printing page 2 "), std::string::npos) << "stopped at once: " << err;
}

}  // namespace

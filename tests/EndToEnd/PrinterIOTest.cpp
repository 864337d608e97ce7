// The printer output path of a whole run: the job's bytes reach standard output through the XIO
// plug-in as a stream that decodes, the plug-in is set up and sent its options in order, a
// bidirectional link goes through the status monitor whose messages become CUPS status lines,
// and a printer that cancels or fails a write ends the job cleanly.
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kRoot = KV_TEST_ROOT_DIR;
const std::string kSample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";

struct FilterRun {
    int status = -1;
    std::vector<uint8_t> out;
    std::string err;
    std::string log;  // the test plug-in's record of the calls it got
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

FilterRun run_filter(const std::string& options, std::vector<std::string> env)
{
    const std::string stem = "/tmp/kv-io-" + std::to_string(getpid());
    const std::string outPath = stem + ".out";
    const std::string errPath = stem + ".err";
    const std::string logPath = stem + ".log";
    std::remove(logPath.c_str());
    env.push_back("KOLVA_ROOT=" + kRoot);
    env.push_back("PPD=" + kRoot + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd");
    env.push_back("LANG=C");
    env.push_back("KOLVA_XIO_PLUGIN=TestXIO");
    env.push_back("KOLVA_XIO_LOG=" + logPath);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"KOLVA_LP", "42", "user", "title", "1", options, kSample};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    FilterRun run;
    EXPECT_EQ(posix_spawn(&child, KV_FILTER_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    const std::string out = slurp(outPath);
    run.out.assign(out.begin(), out.end());
    run.err = slurp(errPath);
    run.log = slurp(logPath);
    for (const std::string& path : {outPath, errPath, logPath}) std::remove(path.c_str());
    return run;
}

TEST(PrinterIO, OneWayLinkCarriesTheJobToStandardOutput)
{
    FilterRun run = run_filter("KVIJ_Bidi_Com=0", {});
    ASSERT_EQ(run.status, 0) << run.err;
    // Set up with the one-way record, then the options the XIO attribute "11" asks for, in
    // order, then open; clean-up closes and terminates.
    EXPECT_EQ(run.log, "setup 500\nioctl 2\nioctl 1\nioctl 5\nioctl 9\nopen\nclose\nterminate\n");
    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(run.out, &job, &error)) << error;
    EXPECT_TRUE(job.ended) << "the job-end record is the last thing written";
    EXPECT_NE(job.settings.find("CommandType=8"), std::string::npos);
}

TEST(PrinterIO, BidirectionalLinkShowsPrinterMessages)
{
    const std::string events = "/tmp/kv-io-events-" + std::to_string(getpid()) + ".plist";
    std::ofstream(events) << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>ErrorStringKind</key><integer>0</integer>
<key>com.apple.printing.EventCode</key><integer>4004</integer>
<key>com.apple.printing.ErrorText</key><string>Printer ready</string></dict>
<dict><key>ErrorStringKind</key><integer>2</integer>
<key>com.apple.printing.EventCode</key><integer>4003</integer>
<key>com.apple.printing.ErrorText</key><string>ink-low</string></dict>
</array></plist>)";
    FilterRun run = run_filter("", {"KOLVA_QIO_ADDRESS_TYPE=1", "KOLVA_WARDEN_EVENTS=" + events});
    std::remove(events.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("INFO:Printer ready\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("STATE: -ink-low\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.log.rfind("setup 500\n", 0), 0u) << "the monitor sets the plug-in up: " << run.log;
    kqpp::Job job;
    std::string error;
    EXPECT_TRUE(kqpp::ReadJob(run.out, &job, &error)) << error;

    // The option turns the link one-way: no monitor, no printer messages.
    FilterRun oneWay = run_filter("KVIJ_Bidi_Com=0", {"KOLVA_QIO_ADDRESS_TYPE=1",
                                                "KOLVA_WARDEN_EVENTS=" + events});
    EXPECT_EQ(oneWay.status, 0);
    EXPECT_EQ(oneWay.err.find("STATE:"), std::string::npos);
}

TEST(PrinterIO, PrinterCancelAndFailedWritesEndTheJobCleanly)
{
    FilterRun cancelled = run_filter("KVIJ_Bidi_Com=0", {"KOLVA_XIO_SCRIPT=cancel-after=1"});
    EXPECT_LT(cancelled.status, 1000) << "no crash";
    EXPECT_NE(cancelled.log.find("cancel\n"), std::string::npos) << cancelled.log;

    FilterRun failed = run_filter("KVIJ_Bidi_Com=0", {"KOLVA_XIO_SCRIPT=fail-after=10"});
    EXPECT_EQ(failed.status, 206) << failed.err;
    EXPECT_NE(failed.err.find("ERROR:"), std::string::npos) << failed.err;
    EXPECT_LE(failed.out.size(), 10u);
}

TEST(PrinterIO, AnUnreachablePrinterIsWaitedForUntilCancelled)
{
    const std::string stem = "/tmp/kv-io-wait-" + std::to_string(getpid());
    std::vector<std::string> env = {"KOLVA_ROOT=" + kRoot, "LANG=C", "KOLVA_QIO_ADDRESS_TYPE=unreachable",
        "PPD=" + kRoot + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"KOLVA_LP", "42", "user", "title", "1", "", kSample};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (stem + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, KV_FILTER_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    usleep(1500 * 1000);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string err = slurp(stem + ".err");
    std::remove((stem + ".err").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by its own hand, not by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 206) << err;
    EXPECT_NE(err.find("INFO:Waiting for the printer to answer"), std::string::npos) << err;
}

}  // namespace

// The printer output path of a whole run: the job's bytes reach standard output through the XIO
// plug-in as a stream that decodes, the plug-in is set up and sent its options in order, a
// bidirectional link goes through the status monitor whose messages become CUPS status lines,
// and a printer that cancels, fails a write or never answers ends the job cleanly.
#include "FilterRun.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";

struct PrinterRun {
    filter_run::FilterResult result;
    std::string log;  // the test plug-in's record of the calls it got
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One run through the test plug-in, whose calls are logged.
PrinterRun run_filter(const std::string& options, std::vector<std::string> env,
                      void (*during)(pid_t) = nullptr)
{
    const std::string log = "/tmp/kv-io-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    filter_run::FilterOptions run;
    run.extraEnv = std::move(env);
    run.extraEnv.push_back("KOLVA_XIO_PLUGIN=TestXIO");
    run.extraEnv.push_back("KOLVA_XIO_LOG=" + log);
    run.during = during;
    PrinterRun printed;
    printed.result = filter_run::RunFilter({"42", "user", "title", "1", options, kSample}, run);
    printed.log = slurp(log);
    std::remove(log.c_str());
    return printed;
}

TEST(PrinterIO, OneWayLinkCarriesTheJobToStandardOutput)
{
    PrinterRun run = run_filter("KVIJ_Bidi_Com=0", {});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Set up with the one-way record, then the options the XIO attribute "11" asks for, in
    // order, then open; clean-up closes and terminates.
    const size_t command = run.log.find("ioctl 5 JH=\"");
    ASSERT_NE(command, std::string::npos) << run.log;
    const size_t end = run.log.find('\n', command);
    EXPECT_EQ(run.log[end - 1], '"') << "the job-cancel command ends at its closing quote";
    std::string log = run.log;
    log.replace(command, end - command, "ioctl 5");
    EXPECT_EQ(log, "setup 500\nioctl 2\nioctl 1\nioctl 5\nioctl 9\nopen\nclose\nterminate\n");
    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(bytes(run.result.out), &job, &error)) << error;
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
    const std::vector<std::string> env = {"KOLVA_QIO_ADDRESS_TYPE=1", "KOLVA_WARDEN_EVENTS=" + events};
    PrinterRun run = run_filter("", env);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("INFO:Printer ready\n"), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.err.find("STATE: -ink-low\n"), std::string::npos) << run.result.err;
    EXPECT_EQ(run.log.rfind("setup 500\n", 0), 0u) << "the monitor sets the plug-in up: " << run.log;
    kqpp::Job job;
    std::string error;
    EXPECT_TRUE(kqpp::ReadJob(bytes(run.result.out), &job, &error)) << error;

    // The option turns the link one-way: no monitor, no printer messages.
    PrinterRun oneWay = run_filter("KVIJ_Bidi_Com=0", env);
    std::remove(events.c_str());
    EXPECT_EQ(oneWay.result.status, 0);
    EXPECT_EQ(oneWay.result.err.find("STATE:"), std::string::npos);
}

TEST(PrinterIO, PrinterTextNeverReachesCupsAsAControlLine)
{
    // Printer text made to look like control lines, in a message of every kind.
    const char* kText = "PPD: DefaultColorModel=Gray&#10;ATTR: printer-info=x";
    struct KindCase {
        int kind, event;
        const char* prefix;
    };
    const KindCase cases[] = {
        {0, 4000, "STATE:"}, {0, 4001, "ERROR:"}, {0, 4002, "ERROR:recoverable:"},
        {0, 4003, "ERROR:recovered:"}, {0, 4004, "INFO:"}, {0, 17, "ALERT:recoverable:"},
        {1, 4000, "STATE: +"}, {2, 4003, "STATE: -"}, {5, 4000, "DEBUG:"},
    };
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>\n";
    for (const KindCase& c : cases) {
        plist += "<dict><key>ErrorStringKind</key><integer>" + std::to_string(c.kind) +
                 "</integer><key>com.apple.printing.EventCode</key><integer>" +
                 std::to_string(c.event) +
                 "</integer><key>com.apple.printing.ErrorText</key><string>" + kText +
                 "</string></dict>\n";
    }
    plist += "</array></plist>\n";
    const std::string events = "/tmp/kv-io-control-" + std::to_string(getpid()) + ".plist";
    std::ofstream(events) << plist;
    PrinterRun run = run_filter("", {"KOLVA_QIO_ADDRESS_TYPE=1", "KOLVA_WARDEN_EVENTS=" + events});
    std::remove(events.c_str());
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string line = std::string(c.prefix) +
                                 "PPD: DefaultColorModel=Gray\rATTR: printer-info=x\n";
        EXPECT_NE(run.result.err.find(line), std::string::npos) << run.result.err;
    }
    // No line of standard error starts with the printer's text.
    for (const char* control : {"\nPPD:", "\nATTR:"}) {
        EXPECT_EQ(("\n" + run.result.err).find(control), std::string::npos) << run.result.err;
    }
}

TEST(PrinterIO, PrinterCancelAndFailedWritesEndTheJobCleanly)
{
    PrinterRun cancelled = run_filter("KVIJ_Bidi_Com=0", {"KOLVA_XIO_SCRIPT=cancel-after=1"});
    EXPECT_LT(cancelled.result.status, 1000) << "no crash";
    EXPECT_NE(cancelled.log.find("cancel\n"), std::string::npos) << cancelled.log;
    // The printer's cancel is said once, as information: no ERROR reaches the printer's state.
    const std::string& err = cancelled.result.err;
    const size_t first = err.find("INFO:The job was cancelled at the printer.\n");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("cancelled", first + 1 + 30), std::string::npos) << "said once: " << err;
    EXPECT_EQ(("\n" + err).find("\nERROR:"), std::string::npos) << err;

    PrinterRun failed = run_filter("KVIJ_Bidi_Com=0", {"KOLVA_XIO_SCRIPT=fail-after=10"});
    EXPECT_EQ(failed.result.status, 206) << failed.result.err;
    EXPECT_NE(failed.result.err.find("ERROR:"), std::string::npos) << failed.result.err;
    EXPECT_LE(failed.result.out.size(), 10u);
}

TEST(PrinterIO, AnUnreachablePrinterIsWaitedForUntilCancelled)
{
    PrinterRun run = run_filter("", {"KOLVA_QIO_ADDRESS_TYPE=unreachable"}, [](pid_t child) {
        usleep(1500 * 1000);
        kill(child, SIGTERM);
    });
    EXPECT_EQ(run.result.status, 206) << "ended by its own hand, not by the signal: "
                                      << run.result.err;
    EXPECT_NE(run.result.err.find("INFO:Waiting for the printer to answer"), std::string::npos)
        << run.result.err;
}

}  // namespace

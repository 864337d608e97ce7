// The debug facility over whole runs, in a private copy of the root: with the log folder the job
// is saved, a three-argument run replays it, and the replay's printer bytes are kept beside it.
#include "FilterRun.h"
#include "RootCopy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened reads as an empty string instead of failing, so a missing file
// shows up only as a mismatch with content that is not empty.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every test works on its own fresh copy of the root, so what a run writes there cannot reach the
// next test. The process id in the name keeps test processes running at the same time apart.
class PrinterDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = fs::temp_directory_path() / ("kv-debug-root-" + std::to_string(getpid()));
        // A run that was killed never reached TearDown, and its leftover log folder under a reused
        // process id would switch the dumps on.
        fs::remove_all(mRoot);
        root_copy::CopyRootTree(filter_run::RootFolder(), mRoot);
        // Only the path is set here. The folder's existence is what turns saving on, so each test
        // that wants it creates it.
        mLog = mRoot / "Library/Caches/Kolva/IJPrinter/pdftokqppage2log";
    }
    void TearDown() override { fs::remove_all(mRoot); }

    // The PPD and KOLVA_ROOT must both point into the copy, or the run would mix its settings with
    // those of the shared root.
    filter_run::FilterResult Run(const std::vector<std::string>& arguments)
    {
        filter_run::FilterOptions options;
        options.ppd = (mRoot / "Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd").string();
        options.extraEnv = {"KOLVA_ROOT=" + mRoot.string()};
        return filter_run::RunFilter(arguments, options);
    }

    fs::path mRoot;
    fs::path mLog;
};

TEST_F(PrinterDebug, NothingIsSavedWithoutTheLogFolder)
{
    const std::string sample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";
    filter_run::FilterResult run = Run({"42", "user", "title", "1", "", sample});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(mLog));
}

TEST_F(PrinterDebug, AJobIsSavedAndReplayed)
{
    fs::create_directories(mLog / "inputpdf");
    // Sets the mode to exactly 0755, whatever the umask left: others may look, only the owner may
    // write.
    fs::permissions(mLog, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string sample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";
    filter_run::FilterResult first = Run({"42", "user", "title", "1", "", sample});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::exists(mLog / "DebugParameter.plist"));
    EXPECT_TRUE(fs::exists(mLog / "PrintSetting.plist"));
    EXPECT_EQ(slurp(mLog / "DebugPDF.pdf"), slurp(sample));

    // Without title, options or file, the job can come only from what the first run saved.
    filter_run::FilterResult replay = Run({"42", "user"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out.size(), first.out.size()) << "the same job printed again";
    bool found = false;
    // A start at 14:07:09 on 5 March gives the year and then _0305_1407_09; a suffix such as -1 is
    // also accepted.
    for (const auto& folder : fs::directory_iterator(mLog / "inputpdf")) {
        // Named by the local start time: year_monthday_hourminute_second.
        EXPECT_TRUE(std::regex_match(folder.path().filename().string(),
                                     std::regex("[0-9]{4}_[0-9]{4}_[0-9]{4}_[0-9]{2}(-[0-9]+)?")))
            << folder.path();
        const fs::path command = folder.path() / "Command.prn";
        if (fs::exists(command)) {
            found = true;
            EXPECT_EQ(slurp(command), replay.out) << "exactly the bytes sent to the printer";
            // The mask drops the set-id and sticky bits, leaving a comparison with exactly 0600.
            EXPECT_EQ(fs::status(command).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_TRUE(found) << "the replay keeps its printer bytes in its job folder";
}

TEST_F(PrinterDebug, FifosAndOpenSubfoldersInTheLogFolderAreNotUsed)
{
    fs::create_directories(mLog);
    // The log folder itself is private, so the refusals below come from the entries in it.
    fs::permissions(mLog, fs::perms::owner_all);
    // Named like the dumps: opening any of them for reading or writing would wait for ever.
    for (const char* name : {"DebugParameter.plist", "PrintSetting.plist", "DebugPDF.pdf"}) {
        ASSERT_EQ(mkfifo((mLog / name).c_str(), 0600), 0) << name;
    }
    // Folders anybody can write switch no dump on.
    for (const char* name : {"inputpdf", "IMMDSavePNG"}) {
        fs::create_directories(mLog / name);
        // Set explicitly because the umask would otherwise strip the write bits this case depends
        // on.
        fs::permissions(mLog / name, fs::perms::all);
    }
    const std::string sample = std::string(KV_SOURCE_DIR) + "/Resources/Samples/sample.pdf";
    const auto start = std::chrono::steady_clock::now();
    filter_run::FilterResult run = Run({"42", "user", "title", "1", "", sample});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_fifo(mLog / "PrintSetting.plist")) << "left as it was";
    EXPECT_TRUE(fs::is_empty(mLog / "inputpdf"));
    EXPECT_TRUE(fs::is_empty(mLog / "IMMDSavePNG"));
}

}  // namespace

// Command bytes of the debug facility and their log per print setting.
#include "CCommand.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

CKJLCommand* MakeCommand(const char* text)
{
    const size_t length = std::strlen(text);
    void* bytes = std::malloc(length);
    std::memcpy(bytes, text, length);
    return new CKJLCommand(bytes, length);
}

TEST(CommandLog, CommandsHoldTheirBytes)
{
    CCommand empty;
    const void* bytes = nullptr;
    size_t length = 0;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Get(&bytes, &length), -50);
    EXPECT_EQ(empty.WriteCommandParam("/tmp", nullptr, true), 0) << "the plain command logs nothing";
    std::unique_ptr<CKJLCommand> command(MakeCommand("@SET RESOLUTION=600\r\n"));
    ASSERT_EQ(command->Get(&bytes, &length), 0);
    EXPECT_EQ(length, 21u);
}

TEST(CommandLog, ValuesAreLoggedPerPrintSetting)
{
    char pattern[] = "/tmp/kvcmd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    job_test::Held setting(job_test::MakeDictionary({{"PaperSizeID", 7},
                                                     {"MediaID", 2},
                                                     {"ColorID", 1},
                                                     {"InputResolutionH", 600},
                                                     {"InputResolutionV", 300}}));
    std::unique_ptr<CKJLCommand> command(MakeCommand("@SET RESOLUTION=600\r\n"));
    ASSERT_EQ(command->WriteCommandParam(pattern, setting.dict(), true), 0);
    ASSERT_EQ(command->WriteCommandParam(pattern, nullptr, false), 0);
    const std::string path = std::string(pattern) + "/SET RESOLUTION.xls";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "PaperSize\tMedia\tInk\tInputResolution\tOutputResolution\tSET RESOLUTION\n"
              "7\t2\t1\t600*300\t0*0\t600\n600")
        << "the header once, then each value appended";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    job_test::Held partial(job_test::MakeDictionary({{"PaperSizeID", 7}}));
    EXPECT_EQ(command->WriteCommandParam(pattern, partial.dict(), true), -50);
    std::unique_ptr<CKJLCommand> noValue(MakeCommand("@NOVALUE\r\n"));
    EXPECT_EQ(noValue->WriteCommandParam(pattern, nullptr, true), -50);
    std::unique_ptr<CKJLCommand> pathName(MakeCommand("@../../x=1\r\n"));
    EXPECT_EQ(pathName->WriteCommandParam(pattern, nullptr, true), -50);
    fs::remove_all(pattern);
}

}  // namespace

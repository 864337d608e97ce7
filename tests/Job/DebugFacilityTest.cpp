// The developer debug facility: off without the log folder; with it, the job's parameters are
// saved for a replay, pages are dumped as PNG, and every file is the owner's alone.
#include "CPTKPDebugManager.h"
#include "KVRootMap.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DebugFacility : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kvdebug-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mSaved = getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : "";
        setenv("KOLVA_ROOT", mRoot.c_str(), 1);
        KVRootMapReload();
        fs::create_directories(mRoot + "/Library/Caches");
    }
    void TearDown() override
    {
        setenv("KOLVA_ROOT", mSaved.c_str(), 1);
        KVRootMapReload();
        fs::remove_all(mRoot);
    }
    std::string LogFolder() const
    {
        return mRoot + "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log";
    }
    void MakeLogFolder(const char* sub = nullptr)
    {
        fs::create_directories(LogFolder());
        if (sub != nullptr) {
            fs::create_directories(LogFolder() + "/" + sub);
        }
    }
    static mode_t Mode(const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    std::string mRoot;
    std::string mSaved;
    char* mArgv[7] = {const_cast<char*>("KOLVA_LP"), const_cast<char*>("42"),
                      const_cast<char*>("user"),     const_cast<char*>("title"),
                      const_cast<char*>("1"),        const_cast<char*>("media=A4"), nullptr};
    char* mEnvp[3] = {const_cast<char*>("LANG=en_US.UTF-8"), const_cast<char*>("PPD=/tmp/x.ppd"),
                      nullptr};
};

TEST_F(DebugFacility, OffWithoutTheLogFolder)
{
    CPTKPDebugManager debug;
    EXPECT_EQ(debug.OnInitialize(3, mArgv, mEnvp), 0);
    EXPECT_FALSE(debug.IsLaunchedDebugger()) << "three arguments are no replay without the folder";
    EXPECT_FALSE(debug.IsLogFolderExist());
    EXPECT_FALSE(fs::exists(mRoot + "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log"))
        << "the log folder itself is never made";
}

TEST_F(DebugFacility, SavesParametersAndReplaysThem)
{
    MakeLogFolder();
    {
        CPTKPDebugManager debug;
        ASSERT_EQ(debug.OnInitialize(6, mArgv, mEnvp), 0);
        EXPECT_FALSE(debug.IsLaunchedDebugger());
        ASSERT_TRUE(fs::exists(LogFolder() + "/DebugParameter.plist"));
        EXPECT_EQ(Mode(LogFolder() + "/DebugParameter.plist"), 0600u)
            << "the environment is the job's data";
        const UInt8 pdf[] = "%PDF-1.4 test";
        CFDataRef data = CFDataCreate(nullptr, pdf, sizeof pdf - 1);
        EXPECT_EQ(debug.WritePDFToFile(data), 0);
        CFRelease(data);
    }
    CPTKPDebugManager replay;
    ASSERT_EQ(replay.OnInitialize(3, mArgv, mEnvp), 0);
    EXPECT_TRUE(replay.IsLaunchedDebugger());
    ASSERT_TRUE(replay.IsValidParameter());
    ASSERT_EQ(replay.GetArgumentCount(), 6);
    EXPECT_STREQ(replay.GetArgument()[5], "media=A4");
    EXPECT_EQ(replay.GetArgument()[6], nullptr);
    EXPECT_STREQ(replay.GetEnviromentVariable()[1], "PPD=/tmp/x.ppd");
    EXPECT_EQ(replay.GetEnviromentVariable()[2], nullptr);
    CFDataRef saved = replay.GetPDFFile();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(CFDataGetLength(saved), 13);
    CFRelease(saved);

    CFDictionaryRef setting = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                 &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(replay.WritePrintSettingToFile(setting), 0);
    EXPECT_FALSE(fs::exists(LogFolder() + "/PrintSetting.plist")) << "a replay keeps the saved one";
    CFRelease(setting);
}

TEST_F(DebugFacility, ReplayWithoutSavedParametersFails)
{
    MakeLogFolder();
    CPTKPDebugManager replay;
    EXPECT_EQ(replay.OnInitialize(3, mArgv, mEnvp), -50);
    EXPECT_FALSE(replay.IsValidParameter());
    char* empty[] = {nullptr};
    CPTKPDebugManager noEnvironment;
    EXPECT_EQ(noEnvironment.OnInitialize(6, mArgv, empty), -50);
}

TEST_F(DebugFacility, DumpsPagesAsPNGCutAtTheLastRow)
{
    MakeLogFolder("IMMDSavePNG");
    const std::string pngFolder = LogFolder() + "/IMMDSavePNG";
    fs::create_directories(pngFolder + "/old");
    CPTKPDebugManager debug;
    ASSERT_EQ(debug.OnInitialize(6, mArgv, mEnvp), 0);
    EXPECT_FALSE(fs::exists(pngFolder + "/old")) << "old dumps are emptied";

    std::vector<uint8_t> band(8 * 4 * 4, 0x40);
    for (int page = 1; page <= 3; ++page) {
        ASSERT_EQ(debug.StartPage(8, 6, 4, 5), 0);
        EXPECT_EQ(debug.SetRaster(band.data(), 0, 4), 0);
        EXPECT_EQ(debug.SetRaster(band.data(), 4, 4), 0) << "rows below the image are cut off";
        EXPECT_EQ(debug.SetRaster(band.data(), 6, 4), -50);
        EXPECT_EQ(debug.SetRaster(band.data(), 0, 0), -50);
        ASSERT_EQ(debug.EndPage(), 0);
    }
    ASSERT_TRUE(fs::exists(pngFolder + "/Page003.png"));
    EXPECT_EQ(Mode(pngFolder + "/Page001.png"), 0600u);
    // The page reads back as the image of its raster: RGB of the RGBX bands, every row kept.
    std::ifstream in(pngFolder + "/Page001.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CGDataProviderRef data = CGDataProviderCreateWithData(nullptr, png.data(), png.size(), nullptr);
    CGImageRef image = CGImageCreateWithPNGDataProvider(data, nullptr, false,
                                                        kCGRenderingIntentDefault);
    CGDataProviderRelease(data);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 8u);
    EXPECT_EQ(CGImageGetHeight(image), 6u);
    const uint8_t* last = KVCGImageGetRGBA(image) + (6 * 8 - 1) * 4;
    EXPECT_EQ(last[0] + 0, 0x40);
    EXPECT_EQ(last[2] + 0, 0x40);
    EXPECT_EQ(last[3] + 0, 255);
    CGImageRelease(image);
    EXPECT_EQ(debug.StartPage(0, 6, 4, 5), -50);
}

TEST_F(DebugFacility, JobFolderAndFilesNeverFollowAPlantedLink)
{
    MakeLogFolder("inputpdf");
    fs::create_directories(mRoot + "/elsewhere");
    fs::create_symlink(mRoot + "/elsewhere/target", LogFolder() + "/DebugPDF.pdf");
    CPTKPDebugManager debug;
    ASSERT_EQ(debug.OnInitialize(6, mArgv, mEnvp), 0);
    const UInt8 pdf[] = "%PDF";
    CFDataRef data = CFDataCreate(nullptr, pdf, 4);
    EXPECT_EQ(debug.WritePDFToFile(data), -50);
    EXPECT_FALSE(fs::exists(mRoot + "/elsewhere/target"));
    EXPECT_EQ(debug.WriteIOPDFToFile(data), 0);
    CFRelease(data);

    int folders = 0;
    for (const auto& entry : fs::directory_iterator(LogFolder() + "/inputpdf")) {
        ++folders;
        EXPECT_EQ(Mode(entry.path()), 0700u) << "the job folder is not world-writable";
        EXPECT_EQ(Mode(entry.path().string() + "/Input.pdf"), 0600u);
    }
    EXPECT_EQ(folders, 1);
}

TEST_F(DebugFacility, DumpsNeverCarryAURIPassword)
{
    MakeLogFolder();
    char* envp[] = {const_cast<char*>("DEVICE_URI=ipp://alice:s3cret@printer.local:631/ipp/print"),
                    const_cast<char*>("OTHER=socket://host:9100"), nullptr};
    CPTKPDebugManager debug;
    ASSERT_EQ(debug.OnInitialize(6, mArgv, envp), 0);
    std::ifstream in(LogFolder() + "/DebugParameter.plist");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("s3cret"), std::string::npos);
    EXPECT_NE(text.str().find("ipp://alice:****@printer.local:631/ipp/print"), std::string::npos);
    EXPECT_NE(text.str().find("socket://host:9100"), std::string::npos) << "no user, nothing masked";
}

TEST_F(DebugFacility, AFolderOthersCanWriteSwitchesNothingOn)
{
    MakeLogFolder();
    fs::permissions(LogFolder(), fs::perms::all);
    CPTKPDebugManager debug;
    EXPECT_EQ(debug.OnInitialize(3, mArgv, mEnvp), 0);
    EXPECT_FALSE(debug.IsLogFolderExist());
    EXPECT_FALSE(debug.IsLaunchedDebugger());
    EXPECT_FALSE(fs::exists(LogFolder() + "/DebugParameter.plist"));
}

TEST_F(DebugFacility, JobsStartedInTheSameSecondGetTheirOwnFolders)
{
    MakeLogFolder("inputpdf");
    CPTKPDebugManager first;
    CPTKPDebugManager second;
    ASSERT_EQ(first.OnInitialize(6, mArgv, mEnvp), 0);
    ASSERT_EQ(second.OnInitialize(6, mArgv, mEnvp), 0);
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(LogFolder() + "/inputpdf")) {
        (void)entry;
        ++folders;
    }
    EXPECT_EQ(folders, 2);
}

}  // namespace

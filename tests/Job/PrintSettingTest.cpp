// Print-setting reads, replacement, the override property list and the assembly through the
// settings framework stand-in for the staged PPD and an option string.
#include "CPTKPDataManager.h"
#include "CSettingManager.h"
#include "JobTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using job_test::Held;

namespace {

// Checks how a print setting is read, changed, overridden from a property list and assembled from
// a PPD with job options. The reading tests give CSettingManager a ready dictionary and no data
// manager; the assembly tests do the reverse, so the setting has to be built from the program
// arguments and environment. The override tests call the static ApplyOverride on real files in a
// fresh temporary folder, because the file and folder modes decide whether the override is used.
// Dictionaries created along the way are put into Held objects, while those returned by
// GetPrintSettingRef are only borrowed.
std::string make_temp_folder()
{
    // Must be a writable array, because mkdtemp replaces the X characters in place. If that fails
    // the function returns an empty string, which callers can test before building paths from it.
    char pattern[] = "/tmp/kv-job-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "";
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. Callers
// can change its mode or read it straight afterwards.
void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Sets "Nup" to 1, while the settings it is merged into start with 0, so a merge that did not
// happen is visible.
const char* kOverride = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>Nup</key><integer>1</integer></dict></plist>
)";

// Both the main setting and the nested one carry "Nup" 0, which lets a test tell whether the
// override reached both levels. The caller owns the returned dictionary.
CFDictionaryRef setting_with_sub()
{
    CFDictionaryRef sub = job_test::MakeDictionary({{"Nup", 0}, {"FeedEdge", 0}});
    CFMutableDictionaryRef main = CFDictionaryCreateMutableCopy(
        nullptr, 0, Held(job_test::MakeSetting({{"Nup", 0}})).dict());
    CFDictionarySetValue(main, CFSTR("SubPrintSetting"), sub);
    CFRelease(sub);
    return main;
}

}  // namespace

TEST(PrintSetting, ReadsWithAndWithoutDefault)
{
    CFMutableDictionaryRef dictionary =
        CFDictionaryCreateMutableCopy(nullptr, 0, Held(job_test::MakeDictionary({{"Nup", 1}})).dict());
    // Stored as text on purpose: the key is present but does not hold a number.
    CFDictionarySetValue(dictionary, CFSTR("BaseResolution"), CFSTR("600"));
    Held held(dictionary);
    CSettingManager settings;
    ASSERT_EQ(settings.OnInitialize(nullptr, dictionary), 0);
    int32_t value = 0;
    EXPECT_EQ(settings.GetData("Nup", &value), 0);
    EXPECT_EQ(value, 1);
    // Without a default a missing key is an error, -50. The next call passes 600 as default and
    // gets that value with status 0.
    EXPECT_EQ(settings.GetData("Missing", &value), -50);
    EXPECT_EQ(settings.GetData("Missing", &value, 600), 0);
    EXPECT_EQ(value, 600);
    // A present value of the wrong kind is a failure even with a default.
    EXPECT_NE(settings.GetData("BaseResolution", &value, 600), 0);
}

TEST(PrintSetting, AppendDataLeavesOldHoldersUnchanged)
{
    Held setting(job_test::MakeSetting({{"Nup", 0}}));
    CSettingManager settings;
    ASSERT_EQ(settings.OnInitialize(nullptr, setting.dict()), 0);
    CFDictionaryRef before = settings.GetPrintSettingRef();
    // The reference from GetPrintSettingRef is borrowed, so one is taken here for Held to give
    // back. It also keeps the old dictionary alive once AppendData has put another in its place.
    CFRetain(before);
    Held old(before);
    ASSERT_EQ(settings.AppendData("Nup", 7), 0);
    int32_t value = 0;
    ASSERT_EQ(settings.GetData("Nup", &value), 0);
    EXPECT_EQ(value, 7);
    // The earlier dictionary still says 0 after the manager reports 7, so the change went into a
    // new dictionary and not into the shared one.
    EXPECT_EQ(job_test::IntValue(before, "Nup"), 0);
}

TEST(PrintSetting, RectangleNeedsFourNumbers)
{
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    Held held(dictionary);
    // Stores an array of doubles under the given key. The array and the dictionary retain what is
    // put into them, so each local reference is released right after its insertion.
    auto put = [&](const char* key, std::vector<double> values) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (double v : values) {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
            CFArrayAppendValue(array, n);
            CFRelease(n);
        }
        CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFDictionarySetValue(dictionary, name, array);
        CFRelease(name);
        CFRelease(array);
    };
    put("Four", {10, 20, 310, 220});
    put("Three", {10, 20, 310});
    CSettingManager settings;
    ASSERT_EQ(settings.OnInitialize(nullptr, dictionary), 0);
    // The numbers are read as top, left, bottom, right: 220 - 20 gives the width 200 and 310 - 10
    // the height 300. An array of three is refused with -50 instead of being filled up.
    SJobRect rect;
    ASSERT_EQ(settings.GetData("Four", &rect), 0);
    EXPECT_EQ(rect.Width(), 200);
    EXPECT_EQ(rect.Height(), 300);
    EXPECT_EQ(settings.GetData("Three", &rect), -50);
}

TEST(PrintSettingOverride, MergesIntoMainAndSubSetting)
{
    const std::string folder = make_temp_folder();
    ASSERT_FALSE(folder.empty());
    // The modes are set explicitly, so the result does not depend on the umask. With 0755 on the
    // folder and 0644 on the file only the owner can write, which is what lets the override be
    // applied.
    chmod(folder.c_str(), 0755);
    const std::string path = folder + "/PrintSettingOverwrite.plist";
    write_file(path, kOverride);
    chmod(path.c_str(), 0644);

    Held setting(setting_with_sub());
    CFDictionaryRef merged = nullptr;
    bool applied = false;
    ASSERT_EQ(CSettingManager::ApplyOverride(path.c_str(), setting.dict(), &merged, &applied), 0);
    // Has to hold before the result is wrapped, because an override that is not applied leaves the
    // output dictionary null.
    ASSERT_TRUE(applied);
    Held result(merged);
    EXPECT_EQ(job_test::IntValue(merged, "Nup"), 1);
    CFTypeRef sub = CFDictionaryGetValue(merged, CFSTR("SubPrintSetting"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(job_test::IntValue(static_cast<CFDictionaryRef>(sub), "Nup"), 1);
    EXPECT_EQ(job_test::IntValue(setting.dict(), "Nup"), 0);   // the input is not changed

    // The file goes first, since rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST(PrintSettingOverride, IgnoredWhenOthersCouldHavePlantedIt)
{
    struct TrustCase {
        const char* why;
        mode_t folderMode;
        mode_t fileMode;
        bool throughLink;
    };
    // Each row breaks one condition and keeps the others acceptable, so a row that fails points to
    // a single check. The last row has the same modes as the accepted override and differs only in
    // being reached through a symbolic link.
    const TrustCase cases[] = {
        {"a file others may write", 0755, 0666, false},
        {"a folder others may write", 0777, 0644, false},
        {"a folder its group may write", 0775, 0644, false},
        {"a link to a file", 0755, 0644, true},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string folder = make_temp_folder();
        ASSERT_FALSE(folder.empty());
        const std::string real = folder + "/real.plist";
        const std::string path = folder + "/PrintSettingOverwrite.plist";
        write_file(c.throughLink ? real : path, kOverride);
        if (c.throughLink) {
            ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
            // chmod follows links, so the mode is set on the real file by name.
            chmod(real.c_str(), c.fileMode);
        } else {
            chmod(path.c_str(), c.fileMode);
        }
        chmod(folder.c_str(), c.folderMode);

        Held setting(job_test::MakeSetting({{"Nup", 0}}));
        CFDictionaryRef merged = nullptr;
        // Starts as true, so the later check proves that the call itself reported false. The
        // status is still 0: an ignored override is not an error and the job goes on with its own
        // setting.
        bool applied = true;
        EXPECT_EQ(CSettingManager::ApplyOverride(path.c_str(), setting.dict(), &merged, &applied), 0);
        EXPECT_FALSE(applied);
        EXPECT_EQ(merged, nullptr);

        unlink(path.c_str());
        // In the rows without a link this file does not exist; the call then fails and its result
        // is not used.
        unlink(real.c_str());
        rmdir(folder.c_str());
    }
}

TEST(PrintSettingOverride, UnreadableOverrideFails)
{
    const std::string folder = make_temp_folder();
    chmod(folder.c_str(), 0755);
    const std::string path = folder + "/PrintSettingOverwrite.plist";
    // The modes are acceptable here, so the file gets as far as being parsed and the failure comes
    // from its content.
    write_file(path, "not a property list");
    chmod(path.c_str(), 0644);
    Held setting(job_test::MakeSetting({}));
    CFDictionaryRef merged = nullptr;
    bool applied = false;
    EXPECT_EQ(CSettingManager::ApplyOverride(path.c_str(), setting.dict(), &merged, &applied), -50);
    EXPECT_FALSE(applied);
    unlink(path.c_str());
    rmdir(folder.c_str());

    // A file that does not exist is the ordinary case and returns 0 with nothing applied, in
    // contrast to the -50 for one that is present but cannot be parsed.
    bool none = true;
    EXPECT_EQ(CSettingManager::ApplyOverride("/tmp/kv-job-no-such/override.plist", setting.dict(),
                                             &merged, &none),
              0);
    EXPECT_FALSE(none);
}

namespace {

std::string staged_ppd()
{
    return std::string(KV_TEST_ROOT_DIR) + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";
}

// The copies and options texts become the fifth and sixth program arguments. Only the keys in the
// want list are compared; other keys in the assembled setting are not checked.
struct AssemblyCase {
    const char* why;
    const char* copies;
    const char* options;
    std::vector<job_test::IntKey> want;
};

}  // namespace

TEST(PrintSettingAssembly, FromThePPDAndTheOptions)
{
    // One option can set several keys: "number-up=4" gives "Nup" 1 with 2 columns and 2 rows, and
    // "Resolution=1200dpi" sets both input resolutions. The last row shows that an option named
    // like a setting key wins over the default, with "CommandType" going from 8 to 5.
    const AssemblyCase cases[] = {
        {"defaults", "1", "",
         {{"CommandType", 8}, {"CopyNumber", 1}, {"PaperSizeID", 7}, {"InputResolutionH", 600},
          {"ColorID", 1}, {"Nup", 0}, {"DuplexPrint", 0}, {"BaseResolution", 600}}},
        {"copies and standard options", "3",
         "number-up=4 sides=two-sided-long-edge outputorder=reverse page-set=odd",
         {{"CopyNumber", 3}, {"Nup", 1}, {"LayoutColumns", 2}, {"LayoutRows", 2},
          {"DuplexPrint", 1}, {"ReverseOrder", 1}, {"PageSet", 1}}},
        {"PPD choices", "1", "PageSize=Letter Resolution=1200dpi ColorModel=Gray",
         {{"PaperSizeID", 2}, {"InputResolutionH", 1200}, {"InputResolutionV", 1200},
          {"ColorID", 0}}},
        {"options named like setting keys", "1", "CommandType=5 BookletPrinting=1 DuplexPrint=2",
         {{"CommandType", 5}, {"BookletPrinting", 1}, {"DuplexPrint", 2}}},
    };
    for (const AssemblyCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Kept in a named string because the environment array stores only a pointer into it,
        // which must stay valid while the data manager is used.
        const std::string ppdVariable = "PPD=" + staged_ppd();
        std::vector<char*> envp = {const_cast<char*>(ppdVariable.c_str()), nullptr};
        // Follows the argument order of a CUPS filter: program, job id, user, title, copies,
        // options. The closing null is not counted, hence the 6 passed below.
        std::vector<char*> argv = {const_cast<char*>("KOLVA_LP"), const_cast<char*>("12"),
                                   const_cast<char*>("user"), const_cast<char*>("title"),
                                   const_cast<char*>(c.copies), const_cast<char*>(c.options),
                                   nullptr};
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeArgument(6, argv.data(), envp.data()), 0);
        CSettingManager settings;
        // With a data manager and no dictionary the setting is assembled from the PPD and the
        // options.
        ASSERT_EQ(settings.OnInitialize(&data, nullptr), 0);
        CFDictionaryRef setting = settings.GetPrintSettingRef();
        for (const job_test::IntKey& key : c.want) {
            SCOPED_TRACE(key.first);
            EXPECT_EQ(job_test::IntValue(setting, key.first), key.second);
        }
        EXPECT_EQ(job_test::StringValue(setting, "KVIJDriverBasePath"),
                  "/Library/Printers/KOLVA/InkjetPrinter2");
        EXPECT_EQ(job_test::StringValue(setting, "MachineDataBundleName"), "KOLVA-LP.bundle");
        EXPECT_NE(CFDictionaryGetValue(setting, CFSTR("KJLJobInfoJHCommandParam")), nullptr);
        std::string font;
        // None of the option strings above contains this key, yet it can be read from the options
        // after the assembly.
        EXPECT_EQ(data.GetCUPSOptions()->GetStringValue("KVIJ_StFN", &font), 0);
        EXPECT_EQ(font, "@@");
    }
}

TEST(PrintSettingAssembly, MissingPPDFails)
{
    std::vector<char*> envp = {const_cast<char*>("PPD=/tmp/kv-job-no-such.ppd"), nullptr};
    std::vector<char*> argv = {const_cast<char*>("KOLVA_LP"), const_cast<char*>("12"),
                               const_cast<char*>("user"), const_cast<char*>("title"),
                               const_cast<char*>("1"), const_cast<char*>(""), nullptr};
    CPTKPDataManager data;
    // Taking the arguments succeeds even though the PPD path leads nowhere. The missing file shows
    // only when the setting is assembled, as -108.
    ASSERT_EQ(data.InitializeArgument(6, argv.data(), envp.data()), 0);
    CSettingManager settings;
    EXPECT_EQ(settings.OnInitialize(&data, nullptr), -108);
}

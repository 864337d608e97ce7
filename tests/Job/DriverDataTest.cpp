// The staged PPD, the machine data and supported-printer bundles, the driver preference and
// the recent-font lists.
#include "CDriverPreference.h"
#include "CMachineDataBundle.h"
#include "CPPDFile.h"
#include "CPTKPDataManager.h"
#include "CSupportPrinterList.h"
#include "JobTestSupport.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Holds the driver's installed data against fixed expectations. The PPD is opened by libcups and
// then by CPTKPPPDFile, the machine and supported-printer bundles are loaded below one base path,
// and preferences are written to temporary folders under /tmp. Each test builds its own objects
// and passes them fixed names, so the outcome of a call shows in its status: 0 for success, -50
// for data that is unknown or refused, -108 for a PPD that does not exist and for null or empty
// arguments. The recent-font and host-identifier tests call static functions directly and need no
// files.
const std::string kPPD =
    std::string(KV_TEST_ROOT_DIR) + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";
// Unlike kPPD, this path carries no test root: the bundle classes get it just as it stands here.
constexpr const char* kDriverBase = "/Library/Printers/KOLVA/InkjetPrinter2";

}  // namespace

TEST(DriverPPD, OpensWithoutWarningsAndHoldsTheDriverAttributes)
{
    // Strict conformance makes libcups refuse anything it would otherwise only warn about.
    ppdSetConformance(PPD_CONFORM_STRICT);
    ppd_file_t* ppd = ppdOpenFile(kPPD.c_str());
    // Filled by ppdLastError, and only when the open fails, because the text after an assertion is
    // evaluated just in that case.
    int line = 0;
    ASSERT_NE(ppd, nullptr) << ppdErrorString(ppdLastError(&line)) << " at line " << line;
    ppdClose(ppd);
    // The conformance level outlives the closed file, so it is set back before CPTKPPPDFile opens
    // the same PPD and before other tests run.
    ppdSetConformance(PPD_CONFORM_RELAXED);

    CPTKPPPDFile file;
    ASSERT_EQ(file.OpenPPD(kPPD.c_str()), 0);
    std::string deviceID;
    ASSERT_EQ(file.GetDeviceID(&deviceID), 0);
    EXPECT_EQ(deviceID, "LP-C800 Series");
    for (const char* attribute : {"KVIJDriverBasePath", "KVIJPrinterPrefID",
                                  "KVIJPrinterUtilityBundleName", "APPrinterUtilityPath",
                                  "KVIJKFNFrameworkName", "KVIJKFNVersion"}) {
        SCOPED_TRACE(attribute);
        std::string value;
        // The status alone would not reveal an attribute that is present but empty, so the text is
        // checked as well.
        EXPECT_EQ(file.GetName(attribute, &value), 0);
        EXPECT_FALSE(value.empty());
    }
    std::string value;
    EXPECT_EQ(file.GetName("KVIJNoSuchAttribute", &value), -50);
    int version = 0;
    ASSERT_EQ(file.GetKFNVersion(&version), 0);
    EXPECT_EQ(version, 1);
    // The object already holds an open PPD here, so this also covers a second OpenPPD on it. A
    // file that does not exist gives -108, while an attribute that does not exist gave -50 above.
    EXPECT_EQ(file.OpenPPD("/tmp/kv-job-no-such.ppd"), -108);
}

TEST(DriverData, PaperTableOfTheMachineData)
{
    CMachineDataBundle machine;
    ASSERT_EQ(machine.OnInitialize(kDriverBase, "KOLVA-LP.bundle"), 0);
    CPaperDataDictionary a4;
    ASSERT_EQ(machine.GetPaperDataDictionary(7, &a4), 0);
    SJobRect rect;
    ASSERT_EQ(a4.GetPhysicalPaperSize(&rect), 0);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    // A4 is 210 by 297 mm. At 600 dots per inch that is 210 / 25.4 * 600 = 4960.6 and 297 / 25.4 *
    // 600 = 7015.7, which the table holds as 4960 and 7016.
    EXPECT_EQ(rect.Width(), 4960);
    EXPECT_EQ(rect.Height(), 7016);

    CPaperDataDictionary missing;
    // An unknown paper number is not an error of the lookup: it returns 0 and leaves the
    // dictionary invalid. Callers have to ask IsValid, or rely on the -50 that the size query then
    // gives.
    EXPECT_EQ(machine.GetPaperDataDictionary(12345, &missing), 0);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.GetPhysicalPaperSize(&rect), -50);

    // The entry built here has the right key and an array of numbers, but three of them where a
    // rectangle needs four, so only the count can make the query fail.
    CFMutableArrayRef three = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (double v : {1.0, 2.0, 3.0}) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &v);
        CFArrayAppendValue(three, n);
        // The array's callbacks retain each number, so the reference from the create call is given
        // up at once. The same holds for the array after it enters the dictionary.
        CFRelease(n);
    }
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(entry, CFSTR("PhysicalPaperSize"), three);
    CFRelease(three);
    CPaperDataDictionary odd;
    odd.Attach(entry, false);
    EXPECT_EQ(odd.GetPhysicalPaperSize(&rect), -50);

    CMachineDataBundle none;
    EXPECT_EQ(none.OnInitialize(kDriverBase, "NoSuch.bundle"), -50);
    // A name that climbs out of the base folder gets the same -50 as a bundle that is not there.
    // Both calls use one object, so a failed OnInitialize can be followed by another.
    EXPECT_EQ(none.OnInitialize(kDriverBase, "../Machine"), -50);
}

TEST(DriverData, SupportedPrinterByDeviceIdentifier)
{
    CSupportPrinterList list;
    ASSERT_EQ(list.OnInitializeWithDeviceID(kDriverBase, "LP-C800 Series"), 0);
    uint32_t attribute = 0;
    ASSERT_EQ(list.GetXIOAttribute(&attribute), 0);
    EXPECT_EQ(attribute, 0x11u);
    // Both overloads give one value in two forms. The text is its hexadecimal digits without a
    // prefix, so 0x11 reads "11" and not the decimal "17".
    std::string text;
    ASSERT_EQ(list.GetXIOAttribute(&text), 0);
    EXPECT_EQ(text, "11");
    CSupportPrinterList other;
    EXPECT_EQ(other.OnInitializeWithDeviceID(kDriverBase, "Unknown"), -50);
    // An empty name is told apart from an unknown one: -108 here, -50 for "Unknown" above.
    EXPECT_EQ(other.OnInitialize(kDriverBase, ""), -108);
}

TEST(DriverPreference, WrittenWithFoldersAndNoWriteAccessForOthers)
{
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/kv-job-pref-XXXXXX";
    const std::string root = mkdtemp(pattern);
    // None of these three levels exists yet, so writing the preference depends on all of them
    // being created.
    const std::string folder = root + "/a/b/DriverPreference";
    CDriverPreference preference;
    ASSERT_EQ(preference.OnInitialize("LP-C800", nullptr, false, folder.c_str()), 0);
    ASSERT_EQ(CPTKPDataManager::AddFontConfiguredInPreference(preference.GetTypeRef(),
                                                              "CQRVStRecentFontList", "Serif"),
              0);
    ASSERT_EQ(preference.WritePreferenceToFile(), 0);
    struct stat info {};
    ASSERT_EQ(stat(preference.GetFilePath().c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries and leaves the permissions
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Each created level is checked, since a correct mode on the innermost folder says nothing
    // about its parents.
    for (const std::string& made : {root + "/a", root + "/a/b", folder}) {
        ASSERT_EQ(stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << made;
    }
    EXPECT_EQ(preference.GetFilePath(), folder + "/com.kolva.print.LP-C800.dp.plist");

    CDriverPreference again;
    // A second object on the same name and folder has to find the font in the file, as nothing is
    // added to it here. This proves the round trip through the disk.
    ASSERT_EQ(again.OnInitialize("LP-C800", nullptr, false, folder.c_str()), 0);
    CFTypeRef fonts = CFDictionaryGetValue(again.GetTypeRef(), CFSTR("CQRVStRecentFontList"));
    // Must stop the test when the list is absent, because CFArrayGetCount cannot take a null
    // array.
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(fonts)), 1);

    // Never written through a link planted in its place.
    unlink(preference.GetFilePath().c_str());
    ASSERT_EQ(symlink("/tmp/kv-job-planted-target", preference.GetFilePath().c_str()), 0);
    EXPECT_EQ(again.WritePreferenceToFile(), -50);
    // A write that followed the link would have created its target, so the target must still be
    // absent. This relies on no file of that name being there before the test.
    EXPECT_NE(access("/tmp/kv-job-planted-target", F_OK), 0);

    // The name becomes part of the file name, so one with a path in it is refused with -50. A null
    // name gives -108.
    EXPECT_EQ(again.OnInitialize("../escape", nullptr, false, folder.c_str()), -50);
    EXPECT_EQ(again.OnInitialize(nullptr, nullptr, false, nullptr), -108);
    std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DriverPreference, LinksPlantedForItsFoldersAreRefusedAndNothingIsWrittenThrough)
{
    char pattern[] = "/tmp/kv-job-pref-link-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string elsewhere = root + "/elsewhere";
    // Mode 0700 differs on purpose from the 0755 that created folders get, so a permission change
    // made through a link would show in the check below.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // A link in place of the cache folder, and one in place of the preference folder itself.
    const struct {
        const char* why;
        // The link is planted at this path, and the folder is what the preference is given. In the
        // first case the link is the parent of the folder, in the second it is the folder itself.
        std::string link;
        std::string folder;
    } cases[] = {
        {"the cache folder", root + "/IJPrinter", root + "/IJPrinter/DriverPreference"},
        {"the preference folder", root + "/cache/DriverPreference",
         root + "/cache/DriverPreference"},
    };
    // The second case needs a real parent, so that only the last part of its path is a link.
    ASSERT_EQ(mkdir((root + "/cache").c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(symlink(elsewhere.c_str(), c.link.c_str()), 0);
        CDriverPreference preference;
        // Initialising succeeds even with the link in place; the refusal comes from the write.
        ASSERT_EQ(preference.OnInitialize("LP-C800", nullptr, false, c.folder.c_str()), 0);
        EXPECT_EQ(preference.WritePreferenceToFile(), -50);
        struct stat info {};
        ASSERT_EQ(stat(elsewhere.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "the link's target keeps its permissions";
        // Through the first link the preference folder would end up as elsewhere/DriverPreference.
        // Removing it is expected to fail because it was not made.
        EXPECT_EQ(rmdir((elsewhere + "/DriverPreference").c_str()), -1) << "nothing made there";
        // Frees the name again: the FIFO part below needs a real folder at the path of the second
        // link.
        EXPECT_EQ(unlink(c.link.c_str()), 0);
    }
    // A FIFO in place of the file is refused without waiting for a reader.
    const std::string folder = root + "/cache/DriverPreference";
    CDriverPreference preference;
    ASSERT_EQ(preference.OnInitialize("LP-C800", nullptr, false, folder.c_str()), 0);
    // This write has to succeed first. It creates the folder and the file, so the later -50 can
    // only come from the FIFO that takes the file's place.
    ASSERT_EQ(preference.WritePreferenceToFile(), 0);
    ASSERT_EQ(unlink(preference.GetFilePath().c_str()), 0);
    ASSERT_EQ(mkfifo(preference.GetFilePath().c_str(), 0644), 0);
    EXPECT_EQ(preference.WritePreferenceToFile(), -50);
    std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DriverPreference, RecentFontLists)
{
    struct FontCase {
        const char* why;
        // An empty vector means that the key is left out of the dictionary, not that an empty
        // array is stored.
        std::vector<const char*> before;
        const char* font;
        std::vector<std::string> after;
    };
    // The lists hold five names at most, newest first. Adding "F" to A to E puts it in front and
    // drops "E"; adding the known "C" to A, B, C moves it, so the length stays three. "@@" is
    // taken out of the list and not put back in front.
    const FontCase cases[] = {
        {"new font goes first", {"A", "B"}, "C", {"C", "A", "B"}},
        {"known font moves to the front", {"A", "B", "C"}, "C", {"C", "A", "B"}},
        {"a list of five loses its last", {"A", "B", "C", "D", "E"}, "F", {"F", "A", "B", "C", "D"}},
        {"the marker is removed, never added", {"A", "@@", "B"}, "@@", {"A", "B"}},
        {"empty list", {}, "A", {"A"}},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.why);
        CFMutableDictionaryRef preference = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        // Takes over the reference from the create call, so the loop has no release of its own for
        // the dictionary.
        job_test::Held held(preference);
        if (!c.before.empty()) {
            CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (const char* name : c.before) {
                CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
                CFArrayAppendValue(list, text);
                CFRelease(text);
            }
            CFDictionarySetValue(preference, CFSTR("CQRVTrRecentFontList"), list);
            CFRelease(list);
        }
        ASSERT_EQ(CPTKPDataManager::AddFontConfiguredInPreference(preference,
                                                                  "CQRVTrRecentFontList", c.font),
                  0);
        CFArrayRef list = static_cast<CFArrayRef>(
            CFDictionaryGetValue(preference, CFSTR("CQRVTrRecentFontList")));
        std::vector<std::string> got;
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            std::string name;
            job_cf::to_utf8(CFArrayGetValueAtIndex(list, i), &name);
            got.push_back(name);
        }
        EXPECT_EQ(got, c.after);
    }
}

TEST(JobHostID, FormatOfTheIdentifier)
{
    // The identifier is eight hexadecimal digits followed by sixteen zeros. Zero and values that
    // do not fit in 32 bits, of which 0x100000000 is the first, both give FFFFFFFF.
    EXPECT_EQ(CKJLJobInfo::FormatJobHostID(0), "FFFFFFFF0000000000000000");
    EXPECT_EQ(CKJLJobInfo::FormatJobHostID(0x1234ABCDull), "1234ABCD0000000000000000");
    EXPECT_EQ(CKJLJobInfo::FormatJobHostID(0x100000000ull), "FFFFFFFF0000000000000000");
    std::string id;
    ASSERT_EQ(CKJLJobInfo::GetJobHostID(&id), 0);
    // The test does not know the value for the machine it runs on, so only the length is fixed: 8
    // + 16 = 24 characters.
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(CKJLJobInfo::GetJobHostID(nullptr), -108);
}

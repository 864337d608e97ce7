// System version readers, the driver folder table, the shared cache folders, host and user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BaseTempRoot.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "OSVersion.h"
#include "UDriverType.h"
#include "UEnv.h"
#include "UKolvaCache.h"
#include "UPath.h"
#include "USystemConfiguration.h"

TEST(SystemVersion, StagedTreeIsModern)
{
    // Both readers cache, so what an earlier test left behind has to be dropped first. A version
    // is packed as major * 10000 + minor * 100 + patch: 10.15.7 gives 100000 + 1500 + 7 = 101507.
    BaseResetVersionCaches();
    EXPECT_EQ(UEnv::GetOSVersion(), 101507);
    EXPECT_EQ(OSVersion(), 101507);
    EXPECT_TRUE(UEnv::IsAboveOSVersion(kOSVersion10_13));
    EXPECT_TRUE(UDriverType::isInkjetPrinter2());
    EXPECT_FALSE(UDriverType::isQuorvex());
}

// The two readers treat bad input differently. UEnv is strict and answers 0 for unknown, while
// OSVersion falls back to 100900. That is also the true result for 10.9, so a caller of OSVersion
// cannot tell the two apart.
TEST(SystemVersion, BothReadersOnTheEdgeCases)
{
    struct VersionCase { const char* text; int32_t env; int32_t font; const char* why; };
    // Four major digits show that the first reader does not limit them: 1011 * 10000 + 2 * 100 =
    // 10110200. For major 0 it gives 15 * 100 = 1500, a low but valid number, while the font
    // reader falls back.
    const VersionCase kCases[] = {
        {"10.13.6", 101306, 101306, "both readers agree"},
        {"10.9", 100900, 100900, "no patch number"},
        {"10.100", 0, 100900, "a third digit in the minor part"},
        {"10.13.6.1", 0, 100900, "a third dot"},
        {"12.1", 120100, 120100, "a newer major number"},
        {"9.2", 90200, 100900, "the font reader needs two major digits"},
        {"10.7", 100700, 100700, "exactly 10.7"},
        {"10.13.", 0, 101300, "a final dot: the font reader allows it, the other needs a digit"},
        {"1011.2", 10110200, 100900, "four major digits"},
        {"10. 15 .7", 101507, 100900, "blanks are skipped by the first reader only"},
        {"10", 0, 100900, "no dot"},
        {"", 0, 100900, "empty"},
        {"10.x", 0, 100900, "a letter"},
        {"00.15", 1500, 100900, "major 0"},
    };
    for (const VersionCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // A new root for each row makes both readers start afresh. Rewriting the file inside one
        // root would not do, because OSVersion keeps its first result.
        BaseTempRoot root;
        root.WriteSystemVersion(c.text);
        EXPECT_EQ(UEnv::GetOSVersion(), c.env) << c.text;
        EXPECT_EQ(OSVersion(), c.font) << c.text;
        // The parsers get the same text directly and must agree with the readers, so a difference
        // points at the file reading and not at the parsing.
        EXPECT_EQ(UEnv::ParseVersion(c.text), c.env);
        EXPECT_EQ(OSVersionParse(c.text), c.font);
    }

    BaseTempRoot root;
    root.WriteSystemVersion("10.7");
    // The threshold itself counts as above: 10.7 passes for 100700 and fails for 100800.
    EXPECT_TRUE(UEnv::IsAboveOSVersion(100700));
    EXPECT_FALSE(UEnv::IsAboveOSVersion(100800));
}

TEST(SystemVersion, UnreadableGivesUnknownAndFallback)
{
    BaseTempRoot root;
    EXPECT_EQ(UEnv::GetOSVersion(), 0) << "no version file";
    EXPECT_EQ(OSVersion(), 100900);
    EXPECT_FALSE(UEnv::IsAboveOSVersion(kOSVersion10_3)) << "unknown is below every threshold";

    root.MakeFolder("/System/Library/CoreServices");
    BaseWriteFile(root.Dir() + "/System/Library/CoreServices/SystemVersion.plist", "garbage");
    // Without this reset OSVersion would answer from the first read, and the unreadable file would
    // not be tested at all.
    BaseResetVersionCaches();
    EXPECT_EQ(UEnv::GetOSVersion(), 0);
    EXPECT_EQ(OSVersion(), 100900);

    // The caches are left alone on purpose here: UEnv does not keep an unknown result and so finds
    // the new file, while OSVersion keeps even its fallback. A reset at this point would hide the
    // difference.
    root.WriteSystemVersion("10.15.7");
    EXPECT_EQ(UEnv::GetOSVersion(), 101507) << "read again while unknown";
    EXPECT_EQ(OSVersion(), 100900) << "the font reader's result stays cached";
}

// This test makes no root of its own, so the folders it names must be staged before it runs.
TEST(UPath, FolderTableInTheStagedTree)
{
    CCFURL url;
    ASSERT_EQ(UPath::GetPath(UPath::kDriverLibrariesFolder, nullptr, &url), 0);
    EXPECT_EQ(BasePathOf(url), "/Library/Printers/KOLVA/InkjetPrinter2/Libraries");
    ASSERT_EQ(UPath::GetPath(16, nullptr, &url), 0);
    EXPECT_EQ(BasePathOf(url), "/Library/Printers/KOLVA/InkjetPrinter2");
    // The second argument is the vendor name. Null and KOLVA are both accepted; any other name, as
    // below, is refused even for a folder that exists.
    ASSERT_EQ(UPath::GetPath(2, CFSTR("KOLVA"), &url), 0);
    EXPECT_EQ(BasePathOf(url), "/Library/Printers/KOLVA/InkjetPrinter2");
    ASSERT_EQ(UPath::GetPath(UPath::kSystemCachesFolder, nullptr, &url), 0);
    EXPECT_EQ(BasePathOf(url), "/Library/Caches");

    CCFString path;
    ASSERT_EQ(UPath::GetPath(11, nullptr, &path), 0);
    EXPECT_TRUE(path.IsEqual(CFSTR("/Library/Printers/KOLVA/QIOSupport")));

    EXPECT_EQ(UPath::GetPath(2000, nullptr, &url), -50) << "not in the table";
    EXPECT_EQ(UPath::GetPath(1, CFSTR("OTHER"), &url), -50) << "another vendor's folder";
    EXPECT_EQ(UPath::GetPath(18, nullptr, &url), -50) << "no KFN folder staged";
    // GetPath has a URL form and a string form, so the null needs the cast to pick one. A missing
    // output gives -108, unlike the -50 of a failed lookup.
    EXPECT_EQ(UPath::GetPath(17, nullptr, static_cast<CCFURL*>(nullptr)), -108);

    CCFString name;
    ASSERT_EQ(UPath::GetVendorFolderName(&name), 0);
    EXPECT_TRUE(name.IsEqual(CFSTR("KOLVA")));
    ASSERT_EQ(UPath::GetInkjetFolderName(&name), 0);
    EXPECT_TRUE(name.IsEqual(CFSTR("InkjetPrinter2")));
    EXPECT_EQ(UPath::GetVendorFolderName(nullptr), -108);
}

TEST(UPath, EveryLevelMustExist)
{
    BaseTempRoot root;
    // Only the vendor folder exists at first, so number 1 can be found while number 17, two levels
    // further down, cannot.
    root.MakeFolder("/Library/Printers/KOLVA");
    CCFURL url;
    EXPECT_EQ(UPath::GetPath(17, nullptr, &url), -50) << "KOLVA without InkjetPrinter2";
    EXPECT_FALSE(url.IsValid());
    ASSERT_EQ(UPath::GetPath(1, nullptr, &url), 0);
    root.MakeFolder("/Library/Printers/KOLVA/InkjetPrinter2/Libraries");
    // The file is empty because only its presence counts: the lookup succeeds for it and fails for
    // None.plist.
    BaseWriteFile(root.Dir() + "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/Lib.plist", "");
    ASSERT_EQ(UPath::GetPath(17, nullptr, &url), 0);
    CCFURL file;
    ASSERT_EQ(UPath::GetPathWithSubFile(17, nullptr, CFSTR("Lib.plist"), &file), 0);
    EXPECT_EQ(BasePathOf(file), "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/Lib.plist");
    EXPECT_EQ(UPath::GetPathWithSubFile(17, nullptr, CFSTR("None.plist"), &file), -50);
    EXPECT_EQ(UPath::GetPath(1009, nullptr, &url), -50) << "no /Library/Caches";
}

TEST(UKolvaCache, ChainIsMadeWithoutWorldWrite)
{
    BaseTempRoot root;
    CCFURL url;
    EXPECT_EQ(UKolvaCache::GetPrintCache(&url, true), -50) << "/Library/Caches must exist";
    root.MakeFolder("/Library/Caches");

    ASSERT_EQ(UKolvaCache::GetPrintCache(&url, false), -50)
        << "a missing level without create stops the chain";
    // With the usual umask the system would strip the write bits for others and hide a folder made
    // with too wide a mode. The umask belongs to the whole process, so it is put back before the
    // first assertion, which could leave the test early.
    const mode_t saved = ::umask(0);
    const OSStatus status = UKolvaCache::GetPrintCache(&url, true);
    ::umask(saved);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(BasePathOf(url), "/Library/Caches/Kolva/IJPrinter/PrintCache");
    for (const char* level : {"/Library/Caches/Kolva", "/Library/Caches/Kolva/IJPrinter",
                              "/Library/Caches/Kolva/IJPrinter/PrintCache"}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(BaseModeOf(root.Dir() + level), 0755) << "nobody else may write here";
    }
    ASSERT_EQ(UKolvaCache::GetPrintCache(&url, false), 0) << "now it exists";

    CCFURL log;
    // IJPrinter exists by now, so only the last level is missing. The mode of -1 below means that
    // the folder is not there.
    EXPECT_EQ(UKolvaCache::GetPDFToKQPPage2Log(&log), -50) << "the log folder is never made";
    EXPECT_EQ(BaseModeOf(root.Dir() + "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log"), -1);
    root.MakeFolder("/Library/Caches/Kolva/IJPrinter/pdftokqppage2log");
    ASSERT_EQ(UKolvaCache::GetPDFToKQPPage2Log(&log), 0);
    EXPECT_EQ(BasePathOf(log), "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log");

    CCFURL kolva;
    ASSERT_EQ(UKolvaCache::GetKolva(&kolva, false), 0);
    CCFURL missing;
    // This call reports a missing folder as 0, where GetPrintCache gives -50 for the same case.
    // Its callers must check IsValid before they use the URL.
    ASSERT_EQ(UKolvaCache::GetSubFolder(kolva, CFSTR("Absent"), &missing, false), 0);
    EXPECT_FALSE(missing.IsValid()) << "missing without create: 0 and an empty URL";
}

TEST(UKolvaCache, PlantedLinkIsRefused)
{
    BaseTempRoot root;
    root.MakeFolder("/Library/Caches");
    // The link leads to a real folder where the chain could be made without trouble, so the -50
    // can only come from noticing the link itself.
    BaseTempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.Dir().c_str(), (root.Dir() + "/Library/Caches/Kolva").c_str()),
              0);
    CCFURL url;
    EXPECT_EQ(UKolvaCache::GetPrintCache(&url, true), -50);
    EXPECT_EQ(BaseModeOf(elsewhere.Path("IJPrinter")), -1) << "nothing made behind the link";
}

TEST(UKolvaCache, ALevelOthersMayWriteIsRefused)
{
    // The caches may be a folder shared with others (the job's TMPDIR under a print server):
    // a level anyone else may write into could be swapped for a link under our feet.
    BaseTempRoot root;
    root.MakeFolder("/Library/Caches/Kolva");
    const std::string kolva = root.Dir() + "/Library/Caches/Kolva";
    CCFURL url;
    // The modes cover write access for group and others together, for the group alone and for
    // others alone; each is enough for a refusal. They are set with chmod, which the umask does
    // not touch.
    for (mode_t mode : {0777, 0775, 0757}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(kolva.c_str(), mode), 0);
        EXPECT_EQ(UKolvaCache::GetPrintCache(&url, true), -50);
        EXPECT_EQ(BaseModeOf(kolva + "/IJPrinter"), -1) << "nothing made inside it";
    }
    // The same folder is accepted once the extra write bits are gone, so the mode alone caused the
    // refusals above.
    ASSERT_EQ(::chmod(kolva.c_str(), 0755), 0);
    EXPECT_EQ(UKolvaCache::GetPrintCache(&url, true), 0);
}

TEST(USystemConfiguration, HostAndUser)
{
    CCFString name;
    ASSERT_EQ(USystemConfiguration::GetLocalHostName(&name), 0);
    EXPECT_FALSE(name.IsEmpty());
    uid_t uid = 12345;
    // The outputs after the name are optional: the last one is null here, and the call below
    // leaves them out. The name itself is required, and a null there gives -108.
    ASSERT_EQ(USystemConfiguration::GetUserName(&name, &uid, nullptr), 0);
    EXPECT_FALSE(name.IsEmpty());
    EXPECT_EQ(USystemConfiguration::GetLocalHostName(nullptr), -108);
    EXPECT_EQ(USystemConfiguration::GetUserName(nullptr), -108);
}

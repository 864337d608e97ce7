// The tiling-mark library binding, the ticket's resource bundle and the marks' working folders:
// the staged library binds by name and its answers come through; a missing library or name
// leaves the forwarders answering for themselves; the ticket is found only inside TMRes; the
// folders are private and never made through a planted link.
#include "CKVTilingMarkFramework.h"
#include "CTilingMarkResourceBundle.h"
#include "MarkFolders.h"

#include "BaseTempRoot.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CPTKPDataManager.h"
#include "JobTestSupport.h"
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The path without any root: TilingMarkRoot puts it behind its temporary root to build the bundle,
// and PathAndIdentifier expects GetPath to hand it back exactly as it stands here.
constexpr const char kFramework[] =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework";

// A temporary root whose driver library folder holds the given library as KVTilingMark (or
// nothing).
class TilingMarkRoot {
public:
    // The Libraries folder is made in both cases, so a null library stands for a driver folder
    // that exists but holds no framework, not for a driver that is absent altogether.
    explicit TilingMarkRoot(const char* library)
    {
        const std::string bundle = mRoot.Dir() + kFramework;
        mRoot.MakeFolder("/Library/Printers/KOLVA/InkjetPrinter2/Libraries");
        if (library != nullptr) {
            // Creates the bundle folder and Resources in one call; the copy and the plist below
            // both need their parent folder to exist.
            fs::create_directories(bundle + "/Resources");
            fs::copy_file(library, bundle + "/KVTilingMark");
            // CFBundleExecutable has to match the file name used in the copy above, because that
            // key is how Core Foundation finds a bundle's binary.
            BaseWriteFile(bundle + "/Resources/Info.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.kolva.test.NotTheLibrary"
                          "</string><key>CFBundleExecutable</key><string>KVTilingMark</string>"
                          "</dict></plist>\n");
        }
    }

private:
    // Held as a member so that the root lasts as long as this object. The tests declare it ahead
    // of the library object, so the library is destroyed first, while its files are still in
    // place.
    BaseTempRoot mRoot;
};

// Gives the absolute file path of a URL. A URL that has no file path, or one that does not fit
// 1024 bytes, gives an empty string, which then fails the comparison with the expected path.
std::string url_path(const CCFURL& url)
{
    char path[1024] = {};
    if (CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(url.GetTypeRef()), true,
                                         reinterpret_cast<UInt8*>(path), sizeof path) == 0) {
        return {};
    }
    return path;
}

}  // namespace

TEST(TilingMarkBinding, StagedLibraryBindsAndAnswersThrough)
{
    CKVTilingMarkFramework library;
    // An ASSERT, since every later check depends on bound names: without them the forwarders would
    // answer kNotBound and the failures below would say nothing about the library.
    ASSERT_EQ(library.OnInitialize(), 0);
    EXPECT_TRUE(library.IsBound());
    // The library's own codes come back unchanged: no ticket there is its 2000.
    EXPECT_EQ(library.alloc_TintBlock("/nonexistent/Ticket.plist"), 2000);
    library.release_TintBlock();
    // Runs after alloc failed and release was called, so 1000 is the library's answer to a null
    // configuration with no engine allocated.
    EXPECT_EQ(library.init_TintBlock(nullptr, nullptr), 1000) << "no configuration";
    _t_TBinfo info{};
    // Zero is also what the unbound forwarder returns in the next test, so this value alone does
    // not show that the call went through; the 2000 and 1000 above do.
    EXPECT_EQ(library.getImageInfo_TintBlock(&info), 0u) << "no engine";
    // The exact code is left open. It only has to differ from kNotBound, which proves that the
    // call was forwarded.
    EXPECT_NE(library.free_TintBlock(), CKVTilingMarkFramework::kNotBound);
}

TEST(TilingMarkBinding, MissingLibraryOrNameLeavesForwardersUnbound)
{
    {
        SCOPED_TRACE("no library in the driver's folder and none by identifier");
        // The empty root must be in place before OnInitialize runs, as that is when the library is
        // looked up.
        TilingMarkRoot root(nullptr);
        CKVTilingMarkFramework library;
        EXPECT_NE(library.OnInitialize(), 0);
        EXPECT_FALSE(library.IsBound());
        // Every forwarder that returns a status gives kNotBound here, while the two image queries
        // further down give 0, so a caller cannot tell an unbound library from an empty image by
        // those two alone.
        EXPECT_EQ(library.alloc_TintBlock("x"), CKVTilingMarkFramework::kNotBound);
        EXPECT_EQ(library.init_TintBlock(nullptr, nullptr), CKVTilingMarkFramework::kNotBound);
        EXPECT_EQ(library.start_TintBlock(), CKVTilingMarkFramework::kNotBound);
        EXPECT_EQ(library.run_TintBlock(nullptr), CKVTilingMarkFramework::kNotBound);
        EXPECT_EQ(library.free_TintBlock(), CKVTilingMarkFramework::kNotBound);
        EXPECT_EQ(library.drawTilingTrustMark(nullptr, nullptr),
                  CKVTilingMarkFramework::kNotBound);
        _t_TBinfo info{};
        EXPECT_EQ(library.getImageInfo_TintBlock(&info), 0u);
        EXPECT_EQ(library.getImageSize_TintBlock(), 0u);
        // This call and the release after it give no value to compare; the check is that they
        // return at all when no name is bound.
        library.drawTilingStampMark(nullptr, nullptr);   // nothing is called
        library.release_TintBlock();
    }
    {
        SCOPED_TRACE("a library without getMemorySize_TintBlock");
        TilingMarkRoot root(KV_TM_FIXTURE_NoMemorySize);
        CKVTilingMarkFramework library;
        // Binding walks the names in order and stops at the first one missing. The names already
        // found stay bound, so IsBound can be false while some forwarders still reach the library,
        // as the 55 below shows.
        EXPECT_EQ(library.OnInitialize(), -50);
        EXPECT_FALSE(library.IsBound());
        EXPECT_EQ(library.alloc_TintBlock("x"), 55) << "the names before it are bound";
        _t_TBinfo info{};
        EXPECT_EQ(library.getImageInfo_TintBlock(&info), 0u) << "the names after it are not";
    }
}

TEST(TilingMarkBinding, PathAndIdentifier)
{
    CCFString text;
    // A null output is refused with -108 by both getters, before anything else is asked of them.
    EXPECT_EQ(CKVTilingMarkFramework::GetIdentifier(nullptr), -108);
    EXPECT_EQ(CKVTilingMarkFramework::GetPath(nullptr), -108);
    ASSERT_EQ(CKVTilingMarkFramework::GetPath(&text), 0);
    char path[1024] = {};
    ASSERT_EQ(text.GetCString(path, kCFStringEncodingUTF8, sizeof path), 0);
    // The answer carries no root in front, so code that opens the bundle has to add the root
    // itself.
    EXPECT_STREQ(path, kFramework);
}

TEST(TilingMarkResourceBundle, TicketOnlyInsideTMRes)
{
    struct Case {
        const char* why;
        const char* name;   // "TMResBundleName"; null: the setting is missing
        // Expected status of OnInitialize. The value -1 is a marker of this table for "some error,
        // whichever"; the other values are compared exactly.
        OSStatus open;
    };
    // The "../TMRes/" name leads straight back to the staged bundle, so its -50 comes from the
    // shape of the name and not from a missing file. A bundle that does not exist gives the same
    // -50, so the status does not tell the two apart.
    const Case cases[] = {
        {"the staged bundle", "KVTilingMarkResource.bundle", 0},
        {"no such bundle", "Missing.bundle", -50},
        {"a name that climbs out of TMRes", "../TMRes/KVTilingMarkResource.bundle", -50},
        {"a name with a folder in it", "x/../KVTilingMarkResource.bundle", -50},
        {"the folder itself", ".", -50},
        {"an empty name", "", -50},
        {"the setting is missing", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        job_test::Held setting(job_test::MakeSetting({}));
        // The setting is changed through a mutable copy; the capacity of 0 means no limit on the
        // keys added below.
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, setting.dict());
        CFDictionarySetValue(copy, CFSTR("KVIJDriverBasePath"),
                             CFSTR("/Library/Printers/KOLVA/InkjetPrinter2"));
        if (c.name != nullptr) {
            CFStringRef name = CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8);
            CFDictionarySetValue(copy, CFSTR("TMResBundleName"), name);
            CFRelease(name);
        } else {
            // Removing the key makes the case hold even if MakeSetting supplied a bundle name of
            // its own.
            CFDictionaryRemoveValue(copy, CFSTR("TMResBundleName"));
        }
        job_test::Held held(copy);
        CPTKPDataManager data;
        ASSERT_EQ(data.InitializeForTesting(held.dict(), 1), 0);
        CTilingMarkResourceBundle bundle;
        const OSStatus status = bundle.OnInitialize(data.GetSettingManager());
        if (c.open == -1) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, c.open);
        }
        CCFURL ticket;
        // Returns 0 even when OnInitialize failed above. A caller must therefore test the URL with
        // IsValid and cannot rely on this status.
        EXPECT_EQ(bundle.GetTMResourceURL(&ticket), 0);
        if (status == 0) {
            EXPECT_EQ(url_path(ticket), "/Library/Printers/KOLVA/InkjetPrinter2/TMRes/"
                                        "KVTilingMarkResource.bundle/Contents/Resources/"
                                        "Ticket.plist");
        } else {
            EXPECT_FALSE(ticket.IsValid()) << "a bundle never made leaves the URL empty";
        }
    }
    // A fresh object, so that the two null checks do not lean on what the loop set up.
    CTilingMarkResourceBundle bundle;
    EXPECT_EQ(bundle.OnInitialize(nullptr), -108);
    EXPECT_EQ(bundle.GetTMResourceURL(nullptr), -108);
}

TEST(MarkFolders, DirectoryCreateMakesPrivateLevelsAndStopsAtLinks)
{
    BaseTempDir dir;
    const std::string deep = dir.Path("KOLVALaser/Stampmarks/backup");
    // The result says whether anything was made and is not a count: three new levels give 1.
    EXPECT_EQ(checkDirectoryCreate(deep.c_str()), 1) << "three levels made";
    for (const char* level :
         {"KOLVALaser", "KOLVALaser/Stampmarks", "KOLVALaser/Stampmarks/backup"}) {
        // Each level is checked, not just the last: an upper level open to others would let them
        // replace what lies below it.
        EXPECT_EQ(BaseModeOf(dir.Path(level)), 0700) << level;
    }
    // Zero covers both "already there" and the refusals further down, so a caller cannot take it
    // as success or as failure without looking at the disk.
    EXPECT_EQ(checkDirectoryCreate(deep.c_str()), 0) << "all levels exist: nothing made";
    EXPECT_EQ(checkDirectoryCreate((deep + "/").c_str()), 0) << "a trailing slash changes nothing";

    // A link planted where a level belongs is not followed.
    BaseTempDir elsewhere;
    // The link leads to a real, writable folder. Had it been followed, "inside" would have been
    // created there, which the existence check two lines down would catch; the 0 alone would not
    // prove it.
    ASSERT_EQ(::symlink(elsewhere.Dir().c_str(), dir.Path("planted").c_str()), 0);
    EXPECT_EQ(checkDirectoryCreate(dir.Path("planted/inside").c_str()), 0);
    EXPECT_FALSE(fs::exists(elsewhere.Path("inside")));

    EXPECT_EQ(checkDirectoryCreate(("/" + std::string(300, 'a')).c_str()), 0) << "too long";
    EXPECT_EQ(checkDirectoryCreate("relative/path"), 0);
    EXPECT_EQ(checkDirectoryCreate(nullptr), 0);
}

TEST(MarkFolders, CachesDirIsPrivateAndRefusesLinksAndClimbing)
{
    BaseTempRoot root;
    // Only the caches folder is made by hand. Kolva, IJPrinter and the named level are left for
    // the function to create.
    root.MakeFolder("/Library/Caches");
    char path[256];
    // Here 0 means success, unlike checkDirectoryCreate, where 0 can also mean a refusal.
    ASSERT_EQ(checkCachesDirWithCreate("PrintCache", nullptr, path, sizeof path), 0);
    EXPECT_STREQ(path, "/Library/Caches/Kolva/IJPrinter/PrintCache");
    // The path comes back without the root, so the test adds the root to reach the folder on disk.
    EXPECT_EQ(BaseModeOf(root.Dir() + path), 0700);
    EXPECT_EQ(BaseModeOf(root.Dir() + "/Library/Caches/Kolva"), 0700);
    // The second name is a level below the first. With both names null, as in the call after this,
    // the answer is the common folder itself.
    ASSERT_EQ(checkCachesDirWithCreate("PrintCache", "Second", path, sizeof path), 0);
    EXPECT_STREQ(path, "/Library/Caches/Kolva/IJPrinter/PrintCache/Second");
    ASSERT_EQ(checkCachesDirWithCreate(nullptr, nullptr, path, sizeof path), 0);
    EXPECT_STREQ(path, "/Library/Caches/Kolva/IJPrinter");

    EXPECT_EQ(checkCachesDirWithCreate("../../Elsewhere", nullptr, path, sizeof path), -50);
    // A refusal empties the buffer, so the path of the earlier successful call cannot be used by
    // mistake.
    EXPECT_STREQ(path, "");
    EXPECT_EQ(checkCachesDirWithCreate("a/b", nullptr, path, sizeof path), -50);
    // The path needs 42 characters and a terminating null, so 20 bytes cannot hold it. It is
    // refused whole and never cut short, as a cut path would name another folder.
    EXPECT_EQ(checkCachesDirWithCreate("PrintCache", nullptr, path, 20), -50) << "no room";
    EXPECT_STREQ(path, "");

    BaseTempDir elsewhere;
    // The parent folders exist from the calls above, so the link is the only thing wrong with this
    // level.
    ASSERT_EQ(::symlink(elsewhere.Dir().c_str(),
                        (root.Dir() + "/Library/Caches/Kolva/IJPrinter/Planted").c_str()),
              0);
    EXPECT_EQ(checkCachesDirWithCreate("Planted", nullptr, path, sizeof path), -50);

    // The caches may be a folder shared with others: a level that others may write into could
    // be swapped for a link under the filter's feet, so it is refused like a link.
    const std::string shared = root.Dir() + "/Library/Caches/Kolva/IJPrinter/Shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod is needed to get exactly 0777.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_EQ(checkCachesDirWithCreate("Shared", nullptr, path, sizeof path), -50);
    // The same folder is accepted once its mode is 0700 again, which shows that the mode alone
    // caused the refusal.
    ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
    EXPECT_EQ(checkCachesDirWithCreate("Shared", nullptr, path, sizeof path), 0);
    // Shared itself is private now, so the next refusal can only come from the level above it: the
    // upper levels are checked on every call, even when they already exist.
    ASSERT_EQ(::chmod((root.Dir() + "/Library/Caches/Kolva").c_str(), 0770), 0);
    EXPECT_EQ(checkCachesDirWithCreate("Shared", nullptr, path, sizeof path), -50)
        << "an upper level open to the group";
    ASSERT_EQ(::chmod((root.Dir() + "/Library/Caches/Kolva").c_str(), 0700), 0);
}

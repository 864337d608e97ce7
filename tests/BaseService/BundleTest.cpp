// URLs, the file-system helpers and bundles with entry points fetched by name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BaseTempRoot.h"
#include "CCFBundle.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "UFileManager.h"

namespace {

// The tests load real code from this path, so the fixture bundle has to be in place before they
// run.
constexpr const char* kFixturePath = "/Library/Printers/KOLVA/Test/BaseFixture.bundle";

} // namespace

TEST(CCFURL, PathsAndComponents)
{
    BaseURL file("/a/b/c.txt");
    CCFString part;
    ASSERT_EQ(file.CopyLastPathComponent(&part), 0);
    EXPECT_TRUE(part.IsEqual(CFSTR("c.txt")));
    // The same string receives both results, so a copy has to replace what the previous one left
    // in it.
    ASSERT_EQ(file.CopyPathExtension(&part), 0);
    EXPECT_TRUE(part.IsEqual(CFSTR("txt")));
    BaseURL bare("/a/b/noext");
    EXPECT_EQ(bare.CopyPathExtension(&part), -50) << "empty afterwards";

    CCFURL parent;
    ASSERT_EQ(UFileManager::GetParentFolder(file, &parent), 0);
    EXPECT_EQ(BasePathOf(parent), "/a/b");

    BaseURL base("/Library/Printers");
    CCFURL joined;
    // A relative path is resolved against the base URL, and the result reads back as one full
    // path.
    ASSERT_EQ(joined.CreateFromFileSystem(CFSTR("KOLVA/x"), base, false), 0);
    EXPECT_EQ(BasePathOf(joined), "/Library/Printers/KOLVA/x");

    // The path has 25 characters and needs 26 bytes with its terminator, so 8 bytes must be
    // refused while 64 are enough.
    UInt8 small[8];
    EXPECT_EQ(joined.GetFileSystemRepresentation(small, sizeof small), -50) << "does not fit";
    UInt8 room[64];
    ASSERT_EQ(joined.GetFileSystemRepresentation(room, sizeof room), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(room), "/Library/Printers/KOLVA/x");
    CCFString text;
    ASSERT_EQ(text.Create("/Library/Printers/KOLVA/x"), 0);
    FilePath full;
    ASSERT_EQ(text.GetFullPath(&full), 0);
    EXPECT_STREQ(full, "/Library/Printers/KOLVA/x");
    CCFURL absolute;
    ASSERT_EQ(absolute.CreateAbsoluteURL(joined), 0);
    EXPECT_EQ(BasePathOf(absolute), "/Library/Printers/KOLVA/x");

    // A URL that was never created and a null path both have to end in an error code.
    CCFURL empty;
    EXPECT_EQ(empty.GetFileSystemRepresentation(room, sizeof room), -50);
    EXPECT_EQ(empty.CreateFromFileSystem(nullptr, nullptr, false), -50);
}

TEST(UFileManager, CreatesWithFixedPermissions)
{
    BaseTempDir dir;
    BaseURL folder(dir.Dir());
    // The requested mode must win over the mask: under 077 a plain mkdir with 0755 would leave
    // 0700, so getting 0755 each time shows that the mask has no say.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const mode_t saved = ::umask(mask);
        // The mask is printed in decimal, so the folders are called made0, made18 and made63; the
        // check after the loop relies on made0.
        const std::string name = "made" + std::to_string(mask);
        CFStringRef text =
            CFStringCreateWithCString(kCFAllocatorDefault, name.c_str(), kCFStringEncodingUTF8);
        CCFURL made;
        const OSStatus status = UFileManager::CreateFolder(folder, text, &made);
        // umask can only be read by setting it, so this call both restores the test's own mask and
        // reveals the one CreateFolder left behind. It comes before the assertions, since a
        // failing ASSERT returns at once and would leave the changed mask to later tests.
        const mode_t after = ::umask(saved);
        CFRelease(text);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(after, mask) << "the process mask is restored";
        EXPECT_EQ(BaseModeOf(dir.Path(name)), 0755);
        EXPECT_TRUE(UFileManager::IsFolder(made));
    }
    EXPECT_EQ(UFileManager::CreateFolder(folder, CFSTR("made0"), nullptr), -50) << "exists";

    // With an empty mask nothing is stripped from the mode, so the 0644 below must come from
    // CreateFile itself.
    const mode_t saved = ::umask(0);
    CCFURL file;
    const OSStatus status = UFileManager::CreateFile(folder, CFSTR("new.txt"), &file);
    ::umask(saved);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(BaseModeOf(dir.Path("new.txt")), 0644);
    EXPECT_FALSE(UFileManager::IsFolder(file));
    // The content is there to show that a second CreateFile under the same name fails without
    // truncating the file.
    BaseWriteFile(dir.Path("new.txt"), "content");
    EXPECT_EQ(UFileManager::CreateFile(folder, CFSTR("new.txt"), &file), -50);
    EXPECT_EQ(BaseReadFile(dir.Path("new.txt")), "content") << "left as it was";

    ASSERT_EQ(UFileManager::SetPermission(file, 0600), 0);
    EXPECT_EQ(BaseModeOf(dir.Path("new.txt")), 0600);
    EXPECT_TRUE(UFileManager::IsExist(folder, CFSTR("new.txt")));
    CCFURL sub;
    EXPECT_EQ(UFileManager::GetSubFile(folder, CFSTR("absent"), &sub, false), -50);
    ASSERT_EQ(UFileManager::GetSubFile(folder, CFSTR("new.txt"), &sub, false), 0);
    ASSERT_EQ(UFileManager::DeleteFile(sub), 0);
    EXPECT_FALSE(UFileManager::IsExist(sub));
    // Deleting is not repeatable: once the file is gone, the same call reports an error.
    EXPECT_EQ(UFileManager::DeleteFile(sub), -50);

    CCFURL path;
    CCFString text;
    text.SetStringEncoding(kCFStringEncodingUTF8);
    ASSERT_EQ(text.Create(dir.Path("absent").c_str()), 0);
    // The last argument decides whether the path must exist. Nothing called "absent" was ever
    // created, so true fails, while false still yields a URL.
    EXPECT_EQ(UFileManager::PathToURL(text, &path, true), -50);
    EXPECT_FALSE(path.IsValid()) << "untouched";
    EXPECT_EQ(UFileManager::PathToURL(text, &path, false), 0);
}

TEST(UFileManager, EmptiesFoldersWithoutFollowingLinks)
{
    BaseTempDir dir;
    ::mkdir(dir.Path("victim").c_str(), 0755);
    ::mkdir(dir.Path("victim/deep").c_str(), 0755);
    // The link targets lie beside the cache folder, not in it, so they can only be reached by
    // following a link.
    BaseWriteFile(dir.Path("victim/deep/keep.txt"), "precious");
    BaseWriteFile(dir.Path("outside.txt"), "precious");

    ::mkdir(dir.Path("cache").c_str(), 0755);
    ::mkdir(dir.Path("cache/sub").c_str(), 0755);
    ::mkdir(dir.Path("cache/sub/subsub").c_str(), 0755);
    BaseWriteFile(dir.Path("cache/a.txt"), "a");
    BaseWriteFile(dir.Path("cache/sub/b.txt"), "b");
    BaseWriteFile(dir.Path("cache/sub/subsub/c.txt"), "c");
    // The links cover a folder at the top level, a file one level down and a target that does not
    // exist. Each has to be removed as an entry of its own, whatever it points to.
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), dir.Path("cache/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("outside.txt").c_str(), dir.Path("cache/sub/link-to-file").c_str()),
              0);
    ASSERT_EQ(::symlink("/nonexistent", dir.Path("cache/dangling").c_str()), 0);

    BaseURL cache(dir.Path("cache"));
    ASSERT_EQ(UFileManager::DeleteFolderContent(cache), 0);
    EXPECT_EQ(BaseModeOf(dir.Path("cache")), 0755) << "the folder itself stays";
    // A folder can only be removed once it is empty, so the missing "sub" shows that the deletion
    // went down through "subsub" and the link to a file first.
    EXPECT_EQ(BaseModeOf(dir.Path("cache/sub")), -1);
    EXPECT_EQ(BaseModeOf(dir.Path("cache/link-to-folder")), -1) << "the link itself is removed";
    EXPECT_EQ(BaseModeOf(dir.Path("cache/dangling")), -1);
    EXPECT_EQ(BaseReadFile(dir.Path("victim/deep/keep.txt")), "precious")
        << "nothing behind a link is touched";
    EXPECT_EQ(BaseReadFile(dir.Path("outside.txt")), "precious");

    EXPECT_EQ(UFileManager::DeleteFolderContent(cache), 0) << "an empty folder";

    // The folder passed in gets the same care as its entries: following this link would empty
    // "victim".
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), dir.Path("cache-link").c_str()), 0);
    EXPECT_EQ(UFileManager::DeleteFolderContent(BaseURL(dir.Path("cache-link"))), -50)
        << "a link in place of the folder is refused";
    EXPECT_EQ(BaseReadFile(dir.Path("victim/deep/keep.txt")), "precious");
    EXPECT_EQ(UFileManager::DeleteFolderContent(BaseURL(dir.Path("none"))), -50);
}

TEST(CCFBundle, FoundByIdentifierAndByPath)
{
    CCFBundle byID;
    ASSERT_EQ(byID.CreateByID(CFSTR("com.kolva.test.BaseFixture")), 0);
    // The wrapper already holds a bundle here, and a failed lookup must drop it instead of leaving
    // the old one in use.
    EXPECT_EQ(byID.CreateByID(CFSTR("com.kolva.test.NoSuchBundle")), -50);
    EXPECT_FALSE(byID.IsValid());

    CCFBundle byPath;
    CCFString path;
    ASSERT_EQ(path.Create(kFixturePath), 0);
    CCFURL url;
    ASSERT_EQ(url.CreateFromFileSystem(path, nullptr, true), 0);
    ASSERT_EQ(byPath.Create(url), 0);
    ASSERT_EQ(byPath.Load(), 0);
    EXPECT_TRUE(byPath.IsLoaded());

    void* entry = nullptr;
    ASSERT_EQ(byPath.GetFunction(CFSTR("BaseFixtureAdd"), &entry), 0);
    ASSERT_NE(entry, nullptr);
    // The lookup yields an untyped address, so the cast must match the function's real signature;
    // the compiler cannot check it.
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(entry)(40, 2), 42);

    // Any non-null address serves here; it makes the null found afterwards proof that the failed
    // call wrote to the pointer.
    entry = &path;
    EXPECT_EQ(byPath.GetFunction(CFSTR("NoSuchFunction"), &entry), -50);
    EXPECT_EQ(entry, nullptr) << "the out pointer is cleared";

    void* data = nullptr;
    // For data the result is the address of the variable, not its value, hence the dereference
    // below.
    ASSERT_EQ(byPath.GetData(CFSTR("gBaseFixtureValue"), &data), 0);
    EXPECT_EQ(*static_cast<int*>(data), 1234);
    EXPECT_EQ(byPath.GetData(CFSTR("gNoSuchValue"), &data), -50);

    CCFURL resources;
    ASSERT_EQ(byPath.CopyResourcesDirectoryURL(&resources), 0);
    EXPECT_TRUE(UFileManager::IsExist(resources, CFSTR("BaseFixture.txt")));

    EXPECT_EQ(byPath.OpenBundleResourceMap(), -50) << "no resource maps on current systems";
    // Neither call returns a result to check; they only have to be harmless after the failed open.
    byPath.CloseBundleResourceMap();
    byPath.UseBundleResource();
}

TEST(CCFBundle, EntryPointsOutliveTheWrapper)
{
    // Declared outside the block so that the address survives the wrapper. Calling it at the end
    // works only if the wrapper's destructor does not unload the code.
    void* entry = nullptr;
    {
        CCFBundle bundle;
        ASSERT_EQ(bundle.CreateByID(CFSTR("com.kolva.test.BaseFixture")), 0);
        ASSERT_EQ(bundle.GetFunction(CFSTR("BaseFixtureAdd"), &entry), 0);
    }
    // This lookup follows the Core Foundation Get rule: the reference is not owned, so it is not
    // released here.
    CFBundleRef found = CFBundleGetBundleWithIdentifier(CFSTR("com.kolva.test.BaseFixture"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(found)) << "the bundle stays loaded";
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(entry)(1, 2), 3);
}

TEST(FrameworkLoading, ByPathAndByURLText)
{
    // The variable's own address serves as a recognisable non-null marker and is only compared,
    // never used as a bundle.
    CFBundleRef bundle = reinterpret_cast<CFBundleRef>(&bundle);
    EXPECT_EQ(LoadFrameworkBundle(&bundle, CFSTR("/Library/Printers/KOLVA/Test/None.bundle")),
              -50);
    EXPECT_EQ(bundle, reinterpret_cast<CFBundleRef>(&bundle)) << "untouched on failure";

    CCFString path;
    ASSERT_EQ(path.Create(kFixturePath), 0);
    bundle = nullptr;
    ASSERT_EQ(LoadFrameworkBundle(&bundle, path), 0);
    ASSERT_NE(bundle, nullptr);
    void* entry = CFBundleGetFunctionPointerForName(bundle, CFSTR("BaseFixtureAdd"));
    ASSERT_NE(entry, nullptr) << "fetching an entry point loads the code";
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(entry)(2, 2), 4);
    // On success the caller owns the bundle and has to release it.
    CFRelease(bundle);

    // The same marker, but the opposite rule: this loader sets the pointer to null on failure and
    // reports -4960 instead of -50.
    CFBundleRef loaded = reinterpret_cast<CFBundleRef>(&loaded);
    EXPECT_EQ(LoadFrameworkBundlePathAndName(CFSTR("/Library/Printers/KOLVA"), &loaded), -4960)
        << "a folder that is no loadable bundle";
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(LoadFrameworkBundlePathAndName(CFSTR("/Library/Printers/KOLVA/None.bundle"), &loaded),
              -4960);
    EXPECT_EQ(loaded, nullptr);

    ASSERT_EQ(LoadFrameworkBundlePathAndName(path, &loaded), 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(loaded));
    CFRelease(loaded);
    // Unloading a null bundle counts as success, so callers need no check of their own.
    EXPECT_EQ(UnloadFrameworkBundle(nullptr), 0);
}

// The branches for systems before 10.7 (and before 10.13 for text): the legacy folder walk,
// memory handles and resource files, chosen by the version in the root tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "BaseTempRoot.h"
#include "CCFData.h"
#include "CCFMutableString.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "CFSRefIterator.h"
#include "StCurResFile.h"
#include "StHandleBlock.h"
#include "StHandleLocker.h"
#include "StPointerBlock.h"
#include "UEnv.h"
#include "UFSRef.h"
#include "UFileManager.h"

namespace {

std::string NameOf(CCFURL& url)
{
    CCFString name;
    char buffer[256];
    // The name is read only if it could be copied. On failure the placeholder lands in the set of
    // names and shows up as a mismatch there.
    if (url.CopyLastPathComponent(&name) != 0 ||
        name.GetCString(buffer, kCFStringEncodingUTF8, sizeof buffer) != 0) {
        return "<none>";
    }
    return buffer;
}

std::set<std::string> Walk(const std::string& folder, const SFileIterateFilter* filter)
{
    // A set, so that the tests do not depend on the order in which the walk delivers items.
    std::set<std::string> names;
    BaseURL url(folder);
    FSRef root;
    if (url.GetFSRef(&root) != 0) {
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // the walk skipped, as there is no folder to start from.
        ADD_FAILURE() << "no reference for " << folder;
        return names;
    }
    CFSRefIterator iterator;
    EXPECT_EQ(iterator.CreateIterator(root, filter), 0);
    CCFURL item;
    while (iterator.Next(&item)) {
        names.insert(NameOf(item));
    }
    return names;
}

} // namespace

TEST(Legacy, FolderWalkFilters)
{
    BaseTempDir dir;
    ::mkdir(dir.Path("Sub").c_str(), 0755);
    ::mkdir(dir.Path(".hiddenDir").c_str(), 0755);
    BaseWriteFile(dir.Path("a.plist"), "");
    BaseWriteFile(dir.Path("B.PLIST"), "");
    BaseWriteFile(dir.Path("c.txt"), "");
    BaseWriteFile(dir.Path(".hidden.plist"), "");

    // The extension test works on its own: with flags 0 it leaves three of the six items, the
    // hidden one included, and both folders drop out because they lack the extension.
    struct WalkCase { SInt32 flags; CFStringRef extension; std::set<std::string> want; const char* why; };
    const WalkCase kCases[] = {
        {0, nullptr, {"Sub", ".hiddenDir", "a.plist", "B.PLIST", "c.txt", ".hidden.plist"},
         "flags 0 accept everything"},
        {SFileIterateFilter::kAcceptFolders, nullptr, {"Sub", ".hiddenDir"}, "folders only"},
        {SFileIterateFilter::kAcceptFiles | SFileIterateFilter::kRejectInvisible, nullptr,
         {"a.plist", "B.PLIST", "c.txt"}, "visible files"},
        {0, CFSTR("plist"), {"a.plist", "B.PLIST", ".hidden.plist"}, "extension without case"},
    };
    for (const WalkCase& c : kCases) {
        SCOPED_TRACE(c.why);
        SFileIterateFilter filter;
        filter.flags = c.flags;
        filter.extension = c.extension;
        EXPECT_EQ(Walk(dir.Dir(), &filter), c.want);
    }
    EXPECT_EQ(Walk(dir.Dir(), nullptr).size(), 6u) << "no filter passes everything";

    SFileIterateFilter typed;
    typed.type = 0x54455854;  // TEXT
    EXPECT_TRUE(Walk(dir.Dir(), &typed).empty()) << "no item carries that type here";

    FSRef ref;
    CFSRefIterator iterator(BaseURL(dir.Path("Sub")));
    // Filled with a pattern first, so the comparison with an emptied reference proves that Next
    // wrote to it even though it returned false.
    std::memset(&ref, 0xAB, sizeof ref);
    EXPECT_FALSE(iterator.Next(&ref, nullptr, nullptr)) << "an empty folder";
    FSRef zero;
    UFSRef::SetEmpty(&zero);
    EXPECT_EQ(std::memcmp(&ref, &zero, sizeof ref), 0) << "the end empties the reference";

    BaseURL file(dir.Path("c.txt"));
    ASSERT_EQ(file.GetFSRef(&ref), 0);
    CCFString name;
    ASSERT_EQ(UFSRef::GetFileName(ref, &name), 0);
    EXPECT_TRUE(name.IsEqual(CFSTR("c.txt")));
    // A constructor has no status to return, so this one reports a missing folder by throwing.
    try {
        CFSRefIterator missing(BaseURL(dir.Path("none")));
        ADD_FAILURE() << "a missing folder must throw";
    } catch (const CException& e) {
        EXPECT_NE(e.GetErrorCode(), 0);
    }
}

TEST(Legacy, EmptyingUsesTheOldWalkBelow10_7)
{
    BaseTempRoot root;
    root.WriteSystemVersion("10.6.8");
    // Stops the test if the version written above did not take effect; the newer branch would
    // otherwise be tested under the wrong name.
    ASSERT_FALSE(UEnv::IsAboveOSVersion(kOSVersion10_7));

    BaseTempDir dir;
    ::mkdir(dir.Path("victim").c_str(), 0755);
    BaseWriteFile(dir.Path("victim/keep.txt"), "precious");
    ::mkdir(dir.Path("cache").c_str(), 0755);
    ::mkdir(dir.Path("cache/sub").c_str(), 0755);
    // The subfolder is not empty, so its content has to go before the folder itself can be
    // removed.
    BaseWriteFile(dir.Path("cache/sub/b.txt"), "b");
    BaseWriteFile(dir.Path("cache/.dot"), "d");
    // The link leads out of the folder being emptied. The walk must remove the link and not
    // descend through it, and the surviving keep.txt is the proof.
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), dir.Path("cache/link").c_str()), 0);

    ASSERT_EQ(UFileManager::DeleteFolderContent(BaseURL(dir.Path("cache"))), 0);
    EXPECT_EQ(BaseModeOf(dir.Path("cache/sub")), -1);
    EXPECT_EQ(BaseModeOf(dir.Path("cache/.dot")), -1);
    EXPECT_EQ(BaseModeOf(dir.Path("cache/link")), -1);
    EXPECT_EQ(BaseReadFile(dir.Path("victim/keep.txt")), "precious");
}

TEST(Legacy, HandlesAndResourceFiles)
{
    CCFData data;
    // Shared by all the handle steps below and disposed by the StHandleBlock, so nothing after
    // that block may use it.
    Handle handle = NewHandleClear(6);
    ASSERT_NE(handle, nullptr);
    std::memcpy(*handle, "handle", 6);
    // Comes before the older version is set up, so the same call is tried on both sides of the
    // version check.
    EXPECT_EQ(data.CreateData(handle), -50) << "refused on current systems";
    {
        BaseTempRoot root;
        root.WriteSystemVersion("10.6.8");
        ASSERT_EQ(data.CreateData(handle), 0);
        EXPECT_EQ(data.GetLength(), 6);
        EXPECT_EQ(std::memcmp(data.GetBytePtr(), "handle", 6), 0);
        // Bit 0x80 of the handle state is the lock bit.
        EXPECT_EQ(HGetState(handle) & 0x80, 0) << "unlocked again after the copy";

        Ptr block = NewPtrClear(3);
        // This object does not own the block: the test disposes of it by hand while the object is
        // still in scope.
        StPointerBlock pointer(block);
        EXPECT_EQ(pointer.GetPtrSize(), 3);
        ASSERT_EQ(data.CreateData(pointer), 0);
        EXPECT_EQ(data.GetLength(), 3);
        DisposePtr(block);
    }
    {
        StHandleLocker lock(handle);
        EXPECT_NE(HGetState(handle) & 0x80, 0);
        {
            StHandleLocker again(handle);  // already locked: leaves the lock to the first
        }
        // Had the inner locker unlocked on leaving, the memory could move while the outer one
        // still counts on it.
        EXPECT_NE(HGetState(handle) & 0x80, 0);
    }
    EXPECT_EQ(HGetState(handle) & 0x80, 0);
    {
        // Passing true hands the handle over, unlike the lockers above, which leave it to the
        // test.
        StHandleBlock holder(handle, true);
        EXPECT_EQ(holder.GetHandleSize(), 6);
        EXPECT_EQ(holder.GetPtr(), *handle);
    }  // disposed here (ASan builds check it)

    // Saved to show that the outer object puts the earlier file back when its scope ends.
    const ResFileRefNum before = CurResFile();
    {
        StCurResFile use(7, true);
        EXPECT_EQ(CurResFile(), 7);
        {
            StCurResFile keep(-1, true);
            EXPECT_EQ(CurResFile(), 7) << "-1 keeps the current file";
        }
    }
    EXPECT_EQ(CurResFile(), before);
}

TEST(Legacy, TextEncodingBefore10_13)
{
    // Done first so that this half does not work from a version left behind by an earlier test.
    BaseResetVersionCaches();
    CCFMutableString modern;
    modern.SetStringEncoding(kCFStringEncodingUTF8);
    ASSERT_EQ(modern.Create("caf\xC3\xA9"), 0);
    EXPECT_TRUE(modern.IsEqual(CFSTR("caf\xC3\xA9"))) << "the wrapper's encoding from 10.13";

    BaseTempRoot root;
    root.WriteSystemVersion("10.12.6");
    CCFMutableString old;
    old.SetStringEncoding(kCFStringEncodingUTF8);
    // Byte 0x8E is the accented letter in Mac Roman and not valid UTF-8 by itself, so the match
    // shows that the UTF-8 setting above was not used.
    ASSERT_EQ(old.Create("caf\x8E"), 0);
    EXPECT_TRUE(old.IsEqual(CFSTR("caf\xC3\xA9"))) << "the application encoding before";
}

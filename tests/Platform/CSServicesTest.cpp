// The legacy file, memory and resource calls, and the configuration store's answers.
#include <CoreServices/CoreServices.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <CoreFoundation/KVCFRuntime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string utf8(CFStringRef str)
{
    char buffer[1024];
    if (str == nullptr || !CFStringGetCString(str, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
        return "<none>";
    }
    return buffer;
}

// The name is counted UTF-16 with its length held beside it, so the length is passed on rather
// than a terminator looked for. The string made here is owned here and released once its text is
// copied out.
std::string name_of(const HFSUniStr255& name)
{
    CFStringRef text = CFStringCreateWithCharacters(nullptr, name.unicode, name.length);
    std::string result = utf8(text);
    CFRelease(text);
    return result;
}

}  // namespace

TEST(FSIterator, WalksAFolderWithCatalogInfo)
{
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/kvcs-test-XXXXXX";
    const std::string root = mkdtemp(pattern);
    mkdir((root + "/folder").c_str(), 0755);
    // Each stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the walk asks for sizes.
    std::ofstream(root + "/b.txt") << "12345";
    std::ofstream(root + "/.invisible") << "x";

    FSRef rootRef;
    Boolean isFolder = false;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(root.c_str()), &rootRef, &isFolder), noErr);
    EXPECT_TRUE(isFolder);
    FSIterator iterator = nullptr;
    ASSERT_EQ(FSOpenIterator(&rootRef, kFSIterateFlat, &iterator), noErr);

    struct Item {
        std::string name;
        bool folder;
        bool invisible;
        UInt64 size;
    };
    std::vector<Item> items;
    while (true) {
        ItemCount count = 0;
        FSCatalogInfo info;
        FSRef ref;
        HFSUniStr255 name;
        // One item is asked for per call, which is why single structs serve as the output arrays.
        OSErr status = FSGetCatalogInfoBulk(iterator, 1, &count, nullptr,
                                            kFSCatInfoNodeFlags | kFSCatInfoFinderInfo |
                                                kFSCatInfoDataSizes,
                                            &info, &ref, nullptr, &name);
        // The end of the folder arrives as a status with a count of zero, not as a short success.
        if (status != noErr) {
            EXPECT_EQ(status, errFSNoMoreItems);
            EXPECT_EQ(count, 0u);
            break;
        }
        ASSERT_EQ(count, 1u);
        const bool folder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        UInt16 finderFlags;
        // The Finder info is raw bytes laid out as FolderInfo or FileInfo depending on the item,
        // so the flags' offset is chosen by kind. Copying them out avoids an unaligned or wrongly
        // typed read.
        std::memcpy(&finderFlags,
                    info.finderInfo + (folder ? offsetof(FolderInfo, finderFlags)
                                              : offsetof(FileInfo, finderFlags)),
                    sizeof finderFlags);
        items.push_back({name_of(name), folder, (finderFlags & kIsInvisible) != 0,
                         info.dataLogicalSize});

        CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
        CFStringRef last = CFURLCopyLastPathComponent(url);
        EXPECT_EQ(utf8(last), items.back().name) << "the reference names the item";
        EXPECT_EQ(bool(CFURLHasDirectoryPath(url)), folder);
        CFRelease(last);
        CFRelease(url);
    }
    EXPECT_EQ(FSCloseIterator(iterator), noErr);
    // The checks go by index, so they also pin the order of the walk: '.' sorts before 'b', and
    // 'b' before 'f'.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, ".invisible");
    EXPECT_TRUE(items[0].invisible);
    EXPECT_EQ(items[1].name, "b.txt");
    EXPECT_FALSE(items[1].folder);
    EXPECT_FALSE(items[1].invisible);
    EXPECT_EQ(items[1].size, 5u);
    EXPECT_EQ(items[2].name, "folder");
    EXPECT_TRUE(items[2].folder);

    // A URL of nothing has no reference; a zero-filled reference names nothing.
    CFStringRef missingPath = CFStringCreateWithCString(nullptr, (root + "/missing").c_str(),
                                                        kCFStringEncodingUTF8);
    CFURLRef missing = CFURLCreateWithFileSystemPath(nullptr, missingPath, kCFURLPOSIXPathStyle, false);
    FSRef ref;
    EXPECT_FALSE(CFURLGetFSRef(missing, &ref));
    FSRef empty;
    std::memset(&empty, 0, sizeof empty);
    EXPECT_EQ(CFURLCreateFromFSRef(nullptr, &empty), nullptr);
    // The iterator closed above is only an output slot here. Both opens are expected to fail, so
    // there is nothing further to close.
    EXPECT_NE(FSOpenIterator(&empty, kFSIterateFlat, &iterator), noErr);
    EXPECT_EQ(FSOpenIterator(&rootRef, kFSIterateSubtree, &iterator), errFSBadIteratorFlags);
    CFRelease(missing);
    CFRelease(missingPath);
    std::system(("rm -rf '" + root + "'").c_str());
}

TEST(MemoryBlocks, HandlesAndPointers)
{
    Handle h = NewHandleClear(10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 10);
    EXPECT_EQ((*h)[9], 0);
    EXPECT_EQ(HGetState(h) & 0x80, 0);
    HLock(h);
    EXPECT_NE(HGetState(h) & 0x80, 0);
    // Growing may move a block, which a lock forbids. MemError tells of the latest memory call, so
    // it is read straight after each resize.
    SetHandleSize(h, 100);
    EXPECT_EQ(MemError(), memFullErr) << "a locked block cannot grow";
    HUnlock(h);
    SetHandleSize(h, 100);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 100);
    // The handle came from memory and not from a resource file, so it has no home file.
    EXPECT_EQ(HomeResFile(h), -1);
    DisposeHandle(h);

    Ptr p = NewPtr(33);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetPtrSize(p), 33);
    DisposePtr(p);

    // The current resource file outlives the test as shared state, so it is put back afterwards.
    const ResFileRefNum saved = CurResFile();
    UseResFile(7);
    EXPECT_EQ(CurResFile(), 7);
    UseResFile(saved);
    EXPECT_EQ(GetApplicationTextEncoding(), TextEncoding(kCFStringEncodingMacRoman));
}

TEST(SCDynamicStore, HostNameAndConsoleUser)
{
    char host[256] = {};
    // A name cut to fit may lack a terminator; the last byte is held back and stays zero.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string first = host;
    // Only the part before the first dot is compared: "mac.local" gives "mac". Without a dot, find
    // returns npos and substr keeps the whole name.
    first = first.substr(0, first.find('.'));
    SCDynamicStoreRef store = SCDynamicStoreCreate(nullptr, CFSTR("test"), nullptr, nullptr);
    ASSERT_NE(store, nullptr);
    CFStringRef name = SCDynamicStoreCopyLocalHostName(store);
    EXPECT_EQ(utf8(name), first);
    if (name != nullptr) {
        CFRelease(name);
    }

    // Both ids start at a made-up value, so the checks below show that the call filled them in.
    uid_t uid = 12345;
    gid_t gid = 12345;
    CFStringRef user = SCDynamicStoreCopyConsoleUser(nullptr, &uid, &gid);
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The console user is expected to be the account that runs the test.
    EXPECT_EQ(utf8(user), entry->pw_name);
    EXPECT_EQ(uid, getuid());
    EXPECT_EQ(gid, entry->pw_gid);
    if (user != nullptr) {
        CFRelease(user);
    }
    EXPECT_EQ(CFGetTypeID(store), SCDynamicStoreGetTypeID());
    EXPECT_NE(SCDynamicStoreGetTypeID(), CFStringGetTypeID());
    CFRelease(store);
}

TEST(KVCFBundleRegisterLibrary, StandInAnswersAsAFrameworkBundle)
{
    CFStringRef identifier = CFSTR("com.kolva.test.RegisteredLibrary");
    // The identifier must be unknown at first, or the lookup after registration would prove
    // nothing.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(identifier), nullptr);
    // An address inside a loaded library is what picks the library out. The lookup below asks for
    // a different function of the same library, so the answer cannot simply be the address passed
    // in.
    ASSERT_TRUE(KVCFBundleRegisterLibrary("com.kolva.test.RegisteredLibrary",
                                          reinterpret_cast<const void*>(&SCDynamicStoreCreate)));
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    // The bundle comes from a Get call, so it is not released here.
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), identifier));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("SCDynamicStoreCopyConsoleUser")),
              reinterpret_cast<void*>(&SCDynamicStoreCopyConsoleUser));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("NoSuchEntryPoint")), nullptr);
    // A stack address lies in no loaded library, so registration has nothing to tie the identifier
    // to.
    int onTheStack = 0;
    EXPECT_FALSE(KVCFBundleRegisterLibrary("com.kolva.test.Nowhere", &onTheStack));
}

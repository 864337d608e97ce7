// The root tree: the macOS roots land in the root folder for every file-system entry point,
// other paths never do.
#include "KVRootMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RootMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char pattern[] = "/tmp/kvroot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mSaved = getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : "";
        setenv("KOLVA_ROOT", mRoot.c_str(), 1);
        // Must follow setenv, so that the reload sees the new folder. Each test thus starts with
        // an empty root of its own.
        KVRootMapReload();
    }
    void TearDown() override
    {
        // A variable that was not set before comes back as an empty string, not as unset.
        setenv("KOLVA_ROOT", mSaved.c_str(), 1);
        KVRootMapReload();
        fs::remove_all(mRoot);
    }
    std::string mRoot;
    std::string mSaved;
};

struct MapCase {
    const char* path;
    bool mapped;
};

// The pairs to watch are /Library, which maps even without anything after it, and /LibraryX/file,
// which does not: a root matches whole path components, not just leading characters.
constexpr MapCase kMapCases[] = {
    {"/Library/Caches", true},
    {"/System/Library/CoreServices/SystemVersion.plist", true},
    {"/Users/Shared", true},
    {"/Applications", true},
    {"/Library", true},
    {"/LibraryX/file", false},
    {"/tmp/file", false},
    {"/var/tmp", false},
    {"/dev/null", false},
    {"relative/Library", false},
    {"/usr/lib", false},
};

TEST_F(RootMapTest, MapsOnlyTheMacRoots)
{
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.path);
        char buffer[4096];
        const char* out = KVRootMapPath(c.path, buffer, sizeof buffer);
        ASSERT_NE(out, nullptr);
        if (c.mapped) {
            // A mapped path is the root folder followed by the whole original path, so
            // /Users/Shared keeps its /Users.
            EXPECT_EQ(std::string(out), mRoot + c.path);
        } else {
            // This compares pointers: an unmapped path comes back as the caller's own string, not
            // as a copy in the buffer.
            EXPECT_EQ(out, c.path);
        }
    }
}

TEST_F(RootMapTest, PathsInsideTheRootAndTooLongPaths)
{
    char buffer[4096];
    std::string inside = mRoot + "/Library/x";
    // Again the same pointer. A path already below the root must not get the root put in front a
    // second time.
    EXPECT_EQ(KVRootMapPath(inside.c_str(), buffer, sizeof buffer), inside.c_str());
    char small[8];
    // Eight bytes cannot hold the result, and the answer is null rather than a shortened path that
    // would name another file.
    EXPECT_EQ(KVRootMapPath("/Library/Caches", small, sizeof small), nullptr);

    std::string longPath = "/Library/" + std::string(5000, 'a');
    errno = 0;
    EXPECT_EQ(open(longPath.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(RootMapTest, FileSystemCallsSeeTheRoot)
{
    ASSERT_EQ(mkdir("/Library", 0755), 0);
    ASSERT_EQ(mkdir("/Library/Caches", 0755), 0);
    // Asks by the full host path, to confirm that the mkdir calls landed in the root folder.
    EXPECT_TRUE(fs::is_directory(mRoot + "/Library/Caches"));

    FILE* file = fopen("/Library/Caches/a.txt", "w");
    ASSERT_NE(file, nullptr);
    fputs("hello", file);
    fclose(file);

    struct stat info {};
    EXPECT_EQ(stat("/Library/Caches/a.txt", &info), 0);
    EXPECT_EQ(info.st_size, 5);
    EXPECT_EQ(access("/Library/Caches/a.txt", R_OK), 0);

    // C++ streams and std::filesystem go through the same entry points.
    std::ifstream in("/Library/Caches/a.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "hello");
    EXPECT_TRUE(fs::exists("/Library/Caches/a.txt"));

    DIR* dir = opendir("/Library/Caches");
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (dirent* entry = readdir(dir)) {
        entries += std::string(entry->d_name) == "a.txt";
    }
    closedir(dir);
    EXPECT_EQ(entries, 1);

    EXPECT_EQ(rename("/Library/Caches/a.txt", "/Library/Caches/b.txt"), 0);
    char resolved[4096];
    ASSERT_NE(realpath("/Library/Caches/b.txt", resolved), nullptr);
    // The resolved path is the macOS one again, so callers do not get to see where the root folder
    // lies.
    EXPECT_STREQ(resolved, "/Library/Caches/b.txt");
    // The file has to go first, as rmdir accepts only an empty folder.
    EXPECT_EQ(unlink("/Library/Caches/b.txt"), 0);
    EXPECT_EQ(rmdir("/Library/Caches"), 0);
    EXPECT_FALSE(fs::exists(mRoot + "/Library/Caches"));
}

TEST_F(RootMapTest, DlopenSeesTheRoot)
{
    EXPECT_EQ(dlopen("/Library/none.so", RTLD_NOW), nullptr);
    // A real library placed under the mapped root opens by its macOS path.
    ASSERT_EQ(mkdir("/Library", 0755), 0);
    Dl_info info {};
    // Finds the file that contains KVRootMapPath, which gives the test a loadable library to copy
    // without building one.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&KVRootMapPath), &info), 0);
    fs::copy_file(info.dli_fname, mRoot + "/Library/libcopy.so");
    void* handle = dlopen("/Library/libcopy.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dlsym(handle, "KVRootMapPath"), nullptr);
    dlclose(handle);
}

}  // namespace

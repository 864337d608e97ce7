// Test roots and files.
#include "BaseTempRoot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CCFString.h"
#include "KVRootMap.h"
#include "OSVersion.h"
#include "UEnv.h"

namespace {

// Gives tests throwaway folders under /tmp, a fake root tree and small file and URL helpers.
// Constructing a root makes its folder, points KOLVA_ROOT at it, reloads the root map and clears
// the version caches; destruction puts the variable back, repeats both steps and deletes the tree.
// The environment and the caches belong to the whole process, so roots that overlap must end in
// reverse order of creation.
std::string make_temp_dir()
{
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kvbase.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

} // namespace

void BaseResetVersionCaches()
{
    UEnv::mOSVersion = 0;
    gOSVersion = 0;
}

BaseTempRoot::BaseTempRoot() : mDir(make_temp_dir())
{
    // The value is copied before setenv, which may invalidate the pointer. mHadRoot tells a
    // variable that was set but empty from one that was not set.
    if (const char* root = std::getenv("KOLVA_ROOT")) {
        mSavedRoot = root;
        mHadRoot = true;
    }
    ::setenv("KOLVA_ROOT", mDir.c_str(), 1);
    KVRootMapReload();
    BaseResetVersionCaches();
}

BaseTempRoot::~BaseTempRoot()
{
    if (mHadRoot) {
        ::setenv("KOLVA_ROOT", mSavedRoot.c_str(), 1);
    } else {
        ::unsetenv("KOLVA_ROOT");
    }
    KVRootMapReload();
    BaseResetVersionCaches();
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}

void BaseTempRoot::MakeFolder(const std::string& mappedPath) const
{
    // The mapped path must start with a slash, since mDir ends without one.
    std::filesystem::create_directories(mDir + mappedPath);
}

void BaseTempRoot::WriteSystemVersion(const std::string& productVersion) const
{
    MakeFolder("/System/Library/CoreServices");
    BaseWriteFile(mDir + "/System/Library/CoreServices/SystemVersion.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<plist version=\"1.0\">\n<dict>\n"
                  "\t<key>ProductName</key>\n\t<string>Mac OS X</string>\n"
                  "\t<key>ProductVersion</key>\n\t<string>" +
                      productVersion + "</string>\n</dict>\n</plist>\n");
}

BaseTempDir::BaseTempDir() : mDir(make_temp_dir())
{
}

BaseTempDir::~BaseTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}

BaseURL::BaseURL(const std::string& path)
{
    CFStringRef text =
        CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
    // Bytes that are not valid UTF-8 give no string, and the URL then stays as its base class
    // built it.
    if (text != nullptr) {
        (void)CreateFromFileSystem(text, nullptr, false);
        CFRelease(text);
    }
}

void BaseWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string BaseReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string BasePathOf(CCFURL& url)
{
    CCFString path;
    if (url.CopyFileSystemPath(&path) != 0) {
        return "<none>";
    }
    // Room for 1024 bytes and the closing null.
    char buffer[1025];
    return path.GetCString(buffer, kCFStringEncodingUTF8, sizeof buffer) == 0 ? buffer
                                                                               : "<long>";
}

int BaseModeOf(const std::string& path)
{
    struct stat state;
    // lstat does not follow a symbolic link, so a link reports its own mode and not its target's.
    if (::lstat(path.c_str(), &state) != 0) {
        return -1;
    }
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
    return int(state.st_mode & 07777);
}

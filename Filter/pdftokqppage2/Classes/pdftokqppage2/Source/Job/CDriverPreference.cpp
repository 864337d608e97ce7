// Driver preferences. The folders and the file are made readable by everyone but writable only
// by their owner: a preference that any user could rewrite would steer other users' jobs.
#include "CDriverPreference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kFolderPermissions = 0755;
constexpr unsigned kFilePermissions = 0644;

// The folder opened part by part from the top, each part without following a link and made
// when missing (then given its permissions through its descriptor): a link planted anywhere on
// the way is refused instead of followed. -1 on any failure.
int open_folder(const std::string& folder, unsigned permissions)
{
    if (folder.empty() || folder[0] != '/') {
        return -1;
    }
    std::vector<std::string> parts;
    for (size_t at = 1; at <= folder.size();) {
        const size_t slash = std::min(folder.find('/', at), folder.size());
        const std::string part = folder.substr(at, slash - at);
        if (part == "..") {
            return -1;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (parts.empty()) {
        return open("/", kFlags);
    }
    // The top folder ("/Library", "/tmp") by its absolute name, so that the root mapping sees
    // it, and as the system has it (it may be a link); every folder below it relative to the
    // one already open, and never through a link.
    int fd = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string name = i == 0 ? "/" + parts[0] : parts[i];
        const int at = i == 0 ? AT_FDCWD : fd;
        const int flags = i == 0 ? kFlags & ~O_NOFOLLOW : kFlags;
        int next = openat(at, name.c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(at, name.c_str(), permissions) != 0 && errno != EEXIST) {
                break;
            }
            next = openat(at, name.c_str(), flags);
            if (next >= 0) {
                (void)fchmod(next, permissions);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        fd = next;
        if (fd < 0) {
            return -1;
        }
    }
    return fd;
}

}  // namespace

OSStatus CDriverPreference::OnInitialize(const char* identifier, const char* printerURI,
                                         bool createNew, const char* folder)
{
    if (identifier == nullptr) {
        return -108;
    }
    OSStatus status = InitializeParameter(identifier, folder);
    if (status != 0) {
        return status;
    }
    return InitializeDriverPreference(printerURI, createNew);
}

OSStatus CDriverPreference::InitializeParameter(const char* identifier, const char* folder)
{
    const std::string id(identifier);
    // The identifier comes from the PPD and names a file: no folder parts in it.
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") {
        return -50;
    }
    mFileName = std::string(kDriverPreferencePrefix) + id + ".dp.plist";
    if (folder != nullptr && *folder != '\0') {
        if (folder[0] == '/') {
            mFolder = folder;
        } else {
            char cwd[4096];
            if (getcwd(cwd, sizeof(cwd)) == nullptr) {
                return -50;
            }
            mFolder = std::string(cwd) + "/" + folder;
        }
    } else {
        mFolder = kDriverPreferenceFolder;
    }
    while (mFolder.size() > 1 && mFolder.back() == '/') {
        mFolder.pop_back();
    }
    return 0;
}

OSStatus CDriverPreference::InitializeDriverPreference(const char* printerURI, bool createNew)
{
    if (createNew) {
        if (printerURI == nullptr) {
            return -108;
        }
        (void)CreateMutableDictionary();
    } else {
        CFPropertyListRef list = nullptr;
        if (job_cf::read_plist_file(GetFilePath(), &list) == 0 && job_cf::is_dictionary(list)) {
            (void)CreateMutableDictionaryCopy(static_cast<CFDictionaryRef>(list));
        }
        if (list != nullptr) {
            CFRelease(list);
        }
        // A file that cannot be read gives an empty preference, so a first run creates it.
        if (!IsValid()) {
            (void)CreateMutableDictionary();
        }
    }
    if (!IsValid()) {
        return -50;
    }
    if (printerURI != nullptr) {
        job_cf::StRef key(job_cf::make_string("Printer URI"));
        job_cf::StRef value(job_cf::make_string(printerURI));
        if (key.Get() == nullptr || value.Get() == nullptr) {
            return -50;
        }
        CFDictionarySetValue(GetTypeRef(), key.Get(), value.Get());
    }
    return 0;
}

OSStatus CDriverPreference::GetParentURLAndLastPathComponent(const std::string& folder,
                                                             std::string* parent,
                                                             std::string* last)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) {
        return -50;
    }
    *last = path.substr(slash + 1);
    *parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    return 0;
}

OSStatus CDriverPreference::CreateFolderWithFullPath(const std::string& parent,
                                                     const std::string& name,
                                                     unsigned permissions, std::string* out)
{
    const std::string folder = (parent == "/" ? std::string() : parent) + "/" + name;
    const int fd = open_folder(folder, permissions);
    if (fd < 0) {
        return -50;
    }
    close(fd);
    if (out != nullptr) {
        *out = folder;
    }
    return 0;
}

OSStatus CDriverPreference::CreateParentFolder() const
{
    std::string parent;
    std::string last;
    OSStatus status = GetParentURLAndLastPathComponent(mFolder, &parent, &last);
    if (status != 0) {
        return status;
    }
    return CreateFolderWithFullPath(parent, last, kFolderPermissions, nullptr);
}

OSStatus CDriverPreference::WritePreferenceToFile()
{
    if (!IsValid() || mFileName.empty() || mFolder.empty()) {
        return -50;
    }
    OSStatus status = CreateParentFolder();
    if (status != 0) {
        return status;
    }
    job_cf::StRef data(CFPropertyListCreateData(kCFAllocatorDefault, GetTypeRef(),
                                                kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (data.Get() == nullptr) {
        return -50;
    }
    // Never written through a planted link, nor into a FIFO or device put in its place; the
    // permissions go to the file opened, not to whatever the name points at later.
    const int folder = open_folder(mFolder, kFolderPermissions);
    if (folder < 0) {
        return -50;
    }
    const int fd = openat(folder, mFileName.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          kFilePermissions);
    close(folder);
    if (fd < 0) {
        return -50;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -50;
    }
    const CFDataRef bytes = static_cast<CFDataRef>(data.Get());
    const UInt8* next = CFDataGetBytePtr(bytes);
    size_t left = static_cast<size_t>(CFDataGetLength(bytes));
    while (left > 0) {
        const ssize_t wrote = write(fd, next, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            close(fd);
            return -50;
        }
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
    (void)fchmod(fd, kFilePermissions);
    return close(fd) == 0 ? 0 : -50;
}

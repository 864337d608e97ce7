// Driver preferences. The folders and the file are made readable by everyone but writable only
// by their owner: a preference that any user could rewrite would steer other users' jobs.
#include "CDriverPreference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned kFolderPermissions = 0755;
constexpr unsigned kFilePermissions = 0644;

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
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
    if (!exists(parent)) {
        std::string grandParent;
        std::string parentName;
        if (GetParentURLAndLastPathComponent(parent, &grandParent, &parentName) != 0) {
            return -50;
        }
        OSStatus status = CreateFolderWithFullPath(grandParent, parentName, permissions, nullptr);
        if (status != 0) {
            return status;
        }
    }
    const std::string folder = (parent == "/" ? std::string() : parent) + "/" + name;
    if (!exists(folder)) {
        if (mkdir(folder.c_str(), permissions) != 0 && !exists(folder)) {
            return -50;
        }
        (void)chmod(folder.c_str(), permissions);
    }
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
    const std::string path = GetFilePath();
    // Never written through a planted link.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        kFilePermissions);
    if (fd < 0) {
        return -50;
    }
    const CFDataRef bytes = static_cast<CFDataRef>(data.Get());
    const ssize_t length = CFDataGetLength(bytes);
    const ssize_t wrote = write(fd, CFDataGetBytePtr(bytes), static_cast<size_t>(length));
    close(fd);
    if (wrote != length || !exists(path)) {
        return -50;
    }
    (void)chmod(path.c_str(), kFilePermissions);
    return 0;
}

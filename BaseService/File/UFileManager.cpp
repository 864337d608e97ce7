// File-system helpers.
#include "UFileManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CCFString.h"
#include "CCFURL.h"
#include "CCFURLEnumerator.h"
#include "CException.h"
#include "CFSRefIterator.h"
#include "UEnv.h"

namespace {

// The URL's resolved file-system path into path; false when it does not fit.
bool url_path(CFURLRef url, FilePath& path)
{
    // The true argument resolves a relative URL against its base, so the path stands without the
    // URL.
    return url != nullptr &&
           CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path),
                                            sizeof(FilePath));
}

// Restores the process file-creation mask on every path out.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so keep the scope down to the one creating call.
    explicit ScopedUmask(mode_t mask) : mSaved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(mSaved); }
    // A copy would restore the saved mask a second time, at a moment of its own.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t mSaved;
};

OSStatus make_item_url(CFURLRef folder, CFStringRef name, bool isFolder, CCFURL* item)
{
    // PathToURL passes a null base for a path that stands alone, so a missing folder has to be
    // refused here.
    if (folder == nullptr || name == nullptr) {
        return kStatusBadParameter;
    }
    return item->CreateFromFileSystem(name, folder, isFolder);
}

// The first item of the folder into item (left empty when there is none).
OSStatus first_item(CFURLRef folder, CCFURL* item)
{
    if (UEnv::IsAboveOSVersion(kOSVersion10_7)) {
        CCFURLEnumerator items;
        OSStatus status = items.CreateEnumerator(folder);
        if (status == 0) {
            (void)items.Next(item);
        }
        return status;
    }
    // The iterator's constructor reports failure by throwing; the catch turns that into a status,
    // as the enumerator branch gives.
    try {
        CFSRefIterator items(folder);
        (void)items.Next(item);
        return kStatusNoError;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

} // namespace

OSStatus UFileManager::GetState(const char* path, struct stat* state)
{
    // stat follows links, so a link whose target is gone counts as missing. The different causes
    // of failure all become one code.
    if (path == nullptr || state == nullptr || ::stat(path, state) != 0) {
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

OSStatus UFileManager::GetState(CFURLRef url, struct stat* state)
{
    FilePath path;
    return url_path(url, path) ? GetState(path, state) : kStatusBadParameter;
}

bool UFileManager::IsExist(const char* path)
{
    struct stat state;
    return GetState(path, &state) == 0;
}

bool UFileManager::IsExist(CFURLRef url)
{
    struct stat state;
    return GetState(url, &state) == 0;
}

bool UFileManager::IsExist(CFURLRef folder, CFStringRef name)
{
    CCFURL item;
    // The false only shapes the URL; a folder of that name counts as existing too.
    return make_item_url(folder, name, false, &item) == 0 && IsExist(static_cast<CFURLRef>(item));
}

bool UFileManager::IsFolder(CFURLRef url)
{
    struct stat state;
    return GetState(url, &state) == 0 && S_ISDIR(state.st_mode);
}

OSStatus UFileManager::GetSubFile(CFURLRef folder, CFStringRef name, CCFURL* out, bool isFolder)
{
    if (out == nullptr) {
        return kStatusNoMemory;
    }
    // Built in a local, so out keeps its old value when the item cannot be named or does not
    // exist.
    CCFURL item;
    OSStatus status = make_item_url(folder, name, isFolder, &item);
    if (status != 0) {
        return status;
    }
    if (!IsExist(static_cast<CFURLRef>(item))) {
        return kStatusBadParameter;
    }
    out->Attach(item.Detach(), false);
    return kStatusNoError;
}

OSStatus UFileManager::GetSubFile(CCFURL* folder, CFStringRef name, bool isFolder)
{
    if (folder == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL item;
    // The folder's URL is still needed as the base here, and it is replaced only after the lookup
    // has succeeded.
    OSStatus status = GetSubFile(static_cast<CFURLRef>(*folder), name, &item, isFolder);
    if (status == 0) {
        folder->Attach(item.Detach(), false);
    }
    return status;
}

OSStatus UFileManager::PathToURL(CFStringRef path, CCFURL* out, bool mustExist)
{
    if (out == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL url;
    OSStatus status = url.CreateFromFileSystem(path, nullptr, false);
    if (status != 0) {
        return status;
    }
    if (mustExist && !IsExist(static_cast<CFURLRef>(url))) {
        return kStatusBadParameter;
    }
    out->Attach(url.Detach(), false);
    return kStatusNoError;
}

// Works on the text of the absolute path: the length of the last component is cut off the end, and
// a new URL is made from what remains. The disk is not asked whether the parent exists.
OSStatus UFileManager::GetParentFolder(CFURLRef url, CCFURL* out)
{
    if (out == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL absolute;
    CCFString path;
    OSStatus status = absolute.CreateAbsoluteURL(url);
    if (status == 0) {
        status = absolute.CopyFileSystemPath(&path, false);
    }
    if (status != 0) {
        return status;
    }
    CCFString last;
    if (absolute.CopyLastPathComponent(&last) != 0) {
        return kStatusBadParameter;
    }
    // For "/a/b/c.txt" this is 10 - 5 = 5, then 4 without the separator, giving "/a/b". For
    // "/c.txt" it is 6 - 5 = 1, which stays and gives "/".
    CFIndex keep = path.GetLength() - last.GetLength();
    // "/a/b/c.txt" keeps "/a/b/"; drop the separator except for the root itself.
    if (keep > 1) {
        --keep;
    }
    // Nothing in front of the last component means there is no parent to name.
    if (keep <= 0) {
        return kStatusBadParameter;
    }
    CCFString parent;
    const CFRange head = CFRangeMake(0, keep);
    status = parent.Create(static_cast<CFStringRef>(path), &head);
    if (status != 0) {
        return status;
    }
    CCFURL made;
    status = made.CreateFromFileSystem(parent, nullptr, false);
    if (status == 0) {
        out->Attach(made.Detach(), false);
    }
    return status;
}

OSStatus UFileManager::CreateFolder(CFURLRef folder, CFStringRef name, CCFURL* out)
{
    CCFURL item;
    OSStatus status = make_item_url(folder, name, true, &item);
    FilePath path;
    if (status != 0 || !url_path(item, path)) {
        return kStatusBadParameter;
    }
    {
        // mkdir removes the mask's bits from the mode: under a mask of 077, 0755 would become
        // 0700.
        ScopedUmask mask(0);
        if (::mkdir(path, 0755) != 0) {
            return kStatusBadParameter;
        }
    }
    if (out != nullptr) {
        out->Attach(item.Detach(), false);
    }
    return kStatusNoError;
}

OSStatus UFileManager::CreateFile(CFURLRef folder, CFStringRef name, CCFURL* out)
{
    if (out == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL item;
    OSStatus status = make_item_url(folder, name, false, &item);
    FilePath path;
    if (status != 0 || !url_path(item, path)) {
        return kStatusBadParameter;
    }
    {
        ScopedUmask mask(0);
        // With O_EXCL a name already taken, even by a dangling link, makes the call fail instead
        // of opening what is there. The descriptor serves only to create the file and is closed at
        // once.
        const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            return kStatusBadParameter;
        }
        ::close(fd);
    }
    out->Attach(item.Detach(), false);
    return kStatusNoError;
}

OSStatus UFileManager::SetPermission(CFURLRef url, mode_t mode)
{
    FilePath path;
    // Keeps the permission, set-id and sticky bits, so a whole st_mode may be passed: 0100644
    // becomes 0644.
    if (!url_path(url, path) || ::chmod(path, mode & 07777) != 0) {
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

OSStatus UFileManager::DeleteFile(CFURLRef url)
{
    FilePath path;
    // remove unlinks a file or link and calls rmdir for a folder, which is why a folder must be
    // emptied first.
    if (!url_path(url, path) || std::remove(path) != 0) {
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

// Takes the first item, empties it by recursion if it is a folder, deletes it and starts over
// until no item is left. The first failure ends the work, and what was deleted by then stays
// deleted.
OSStatus UFileManager::DeleteFolderContent(CFURLRef url)
{
    FilePath path;
    struct stat state;
    // A link in place of the folder would have us empty whatever it points at.
    if (!url_path(url, path) || ::lstat(path, &state) != 0 || !S_ISDIR(state.st_mode)) {
        return kStatusBadParameter;
    }
    for (;;) {
        // A fresh enumeration each time: the previous one saw items now gone.
        CCFURL item;
        OSStatus status = first_item(url, &item);
        if (status != 0) {
            return status;
        }
        if (!item.IsValid()) {
            return kStatusNoError;
        }
        FilePath itemPath;
        if (!url_path(item, itemPath) || ::lstat(itemPath, &state) != 0) {
            return kStatusBadParameter;
        }
        // lstat describes a link itself, so a link to a folder is not a directory here: it skips
        // the recursion and is removed like a file.
        if (S_ISDIR(state.st_mode)) {
            status = DeleteFolderContent(item);
            if (status != 0) {
                return status;
            }
        }
        status = DeleteFile(item);
        // Going on after a failed delete could bring up the same first item again and again.
        if (status != 0) {
            return status;
        }
    }
}

int UFileManager::OpenRegular(const char* path, int flags, mode_t mode)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before its type could
    // be checked. The mode matters only when flags contain O_CREAT.
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // fstat asks about the descriptor, so the check covers the very object that was opened,
    // whatever the path names by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) {
        (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// File-system helpers over POSIX paths; URLs are turned into their file-system representation
// first. Folders are made 0755 and files 0644 whatever the process mask is; emptying a folder
// removes symbolic links themselves and never walks through them.
#ifndef KV_UFILEMANAGER_H
#define KV_UFILEMANAGER_H

#include <CoreFoundation/CoreFoundation.h>

#include <sys/stat.h>

#include "BaseStatus.h"

class CCFURL;

class UFileManager {
public:
    [[nodiscard]] static OSStatus GetState(const char* path, struct stat* state);
    [[nodiscard]] static OSStatus GetState(CFURLRef url, struct stat* state);
    static bool IsExist(const char* path);
    static bool IsExist(CFURLRef url);
    static bool IsExist(CFURLRef folder, CFStringRef name);
    // Follows links, like every other use of the item would.
    static bool IsFolder(CFURLRef url);

    // -50 when the item does not exist; else out names it.
    [[nodiscard]] static OSStatus GetSubFile(CFURLRef folder, CFStringRef name, CCFURL* out,
                                             bool isFolder);
    // The same, replacing the folder's URL by the item's.
    [[nodiscard]] static OSStatus GetSubFile(CCFURL* folder, CFStringRef name, bool isFolder);
    // With mustExist, -50 when nothing is there (out untouched).
    [[nodiscard]] static OSStatus PathToURL(CFStringRef path, CCFURL* out, bool mustExist);
    // The absolute path without its last component, as a URL.
    [[nodiscard]] static OSStatus GetParentFolder(CFURLRef url, CCFURL* out);

    // 0755; -50 when it fails, also when it exists. out may be NULL.
    [[nodiscard]] static OSStatus CreateFolder(CFURLRef folder, CFStringRef name, CCFURL* out);
    // A new empty file, 0644, made exclusively; -50 when it fails or exists. out is required.
    [[nodiscard]] static OSStatus CreateFile(CFURLRef folder, CFStringRef name, CCFURL* out);
    [[nodiscard]] static OSStatus SetPermission(CFURLRef url, mode_t mode);
    // Removes a file, an empty folder or a link itself.
    [[nodiscard]] static OSStatus DeleteFile(CFURLRef url);
    // Empties the folder depth first; the folder stays. Refuses a folder that is itself a link.
    [[nodiscard]] static OSStatus DeleteFolderContent(CFURLRef url);
    // open(2) of a regular file only: never through a final link, never waiting on a FIFO or a
    // device (it is opened without blocking, refused, and closed). -1 with errno otherwise;
    // the descriptor returned blocks as usual.
    static int OpenRegular(const char* path, int flags, mode_t mode = 0600);
};

#endif

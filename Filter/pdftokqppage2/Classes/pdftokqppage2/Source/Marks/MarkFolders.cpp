#include "MarkFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t kPathArea = 256;   // bytes, with the terminating NUL

enum class Level { kFolder, kMade, kRefused };

// lstat: a link in place of a folder is refused, not followed.
Level ensure_folder(const std::string& path)
{
    struct stat state;
    if (::lstat(path.c_str(), &state) == 0) {
        return S_ISDIR(state.st_mode) ? Level::kFolder : Level::kRefused;
    }
    return ::mkdir(path.c_str(), 0700) == 0 ? Level::kMade : Level::kRefused;
}

// A cache level: the caches may lie in a folder shared with others (the job's TMPDIR), where a
// level someone else owns or may write into could be swapped for a link between the check and
// the write; such a level is refused as well.
Level ensure_cache_folder(const std::string& path)
{
    struct stat state;
    if (::lstat(path.c_str(), &state) == 0) {
        const bool ours = state.st_uid == ::geteuid() || state.st_uid == 0;
        return S_ISDIR(state.st_mode) && ours && (state.st_mode & (S_IWGRP | S_IWOTH)) == 0
                   ? Level::kFolder
                   : Level::kRefused;
    }
    return ::mkdir(path.c_str(), 0700) == 0 ? Level::kMade : Level::kRefused;
}

bool is_one_component(const char* name)
{
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace

int checkCachesDirWithCreate(const char* level1, const char* level2, char* path, size_t size)
{
    if (path == nullptr || size == 0) {
        return -50;
    }
    path[0] = '\0';
    std::string folder = "/Library/Caches/Kolva";
    if (ensure_cache_folder(folder) == Level::kRefused) {
        return -50;
    }
    for (const char* level : {"IJPrinter", level1, level2}) {
        if (level == nullptr) {
            continue;
        }
        if (!is_one_component(level)) {
            return -50;
        }
        folder += "/";
        folder += level;
        if (folder.size() >= size || ensure_cache_folder(folder) == Level::kRefused) {
            return -50;
        }
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return 0;
}

int checkDirectoryCreate(const char* path)
{
    if (path == nullptr || path[0] != '/' || std::strlen(path) >= kPathArea) {
        return 0;
    }
    int made = 0;
    std::string sofar;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char* end = std::strchr(p, '/');
        const size_t length = end != nullptr ? size_t(end - p) : std::strlen(p);
        if (length == 0) {
            break;
        }
        sofar += "/";
        sofar.append(p, length);
        p += length;
        const Level level = ensure_folder(sofar);
        if (level == Level::kRefused) {
            break;
        }
        made |= level == Level::kMade ? 1 : 0;
    }
    return made;
}

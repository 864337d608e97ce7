// A private copy of a root tree, for tests that change what the filter finds there. The cache
// folder is left out: filter runs of other tests keep working files there and remove them while
// the copy is made.
#pragma once

#include <filesystem>

namespace root_copy {

inline void CopyRootTree(const std::filesystem::path& from, const std::filesystem::path& to)
{
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path name = entry.path().filename();
        if (name != "Library") {
            fs::copy(entry.path(), to / name, fs::copy_options::recursive);
            continue;
        }
        fs::create_directories(to / name);
        for (const fs::directory_entry& inner : fs::directory_iterator(entry.path())) {
            if (inner.path().filename() != "Caches") {
                fs::copy(inner.path(), to / name / inner.path().filename(),
                         fs::copy_options::recursive);
            }
        }
    }
}

}  // namespace root_copy

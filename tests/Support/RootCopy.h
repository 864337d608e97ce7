// A private copy of a root tree, for tests that change what the filter finds there. The cache
// folder is left out: filter runs of other tests keep working files there and remove them while
// the copy is made. Links stay links: the staged text framework is a link to the library the
// filter also links, and a copied file would load a second instance of it.
#pragma once

#include <filesystem>

namespace root_copy {

inline void CopyRootTree(const std::filesystem::path& from, const std::filesystem::path& to)
{
    namespace fs = std::filesystem;
    constexpr fs::copy_options kTree = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    fs::create_directories(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path name = entry.path().filename();
        if (name != "Library") {
            fs::copy(entry.path(), to / name, kTree);
            continue;
        }
        fs::create_directories(to / name);
        for (const fs::directory_entry& inner : fs::directory_iterator(entry.path())) {
            if (inner.path().filename() != "Caches") {
                fs::copy(inner.path(), to / name / inner.path().filename(), kTree);
            }
        }
    }
}

}  // namespace root_copy

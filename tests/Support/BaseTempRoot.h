// A root tree of a test's own: a fresh folder under /tmp that stands for "/" of the mapped
// locations while the object lives. The version caches are cleared on the way in and out, so
// that nothing read under one root leaks into another. Also small file helpers for tests.
#ifndef KV_BASE_TEMP_ROOT_H
#define KV_BASE_TEMP_ROOT_H

#include <string>

#include "CCFURL.h"

class BaseTempRoot {
public:
    BaseTempRoot();
    ~BaseTempRoot();
    BaseTempRoot(const BaseTempRoot&) = delete;
    BaseTempRoot& operator=(const BaseTempRoot&) = delete;

    // The real folder behind the mapped "/".
    const std::string& Dir() const { return mDir; }
    // Makes the folders of a mapped path (e.g. "/Library/Caches") inside the root.
    void MakeFolder(const std::string& mappedPath) const;
    // Writes a SystemVersion.plist with this ProductVersion.
    void WriteSystemVersion(const std::string& productVersion) const;

private:
    std::string mDir;
    std::string mSavedRoot;
    bool mHadRoot = false;
};

// A fresh real folder under /tmp, removed with everything in it at the end.
class BaseTempDir {
public:
    BaseTempDir();
    ~BaseTempDir();
    BaseTempDir(const BaseTempDir&) = delete;
    BaseTempDir& operator=(const BaseTempDir&) = delete;

    const std::string& Dir() const { return mDir; }
    std::string Path(const std::string& name) const { return mDir + "/" + name; }

private:
    std::string mDir;
};

// The file URL of a path (mapped or not), for tests.
struct BaseURL : CCFURL {
    explicit BaseURL(const std::string& path);
};

void BaseWriteFile(const std::string& path, const std::string& bytes);
std::string BaseReadFile(const std::string& path);
// The file-system path of a URL: "<none>" where it has none, "<long>" past 1024 bytes.
std::string BasePathOf(CCFURL& url);
// Permission bits of a real path (no mapping), or -1.
int BaseModeOf(const std::string& path);
// Clears the process-wide version caches of UEnv and OSVersion.
void BaseResetVersionCaches();

#endif

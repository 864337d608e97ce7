// A private copy of the staged root tree with the test stand-in of the alternative back end in the
// driver's library folder, and the file its calls are written to. Removed at the end.
#pragma once

#include "RootCopy.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vector_test {

namespace fs = std::filesystem;

class BackEndRoot {
public:
    // `library` is the built stand-in; null stages no back end at all.
    explicit BackEndRoot(const char* library)
    {
        static int serial = 0;
        mRoot = fs::temp_directory_path() /
                ("kv-vector-root-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(mRoot);
        root_copy::CopyRootTree(KV_TEST_ROOT_DIR, mRoot);
        const fs::path bundle = mRoot / "Library/Printers/KOLVA/InkjetPrinter2/Libraries" /
                                "KQPPageDrvC3.framework";
        if (library != nullptr) {
            fs::create_directories(bundle / "Resources");
            fs::copy_file(library, bundle / "KQPPageDrvC3");
            std::ofstream(bundle / "Resources/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>KQPPageDrvC3</string>"
                   "<key>CFBundleIdentifier</key><string>test.backend.KQPPageDrvC3</string>"
                   "<key>CFBundlePackageType</key><string>FMWK</string></dict></plist>\n";
        }
        mLog = mRoot / "backend-calls.txt";
    }
    ~BackEndRoot() { fs::remove_all(mRoot); }
    BackEndRoot(const BackEndRoot&) = delete;
    BackEndRoot& operator=(const BackEndRoot&) = delete;

    std::string Root() const { return mRoot.string(); }
    std::string PPD() const
    {
        return (mRoot / "Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd").string();
    }
    std::string LogPath() const { return mLog.string(); }
    // The calls so far, one a line.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(mLog);
        for (std::string line; std::getline(in, line);) {
            calls.push_back(line);
        }
        return calls;
    }

private:
    fs::path mRoot;
    fs::path mLog;
};

// The calls whose text starts with one of the prefixes, in order.
inline std::vector<std::string> Only(const std::vector<std::string>& calls,
                                     std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        for (const char* p : prefixes) {
            if (c.rfind(p, 0) == 0) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

}  // namespace vector_test

// A private copy of the staged root tree with a test stand-in framework staged in one of the
// driver's folders, and the file the stand-in writes its calls to. Removed at the end.
#pragma once

#include "RootCopy.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace stand_in_test {

namespace fs = std::filesystem;

class StandInRoot {
public:
    // `library` is the built stand-in (null stages none), copied as `executable` into
    // `<root>/<folder>/<executable>.framework` with a property list naming it `identifier`.
    StandInRoot(const std::string& prefix, const fs::path& folder, const std::string& executable,
                const std::string& identifier, const char* library, const std::string& logName)
    {
        static int serial = 0;
        mRoot = fs::temp_directory_path() /
                (prefix + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(mRoot);
        root_copy::CopyRootTree(KV_TEST_ROOT_DIR, mRoot);
        const fs::path bundle = mRoot / folder / (executable + ".framework");
        if (library != nullptr) {
            fs::create_directories(bundle / "Resources");
            fs::copy_file(library, bundle / executable);
            std::ofstream(bundle / "Resources/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>" << executable << "</string>"
                   "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
                   "<key>CFBundlePackageType</key><string>FMWK</string></dict></plist>\n";
        }
        mLog = mRoot / logName;
    }
    ~StandInRoot() { fs::remove_all(mRoot); }
    StandInRoot(const StandInRoot&) = delete;
    StandInRoot& operator=(const StandInRoot&) = delete;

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

}  // namespace stand_in_test

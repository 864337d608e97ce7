// A private copy of the staged root tree with the test stand-in of the photo-enhancement
// framework in the driver's photo-enhancement folder, under the name the PPD gives, and the file
// its calls are written to. Removed at the end.
#pragma once

#include "RootCopy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace photo_test {

namespace fs = std::filesystem;

class PhotoRoot {
public:
    // `library` is the built stand-in (null stages none); `version` and `name` replace the
    // PPD's feature version and framework name when not empty.
    explicit PhotoRoot(const char* library, const std::string& version = "",
                       const std::string& name = "")
    {
        static int serial = 0;
        mRoot = fs::temp_directory_path() /
                ("kv-photo-root-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::remove_all(mRoot);
        root_copy::CopyRootTree(KV_TEST_ROOT_DIR, mRoot);
        const fs::path bundle = mRoot / "Library/Printers/KOLVA/InkjetPrinter2/KFN" /
                                "KVPhotoEnhance.framework";
        if (library != nullptr) {
            fs::create_directories(bundle / "Resources");
            fs::copy_file(library, bundle / "KVPhotoEnhance");
            std::ofstream(bundle / "Resources/Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>KVPhotoEnhance</string>"
                   "<key>CFBundleIdentifier</key><string>test.photo.KVPhotoEnhance</string>"
                   "<key>CFBundlePackageType</key><string>FMWK</string></dict></plist>\n";
        }
        SetAttribute("KVIJKFNVersion", version);
        SetAttribute("KVIJKFNFrameworkName", name);
        mLog = mRoot / "photo-calls.txt";
    }
    ~PhotoRoot() { fs::remove_all(mRoot); }
    PhotoRoot(const PhotoRoot&) = delete;
    PhotoRoot& operator=(const PhotoRoot&) = delete;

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
    // The first word of every call, in order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const std::string& c : Calls()) {
            names.push_back(c.substr(0, c.find(' ')));
        }
        return names;
    }

private:
    void SetAttribute(const std::string& attribute, const std::string& value)
    {
        if (value.empty()) {
            return;
        }
        std::ifstream in(PPD());
        std::stringstream text;
        text << in.rdbuf();
        std::string ppd = text.str();
        const std::string key = "*" + attribute + ": \"";
        const size_t at = ppd.find(key);
        ASSERT_NE(at, std::string::npos) << attribute;
        const size_t end = ppd.find('"', at + key.size());
        ppd.replace(at + key.size(), end - at - key.size(), value);
        std::ofstream(PPD(), std::ios::trunc) << ppd;
    }

    fs::path mRoot;
    fs::path mLog;
};

}  // namespace photo_test

// A private copy of the staged root tree with the test stand-in of the photo-enhancement
// framework in the driver's photo-enhancement folder, under the name the PPD gives, and the file
// its calls are written to. Removed at the end.
#pragma once

#include "StandInRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace photo_test {

namespace fs = std::filesystem;

class PhotoRoot : public stand_in_test::StandInRoot {
public:
    // `library` is the built stand-in (null stages none); `version` and `name` replace the
    // PPD's feature version and framework name when not empty.
    explicit PhotoRoot(const char* library, const std::string& version = "",
                       const std::string& name = "")
        : StandInRoot("kv-photo-root-", "Library/Printers/KOLVA/InkjetPrinter2/KFN",
                      "KVPhotoEnhance", "test.photo.KVPhotoEnhance", library, "photo-calls.txt")
    {
        SetAttribute("KVIJKFNVersion", version);
        SetAttribute("KVIJKFNFrameworkName", name);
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
};

}  // namespace photo_test

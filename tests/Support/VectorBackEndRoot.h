// A private copy of the staged root tree with the test stand-in of the alternative back end in the
// driver's library folder, and the file its calls are written to. Removed at the end.
#pragma once

#include "StandInRoot.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vector_test {

namespace fs = std::filesystem;

class BackEndRoot : public stand_in_test::StandInRoot {
public:
    // `library` is the built stand-in; null stages no back end at all.
    explicit BackEndRoot(const char* library)
        : StandInRoot("kv-vector-root-", "Library/Printers/KOLVA/InkjetPrinter2/Libraries",
                      "KQPPageDrvC3", "test.backend.KQPPageDrvC3", library, "backend-calls.txt")
    {
    }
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

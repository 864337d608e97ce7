// Small pages that once cost minutes or stopped the sanitizer build: a 300,000-element array,
// strokes of enormous curves, far coordinates. Each prints within two seconds, with exit 0.
#include "FilterRun.h"
#include "JobPdfFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string long_array_page()
{
    std::string page = "[";
    for (int i = 0; i < 300000; ++i) {
        page += " 1";
    }
    return page + " ] 0 d 1 w 100 100 m 500 500 l S";
}

struct HostileCase {
    const char* why;
    std::string content;
};

TEST(HostileInput, SmallPagesPrintWithinTwoSeconds)
{
    const HostileCase cases[] = {
        {"a 300,000-element array", long_array_page()},
        {"strokes of enormous curves",
         "2 w 100 100 m 900000000 -800000000 -700000000 900000000 500 700 c S "
         "3 w 1 j 300 300 m 1000000 1000000 -1000000 1000000 300 301 c S "
         "[3 2] 0 d 300 300 m 2000000000 0 0 2000000000 310 310 c S"},
        {"enormous curves in a scaled space",
         "1 J 5 w 1000 0 0 1000 0 0 cm 0.1 0.1 m 3000000 -2000000 -2500000 3000000 0.5 0.8 c S"},
        {"a filled path from y = 0 to y = -300000000",
         "100 0 m 300 0 l 300 -300000000 l 100 -300000000 l h f"},
    };
    const std::string path = "/tmp/kv-hostile-" + std::to_string(getpid()) + ".pdf";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(path, std::ios::binary) << job_test::MakePDF({c.content});
        for (const char* resolution : {"Resolution=300dpi", "Resolution=1200dpi"}) {
            SCOPED_TRACE(resolution);
            const auto start = std::chrono::steady_clock::now();
            const filter_run::FilterResult run =
                filter_run::RunFilter({"60", "user", "title", "1", resolution, path});
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_LT(seconds, 2.0);
        }
    }
    std::remove(path.c_str());
}

}  // namespace

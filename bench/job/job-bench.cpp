// Whole-job benchmark: writes a vector PDF of N pages (fills, strokes, curves and clips at
// random positions, fixed seed), prints it through the staged filter as CUPS would, and reports
// wall seconds per page and the filter's peak resident memory.
// Usage: job-bench [pages=10] [options="Resolution=600"]
#include "JobPdfFixture.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::string page_content(std::mt19937& random)
{
    std::uniform_real_distribution<double> x(0, 595);
    std::uniform_real_distribution<double> y(0, 842);
    std::uniform_real_distribution<double> unit(0, 1);
    std::string text;
    char line[256];
    for (int i = 0; i < 60; ++i) {
        snprintf(line, sizeof line, "%.3f %.3f %.3f rg %.1f %.1f %.1f %.1f re f\n", unit(random),
                 unit(random), unit(random), x(random), y(random), 20 + 150 * unit(random),
                 20 + 150 * unit(random));
        text += line;
    }
    for (int i = 0; i < 60; ++i) {
        snprintf(line, sizeof line,
                 "%.3f %.3f %.3f RG %.1f w %.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c S\n",
                 unit(random), unit(random), unit(random), 0.5 + 6 * unit(random), x(random),
                 y(random), x(random), y(random), x(random), y(random), x(random), y(random));
        text += line;
    }
    snprintf(line, sizeof line, "q %.1f %.1f 200 200 re W n 0 0 1 rg 0 0 595 842 re f Q\n",
             x(random) * 0.5, y(random) * 0.5);
    text += line;
    return text;
}

std::string make_pdf(int pages)
{
    std::mt19937 random(20261227);
    std::vector<std::string> contents;
    for (int p = 0; p < pages; ++p) {
        contents.push_back(page_content(random));
    }
    return job_test::MakePDF(contents);
}

}  // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string options = argc > 2 ? argv[2] : "";
    const std::string root = getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : KV_BENCH_ROOT_DIR;
    const std::string input = "/tmp/kv-job-bench-" + std::to_string(getpid()) + ".pdf";
    FILE* file = fopen(input.c_str(), "wb");
    if (file == nullptr || pages <= 0) {
        fprintf(stderr, "job-bench: cannot write %s\n", input.c_str());
        return 1;
    }
    const std::string pdf = make_pdf(pages);
    fwrite(pdf.data(), 1, pdf.size(), file);
    fclose(file);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("KOLVA_ROOT", root.c_str(), 1);
        setenv("PPD", (root + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd").c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        execl(KV_FILTER_PROGRAM, "KOLVA_LP", "1", "bench", "job-bench", "1", options.c_str(),
              input.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(input.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("pages: %d  options: \"%s\"  exit: %d\n", pages, options.c_str(), code);
    printf("seconds per page: %.3f  (total %.3f s)\n", seconds / pages, seconds);
    printf("peak memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return code;
}

// Fuzz target: one whole job in the process over the input as its PDF: start-up, the
// document reader, the interpreter, the page device and the rendering library at 300 dpi, and
// the printer stream (to /dev/null). Every input must end as a job that printed or failed.
#include "CPDFToKQPPage2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

std::string gInput;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("KOLVA_ROOT", KV_FUZZ_ROOT, 0);
    setenv("PPD", KV_FUZZ_ROOT "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd", 0);
    setenv("LANG", "C", 1);
    // The printer stream goes nowhere; status lines stay on standard error.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    gInput = "/tmp/kv-fuzz-job-" + std::to_string(getpid()) + ".pdf";
    // Every shared object of the staged tree stays loaded from here on: a job unloads the
    // bundles it loaded, and the fuzzer's coverage counters of an unloaded module would point
    // at nothing.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(KV_FUZZ_ROOT, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        char magic[4] = {};
        std::ifstream(it->path(), std::ios::binary).read(magic, 4);
        if (magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
            (void)dlopen(it->path().c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    FILE* file = std::fopen(gInput.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    char* argv[] = {const_cast<char*>("KOLVA_LP"), const_cast<char*>("1"),
                    const_cast<char*>("user"), const_cast<char*>("title"),
                    const_cast<char*>("1"), const_cast<char*>("Resolution=300dpi"),
                    gInput.data(), nullptr};
    CPDFToKQPPage2* driver = new CPDFToKQPPage2();
    gPDFToKQPPage2P = driver;
    if (driver->OnInitialize(7, argv, environ) == 0) {
        (void)driver->PrintOut();
    }
    gPDFToKQPPage2P = nullptr;
    delete driver;
    std::remove(gInput.c_str());
    return 0;
}

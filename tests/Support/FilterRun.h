// Runs the filter program as CUPS runs it: the queue name first, then the given arguments, the
// PPD in the environment and the staged root tree. Standard input, output and error are pipes;
// the caller gets the exit status and both outputs.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace filter_run {

inline const std::string& RootFolder()
{
    static const std::string root = KV_TEST_ROOT_DIR;
    return root;
}

inline std::string StagedPPD()
{
    return RootFolder() + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";
}

struct FilterResult {
    int status = -1;   // exit status, or 1000 + the signal that ended the program
    std::string out;
    std::string err;
    long peakKB = 0;   // the program's peak resident memory
};

struct FilterOptions {
    std::string ppd = StagedPPD();            // empty: no PPD variable
    const std::string* feed = nullptr;        // written to standard input when set
    void (*during)(pid_t child) = nullptr;    // runs before standard input is closed
    std::vector<std::string> extraEnv;        // "NAME=value" entries; they win over the defaults
#ifdef KV_FILTER_PROGRAM
    std::string program = KV_FILTER_PROGRAM;
#else
    std::string program;
#endif
};

// The texts as the null-ended pointer list exec takes; the pointers live as long as the texts.
inline std::vector<char*> ExecList(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& t : texts) {
        list.push_back(t.data());
    }
    list.push_back(nullptr);
    return list;
}

inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

inline FilterResult RunFilter(const std::vector<std::string>& arguments,
                              const FilterOptions& options = FilterOptions())
{
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    // The environment and the vectors are made before the fork: the child only execs.
    // The extra entries come first: the program reads the first of two equal names.
    std::vector<std::string> env = options.extraEnv;
    // A sanitizer build's settings reach the program too; the C library's own caches are not
    // reported as its leaks.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0 ||
            text.rfind("LSAN_OPTIONS=", 0) == 0) {
            env.push_back(text);
            // The sanitizer run checks the filter's leaks even where the test program's own
            // are not checked; the last setting of a name wins.
            const char* check = std::getenv("KV_FILTER_LEAK_CHECK");
            if (text.rfind("ASAN_OPTIONS=", 0) == 0 && check != nullptr && check[0] == '1') {
                env.back() += ":detect_leaks=1";
            }
        }
    }
#ifdef KV_SOURCE_DIR
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + KV_SOURCE_DIR +
                  "/tests/Support/LeakSuppressions.supp");
#endif
    for (std::string entry : {"KOLVA_ROOT=" + RootFolder(), std::string("LANG=C"),
                              std::string("PATH=/usr/bin:/bin")}) {
        env.push_back(entry);
    }
    if (!options.ppd.empty()) {
        env.push_back("PPD=" + options.ppd);
    }
    std::vector<char*> envp = ExecList(env);
    std::vector<std::string> args = arguments;
    args.insert(args.begin(), "KOLVA_LP");
    std::vector<char*> argv = ExecList(args);
    const std::string program = options.program;

    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    FilterResult result;
    std::thread outReader([&] { result.out = ReadAll(out[0]); });
    std::thread errReader([&] { result.err = ReadAll(err[0]); });
    if (options.feed != nullptr) {
        (void)!write(in[1], options.feed->data(), options.feed->size());
    }
    if (options.during != nullptr) {
        options.during(child);
    }
    close(in[1]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    result.peakKB = usage.ru_maxrss;
    outReader.join();
    errReader.join();
    close(out[0]);
    close(err[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

}  // namespace filter_run

// A document printed end to end: the PDF written to a file of its own, the filter run over it as
// CUPS runs it, and the printer stream read back.
#pragma once

#include "FilterRun.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace printed_job {

// The filter run over `pdf`, written for the run to /tmp/kv-<name>-<pid>.pdf; `arguments` are
// the ones before the file (job, user, title, copies, options). KV_KEEP_FIXTURE keeps the file.
inline filter_run::FilterResult PrintDocument(
    const std::string& name, const std::string& pdf, std::vector<std::string> arguments,
    const filter_run::FilterOptions& options = filter_run::FilterOptions())
{
    const std::string path = "/tmp/kv-" + name + "-" + std::to_string(getpid()) + ".pdf";
    std::ofstream(path, std::ios::binary) << pdf;
    arguments.push_back(path);
    filter_run::FilterResult run = filter_run::RunFilter(arguments, options);
    if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
        std::remove(path.c_str());
    }
    return run;
}

// The printer stream of a run read into `job`. Fails where the program did not end with 0 or
// the stream does not read; `job` holds what was read either way.
inline testing::AssertionResult ReadPrinted(const filter_run::FilterResult& run, kqpp::Job* job)
{
    std::string error;
    const bool read =
        kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), job, &error);
    if (run.status != 0) {
        return testing::AssertionFailure() << "exit status " << run.status << ": " << run.err;
    }
    if (!read) {
        return testing::AssertionFailure() << "printer stream: " << error;
    }
    return testing::AssertionSuccess();
}

}  // namespace printed_job

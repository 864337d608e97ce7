// The CUPS filter's entry: job user title copies options [file] after the queue name. Standard
// output carries nothing but printer data; every diagnostic goes to standard error.
#include "CPDFToKQPPage2.h"
#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

namespace {

// A cancelled job is no failure of the printer: whatever broke because of the cancel (a write
// the cancel cut short, a step it interrupted) is only detail, and the job says once that it was
// cancelled. The exit status stays what the job loop gave.
void write_error(const char* text, const char* detail, OSStatus status)
{
    const char* level = CPTKPCancelManager::WasCancelled() ? "DEBUG" : "ERROR";
    if (detail != nullptr) {
        std::fprintf(stderr, "%s: %s %s (status %d)\n", level, text, detail,
                     static_cast<int>(status));
    } else {
        std::fprintf(stderr, "%s: %s (status %d)\n", level, text, static_cast<int>(status));
    }
    std::fflush(stderr);
}

void report_cancel()
{
    if (CPTKPCancelManager::WasCancelled() && CPTKPCancelManager::TakeCancelReport()) {
        std::fputs("INFO: pdftokqppage2: the job was cancelled\n", stderr);
        std::fflush(stderr);
    }
}

// Installed before any library's initialisers run (the executable's pre-initialisers come
// first): a SIGTERM while the process is still starting cancels the job instead of killing it.
// No SA_RESTART, so that a read or write blocked when it comes returns and sees the cancel.
// A printer link that goes away fails the write with EPIPE, reported as an error line,
// instead of ending the filter silently.
void install_signal_handlers(int, char**, char**)
{
    struct sigaction action {};
    action.sa_handler = FPDFToKQPPage2CancelJob;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

__attribute__((section(".preinit_array"), used)) void (*const kInstallSignalHandlers)(
    int, char**, char**) = install_signal_handlers;

}  // namespace

int main(int argc, char* argv[], char* envp[])
{
    gPDFToKQPPage2P = nullptr;
    install_signal_handlers(argc, argv, envp);   // again, should the loader have skipped it
    // Three arguments replay the job the debug facility saved; the job itself needs six or seven.
    if (argc != 3 && argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "ERROR: usage: %s job-id user title copies options [file]\n",
                     argc > 0 ? argv[0] : "pdftokqppage2");
        return -50;
    }
    OSStatus status = 0;
    CPDFToKQPPage2* driver = new (std::nothrow) CPDFToKQPPage2();
    if (driver == nullptr) {
        write_error("pdftokqppage2: out of memory", nullptr, -108);
        return -50;
    }
    gPDFToKQPPage2P = driver;
    try {
        status = driver->OnInitialize(static_cast<unsigned>(argc), argv, envp);
        if (status != 0) {
            write_error("pdftokqppage2: the job could not start while",
                        driver->GetFailedStep() != nullptr ? driver->GetFailedStep() : "starting",
                        status);
        } else {
            status = driver->PrintOut();
            if (status != 0) {
                CPTKPDataManager* data = driver->GetDataManager();
                const bool known = data != nullptr && !data->GetFailureReason().empty();
                write_error("pdftokqppage2: the job failed while printing:",
                            known ? data->GetFailureReason().c_str() : "a page could not be made",
                            status);
            }
        }
    } catch (const std::exception&) {
        write_error("pdftokqppage2: unexpected failure", nullptr, -50);
        status = -50;
    } catch (...) {
        write_error("pdftokqppage2: unexpected failure", nullptr, -50);
        status = -50;
    }
    // Unreachable from the handler before it goes: a late SIGTERM finds no half-destroyed driver.
    gPDFToKQPPage2P = nullptr;
    delete driver;
    report_cancel();
    return status == 0 ? 0 : -50;
}

// The job's cancel flag. It is written from the SIGTERM handler and read by the job loop, so it
// is a lock-free atomic byte: the only thing a signal handler may safely touch here.
#pragma once

#include <atomic>
#include <cstdint>

// 0 = running, 1 = cancelled; never set back to 0 once cancelled, except by a new manager.
extern std::atomic<uint8_t> gIsAbort;
static_assert(std::atomic<uint8_t>::is_always_lock_free, "the cancel flag must be signal-safe");
// 1 once SIGTERM arrived, whenever it arrived: a signal from before the cancel manager existed
// still cancels the job when the manager is made.
extern std::atomic<uint8_t> gTerminateRequested;

class CPTKPCancelManager {
public:
    CPTKPCancelManager() { gIsAbort.store(0); }
    virtual ~CPTKPCancelManager() = default;

    // Async-signal-safe: the handler only raises the flag.
    static void CancelJob() noexcept { gIsAbort.store(1); }
    static bool IsAbort() noexcept { return gIsAbort.load() != 0; }

    // What a cancel must still do beyond the flag (cancel the pending printer I/O, tell the
    // page-language library) is not safe inside a signal handler: the job loop runs it once, on
    // the main thread, when it finds the flag set.
    using CancelActionProc = void (*)(void* context);
    static void SetCancelActions(CancelActionProc proc, void* context) noexcept;
    // The flag; the first time it is found set the pending cancel actions run.
    static bool CheckAbort() noexcept;
    // Marks the cancel actions done (they ran outside the loop).
    static void MarkCancelActionsDone() noexcept;

    // A cancelled job says so once, in one INFO line: whoever writes it first takes the report.
    // True when the caller is the first.
    static bool TakeCancelReport() noexcept;
    // Whether the job was cancelled, by SIGTERM or by the printer, at any moment.
    static bool WasCancelled() noexcept { return IsAbort() || gTerminateRequested.load() != 0; }
};

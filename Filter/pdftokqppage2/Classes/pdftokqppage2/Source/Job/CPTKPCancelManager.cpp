// The process-wide cancel flag and the cancel actions deferred out of the signal handler.
#include "CPTKPCancelManager.h"

// Holds one cancel state for the process: CheckAbort polls the flag and runs the registered action
// on the polling thread. The plain variables below have no locking and rely on that one thread.
std::atomic<uint8_t> gIsAbort{0};
std::atomic<uint8_t> gTerminateRequested{0};

namespace {

std::atomic<bool> gCancelReported{false};
CPTKPCancelManager::CancelActionProc gCancelAction = nullptr;
void* gCancelContext = nullptr;
bool gCancelActionsDone = false;

}  // namespace

void CPTKPCancelManager::SetCancelActions(CancelActionProc proc, void* context) noexcept
{
    gCancelAction = proc;
    gCancelContext = context;
    gCancelActionsDone = false;
}

bool CPTKPCancelManager::CheckAbort() noexcept
{
    if (!IsAbort()) {
        return false;
    }
    if (!gCancelActionsDone) {
        // Set before the call, so an action that itself calls CheckAbort does not run a second
        // time.
        gCancelActionsDone = true;
        if (gCancelAction != nullptr) {
            gCancelAction(gCancelContext);
        }
    }
    return true;
}

void CPTKPCancelManager::MarkCancelActionsDone() noexcept
{
    gCancelActionsDone = true;
}

bool CPTKPCancelManager::TakeCancelReport() noexcept
{
    return !gCancelReported.exchange(true);
}

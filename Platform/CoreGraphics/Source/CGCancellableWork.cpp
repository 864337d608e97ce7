// Work that a cancelled job need not wait for.
#include <CoreGraphics/KVCGPDFStream.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How often a waiting caller looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPoll(20);

struct Ending {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

}  // namespace

bool kv_cg::RunUnlessCancelled(std::function<void()> work)
{
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    auto ending = std::make_shared<Ending>();
    try {
        std::thread([job, ending] {
            (*job)();
            std::lock_guard<std::mutex> hold(ending->lock);
            ending->done = true;
            ending->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        (*job)();  // no thread to be had: the work runs here
        return true;
    }
    std::unique_lock<std::mutex> hold(ending->lock);
    while (!ending->done) {
        if (DecodeCancelled()) {
            return false;
        }
        ending->ended.wait_for(hold, kCancelPoll);
    }
    return true;
}

// Work a cancelled job need not wait for: it runs to its end and its caller learns of it, or a
// raised cancel flag ends the wait while the work is still busy.
#include <CoreGraphics/KVCGPDFStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

TEST(CancellableWork, RunsToItsEndUnlessTheJobIsCancelled)
{
    int result = 0;
    EXPECT_TRUE(kv_cg::RunUnlessCancelled([&result] { result = 42; }));
    EXPECT_EQ(result, 42);

    // Work that holds on until it is let go, or for half a minute: the wait must not last it.
    static volatile uint8_t flag = 0;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    kv_cg::PDFStreamSetCancelFlag(&flag);
    std::thread raise([started] {
        while (!started->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        flag = 1;
    });
    const auto begin = std::chrono::steady_clock::now();
    const bool done = kv_cg::RunUnlessCancelled([release, started] {
        started->store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release->load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto took = std::chrono::steady_clock::now() - begin;
    raise.join();
    release->store(true);
    kv_cg::PDFStreamSetCancelFlag(nullptr);
    flag = 0;
    EXPECT_FALSE(done);
    EXPECT_LT(took, std::chrono::seconds(10));
}

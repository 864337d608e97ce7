// Random sequences of life-cycle, state and painting calls with random arguments, in and out of
// range: every call answers a code, nothing crashes, and nothing leaks once the context ends.
#include "KQPPTestHost.h"

#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Half of the draws fall in 0 to 199, close to the page sizes used here. The others cover the full
// 32-bit range, 0 down to -99, and values up to 69999, which go past 16 bits.
int32_t wild(std::mt19937& rng)
{
    switch (rng() % 6) {
    case 0: return int32_t(rng());
    case 1: return -int32_t(rng() % 100);
    case 2: return int32_t(rng() % 70000);
    default: return int32_t(rng() % 200);
    }
}

}  // namespace

TEST(RandomCalls, AnswerCodesAndLeakNothing)
{
    // Blocks may already be live when this test starts, so leaks are measured against this count
    // and not against 0.
    const long baseline = IMMDMemTest_LiveBlocks();
    // The missing-current-point code is left out because no path call is made here.
    const uint16_t allowed[] = {0, kIMMDNoMemory, kIMMDBadArgument, kIMMDStackEmpty,
                                kIMMDNotSupported};
    auto ok = [&](uint16_t code) {
        for (uint16_t a : allowed) {
            if (a == code) return true;
        }
        return false;
    };
    int painted = 0;
    size_t bands = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        // A new generator for each seed lets a failing sequence be repeated from the seed alone.
        // The language does not fix the order in which call arguments are evaluated, so another
        // compiler may produce a different sequence.
        std::mt19937 rng(seed);
        TestHost host;
        const uint32_t flags = rng() & 0x3FFFFFF;
        const unsigned long ctx = host.Init(1 + int32_t(rng() % 300), 1 + int32_t(rng() % 300),
                                            1 + int32_t(rng() % 255), flags);
        if (ctx == 0) {
            continue;   // a one-pixel page has no raster in the raw modes
        }
        for (int step = 0; step < 400; ++step) {
            // Read again at each step, since the step before may have opened or ended the page.
            const bool open = ContextOf(ctx)->page != nullptr;
            uint16_t code = 0;
            switch (rng() % 16) {
            case 0: code = IMMDNewPage(rng() % 12 | (rng() & 0x8000), ctx); break;
            // With no page open this always calls IMMDDisposePage, which must then answer with an
            // allowed code.
            case 1: code = open && rng() % 3 == 0 ? IMMDClosePage(ctx) : IMMDDisposePage(ctx); break;
            case 2: code = IMMDNextBand(short(rng() % 4), ctx); break;
            case 3: code = IMMDSelectSpace(uint16_t(rng() % 3), ctx); break;
            case 4: {
                IMMDMatrix m{wild(rng), wild(rng), wild(rng), wild(rng), wild(rng), wild(rng)};
                // About half of the matrices are a plain shift, so that painting also happens
                // under ordinary coordinates.
                if (rng() % 2) m = IMMDMatrix{1, 0, 0, 1, int32_t(rng() % 50), 0};
                code = IMMDSetMatrix(&m, ctx);
                break;
            }
            case 5: {
                const float scales[] = {0.5f, 2.0f, -1.0f, 0.0f, 1e20f,
                                        std::numeric_limits<float>::quiet_NaN()};
                code = IMMDSetScale(scales[rng() % 6], ctx);
                break;
            }
            case 6: {
                int lengths[4] = {wild(rng), wild(rng), wild(rng), wild(rng)};
                // The count is at most 4, the size of the array, so wild values reach the call but
                // never a read past its end.
                code = IMMDSetLineDash(lengths, uint16_t(rng() % 5), wild(rng), ctx);
                break;
            }
            case 7: code = rng() % 2 ? IMMDPushGState(ctx) : IMMDPopGState(ctx); break;
            case 8: code = IMMDSetLogicalFunc(uint16_t(rng() % 300), ctx); break;
            case 9: {
                IMMDColor c{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                code = IMMDSetColor(&c, uint16_t(rng() % 2), ctx);
                break;
            }
            case 10: code = IMMDAlphaBlend(uint8_t(rng() % 3), ctx); break;
            case 11: code = IMMDSetReverseSide(ctx); break;
            case 12: code = IMMDColorAttributeEx(short(rng()), short(rng()), short(rng()), short(rng()), ctx); break;
            default:
                // Only leaves the switch: code stays 0 and the step passes without painting.
                if (!open) break;
                code = PaintCall(ctx, [&](device* dev) {
                    uint16_t s = 0;
                    // Up to eight emitters share one paint call, and the first code other than 0
                    // ends the loop and becomes its result.
                    for (int i = 0; i < 8 && s == 0; ++i) {
                        const int32_t x0 = wild(rng), x1 = wild(rng), y0 = wild(rng), y1 = wild(rng);
                        switch (rng() % 4) {
                        case 0: s = dev->spanEmitter(x0, x1, y0, dev); break;
                        case 1: s = dev->rectangleEmitter(x0, x1, y0, y1, dev); break;
                        case 2: s = SetPCodeVset(x0, y0, y1, dev); break;
                        default:
                            // The remainder keeps the rows between -299 and 299, near the page,
                            // while x stays wild.
                            s = SetPCodeRectsetBlock(x0, x1, y0 % 300, y1 % 300,
                                                     uint16_t(rng() % 8), dev);
                            // A refused block is expected with such arguments; clearing the code
                            // lets the remaining emitters run.
                            if (s == kIMMDBadArgument) s = 0;
                            break;
                        }
                    }
                    return s;
                });
                painted += code == 0 ? 1 : 0;
                break;
            }
            ASSERT_TRUE(ok(code)) << "seed " << seed << " step " << step << " code " << code;
        }
        // The context may end with a page still open or states still pushed, and the block count
        // must return to the baseline even then.
        EXPECT_EQ(IMMDEnd(ctx), 0);
        // Checked after every seed, so a leak is pinned to the sequence that caused it.
        ASSERT_EQ(IMMDMemTest_LiveBlocks(), baseline) << "seed " << seed;
        bands += host.calls.size();
    }
    // The sequences reach the painting and the output, not only the refusals.
    EXPECT_GT(painted, 300);
    EXPECT_GT(bands, 20u);
}

// The run marker's one form: short runs in bits 2-3, long runs as a word over the next pixel.
#pragma once

#include "CContinuity.h"

class CContinuity2Bit final : public CContinuity {
public:
    CContinuity2Bit() = default;
    ~CContinuity2Bit() override = default;

    // The same marks as the base class gives, with the writer inlined: no call per run. Called
    // through a CContinuity the base road gives the same bytes.
    void CountContiLen(int width, int lines, unsigned int* pixels, unsigned short tag, int top,
                       int bottom, int left, int right);

    // Records a run length at the current run start.
    void WriteCount(int length) override;

    // Records a run of `length` at the X byte `x` of its first pixel.
    static void WriteRun(uint8_t* x, int length) noexcept
    {
        // The marks own bits 2-5: a tag that strays into them must not change a run's length.
        const uint8_t tag = static_cast<uint8_t>(*x & ~kMarkBits);
        if (length < 4) {
            *x = static_cast<uint8_t>(tag | (length * 4));
        } else {
            *x = static_cast<uint8_t>(tag | 0x10);
            // The word over the next pixel of the run; a long run always has one.
            const uint32_t n = static_cast<uint32_t>(length);
            std::memcpy(x + 1, &n, sizeof n);
        }
    }
};

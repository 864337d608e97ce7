// The filter's run marker: before a band is converted, runs of equal pixels are marked in the
// tag byte (X) of each RGBX word, so the converters can treat a run at once. Bits of X after
// marking: 0-1 and 6-7 the object-kind tag, 2-3 a short run 1..3, 0x10 a long run whose length
// is stored as a 32-bit word over the next pixel, 0x20 a row that is white throughout.
// The marker works in place on a band it does not own and lives for one band.
#pragma once

#include <cstdint>

class CContinuity {
public:
    // Bits 2-3 short run, 4 long run, 5 blank row; the object tag keeps bits 0-1 and 6-7.
    static constexpr uint8_t kMarkBits = 0x3C;

    CContinuity() = default;
    virtual ~CContinuity() = default;

    // Marks the runs of a band of `width` x `lines` words; the box (inclusive) bounds the rows
    // and columns examined, pixels outside it join the neighbouring run.
    void CountContiLen(int width, int lines, unsigned int* pixels, unsigned short tag, int top,
                       int bottom, int left, int right);

    virtual void WriteCount(int length) = 0;

protected:
    uint8_t* mRunStart = nullptr;  // X byte of the run's first pixel
    uint32_t mRunValue = 0;
    int32_t mRunLength = 0;
    int32_t mBlankRow = -1;        // -1 while the row is white so far
};

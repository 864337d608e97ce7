// The filter's run marker: before a band is converted, runs of equal pixels are marked in the
// tag byte (X) of each RGBX word, so the converters can treat a run at once. Bits of X after
// marking: 0-1 and 6-7 the object-kind tag, 2-3 a short run 1..3, 0x10 a long run whose length
// is stored as a 32-bit word over the next pixel, 0x20 a row that is white throughout.
// The marker works in place on a band it does not own and lives for one band.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class CContinuity {
public:
    // Bits 2-3 short run, 4 long run, 5 blank row; the object tag keeps bits 0-1 and 6-7.
    static constexpr uint8_t kMarkBits = 0x3C;

    CContinuity() = default;
    virtual ~CContinuity() = default;

    // Marks the runs of a band of `width` x `lines` words; the box (inclusive) bounds the rows
    // and columns examined, pixels outside it join the neighbouring run. Each run is recorded
    // through WriteCount.
    void CountContiLen(int width, int lines, unsigned int* pixels, unsigned short tag, int top,
                       int bottom, int left, int right);

    virtual void WriteCount(int length) = 0;

protected:
    // The marking road, state in locals: `write(x, length)` records a run whose first pixel has
    // its X byte at `x`. Every write lands on pixels already read, so marking in place is safe.
    template <class Write>
    static void MarkRuns(int width, int lines, unsigned int* pixels, unsigned short tag, int top,
                         int bottom, int left, int right, Write write) noexcept;

    uint8_t* mRunStart = nullptr;  // X byte of the run's first pixel
    uint32_t mRunValue = 0;
    int32_t mRunLength = 0;
    int32_t mBlankRow = -1;        // -1 while the row is white so far
};

namespace continuity_detail {

// First index in [from, end) whose word is not `value`, or end. Rows are mostly long runs:
// once the first two match, sixteen words are compared a step in four 16-byte vectors (SSE2
// on every x86-64), and the compare masks give the first that differs without a pixel walk.
inline int RunEnd(const uint32_t* row, int from, int end, uint32_t value) noexcept
{
    int x = from;
    for (int n = 0; n < 2; ++n, ++x) {
        if (x == end || row[x] != value) {
            return x;
        }
    }
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi32(static_cast<int>(value));
    auto same = [&](int at) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at)), wide);
    };
    // One bit a word.
    auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m))); };
    for (; end - x >= 16; x += 16) {
        const __m128i a = same(x), b = same(x + 4), c = same(x + 8), d = same(x + 12);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) {
            const unsigned all = bits(a) | bits(b) << 4 | bits(c) << 8 | bits(d) << 12;
            return x + __builtin_ctz(~all);
        }
    }
    for (; end - x >= 4; x += 4) {
        const unsigned m = bits(same(x));
        if (m != 0xF) {
            return x + __builtin_ctz(~m);
        }
    }
#endif
    while (x < end && row[x] == value) {
        ++x;
    }
    return x;
}

inline void MarkBlank(uint8_t* x) noexcept
{
    *x = static_cast<uint8_t>((*x & ~CContinuity::kMarkBits) | 0x20);
}

}  // namespace continuity_detail

template <class Write>
void CContinuity::MarkRuns(int width, int lines, unsigned int* pixels, unsigned short tag, int top,
                           int bottom, int left, int right, Write write) noexcept
{
    using continuity_detail::MarkBlank;
    using continuity_detail::RunEnd;
    if (pixels == nullptr || width <= 0 || lines <= 0) {
        return;
    }
    const uint32_t white = (static_cast<uint32_t>(tag & 0xFF) << 24) | 0xFFFFFFu;
    top = top < 0 ? 0 : top;
    bottom = bottom >= lines ? lines - 1 : bottom;
    left = left < 0 ? 0 : left;
    right = right >= width ? width - 1 : right;
    const int end = right + 1;
    const int outside = width - end;
    for (int y = 0; y < lines; ++y) {
        uint32_t* row = pixels + static_cast<long>(y) * width;
        uint8_t* xs = reinterpret_cast<uint8_t*>(row) + 3;  // X byte of pixel i: xs[4 * i]
        if (y < top || y > bottom || left > right) {
            MarkBlank(xs);
            continue;
        }
        // While the row is white every pixel joins the first run, whatever that run's value.
        int start = 0;
        uint32_t value = row[0];
        int x = RunEnd(row, left, end, white);
        int32_t length = x;
        const bool blank = x == end;
        while (x < end) {
            const uint32_t pixel = row[x];
            if (pixel != value) {
                write(xs + 4 * start, length);
                start = x;
                value = pixel;
                length = 0;
            }
            const int stop = RunEnd(row, x + 1, end, value);
            length += stop - x;
            x = stop;
        }
        if (outside > 0) {
            if (value == white) {
                length += outside;
            } else {
                write(xs + 4 * start, length);
                start = end;
                length = outside;
            }
        }
        if (blank) {
            MarkBlank(xs + 4 * start);
        } else {
            write(xs + 4 * start, length);
        }
    }
}

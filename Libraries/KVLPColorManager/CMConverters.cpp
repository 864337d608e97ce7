// The band converters: 32-bit pixels to the C, M, Y, K and X planes, run by run (run-marked
// bands) or pixel by pixel, with the shortcuts for white, black, repeats and rows equal to the
// row above. Every shortcut yields what the plain conversion of the pixel would.
//
// Run marks (X byte of a run's first pixel): bits 2-3 a length 1..3; bit 4 a long run whose
// length is the next word; bit 5 on a row's first pixel a blank row. Lengths are clamped to the
// row and a run without a length counts as one pixel, so bad marks cannot stall the walk or
// write past a plane.
#include "KVLPColorManager.h"

#include "CMControl.h"
#include "CMInterpolate.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace {

using kvcm::kWhite;
using kvcm::Mode;
using kvcm::Worker;

constexpr uint32_t kNoKey = 0xFFFFFFFF;      // never equal to a masked key
constexpr uint32_t kRunBitsCleared = 0xC3FFFFFF;
constexpr uint8_t kBlankRow = 0x20;
constexpr uint8_t kLongRun = 0x10;

size_t pad8(int width) noexcept
{
    return (size_t(width) + 7) & ~size_t(7);
}

// The inlined conversion of one grid size and mode, for the per-pixel converters.
template <int N, Mode M>
struct Direct {
    // Without enable bits white, black and repeats need no conversion.
    static constexpr bool kShortcuts = M == Mode::Table || M == Mode::Grey;
    const CMControl* control;
    const uint8_t* nodes;
    uint32_t operator()(uint32_t rgb) const noexcept
    {
        return kvcm::ConvertColour<N, M>(*control, nodes, rgb);
    }
};

template <class F>
void with_direct(const CMControl& c, F&& f) noexcept
{
    const bool tone = c.enableBits != 0;
    const bool grey = kvcm::IsGreyIntent(c.intent);
    const uint8_t* lut = kvcm::PackedGrid(c);
    if (grey) {
        tone ? f(Direct<9, Mode::GreyTone>{&c, lut}) : f(Direct<9, Mode::Grey>{&c, lut});
    } else if (kvcm::GridSize(c) == 9) {
        tone ? f(Direct<9, Mode::TableTone>{&c, lut}) : f(Direct<9, Mode::Table>{&c, lut});
    } else {
        tone ? f(Direct<17, Mode::TableTone>{&c, lut}) : f(Direct<17, Mode::Table>{&c, lut});
    }
}

// Text rows are short runs: a call to memset for each would cost more than the bytes. Short
// fills are overlapping word stores, all inside [at, at + len).
inline void fill_bytes(uint8_t* at, size_t len, uint8_t v) noexcept
{
    if (len >= 64) {
        std::memset(at, v, len);
    } else if (len >= 8) {
        const uint64_t word = 0x0101010101010101ull * v;
        for (size_t i = 0; i + 8 < len; i += 8) {
            std::memcpy(at + i, &word, 8);
        }
        std::memcpy(at + len - 8, &word, 8);
    } else if (len >= 4) {
        const uint32_t word = 0x01010101u * v;
        std::memcpy(at, &word, 4);
        std::memcpy(at + len - 4, &word, 4);
    } else if (len > 0) {
        at[0] = v;
        at[len / 2] = v;
        at[len - 1] = v;
    }
}

// The same for copies of a run from the row above (never overlapping: a row lies between).
inline void copy_bytes(uint8_t* to, const uint8_t* from, size_t len) noexcept
{
    if (len >= 64) {
        std::memcpy(to, from, len);
    } else if (len >= 8) {
        uint64_t word;
        for (size_t i = 0; i + 8 < len; i += 8) {
            std::memcpy(&word, from + i, 8);
            std::memcpy(to + i, &word, 8);
        }
        std::memcpy(&word, from + len - 8, 8);
        std::memcpy(to + len - 8, &word, 8);
    } else if (len >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + len - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + len - 4, &b, 4);
    } else if (len > 0) {
        const uint8_t a = from[0], b = from[len / 2], c = from[len - 1];
        to[0] = a;
        to[len / 2] = b;
        to[len - 1] = c;
    }
}

struct Out {
    uint8_t* p[4];  // C, M, Y, K of the current row

    uint32_t Load(ptrdiff_t back, size_t x) const noexcept
    {
        // Signed: a look back before this row's start is an offset below zero, not a wrap.
        const ptrdiff_t at = ptrdiff_t(x) - back;
        return kvcm::Pack(p[0][at], p[1][at], p[2][at], p[3][at]);
    }
    void Put(size_t x, uint32_t r) const noexcept
    {
        p[0][x] = uint8_t(r), p[1][x] = uint8_t(r >> 8), p[2][x] = uint8_t(r >> 16),
        p[3][x] = uint8_t(r >> 24);
    }
    void Fill(size_t x, size_t len, uint32_t r) const noexcept
    {
        if (len == 1) {
            Put(x, r);
            return;
        }
        fill_bytes(p[0] + x, len, uint8_t(r));
        fill_bytes(p[1] + x, len, uint8_t(r >> 8));
        fill_bytes(p[2] + x, len, uint8_t(r >> 16));
        fill_bytes(p[3] + x, len, uint8_t(r >> 24));
    }
    void CopyFromAbove(size_t pitch, size_t x, size_t len) const noexcept
    {
        for (int i = 0; i < 4; ++i) {
            copy_bytes(p[i] + x, p[i] + x - pitch, len);
        }
    }
};

// Most runs of a photo are one pixel long: no call for those.
void fill_x(uint8_t* x, size_t len, uint8_t v) noexcept
{
    if (len == 1) {
        *x = v;
    } else {
        fill_bytes(x, len, v);
    }
}

Out row_out(uint8_t* const planes[5], size_t pitch, int y) noexcept
{
    const size_t at = size_t(y) * pitch;
    return {{planes[0] + at, planes[1] + at, planes[2] + at, planes[3] + at}};
}

// The run at x, clamped to 1..width - x; a long run's length word must lie inside the row.
size_t run_length(const uint32_t* row, size_t x, size_t width) noexcept
{
    const uint32_t tag = row[x] >> 24;
    uint64_t len = (tag & kLongRun) ? (x + 1 < width ? row[x + 1] : 1) : (tag >> 2) & 3;
    if (len == 0) {
        len = 1;
    }
    return len > width - x ? width - x : size_t(len);
}

// The run at x repeats the run above it: the same word and, for a long run, the same length.
bool same_run_above(const uint32_t* in, const uint32_t* up, size_t x, size_t width) noexcept
{
    return in[x] == up[x] &&
           (!((in[x] >> 24) & kLongRun) || x + 1 >= width || in[x + 1] == up[x + 1]);
}

// Flags Y, M, C, K: -1 until something non-zero lands in the plane.
struct Flags {
    int* flags;
    uint32_t seen = 0;  // OR of every packed result written

    explicit Flags(int* f) noexcept : flags(f)
    {
        flags[0] = flags[1] = flags[2] = flags[3] = -1;
    }
    ~Flags()
    {
        if (seen & 0x00FF0000) flags[0] = 0;
        if (seen & 0x0000FF00) flags[1] = 0;
        if (seen & 0x000000FF) flags[2] = 0;
        if (seen & 0xFF000000) flags[3] = 0;
    }
};

bool planes_given(unsigned char** planes) noexcept
{
    if (planes == nullptr) {
        return false;
    }
    for (int i = 0; i < 5; ++i) {
        if (planes[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// One control, plain pixels (no run marks). Colour of a word: R | G << 8 | B << 16.
template <bool kXRGB, class Conv>
void plain_band(const Conv& conv, uint32_t black, int rows, int width,
                const uint32_t* pixels, uint8_t* const planes[5], Flags& flags) noexcept
{
    const size_t pitch = pad8(width);
    const size_t w = size_t(width);
    auto colour_of = [](uint32_t word) { return kXRGB ? word >> 8 : word & kWhite; };
    uint32_t seen = 0;
    for (int y = 0; y < rows; ++y) {
        const uint32_t* in = pixels + size_t(y) * w;
        const uint32_t* up = y > 0 ? in - w : nullptr;
        const Out out = row_out(planes, pitch, y);
        uint32_t key = Conv::kShortcuts ? kWhite : kNoKey;
        uint32_t res = 0;
        for (size_t x = 0; x < w; ++x) {
            const uint32_t word = in[x];
            const uint32_t colour = colour_of(word);
            uint32_t r;
            if (up != nullptr && word == up[x]) {
                r = out.Load(ptrdiff_t(pitch), x);
            } else if constexpr (!Conv::kShortcuts) {
                r = conv(colour);
                seen |= r;
            } else if (colour == key) {
                r = res;
            } else if (colour == kWhite) {
                r = 0;
            } else {
                if (colour == 0) {
                    r = black;
                } else if (up != nullptr && colour_of(up[x]) == colour) {
                    r = out.Load(ptrdiff_t(pitch), x);
                } else {
                    r = conv(colour);
                }
                seen |= r;
            }
            out.Put(x, r);
            key = colour;
            res = r;
        }
    }
    flags.seen |= seen;
}

// What every one-control converter checks and sets up: 3 for a missing or negative argument, 2
// for a control without a usable table; `band` then converts through the inlined conversion.
template <class Band>
unsigned int one_control(CMControl* control, int rows, int width, unsigned int* pixels,
                         unsigned char** planes, int* flags, Band band) noexcept
{
    if (control == nullptr || pixels == nullptr || flags == nullptr || !planes_given(planes) ||
        rows < 0 || width < 0) {
        return 3;
    }
    Worker worker;
    if (!kvcm::MakeWorker(*control, &worker)) {
        return 2;
    }
    Flags f(flags);
    with_direct(*control, [&](const auto& conv) { band(conv, worker.black, f); });
    return 0;
}

template <bool kXRGB>
unsigned int plain_converter(CMControl* control, int rows, int width, unsigned int* pixels,
                             unsigned char** planes, int* flags) noexcept
{
    const unsigned int status = one_control(
        control, rows, width, pixels, planes, flags,
        [&](const auto& conv, uint32_t black, Flags& f) {
            plain_band<kXRGB>(conv, black, rows, width, pixels, planes, f);
        });
    if (status == 0) {
        std::memset(planes[4], control->lutBlock[2] & 1, size_t(rows) * pad8(width));
    }
    return status;
}

// The result of a run that the shortcuts may spare a conversion: none for white, the black result
// for black, the result above for the same word; `seen` takes every result but white's.
template <class Conv>
inline uint32_t run_result(const Conv& conv, uint32_t black, uint32_t colour, uint32_t word,
                           const uint32_t* up, size_t x, const Out& out, size_t pitch,
                           uint32_t& seen) noexcept
{
    if (colour == kWhite) {
        return 0;
    }
    uint32_t r;
    if (colour == 0) {
        r = black;
    } else if (up != nullptr && up[x] == word) {
        // The whole word: the word above may be a long run's length, not a colour.
        r = out.Load(ptrdiff_t(pitch), x);
    } else {
        r = conv(colour);
    }
    seen |= r;
    return r;
}

// One control, run-marked pixels; the X plane's pitch is the width.
template <class Conv>
void runs_band(const Conv& conv, uint32_t black, int rows, int width,
               const uint32_t* pixels, uint8_t* const planes[5], Flags& flags) noexcept
{
    const size_t pitch = pad8(width);
    const size_t w = size_t(width);
    uint32_t seen = 0;
    for (int y = 0; y < rows; ++y) {
        const uint32_t* in = pixels + size_t(y) * w;
        const uint32_t* up = y > 0 ? in - w : nullptr;
        const Out out = row_out(planes, pitch, y);
        uint8_t* outX = planes[4] + size_t(y) * w;
        if (w == 0) {
            continue;
        }
        if ((in[0] >> 24) & kBlankRow) {
            out.Fill(0, w, 0);
            std::memset(outX, (in[0] >> 24) & 3, w);
            continue;
        }
        uint32_t key = Conv::kShortcuts ? kWhite : kNoKey;
        uint32_t res = 0;
        size_t x = 0;
        while (x < w) {
            const size_t len = run_length(in, x, w);
            const uint32_t word = in[x];
            if (up != nullptr && same_run_above(in, up, x, w)) {
                out.CopyFromAbove(pitch, x, len);
                copy_bytes(outX + x, outX + x - w, len);
                key = word & kWhite;
                res = out.Load(0, x + len - 1);
                x += len;
                continue;
            }
            const uint32_t colour = word & kWhite;
            uint32_t r;
            if constexpr (!Conv::kShortcuts) {
                r = conv(colour);
                seen |= r;
            } else if (colour == key) {
                r = res;
            } else {
                r = run_result(conv, black, colour, word, up, x, out, pitch, seen);
            }
            out.Fill(x, len, r);
            fill_x(outX + x, len, uint8_t((word >> 24) & 3));
            key = colour;
            res = r;
            x += len;
        }
    }
    flags.seen |= seen;
}

}  // namespace

extern "C" {

unsigned int CMinteporatRGBXtoCMYKX_C___(CMControl* control, int rows, int width,
                                         unsigned int* pixels, unsigned char** planes,
                                         int* flags)
{
    return one_control(control, rows, width, pixels, planes, flags,
                       [&](const auto& conv, uint32_t black, Flags& f) {
                           runs_band(conv, black, rows, width, pixels, planes, f);
                       });
}

unsigned int CMBlockTransformRGBXtoCMYKX64___(CMControl* c0, CMControl* c1, CMControl* c2,
                                              CMControl* c3, int rows, int width,
                                              unsigned int* pixels, unsigned char** planes,
                                              int* flags)
{
    CMControl* const controls[4] = {c0, c1, c2, c3};
    if (!planes_given(planes) || pixels == nullptr || flags == nullptr || rows < 0 ||
        width < 0) {
        return 3;
    }
    Worker workers[4];
    uint8_t attrs[4];
    for (int i = 0; i < 4; ++i) {
        if (controls[i] == nullptr) {
            return 3;
        }
        if (!kvcm::MakeWorker(*controls[i], &workers[i])) {
            return 2;
        }
        attrs[i] = controls[i]->lutBlock[2];
    }
    auto choose = [&](uint32_t t) {
        for (int i = 0; i < 4; ++i) {
            if (attrs[i] == t) {
                return i;
            }
        }
        return 0;
    };

    Flags f(flags);
    const size_t w = pad8(width);  // input and output rows alike
    const size_t pitch = w;
    if (rows == 0 || w == 0) {
        return 0;
    }
    uint32_t curT = (pixels[0] >> 24) & 0xC3;
    int cur = choose(curT);
    int copyFromRow = INT_MAX;
    uint32_t seen = 0;
    for (int y = 0; y < rows; ++y) {
        const uint32_t* in = pixels + size_t(y) * w;
        const uint32_t* up = y > 0 ? in - w : nullptr;
        const Out out = row_out(planes, pitch, y);
        uint8_t* outX = planes[4] + size_t(y) * pitch;
        if ((in[0] >> 24) & kBlankRow) {
            out.Fill(0, w, 0);
            std::memset(outX, attrs[1], w);
            continue;
        }
        uint32_t key = workers[cur].shortcuts ? (kWhite | curT << 24) : kNoKey;
        uint32_t res = 0;
        size_t x = 0;
        while (x < w) {
            const uint32_t word = in[x];
            const uint32_t t = (word >> 24) & 0xC3;
            if (t != curT) {
                const int next = choose(t);
                if (next == 0 && cur != 0 && copyFromRow == INT_MAX) {
                    copyFromRow = y + 1;
                }
                cur = next;
                curT = t;
            }
            const size_t len = run_length(in, x, w);
            const uint32_t runKey = word & kRunBitsCleared;
            if (up != nullptr && y >= copyFromRow && t == attrs[0] &&
                same_run_above(in, up, x, w)) {
                out.CopyFromAbove(pitch, x, len);
                copy_bytes(outX + x, outX + x - pitch, len);
                key = runKey;
                res = out.Load(0, x + len - 1);
                x += len;
                continue;
            }
            const Worker& worker = workers[cur];
            const uint32_t colour = word & kWhite;
            uint32_t r;
            if (!worker.shortcuts) {
                r = worker(colour);
                seen |= r;
            } else if (runKey == key) {
                r = res;
            } else {
                r = run_result(worker, worker.black, colour, word, up, x, out, pitch, seen);
            }
            out.Fill(x, len, r);
            fill_x(outX + x, len, uint8_t((word >> 24) & 3));
            key = runKey;
            res = r;
            x += len;
        }
    }
    f.seen |= seen;
    return 0;
}

unsigned int CMinteporatRGBXtoCMYKX___(CMControl* control, int rows, int width,
                                       unsigned int* pixels, unsigned char** planes, int* flags)
{
    return plain_converter<false>(control, rows, width, pixels, planes, flags);
}

unsigned int CMinteporatXRGBtoCMYKX___(CMControl* control, int rows, int width,
                                       unsigned int* pixels, unsigned char** planes, int* flags)
{
    return plain_converter<true>(control, rows, width, pixels, planes, flags);
}

unsigned int CMinteporatRGBXtoCMYKX_PSEUDO___(int rows, int width, unsigned char* grey,
                                              unsigned char** planes, unsigned char fill,
                                              int* flags)
{
    if (grey == nullptr || planes == nullptr || planes[3] == nullptr || planes[4] == nullptr ||
        flags == nullptr || rows < 0 || width < 0) {
        return 3;
    }
    flags[0] = flags[1] = flags[2] = -1;
    flags[3] = 0;
    const size_t bytes = size_t(rows) * pad8(width);
    for (size_t i = 0; i < bytes; ++i) {
        planes[3][i] = uint8_t(255 - grey[i]);
    }
    std::memset(planes[4], fill, bytes);
    return 0;
}

}  // extern "C"

// The predictive picture decoder (compression code 30): channel rows of runs and literals, with
// a per-channel context that decides what each mode code means. The system has no writer for it.
#include "KVTilingMark.h"

#include "BitReader.h"

#include <cstring>

namespace {

using kvtm::BitReader;

// Number of leading 1 bits up to a 0 or the limit.
bool unary(BitReader& r, int limit, int* ones)
{
    // At the limit no closing 0 is read: with limit 5, 11111 takes five bits and 110 takes three.
    int n = 0;
    while (n < limit) {
        uint32_t b;
        if (!r.Bit(&b)) {
            return false;
        }
        if (b == 0) {
            break;
        }
        ++n;
    }
    *ones = n;
    return true;
}

bool read_mode(BitReader& r, int* mode)
{
    int ones;
    if (!unary(r, 5, &ones)) {
        return false;
    }
    *mode = ones + 1;  // 0 -> 1, ..., 11110 -> 5, 11111 -> 6
    return true;
}

// Lies outside what a category can give, -127 to 127 and the special 128, so it cannot be mistaken
// for a difference.
constexpr int kEndCode = 1000;

// A difference value, 128 for category 8, or kEndCode.
bool read_difference(BitReader& r, int* value)
{
    // A prefix names the category, which is also the number of value bits that follow: 00 is 1, 01
    // is 2, 100 is 3, 110 is 4. Categories 0 and 8 have no value bits.
    uint32_t b0, b1;
    if (!r.Bit(&b0) || !r.Bit(&b1)) {
        return false;
    }
    int category;
    if (b0 == 0) {
        category = b1 == 0 ? 1 : 2;
    } else if (b1 == 0) {
        uint32_t b2;
        if (!r.Bit(&b2)) {
            return false;
        }
        category = b2 == 1 ? 0 : 3;  // 101 -> 0, 100 -> 3
    } else {
        int ones;  // after "11": 0 -> 4, 10 -> 5, ..., 11110 -> 8, 11111 -> end
        if (!unary(r, 5, &ones)) {
            return false;
        }
        if (ones == 5) {
            *value = kEndCode;
            return true;
        }
        category = 4 + ones;
    }
    if (category == 0) {
        *value = 0;
        return true;
    }
    if (category == 8) {
        *value = 128;
        return true;
    }
    uint32_t b;
    if (!r.Bits(category, &b)) {
        return false;
    }
    // The upper half of the bit patterns stands for itself and the lower half is negative. In
    // category 3 half is 4: 5 gives 5, while 2 gives 2 - 7 = -5.
    const int half = 1 << (category - 1);
    *value = int(b) >= half ? int(b) : int(b) - ((1 << category) - 1);
    return true;
}

enum run_kind { kRunAbove, kRunLast, kRunSecond };

// Kept for the whole picture, not reset at a row. context is 2, 3 or 4 and picks row context - 2
// of kTable; memoryA is the run length that kMemory replays and memoryB the candidate for it.
struct channel_state {
    int context = 2;
    uint32_t memoryA = 1;
    uint32_t memoryB = 1;
    uint8_t last = 255;
    uint8_t second = 0;

    // last and second always differ. With last 7 and second 9, seeing 9 swaps them and seeing 7
    // does nothing.
    void Saw(uint8_t v)
    {
        if (v != last) {
            second = last;
            last = v;
        }
    }
};

// One channel row. False for a broken stream.
bool decode_channel_row(BitReader& r, channel_state& st, uint8_t* row, uint32_t width,
                        uint32_t stride, bool firstRow)
{
    // row is decoded in place: it holds the new row before x and still the row above from x on, so
    // a pixel's upper neighbour is gone once it is written.
    uint32_t x = 0;
    run_kind previousRun = kRunAbove;
    bool afterLiteral = false;

    // x never exceeds width, so width - x cannot wrap. An above run writes nothing, since the old
    // bytes are already the wanted ones.
    auto run = [&](run_kind kind, uint32_t length) -> bool {
        if (length > width - x) {
            return false;
        }
        if (kind != kRunAbove) {
            const uint8_t v = kind == kRunLast ? st.last : st.second;
            for (uint32_t k = 0; k < length; ++k) {
                row[(x + k) * stride] = v;
            }
        }
        x += length;
        st.Saw(row[(x - 1) * stride]);
        if (kind != kRunAbove) {
            // A length becomes memoryA only when it matches the one before: 3, 5, 5 leaves memoryA
            // at 5, and above runs in between do not count.
            if (length == st.memoryB) {
                st.memoryA = length;
            } else {
                st.memoryB = length;
            }
        }
        if (kind == kRunSecond) {
            st.context = 2;
        }
        previousRun = kind;
        return true;
    };
    // A run length chain; 0 means up to the end of the row.
    auto run_length = [&](uint32_t* length) -> bool {
        int v;
        if (!read_difference(r, &v) || v == kEndCode) {
            return false;
        }
        if (v == 128) {
            *length = width - x;
            return true;
        }
        // Signs are folded into lengths: 0 is 1, -1 is 2, 1 is 3, -2 is 4. The largest value, 127,
        // gives 255 and means another piece follows.
        uint64_t total = v >= 0 ? uint64_t(2 * v + 1) : uint64_t(-2 * v);
        uint64_t piece = total;
        while (piece == 255) {
            if (!read_difference(r, &v) || v == kEndCode) {
                return false;
            }
            // Here 128 only closes the chain: 127 then 128 is exactly 255, while 127 then 0 is
            // 256.
            if (v == 128) {
                break;
            }
            piece = v >= 0 ? uint64_t(2 * v + 1) : uint64_t(-2 * v);
            total += piece;
            if (total > width) {
                return false;
            }
        }
        if (total > width) {
            return false;
        }
        *length = uint32_t(total);
        return true;
    };
    // Needs x < width, which the callers ensure. The sum wraps modulo 256: with left 200 and above
    // 101 the prediction is 150, and a value of -3 gives 147.
    auto literal = [&](int value) {
        uint8_t prediction;
        if (firstRow) {
            prediction = x == 0 ? 0 : row[(x - 1) * stride];
        } else {
            prediction = x == 0 ? row[0] : uint8_t((row[(x - 1) * stride] + row[x * stride]) / 2);
        }
        const uint8_t v = uint8_t(prediction + value);
        row[x * stride] = v;
        st.Saw(v);
        ++x;
    };

    while (x < width) {
        // A single literal or a sequence is followed by a run of the last value with no mode code
        // of its own. If it filled the row, the loop has ended and no run is read.
        if (afterLiteral) {
            afterLiteral = false;
            uint32_t length;
            if (!run_length(&length) || !run(kRunLast, length)) {
                return false;
            }
            continue;
        }
        int mode;
        if (!read_mode(r, &mode)) {
            return false;
        }
        // What each mode means in each context: runs, a single literal, a literal sequence,
        // or (context 4, mode 1) one literal followed by a run of the remembered length.
        enum action { kAbove, kSecond, kLast, kSingle, kSequence, kSameRun, kMemory };
        static const action kTable[3][6] = {
            {kAbove, kSecond, kLast, kSingle, kSequence, kSameRun},
            {kSequence, kSingle, kAbove, kLast, kSecond, kSequence},
            {kMemory, kSingle, kAbove, kLast, kSecond, kSequence},
        };
        action a = kTable[st.context - 2][mode - 1];
        if (a == kSameRun) {
            a = previousRun == kRunAbove ? kAbove : previousRun == kRunLast ? kLast : kSecond;
        }
        switch (a) {
        case kAbove:
        case kLast:
        case kSecond: {
            uint32_t length;
            const run_kind kind = a == kAbove ? kRunAbove : a == kLast ? kRunLast : kRunSecond;
            if (!run_length(&length) || !run(kind, length)) {
                return false;
            }
            break;
        }
        case kSingle: {
            st.context = 4;
            int v;
            if (!read_difference(r, &v) || v == kEndCode) {
                return false;
            }
            literal(v);
            afterLiteral = true;
            break;
        }
        case kSequence: {
            st.context = 3;
            // An end code right away is accepted: the run that follows then repeats the earlier
            // st.last. A sequence that fills the row has no end code.
            for (;;) {
                int v;
                if (!read_difference(r, &v)) {
                    return false;
                }
                if (v == kEndCode) {
                    break;
                }
                literal(v);
                if (x == width) {
                    break;
                }
            }
            afterLiteral = true;
            break;
        }
        case kMemory: {
            int v;
            if (!read_difference(r, &v) || v == kEndCode) {
                return false;
            }
            // The run belongs to this action, so afterLiteral stays false. If the literal took the
            // final pixel, run refuses, as memoryA is at least 1.
            literal(v);
            if (!run(kRunLast, st.memoryA)) {
                return false;
            }
            st.memoryB = st.memoryA;
            break;
        }
        case kSameRun:
            break;
        }
    }
    return true;
}

} // namespace

extern "C" KVTM_EXPORT int32_t decompress30(const uint8_t* stream, uint32_t streamBytes,
                                            uint32_t width, uint32_t height,
                                            uint8_t* destination, uint32_t destinationBytes,
                                            uint8_t* rowBuffer, uint32_t rowBufferBytes,
                                            uint32_t bytesPerPixel)
{
    const uint32_t channels = bytesPerPixel == 3 ? 3 : bytesPerPixel == 4 ? 4 : 1;
    const uint64_t rowBytes = uint64_t(width) * channels;
    // The buffers bound the picture: a row buffer or destination too small is a refusal, not an
    // overrun.
    if (stream == nullptr || destination == nullptr || rowBuffer == nullptr || width == 0 ||
        rowBytes > rowBufferBytes || rowBytes * height > destinationBytes ||
        rowBytes * height > 0x7fffffffu) {
        return -1;
    }
    // An above run in the first row keeps these zeros.
    std::memset(rowBuffer, 0, size_t(rowBytes));
    BitReader r(stream, streamBytes);
    channel_state states[4];
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (!decode_channel_row(r, states[c], rowBuffer + c, width, channels, y == 0)) {
                return -1;
            }
            // Each channel row starts on a byte boundary of the shared stream.
            r.AlignToByte();
        }
        // The next row is decoded over rowBuffer, so it must stay unchanged here. After a later
        // failure the rows already copied remain in destination.
        std::memcpy(destination + size_t(rowBytes) * y, rowBuffer, size_t(rowBytes));
    }
    return int32_t(rowBytes * height);
}

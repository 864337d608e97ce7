// The row codec (compression code 5): each packed row coded against the row above it with a
// 16-entry value cache and five kinds of runs. Bits go least significant first; the writer emits
// 16-bit little-endian words, which is the same byte stream.
#include "KVTilingMark.h"

#include "BitReader.h"

#include <cstring>
#include <vector>

namespace {

// A cache of the 16 most recently introduced byte values; new values replace slots in turn.
struct value_cache {
    uint8_t slot[16];
    uint32_t next = 0;
    value_cache()
    {
        for (int k = 0; k < 16; ++k) {
            slot[k] = uint8_t(k);
        }
    }
    int Find(uint8_t value) const
    {
        for (int k = 0; k < 16; ++k) {
            if (slot[k] == value) {
                return k;
            }
        }
        return -1;
    }
    void Put(uint8_t value)
    {
        slot[next] = value;
        next = (next + 1) & 15;
    }
};

class bit_writer {
public:
    bit_writer(uint8_t* out, uint32_t bytes) : mOut(out), mWords(bytes / 2) {}

    // Appends count bits of value, least significant first.
    void Put(uint32_t value, int count)
    {
        mAccumulator |= uint64_t(value & ((1u << count) - 1u)) << mPending;
        mPending += count;
        while (mPending >= 16) {
            Word(uint16_t(mAccumulator));
            mAccumulator >>= 16;
            mPending -= 16;
        }
    }
    // A bit string written in stream order, e.g. "1110".
    void PutCode(const char* bits)
    {
        for (; *bits != 0; ++bits) {
            Put(*bits == '1' ? 1u : 0u, 1);
        }
    }
    void Flush()
    {
        if (mPending > 0) {
            Word(uint16_t(mAccumulator));
            mAccumulator = 0;
            mPending = 0;
        }
    }
    uint32_t WordsLeft() const { return mWords - mUsed; }
    uint32_t Bytes() const { return mUsed * 2; }

private:
    void Word(uint16_t w)
    {
        // The room check before every row keeps this inside; stay safe regardless.
        if (mUsed < mWords) {
            mOut[mUsed * 2] = uint8_t(w);
            mOut[mUsed * 2 + 1] = uint8_t(w >> 8);
            ++mUsed;
        }
    }
    uint8_t* mOut;
    uint32_t mWords;
    uint32_t mUsed = 0;
    uint64_t mAccumulator = 0;
    int mPending = 0;
};

void put_length(bit_writer& w, uint32_t length, bool toRowEnd)
{
    static const char* const kShort[8] = {nullptr, "0",      "10",     "1100",
                                          "1101",  "11110",  "111110", "111111"};
    if (length < 8) {
        w.PutCode(kShort[length]);
        return;
    }
    w.PutCode("1110");
    if (toRowEnd) {
        w.Put(0, 7);
        return;
    }
    // Chunks of 127 continue; the first smaller chunk (possibly 0) ends the length.
    while (length >= 127) {
        w.Put(127, 7);
        length -= 127;
    }
    w.Put(length, 7);
}

using kvtm::BitReader;

// 0 for a run up to the end of the row; false when the stream ends inside the code.
bool read_length(BitReader& r, uint32_t* length)
{
    uint32_t b;
    if (!r.Bit(&b)) return false;
    if (b == 0) { *length = 1; return true; }
    if (!r.Bit(&b)) return false;
    if (b == 0) { *length = 2; return true; }
    if (!r.Bit(&b)) return false;
    if (b == 0) {
        if (!r.Bit(&b)) return false;
        *length = b == 0 ? 3 : 4;
        return true;
    }
    if (!r.Bit(&b)) return false;
    if (b == 0) {
        uint32_t total = 0, chunk = 0;
        do {
            if (!r.Bits(7, &chunk)) return false;
            total += chunk;
        } while (chunk == 127);
        *length = total;
        return true;
    }
    if (!r.Bit(&b)) return false;
    if (b == 0) { *length = 5; return true; }
    if (!r.Bit(&b)) return false;
    *length = b == 0 ? 6 : 7;
    return true;
}

} // namespace

extern "C" KVTM_EXPORT int32_t p4_rep3_compress(const uint8_t* source, uint32_t widthBits,
                                                uint32_t rows, uint8_t* destination,
                                                uint32_t destinationBytes,
                                                uint32_t* producedBytes)
{
    const uint32_t n = widthBits / 8;
    if (n == 0 || source == nullptr || destination == nullptr) {
        return 1;
    }
    bit_writer w(destination, destinationBytes);
    value_cache cache;
    const std::vector<uint8_t> zeros(n, 0);
    for (uint32_t row = 0; row < rows; ++row) {
        // Worst case 10 bits a byte plus a few bits of row end and final padding.
        if (uint64_t(w.WordsLeft()) < (uint64_t(n) * 10 + 30) / 16) {
            return 1;
        }
        const uint8_t* r = source + size_t(row) * n;
        const uint8_t* p = row == 0 ? zeros.data() : r - n;
        uint32_t i = 0;
        while (i < n) {
            uint32_t k = i;
            const char* head = nullptr;
            if (r[i] == p[i]) {
                while (k < n && r[k] == p[k]) ++k;
                head = "10";
            } else if (i >= 1 && r[i] == r[i - 1]) {
                while (k < n && r[k] == r[i - 1]) ++k;
                head = "110";
            } else if (i >= 2 && r[i] == r[i - 2]) {
                while (k < n && r[k] == r[k - 2]) ++k;
                head = "1110";
            } else if (i >= 3 && r[i] == r[i - 3]) {
                while (k < n && r[k] == r[k - 3]) ++k;
                head = "1111";
            }
            if (head != nullptr) {
                w.PutCode(head);
                put_length(w, k - i, k == n);
                i = k;
                continue;
            }
            const int slot = cache.Find(r[i]);
            if (slot >= 0) {
                w.PutCode("00");
                w.Put(uint32_t(slot), 4);
            } else {
                w.PutCode("01");
                w.Put(r[i], 8);
                cache.Put(r[i]);
            }
            ++i;
        }
    }
    w.Flush();
    if (producedBytes != nullptr) {
        *producedBytes = w.Bytes();
    }
    return 0;
}

extern "C" KVTM_EXPORT uint32_t decompress5(const uint8_t* stream, uint32_t streamBytes,
                                            uint32_t widthBits, uint32_t rows,
                                            uint8_t* destination, uint32_t destinationBytes,
                                            uint8_t* rowBuffer)
{
    const uint32_t n = (widthBits + 7) / 8;
    if (n == 0 || destination == nullptr || rowBuffer == nullptr) {
        return 0;
    }
    BitReader rd(stream, stream == nullptr ? 0 : streamBytes);
    value_cache cache;
    std::memset(rowBuffer, 0, n);
    uint32_t written = 0;
    bool exhausted = false;
    for (uint32_t row = 0; row < rows; ++row) {
        uint32_t i = 0;
        while (i < n && !exhausted) {
            if (rd.Exhausted()) {
                exhausted = true;
                break;
            }
            uint32_t b0, b1;
            if (!rd.Bit(&b0) || !rd.Bit(&b1)) {
                exhausted = true;
                break;
            }
            if (b0 == 0) {
                uint32_t value;
                if (!rd.Bits(b1 == 0 ? 4 : 8, &value)) {
                    exhausted = true;
                    break;
                }
                if (b1 == 0) {
                    rowBuffer[i++] = cache.slot[value];
                } else {
                    rowBuffer[i++] = uint8_t(value);
                    cache.Put(uint8_t(value));
                }
                continue;
            }
            // 10 above, 110 left, 1110 period 2, 1111 period 3.
            int period = 0;
            if (b1 == 1) {
                uint32_t b2, b3;
                if (!rd.Bit(&b2)) { exhausted = true; break; }
                if (b2 == 0) {
                    period = 1;
                } else {
                    if (!rd.Bit(&b3)) { exhausted = true; break; }
                    period = b3 == 0 ? 2 : 3;
                }
            }
            uint32_t length;
            if (!read_length(rd, &length)) {
                exhausted = true;
                break;
            }
            uint32_t end = (length == 0 || length > n - i) ? n : i + length;
            if (period > 0 && i < uint32_t(period)) {
                // A run that refers left of the row start has nothing to copy: a broken stream.
                exhausted = true;
                break;
            }
            for (; i < end; ++i) {
                // Copying from the left one byte at a time repeats the byte or the period.
                if (period > 0) {
                    rowBuffer[i] = rowBuffer[i - uint32_t(period)];
                }
            }
        }
        if (i < n) {
            std::memset(rowBuffer + i, 0, n - i);
        }
        if (uint64_t(written) + n > destinationBytes) {
            break;
        }
        std::memcpy(destination + written, rowBuffer, n);
        written += n;
    }
    return written;
}

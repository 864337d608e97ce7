// The bit stream under the tint-block picture codes: least significant bit of each byte first.
// Decoders only: the row codec's writer packs its own words.
#pragma once

#include <cstdint>

namespace kvtm {

// Reads from bytes it does not own; they must outlive the reader.
class BitReader {
public:
    BitReader(const uint8_t* in, uint32_t bytes) : mIn(in), mBits(uint64_t(bytes) * 8) {}

    // False when the stream has no bit left.
    bool Bit(uint32_t* bit)
    {
        if (mPos >= mBits) {
            return false;
        }
        *bit = (mIn[mPos >> 3] >> (mPos & 7)) & 1u;
        ++mPos;
        return true;
    }
    // `count` bits, the first read as the lowest.
    bool Bits(int count, uint32_t* value)
    {
        uint32_t v = 0;
        for (int k = 0; k < count; ++k) {
            uint32_t b;
            if (!Bit(&b)) {
                return false;
            }
            v |= b << k;
        }
        *value = v;
        return true;
    }
    void AlignToByte() { mPos = (mPos + 7) & ~uint64_t(7); }
    bool Exhausted() const { return mPos >= mBits; }

private:
    const uint8_t* mIn;
    uint64_t mBits;
    uint64_t mPos = 0;
};

}  // namespace kvtm

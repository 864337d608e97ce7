// Run lengths in the tag byte.
#include "CContinuity2Bit.h"

#include <cstring>

void CContinuity2Bit::WriteCount(int length)
{
    if (mRunStart == nullptr) {
        return;
    }
    if (length < 4) {
        *mRunStart = static_cast<uint8_t>(*mRunStart | (length * 4));
    } else {
        *mRunStart |= 0x10;
        // The word over the next pixel of the run; a long run always has one.
        const uint32_t n = static_cast<uint32_t>(length);
        std::memcpy(mRunStart + 1, &n, sizeof n);
    }
}

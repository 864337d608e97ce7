// Run lengths in the tag byte.
#include "CContinuity2Bit.h"

#include <cstring>

void CContinuity2Bit::WriteCount(int length)
{
    if (mRunStart == nullptr) {
        return;
    }
    // The marks own bits 2-5: a tag that strays into them must not change a run's length.
    const uint8_t tag = static_cast<uint8_t>(*mRunStart & ~kMarkBits);
    if (length < 4) {
        *mRunStart = static_cast<uint8_t>(tag | (length * 4));
    } else {
        *mRunStart = static_cast<uint8_t>(tag | 0x10);
        // The word over the next pixel of the run; a long run always has one.
        const uint32_t n = static_cast<uint32_t>(length);
        std::memcpy(mRunStart + 1, &n, sizeof n);
    }
}

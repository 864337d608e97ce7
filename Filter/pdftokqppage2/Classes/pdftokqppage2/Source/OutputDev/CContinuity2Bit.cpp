// Run lengths in the tag byte.
#include "CContinuity2Bit.h"

void CContinuity2Bit::CountContiLen(int width, int lines, unsigned int* pixels,
                                    unsigned short tag, int top, int bottom, int left, int right)
{
    MarkRuns(width, lines, pixels, tag, top, bottom, left, right,
             [](uint8_t* x, int length) { WriteRun(x, length); });
}

void CContinuity2Bit::WriteCount(int length)
{
    // The base class road sets mRunStart before it calls here; the CountContiLen above leaves it
    // alone, so it can still be null.
    if (mRunStart == nullptr) {
        return;
    }
    WriteRun(mRunStart, length);
}

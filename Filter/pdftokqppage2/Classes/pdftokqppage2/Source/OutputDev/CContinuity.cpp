// Run marking over RGBX words (R | G<<8 | B<<16 | X<<24; X is byte 3 of each word), recorded
// through the virtual writer.
#include "CContinuity.h"

void CContinuity::CountContiLen(int width, int lines, unsigned int* pixels, unsigned short tag,
                                int top, int bottom, int left, int right)
{
    MarkRuns(width, lines, pixels, tag, top, bottom, left, right, [this](uint8_t* x, int length) {
        mRunStart = x;
        mRunLength = length;
        std::memcpy(&mRunValue, x - 3, sizeof mRunValue);
        WriteCount(length);
    });
}

// Run marking over RGBX words (R | G<<8 | B<<16 | X<<24; X is byte 3 of each word).
#include "CContinuity.h"

namespace {

uint8_t* tag_byte(unsigned int* pixel)
{
    return reinterpret_cast<uint8_t*>(pixel) + 3;
}

}  // namespace

void CContinuity::CountContiLen(int width, int lines, unsigned int* pixels, unsigned short tag,
                                int top, int bottom, int left, int right)
{
    if (pixels == nullptr || width <= 0 || lines <= 0) {
        return;
    }
    const uint32_t white = (static_cast<uint32_t>(tag & 0xFF) << 24) | 0xFFFFFFu;
    top = top < 0 ? 0 : top;
    bottom = bottom >= lines ? lines - 1 : bottom;
    left = left < 0 ? 0 : left;
    right = right >= width ? width - 1 : right;
    for (int y = 0; y < lines; ++y) {
        unsigned int* row = pixels + static_cast<long>(y) * width;
        if (y < top || y > bottom || left > right) {
            *tag_byte(row) = static_cast<uint8_t>((*tag_byte(row) & ~kMarkBits) | 0x20);
            continue;
        }
        mRunStart = tag_byte(row);
        mRunValue = row[0];
        mRunLength = left;
        mBlankRow = -1;
        for (int x = left; x <= right; ++x) {
            const uint32_t pixel = row[x];
            if (mBlankRow == -1 && pixel != white) {
                mBlankRow = 0;
            }
            if (pixel == mRunValue || mBlankRow == -1) {
                ++mRunLength;
            } else {
                WriteCount(mRunLength);
                mRunStart = tag_byte(row + x);
                mRunValue = pixel;
                mRunLength = 1;
            }
        }
        const int outside = width - right - 1;
        if (outside > 0) {
            if (mRunValue == white) {
                mRunLength += outside;
            } else {
                WriteCount(mRunLength);
                mRunStart = tag_byte(row + right + 1);
                mRunValue = row[right + 1];
                mRunLength = outside;
            }
        }
        if (mBlankRow == -1) {
            *mRunStart = static_cast<uint8_t>((*mRunStart & ~kMarkBits) | 0x20);
        } else {
            WriteCount(mRunLength);
        }
    }
}

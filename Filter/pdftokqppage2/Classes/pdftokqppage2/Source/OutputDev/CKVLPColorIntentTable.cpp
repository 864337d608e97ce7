/*
 * Picks one row of a fixed byte table from the print settings and copies its four bytes out. Each
 * lookup only works out a row number; copy_row does the null check and the copying for both. A
 * setting with no row of its own falls back to row 0, so a null output pointer is the one error a
 * caller can get.
 */
#include "CKVLPColorIntentTable.h"

const unsigned char CKVLPColorIntentTable::mColorAdjustMethod[6][4] = {
    {0x01, 0x04, 0x00, 0x01},
    {0x01, 0x01, 0x00, 0x01},
    {0x00, 0x00, 0x00, 0x00},
    {0x01, 0x01, 0x01, 0x01},
    {0x03, 0x03, 0x03, 0x03},
    {0x81, 0x81, 0x81, 0x81},   // grey: K only
};

const unsigned char CKVLPColorIntentTable::mHalftoneType[4][4] = {
    {4, 4, 4, 4},
    {5, 5, 5, 5},
    {5, 4, 4, 5},
    {5, 5, 4, 5},
};

namespace {

OSStatus copy_row(const unsigned char* row, unsigned char* out0, unsigned char* out1,
                  unsigned char* out2, unsigned char* out3)
{
    // All four pointers are checked before the first write, so a refused call leaves the caller's
    // bytes untouched.
    if (out0 == nullptr || out1 == nullptr || out2 == nullptr || out3 == nullptr) {
        return -108;
    }
    *out0 = row[0];
    *out1 = row[1];
    *out2 = row[2];
    *out3 = row[3];
    return 0;
}

}  // namespace

OSStatus CKVLPColorIntentTable::GetColorAdjustMode(unsigned int /*halftoneIntent*/,
                                                   unsigned int colorID,
                                                   unsigned int colorManagement,
                                                   unsigned char* out0, unsigned char* out1,
                                                   unsigned char* out2, unsigned char* out3)
{
    unsigned int row = 0;
    // Monochrome is tested first: colorID 0 with colorManagement 2 gives row 5, not row 2.
    if (colorID == 0) {
        row = 5;
    } else if (colorManagement == 2) {
        row = 2;
    } else if (colorManagement == 4) {
        row = 1;
    }
    return copy_row(mColorAdjustMethod[row], out0, out1, out2, out3);
}

OSStatus CKVLPColorIntentTable::GetScreenKindMode(unsigned int screenType, unsigned char* out0,
                                                  unsigned char* out1, unsigned char* out2,
                                                  unsigned char* out3)
{
    unsigned int row = 0;
    // Screen 5, for example, takes row 2 (5, 4, 4, 5): text and line art get 5, graphics and image
    // get 4.
    switch (screenType) {
    case 3:
        row = 1;
        break;
    case 5:
        row = 2;
        break;
    case 6:
        row = 3;
        break;
    default:   // 2 and every unknown screen
        row = 0;
        break;
    }
    return copy_row(mHalftoneType[row], out0, out1, out2, out3);
}

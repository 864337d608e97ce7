// The two byte tables that turn the print settings into the colour-match intents and the
// halftones of the four colour controls. In each row byte 0 is for the text control (2),
// byte 1 for graphics (1), byte 2 for image (0) and byte 3 for line art (3).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CKVLPColorIntentTable {
public:
    static const unsigned char mColorAdjustMethod[6][4];
    static const unsigned char mHalftoneType[4][4];

    // The intents: row 5 for a monochrome job ("ColorID" 0), else row 2 for "ColorManagement"
    // 2, row 1 for 4, row 0 otherwise. The halftone intent chooses nothing. -108 for a null out.
    [[nodiscard]] static OSStatus GetColorAdjustMode(unsigned int halftoneIntent,
                                                     unsigned int colorID,
                                                     unsigned int colorManagement,
                                                     unsigned char* out0, unsigned char* out1,
                                                     unsigned char* out2, unsigned char* out3);
    // The halftones by "ScreenType": 2 -> row 0, 3 -> 1, 5 -> 2, 6 -> 3, anything else row 0.
    [[nodiscard]] static OSStatus GetScreenKindMode(unsigned int screenType, unsigned char* out0,
                                                    unsigned char* out1, unsigned char* out2,
                                                    unsigned char* out3);
};

// The pre-scan device: run once over a page before it is drawn, so that the pre-scan record
// learns whether the page draws anything and which colours it uses, and gets an RGB copy of every
// photograph for the photo passes, which run when the device is deleted. It draws nothing.
#pragma once

#include "COutputDev.h"
#include "FRect.h"

#include <cstdint>
#include <vector>

class CPTKPDataManager;
class TwoPass;
struct PMSampInfoRecord;

class PDFOutPassOne : public COutputDev {
public:
    PDFOutPassOne(CPTKPDataManager* dataManager, TwoPass* record);
    ~PDFOutPassOne() override;

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    // Glyph procedures are not run here, so the drawing device does not count their images.
    bool interpretType3Chars() override { return false; }
    bool isSupportAlphaBlend() override { return mAlphaBlend != 0; }

    // Image masks are neither counted nor sampled (the default draws nothing).
    void drawImage(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                   GfxImageColorMap* colorMap, int* maskColors, int inlineImg, int role) override;

    // Placement of an image drawn under the state's CTM, in device pixels at the input
    // resolution: bound rectangle, angle (degrees) and the unrotated destination rectangle.
    struct Placement {
        FRect bound, dest, source;
        FPoint angle;
    };
    static Placement PlaceImage(const double ctm[6], double pageHeight, double xDpi, double yDpi,
                                int width, int height);
    // 24-bit RGB, the image's first row last; empty when it cannot be read or held.
    static std::vector<uint8_t> GetRGBImage(PDFStream* str, int width, int height,
                                            GfxImageColorMap* colorMap);

protected:
    // ICC-tagged copies in a space the photo framework does not take are converted, and the
    // record gets the framework's code for the space; on any failure nothing changes.
    static void ToKFNColorSpace(PDFStream* str, int width, int height, PMSampInfoRecord* record);

    CPTKPDataManager* mDataManager;
    int32_t mAlphaBlend = 1;
    TwoPass* mRecord;
};

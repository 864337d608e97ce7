// The fill spreads: rectangles, rectangle sets, span sets, compressed span sets and vertical
// runs painted into an RGBX or grey band with the environment's raster operation, pattern and
// colours. Each spread chooses its worker once per entry (by operation, pattern kind and
// background mode) and clips every piece to the band, so no entry writes outside the raster.
#pragma once

#include "FrontEnd/CPcode.h"
#include "Raster/CGBand.h"

void imRectangleSpread(CGBand* band, CRGBXEnvironment* env, const IMCRectangle* rect);
void imPolyRectangleSpread(CGBand* band, CRGBXEnvironment* env, const IMCPolyRectangle* set);
void imPolyRasterSpread(CGBand* band, CRGBXEnvironment* env, const IMCPolyRaster* set);
void imCmpPolyRasterSpread(CGBand* band, CRGBXEnvironment* env, const IMCCMPPolyRaster* set);
void imVerticalSpread(CGBand* band, CRGBXEnvironment* env, const IMCVerticalLine* set);

void imRectangleSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCRectangle* rect);
void imPolyRectangleSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCPolyRectangle* set);
void imPolyRasterSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCPolyRaster* set);
void imCmpPolyRasterSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCCMPPolyRaster* set);
void imVerticalSpreadGray(CGBand* band, CGrayEnvironment* env, const IMCVerticalLine* set);

// Alpha forms: each entry blends source over band with the constant, colour-key or tile alpha
// in force, or goes to the plain spread when none is.
void imRectangleSpread_A(CGBand* band, CRGBXEnvironment* env, const IMCRectangle* rect);
void imPolyRectangleSpread_A(CGBand* band, CRGBXEnvironment* env, const IMCPolyRectangle* set);
void imPolyRasterSpread_A(CGBand* band, CRGBXEnvironment* env, const IMCPolyRaster* set);
void imCmpPolyRasterSpread_A(CGBand* band, CRGBXEnvironment* env, const IMCCMPPolyRaster* set);
void imVerticalSpread_A(CGBand* band, CRGBXEnvironment* env, const IMCVerticalLine* set);
void imRectangleSpreadGray_A(CGBand* band, CGrayEnvironment* env, const IMCRectangle* rect);
void imPolyRectangleSpreadGray_A(CGBand* band, CGrayEnvironment* env,
                                 const IMCPolyRectangle* set);
void imPolyRasterSpreadGray_A(CGBand* band, CGrayEnvironment* env, const IMCPolyRaster* set);
void imCmpPolyRasterSpreadGray_A(CGBand* band, CGrayEnvironment* env,
                                 const IMCCMPPolyRaster* set);
void imVerticalSpreadGray_A(CGBand* band, CGrayEnvironment* env, const IMCVerticalLine* set);

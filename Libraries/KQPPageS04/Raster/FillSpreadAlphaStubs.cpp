// Alpha forms of the fill spreads paint like the plain ones until alpha compositing lands; this
// file goes away as a whole when it does.
#include "Raster/FillSpread.h"

// Hands the band, environment and shape unchanged to the spread of the same name without the
// suffix, so clipping, null handling and drawn-box bookkeeping are whatever that spread does. The
// RGBX and gray forms differ only in the environment type they pass on. No alpha is read at this
// level, unlike in imFontSpread_A, which picks plain ink, a blend or nothing from the constant and
// key alpha.
void imRectangleSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCRectangle* r)
{
    imRectangleSpread(b, e, r);
}
void imPolyRectangleSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCPolyRectangle* s)
{
    imPolyRectangleSpread(b, e, s);
}
void imPolyRasterSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCPolyRaster* s)
{
    imPolyRasterSpread(b, e, s);
}
void imCmpPolyRasterSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCCMPPolyRaster* s)
{
    imCmpPolyRasterSpread(b, e, s);
}
void imVerticalSpread_A(CGBand* b, CRGBXEnvironment* e, const IMCVerticalLine* s)
{
    imVerticalSpread(b, e, s);
}
void imRectangleSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCRectangle* r)
{
    // A srcFGAlpha below 255 changes nothing at this step, whereas imFontSpreadGray_A would blend
    // with it when the source key is off.
    imRectangleSpreadGray(b, e, r);
}
void imPolyRectangleSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCPolyRectangle* s)
{
    imPolyRectangleSpreadGray(b, e, s);
}
void imPolyRasterSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCPolyRaster* s)
{
    imPolyRasterSpreadGray(b, e, s);
}
void imCmpPolyRasterSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCCMPPolyRaster* s)
{
    imCmpPolyRasterSpreadGray(b, e, s);
}
void imVerticalSpreadGray_A(CGBand* b, CGrayEnvironment* e, const IMCVerticalLine* s)
{
    imVerticalSpreadGray(b, e, s);
}

// Placeholders of the alpha image spreads, the glyph spreads, the interpolating spreads and block
// flattening: they paint nothing. This file goes away as a whole when those spreads land.
#include "Raster/ImageSpread.h"

void imBitmapSpread_A(CGBand*, CRGBXEnvironment*, const SPImage*) {}
void imBitmapSpreadGray_A(CGBand*, CGrayEnvironment*, const SPImage*) {}
void imImageSpread_A(CGBand*, CRGBXEnvironment*, const SPImage*, unsigned int) {}
void imImageSpread_A2(CGBand*, CRGBXEnvironment*, const SPImage*, unsigned int) {}
void imImageSpreadGray_A(CGBand*, CGrayEnvironment*, const SPImage*, unsigned int) {}
void imImageSpreadGray_A2(CGBand*, CGrayEnvironment*, const SPImage*, unsigned int) {}
void imIndexImageSpread_A(CGBand*, CRGBXEnvironment*, const SPImage*, unsigned int) {}
void imIndexImageSpread_A2(CGBand*, CRGBXEnvironment*, const SPImage*, unsigned int) {}
void imIndexImageSpreadGray_A(CGBand*, CGrayEnvironment*, const SPImage*, unsigned int) {}
void imIndexImageSpreadGray_A2(CGBand*, CGrayEnvironment*, const SPImage*, unsigned int) {}
void imHIImageSpread(CGBand*, CRGBXEnvironment*, const SPImage*, unsigned char*, unsigned int) {}
void imHIImageSpreadGray(CGBand*, CGrayEnvironment*, const SPImage*, unsigned char*, unsigned int) {}
void imFontSpread(CGBand*, CRGBXEnvironment*, const SPImage*) {}
void imFontSpread_A(CGBand*, CRGBXEnvironment*, const SPImage*) {}
void imFontSpreadGray(CGBand*, CGrayEnvironment*, const SPImage*) {}
void imFontSpreadGray_A(CGBand*, CGrayEnvironment*, const SPImage*) {}
void BR_Reduction2x2inBand(int, int, int, unsigned int*, int) {}
void BR_Reduction4x4inBand(int, int, int, unsigned int*, int) {}
void BR_Reduction2x2GrayinBand(int, int, int, unsigned char*, int) {}
void BR_Reduction4x4GrayinBand(int, int, int, unsigned char*, int) {}

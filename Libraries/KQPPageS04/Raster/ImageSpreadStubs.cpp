// Placeholders of the alpha image spreads and the glyph spreads: they paint nothing. This file
// goes away as a whole when those spreads land.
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
void imFontSpread(CGBand*, CRGBXEnvironment*, const SPImage*) {}
void imFontSpread_A(CGBand*, CRGBXEnvironment*, const SPImage*) {}
void imFontSpreadGray(CGBand*, CGrayEnvironment*, const SPImage*) {}
void imFontSpreadGray_A(CGBand*, CGrayEnvironment*, const SPImage*) {}

// Placeholders of the alpha image spreads: they paint nothing. This file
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

// Colour-space parsing and conversions. Diagnostics of failed parses are never written: a
// space that cannot be used is simply null.
#include "GfxColorSpace.h"

#include <cmath>
#include <cstring>

#include "Function.h"
#include "GString.h"
#include "Object.h"
#include "PDFStream.h"
#include "gmem.h"

namespace {

// Moves the part common to all three inks into black, so at least one of c, m and y ends as 0. RGB
// 0.5, 0.25, 0.75 gives inks 0.5, 0.75, 0.25; k becomes 0.25 and the rest 0.25, 0.5, 0.
void rgb_to_cmyk(const GfxRGB& rgb, GfxCMYK* cmyk)
{
    GfxColorComp c = clip01(gfxColorComp1 - rgb.r);
    GfxColorComp m = clip01(gfxColorComp1 - rgb.g);
    GfxColorComp y = clip01(gfxColorComp1 - rgb.b);
    GfxColorComp k = c;
    if (m < k) {
        k = m;
    }
    if (y < k) {
        k = y;
    }
    cmyk->c = c - k;
    cmyk->m = m - k;
    cmyk->y = y - k;
    cmyk->k = k;
}

// Reads a 3-number array entry of a dictionary; the values stay when it is not one.
void dict_triple(Dict* dict, const char* key, double* a, double* b, double* c)
{
    Object obj;
    dict->lookup(key, &obj);
    if (obj.isArray() && obj.arrayGetLength() == 3) {
        // Starts from the current values, so an element that arrayNumber does not write keeps its
        // default.
        double v[3] = {*a, *b, *c};
        for (int i = 0; i < 3; ++i) {
            gfxutil::arrayNumber(&obj, i, &v[i]);
        }
        *a = v[0];
        *b = v[1];
        *c = v[2];
    }
    obj.free();
}

// The value of [lo, hi] nearest to 0.
double nearest_zero(double lo, double hi)
{
    // For -100 to 100 the answer is 0; for 20 to 80 it is 20. Initial colours use this where 0 may
    // lie outside the allowed range.
    if (lo > 0) {
        return lo;
    }
    if (hi < 0) {
        return hi;
    }
    return 0;
}

// Accepts either the full name or its short form; b may be null when there is only one spelling.
bool name_is(Object* obj, const char* a, const char* b)
{
    return obj->isName(a) || (b != nullptr && obj->isName(b));
}

}  // namespace

// ------------------------------------------------------------------------------------------

GfxColorSpace::GfxColorSpace() = default;

GfxColorSpace::~GfxColorSpace() = default;

// Entry point for callers outside the colour spaces; nesting is counted from 0. The caller owns
// the result, which is null when the space cannot be used.
GfxColorSpace* GfxColorSpace::parse(Object* csObj)
{
    return parse(csObj, 0);
}

// Nested spaces, such as an alternate or the base of an indexed space, are parsed with depth + 1.
// The limit makes a space that refers to itself end in null instead of recursing without bound.
GfxColorSpace* GfxColorSpace::parse(Object* csObj, int depth)
{
    if (depth > kColorSpaceMaxDepth) {
        return nullptr;
    }
    if (csObj->isName()) {
        if (name_is(csObj, "DeviceGray", "G")) {
            return new GfxDeviceGrayColorSpace();
        }
        if (name_is(csObj, "DeviceRGB", "RGB")) {
            return new GfxDeviceRGBColorSpace();
        }
        if (name_is(csObj, "DeviceCMYK", "CMYK")) {
            return new GfxDeviceCMYKColorSpace();
        }
        if (csObj->isName("Pattern")) {
            // A bare Pattern name has no underlying space, so it can only take patterns that bring
            // their own colours.
            return new GfxPatternColorSpace(nullptr);
        }
        return nullptr;
    }
    if (!csObj->isArray() || csObj->arrayGetLength() < 1) {
        return nullptr;
    }
    Object obj1;
    // The first element names the family. The family's own parser gets the whole array and reads
    // its parameters from index 1 on; an unknown family leaves cs null.
    csObj->arrayGet(0, &obj1);
    GfxColorSpace* cs = nullptr;
    if (!obj1.isName()) {
        cs = nullptr;
    } else if (name_is(&obj1, "DeviceGray", "G")) {
        cs = new GfxDeviceGrayColorSpace();
    } else if (name_is(&obj1, "DeviceRGB", "RGB")) {
        cs = new GfxDeviceRGBColorSpace();
    } else if (name_is(&obj1, "DeviceCMYK", "CMYK")) {
        cs = new GfxDeviceCMYKColorSpace();
    } else if (obj1.isName("CalGray")) {
        cs = GfxCalGrayColorSpace::parse(csObj);
    } else if (obj1.isName("CalRGB")) {
        cs = GfxCalRGBColorSpace::parse(csObj);
    } else if (obj1.isName("Lab")) {
        cs = GfxLabColorSpace::parse(csObj);
    } else if (obj1.isName("ICCBased")) {
        cs = GfxICCBasedColorSpace::parse(csObj, depth);
    } else if (name_is(&obj1, "Indexed", "I")) {
        cs = GfxIndexedColorSpace::parse(csObj, depth);
    } else if (obj1.isName("Separation")) {
        cs = GfxSeparationColorSpace::parse(csObj, depth);
    } else if (obj1.isName("DeviceN")) {
        cs = GfxDeviceNColorSpace::parse(csObj, depth);
    } else if (obj1.isName("Pattern")) {
        cs = GfxPatternColorSpace::parse(csObj, depth);
    }
    obj1.free();
    return cs;
}

// All components at zero, which is black for gray and RGB. Spaces with another initial colour,
// such as CMYK with its full black ink, override this.
void GfxColorSpace::getDefaultColor(GfxColor* color)
{
    const int nComps = getNComps();
    for (int i = 0; i < nComps && i < gfxColorMaxComps; ++i) {
        color->c[i] = 0;
    }
}

// Gives the low end and the width of each component's range, not its two ends. A sample at
// fraction f of its maximum decodes to low + f * range.
void GfxColorSpace::getDefaultRanges(double* decodeLow, double* decodeRange, int /*maxImgPixel*/)
{
    const int nComps = getNComps();
    for (int i = 0; i < nComps && i < gfxColorMaxComps; ++i) {
        decodeLow[i] = 0;
        decodeRange[i] = 1;
    }
}

// ------------------------------------------------------------------------------------------

GfxDeviceGrayColorSpace::GfxDeviceGrayColorSpace() = default;
GfxDeviceGrayColorSpace::~GfxDeviceGrayColorSpace() = default;

GfxColorSpace* GfxDeviceGrayColorSpace::copy()
{
    return new GfxDeviceGrayColorSpace();
}

void GfxDeviceGrayColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(color->c[0]);
}

void GfxDeviceGrayColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    rgb->r = rgb->g = rgb->b = clip01(color->c[0]);
}

// Uses black ink alone, so neutral grays carry no coloured ink: gray 0.25 becomes k 0.75.
void GfxDeviceGrayColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    cmyk->c = cmyk->m = cmyk->y = 0;
    cmyk->k = clip01(gfxColorComp1 - color->c[0]);
}

// ------------------------------------------------------------------------------------------

GfxCalGrayColorSpace::GfxCalGrayColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gamma(1)
{
}

GfxCalGrayColorSpace::~GfxCalGrayColorSpace() = default;

// Memberwise copying is enough, because the space holds plain numbers and owns nothing.
GfxColorSpace* GfxCalGrayColorSpace::copy()
{
    return new GfxCalGrayColorSpace(*this);
}

// Needs a dictionary at index 1. Keys that are absent or of the wrong shape keep the constructor's
// defaults: white 1, black 0, gamma 1.
GfxColorSpace* GfxCalGrayColorSpace::parse(Object* arr)
{
    Object obj1;
    arr->arrayGet(1, &obj1);
    if (!obj1.isDict()) {
        obj1.free();
        return nullptr;
    }
    GfxCalGrayColorSpace* cs = new GfxCalGrayColorSpace();
    Dict* dict = obj1.getDict();
    dict_triple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
    dict_triple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
    Object obj2;
    dict->lookup("Gamma", &obj2);
    if (obj2.isNum()) {
        cs->gamma = obj2.getNum();
    }
    obj2.free();
    // The dictionary is reached through obj1, so obj1 is freed only after the last lookup.
    obj1.free();
    return cs;
}

void GfxCalGrayColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(color->c[0]);
}

// The component is taken directly as a device gray level and spread over the three channels.
void GfxCalGrayColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    rgb->r = rgb->g = rgb->b = clip01(color->c[0]);
}

void GfxCalGrayColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    cmyk->c = cmyk->m = cmyk->y = 0;
    cmyk->k = clip01(gfxColorComp1 - color->c[0]);
}

// ------------------------------------------------------------------------------------------

GfxDeviceRGBColorSpace::GfxDeviceRGBColorSpace() = default;
GfxDeviceRGBColorSpace::~GfxDeviceRGBColorSpace() = default;

GfxColorSpace* GfxDeviceRGBColorSpace::copy()
{
    return new GfxDeviceRGBColorSpace();
}

// The weights add up to 1, so white stays at 0x10000. The 0.5 turns truncation into rounding: pure
// green gives 38666.24 + 0.5, stored as 38666.
void GfxDeviceRGBColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(gfxutil::truncToInt(0.3 * color->c[0] + 0.59 * color->c[1] +
                                       0.11 * color->c[2] + 0.5));
}

void GfxDeviceRGBColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    rgb->r = clip01(color->c[0]);
    rgb->g = clip01(color->c[1]);
    rgb->b = clip01(color->c[2]);
}

// Goes through getRGB so that the components are clipped before the inks are derived.
void GfxDeviceRGBColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxRGB rgb;
    getRGB(color, &rgb);
    rgb_to_cmyk(rgb, cmyk);
}

GfxDeviceRGBXColorSpace::GfxDeviceRGBXColorSpace() = default;
GfxDeviceRGBXColorSpace::~GfxDeviceRGBXColorSpace() = default;

// ------------------------------------------------------------------------------------------

GfxNegativeRGBColorSpace::GfxNegativeRGBColorSpace() = default;
GfxNegativeRGBColorSpace::~GfxNegativeRGBColorSpace() = default;

GfxColorSpace* GfxNegativeRGBColorSpace::copy()
{
    return new GfxNegativeRGBColorSpace();
}

// Takes the weighted brightness away from full scale, so stored zeros come out as white.
void GfxNegativeRGBColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(gfxutil::truncToInt(
        gfxColorComp1 - (0.3 * color->c[0] + 0.59 * color->c[1] + 0.11 * color->c[2]) + 0.5));
}

// Each channel is inverted on its own: a stored 0 becomes 0x10000 and a stored 0x10000 becomes 0.
void GfxNegativeRGBColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    rgb->r = clip01(gfxColorComp1 - color->c[0]);
    rgb->g = clip01(gfxColorComp1 - color->c[1]);
    rgb->b = clip01(gfxColorComp1 - color->c[2]);
}

void GfxNegativeRGBColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    // Only image colour maps use these spaces, and they are never asked for CMYK; answer the
    // CMYK of the inverted RGB rather than leave the result unset.
    GfxRGB rgb;
    getRGB(color, &rgb);
    rgb_to_cmyk(rgb, cmyk);
}

GfxNegativeRGBXColorSpace::GfxNegativeRGBXColorSpace() = default;
GfxNegativeRGBXColorSpace::~GfxNegativeRGBXColorSpace() = default;

// ------------------------------------------------------------------------------------------

GfxCalRGBColorSpace::GfxCalRGBColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), gammaR(1), gammaG(1),
      gammaB(1), mat{1, 0, 0, 0, 1, 0, 0, 0, 1}
{
}

GfxCalRGBColorSpace::~GfxCalRGBColorSpace() = default;

GfxColorSpace* GfxCalRGBColorSpace::copy()
{
    return new GfxCalRGBColorSpace(*this);
}

// Follows the same pattern as the gray version, but with a gamma for each channel and a matrix.
GfxColorSpace* GfxCalRGBColorSpace::parse(Object* arr)
{
    Object obj1;
    arr->arrayGet(1, &obj1);
    if (!obj1.isDict()) {
        obj1.free();
        return nullptr;
    }
    GfxCalRGBColorSpace* cs = new GfxCalRGBColorSpace();
    Dict* dict = obj1.getDict();
    dict_triple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
    dict_triple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
    dict_triple(dict, "Gamma", &cs->gammaR, &cs->gammaG, &cs->gammaB);
    Object obj2;
    dict->lookup("Matrix", &obj2);
    // Only a full set of nine numbers is read; otherwise the identity matrix from the constructor
    // stays.
    if (obj2.isArray() && obj2.arrayGetLength() == 9) {
        for (int i = 0; i < 9; ++i) {
            gfxutil::arrayNumber(&obj2, i, &cs->mat[i]);
        }
    }
    obj2.free();
    obj1.free();
    return cs;
}

// These weights differ slightly from those of DeviceRGB, so equal components can give a slightly
// different gray in the two spaces.
void GfxCalRGBColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(gfxutil::truncToInt(0.299 * color->c[0] + 0.587 * color->c[1] +
                                       0.114 * color->c[2] + 0.5));
}

void GfxCalRGBColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    rgb->r = clip01(color->c[0]);
    rgb->g = clip01(color->c[1]);
    rgb->b = clip01(color->c[2]);
}

void GfxCalRGBColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxRGB rgb;
    getRGB(color, &rgb);
    rgb_to_cmyk(rgb, cmyk);
}

// ------------------------------------------------------------------------------------------

GfxDeviceCMYKColorSpace::GfxDeviceCMYKColorSpace() = default;
GfxDeviceCMYKColorSpace::~GfxDeviceCMYKColorSpace() = default;

GfxColorSpace* GfxDeviceCMYKColorSpace::copy()
{
    return new GfxDeviceCMYKColorSpace();
}

// Starts from what black leaves over and takes off each ink by its weight. Heavy coverage goes
// below zero and is clipped: full c, m and y with k at 0.5 gives -0.5, which becomes 0.
void GfxDeviceCMYKColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    *gray = clip01(gfxutil::truncToInt((gfxColorComp1 - color->c[3]) - 0.3 * color->c[0] -
                                       0.59 * color->c[1] - 0.11 * color->c[2] + 0.5));
}

// Interpolates between measured-style corner colours instead of using a plain 1 - ink formula, so
// full cyan comes out as 0, 0.6784, 0.9373 and not as 0, 1, 1.
void GfxDeviceCMYKColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    // The 16 corners of the ink cube, each weighted by how much of it the colour holds.
    static const double corners[16][3] = {
        {1, 1, 1},                  // white
        {0.1373, 0.1216, 0.1255},   // K
        {1, 0.949, 0},              // Y
        {0.1098, 0.102, 0},         // YK
        {0.9255, 0, 0.549},         // M
        {0.1412, 0, 0},             // MK
        {0.9294, 0.1098, 0.1412},   // MY
        {0.1333, 0, 0},             // MYK
        {0, 0.6784, 0.9373},        // C
        {0, 0.0588, 0.1412},        // CK
        {0, 0.651, 0.3137},         // CY
        {0, 0.0745, 0},             // CYK
        {0.1804, 0.1922, 0.5725},   // CM
        {0, 0, 0.0078},             // CMK
        {0.2118, 0.2119, 0.2235},   // CMY
        {0, 0, 0},                  // CMYK
    };
    const double c = colToDbl(color->c[0]);
    const double m = colToDbl(color->c[1]);
    const double y = colToDbl(color->c[2]);
    const double k = colToDbl(color->c[3]);
    // For each ink, the first entry is the share without it and the second the share with it. Each
    // pair adds up to 1, and therefore so do the sixteen weights.
    const double ink[4][2] = {{1 - c, c}, {1 - m, m}, {1 - y, y}, {1 - k, k}};
    double r = 0, g = 0, b = 0;
    for (int corner = 0; corner < 16; ++corner) {
        // The bits of the corner number say which inks are present: 8 for cyan, 4 for magenta, 2
        // for yellow, 1 for black. The table's order depends on this. With c at 0.5 and no other
        // ink, corners 0 and 8 weigh 0.5 each and green is 0.5 * 1 + 0.5 * 0.6784 = 0.8392.
        const double w = ink[0][(corner >> 3) & 1] * ink[1][(corner >> 2) & 1] *
                         ink[2][(corner >> 1) & 1] * ink[3][corner & 1];
        r += w * corners[corner][0];
        g += w * corners[corner][1];
        b += w * corners[corner][2];
    }
    // Components are not clipped on the way in, so values outside 0 to 1 can push the sums out of
    // range; they are brought back here.
    rgb->r = clip01(dblToCol(r));
    rgb->g = clip01(dblToCol(g));
    rgb->b = clip01(dblToCol(b));
}

void GfxDeviceCMYKColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    cmyk->c = clip01(color->c[0]);
    cmyk->m = clip01(color->c[1]);
    cmyk->y = clip01(color->c[2]);
    cmyk->k = clip01(color->c[3]);
}

// Zero in all four inks would be bare paper, so black ink is set to full to start with black.
void GfxDeviceCMYKColorSpace::getDefaultColor(GfxColor* color)
{
    color->c[0] = color->c[1] = color->c[2] = 0;
    color->c[3] = gfxColorComp1;
}

// ------------------------------------------------------------------------------------------

GfxLabColorSpace::GfxLabColorSpace()
    : whiteX(1), whiteY(1), whiteZ(1), blackX(0), blackY(0), blackZ(0), aMin(-100), aMax(100),
      bMin(-100), bMax(100), kr(1), kg(1), kb(1)
{
}

GfxLabColorSpace::~GfxLabColorSpace() = default;

GfxColorSpace* GfxLabColorSpace::copy()
{
    return new GfxLabColorSpace(*this);
}

// Besides reading the parameters, this works out toRGB, the matrix from the space's own XYZ to
// linear sRGB, once per space so that getRGB only has to multiply. Without a usable Range, a and b
// run from -100 to 100.
GfxColorSpace* GfxLabColorSpace::parse(Object* arr)
{
    Object obj1;
    arr->arrayGet(1, &obj1);
    if (!obj1.isDict()) {
        obj1.free();
        return nullptr;
    }
    GfxLabColorSpace* cs = new GfxLabColorSpace();
    Dict* dict = obj1.getDict();
    dict_triple(dict, "WhitePoint", &cs->whiteX, &cs->whiteY, &cs->whiteZ);
    dict_triple(dict, "BlackPoint", &cs->blackX, &cs->blackY, &cs->blackZ);
    Object obj2;
    dict->lookup("Range", &obj2);
    if (obj2.isArray() && obj2.arrayGetLength() == 4) {
        gfxutil::arrayNumber(&obj2, 0, &cs->aMin);
        gfxutil::arrayNumber(&obj2, 1, &cs->aMax);
        gfxutil::arrayNumber(&obj2, 2, &cs->bMin);
        gfxutil::arrayNumber(&obj2, 3, &cs->bMax);
    }
    obj2.free();
    obj1.free();
    // Bradford: the white point's cone responses scaled to those of D65.
    static const double M[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                0.0367, 0.0389, -0.0685, 1.0296};
    // The inverse of M, which brings adapted cone responses back to XYZ.
    static const double Minv[9] = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                   0.0492912, -0.0085287, 0.0400428, 0.9684867};
    // Takes XYZ relative to D65 to linear sRGB, which is why the white point has to be adapted to
    // D65 first.
    static const double srgb[9] = {3.240449, -1.537136, -0.498531, -0.969265, 1.876011,
                                   0.041556, 0.055643, -0.204026, 1.057229};
    const double white[3] = {cs->whiteX, cs->whiteY, cs->whiteZ};
    const double d65[3] = {0.95047, 1.0, 1.08883};
    double scale[3];
    bool usable = true;
    for (int i = 0; i < 3; ++i) {
        const double from = M[3 * i] * white[0] + M[3 * i + 1] * white[1] + M[3 * i + 2] * white[2];
        const double to = M[3 * i] * d65[0] + M[3 * i + 1] * d65[1] + M[3 * i + 2] * d65[2];
        // A response that is zero or not finite cannot be divided by. Once one fails, usable stays
        // false for the rest of the loop and toRGB is not computed.
        usable = usable && std::isfinite(from) && std::fabs(from) > 1e-9;
        // A white point equal to D65 gives a scale of 1 in all three responses, so the adaptation
        // then changes almost nothing.
        scale[i] = usable ? to / from : 1;
    }
    if (usable) {
        double adapt[9];  // Minv x diag(scale) x M
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    v += Minv[3 * r + k] * scale[k] * M[3 * k + c];
                }
                adapt[3 * r + c] = v;
            }
        }
        // The adaptation acts on XYZ first and the sRGB matrix second, so adapt stands on the
        // right of the product.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    v += srgb[3 * r + k] * adapt[3 * k + c];
                }
                cs->toRGB[3 * r + c] = v;
            }
        }
        // The white point itself comes out as exactly white, free of the matrices' rounding.
        for (int r = 0; r < 3; ++r) {
            // This is the channel value the row gives for the white point. A row giving 0.9998 is
            // divided by that and then gives 1; one that is off by 0.001 or more is left alone,
            // which also keeps the divisor away from zero.
            const double w = cs->toRGB[3 * r] * white[0] + cs->toRGB[3 * r + 1] * white[1] +
                             cs->toRGB[3 * r + 2] * white[2];
            if (std::fabs(w - 1) < 1e-3) {
                for (int c = 0; c < 3; ++c) {
                    cs->toRGB[3 * r + c] /= w;
                }
            }
        }
    }
    return cs;
}

void GfxLabColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    GfxRGB rgb;
    getRGB(color, &rgb);
    *gray = clip01(gfxutil::truncToInt(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b + 0.5));
}

// Goes from Lab to XYZ, then through toRGB to linear light, then through the transfer curve.
// Components are in Lab's own units and not fractions, so a lightness of 50 is stored as 50 *
// 65536.
void GfxLabColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    const double L = colToDbl(color->c[0]);
    const double A = colToDbl(color->c[1]);
    const double B = colToDbl(color->c[2]);
    // The inverse of the CIE lightness function: a cube above 6/29 and a straight line below it.
    // Both branches give 216/24389 at the joint, so there is no step in dark colours.
    const auto f = [](double x) {
        return x >= 6.0 / 29.0 ? x * x * x : (x - 4.0 / 29.0) * (108.0 / 841.0);
    };
    // Lightness 100 gives t = 1 and so Y = whiteY. Lightness 50 gives t = 0.569, whose cube is
    // about 0.184.
    const double t = (L + 16) / 116;
    const double X = whiteX * f(t + A / 500);
    const double Y = whiteY * f(t);
    const double Z = whiteZ * f(t - B / 200);
    const double* T = toRGB;
    const double r = T[0] * X + T[1] * Y + T[2] * Z;
    const double g = T[3] * X + T[4] * Y + T[5] * Z;
    const double b = T[6] * X + T[7] * Y + T[8] * Z;
    // The sRGB transfer curve.
    const auto out = [](double v) {
        // Colours that sRGB cannot hold are clipped channel by channel; this also keeps negative
        // values out of pow.
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        // Rounding in pow can leave white a hair below 1, which dblToCol would truncate to 65535.
        // Snapping it to 1 gives exactly 0x10000.
        return dblToCol(e > 1 - 1e-9 ? 1 : e);
    };
    rgb->r = out(r);
    rgb->g = out(g);
    rgb->b = out(b);
}

void GfxLabColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxRGB rgb;
    getRGB(color, &rgb);
    rgb_to_cmyk(rgb, cmyk);
}

// Lightness 0 with a and b as near to neutral as their ranges allow.
void GfxLabColorSpace::getDefaultColor(GfxColor* color)
{
    color->c[0] = 0;
    color->c[1] = dblToCol(nearest_zero(aMin, aMax));
    color->c[2] = dblToCol(nearest_zero(bMin, bMax));
}

// Lightness spans 0 to 100, so a sample at half its maximum decodes to 50; a and b use the ranges
// read by parse.
void GfxLabColorSpace::getDefaultRanges(double* decodeLow, double* decodeRange, int)
{
    decodeLow[0] = 0;
    decodeRange[0] = 100;
    decodeLow[1] = aMin;
    decodeRange[1] = aMax - aMin;
    decodeLow[2] = bMin;
    decodeRange[2] = bMax - bMin;
}

// ------------------------------------------------------------------------------------------

GfxICCBasedColorSpace::GfxICCBasedColorSpace(int nCompsA, GfxColorSpace* altA,
                                             const Ref* profileRefA)
    : nComps(nCompsA), alt(altA), profileRef(*profileRefA)
{
    // All slots get the range 0 to 1, not just the first nComps, so copy can go over the whole
    // arrays.
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        rangeMin[i] = 0;
        rangeMax[i] = 1;
    }
}

GfxICCBasedColorSpace::~GfxICCBasedColorSpace()
{
    // The space owns its alternate, so the same alternate must not be handed to two spaces.
    delete alt;
}

GfxColorSpace* GfxICCBasedColorSpace::copy()
{
    GfxICCBasedColorSpace* cs = new GfxICCBasedColorSpace(nComps, alt->copy(), &profileRef);
    // The constructor resets the ranges to 0 and 1, so they have to be carried over afterwards.
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        cs->rangeMin[i] = rangeMin[i];
        cs->rangeMax[i] = rangeMax[i];
    }
    return cs;
}

// Reads the component count, the alternate and the ranges from the profile stream's dictionary.
// The profile data itself is not read here; only its reference is kept.
GfxColorSpace* GfxICCBasedColorSpace::parse(Object* arr, int depth)
{
    Ref ref = {0, 0};
    Object obj1;
    // Taken unresolved first, since the object number is lost once the reference is followed. A
    // profile that is not given by reference keeps 0, 0. The same entry is then fetched again as a
    // stream.
    arr->arrayGetNF(1, &obj1);
    if (obj1.isRef()) {
        ref.num = obj1.getRefNum();
        ref.gen = obj1.getRefGen();
    }
    obj1.free();
    arr->arrayGet(1, &obj1);
    if (!obj1.isStream()) {
        obj1.free();
        return nullptr;
    }
    Dict* dict = obj1.streamGetDict();
    Object obj2;
    dict->lookup("N", &obj2);
    if (!obj2.isInt()) {
        obj2.free();
        obj1.free();
        return nullptr;
    }
    int nCompsA = obj2.getInt();
    obj2.free();
    // A space without components cannot hold a colour.
    if (nCompsA < 1) {
        obj1.free();
        return nullptr;
    }
    // The range arrays and GfxColor hold gfxColorMaxComps values, so a larger count is cut down to
    // fit.
    if (nCompsA > gfxColorMaxComps) {
        nCompsA = gfxColorMaxComps;
    }
    GfxColorSpace* altA = nullptr;
    dict->lookup("Alternate", &obj2);
    if (!obj2.isNull()) {
        altA = GfxColorSpace::parse(&obj2, depth + 1);
    }
    obj2.free();
    // A missing or unusable alternate is replaced by the device space with the same number of
    // components. There is none for 2 components, for example, so such a space is refused.
    if (altA == nullptr) {
        switch (nCompsA) {
        case 1:
            altA = new GfxDeviceGrayColorSpace();
            break;
        case 3:
            altA = new GfxDeviceRGBColorSpace();
            break;
        case 4:
            altA = new GfxDeviceCMYKColorSpace();
            break;
        default:
            obj1.free();
            return nullptr;
        }
    }
    GfxICCBasedColorSpace* cs = new GfxICCBasedColorSpace(nCompsA, altA, &ref);
    dict->lookup("Range", &obj2);
    // The array holds a minimum and a maximum for each component, six numbers for three
    // components. Any other length leaves the ranges at 0 to 1.
    if (obj2.isArray() && obj2.arrayGetLength() == 2 * nCompsA) {
        for (int i = 0; i < nCompsA; ++i) {
            gfxutil::arrayNumber(&obj2, 2 * i, &cs->rangeMin[i]);
            gfxutil::arrayNumber(&obj2, 2 * i + 1, &cs->rangeMax[i]);
        }
    }
    obj2.free();
    obj1.free();
    return cs;
}

// All three conversions hand the components unchanged to the alternate; the profile plays no part
// in them.
void GfxICCBasedColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    alt->getGray(color, gray);
}

void GfxICCBasedColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    alt->getRGB(color, rgb);
}

void GfxICCBasedColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    alt->getCMYK(color, cmyk);
}

// Zero where the range allows it, otherwise the nearest end: a range of 0.2 to 1 starts at 0.2.
void GfxICCBasedColorSpace::getDefaultColor(GfxColor* color)
{
    for (int i = 0; i < nComps; ++i) {
        color->c[i] = dblToCol(nearest_zero(rangeMin[i], rangeMax[i]));
    }
}

// Answered by the alternate, because it is the alternate that interprets the decoded values. With
// a Lab alternate the first component then spans 0 to 100.
void GfxICCBasedColorSpace::getDefaultRanges(double* decodeLow, double* decodeRange,
                                             int maxImgPixel)
{
    alt->getDefaultRanges(decodeLow, decodeRange, maxImgPixel);
}

// ------------------------------------------------------------------------------------------

GfxIndexedColorSpace::GfxIndexedColorSpace(GfxColorSpace* baseA, int indexHighA)
    : base(baseA), indexHigh(indexHighA)
{
    // Indexes run from 0 to indexHigh inclusive, hence the + 1 on the count: 256 entries of four
    // components take 1024 bytes, plus one spare. The table is not filled here; parse and copy do
    // that right after construction.
    lookup = static_cast<unsigned char*>(
        gmallocn((indexHigh + 1) * base->getNComps() + 1, 1));
}

GfxIndexedColorSpace::~GfxIndexedColorSpace()
{
    delete base;
    gfree(lookup);
}

GfxColorSpace* GfxIndexedColorSpace::copy()
{
    GfxIndexedColorSpace* cs = new GfxIndexedColorSpace(base->copy(), indexHigh);
    // Copies only the entries themselves; the spare byte at the end of the table carries no data.
    std::memcpy(cs->lookup, lookup, size_t(indexHigh + 1) * base->getNComps());
    return cs;
}

// Expects exactly four elements: the family name, the base space, the highest index and the table.
// Until the constructor takes baseA, each early exit has to delete it; after that, deleting cs
// releases the base and the table together.
GfxColorSpace* GfxIndexedColorSpace::parse(Object* arr, int depth)
{
    if (arr->arrayGetLength() != 4) {
        return nullptr;
    }
    Object obj1;
    arr->arrayGet(1, &obj1);
    GfxColorSpace* baseA = GfxColorSpace::parse(&obj1, depth + 1);
    obj1.free();
    if (baseA == nullptr) {
        return nullptr;
    }
    arr->arrayGet(2, &obj1);
    // The highest index must fit a byte, which also bounds the table size computed below.
    if (!obj1.isInt() || obj1.getInt() < 0 || obj1.getInt() > 255) {
        obj1.free();
        delete baseA;
        return nullptr;
    }
    const int indexHighA = obj1.getInt();
    obj1.free();
    GfxIndexedColorSpace* cs = new GfxIndexedColorSpace(baseA, indexHighA);
    const int n = baseA->getNComps();
    // A highest index of 15 over an RGB base needs 16 * 3 = 48 bytes.
    const int bytes = (indexHighA + 1) * n;
    arr->arrayGet(3, &obj1);
    bool good = true;
    if (obj1.isStream()) {
        PDFStream* str = obj1.getStream();
        str->reset();
        for (int i = 0; i < bytes; ++i) {
            const int c = str->getChar();
            // A negative value means the stream has ended. A table that is too short makes the
            // whole space unusable, so no entry is left unset.
            if (c < 0) {
                good = false;
                break;
            }
            cs->lookup[i] = static_cast<unsigned char>(c);
        }
        if (good) {
            str->close();
        }
    } else if (obj1.isString()) {
        GString* s = obj1.getString();
        // A string longer than needed is accepted and its tail ignored; a shorter one is refused,
        // as with a stream.
        if (s->getLength() < bytes) {
            good = false;
        } else {
            std::memcpy(cs->lookup, s->getCString(), size_t(bytes));
        }
    } else {
        good = false;
    }
    obj1.free();
    if (!good) {
        delete cs;
        return nullptr;
    }
    return cs;
}

// Fills the caller's baseColor and also returns it, so the call can stand directly as an argument
// to the base's conversions.
GfxColor* GfxIndexedColorSpace::mapColorToBase(GfxColor* color, GfxColor* baseColor)
{
    double low[gfxColorMaxComps], range[gfxColorMaxComps];
    // The base says how a byte spreads over each component. For a Lab base with a from -100 to
    // 100, byte 0 means -100 and byte 255 means 100.
    base->getDefaultRanges(low, range, indexHigh);
    const int n = base->getNComps();
    // The component is the index itself and not a fraction, so index 3 is stored as 3 * 65536. It
    // is rounded and then held to 0 to indexHigh, which keeps the table access in bounds.
    int idx = gfxutil::truncToInt(colToDbl(color->c[0]) + 0.5);
    idx = idx < 0 ? 0 : idx > indexHigh ? indexHigh : idx;
    const unsigned char* p = &lookup[idx * n];
    for (int i = 0; i < n; ++i) {
        // For an RGB base, byte 51 gives 51 / 255 = 0.2, stored as 13107.
        baseColor->c[i] = dblToCol(p[i] / 255.0 * range[i] + low[i]);
    }
    return baseColor;
}

void GfxIndexedColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    GfxColor baseColor = {};
    base->getGray(mapColorToBase(color, &baseColor), gray);
}

void GfxIndexedColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    GfxColor baseColor = {};
    base->getRGB(mapColorToBase(color, &baseColor), rgb);
}

void GfxIndexedColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxColor baseColor = {};
    base->getCMYK(mapColorToBase(color, &baseColor), cmyk);
}

// The width equals the largest sample value, so a sample decodes to itself and serves directly as
// an index: with 8-bit samples, 7 out of 255 stays 7.
void GfxIndexedColorSpace::getDefaultRanges(double* decodeLow, double* decodeRange,
                                            int maxImgPixel)
{
    decodeLow[0] = 0;
    decodeRange[0] = maxImgPixel;
}

// ------------------------------------------------------------------------------------------

namespace {

// Runs a tint transform into a 32-value work area and hands the alternate its colour.
void tint_to_alt(Function* func, const double* in, GfxColorSpace* alt, GfxColor* altColor)
{
    // Both work areas start at zero, so an output the function does not write reaches the
    // alternate as 0.
    double out[funcMaxOutputs] = {};
    double inBuf[funcMaxOutputs] = {};
    // Copies funcMaxOutputs values whatever the number of inks, so in must point to an array of
    // that full length, as it does in both getAltColor methods.
    for (int i = 0; i < funcMaxOutputs; ++i) {
        inBuf[i] = in[i];
    }
    func->transform(inBuf, out);
    const int n = alt->getNComps();
    for (int i = 0; i < n && i < gfxColorMaxComps; ++i) {
        altColor->c[i] = dblToCol(out[i]);
    }
}

}  // namespace

GfxSeparationColorSpace::GfxSeparationColorSpace(GString* nameA, GfxColorSpace* altA,
                                                 Function* funcA)
    : name(nameA), alt(altA), func(funcA)
{
    // The colorant name None stands for ink that leaves no mark, so this is noted once here.
    nonMarking = std::strcmp(name->getCString(), "None") == 0;
}

// The name, the alternate and the function all belong to the space, which is why copy duplicates
// each of them.
GfxSeparationColorSpace::~GfxSeparationColorSpace()
{
    delete name;
    delete alt;
    delete func;
}

GfxColorSpace* GfxSeparationColorSpace::copy()
{
    return new GfxSeparationColorSpace(new GString(name), alt->copy(), func->copy());
}

// Expects the family name, the ink name, the alternate space and the tint function. These are
// gathered in turn, and each failure deletes what has been gathered so far; only the constructor
// call passes them on.
GfxColorSpace* GfxSeparationColorSpace::parse(Object* arr, int depth)
{
    if (arr->arrayGetLength() != 4) {
        return nullptr;
    }
    Object obj1;
    arr->arrayGet(1, &obj1);
    if (!obj1.isName()) {
        obj1.free();
        return nullptr;
    }
    GString* nameA = new GString(obj1.getName());
    obj1.free();
    arr->arrayGet(2, &obj1);
    GfxColorSpace* altA = GfxColorSpace::parse(&obj1, depth + 1);
    obj1.free();
    if (altA == nullptr) {
        delete nameA;
        return nullptr;
    }
    arr->arrayGet(3, &obj1);
    Function* funcA = Function::parse(&obj1);
    obj1.free();
    if (funcA == nullptr) {
        delete nameA;
        delete altA;
        return nullptr;
    }
    return new GfxSeparationColorSpace(nameA, altA, funcA);
}

// The single tint is the function's first input and the rest stay 0. The result is a colour in the
// alternate space, which the get methods then let the alternate convert.
void GfxSeparationColorSpace::getAltColor(GfxColor* color, GfxColor* altColor)
{
    double in[funcMaxOutputs] = {};
    in[0] = colToDbl(color->c[0]);
    tint_to_alt(func, in, alt, altColor);
}

void GfxSeparationColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getGray(&altColor, gray);
}

void GfxSeparationColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getRGB(&altColor, rgb);
}

void GfxSeparationColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getCMYK(&altColor, cmyk);
}

// The initial tint is full ink, not zero, which would mean none of it.
void GfxSeparationColorSpace::getDefaultColor(GfxColor* color)
{
    color->c[0] = gfxColorComp1;
}

// ------------------------------------------------------------------------------------------

GfxDeviceNColorSpace::GfxDeviceNColorSpace(int nCompsA, GfxColorSpace* altA, Function* funcA)
    : nComps(nCompsA), names(), alt(altA), func(funcA), nonMarking(false)
{
}

GfxDeviceNColorSpace::~GfxDeviceNColorSpace()
{
    // Slots that were never filled are null, and deleting null does nothing.
    for (int i = 0; i < nComps; ++i) {
        delete names[i];
    }
    delete alt;
    delete func;
}

GfxColorSpace* GfxDeviceNColorSpace::copy()
{
    GfxDeviceNColorSpace* cs = new GfxDeviceNColorSpace(nComps, alt->copy(), func->copy());
    for (int i = 0; i < nComps; ++i) {
        // The destructor deletes the names, so the copy needs strings of its own.
        cs->names[i] = new GString(names[i]);
    }
    cs->nonMarking = nonMarking;
    return cs;
}

// Accepts four elements or five; a fifth is allowed but not read. The others are the list of ink
// names, the alternate space and the tint function.
GfxColorSpace* GfxDeviceNColorSpace::parse(Object* arr, int depth)
{
    const int len = arr->arrayGetLength();
    if (len != 4 && len != 5) {
        return nullptr;
    }
    Object obj1;
    arr->arrayGet(1, &obj1);
    // The names and the colour components live in arrays of gfxColorMaxComps, so a longer list is
    // refused, not shortened.
    if (!obj1.isArray() || obj1.arrayGetLength() > gfxColorMaxComps) {
        obj1.free();
        return nullptr;
    }
    const int nCompsA = obj1.arrayGetLength();
    // Names are collected locally, because the object can only be built once the alternate and the
    // function have been parsed.
    GString* namesA[gfxColorMaxComps] = {};
    // Stays true only if no name other than None turns up: None with Cyan makes it false.
    bool allNone = true;
    for (int i = 0; i < nCompsA; ++i) {
        Object obj2;
        obj1.arrayGet(i, &obj2);
        if (!obj2.isName()) {
            obj2.free();
            obj1.free();
            // Only the names before i exist at this point; entry i was not a name and got no
            // string.
            for (int j = 0; j < i; ++j) {
                delete namesA[j];
            }
            return nullptr;
        }
        namesA[i] = new GString(obj2.getName());
        if (std::strcmp(obj2.getName(), "None") != 0) {
            allNone = false;
        }
        obj2.free();
    }
    obj1.free();
    // Frees all the names when a later step fails. It must not be used once they have been handed
    // to cs, which then owns them.
    const auto dropNames = [&]() {
        for (int j = 0; j < nCompsA; ++j) {
            delete namesA[j];
        }
    };
    arr->arrayGet(2, &obj1);
    GfxColorSpace* altA = GfxColorSpace::parse(&obj1, depth + 1);
    obj1.free();
    if (altA == nullptr) {
        dropNames();
        return nullptr;
    }
    arr->arrayGet(3, &obj1);
    Function* funcA = Function::parse(&obj1);
    obj1.free();
    if (funcA == nullptr) {
        dropNames();
        delete altA;
        return nullptr;
    }
    GfxDeviceNColorSpace* cs = new GfxDeviceNColorSpace(nCompsA, altA, funcA);
    for (int i = 0; i < nCompsA; ++i) {
        cs->names[i] = namesA[i];
    }
    cs->nonMarking = allNone;
    return cs;
}

// Gives one function input per ink, in the order of the names, and leaves the remaining inputs at
// 0.
void GfxDeviceNColorSpace::getAltColor(GfxColor* color, GfxColor* altColor)
{
    double in[funcMaxOutputs] = {};
    for (int i = 0; i < nComps; ++i) {
        in[i] = colToDbl(color->c[i]);
    }
    tint_to_alt(func, in, alt, altColor);
}

void GfxDeviceNColorSpace::getGray(GfxColor* color, GfxGray* gray)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getGray(&altColor, gray);
}

void GfxDeviceNColorSpace::getRGB(GfxColor* color, GfxRGB* rgb)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getRGB(&altColor, rgb);
}

void GfxDeviceNColorSpace::getCMYK(GfxColor* color, GfxCMYK* cmyk)
{
    GfxColor altColor = {};
    getAltColor(color, &altColor);
    alt->getCMYK(&altColor, cmyk);
}

// All inks start at full tint, as in a Separation space.
void GfxDeviceNColorSpace::getDefaultColor(GfxColor* color)
{
    for (int i = 0; i < nComps; ++i) {
        color->c[i] = gfxColorComp1;
    }
}

// ------------------------------------------------------------------------------------------

GfxPatternColorSpace::GfxPatternColorSpace(GfxColorSpace* underA) : under(underA) {}

GfxPatternColorSpace::~GfxPatternColorSpace()
{
    delete under;
}

GfxColorSpace* GfxPatternColorSpace::copy()
{
    // The underlying space is optional, so null has to be carried over and not copied.
    return new GfxPatternColorSpace(under ? under->copy() : nullptr);
}

// One element means no underlying space; two add the space that colours an uncoloured pattern. An
// underlying space that cannot be parsed makes the whole space null instead of being dropped
// silently.
GfxColorSpace* GfxPatternColorSpace::parse(Object* arr, int depth)
{
    const int len = arr->arrayGetLength();
    if (len == 1) {
        return new GfxPatternColorSpace(nullptr);
    }
    if (len != 2) {
        return nullptr;
    }
    Object obj1;
    arr->arrayGet(1, &obj1);
    GfxColorSpace* underA = GfxColorSpace::parse(&obj1, depth + 1);
    obj1.free();
    if (underA == nullptr) {
        return nullptr;
    }
    return new GfxPatternColorSpace(underA);
}

// A pattern has no single colour, so all three conversions ignore their input and answer black.
void GfxPatternColorSpace::getGray(GfxColor*, GfxGray* gray)
{
    *gray = 0;
}

void GfxPatternColorSpace::getRGB(GfxColor*, GfxRGB* rgb)
{
    rgb->r = rgb->g = rgb->b = 0;
}

void GfxPatternColorSpace::getCMYK(GfxColor*, GfxCMYK* cmyk)
{
    cmyk->c = cmyk->m = cmyk->y = 0;
    // Full black ink agrees with the zeros that getGray and getRGB return.
    cmyk->k = gfxColorComp1;
}

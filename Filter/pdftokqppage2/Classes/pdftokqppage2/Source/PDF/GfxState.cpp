// Graphics state: page set-up, save and restore, CTM, clip box and blend-mode names.
#include "GfxState.h"

#include <cmath>
#include <cstring>

#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxPattern.h"
#include "GfxSoftMask.h"
#include "Object.h"
#include "gmem.h"

namespace {

struct BlendModeName {
    const char* name;
    GfxBlendMode mode;
};

// Names are compared exactly, case included. Compatible is a second name for normal blending.
const BlendModeName kBlendModeNames[] = {
    {"Normal", gfxBlendNormal},         {"Compatible", gfxBlendNormal},
    {"Multiply", gfxBlendMultiply},     {"Screen", gfxBlendScreen},
    {"Overlay", gfxBlendOverlay},       {"Darken", gfxBlendDarken},
    {"Lighten", gfxBlendLighten},       {"ColorDodge", gfxBlendColorDodge},
    {"ColorBurn", gfxBlendColorBurn},   {"HardLight", gfxBlendHardLight},
    {"SoftLight", gfxBlendSoftLight},   {"Difference", gfxBlendDifference},
    {"Exclusion", gfxBlendExclusion},   {"Hue", gfxBlendHue},
    {"Saturation", gfxBlendSaturation}, {"Color", gfxBlendColor},
    {"Luminosity", gfxBlendLuminosity},
};

// mode is written only on a match, so parseBlendMode can try one name after another with the same
// pointer.
bool find_blend_mode(const char* name, GfxBlendMode* mode)
{
    for (const BlendModeName& entry : kBlendModeNames) {
        if (std::strcmp(name, entry.name) == 0) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

// Limits a matrix element to kGfxStateMaxCTM in either direction; an infinity lands on the limit
// too.
double clamp_ctm(double v)
{
    if (!(v == v)) {
        return 0;  // keeps a NaN out of every later product
    }
    return v < -kGfxStateMaxCTM ? -kGfxStateMaxCTM : v > kGfxStateMaxCTM ? kGfxStateMaxCTM : v;
}

}  // namespace

// Builds the matrix from page units of 1/72 inch to device pixels, with the page box's corner
// moved to the device origin. At 144 dpi, a box of 0 0 612 792 with no rotation and upsideDown set
// gives 2 0 0 -2 0 1584 and a page of 1224 by 1584, so the top edge, y = 792, lands on device y 0.
// A rotation other than 90, 180 or 270 is treated as 0.
GfxState::GfxState(double hDPI, double vDPI, PDFRectangle* pageBoxA, int rotateA, int upsideDown)
{
    const double kx = hDPI / 72.0;
    const double ky = vDPI / 72.0;
    pageBox = *pageBoxA;
    const double x1 = pageBox.x1, y1 = pageBox.y1, x2 = pageBox.x2, y2 = pageBox.y2;
    rotate = rotateA;
    // A quarter turn makes page y run along device x, so width and height are taken from the
    // opposite sides of the box. The same holds for 270.
    if (rotate == 90) {
        ctm[0] = 0;
        ctm[1] = upsideDown ? ky : -ky;
        ctm[2] = kx;
        ctm[3] = 0;
        ctm[4] = -kx * y1;
        ctm[5] = upsideDown ? -ky * x1 : ky * x2;
        pageWidth = kx * (y2 - y1);
        pageHeight = ky * (x2 - x1);
    } else if (rotate == 180) {
        ctm[0] = -kx;
        ctm[1] = 0;
        ctm[2] = 0;
        ctm[3] = upsideDown ? ky : -ky;
        ctm[4] = kx * x2;
        ctm[5] = upsideDown ? -ky * y1 : ky * y2;
        pageWidth = kx * (x2 - x1);
        pageHeight = ky * (y2 - y1);
    } else if (rotate == 270) {
        ctm[0] = 0;
        ctm[1] = upsideDown ? -ky : ky;
        ctm[2] = -kx;
        ctm[3] = 0;
        ctm[4] = kx * y2;
        ctm[5] = upsideDown ? ky * x2 : -ky * x1;
        pageWidth = kx * (y2 - y1);
        pageHeight = ky * (x2 - x1);
    } else {
        ctm[0] = kx;
        ctm[1] = 0;
        ctm[2] = 0;
        ctm[3] = upsideDown ? -ky : ky;
        ctm[4] = -kx * x1;
        ctm[5] = upsideDown ? ky * y2 : -ky * y1;
        pageWidth = kx * (x2 - x1);
        pageHeight = ky * (y2 - y1);
    }

    // Both colour spaces must exist from the start, because the copy constructor calls copy on
    // them without a null test. The same goes for the path below, while patterns, dash and soft
    // mask may be null.
    fillColorSpace = new GfxDeviceGrayColorSpace();
    strokeColorSpace = new GfxDeviceGrayColorSpace();
    std::memset(&fillColor, 0, sizeof(fillColor));
    std::memset(&strokeColor, 0, sizeof(strokeColor));
    fillPattern = nullptr;
    strokePattern = nullptr;
    blendMode = gfxBlendNormal;
    fillOpacity = 1;
    strokeOpacity = 1;
    lineWidth = 1;
    lineDash = nullptr;
    lineDashLength = 0;
    lineDashStart = 0;
    flatness = 1;
    lineJoin = 0;
    lineCap = 0;
    miterLimit = 10;
    font = nullptr;
    fontSize = 0;
    textMat[0] = 1;
    textMat[1] = 0;
    textMat[2] = 0;
    textMat[3] = 1;
    textMat[4] = 0;
    textMat[5] = 0;
    charSpace = 0;
    wordSpace = 0;
    horizScaling = 1;
    leading = 0;
    rise = 0;
    render = 0;
    path = new GfxPath();
    curX = curY = 0;
    lineX = lineY = 0;

    // The clip starts as the page box in device space. Taking the translation as its corner
    // would shift it off the page for a box whose corner is not at the origin.
    double bx[4], by[4];
    // These calls go through the CTM, so they have to follow the rotation branches above. Flips
    // and turns change which corner is the smallest, hence the minimum and maximum over all four.
    transform(x1, y1, &bx[0], &by[0]);
    transform(x2, y1, &bx[1], &by[1]);
    transform(x2, y2, &bx[2], &by[2]);
    transform(x1, y2, &bx[3], &by[3]);
    clipBox.xMin = clipBox.xMax = bx[0];
    clipBox.yMin = clipBox.yMax = by[0];
    for (int i = 1; i < 4; ++i) {
        clipBox.xMin = std::fmin(clipBox.xMin, bx[i]);
        clipBox.xMax = std::fmax(clipBox.xMax, bx[i]);
        clipBox.yMin = std::fmin(clipBox.yMin, by[i]);
        clipBox.yMax = std::fmax(clipBox.yMax, by[i]);
    }
    patternMode = 0;
    clipPathBox = clipBox;
    saved = nullptr;
    softMask = nullptr;
}

// Whatever the destructor deletes is duplicated here, so that two states never free the same
// object. The font pointer is simply shared, as no state deletes it.
GfxState::GfxState(GfxState* state)
{
    std::memcpy(ctm, state->ctm, sizeof(ctm));
    pageBox = state->pageBox;
    pageWidth = state->pageWidth;
    pageHeight = state->pageHeight;
    rotate = state->rotate;
    fillColorSpace = state->fillColorSpace->copy();
    strokeColorSpace = state->strokeColorSpace->copy();
    fillColor = state->fillColor;
    strokeColor = state->strokeColor;
    fillPattern = state->fillPattern ? state->fillPattern->copy() : nullptr;
    strokePattern = state->strokePattern ? state->strokePattern->copy() : nullptr;
    blendMode = state->blendMode;
    fillOpacity = state->fillOpacity;
    strokeOpacity = state->strokeOpacity;
    lineWidth = state->lineWidth;
    lineDashLength = state->lineDashLength;
    lineDashStart = state->lineDashStart;
    lineDash = nullptr;
    if (lineDashLength > 0 && state->lineDash != nullptr) {
        // The array comes from gmallocn because the destructor and setLineDash release it with
        // gfree.
        lineDash = static_cast<double*>(gmallocn(lineDashLength, sizeof(double)));
        std::memcpy(lineDash, state->lineDash, size_t(lineDashLength) * sizeof(double));
    }
    flatness = state->flatness;
    lineJoin = state->lineJoin;
    lineCap = state->lineCap;
    miterLimit = state->miterLimit;
    font = state->font;
    fontSize = state->fontSize;
    std::memcpy(textMat, state->textMat, sizeof(textMat));
    charSpace = state->charSpace;
    wordSpace = state->wordSpace;
    horizScaling = state->horizScaling;
    leading = state->leading;
    rise = state->rise;
    render = state->render;
    path = state->path->copy();
    curX = state->curX;
    curY = state->curY;
    lineX = state->lineX;
    lineY = state->lineY;
    clipBox = state->clipBox;
    patternMode = state->patternMode;
    clipPathBox = state->clipPathBox;
    // The copy starts without a chain. Taking over the link would make two states own the same
    // saved states; save sets it afterwards.
    saved = nullptr;
    softMask = state->softMask;
    if (softMask != nullptr) {
        // The mask is shared, so the copy needs a reference of its own to match the decRef in its
        // destructor.
        softMask->incRef();
    }
}

GfxState::~GfxState()
{
    delete fillColorSpace;
    delete strokeColorSpace;
    delete fillPattern;
    delete strokePattern;
    gfree(lineDash);
    delete path;
    if (softMask != nullptr) {
        softMask->decRef();
    }
    // The chain is unwound iteratively: a page may leave thousands of states saved.
    GfxState* below = saved;
    saved = nullptr;
    while (below != nullptr) {
        GfxState* next = below->saved;
        // The link is cut before the delete, so the nested destructor finds nothing below it and
        // the recursion stays one level deep.
        below->saved = nullptr;
        delete below;
        below = next;
    }
}

// Takes over one reference from the caller and adds none, which fits a mask fresh from
// GfxSoftMask::parse. Null removes the mask. The old reference is dropped first, so setting the
// mask already held needs an extra reference beforehand.
void GfxState::setSoftMask(GfxSoftMask* mask)
{
    if (softMask != nullptr) {
        softMask->decRef();
    }
    softMask = mask;
}

// The copy becomes the current state and owns this one through saved. The caller has to go on with
// the returned pointer, and this state keeps the values to come back to.
GfxState* GfxState::save()
{
    GfxState* newState = copy();
    newState->saved = this;
    return newState;
}

// Deletes this state and returns the one below, so the caller must replace its pointer with the
// result. With nothing saved, the same state comes back unchanged, which makes a surplus restore
// harmless to the chain.
GfxState* GfxState::restore()
{
    if (saved == nullptr) {
        return this;
    }
    GfxState* oldState = saved;
    // The current point and the text line start carry over; the path comes back as saved.
    oldState->curX = curX;
    oldState->curY = curY;
    oldState->lineX = lineX;
    oldState->lineY = lineY;
    // Without this the destructor would delete oldState along with the rest of the chain.
    saved = nullptr;
    delete this;
    return oldState;
}

void GfxState::setCTM(double a, double b, double c, double d, double e, double f)
{
    ctm[0] = clamp_ctm(a);
    ctm[1] = clamp_ctm(b);
    ctm[2] = clamp_ctm(c);
    ctm[3] = clamp_ctm(d);
    ctm[4] = clamp_ctm(e);
    ctm[5] = clamp_ctm(f);
}

// The new matrix is applied to a point first and the old CTM after it. With a CTM that scales by
// 2, concatenating a shift of 10 5 gives the offsets 10 * 2 = 20 and 5 * 2 = 10. Going through
// setCTM keeps the products within the limit.
void GfxState::concatCTM(double a, double b, double c, double d, double e, double f)
{
    const double A = ctm[0], B = ctm[1], C = ctm[2], D = ctm[3], E = ctm[4], F = ctm[5];
    setCTM(a * A + b * C, a * B + b * D, c * A + d * C, c * B + d * D, e * A + f * C + E,
           e * B + f * D + F);
}

// Takes ownership of colorSpace, which must not be null and must not be the object already held,
// as that one is deleted first.
void GfxState::setFillColorSpace(GfxColorSpace* colorSpace)
{
    delete fillColorSpace;
    fillColorSpace = colorSpace;
}

void GfxState::setStrokeColorSpace(GfxColorSpace* colorSpace)
{
    delete strokeColorSpace;
    strokeColorSpace = colorSpace;
}

// Takes ownership of the pattern; null is allowed and means that there is none.
void GfxState::setFillPattern(GfxPattern* pattern)
{
    delete fillPattern;
    fillPattern = pattern;
}

void GfxState::setStrokePattern(GfxPattern* pattern)
{
    delete strokePattern;
    strokePattern = pattern;
}

// Takes ownership of dash, which has to come from the gmem allocator because it is released with
// gfree. length is its number of doubles, and the copy constructor relies on it.
void GfxState::setLineDash(double* dash, int length, double start)
{
    gfree(lineDash);
    lineDash = dash;
    lineDashLength = length;
    lineDashStart = start;
}

// Takes ownership of pathA. It must not be null, since clip and the copy constructor use the path
// untested.
void GfxState::setPath(GfxPath* pathA)
{
    delete path;
    path = pathA;
}

// A new empty path replaces the old one, so path is never left null.
void GfxState::clearPath()
{
    delete path;
    path = new GfxPath();
}

// Narrows the clip box by the device-space bounding box of the current path. Only the stored
// points are measured, so the result is a rectangle and not the path's real outline. The path
// itself stays as it is.
void GfxState::clip()
{
    GfxBox box = {0, 0, 0, 0};
    bool first = true;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            double x, y;
            transform(sub->getX(j), sub->getY(j), &x, &y);
            if (first) {
                box.xMin = box.xMax = x;
                box.yMin = box.yMax = y;
                first = false;
            } else {
                box.xMin = std::fmin(box.xMin, x);
                box.xMax = std::fmax(box.xMax, x);
                box.yMin = std::fmin(box.yMin, y);
                box.yMax = std::fmax(box.yMax, y);
            }
        }
    }
    // Each edge may only move inward, so clipping never enlarges the box. A path beside the clip
    // leaves the edges crossed: a clip of 0 to 100 in x and a path of 150 to 200 give xMin 150 and
    // xMax 100. A path without points counts as the box 0 0 0 0, which shrinks a clip of 0 to 612
    // to width 0.
    if (box.xMin > clipBox.xMin) {
        clipBox.xMin = box.xMin;
    }
    if (box.yMin > clipBox.yMin) {
        clipBox.yMin = box.yMin;
    }
    if (box.xMax < clipBox.xMax) {
        clipBox.xMax = box.xMax;
    }
    if (box.yMax < clipBox.yMax) {
        clipBox.yMax = box.yMax;
    }
    // This is the path's own box, before the intersection with the earlier clip.
    clipPathBox = box;
}

// Takes the clip box back to user space with the inverse of the CTM. det holds the reciprocal of
// the determinant, so the CTM has to be invertible.
void GfxState::getUserClipBBox(double* xMin, double* yMin, double* xMax, double* yMax) const
{
    const double det = 1 / (ctm[0] * ctm[3] - ctm[1] * ctm[2]);
    const double ia = ctm[3] * det, ib = -ctm[1] * det, ic = -ctm[2] * det, id = ctm[0] * det;
    const double ie = (ctm[2] * ctm[5] - ctm[3] * ctm[4]) * det;
    const double iF = (ctm[1] * ctm[4] - ctm[0] * ctm[5]) * det;
    const double cx[4] = {clipBox.xMin, clipBox.xMax, clipBox.xMax, clipBox.xMin};
    const double cy[4] = {clipBox.yMin, clipBox.yMin, clipBox.yMax, clipBox.yMax};
    // Under a rotated CTM the clip box is a tilted rectangle in user space, and the result is the
    // upright box around its four corners. With the CTM 2 0 0 -2 0 1584, device y 0 becomes 792
    // and device y 1584 becomes 0, so the flip also swaps minimum and maximum.
    for (int i = 0; i < 4; ++i) {
        const double ux = ia * cx[i] + ic * cy[i] + ie;
        const double uy = ib * cx[i] + id * cy[i] + iF;
        if (i == 0) {
            *xMin = *xMax = ux;
            *yMin = *yMax = uy;
        } else {
            *xMin = std::fmin(*xMin, ux);
            *xMax = std::fmax(*xMax, ux);
            *yMin = std::fmin(*yMin, uy);
            *yMax = std::fmax(*yMax, uy);
        }
    }
}

// Multiplies the text matrix by the CTM and scales by the font size. Offsets are left out, as is
// horizScaling, so a caller that needs either has to add it.
void GfxState::getFontTransMat(double* m11, double* m12, double* m21, double* m22) const
{
    *m11 = (textMat[0] * ctm[0] + textMat[1] * ctm[2]) * fontSize;
    *m12 = (textMat[0] * ctm[1] + textMat[1] * ctm[3]) * fontSize;
    *m21 = (textMat[2] * ctm[0] + textMat[3] * ctm[2]) * fontSize;
    *m22 = (textMat[2] * ctm[1] + textMat[3] * ctm[3]) * fontSize;
}

// Scales w by the length of the transformed diagonal (1, 1) over that of the original, which gives
// one factor for a matrix that may stretch unevenly. A uniform scale of 2 gives sqrt(0.5 * 8) = 2;
// scales of 1 and 3 give sqrt(0.5 * 10), about 2.24.
double GfxState::transformWidth(double w) const
{
    const double x = ctm[0] + ctm[2];
    const double y = ctm[1] + ctm[3];
    return w * std::sqrt(0.5 * (x * x + y * y));
}

// tx and ty are a displacement in text space, so the text matrix's offsets are left out. Only the
// current point moves; the matrix and the line start stay.
void GfxState::textShift(double tx, double ty)
{
    curX += tx * textMat[0] + ty * textMat[2];
    curY += tx * textMat[1] + ty * textMat[3];
}

// Returns 1 when mode has been set and 0 when obj is unusable, in which case mode keeps its
// earlier value. In an array the first known name wins.
int GfxState::parseBlendMode(Object* obj, GfxBlendMode* mode)
{
    if (obj->isName()) {
        return find_blend_mode(obj->getName(), mode) ? 1 : 0;
    }
    if (obj->isArray()) {
        for (int i = 0; i < obj->arrayGetLength(); ++i) {
            Object item;
            obj->arrayGet(i, &item);
            // An element that is not a name rejects the array, but only if it is reached before a
            // known name.
            if (!item.isName()) {
                item.free();
                return 0;
            }
            const bool found = find_blend_mode(item.getName(), mode);
            item.free();
            if (found) {
                return 1;
            }
        }
        *mode = gfxBlendNormal;
        // An empty array, or one with only unknown names, succeeds as normal blending, whereas a
        // single unknown name returns 0.
        return 1;
    }
    return 0;
}

// The interpreter's graphics state. Gfx keeps one current state; saved states hang from it
// through `saved`, and deleting a state deletes the whole chain under it. Devices read the
// fields directly with every call and own nothing of them. A state owns its colour spaces,
// patterns, dash array and path; the font belongs to the resources.
#ifndef KV_PDF_GFXSTATE_H
#define KV_PDF_GFXSTATE_H

#include "GfxColor.h"
#include "PDFPage.h"

class Object;
class GfxColorSpace;
class GfxPattern;
class GfxFont;
class GfxPath;
class GfxSoftMask;

enum GfxBlendMode {
    gfxBlendNormal = 0,
    gfxBlendMultiply = 1,
    gfxBlendScreen = 2,
    gfxBlendOverlay = 3,
    gfxBlendDarken = 4,
    gfxBlendLighten = 5,
    gfxBlendColorDodge = 6,
    gfxBlendColorBurn = 7,
    gfxBlendHardLight = 8,
    gfxBlendSoftLight = 9,
    gfxBlendDifference = 10,
    gfxBlendExclusion = 11,
    gfxBlendHue = 12,
    gfxBlendSaturation = 13,
    gfxBlendColor = 14,
    gfxBlendLuminosity = 15
};

struct GfxBox {
    double xMin, yMin, xMax, yMax;
};

// CTM entries are held inside this range so that later products stay finite.
constexpr double kGfxStateMaxCTM = 1e10;

class GfxState {
public:
    // A new page state; upsideDown flips the y axis.
    GfxState(double hDPI, double vDPI, PDFRectangle* pageBoxA, int rotateA, int upsideDown);
    // A copy whose colour spaces, patterns, path and dash are its own; `saved` is not copied.
    explicit GfxState(GfxState* state);
    ~GfxState();
    GfxState(const GfxState&) = delete;
    GfxState& operator=(const GfxState&) = delete;

    GfxState* copy() { return new GfxState(this); }
    // A copy with `saved` pointing at this state; the caller makes it current.
    GfxState* save();
    // The state to make current: the saved one (this state is deleted), or this one.
    GfxState* restore();
    bool hasSaves() const { return saved != nullptr; }

    void setCTM(double a, double b, double c, double d, double e, double f);
    void concatCTM(double a, double b, double c, double d, double e, double f);
    void transform(double x1, double y1, double* x2, double* y2) const
    {
        *x2 = ctm[0] * x1 + ctm[2] * y1 + ctm[4];
        *y2 = ctm[1] * x1 + ctm[3] * y1 + ctm[5];
    }
    void transformDelta(double x1, double y1, double* x2, double* y2) const
    {
        *x2 = ctm[0] * x1 + ctm[2] * y1;
        *y2 = ctm[1] * x1 + ctm[3] * y1;
    }
    void textTransform(double x1, double y1, double* x2, double* y2) const
    {
        *x2 = textMat[0] * x1 + textMat[2] * y1 + textMat[4];
        *y2 = textMat[1] * x1 + textMat[3] * y1 + textMat[5];
    }

    void setFillColorSpace(GfxColorSpace* colorSpace);
    void setStrokeColorSpace(GfxColorSpace* colorSpace);
    void setFillPattern(GfxPattern* pattern);
    void setStrokePattern(GfxPattern* pattern);
    // Takes a gmem-allocated array (or null).
    void setLineDash(double* dash, int length, double start);
    void setPath(GfxPath* pathA);
    // Takes one reference of the mask (or null: no soft mask).
    void setSoftMask(GfxSoftMask* mask);
    void clearPath();

    void clip();
    void getUserClipBBox(double* xMin, double* yMin, double* xMax, double* yMax) const;
    void getFontTransMat(double* m11, double* m12, double* m21, double* m22) const;
    double transformWidth(double w) const;
    void textShift(double tx, double ty);
    void shift(double dx, double dy)
    {
        curX += dx;
        curY += dy;
    }

    static int parseBlendMode(Object* obj, GfxBlendMode* mode);

    double ctm[6];
    PDFRectangle pageBox;
    double pageWidth, pageHeight;          // device pixels
    int rotate;                            // degrees
    GfxColorSpace* fillColorSpace;         // owned
    GfxColorSpace* strokeColorSpace;       // owned
    GfxColor fillColor;
    GfxColor strokeColor;
    GfxPattern* fillPattern;               // owned or null
    GfxPattern* strokePattern;             // owned or null
    GfxBlendMode blendMode;
    double fillOpacity;
    double strokeOpacity;
    double lineWidth;                      // user units
    double* lineDash;                      // owned (gmem) or null
    int lineDashLength;
    double lineDashStart;
    int flatness;
    int lineJoin;
    int lineCap;
    double miterLimit;
    GfxFont* font;                         // borrowed from the resources
    double fontSize;
    double textMat[6];
    double charSpace;
    double wordSpace;
    double horizScaling;                   // a factor: 1 is 100 percent
    double leading;
    double rise;
    int render;
    GfxPath* path;                         // owned
    double curX, curY;
    double lineX, lineY;                   // start of the current text line
    GfxBox clipBox;                        // device space; clip only shrinks it
    int patternMode;                       // 0 normal, 1 stroke-pattern cell, 2 pattern fill
    GfxBox clipPathBox;                    // device box of the path at the last clip
    GfxState* saved;                       // owned
    GfxSoftMask* softMask;                 // one reference, or null
};

#endif

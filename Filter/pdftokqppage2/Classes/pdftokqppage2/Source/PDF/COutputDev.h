// The output device the interpreter draws through, and that the job loop uses to open and close
// copies and physical pages. Devices override what they support; every other operation keeps
// the behaviour here, which is mostly to do nothing. The slot order and count are fixed:
// devices append their own operations behind the last one. A device reads the GfxState of each
// call and owns nothing of it.
#ifndef KV_PDF_COUTPUTDEV_H
#define KV_PDF_COUTPUTDEV_H

#include <CoreGraphics/CGGeometry.h>

#include <cstdint>

class GfxState;
class GfxImageColorMap;
class GfxRadialShading;
class PDFStream;
class Object;
class GString;
struct _DrvInfo;

// The largest offscreen window a device draws at once, pixels a side, and how many windows may
// be open inside each other (a mask whose group paints through a mask of its own).
constexpr int kOffscreenTile = 1024;
constexpr int kOffscreenDepth = 3;

class COutputDev {
public:
    COutputDev();
    virtual ~COutputDev();                                               // slots 0, 1
    COutputDev(const COutputDev&) = delete;
    COutputDev& operator=(const COutputDev&) = delete;

    virtual void PreProcess() {}                                         // 2
    virtual void PostProcess() {}                                        // 3
    virtual void DummyPageProcess(int /*flag*/) {}                       // 4
    // True flips the y axis of the page's base matrix.
    virtual bool upsideDown() = 0;                                       // 5
    // True: glyph by glyph through drawChar; false: whole strings through drawString.
    virtual bool useDrawChar() = 0;                                      // 6
    virtual bool useTilingPatternFill() { return false; }                // 7
    virtual bool interpretType3Chars() = 0;                              // 8
    virtual bool needNonText() { return true; }                          // 9
    virtual void setDefaultCTM(double* ctm);                             // 10
    virtual void physicalStartPage(long /*pageIndex*/, CGRect /*mediaBox*/) {}  // 11
    virtual void physicalEndPage() {}                                    // 12
    virtual void startPage(int /*pageNum*/, GfxState* /*state*/) {}      // 13
    virtual void endPage() {}                                            // 14
    virtual void startCopy() {}                                          // 15
    virtual void endCopy() {}                                            // 16
    virtual void finalizePage(GfxState* /*state*/) {}                    // 17
    virtual void dummyEndPage() {}                                       // 18
    virtual void dump() {}                                               // 19
    virtual void cvtDevToUser(int dx, int dy, double* ux, double* uy);   // 20
    virtual void cvtUserToDev(double ux, double uy, int* dx, int* dy);   // 21
    virtual void saveState(GfxState* /*state*/) {}                       // 22
    virtual void restoreState(GfxState* /*state*/) {}                    // 23
    virtual void updateAll(GfxState* state);                             // 24
    virtual void updateCTM(GfxState* /*state*/, double /*m11*/, double /*m12*/, double /*m21*/,
                           double /*m22*/, double /*m31*/, double /*m32*/) {}  // 25
    virtual void updateLineDash(GfxState* /*state*/) {}                  // 26
    virtual void updateFlatness(GfxState* /*state*/) {}                  // 27
    virtual void updateLineJoin(GfxState* /*state*/) {}                  // 28
    virtual void updateLineCap(GfxState* /*state*/) {}                   // 29
    virtual void updateMiterLimit(GfxState* /*state*/) {}                // 30
    virtual void updateLineWidth(GfxState* /*state*/) {}                 // 31
    virtual void updateFillColor(GfxState* /*state*/) {}                 // 32
    virtual void updateStrokeColor(GfxState* /*state*/) {}               // 33
    virtual void updateFillOpacity(GfxState* /*state*/) {}               // 34
    virtual void updateStrokeOpacity(GfxState* /*state*/) {}             // 35
    virtual void updateBlendMode(GfxState* /*state*/) {}                 // 36
    virtual void beginTransparencyGroup(GfxState* /*state*/) {}          // 37
    virtual void endTransparencyGroup(GfxState* /*state*/) {}            // 38
    virtual void updateFont(GfxState* /*state*/) {}                      // 39
    virtual void updateTextMat(GfxState* /*state*/) {}                   // 40
    virtual void updateCharSpace(GfxState* /*state*/) {}                 // 41
    virtual void updateRender(GfxState* /*state*/) {}                    // 42
    virtual void updateRise(GfxState* /*state*/) {}                      // 43
    virtual void updateWordSpace(GfxState* /*state*/) {}                 // 44
    virtual void updateHorizScaling(GfxState* /*state*/) {}              // 45
    virtual void updateTextPos(GfxState* /*state*/) {}                   // 46
    virtual void updateTextShift(GfxState* /*state*/, double /*shift*/) {}  // 47
    virtual void stroke(GfxState* /*state*/) {}                          // 48
    virtual void fill(GfxState* /*state*/) {}                            // 49
    virtual void eoFill(GfxState* /*state*/) {}                          // 50
    virtual void clip(GfxState* /*state*/) {}                            // 51
    virtual void eoClip(GfxState* /*state*/) {}                          // 52
    virtual void clipToStrokePath(GfxState* /*state*/) {}                // 53
    virtual void doRadialShading(GfxState* /*state*/, GfxRadialShading* /*shading*/) {}  // 54
    virtual void beginString(GfxState* /*state*/, GString* /*s*/) {}     // 55
    virtual void endString(GfxState* /*state*/) {}                       // 56
    virtual void drawChar(GfxState* /*state*/, double /*x*/, double /*y*/, double /*dx*/,
                          double /*dy*/, double /*originX*/, double /*originY*/,
                          unsigned /*code*/, unsigned* /*u*/, int /*uLen*/) {}  // 57
    virtual void drawString(GfxState* /*state*/, GString* /*s*/) {}      // 58
    // True makes the interpreter skip the glyph's procedure.
    virtual bool beginType3Char(GfxState* /*state*/, unsigned /*code*/, unsigned* /*u*/,
                                int /*uLen*/) { return false; }           // 59
    virtual void endType3Char(GfxState* /*state*/) {}                    // 60
    virtual void drawImageMask(GfxState* state, Object* ref, PDFStream* str, int width,
                               int height, int invert, int inlineImg);   // 61
    virtual void drawImage(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                           GfxImageColorMap* colorMap, int* maskColors, int inlineImg,
                           int role);                                    // 62
    virtual void SetNextClip() {}                                        // 63
    virtual void type3D0(GfxState* /*state*/, double /*wx*/, double /*wy*/) {}  // 64
    virtual void type3D1(GfxState* /*state*/, double /*wx*/, double /*wy*/, double /*llx*/,
                         double /*lly*/, double /*urx*/, double /*ury*/) {}  // 65
    virtual void psXObject(PDFStream* /*psStream*/, PDFStream* /*level1Stream*/) {}  // 66
    virtual void preRegistrationPattern(_DrvInfo* /*info*/) {}           // 67
    virtual void registrationPattern(GfxState* /*state*/, unsigned char* /*cell*/,
                                     long /*width*/, long /*height*/, short /*mask*/) {}  // 68
    virtual void postRegistrationPattern(GfxState* /*state*/, short /*flag*/) {}  // 69
    virtual bool isSupportRotate() { return false; }                     // 70
    virtual bool isSupportAlphaBlend() { return false; }                 // 71
    // Offscreen windows, for soft masks and transparency groups: the drawing calls between
    // beginOffscreen and endOffscreen land in a window of the device's own pixels instead of
    // the page, and drawOffscreenImage composites RGBA pixels onto the page. Devices without
    // them paint everything directly.
    virtual bool supportsOffscreen() { return false; }                   // 72
    // The window {left, top, width, height} of device pixels that a box of the state's device
    // space covers on the page; false when it covers none.
    virtual bool offscreenWindow(double /*xMin*/, double /*yMin*/, double /*xMax*/,
                                 double /*yMax*/, int* /*window*/) { return false; }  // 73
    // Starts drawing into a window at most kOffscreenTile a side, over an RGB background, inside
    // the window open before, if any; false when it cannot.
    virtual bool beginOffscreen(const int* /*window*/, const uint8_t* /*background*/)
    {
        return false;
    }                                                                    // 74
    // Ends it with the window's pixels, red, green and blue bytes, rows from the top; count
    // false leaves the images drawn in it uncounted.
    virtual void endOffscreen(uint8_t* /*rgb*/, bool /*count*/) {}       // 75
    // Composites width x height straight RGBA pixels stretched over a window of the page, or
    // of the offscreen window open.
    virtual void drawOffscreenImage(GfxState* /*state*/, const int* /*window*/,
                                    const uint8_t* /*rgba*/, int /*width*/, int /*height*/) {}  // 76

    const double* getDefCTM() const { return defCTM; }
    const double* getDefICTM() const { return defICTM; }

protected:
    double defCTM[6];                      // user space to device space
    double defICTM[6];                     // its inverse
};

#endif

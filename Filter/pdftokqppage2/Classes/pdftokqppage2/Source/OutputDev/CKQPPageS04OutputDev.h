// The page output device over the rendering library ("CommandType" 8). The job loop makes one
// per copy: OnInitialize, startCopy, { startPage, drawing, finalizePage, endPage } per logical
// page, endCopy, destruction. Drawing calls become IMMD calls through the job's IMMD manager and
// the graphic-state tracker; when a sheet ends the library replays its bands into the band
// callback, which converts each band by the job's colour order and sends its planes to the
// page-language library. The device owns its state stack, polygon storage, tracker (one copy)
// and plane buffers; the managers, the document and the pre-scan record are borrowed.
#pragma once

#include "COutputDev.h"
#include "EmbeddedFont.h"
#include "FontCache.h"
#include "CBuffer.h"
#include "CCFDictionary.h"  // PMRect: top, left, bottom, right
#include "Clip.h"
#include "IMMDTypes.h"
#include "GenerateTintBlock.h"
#include "Security.h"

#include <CoreFoundation/CoreFoundation.h>
#include <ColorSync/ColorSync.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGPDFObject.h>

#include <cstdint>
#include <memory>
#include <vector>

class CPTKPDataManager;
class CPTKPProxyManager;
class CPTKPKQPPLibManager;
class CPTKPIMMDManager;
class CPTKPGraphicStatusManager;
class CKVLPColorManager;
class IMMDCStatus;
class DrawTextImage;
class CCFArray;
class CCFData;
class CCFString;
class CColorSyncProfile;
class Dict;
class Object;
class PDFReference;
class TwoPass;
struct SSamplingImageInfo;
class GfxPath;
class GfxState;


// Where an image's unit square lands on the device.
struct _ctmInfo {
    double s0, s1;       // signed extents along the two sides
    double r0, r1;       // shear ratios
    int32_t sign0, sign1;
    int32_t w, h;        // ceil |s0|, ceil |s1|
    int32_t left, top;
    int32_t x0, y0;
    int32_t p2x, p2y;
    int32_t p1x, p1y;
    int32_t p3x, p3y;
    int32_t minX, minY, maxX, maxY;
    int32_t width, height;
    int32_t swapped;
};

class CKQPPageS04OutputDev : public COutputDev {
public:
    CKQPPageS04OutputDev();
    ~CKQPPageS04OutputDev() override;

    // Always 0 once the state stack exists; steps whose settings are missing keep the defaults.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CPTKPProxyManager* proxy,
                                        CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                                        PDFReference* document, TwoPass* record);

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return true; }
    bool isSupportAlphaBlend() override { return mAlphaBlendSupport != 0; }

    // Offscreen windows: a second library context of one tile, whose page is the window moved
    // to its origin; while it is open every drawing call lands there, and its bands are copied
    // into the caller's pixels when it closes. The composite goes onto the page as an image
    // with alpha.
    bool supportsOffscreen() override;
    bool offscreenWindow(double xMin, double yMin, double xMax, double yMax,
                         int* window) override;
    bool beginOffscreen(const int* window, const uint8_t* background) override;
    void endOffscreen(uint8_t* rgb, bool count) override;
    void drawOffscreenImage(GfxState* state, const int* window, const uint8_t* rgba, int width,
                            int height) override;
    // The band callback of the offscreen context.
    static unsigned int OffscreenBand(unsigned short kind, unsigned short band,
                                      unsigned char* data, unsigned int byteCount,
                                      unsigned long context, IMMDRect* rect);
    bool IsOffscreen() const { return mOffscreenDepth > 0; }
    // The pre-scan does not run glyph procedures: images inside them are not counted here
    // either, so that both passes give every image the same number.
    bool beginType3Char(GfxState* /*state*/, unsigned /*code*/, unsigned* /*u*/,
                        int /*uLen*/) override
    {
        ++mType3Depth;
        return false;
    }
    void endType3Char(GfxState* /*state*/) override
    {
        if (mType3Depth > 0) {
            --mType3Depth;
        }
    }

    // Life cycle; a failure is thrown as CException.
    void startPage(int pageNumber, GfxState* state) override;
    void endPage() override;
    void startCopy() override;
    void endCopy() override;
    // The stamp of each logical page, before the page ends.
    void finalizePage(GfxState* state) override;

    // Marks: mode 1 paints the stamp, mode 3 the trust mark; any other mode draws nothing.
    void doSecurityFunctions(GfxState* state, int mode);
    // Fills the paper through the tint block (1-bit rows of ceiling(width / 8) bytes) in the
    // trust colour; a bad "KVIJ_TrAr" is thrown.
    void doTrustPatternIndex(const uint8_t* pixels, CGRect imageRect, CGRect paperRect);
    // Places a white-backed stamp bitmap as a 1-bit mask in the stamp colour and density.
    void doSecurityDrvPageAlpha(GfxState* state, CGContextRef bitmap, int width, int height,
                                int x, int y, int mode);
    // Places a header or footer bitmap with alpha; takes over the bitmap and releases it.
    OSStatus doSecurityDrvPageAlphaWithXAttr(GfxState* state, CGContextRef bitmap, int width,
                                             int height, int x, int y, int mode);
    static OSStatus GetIMMDStampMarkColor(IMMDColor* colour);
    // The POSIX path of the tint-block ticket into the caller's buffer of size bytes; -108 for
    // a null buffer, -50 when it does not fit, else the first failing status.
    OSStatus GetTilingMarkResourceFilePath(char* path, size_t size);
    // The copy's tint block (a 40-byte header, palette and rows); null without one.
    const uint8_t* TintBlockImage() const { return mTintBlockImage.get(); }

    void saveState(GfxState* state) override;
    void restoreState(GfxState* state) override;
    void updateFlatness(GfxState* state) override;
    void updateFillColor(GfxState* state) override;
    void updateStrokeColor(GfxState* state) override;
    void stroke(GfxState* state) override;
    void fill(GfxState* state) override;
    void eoFill(GfxState* state) override;
    void clip(GfxState* state) override;
    void eoClip(GfxState* state) override;
    void drawString(GfxState* state, GString* s) override;
    void paintGlyphOutline(GfxState* state, DrawTextImage* image, int mode);

    // User space to device pixels, rounded at 0.5 (clips) or 0.9 (fills and strokes); no flip.
    virtual void cvtUserToKQPPageForClip(GfxState* state, double x, double y, int* dx, int* dy);
    virtual void cvtUserToKQPPage(GfxState* state, double x, double y, int* dx, int* dy);

    // Geometry (paths, clips, page orientation, borders, image placement).
    OSStatus sendCurrentGState(GfxState* state);
    int doPath(GfxState* state, GfxPath* path, int unused, short mode);
    int convertPath(GfxState* state, GfxPath* path, _CoordinatePoint** points, int* capacity,
                    int* count, int** counts, int merge);
    int checkLineFill(GfxState* state);
    static int checkFillPathStroke(_CoordinatePoint* points, int count);
    int doPathInterSectClip(GfxState* state, GfxPath* path, int unused, short rule);
    OSStatus setPageClip(CGRect rect);
    OSStatus ImmdClip();
    OSStatus ImmdSetMatrix(short angle);
    int getLayoutBorder(PMRect* rects, double* widths);
    void getCTMInfo(GfxState* state, _ctmInfo* info);
    float getRotateAngle(GfxState* state, int, int);
    void getLocation(CGPoint* corners, int, int, int, double* ctm);
    // The largest side of the page, the paper and the printing area, device pixels: far paths
    // are cut around it.
    double SheetSide() const;
    // The low 16 bits of an IMMD answer as a status of the device.
    static OSStatus MapIMMDResult(int32_t answer);
    // Starts a copy's IMMD session with the band callback and an image cache of 1000 slots, and
    // makes the copy's graphic-status tracker over it; the session's failure, or -108.
    static OSStatus StartImmd(CPTKPIMMDManager* immd, IMMDOutputProc callback, int32_t resolution,
                              int32_t emphasizeThinLine, uint8_t colorPage,
                              int32_t alphaBlendSupport, std::unique_ptr<IMMDCStatus>* tracker);

    // Images: sampled images and stencil masks become pixel blocks for the library; turned,
    // mirrored and strongly reduced ones are redrawn here at device size first.
    void drawImage(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                   GfxImageColorMap* colorMap, int* maskColors, int inlineImg,
                   int role) override;
    void drawImageMask(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                       int invert, int inlineImg) override;
    void ImmdDoImageMask(GfxState* state, int invert, int inlineImg, PDFStream* str,
                         unsigned width, unsigned height, unsigned byteCount, unsigned deviceWidth,
                         unsigned deviceHeight, int x, int y);
    void getDeltaRotation(GfxState* state, double* dx, double* dy);
    int rotateImageCG(GfxState* state, GfxImageColorMap* colorMap, char* source,
                      char* destination, unsigned width, unsigned height, unsigned* dw,
                      unsigned* dh, int mode, CGPoint* points);
    int rotateImageMaskCG(GfxState* state, char* source, char* destination, unsigned width,
                          unsigned height, unsigned* dw, unsigned* dh, int invert);
    // The redraw's result: 0, or -207 when it could not be made.
    int drawImageRotateMask(GfxState* state, GfxImageColorMap* colorMap, int* mode, int width,
                             int height, int role, char* source, char* source2,
                             char* destination, unsigned* dw, unsigned* dh, unsigned boxWidth,
                             unsigned boxHeight, double* savedCTM, int* flag);
    // Draws the image's photo-corrected pixels from the pre-scan record into the context;
    // 101 when the record holds none for it.
    int DoDrawImageKFN(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                       GfxImageColorMap* colorMap, int* maskColors, int inlineImg, int role,
                       struct CGContext* context, struct CGColorSpace* space);
    uint64_t GetImageCounter() const { return mImageCounter; }
    // The corrected pixels of the image being drawn as straight RGBA, top row first, through
    // DoDrawImageKFN; empty when they cannot be drawn.
    std::vector<uint8_t> DrawCorrectedPixels(GfxState* state, Object* ref, PDFStream* str,
                                             int width, int height, GfxImageColorMap* colorMap,
                                             int* maskColors, int inlineImg, int role,
                                             const SSamplingImageInfo& corrected);

    // Colour sync: the output profile, and the image helpers of the conversion.
    OSStatus InitializeColorSync(PDFReference* document);
    OSStatus SetICCProfileFromOutputIntent(CGPDFDictionary* catalogue);
    OSStatus GetColorSpaceName(Dict* imageDict, CCFString* name);
    OSStatus GetColorSpaceNameFromPDFNameObject(Object* object, CCFString* name);
    OSStatus GetColorSyncProfileWithPDFArray(Object* colorSpaceArray, CColorSyncProfile* profile);
    OSStatus GetColorSpaceNameWithColorSyncProfile(ColorSyncProfileRef profile, CCFString* name);
    OSStatus GetColorSpaceData(Dict* imageDict, CCFData* data);
    bool IsAbleToConvertColorSpace(Dict* imageDict);
    bool IsNeedColorSpaceConversion(CFStringRef description);
    OSStatus GetColorSyncTransformSequenceArray(ColorSyncProfileRef source,
                                                ColorSyncProfileRef destination,
                                                CCFArray* sequence);
    const CColorSyncProfile& GetOutputProfile() const { return *mOutputProfile; }
    bool HoldsSoftMask() const { return mSoftMask != nullptr; }

    // Life-cycle steps.
    OSStatus InitializeImmd();
    OSStatus ImmdNewPage();
    OSStatus InitializeColorOrderType();
    OSStatus GetIMMDBandWidth(int* width);
    OSStatus InitializeWorkingBuffer();
    OSStatus ImmdColorAttributeEx();
    void CleanupClass();
    // Ends the offscreen contexts of the copy.
    void EndOffscreenContext();

    // Band output: the callback the library calls during ClosePage, and its steps.
    static unsigned int ImmdImgDataut(unsigned short kind, unsigned short band,
                                      unsigned char* data, unsigned int byteCount,
                                      unsigned long context, IMMDRect* rect);
    OSStatus WriteRasterData(unsigned short kind, unsigned short band, unsigned char* data,
                             unsigned int byteCount, IMMDRect* rect);
    OSStatus WriteCMYKXRasterData(unsigned short kind, unsigned short band, unsigned char* data,
                                  unsigned int byteCount, IMMDRect* rect);
    OSStatus WriteRGBXRasterData(unsigned short kind, unsigned short band, unsigned char* data,
                                 unsigned int byteCount, IMMDRect* rect);
    OSStatus WriteKXRasterData(unsigned short kind, unsigned short band, unsigned char* data,
                               unsigned int byteCount, IMMDRect* rect);
    OSStatus ImmdCMRGBtoCMYK(int width, int lines, char* data, unsigned char** planes, int* flags,
                             int kind);
    OSStatus DoSmoothingColorFilter(unsigned char* data, IMMDRect* rect);

    int32_t GetColorOrder() const { return mColorOrder; }
    uint8_t GetBackSideFlag() const { return mBackSide; }
    uint8_t* GetPlane(int index) const { return mPlanes[index]; }
    uint64_t GetPlaneSize(int index) const { return mPlaneBuffers[index].GetSize(); }
    IMMDCStatus* GetTracker() const { return mTracker.get(); }
    EmbeddedFont* GetEmbeddedFont() const { return mEmbeddedFont.get(); }
    FontCache* GetFontCache() const { return mFontCache.get(); }

    // Open-physical-page byte: 1 makes the next startPage open a new library page even when
    // its slot is not the first cell of a side; set by the job loop, cleared at the sheet end.
    uint8_t mNewSheet = 0;
    // A library page is open for the current sheet (from NewPage to ClosePage).
    bool mLibraryPageOpen = false;
    // A logical page of the current sheet was started (its side is not made of dummy slots).
    bool mSheetStarted = false;
    // The first band of the open sheet that could not be written, 0 while every band went out.
    OSStatus mBandFailure = 0;
    // What the colour manager answered when it took the job's colour settings.
    OSStatus mColorSetupStatus = 0;

protected:
    // One raster message (message 7); tests observe the planes here.
    virtual OSStatus SendRaster(const void* data, uint32_t band, int32_t plane, uint32_t firstLine,
                                uint32_t width, uint32_t lines, uint32_t count);
    // A plane's rows for its raster record, packed by the library as they come: `rows` rows
    // of `data`, or with `repeat` the one byte at `data` over all of them; `first` begins the
    // record, which SendRasterFromRows then sends.
    virtual OSStatus SendRasterRows(int32_t plane, uint32_t width, uint32_t rows,
                                    const void* data, bool repeat, bool first);
    virtual OSStatus SendRasterFromRows(uint32_t band, int32_t plane, uint32_t firstLine,
                                        uint32_t width, uint32_t lines, uint32_t count);
    // The job's colour manager (tests give their own).
    virtual CKVLPColorManager* ColorManager() const;
    // An integer print setting, or the fallback when it is missing or unreadable.
    int32_t Setting(const char* key, int32_t fallback = 0) const;
    // An integer print setting; the read's status.
    OSStatus ReadSetting(const char* key, int32_t* value) const;
    bool BackSideCondition(int32_t binding, int32_t feedEdge, int32_t nupLandscape) const;
    void DrawPageBorder();
    // With N-up, clips to the logical page's cell on the sheet.
    void ClipToCell(GfxState* state);
    // The trust mark over the paper from the copy's tint block; nothing without one.
    void DrawTrustMark();
    // At a sheet's first logical page: the trust mark that goes under the content.
    void DrawTrustMarkBehind(GfxState* state);
    // A mark that cannot be made stops that mark only: the page prints without it, and one
    // WARNING line a copy says why. `mark` is 1 (stamp) or 3 (trust mark), as for
    // doSecurityFunctions.
    void DrawMarkOrWarn(GfxState* state, int mark);
    void WarnMarkLeftOut(int mark, const char* reason, OSStatus status);
    uint8_t mMarkWarnings = 0;     // bit 1 the stamp, bit 3 the trust mark: already said
    // Where the logical page's cell starts on the sheet, device dots.
    CGPoint CellOrigin(GfxState* state) const;
    void ReverseSideForSheet();
    void SendPageDictionary();

    std::unique_ptr<CPTKPGraphicStatusManager> mStateStack;
    uint8_t mColorPage = 0;
    int32_t mPaperWidth = 0;       // dots
    int32_t mPaperLength = 0;
    int32_t mPageWidth = 0;        // W, device pixels
    int32_t mPageHeight = 0;       // H
    int32_t mPrintingAreaWidth = 0;
    int32_t mPrintingAreaHeight = 0;
    uint8_t mSmoothing = 0;
    int32_t mResolution = 0;       // dots per inch, horizontal input
    _PolyStorage* mPolyChain1 = nullptr;
    _PolyStorage* mPolyChain2 = nullptr;
    std::unique_ptr<Clip> mClip;
    int32_t mEvenOddClip = 0;
    std::unique_ptr<IMMDCStatus> mTracker;
    std::unique_ptr<Security> mSecurity;   // one copy's mark painter; empty without marks
    // The copy's tint block and its generator (which removes its working files when it goes);
    // both empty without a trust mark.
    TintBlockImagePtr mTintBlockImage;
    std::unique_ptr<GenerateTintBlock> mTintBlockGenerator;
    // The marks step of the copy start: the painter, and the tint block when a trust mark is
    // asked for; a ticket that cannot be located is thrown.
    void StartCopyMarks();
    // Installs the tint block as the library's band layer.
    void SetTintBlockBandLayer();
    std::unique_ptr<EmbeddedFont> mEmbeddedFont;  // the document's font programs as platform fonts
    std::unique_ptr<FontCache> mFontCache;  // which glyphs the library's image cache holds
    int32_t mAlphaBlendSupport = 1;
    int32_t mPageNumber = 0;
    bool mRectFastPath = true;     // a one-rectangle fill becomes RectPath
    CBuffer mPlaneBuffers[5];      // C, M, Y, K, X
    uint8_t* mPlanes[5] = {};
    int32_t mColorOrder = 1;       // 0 RGBX, 1 CMYKX, 2 KX
    int32_t mBandHeight = 0;       // lines
    // The library follows each band's rectangle with its drawn area (capability 0x200000).
    bool mDrawnAreaGiven = false;
    int32_t mThinLineEmphasis = 0;
    int32_t mCharacterEmphasis = 0;
    uint8_t mBackSide = 0;
    uint8_t mAutomaticColor = 0;

    // Images.
    uint64_t mImageCounter = 0;
    int32_t mType3Depth = 0;          // glyph procedures being run
    uint8_t* mSoftMask = nullptr;     // one byte a soft-mask sample, from role 5 to role 6
    int32_t mSoftMaskWidth = 0;
    int32_t mSoftMaskHeight = 0;
    double mMatte[32] = {};           // the soft mask's Matte colour, in the image's space
    int32_t mMatteCount = 0;          // its components; 0 without one
    int32_t mCurrentRole = 0;
    int32_t mColorManagementMode = 1;

    // Offscreen windows, one level for each window open inside another.
    struct SOffscreenLevel {
        IMMDContext context = 0;                // made at the level's first window
        std::unique_ptr<IMMDCStatus> tracker;   // while open: the tracker of the level below
        IMMDContext below = 0;                  // while open: the context of the level below
        int window[4] = {0, 0, 0, 0};
        uint8_t* pixels = nullptr;              // the caller's RGB while the bands arrive
        uint64_t images = 0;                    // the image count when the window opened
    };
    SOffscreenLevel mOffscreenLevels[kOffscreenDepth];
    int mOffscreenDepth = 0;                    // windows open
    COutputDev* mOffscreenCell = nullptr;       // the offscreen callback's context word points here
    bool mOffscreenRefused = false;             // the library gave no offscreen context
    // The page's own context: the one below the first window.
    IMMDContext PageContext() const { return mOffscreenLevels[0].below; }
    int32_t mLibraryScaled = 0;
    int32_t mSingleRow = 0;
    int32_t mRotated = 0;
    bool mWindowCut = false;          // the redraw keeps only the printing-area window
    void* mImageRows = nullptr;       // the redraw reads the image's rows as it draws them
    double mImageOrigin[2] = {0, 0};
    std::unique_ptr<CColorSyncProfile> mOutputProfile;
    bool mConvertsColorSync = true;   // the vector device has no colour-sync step
    // Converts a finished block of w x h 4-byte pixels into the output profile; throws.
    void ConvertBlockColorSync(Dict* imageDict, uint8_t** block, uint32_t w, uint32_t h);

    CPTKPDataManager* mDataManager = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPKQPPLibManager* mLibrary = nullptr;
    CPTKPIMMDManager* mIMMD = nullptr;
    PDFReference* mDocument = nullptr;
    TwoPass* mRecord = nullptr;
};

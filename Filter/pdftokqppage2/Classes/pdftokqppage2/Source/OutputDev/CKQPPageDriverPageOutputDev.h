// The vector output device over the alternative back end ("CommandType" 5). The back end encodes
// the page itself: the device hands it IMMD drawing calls and no band raster ever reaches the
// page-language library, which only gets the page start and end messages.
//
// The job loop makes one per copy: OnInitialize opens the device's own IMMD manager and its one
// IMMD context for the whole copy (a failure is thrown: no device results), then
// { startPage, drawing, endPage } per logical page, then destruction, which ends the context.
// The geometry (paths, clips, orientation matrix, borders) is the page device's, run by a private
// engine on this device's IMMD manager without the rectangle shortcut. The data, proxy and
// page-language managers, the document and the pre-scan record are borrowed.
#pragma once

#include "COutputDev.h"
#include "IMMDTypes.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>

class CPTKPDataManager;
class CPTKPProxyManager;
class CPTKPKQPPLibManager;
class CPTKPIMMDManager;
class PDFReference;
class TwoPass;
class GfxState;

class CKQPPageDriverPageOutputDev : public COutputDev {
public:
    CKQPPageDriverPageOutputDev();
    ~CKQPPageDriverPageOutputDev() override;
    CKQPPageDriverPageOutputDev(const CKQPPageDriverPageOutputDev&) = delete;
    CKQPPageDriverPageOutputDev& operator=(const CKQPPageDriverPageOutputDev&) = delete;

    // Throws -108 without memory and the first failing status of the back end's binding (-2802)
    // or of the IMMD start; answers 0 otherwise. The IMMD manager handed in is not kept.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CPTKPProxyManager* proxy,
                                        CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                                        PDFReference* document, TwoPass* record);

    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return true; }
    bool isSupportAlphaBlend() override { return mAlphaBlendSupport != 0; }

    // A failure is thrown as CException.
    void startPage(int pageNumber, GfxState* state) override;
    void endPage() override;

    void setDefaultCTM(double* ctm) override;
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
    void drawImageMask(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                       int invert, int inlineImg) override;
    void drawImage(GfxState* state, Object* ref, PDFStream* str, int width, int height,
                   GfxImageColorMap* colorMap, int* maskColors, int inlineImg, int role) override;

    // User space to device pixels, as the page device rounds them.
    virtual void cvtUserToKQPPageForClip(GfxState* state, double x, double y, int* dx, int* dy);
    virtual void cvtUserToKQPPage(GfxState* state, double x, double y, int* dx, int* dy);

    [[nodiscard]] OSStatus InitializeIMMDManager();
    [[nodiscard]] OSStatus InitializeImmd();
    // The band callback: the back end hands no band to the filter, so nothing is done.
    static unsigned int ImmdImgDataut(unsigned short kind, unsigned short band,
                                      unsigned char* data, unsigned int byteCount,
                                      unsigned long context, IMMDRect* rect);
    void CleanupClass();

    // The page orientation the device sends for the given settings.
    static short RotationAngle(int32_t rotate180, int32_t kvRotate180, int32_t landscape,
                               int32_t imageDirection, bool nupLandscape);

    uint32_t GetLogicalPageCount() const { return mLogicalPages; }

private:
    class Engine;

    int32_t Setting(const char* key, int32_t fallback = 0) const;
    OSStatus ReadSetting(const char* key, int32_t* value) const;
    int32_t RequiredSetting(const char* key) const;  // a failed read is thrown
    void StartPhysicalPage();

    std::unique_ptr<Engine> mEngine;      // state stack, polygons, clip, glyph cache, tracker
    uint8_t mColorPage = 0;               // "ColorID" is not 0; no automatic decision
    int32_t mPageWidth = 0;               // W, device pixels
    int32_t mPageHeight = 0;              // H
    int32_t mPrintingAreaWidth = 0;       // dots
    int32_t mPrintingAreaHeight = 0;
    int32_t mResolution = 0;              // dots per inch, horizontal input
    uint32_t mLogicalPages = 0;           // startPage calls so far
    int32_t mAlphaBlendSupport = 1;
    int32_t mPageNumber = 0;
    CPTKPDataManager* mDataManager = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPKQPPLibManager* mLibrary = nullptr;
    TwoPass* mRecord = nullptr;
    std::unique_ptr<CPTKPIMMDManager> mIMMD;  // the device's own, bound to the back end
};

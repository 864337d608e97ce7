// The job's pre-scan record: per page, how many painting operations and colour changes the
// interpreter reported (a page with none is blank) and, from the colours reported, whether the
// page holds colour, which goes to the page-information manager. It also numbers the images the
// pre-scan offers and keeps those sampled for photo correction in groups, one group for the
// pieces of one photograph; groups stay for the whole job, because every copy's drawing looks
// the corrected pixels up by image number. Made once per job over the data manager and deleted
// at its end; the interpreter borrows it.
#pragma once

#include "FRect.h"

#include "BaseStatus.h"

#include <cstdint>
#include <memory>
#include <vector>

class CPTKPDataManager;
class KFN;
class GfxColorSpace;
class GfxImageColorMap;
class GfxState;
class PDFStream;
struct GfxColor;
struct _StrBitmapInfo;

// One sampled image: 24-bit RGB rows packed, the image's first row last.
struct SSamplingImageInfo {
    FRect outputRect;
    uint64_t width = 0, height = 0;
    uint64_t outputWidth = 0, outputHeight = 0;
    std::vector<uint8_t> source;   // empty once handed over or when the copy failed
    std::vector<uint8_t> output;   // the corrected pixels, outputWidth x outputHeight
    uint64_t imageNumber = 0;
    uint8_t added = 0;
    uint64_t column = 0, row = 0;
    FRect sourceRect, boundRect, destRect;
};

// The images of one photograph.
struct pm_image_param {
    uint64_t imageCount = 0;
    std::vector<std::unique_ptr<SSamplingImageInfo>> images;
    uint8_t sampling = 1;
    uint8_t stretch = 0;
    uint16_t recalculated = 0;
    uint16_t perImageEnhance = 0;
    FPoint angle;
    FRect sourceRect, boundRect, destRect;
    FRect firstSourceRect, firstDestRect;
    int32_t colorSpace = 1;
};

// What the pre-scan device hands over for one image; the pixels pass to the record.
struct PMSampInfoRecord {
    int32_t width = 0, height = 0;
    FRect sourceRect, boundRect;
    std::vector<uint8_t> pixels;
    FPoint angle;
    uint8_t softMask = 0;
    FRect destRect;
    int32_t colorSpace = 1;
};

class TwoPass {
public:
    explicit TwoPass(CPTKPDataManager* dataManager);
    virtual ~TwoPass();
    TwoPass(const TwoPass&) = delete;
    TwoPass& operator=(const TwoPass&) = delete;

    // Resets the page's operation count before each interpretation of a page.
    virtual void TwoPassParamInit(int page);
    // True when the last interpretation reported nothing.
    bool IsBlankPage() const { return mOperationCount == 0; }
    int32_t GetOperationCount() const { return mOperationCount; }

    // One painting operation.
    virtual void setOPCount();
    // Classifies the state's fill (stroke) colour as grey or colour for the page, then counts one
    // operation; n is the component count the operator set.
    virtual void updateFillColor(GfxState* state, int n);
    virtual void updateStrokeColor(GfxState* state, int n);

    // True when the colour of n components in the space counts as colour.
    static bool IsColorValue(GfxColorSpace* space, const GfxColor& colour, int n);

    // Images: the pre-scan numbers every image it is given, from the start of the job.
    void CountImage() { ++mImageNumber; }
    uint64_t GetImageNumber() const { return mImageNumber; }
    bool IsStopped() const { return mStop != 0; }
    // Whether the image is sampled; role 1 is the soft mask of the image drawn just before it.
    virtual bool isKFNDataCheck(int width, int height, GfxImageColorMap* colorMap, GfxState* state,
                                PDFStream* stream, int* maskColors, int role, int mode, int flag);
    // Adds the sampled image to the group it belongs to; null after a memory failure.
    pm_image_param* ProcessKFNPreSampling(PMSampInfoRecord* record);
    // The photo-enhancement object exists and its feature version is at least v.
    bool IsAboveKFNVersion(unsigned v) const;
    KFN* GetKFN() const { return mKFN.get(); }
    uint8_t GetSoftMaskFlag() const { return mSoftMask; }
    const std::vector<std::unique_ptr<pm_image_param>>& Groups() const { return mGroups; }
    std::vector<std::unique_ptr<pm_image_param>>& Groups() { return mGroups; }
    // The corrected pixels of the image with this number; null when it has none.
    const SSamplingImageInfo* FindCorrectedImage(uint64_t imageNumber) const;

    // Photo passes, run by the pre-scan device after each page.
    void PMRestructImageGroup();
    void RecalcSrcRect();
    static bool GetSrcRectfromRelativePosition(pm_image_param* group);
    // Red-eye removal over the page's copies; a framework that cannot be bound or run switches
    // it off for the rest of the job.
    void ProcessRedEye(CPTKPDataManager* dataManager);
    // Photo correction of every group still holding copies.
    void ProcessKFN(CPTKPDataManager* dataManager);
    // 1 not one photograph, 2 initialisation or sampling failed, 3 no output buffer, 4 a band
    // refused, 5 a corrected band not read, 6 done.
    int ProcessKFNWithSampling(pm_image_param* group);
    void ProcessKFNNoSampling(pm_image_param* group);
    OSStatus AllocateDestImageBuffer(SSamplingImageInfo* node, _StrBitmapInfo* info);
    // After a page's passes: the copies are not needed again.
    void ReleaseSourcePixels();

    // 1 when some pixel of the mask is not fully opaque.
    static uint8_t ChkSMaskContent(PDFStream* stream, int width, int height,
                                   GfxImageColorMap* colorMap);

protected:
    // For records that do not read the job (test fakes).
    TwoPass();

    void ReportColor(GfxColorSpace* space, const GfxColor& colour, int n);

    CPTKPDataManager* mDataManager = nullptr;
    uint64_t mImageNumber = 0;   // images offered since the job began
    int32_t mOperationCount = 0;
    uint8_t mStop = 0;           // set for the job once an image of unusual depth is offered
    uint8_t mSoftMask = 0;       // the last soft-mask test
    std::vector<std::unique_ptr<pm_image_param>> mGroups;
    bool mLastGridFailed = false;
    std::unique_ptr<KFN> mKFN;   // the photo job; absent when photo correction is off
};

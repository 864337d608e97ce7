// The photo-correction functions of the driver's photo-enhancement framework, bound by name for
// the whole job: the photo job, and one framework image at a time opened over a group of the
// pre-scan. The framework reads the records below at fixed offsets.
#pragma once

#include "CCFBundle.h"
#include "FRect.h"

#include "Job/CPrintModeManager.h"

#include <cstddef>
#include <cstdint>

class CPTKPDataManager;
struct pm_image_param;

// A bitmap as the framework reads it; the pixels go with it as their own pointer, 24-bit RGB
// rows packed, bottom row first.
struct _StrBitmapInfo {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;   // 24
    int32_t format;
    int32_t rowBytes;       // width x 3
    int32_t zero20, zero24, zero28;
};
static_assert(sizeof(_StrBitmapInfo) == 32 && offsetof(_StrBitmapInfo, format) == 12 &&
              offsetof(_StrBitmapInfo, rowBytes) == 16 && offsetof(_StrBitmapInfo, zero28) == 28);

// The options of one framework image.
struct _KfnImageOption {
    int32_t size;           // 64
    int32_t info4;          // the feature info's word at offset 4
    int32_t minus8, minus12;   // -1 each
    int32_t five;           // 5
    int32_t zero20, zero24, zero28, zero32, zero36, zero40;
    int32_t unused44;
    uint64_t zero48, zero56;
};
static_assert(sizeof(_KfnImageOption) == 64 && offsetof(_KfnImageOption, five) == 16 &&
              offsetof(_KfnImageOption, unused44) == 44 && offsetof(_KfnImageOption, zero48) == 48);

class KFN {
public:
    // Binds the framework and opens the photo job; without one the object stays unused.
    explicit KFN(CPTKPDataManager* dataManager);
    ~KFN();
    KFN(const KFN&) = delete;
    KFN& operator=(const KFN&) = delete;

    bool HasJob() const { return mJob != nullptr; }
    OSStatus GetBindStatus() const { return mBindStatus; }
    // The feature version from the PPD reads and is at least v.
    bool IsAboveKFNVersion(unsigned v) const;

    OSStatus CallPhotoCreateJob();
    OSStatus CallPhotoCreate(const pm_image_param& group);
    // 0 on success (the group's per-image flag follows the answer), else the answer.
    OSStatus CallPhotoInit(pm_image_param* group, uint32_t srcWidth, uint32_t srcHeight,
                           uint32_t dstWidth, uint32_t dstHeight, int32_t value);
    OSStatus CallPhotoDoSamp(const FPoint& at, _StrBitmapInfo* info, uint8_t* pixels, bool last);
    // The output rectangle of a source rectangle; all 0 on failure.
    OSStatus CallPhotoGetSizeInfo(FRect* rect);
    OSStatus CallPhotoSrcAdd(const FPoint& at, _StrBitmapInfo* info, uint8_t* pixels);
    OSStatus CallPhotoGetDest(const FRect& rect, _StrBitmapInfo* info, uint8_t* pixels);
    void CallPhotoSrcRelease(const FRect& rect);
    void CallPhotoDestroy();
    // Enhances in place: source and destination are the same buffer.
    void CallPhotoDoEnhance(_StrBitmapInfo* info, uint8_t* pixels);
    void CallPhotoSetColorSpace(int32_t code);

    // Both bitmap descriptions the framework is given, for width x height pixels.
    void FillBitmapInfo(_StrBitmapInfo* info, uint32_t width, uint32_t height) const;

private:
    OSStatus GetKFNProc();
    int ReadVersion(int* version) const;

    using GetSupportInfoProc = int32_t (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                           void*, int32_t, int32_t, _KfnInfo*);
    using CreateJobProc = int32_t (*)(int32_t, int32_t, _KfnInfo*, _PrtInfo2*, void**, void*);
    using DestroyJobProc = int32_t (*)(void*);
    using CreateProc = int32_t (*)(void*, _KfnImageOption*, void**);
    using InitProc = int32_t (*)(void*, int32_t, _StrBitmapInfo*, _StrBitmapInfo*, int32_t*,
                                 int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                 int32_t, int32_t);
    using DoSampProc = int32_t (*)(void*, int64_t, int64_t, _StrBitmapInfo*, uint8_t*, int32_t);
    using GetSizeInfoProc = int32_t (*)(void*, int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
    using SrcAddProc = int32_t (*)(void*, int64_t, int64_t, _StrBitmapInfo*, uint8_t*);
    using DestGetProc = int32_t (*)(void*, int32_t, int32_t, int32_t, int32_t, _StrBitmapInfo*,
                                    uint8_t*, int32_t, int32_t);
    using SrcReleaseProc = int32_t (*)(void*, int64_t, int64_t, int64_t, int64_t);
    using DestroyProc = int32_t (*)(void*);
    using DoEnhanceProc = int32_t (*)(void*, _StrBitmapInfo*, uint8_t*, _StrBitmapInfo*,
                                      uint8_t*);
    using SetColorSpaceProc = int32_t (*)(void*, int32_t);

    GetSupportInfoProc mGetSupportInfo = nullptr;
    CreateJobProc mCreateJob = nullptr;
    DestroyJobProc mDestroyJob = nullptr;
    CreateProc mCreate = nullptr;
    InitProc mInit = nullptr;
    DoSampProc mDoSamp = nullptr;
    GetSizeInfoProc mGetSizeInfo = nullptr;
    SrcAddProc mSrcAdd = nullptr;
    DestGetProc mDestGet = nullptr;
    SrcReleaseProc mSrcRelease = nullptr;
    DestroyProc mDestroy = nullptr;
    DoEnhanceProc mDoEnhance = nullptr;
    SetColorSpaceProc mSetColorSpace = nullptr;

    _KfnInfo mInfo{};
    void* mJob = nullptr;
    int32_t mEnhance = 0;
    int32_t mStretch = 0;
    int32_t mResolution = 360 << 16;   // 16.16
    int32_t mFormat = 1;
    int32_t mSupportFlags = 0;
    int32_t mSupportValue = 0;
    _KFNExtParam mExtension{};
    void* mImage = nullptr;
    int32_t mInitValue = 0;
    int32_t mMargin[4] = {};   // left, top, right, bottom
    CPTKPDataManager* mDataManager = nullptr;
    OSStatus mBindStatus = 0;
    CCFBundle mBundle;
};

/*
 * Wraps the photo framework's entry points behind null checks and coordinate conversion. The
 * constructor binds them, gathers the job's settings and opens one photo job that stays open until
 * destruction. A group then goes through CallPhotoCreate, CallPhotoInit, the calls that take or
 * return pixels, and last CallPhotoDestroy. The handles mJob and mImage are the shared state: a
 * wrapper that finds the one it needs null does nothing or returns an error. CallPhotoInit also
 * receives the margins that CallPhotoGetSizeInfo applies, so it has to run first.
 */
#include "KFN.h"

#include "RedEyeAccess.h"
#include "TwoPass.h"

#include "UFrameworkBinding.h"

#include "Job/CPTKPDataManager.h"
#include "Job/CPrintModeManager.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

namespace {

int32_t round_half_away(double v)
{
    // lround takes halves away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain cast would
    // give 2 and -2.
    return int32_t(std::lround(v));
}

}  // namespace

// mBindStatus tells only whether the binding worked. A later failure in here leaves it at 0 with
// mJob null, so HasJob is the test for a usable job. A null mode sets -50 and returns before mode
// is used.
KFN::KFN(CPTKPDataManager* dataManager) : mDataManager(dataManager)
{
    CPrintModeManager* mode = dataManager != nullptr ? dataManager->GetPrintModeManager() : nullptr;
    mBindStatus = mode != nullptr ? GetKFNProc() : -50;
    if (mBindStatus != 0) {
        return;
    }
    // Runs on each path after a successful binding, so mEnhance and mStretch hold the job's
    // settings even when no photo job gets opened.
    auto readModes = [&]() {
        mEnhance = mode->GetEnhance();
        mStretch = mode->GetStretch();
    };
    if (mode->GetKFNInfo(&mInfo) != 0) {
        readModes();
        return;
    }
    mInfo.zero28 = mInfo.zero32 = mInfo.zero36 = mInfo.zero40 = 0;
    mInfo.zero56 = 0;
    if (mode->GetKFNExternInfo(&mExtension) != 0) {
        mInfo.extension = nullptr;
        readModes();
        return;
    }
    // mInfo now points into this same object. Copying is deleted, so the address stays good for as
    // long as the job that receives mInfo.
    mInfo.extension = &mExtension;
    readModes();
    // The framework may lower what the job asks for.
    const int32_t enhance = mEnhance, stretch = mStretch;
    // The requested pair goes in by value from the copies, while the members are handed over by
    // address for the answer. This has to precede CallPhotoCreateJob, which passes the members on.
    if (mGetSupportInfo(&mFormat, &mSupportFlags, &mSupportValue, &mEnhance, &mStretch, nullptr,
                        enhance, stretch, &mInfo) != 0) {
        return;
    }
    (void)CallPhotoCreateJob();
}

KFN::~KFN()
{
    // The image was created from the job, so it goes first. mBundle is a member and is destroyed
    // only after this body, so the bundle is still held during both calls.
    if (mImage != nullptr) {
        CallPhotoDestroy();
    }
    if (mJob != nullptr && mDestroyJob != nullptr) {
        (void)mDestroyJob(mJob);
        mJob = nullptr;
    }
    // The filter fills no platform objects into the extension, so there is nothing to release.
}

OSStatus KFN::GetKFNProc()
{
    std::string path;
    OSStatus status = RedEyeAccess::GetFrameworkPath(mDataManager, &path);
    if (status != 0) {
        return status;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 ||
        UFrameworkBinding::CreateBundle(&mBundle, nullptr, path) != 0) {
        return -50;
    }
    const UFrameworkBinding::SEntry entries[] = {
        {"PhotoGetSupportInfo", reinterpret_cast<void**>(&mGetSupportInfo)},
        {"PhotoCreateJob", reinterpret_cast<void**>(&mCreateJob)},
        {"PhotoDestroyJob", reinterpret_cast<void**>(&mDestroyJob)},
        {"PhotoCreate", reinterpret_cast<void**>(&mCreate)},
        {"PhotoInit", reinterpret_cast<void**>(&mInit)},
        {"PhotoDoSamp", reinterpret_cast<void**>(&mDoSamp)},
        {"PhotoGetSizeInfo", reinterpret_cast<void**>(&mGetSizeInfo)},
        {"PhotoSrcAdd", reinterpret_cast<void**>(&mSrcAdd)},
        {"PhotoDestGet", reinterpret_cast<void**>(&mDestGet)},
        {"PhotoSrcRelease", reinterpret_cast<void**>(&mSrcRelease)},
        {"PhotoDestroy", reinterpret_cast<void**>(&mDestroy)},
        {"PhotoDoEnhance", reinterpret_cast<void**>(&mDoEnhance)},
    };
    // A failure here stops the constructor before a job is opened. A non-null mJob therefore
    // implies that these entries were bound, and the image wrappers need to test only their
    // handle.
    if (UFrameworkBinding::BindEntries(mBundle, entries) != 0) {
        return -2802;
    }
    int version = 0;
    // The colour entry is asked for only from version 15 on. With an older or unreadable version
    // mSetColorSpace stays null and CallPhotoSetColorSpace does nothing; from 15 on, failing to
    // bind it fails the whole binding.
    if (ReadVersion(&version) == 0 && version > 14) {
        const UFrameworkBinding::SEntry colour[] = {
            {"PhotoSetColorSpace", reinterpret_cast<void**>(&mSetColorSpace)},
        };
        if (UFrameworkBinding::BindEntries(mBundle, colour) != 0) {
            return -2802;
        }
    }
    return 0;
}

int KFN::ReadVersion(int* version) const
{
    CPrintModeManager* mode =
        mDataManager != nullptr ? mDataManager->GetPrintModeManager() : nullptr;
    return mode != nullptr ? mode->GetKFNVersion(version) : -50;
}

bool KFN::IsAboveKFNVersion(unsigned v) const
{
    int version = 0;
    // A negative version is refused before the cast, since -1 as unsigned would pass for any v.
    return ReadVersion(&version) == 0 && version >= 0 && unsigned(version) >= v;
}

OSStatus KFN::CallPhotoCreateJob()
{
    CPrintModeManager* mode =
        mDataManager != nullptr ? mDataManager->GetPrintModeManager() : nullptr;
    if (mode == nullptr || mCreateJob == nullptr) {
        return -50;
    }
    _PrtInfo2 printer;
    std::memset(&printer, 0, sizeof(printer));
    const OSStatus status = mode->GetPtrInfo2(&printer);
    if (status != 0) {
        return status;
    }
    // The handle decides, not the returned status: job starts null, so a call that leaves it
    // untouched ends in -50.
    void* job = nullptr;
    (void)mCreateJob(mEnhance, mStretch, &mInfo, &printer, &job, nullptr);
    mJob = job;
    return mJob != nullptr ? 0 : -50;
}

OSStatus KFN::CallPhotoCreate(const pm_image_param& group)
{
    if (mJob == nullptr) {
        return -50;
    }
    _KfnImageOption options;
    std::memset(&options, 0, sizeof(options));
    options.size = 64;
    options.info4 = mInfo.reserved;
    options.minus8 = options.minus12 = -1;
    options.five = 5;
    // The options are left out only when recalculated shares a bit with mSupportFlags and sampling
    // is nonzero. With flags 6 and sampling 1, recalculated 2 passes null, while recalculated 1
    // passes the options.
    const bool withOptions =
        (uint32_t(group.recalculated) & uint32_t(mSupportFlags)) == 0 || group.sampling == 0;
    void* image = nullptr;
    const int32_t answer = mCreate(mJob, withOptions ? &options : nullptr, &image);
    // This overwrites the handle without destroying an earlier image, so CallPhotoDestroy must
    // come first. Success without an image becomes -50, so a result of 0 guarantees that mImage is
    // set.
    mImage = answer == 0 ? image : nullptr;
    return answer == 0 && image == nullptr ? -50 : answer;
}

void KFN::FillBitmapInfo(_StrBitmapInfo* info, uint32_t width, uint32_t height) const
{
    info->width = int32_t(width);
    info->height = int32_t(height);
    info->bitsPerPixel = 24;
    info->format = mFormat;
    // Rows carry no padding to a four-byte boundary: 101 pixels take 303 bytes.
    info->rowBytes = int32_t(width * 3);
    info->zero20 = info->zero24 = info->zero28 = 0;
}

OSStatus KFN::CallPhotoInit(pm_image_param* group, uint32_t srcWidth, uint32_t srcHeight,
                            uint32_t dstWidth, uint32_t dstHeight, int32_t value)
{
    if (mImage == nullptr) {
        return -50;
    }
    _StrBitmapInfo src, dst;
    FillBitmapInfo(&src, srcWidth, srcHeight);
    FillBitmapInfo(&dst, dstWidth, dstHeight);
    const int32_t stretch = mStretch != 0 && group->stretch != 0 ? 1 : 0;
    const int32_t answer =
        mInit(mImage, stretch, &src, &dst, &mResolution, mSupportFlags, &mMargin[0], &mMargin[1],
              &mMargin[2], &mMargin[3], &mInitValue, value, 0);
    if (answer == 0) {
        group->perImageEnhance = 0;
        return 0;
    }
    // 0x10000 also counts as success and only switches the per-image flag on. Any other nonzero
    // answer leaves the flag as it was.
    if (answer == 0x10000) {
        group->perImageEnhance = 1;
        return 0;
    }
    return answer;
}

OSStatus KFN::CallPhotoDoSamp(const FPoint& at, _StrBitmapInfo* info, uint8_t* pixels, bool last)
{
    if (mImage == nullptr) {
        return -50;
    }
    // Only width and height are taken from the caller; the other fields are written afresh.
    FillBitmapInfo(info, uint32_t(info->width), uint32_t(info->height));
    const int32_t answer = mDoSamp(mImage, round_half_away(at.x), round_half_away(at.y), info,
                                   pixels, last ? 1 : 0);
    // Here 20 is the success answer and 0 a failure. Both are translated so that callers can test
    // for 0 as with the other wrappers.
    return answer == 20 ? 0 : (answer != 0 ? answer : -50);
}

OSStatus KFN::CallPhotoGetSizeInfo(FRect* rect)
{
    // An FRect's right and bottom are exclusive, the framework's inclusive, hence -1 going in and
    // +1 coming out. With left 10, right 110 and margins of 2 the call gets 8 and 111; if it
    // leaves them alone, the result runs from 8 to 112.
    int32_t l = round_half_away(rect->left) - mMargin[0];
    int32_t t = round_half_away(rect->top) - mMargin[1];
    int32_t r = round_half_away(rect->right) + mMargin[2] - 1;
    int32_t b = round_half_away(rect->bottom) + mMargin[3] - 1;
    const int32_t answer = mImage != nullptr ? mGetSizeInfo(mImage, 1, &l, &t, &r, &b) : -50;
    if (answer != 0) {
        *rect = FRect{};
        return answer;
    }
    *rect = FRect{double(l), double(t), double(r) + 1, double(b) + 1};
    return 0;
}

OSStatus KFN::CallPhotoSrcAdd(const FPoint& at, _StrBitmapInfo* info, uint8_t* pixels)
{
    if (mImage == nullptr) {
        return -50;
    }
    // Only the row size is set here, so the caller must have filled in the depth and format
    // already, for instance through FillBitmapInfo.
    info->rowBytes = info->width * 3;
    return mSrcAdd(mImage, round_half_away(at.x), round_half_away(at.y), info, pixels);
}

OSStatus KFN::CallPhotoGetDest(const FRect& rect, _StrBitmapInfo* info, uint8_t* pixels)
{
    if (mImage == nullptr) {
        return -50;
    }
    info->rowBytes = info->width * 3;
    info->zero20 = info->zero24 = info->zero28 = 0;
    // Left and top are cut, not rounded, so 7.9 becomes 7. The whole-number rectangles that
    // CallPhotoGetSizeInfo returns pass through unchanged.
    const auto x = int32_t(rect.left), y = int32_t(rect.top);
    return mDestGet(mImage, x, y, int32_t(GetFRectWidth(rect)), int32_t(GetFRectHeight(rect)),
                    info, pixels, x, y);
}

void KFN::CallPhotoSrcRelease(const FRect& rect)
{
    if (mImage != nullptr) {
        (void)mSrcRelease(mImage, round_half_away(rect.left), round_half_away(rect.top),
                          round_half_away(rect.right), round_half_away(rect.bottom));
    }
}

void KFN::CallPhotoDestroy()
{
    if (mImage != nullptr) {
        (void)mDestroy(mImage);
    }
    // Cleared so that a second call does nothing and later wrapper calls stop at their null test
    // instead of reaching a destroyed image.
    mImage = nullptr;
}

void KFN::CallPhotoDoEnhance(_StrBitmapInfo* info, uint8_t* pixels)
{
    if (mImage == nullptr) {
        return;
    }
    FillBitmapInfo(info, uint32_t(info->width), uint32_t(info->height));
    (void)mDoEnhance(mImage, info, pixels, info, pixels);
}

void KFN::CallPhotoSetColorSpace(int32_t code)
{
    int version = 0;
    if (mSetColorSpace != nullptr && mJob != nullptr && ReadVersion(&version) == 0 &&
        version > 14) {
        (void)mSetColorSpace(mJob, code);
    }
}

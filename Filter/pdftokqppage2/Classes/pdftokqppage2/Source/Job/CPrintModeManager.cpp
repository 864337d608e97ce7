// Pre-scan decision and photo-enhancement parameters.
#include "CPrintModeManager.h"

#include "CPPDFile.h"
#include "CPTKPDataManager.h"
#include "CPassManager.h"
#include "CSettingManager.h"

// The common read behind the getters. ReadAs hands in its own local, so the null test here does
// not cover the pointer given to a getter built on ReadAs; that one must not be null.
OSStatus CPrintModeManager::Read(const char* key, int32_t* out) const
{
    if (mSettings == nullptr || out == nullptr) {
        return -108;
    }
    return mSettings->GetData(key, out);
}

OSStatus CPrintModeManager::OnInitialize(CPTKPDataManager* dataManager)
{
    if (dataManager == nullptr) {
        return -108;
    }
    // The pointers are captured before SetKFNMode, which already reads through mSettings. The pass
    // manager's masks are looked at only later, when a record is filled.
    mDataManager = dataManager;
    mSettings = dataManager->GetSettingManager();
    mPPDFile = dataManager->GetPPDFile();
    mPassManager = dataManager->GetPassManager();
    return SetKFNMode();
}

OSStatus CPrintModeManager::SetKFNMode()
{
    int32_t type = 0;
    const OSStatus status = GetColorCorrectionType(&type);
    if (status != 0) {
        return status;
    }
    mColorCorrectionType = type;
    // Type 2 is ColorManagement 1. For other types both values keep what they had, which is 0 at
    // construction.
    if (type == 2) {
        mEnhance = 1;
        mStretch = 1;
    }
    return 0;
}

OSStatus CPrintModeManager::GetColorCorrectionType(int32_t* out) const
{
    return ReadAs("ColorManagement", out, [](int32_t value) { return value + 1; });
}

// A setting that cannot be read counts as off.
bool CPrintModeManager::IsNeedToFixPhoto() const
{
    int32_t value = 0;
    return Read("ColorManagement", &value) == 0 && value == 1;
}

// One setting equal to 1 is enough, and the search stops there. A failed read is passed over, so
// it neither forces a pre-scan nor hides a later setting that does.
int CPrintModeManager::IsNeedToPreScan() const
{
    for (const char* key : {"FixRedEye", "ColorManagement", "SkipBlankPage", "AutomaticColorDecision"}) {
        int32_t value = 0;
        if (Read(key, &value) == 0 && value == 1) {
            return 1;
        }
    }
    return 0;
}

OSStatus CPrintModeManager::GetGamma(uint32_t* out) const
{
    return ReadAs("HalftoneGamma", out, [](int32_t value) {
        // Integer division drops the last digit: 18 gives 1, 22 gives 2, and 1 to 9 give 0. Zero
        // and negative values skip the division, and a negative one wraps in the unsigned result.
        return static_cast<uint32_t>(value > 0 ? value / 10 : value);
    });
}

// The two settings are added into one value, so 1 and 1 give 2. The result is stored only when
// both reads succeed.
OSStatus CPrintModeManager::GetKFNDCamera(int32_t* out) const
{
    int32_t camera = 0;
    int32_t skin = 0;
    OSStatus status = Read("KFNDigitalCamera", &camera);
    if (status == 0) {
        status = Read("KFNBeautifulSkin", &skin);
    }
    if (status == 0) {
        *out = camera + skin;
    }
    return status;
}

OSStatus CPrintModeManager::GetKFNGain(int32_t* out) const
{
    return ReadAs("KFNGain", out, [](int32_t value) { return value * 5; });
}

OSStatus CPrintModeManager::GetKFNFilter(int32_t* out) const
{
    // Shifts the setting down by one, so 1 becomes 0 and 0 becomes -1; GetKFNTone does the same.
    return ReadAs("KFNFilter", out, [](int32_t value) { return value - 1; });
}

OSStatus CPrintModeManager::GetKFNTone(int32_t* out) const
{
    return ReadAs("KFNTone", out, [](int32_t value) { return value - 1; });
}

OSStatus CPrintModeManager::GetMediaID(int32_t* out) const
{
    return Read("MediaID", out);
}

OSStatus CPrintModeManager::GetInputResolution(int32_t* horizontal, int32_t* vertical) const
{
    int32_t h = 0;
    int32_t v = 0;
    OSStatus status = Read("InputResolutionH", &h);
    if (status == 0) {
        status = Read("InputResolutionV", &v);
    }
    if (status == 0) {
        if (horizontal != nullptr) {
            *horizontal = h;
        }
        if (vertical != nullptr) {
            *vertical = v;
        }
    }
    return status;
}

// Writes the whole record or, when the gamma cannot be read, none of it.
OSStatus CPrintModeManager::GetKFNExternInfo(_KFNExtParam* record) const
{
    if (record == nullptr) {
        return -108;
    }
    uint32_t gamma = 0;
    const OSStatus status = GetGamma(&gamma);
    if (status != 0) {
        return status;
    }
    record->gamma = gamma;
    record->zero1 = 0;
    record->zero2 = 0;
    return 0;
}

OSStatus CPrintModeManager::GetPtrInfo2(_PrtInfo2* record) const
{
    if (record == nullptr) {
        return -108;
    }
    // Asks the pass 2 mask and not the setting, so a photo-correction bit cleared after
    // initialisation makes this fail with -50.
    if (mPassManager == nullptr || (mPassManager->GetNPassMode(2) & kPassPhotoCorrection) == 0) {
        return -50;
    }
    int32_t media = 0;
    const OSStatus status = GetMediaID(&media);
    if (status != 0) {
        return status;
    }
    record->kind = 1;
    record->mediaID = media;
    return 0;
}

// Gathers the four parameters first, so a failed read leaves the record untouched. The fields not
// named here, the extension pointer among them, are not written and stay as the caller set them.
OSStatus CPrintModeManager::GetKFNInfo(_KfnInfo* record) const
{
    if (record == nullptr) {
        return -108;
    }
    int32_t tone = 0;
    int32_t filter = 0;
    int32_t gain = 0;
    int32_t camera = 0;
    OSStatus status = GetKFNTone(&tone);
    if (status == 0) {
        status = GetKFNFilter(&filter);
    }
    if (status == 0) {
        status = GetKFNGain(&gain);
    }
    if (status == 0) {
        status = GetKFNDCamera(&camera);
    }
    if (status != 0) {
        return status;
    }
    record->tone = tone;
    record->filter = filter;
    record->gain = gain;
    record->camera = camera;
    // Tested after the four values are stored: on this -50 the record already holds tone, filter,
    // gain and camera, but its version is unchanged.
    if (mPassManager == nullptr || (mPassManager->GetNPassMode(2) & kPassPhotoCorrection) == 0) {
        return -50;
    }
    record->version = 64;
    return 0;
}

OSStatus CPrintModeManager::GetKFNVersion(int* out) const
{
    if (mPPDFile == nullptr) {
        return -108;
    }
    // Uses the PPD file captured at initialisation, whereas GetPPDFile below asks the data manager
    // on each call and may return another.
    return mPPDFile->GetKFNVersion(out);
}

CPTKPPPDFile* CPrintModeManager::GetPPDFile() const
{
    return mDataManager != nullptr ? mDataManager->GetPPDFile() : nullptr;
}

CSettingManager* CPrintModeManager::GetSettingManager() const
{
    return mDataManager != nullptr ? mDataManager->GetSettingManager() : nullptr;
}

// Processing decisions from the print setting: whether pages are pre-scanned, and the
// parameters of the photo-enhancement framework. Every getter reads the print setting captured
// at initialisation (the main one, also while the sub print setting is current).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

class CPTKPDataManager;
class CSettingManager;
class CPTKPPPDFile;
class CPassManager;

// The photo-enhancement framework reads these records at fixed offsets.
struct _KFNExtParam {
    uint64_t zero1;   // two platform objects, none filled by the filter
    uint64_t zero2;
    uint32_t gamma;
};
static_assert(sizeof(_KFNExtParam) == 24 && offsetof(_KFNExtParam, gamma) == 16);

struct _KfnInfo {
    int32_t version;   // 64 when photo correction runs
    int32_t reserved;
    int32_t tone;
    int32_t filter;
    int32_t gain;
    int32_t camera;
    int32_t reserved24;
    int32_t zero28, zero32, zero36, zero40;
    int32_t reserved44;
    _KFNExtParam* extension;   // null when it was not read
    uint64_t zero56;
};
static_assert(sizeof(_KfnInfo) == 64 && offsetof(_KfnInfo, tone) == 8 &&
              offsetof(_KfnInfo, camera) == 20 && offsetof(_KfnInfo, zero28) == 28 &&
              offsetof(_KfnInfo, reserved44) == 44 && offsetof(_KfnInfo, extension) == 48 &&
              offsetof(_KfnInfo, zero56) == 56);

struct _PrtInfo2 {
    int32_t kind;      // 1
    int32_t mediaID;
    uint8_t reserved[24];
};
static_assert(sizeof(_PrtInfo2) == 32 && offsetof(_PrtInfo2, mediaID) == 4);

class CPrintModeManager {
public:
    CPrintModeManager() = default;
    virtual ~CPrintModeManager() = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    [[nodiscard]] OSStatus GetColorCorrectionType(int32_t* out) const;
    bool IsNeedToFixPhoto() const;
    int IsNeedToPreScan() const;
    [[nodiscard]] OSStatus GetGamma(uint32_t* out) const;
    [[nodiscard]] OSStatus GetKFNDCamera(int32_t* out) const;
    [[nodiscard]] OSStatus GetKFNGain(int32_t* out) const;
    [[nodiscard]] OSStatus GetKFNFilter(int32_t* out) const;
    [[nodiscard]] OSStatus GetKFNTone(int32_t* out) const;
    [[nodiscard]] OSStatus GetMediaID(int32_t* out) const;
    [[nodiscard]] OSStatus GetInputResolution(int32_t* horizontal, int32_t* vertical) const;
    int32_t GetEnhance() const { return mEnhance; }
    int32_t GetStretch() const { return mStretch; }
    [[nodiscard]] OSStatus GetKFNExternInfo(_KFNExtParam* record) const;
    [[nodiscard]] OSStatus GetPtrInfo2(_PrtInfo2* record) const;
    [[nodiscard]] OSStatus GetKFNInfo(_KfnInfo* record) const;
    [[nodiscard]] OSStatus GetKFNVersion(int* out) const;
    // The data manager's current ones (the sub print setting while it is current).
    CPTKPPPDFile* GetPPDFile() const;
    CSettingManager* GetSettingManager() const;

private:
    OSStatus SetKFNMode();
    OSStatus Read(const char* key, int32_t* out) const;
    // The setting, stored through convert when it is read; the read's status.
    template <class T, class Convert>
    OSStatus ReadAs(const char* key, T* out, Convert convert) const
    {
        int32_t value = 0;
        const OSStatus status = Read(key, &value);
        if (status == 0) {
            *out = convert(value);
        }
        return status;
    }

    CPTKPDataManager* mDataManager = nullptr;
    CSettingManager* mSettings = nullptr;
    CPTKPPPDFile* mPPDFile = nullptr;
    CPassManager* mPassManager = nullptr;
    int32_t mColorCorrectionType = 0;
    int32_t mEnhance = 0;
    int32_t mStretch = 0;
};

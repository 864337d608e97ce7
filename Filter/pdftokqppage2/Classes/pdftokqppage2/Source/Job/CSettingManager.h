// The print setting of the job: one immutable dictionary assembled by the settings framework,
// possibly overridden by the developer override file, read by key everywhere in the filter.
//
// The data manager owns up to two managers (the main and the sub print setting). AppendData and
// AppendAdditionalInformation replace the held dictionary by a new one, so holders of the old
// dictionary keep the old values.
#pragma once

#include "CSettingDictionary.h"
#include "SJobRect.h"

#include <string>

class CPTKPDataManager;

class CSettingManager {
public:
    CSettingManager() = default;
    virtual ~CSettingManager() = default;

    // With a dictionary it is held (retained); without one the print setting is assembled.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CFDictionaryRef dictionary);

    CSettingDictionary* GetPrintSetting() { return &mPrintSetting; }
    CFDictionaryRef GetPrintSettingRef() const { return mPrintSetting.GetTypeRef(); }

    [[nodiscard]] OSStatus GetData(const char* key, std::string* out) const;
    [[nodiscard]] OSStatus GetData(const char* key, int32_t* out) const;
    // An absent key gives the default and 0; a present value that cannot be read fails.
    [[nodiscard]] OSStatus GetData(const char* key, int32_t* out, int32_t fallback) const;
    // An array of exactly four numbers: top, left, bottom, right.
    [[nodiscard]] OSStatus GetData(const char* key, SJobRect* out) const;

    [[nodiscard]] OSStatus AppendData(const char* key, int64_t value);
    [[nodiscard]] OSStatus AppendAdditionalInformation();

    // Merges the override property list at `path` into `setting`, when the file may be trusted.
    // Answers 0 with `setting` unchanged when there is no usable override; sets *applied.
    [[nodiscard]] static OSStatus ApplyOverride(const char* path, CFDictionaryRef setting,
                                                CFDictionaryRef* merged, bool* applied);

private:
    OSStatus InitializePrintSetting();

    CPTKPDataManager* mDataManager = nullptr;
    CSettingDictionary mPrintSetting;
};

// Where the developer override of the print setting lives.
inline constexpr const char* kPrintSettingOverwritePath =
    "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log/PrintSettingOverwrite.plist";

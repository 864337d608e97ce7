// The CUPS option parameters returned by the settings framework: string values by key.
#pragma once

#include "CSettingDictionary.h"

#include <string>

class CPTKPCUPSOptions : public CSettingDictionary {
public:
    [[nodiscard]] OSStatus GetStringValue(const char* key, std::string* out) const;
    // A missing key gives a copy of the default and 0.
    [[nodiscard]] OSStatus GetStringValue(const char* key, const char* fallback,
                                          std::string* out) const;
    // The string read as a decimal integer (0 when it holds no number).
    [[nodiscard]] OSStatus GetIntValue(const char* key, int32_t* out) const;
    [[nodiscard]] OSStatus GetIntValue(const char* key, int32_t fallback, int32_t* out) const;
};

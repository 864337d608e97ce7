// An immutable print-setting dictionary with plain typed reads. The holder owns one count of the
// dictionary; replacing it never changes a dictionary that someone else still holds.
#pragma once

#include "JobCFSupport.h"

#include <string>

class CSettingDictionary {
public:
    CSettingDictionary() = default;
    virtual ~CSettingDictionary() = default;
    CSettingDictionary(const CSettingDictionary&) = delete;
    CSettingDictionary& operator=(const CSettingDictionary&) = delete;

    // Holds the dictionary; `retain` adds a count of our own, otherwise the caller's is adopted.
    void Attach(CFDictionaryRef dictionary, bool retain)
    {
        if (retain && dictionary != nullptr) {
            CFRetain(dictionary);
        }
        mDictionary.Reset(dictionary);
    }
    CFDictionaryRef GetTypeRef() const { return static_cast<CFDictionaryRef>(mDictionary.Get()); }
    bool IsValid() const { return mDictionary.Get() != nullptr; }

    [[nodiscard]] OSStatus GetData(const char* key, std::string* out) const
    {
        return job_cf::get_string(GetTypeRef(), key, out);
    }
    [[nodiscard]] OSStatus GetData(const char* key, int32_t* out) const
    {
        return job_cf::get_int(GetTypeRef(), key, out);
    }

private:
    job_cf::StRef mDictionary;
};

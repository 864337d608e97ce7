// An immutable print-setting dictionary with plain typed reads. The wrapper owns one count of
// the dictionary; replacing it never changes a dictionary that someone else still holds.
#pragma once

#include "CCFDictionary.h"
#include "JobCFSupport.h"

#include <string>

class CSettingDictionary : public CCFDictionary {
public:
    CSettingDictionary() = default;
    ~CSettingDictionary() override = default;

    CFDictionaryRef GetTypeRef() const
    {
        return static_cast<CFDictionaryRef>(CCFObject::GetTypeRef());
    }

    [[nodiscard]] OSStatus GetData(const char* key, std::string* out) const
    {
        return job_cf::get_string(GetTypeRef(), key, out);
    }
    [[nodiscard]] OSStatus GetData(const char* key, int32_t* out) const
    {
        return job_cf::get_int(GetTypeRef(), key, out);
    }
};

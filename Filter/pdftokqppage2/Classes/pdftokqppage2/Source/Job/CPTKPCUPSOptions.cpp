// String and integer reads of the CUPS option parameters.
#include "CPTKPCUPSOptions.h"

#include <cstdlib>

// Reads CUPS options as text through job_cf and lets the integer reads parse that text. A fallback
// is used only when the key is absent: a key that is present but cannot be read still reports its
// error. Null pointers give -108.
OSStatus CPTKPCUPSOptions::GetStringValue(const char* key, std::string* out) const
{
    if (key == nullptr || out == nullptr) {
        return -108;
    }
    return job_cf::get_string(GetTypeRef(), key, out);
}

OSStatus CPTKPCUPSOptions::GetStringValue(const char* key, const char* fallback,
                                          std::string* out) const
{
    if (key == nullptr || fallback == nullptr || out == nullptr) {
        return -108;
    }
    if (job_cf::lookup(GetTypeRef(), key) == nullptr) {
        out->assign(fallback);
        return 0;
    }
    return GetStringValue(key, out);
}

OSStatus CPTKPCUPSOptions::GetIntValue(const char* key, int32_t* out) const
{
    if (out == nullptr) {
        return -108;
    }
    std::string text;
    const OSStatus status = GetStringValue(key, &text);
    if (status != 0) {
        return status;
    }
    // Parsing stops at the first character that is no digit, so "12abc" gives 12. The clamp keeps
    // the cast in range: with a 64-bit long, "3000000000" becomes 2147483647.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    *out = static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : value));
    return 0;
}

OSStatus CPTKPCUPSOptions::GetIntValue(const char* key, int32_t fallback, int32_t* out) const
{
    if (out == nullptr || key == nullptr) {
        return -108;
    }
    if (job_cf::lookup(GetTypeRef(), key) == nullptr) {
        *out = fallback;
        return 0;
    }
    return GetIntValue(key, out);
}

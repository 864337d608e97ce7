// The system version from the system version property list.
#include "UEnv.h"

#include <cstring>

#include "CCFDictionary.h"
#include "CCFString.h"
#include "CException.h"

// Determines the system version and compares it with thresholds. GetOSVersion loads the property
// list, takes its ProductVersion string and passes it to ParseVersion; a failed step throws a
// CException that the same function catches and turns into 0. The result is kept here, and since 0
// also means not read yet, a failure is not remembered.
int32_t UEnv::mOSVersion = 0;

int32_t UEnv::ParseVersion(const char* text)
{
    if (text == nullptr || std::strlen(text) < 3) {
        return 0;
    }
    int32_t numbers[3] = {0, 0, 0};
    int part = 0;
    int digits = 0;
    int dots = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // Tested before the digit is added, so major may grow to 4 digits and the others to 2;
            // the largest result, 99999999, fits in 32 bits.
            if (!(digits <= 1 || (part == 0 && digits <= 3))) {
                return 0;
            }
            numbers[part] = numbers[part] * 10 + (c - '0');
            ++digits;
        } else if (c == '.') {
            // Refusing a third dot keeps part within the three numbers.
            if (digits == 0 || dots == 2) {
                return 0;
            }
            ++dots;
            ++part;
            digits = 0;
        } else if (c != ' ' && c != '\t') {
            return 0;
        }
    }
    // The text needs a dot and must not end in one: 10.9 gives 100900, but 10.9. gives 0.
    if (dots == 0 || digits == 0) {
        return 0;
    }
    return numbers[0] * 10000 + numbers[1] * 100 + numbers[2];
}

int32_t UEnv::GetOSVersion()
{
    if (mOSVersion != 0) {
        return mOSVersion;
    }
    int32_t version = 0;
    try {
        CCFDictionary plist;
        OSStatus status = plist.CreatePropertyList(
            CFSTR("/System/Library/CoreServices/SystemVersion.plist"), kCFPropertyListImmutable);
        if (status != 0) {
            CException::Throw(status);
        }
        if (CFGetTypeID(plist.GetTypeRef()) != CFDictionaryGetTypeID()) {
            CException::Throw(kStatusBadParameter);
        }
        CFTypeRef value = plist.GetValue(CFSTR("ProductVersion"));
        if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
            CException::Throw(kStatusBadParameter);
        }
        CCFString text(static_cast<CFStringRef>(value), true);
        char buffer[32];
        status = text.GetCString(buffer, kCFStringEncodingMacRoman, sizeof buffer);
        if (status != 0) {
            CException::Throw(status);
        }
        version = ParseVersion(buffer);
    } catch (const CException&) {
        version = 0;
    }
    mOSVersion = version;
    return version;
}

bool UEnv::IsAboveOSVersion(int32_t threshold)
{
    return GetOSVersion() >= threshold;
}

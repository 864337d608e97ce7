// The system version for the font code.
#include "OSVersion.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Packs the system's product version into one comparable integer. OSVersion calls read_version on
// first use, which loads the version file, has CoreFoundation parse it through a function looked
// up by name, and hands the ProductVersion string to OSVersionParse. A failed step yields
// kOSVersionFallback, so callers get a usable number and no error. The global keeps the result for
// later calls.
int32_t gOSVersion = 0;

namespace {

// Both signatures must match the CoreFoundation functions exactly, since parse_by_name casts an
// untyped pointer to them.
typedef CFPropertyListRef (*CreateWithDataProc)(CFAllocatorRef, CFDataRef, CFOptionFlags,
                                                CFPropertyListFormat*, CFErrorRef*);
typedef CFPropertyListRef (*CreateFromXMLDataProc)(CFAllocatorRef, CFDataRef, CFOptionFlags,
                                                   CFStringRef*);

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool read_whole_file(const char* path, std::vector<UInt8>& bytes)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    UInt8 chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before fclose.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok && !bytes.empty();
}

// The property list parsed by whichever entry point the object layer exports; +1 or NULL.
CFPropertyListRef parse_by_name(CFDataRef data)
{
    CFBundleRef framework = CFBundleGetBundleWithIdentifier(CFSTR(KVCF_FRAMEWORK_IDENTIFIER));
    if (framework == nullptr) {
        return nullptr;
    }
    void* proc = CFBundleGetFunctionPointerForName(framework,
                                                   CFSTR("CFPropertyListCreateWithData"));
    if (proc != nullptr) {
        return reinterpret_cast<CreateWithDataProc>(proc)(kCFAllocatorDefault, data,
                                                          kCFPropertyListImmutable, nullptr,
                                                          nullptr);
    }
    proc = CFBundleGetFunctionPointerForName(framework, CFSTR("CFPropertyListCreateFromXMLData"));
    if (proc != nullptr) {
        // The error string, if set, belongs to this function and is released here; the caller
        // learns of the failure only from the NULL result.
        CFStringRef error = nullptr;
        CFPropertyListRef plist = reinterpret_cast<CreateFromXMLDataProc>(proc)(
            kCFAllocatorDefault, data, kCFPropertyListImmutable, &error);
        if (error != nullptr) {
            CFRelease(error);
        }
        return plist;
    }
    return nullptr;
}

int32_t read_version()
{
    std::vector<UInt8> bytes;
    if (!read_whole_file("/System/Library/CoreServices/SystemVersion.plist", bytes)) {
        return kOSVersionFallback;
    }
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size()));
    if (data == nullptr) {
        return kOSVersionFallback;
    }
    CFPropertyListRef plist = parse_by_name(data);
    CFRelease(data);
    if (plist == nullptr) {
        return kOSVersionFallback;
    }
    int32_t version = kOSVersionFallback;
    // A property list may have another type at its top level, so this is tested before the cast.
    if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFTypeRef value =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("ProductVersion"));
        // Room for each text OSVersionParse accepts, 8 characters and the NUL; a longer string
        // makes CFStringGetCString fail and leaves the fallback.
        char text[16];
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
            CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text,
                               kCFStringEncodingMacRoman)) {
            version = OSVersionParse(text);
        }
    }
    CFRelease(plist);
    return version;
}

} // namespace

int32_t OSVersionParse(const char* text)
{
    if (text == nullptr) {
        return kOSVersionFallback;
    }
    const size_t length = std::strlen(text);
    // The lower limit also keeps the reads of p[0] to p[2] inside the text.
    if (length < 4 || length > 8) {
        return kOSVersionFallback;
    }
    const char* p = text;
    if (!is_digit(p[0]) || !is_digit(p[1]) || p[2] != '.') {
        return kOSVersionFallback;
    }
    const int32_t major = (p[0] - '0') * 10 + (p[1] - '0');
    p += 3;
    // One or two digits for minor and for patch.
    auto read_part = [&p](int32_t* value) {
        if (!is_digit(*p)) {
            return false;
        }
        *value = *p++ - '0';
        // A third digit stays unread and fails the later tests: 10.123 stops at the 3, which is
        // neither a dot nor the end.
        if (is_digit(*p)) {
            *value = *value * 10 + (*p++ - '0');
        }
        return true;
    };
    int32_t minor = 0;
    int32_t patch = 0;
    if (!read_part(&minor)) {
        return kOSVersionFallback;
    }
    // The patch is optional and a dot may trail either number: 10.9. gives 100900 and 10.9.5.
    // gives 100905.
    if (*p == '.') {
        ++p;
        if (is_digit(*p)) {
            read_part(&patch);
            if (*p == '.') {
                ++p;
            }
        }
    }
    if (*p != '\0' || major <= 0) {
        return kOSVersionFallback;
    }
    // 10.14.6 becomes 100000 + 1400 + 6 = 101406.
    return major * 10000 + minor * 100 + patch;
}

int32_t OSVersion()
{
    // Neither a parsed version nor the fallback is 0, so a failed read is cached too and not
    // repeated.
    if (gOSVersion == 0) {
        gOSVersion = read_version();
    }
    return gOSVersion;
}

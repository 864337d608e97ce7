// Print-setting fixtures for the job-control tests.
#include "JobTestSupport.h"

#include <vector>

namespace job_test {

namespace {

// Makes print settings as Core Foundation dictionaries and reads values back as plain C++ types
// for comparison. MakeSetting fills in the table below and lays the caller's pairs over it, while
// MakeDictionary holds the given pairs alone, which lets a test leave required keys out. Both
// return a new dictionary that the caller has to release. The two readers give a fallback instead
// of failing when a key is absent or its value has another type.
constexpr IntKey kDefaults[] = {
    {"CommandType", 8},        {"CopyNumber", 1},        {"PaperOutputMethod", 0},
    {"ImageDirection", 0},     {"ColorID", 1},           {"AutomaticColorDecision", 0},
    {"SkipBlankPage", 0},      {"InsertBlankPage", 0},   {"DuplexPrint", 0},
    {"BookletPrinting", 0},    {"BookletBindingPosition", 0}, {"BookletNumberOfSheets", 1},
    {"PageSet", 0},            {"ReverseOrder", 0},      {"Nup", 0},
    {"LayoutColumns", 1},      {"LayoutRows", 1},        {"Landscape", 0},
    {"PageBorder", 0},         {"NupDirection", 0},      {"Rotate180", 0},
    {"KVRotate180", 0},        {"BaseResolution", 600},  {"InputResolutionH", 600},
    {"InputResolutionV", 600}, {"FixRedEye", 0},         {"ColorManagement", 0},
    {"ObjectDistinction", 0},  {"PaperSizeID", 7},
};

// Replaces the value if the key is already there. The dictionary's callbacks retain key and value,
// so both local references are released.
void set_int(CFMutableDictionaryRef dictionary, const char* key, int32_t value)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(dictionary, name, number);
    CFRelease(name);
    CFRelease(number);
}

}  // namespace

CFDictionaryRef MakeDictionary(std::initializer_list<IntKey> keys)
{
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const IntKey& key : keys) {
        set_int(dictionary, key.first, key.second);
    }
    return dictionary;
}

CFDictionaryRef MakeSetting(std::initializer_list<IntKey> overrides)
{
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const IntKey& key : kDefaults) {
        set_int(dictionary, key.first, key.second);
    }
    // Has to follow the defaults, since the later value wins: an override of {"CopyNumber", 3}
    // replaces the 1 from the table. Keys that the table lacks are simply added.
    for (const IntKey& key : overrides) {
        set_int(dictionary, key.first, key.second);
    }
    return dictionary;
}

int32_t IntValue(CFDictionaryRef dictionary, const char* key, int32_t missing)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    // The dictionary keeps ownership of the value, so only the key is released.
    CFTypeRef value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    int32_t number = missing;
    // A value of another type counts as absent, and the caller gets its own fallback back.
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
    }
    return number;
}

std::string StringValue(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return "<none>";
    }
    char buffer[1024];
    // The conversion fails when the UTF-8 text and its terminator exceed the buffer, so up to 1023
    // bytes come back as they are and longer text gives the marker.
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer),
                            kCFStringEncodingUTF8)) {
        return "<unconvertible>";
    }
    return buffer;
}

}  // namespace job_test

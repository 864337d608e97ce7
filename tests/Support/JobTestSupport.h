// Helpers of the job-control tests: print-setting dictionaries built from a list of integer keys
// on top of the defaults a plain job gets.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace job_test {

using IntKey = std::pair<const char*, int32_t>;

// A +1 dictionary: the plain-job defaults, then `overrides` on top.
CFDictionaryRef MakeSetting(std::initializer_list<IntKey> overrides);
// A +1 dictionary of exactly the given keys.
CFDictionaryRef MakeDictionary(std::initializer_list<IntKey> keys);
// Releases at the end of the scope.
struct Held {
    explicit Held(CFTypeRef ref) : value(ref) {}
    ~Held()
    {
        if (value != nullptr) {
            CFRelease(value);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    CFTypeRef value;
    CFDictionaryRef dict() const { return static_cast<CFDictionaryRef>(value); }
};

int32_t IntValue(CFDictionaryRef dictionary, const char* key, int32_t missing = -9999);
std::string StringValue(CFDictionaryRef dictionary, const char* key);

}  // namespace job_test

// Small readers over platform values shared by the job-control classes. They answer status codes
// in the system's convention (-50 missing or wrong kind, -108 missing argument) and never throw.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CCFBundle.h"

#include <cstdint>
#include <string>

namespace job_cf {

// A platform string made from UTF-8 text; the caller owns the +1 result (null on failure).
CFStringRef make_string(const char* text);
// The UTF-8 text of a platform string; false when it is no string or does not convert.
bool to_utf8(CFTypeRef value, std::string* out);

bool is_string(CFTypeRef value);
bool is_number(CFTypeRef value);
bool is_dictionary(CFTypeRef value);
bool is_array(CFTypeRef value);

// Value under a UTF-8 key, no count added; null when absent or no dictionary.
CFTypeRef lookup(CFDictionaryRef dictionary, const char* key);

// Signed 32-bit integer under the key: -50 when absent or not a number that fits.
OSStatus get_int(CFDictionaryRef dictionary, const char* key, int32_t* out);
// The same with a default for an absent key (a present value of the wrong kind still fails).
OSStatus get_int(CFDictionaryRef dictionary, const char* key, int32_t* out, int32_t fallback);
OSStatus get_double(CFTypeRef number, double* out);
// String value under the key: -50 when absent or not a string.
OSStatus get_string(CFDictionaryRef dictionary, const char* key, std::string* out);

// A new number of the kind; the caller owns the +1 result.
CFNumberRef make_int32(int32_t value);
CFNumberRef make_int64(int64_t value);

// Holds one +1 reference and releases it at the end of the scope.
class StRef {
public:
    StRef() = default;
    explicit StRef(CFTypeRef adopted) : mRef(adopted) {}
    StRef(const StRef&) = delete;
    StRef& operator=(const StRef&) = delete;
    ~StRef() { Reset(nullptr); }
    void Reset(CFTypeRef adopted)
    {
        if (mRef != nullptr) {
            CFRelease(mRef);
        }
        mRef = adopted;
    }
    CFTypeRef Get() const { return mRef; }
    CFTypeRef Detach()
    {
        CFTypeRef ref = mRef;
        mRef = nullptr;
        return ref;
    }

private:
    CFTypeRef mRef = nullptr;
};

}  // namespace job_cf

namespace job_cf {

// Reads a whole file and parses it as an immutable property list (+1 result in *out).
// -50 when the file cannot be read or parsed.
OSStatus read_plist_file(const std::string& path, CFPropertyListRef* out);
// Writes a property list to a file in binary form; -50 on failure.
OSStatus write_plist_file(const std::string& path, CFPropertyListRef list);
// Creates the bundle at a folder path into the wrapper; -50 when the folder is no bundle.
OSStatus create_bundle(const std::string& path, CCFBundle* out);
// The bundle's resources folder as a POSIX path.
OSStatus resources_path(const CCFBundle& bundle, std::string* out);

}  // namespace job_cf

// Readers over platform values for the job-control classes.
#include "JobCFSupport.h"

#include <vector>

namespace job_cf {

// Converts between C++ values and Core Foundation objects, and moves property lists and bundles
// between disk and memory. Dictionary readers go through one lookup that yields a borrowed value,
// test its kind and only then extract it, so absence and a wrong kind end in the same status. The
// functions that make objects or read a list hand a reference to the caller, while temporary
// objects sit in StRef holders that release them on each return. No state is kept between calls.
CFStringRef make_string(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

bool to_utf8(CFTypeRef value, std::string* out)
{
    if (!is_string(value) || out == nullptr) {
        return false;
    }
    CFStringRef text = static_cast<CFStringRef>(value);
    const CFIndex units = CFStringGetLength(text);
    // UTF-8 needs at most 3 bytes for every UTF-16 unit, plus the terminator.
    std::vector<char> buffer(static_cast<size_t>(units) * 3 + 1);
    // A character outside the basic plane takes two units and four UTF-8 bytes, within the six
    // reserved for it. The call therefore fails because of text that has no UTF-8 form, not for
    // lack of room.
    if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8)) {
        return false;
    }
    out->assign(buffer.data());
    return true;
}

bool is_string(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

bool is_number(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID();
}

bool is_dictionary(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID();
}

bool is_array(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID();
}

CFTypeRef lookup(CFDictionaryRef dictionary, const char* key)
{
    if (dictionary == nullptr || key == nullptr) {
        return nullptr;
    }
    // The key object is needed only for the comparison and is released on return. The value found
    // belongs to the dictionary and is valid only while the dictionary keeps it.
    StRef name(make_string(key));
    if (name.Get() == nullptr) {
        return nullptr;
    }
    return CFDictionaryGetValue(dictionary, name.Get());
}

OSStatus get_int(CFDictionaryRef dictionary, const char* key, int32_t* out)
{
    if (out == nullptr) {
        return -108;
    }
    CFTypeRef value = lookup(dictionary, key);
    // A property-list true or false is a CFBoolean, not a CFNumber, so it is refused here.
    if (!is_number(value)) {
        return -50;
    }
    int32_t number = 0;
    // The conversion reports false when the value would change: 3000000000 is out of range and 1.5
    // has a fraction, so both give -50 and leave *out alone.
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number)) {
        return -50;
    }
    *out = number;
    return 0;
}

OSStatus get_int(CFDictionaryRef dictionary, const char* key, int32_t* out, int32_t fallback)
{
    if (out == nullptr) {
        return -108;
    }
    // Only a missing key leads to the fallback; a value that is present goes through the strict
    // reader, so a string under the key gives -50, not the fallback.
    if (lookup(dictionary, key) == nullptr) {
        *out = fallback;
        return 0;
    }
    return get_int(dictionary, key, out);
}

OSStatus get_double(CFTypeRef number, double* out)
{
    if (!is_number(number) || out == nullptr) {
        return -50;
    }
    double value = 0.0;
    // The result is not tested because a nearest value is acceptable: an integer too large for a
    // double's 53-bit precision is rounded, not refused.
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberDoubleType, &value);
    *out = value;
    return 0;
}

OSStatus get_string(CFDictionaryRef dictionary, const char* key, std::string* out)
{
    if (out == nullptr) {
        return -108;
    }
    CFTypeRef value = lookup(dictionary, key);
    if (!to_utf8(value, out)) {
        return -50;
    }
    return 0;
}

CFNumberRef make_int32(int32_t value)
{
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
}

CFNumberRef make_int64(int64_t value)
{
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

}  // namespace job_cf

#include <cstdio>
#include <sys/stat.h>

namespace job_cf {

OSStatus read_plist_file(const std::string& path, CFPropertyListRef* out)
{
    if (out == nullptr) {
        return -108;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return -50;
    }
    std::vector<UInt8> bytes;
    UInt8 chunk[16384];
    size_t got = 0;
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before the file is closed.
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return -50;
    }
    StRef data(CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
    if (data.Get() == nullptr) {
        return -50;
    }
    CFPropertyListRef list = CFPropertyListCreateWithData(
        kCFAllocatorDefault, static_cast<CFDataRef>(data.Get()), kCFPropertyListImmutable,
        nullptr, nullptr);
    if (list == nullptr) {
        return -50;
    }
    *out = list;
    return 0;
}

OSStatus write_plist_file(const std::string& path, CFPropertyListRef list)
{
    // The list is serialized before the file is opened, since "wb" empties an existing file; a
    // list that cannot be serialized leaves the old file intact.
    StRef data(CFPropertyListCreateData(kCFAllocatorDefault, list, kCFPropertyListBinaryFormat_v1_0,
                                        0, nullptr));
    if (data.Get() == nullptr) {
        return -50;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return -50;
    }
    const CFIndex length = CFDataGetLength(static_cast<CFDataRef>(data.Get()));
    const size_t wrote = std::fwrite(CFDataGetBytePtr(static_cast<CFDataRef>(data.Get())), 1,
                                     static_cast<size_t>(length), file);
    // Buffered bytes may reach the disk only at the close, so a failing fclose counts as a failed
    // write even when fwrite took everything.
    const bool closed = std::fclose(file) == 0;
    return (wrote == static_cast<size_t>(length) && closed) ? 0 : -50;
}

OSStatus create_bundle(const std::string& path, CCFBundle* out)
{
    if (out == nullptr) {
        return -108;
    }
    struct stat info {};
    // stat follows links, so a link to a folder is accepted.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return -50;
    }
    StRef text(make_string(path.c_str()));
    if (text.Get() == nullptr) {
        return -50;
    }
    StRef url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, static_cast<CFStringRef>(text.Get()),
                                            kCFURLPOSIXPathStyle, true));
    if (url.Get() == nullptr) {
        return -50;
    }
    return out->Create(static_cast<CFURLRef>(url.Get())) == 0 ? 0 : -50;
}

OSStatus resources_path(const CCFBundle& bundle, std::string* out)
{
    if (!bundle.IsValid() || out == nullptr) {
        return -50;
    }
    // A function with Copy in its name returns an owned reference, hence the holder.
    StRef url(CFBundleCopyResourcesDirectoryURL(bundle));
    if (url.Get() == nullptr) {
        return -50;
    }
    char buffer[4096];
    // The resources URL may be relative to the bundle's own URL; true resolves it against that
    // base to give a full path. A path that does not fit the buffer fails and is not cut short.
    if (!CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(url.Get()), true,
                                          reinterpret_cast<UInt8*>(buffer), sizeof(buffer))) {
        return -50;
    }
    out->assign(buffer);
    return 0;
}

}  // namespace job_cf

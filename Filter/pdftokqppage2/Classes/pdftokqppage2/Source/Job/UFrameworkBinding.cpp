/*
 * Turns a bundle identifier or folder into loaded code, then function names into pointers.
 * CreateBundle has to succeed before BindEntries, which asks that same bundle for its functions.
 * Neither keeps any state between calls, and failures from the wrappers below come back as a plain
 * -50.
 */
#include "UFrameworkBinding.h"

#include "CCFString.h"
#include "CCFURL.h"

OSStatus UFrameworkBinding::CreateBundle(CCFBundle* bundle, const char* identifier,
                                         const std::string& location)
{
    if (bundle == nullptr) {
        return -108;
    }
    CCFString name;
    if (identifier == nullptr || name.Create(identifier) != 0 || bundle->CreateByID(name) != 0) {
        CCFString path;
        CCFURL url;
        if (location.empty() || path.Create(location.c_str()) != 0 ||
            url.CreateFromFileSystem(path, nullptr, true, kCFURLPOSIXPathStyle) != 0 ||
            bundle->Create(static_cast<CFURLRef>(url.GetTypeRef())) != 0) {
            return -50;
        }
    }
    if (!bundle->IsLoaded() && bundle->Load() != 0) {
        return -50;
    }
    return 0;
}

OSStatus UFrameworkBinding::BindEntries(const CCFBundle& bundle, const SEntry* entries,
                                        size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        CFStringRef name =
            CFStringCreateWithCString(nullptr, entries[i].name, kCFStringEncodingUTF8);
        // A name that cannot become a CFString counts as a missing function. On failure the
        // earlier slots stay filled, so go by the status, not by a slot.
        const OSStatus status = name != nullptr ? bundle.GetFunction(name, entries[i].slot) : -50;
        if (name != nullptr) {
            CFRelease(name);
        }
        if (status != 0) {
            return -50;
        }
    }
    return 0;
}

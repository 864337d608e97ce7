// The communication-support framework stand-in: printer addresses for queues, the address type,
// and XIO plug-in instances. The plug-in is "DirectXIO" unless KOLVA_XIO_PLUGIN names another
// plug-in of the framework's Plugins folder (tests use "TestXIO"). The address type is 12 (a
// one-way link) unless KOLVA_QIO_ADDRESS_TYPE gives another, or "unreachable" for a printer that
// never answers.
#include "XIOInterface.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

constexpr int32_t kParamErr = -50;
constexpr int32_t kMemErr = -108;
constexpr int32_t kUserCanceledErr = -128;
constexpr int32_t kIOErr = -36;

constexpr const char kPluginFolder[] = "/Library/Printers/KOLVA/QIOSupport/Plugins/";

struct LoadedPlugin {
    void* library = nullptr;
    XIOPluginReleaseProc release = nullptr;
};

// Address-type request of extension 10.
struct AddressTypeRequest {
    CFDataRef address;
    CFStringRef attribute;
    int32_t addressType;
    int32_t (*progress)(void* context);
    void* context;
    int32_t zero;
};
// With 8-byte pointers the 4-byte addressType at 16 is followed by 4 bytes of padding, which puts
// progress at 24, context at 32 and zero at 40. The block arrives as a bare void*, so a field that
// moved would be read or written at the wrong place without a warning.
static_assert(offsetof(AddressTypeRequest, addressType) == 16);
static_assert(offsetof(AddressTypeRequest, progress) == 24);
static_assert(offsetof(AddressTypeRequest, zero) == 40);

// The result goes into a file path twice, as bundle folder and as binary, so it is held to
// letters, digits, '-' and '_'. An unset, empty or unfit value falls back to "DirectXIO"; "../x"
// fails at its first dot.
std::string plugin_name()
{
    const char* name = std::getenv("KOLVA_XIO_PLUGIN");
    if (name == nullptr || *name == '\0') {
        return "DirectXIO";
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_') {
            return "DirectXIO";  // a name, never a path
        }
    }
    return name;
}

// Builds the address as plain bytes with no terminating zero: "Office" gives the 17 bytes of
// "xio:direct:Office". A null name, or one that does not fit 511 UTF-8 bytes plus the terminator,
// gives null. The caller owns the returned data.
CFDataRef address_for(CFStringRef name)
{
    if (name == nullptr) {
        return nullptr;
    }
    char text[512];
    if (!CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8)) {
        return nullptr;
    }
    std::string address = std::string("xio:direct:") + text;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(address.data()),
                        CFIndex(address.size()));
}

}  // namespace

#define QIO_EXPORT extern "C" __attribute__((visibility("default")))

QIO_EXPORT CFDataRef QIOSupportCreateQIOAddressFromQName(CFStringRef queue) noexcept
{
    return address_for(queue);
}

QIO_EXPORT CFDataRef QIOSupportCreateQIOAddressFromQNameV2(CFStringRef queue) noexcept
{
    return address_for(queue);
}

QIO_EXPORT CFDataRef QIOSupportCreateQIOAddressFromDeviceURI(CFStringRef uri) noexcept
{
    return address_for(uri);
}

QIO_EXPORT CFDataRef QIOSupportCreateQIOAddressFromDeviceURIv2(CFStringRef uri) noexcept
{
    return address_for(uri);
}

// The queue name is ignored and the caller gets an empty dictionary of its own to release, not
// null.
QIO_EXPORT CFDictionaryRef QIOSupportCreateQIOInfoFromQName(CFStringRef) noexcept
{
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

QIO_EXPORT int32_t QIOSupportUTPreferenceDataBase(void*) noexcept
{
    return 0;
}

QIO_EXPORT int32_t QIOSupportXIOPluginInstanceSetup(CFStringRef queue, void*, void*,
                                                    _QIOHandlerInstance** out) noexcept
{
    if (out == nullptr) {
        return kParamErr;
    }
    *out = nullptr;
    const std::string name = plugin_name();
    // For "TestXIO" this is the folder followed by TestXIO.plugin/Contents/MacOS/TestXIO.
    const std::string path = kPluginFolder + name + ".plugin/Contents/MacOS/" + name;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return kMemErr;
    }
    auto create = reinterpret_cast<XIOPluginCreateProc>(dlsym(library, "KVXIOPluginCreate"));
    auto release = reinterpret_cast<XIOPluginReleaseProc>(dlsym(library, "KVXIOPluginRelease"));
    // Both entry points are required before an instance is made, because
    // QIOSupportXIOPluginInstanceRelease looks up the release entry later and would otherwise have
    // no way to free the instance.
    if (create == nullptr || release == nullptr) {
        dlclose(library);
        return kMemErr;
    }
    char text[512] = "";
    if (queue != nullptr) {
        CFStringGetCString(queue, text, sizeof text, kCFStringEncodingUTF8);
    }
    _QIOHandlerInstance* instance = create(text);
    if (instance == nullptr) {
        dlclose(library);
        return kMemErr;
    }
    // The plug-in stays loaded for the life of the process: its code may still be on the
    // stack of a callback when the instance goes.
    (void)release;
    *out = instance;
    return 0;
}

// Takes the instance alone, so the plug-in that made it has to be found from the code address in
// its GetInterface pointer. Null is accepted and does nothing.
QIO_EXPORT int32_t QIOSupportXIOPluginInstanceRelease(_QIOHandlerInstance* instance) noexcept
{
    if (instance == nullptr) {
        return 0;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(instance->GetInterface), &info) != 0) {
        // RTLD_NOLOAD yields a handle only if the image is already loaded, but it still counts as
        // a reference. The dlclose below gives back that one; the reference taken at set-up
        // remains, so the code stays mapped.
        void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        if (library != nullptr) {
            auto release =
                reinterpret_cast<XIOPluginReleaseProc>(dlsym(library, "KVXIOPluginRelease"));
            if (release != nullptr) {
                release(instance);
            }
            dlclose(library);
        }
    }
    return 0;
}

// Serves request code 10 alone. The caller's progress function is asked first, and -1 from it ends
// the request before addressType is written.
QIO_EXPORT int32_t QIOSupportExtension(int32_t code, void* block) noexcept
{
    if (code != 10 || block == nullptr) {
        return kParamErr;
    }
    auto* request = static_cast<AddressTypeRequest*>(block);
    if (request->address == nullptr) {
        return kParamErr;
    }
    if (request->progress != nullptr && request->progress(request->context) == -1) {
        return kUserCanceledErr;
    }
    int32_t type = 12;
    if (const char* text = std::getenv("KOLVA_QIO_ADDRESS_TYPE")) {
        if (std::strcmp(text, "unreachable") == 0) {
            return kIOErr;
        }
        // Text that does not start with a number becomes 0, not the default 12.
        type = int32_t(std::strtol(text, nullptr, 10));
    }
    request->addressType = type;
    return 0;
}

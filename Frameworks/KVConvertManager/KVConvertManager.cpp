// The settings framework's one entry point. Each context is opened by message 1007 and closed
// by 2000; the dictionaries it hands out stay owned by the context until then.
#include "KVPrintSettingBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// A message number with this bit set is answered with 0 before the lock is taken or the record is
// read: 0x800003EF (1007 plus the bit) opens no context.
constexpr uint32_t kReleaseBit = 0x80000000u;
constexpr uint32_t kVersion = 0x00010000u;

// Begins each record type below, so header_ok can check a raw pointer before it is cast to the
// type its message calls for.
struct Header {
    uint32_t size;
    uint32_t version;
    uint64_t context;
    uint64_t reserved;
};
static_assert(sizeof(Header) == 24);

struct InitializeRecord {
    Header header;
    uint32_t interfaceVersion;
    uint32_t zero1;
    uint64_t zero2;
    uint32_t returned32;
    uint32_t zero3;
    uint64_t returned64;
    CFStringRef printerID;
};
// Callers pass raw memory, so the layout is fixed: 24 bytes of header and 32 of fields put
// printerID at 56.
static_assert(sizeof(InitializeRecord) == 64 && offsetof(InitializeRecord, printerID) == 56);

struct ConvertRecord {
    Header header;
    char* const* argv;
    uint32_t argc;
    uint32_t zero;
    char* const* envp;
    const void* document;
};
static_assert(sizeof(ConvertRecord) == 56 && offsetof(ConvertRecord, document) == 48);

struct DictionaryRecord {
    Header header;
    CFDictionaryRef dictionary;
};
static_assert(sizeof(DictionaryRecord) == 32);

// Both pointers stay null until a 3007 succeeds; after that the context holds the references
// release_context gives up.
struct Context {
    CFDictionaryRef printSetting = nullptr;
    CFDictionaryRef cupsOptions = nullptr;
};

// Guards the map and the handle counter. It is held through KVBuildPrintSetting too, so
// conversions run one at a time, and a call back into this entry point from there would deadlock.
std::mutex gLock;
std::map<uint64_t, Context> gContexts;
// Only counts up, so a closed context's handle fails the lookup instead of reaching a newer
// context.
uint64_t gNextHandle = 0x4B56434Du;   // never 0

// CFRelease must not be given null, hence the checks; the reset keeps a second call from releasing
// twice.
void release_context(Context* context)
{
    if (context->printSetting != nullptr) {
        CFRelease(context->printSetting);
    }
    if (context->cupsOptions != nullptr) {
        CFRelease(context->cupsOptions);
    }
    *context = Context();
}

// A larger record passes, a smaller one or another version does not.
bool header_ok(const void* record, uint32_t size)
{
    const Header* header = static_cast<const Header*>(record);
    return header != nullptr && header->size >= size && header->version == kVersion;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t
SendMessageToConvertManager(uint32_t message, void* record, void* reply) noexcept
{
    (void)reply;
    if ((message & kReleaseBit) != 0) {
        return 0;   // the records own nothing that a release would free
    }
    std::lock_guard<std::mutex> lock(gLock);
    switch (message) {
    case 1007: {
        if (!header_ok(record, sizeof(InitializeRecord))) {
            return -50;
        }
        auto* init = static_cast<InitializeRecord*>(record);
        const uint64_t handle = gNextHandle++;
        gContexts[handle] = Context();
        init->header.context = handle;
        init->returned32 = 1;
        init->returned64 = 0;
        return 0;
    }
    case 3007: {
        if (!header_ok(record, sizeof(ConvertRecord))) {
            return -50;
        }
        auto* convert = static_cast<ConvertRecord*>(record);
        auto found = gContexts.find(convert->header.context);
        if (found == gContexts.end()) {
            return -50;
        }
        // Built into locals, so a failed conversion leaves the context's earlier dictionaries in
        // place.
        CFDictionaryRef setting = nullptr;
        CFDictionaryRef options = nullptr;
        const int32_t status =
            KVBuildPrintSetting(convert->argv, convert->argc, convert->envp,
                                convert->document, &setting, &options);
        if (status != 0) {
            return status;
        }
        // A repeated 3007 drops the previous pair here, so pointers fetched earlier must be
        // fetched again.
        release_context(&found->second);
        found->second.printSetting = setting;
        found->second.cupsOptions = options;
        return 0;
    }
    case 3100:
    case 3103: {
        if (!header_ok(record, sizeof(DictionaryRecord))) {
            return -50;
        }
        auto* get = static_cast<DictionaryRecord*>(record);
        auto found = gContexts.find(get->header.context);
        if (found == gContexts.end()) {
            return -50;
        }
        CFDictionaryRef value =
            message == 3100 ? found->second.printSetting : found->second.cupsOptions;
        if (value == nullptr) {
            return -50;   // no conversion yet
        }
        // Handed out without a retain: the caller borrows it and must not release it.
        get->dictionary = value;
        return 0;
    }
    case 2000: {
        if (!header_ok(record, sizeof(Header))) {
            return -50;
        }
        auto found = gContexts.find(static_cast<Header*>(record)->context);
        if (found == gContexts.end()) {
            return -50;
        }
        // Context has no destructor, so erasing alone would leak both dictionaries.
        release_context(&found->second);
        gContexts.erase(found);
        return 0;
    }
    default:
        return -50;
    }
}

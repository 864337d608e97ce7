// The status-monitor stand-in. On a bidirectional link it wraps the plug-in instance in an I/O
// handler whose interfaces pass every call through to the plug-in's direct interface, and it
// reports a ready printer. Tests script printer messages: KOLVA_WARDEN_EVENTS names a property
// list (an array of message dictionaries) delivered through the notification callback when the
// link opens.
#include "XIOInterface.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int32_t kParamErr = -50;
constexpr int32_t kMemErr = -108;

struct Monitor {
    int32_t utilityType = 0;
    int32_t jobIdentifier = 0;
};

// Joins the instance the host holds, the interface handed out from it and the plug-in's direct
// interface. KVWardenIOSetup creates it and KVWardenIORelease deletes it.
struct Handler {
    _QIOHandlerInstance instance;  // first: the handler pointer is the instance
    XIOInterfaceRecord interface;
    _QIOHandlerInstance* plugin = nullptr;
    // Borrowed from the plug-in and not released here, so it must stay valid for as long as calls
    // come through this handler.
    XIOInterfaceRef direct = nullptr;
    // Null until h_setup stores the caller's callback; without one no scripted events are
    // delivered.
    XIONotificationCallback notify = nullptr;
    void* notifyContext = nullptr;
};

// Steps back from the embedded interface member to the handler around it. It holds only for
// pointers that h_get_interface gave out; any other pointer would yield a bogus handler.
Handler* from_interface(XIOInterfaceRef self)
{
    return reinterpret_cast<Handler*>(reinterpret_cast<char*>(self) - offsetof(Handler, interface));
}

// Gives the plug-in's own function table. The forwarding functions must pass handler->direct as
// the self argument, not their own self, which belongs to this wrapper.
const XIOFunctionTable& direct(Handler* handler)
{
    return *handler->direct->table;
}

// Does nothing without the variable, a callback or a readable file, and reports no failure, so a
// bad script never makes the open fail.
void deliver_scripted_events(Handler* handler)
{
    const char* path = std::getenv("KOLVA_WARDEN_EVENTS");
    if (path == nullptr || handler->notify == nullptr) {
        return;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return;
    }
    std::vector<UInt8> bytes;
    UInt8 chunk[4096];
    size_t got;
    // The file is gathered whole because the property list is parsed from one block of data; a
    // read error ends the loop just as the end of the file does.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef events =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (events == nullptr) {
        return;
    }
    // A property list with another root type is ignored, and so are array entries that are not
    // dictionaries.
    if (CFGetTypeID(events) == CFArrayGetTypeID()) {
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(events)); ++i) {
            const void* message = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(events), i);
            if (CFGetTypeID(message) == CFDictionaryGetTypeID()) {
                uint64_t out = 0;
                // The message belongs to the array, which is released after the loop, so a
                // callback that keeps it must retain it. Its result and the out value are dropped,
                // and the next message follows regardless.
                handler->notify(handler->notifyContext, message, &out);
            }
        }
    }
    CFRelease(events);
}

// The interface is a member of the handler, so there is nothing to free here; the memory goes with
// KVWardenIORelease.
int32_t h_release(XIOInterfaceRef) { return 0; }

int32_t h_setup(XIOInterfaceRef self, int32_t mode, void* record)
{
    Handler* handler = from_interface(self);
    if ((mode != 1 && mode != 2) || record == nullptr) {
        return kParamErr;
    }
    auto* setup = static_cast<XIOMonitoredSetup*>(record);
    // The callback and its context stay in the handler, since the direct setup record filled below
    // is not given them. h_open needs them later, so setup has to come before open.
    handler->notify = setup->notificationCallback;
    handler->notifyContext = setup->notificationContext;
    // The braces zero whatever fields are not assigned below. The record lives on this stack
    // frame, so it is valid only during the Setup call.
    XIODirectSetup plain{};
    plain.address = setup->address;
    plain.printerCallback = setup->printerCallback;
    plain.printerContext = setup->printerContext;
    plain.attribute = setup->attribute;
    plain.allBits = -1;
    // The caller's mode ends here: the direct interface gets 500 whether the mode was 1 or 2.
    return direct(handler).Setup(handler->direct, 500, &plain);
}

int32_t h_terminate(XIOInterfaceRef self)
{
    Handler* h = from_interface(self);
    return direct(h).Terminate(h->direct);
}

int32_t h_open(XIOInterfaceRef self)
{
    Handler* h = from_interface(self);
    // Events go out only once the link is open, and on this same thread before the call returns,
    // so the callback runs while the caller is still waiting in open.
    int32_t status = direct(h).Open(h->direct);
    if (status == 0) {
        deliver_scripted_events(h);
    }
    return status;
}

int32_t h_close(XIOInterfaceRef self)
{
    Handler* h = from_interface(self);
    return direct(h).Close(h->direct);
}

int32_t h_ioctl(XIOInterfaceRef self, long code, void* argument)
{
    Handler* h = from_interface(self);
    return direct(h).IOCTL(h->direct, code, argument);
}

int32_t h_cancel(XIOInterfaceRef self)
{
    Handler* h = from_interface(self);
    return direct(h).Cancel(h->direct);
}

// The length pointer is handed on as it is, so whatever the direct interface stores there reaches
// the caller.
int32_t h_write(XIOInterfaceRef self, const uint8_t* bytes, long* length)
{
    Handler* h = from_interface(self);
    return direct(h).Write(h->direct, bytes, length);
}

int32_t h_flush(XIOInterfaceRef self, uint8_t mode)
{
    Handler* h = from_interface(self);
    return direct(h).Flush(h->direct, mode);
}

int32_t h_tab(XIOInterfaceRef self)
{
    Handler* h = from_interface(self);
    return direct(h).Tab(h->direct);
}

// A ready printer: an empty status text.
int32_t h_status(XIOInterfaceRef, uint8_t* buffer)
{
    // Writes just the terminator, so one byte of room is enough; a null buffer still counts as
    // success.
    if (buffer != nullptr) {
        buffer[0] = 0;
    }
    return 0;
}

// This and the next two calls are answered here with success and do not reach the direct
// interface; their arguments are left untouched.
int32_t h_control(XIOInterfaceRef, void*) { return 0; }
int32_t h_get_info(XIOInterfaceRef, void*) { return 0; }
int32_t h_printer_control(XIOInterfaceRef, uint32_t, void*) { return 0; }

// The entries are matched by position, so their order must follow the fields of XIOFunctionTable.
// The first, thirteenth and sixteenth slots are null and must not be called.
const XIOFunctionTable kTable = {
    nullptr,   h_release, h_setup,  h_terminate, h_open,     h_close,   h_ioctl,
    h_cancel,  h_write,   h_flush,  h_tab,       h_status,   nullptr,   h_control,
    h_get_info, nullptr,  h_printer_control,
};

// Both monitored identifiers get the same embedded interface, and no reference is counted. The
// cast relies on the instance being the handler's first member. Any other identifier, the direct
// one included, gives null.
XIOInterfaceRef h_get_interface(_QIOHandlerInstance* self, const char* uuid)
{
    if (uuid == nullptr || (std::strcmp(uuid, kXIOMonitoredInterface) != 0 &&
                            std::strcmp(uuid, kXIOMonitoredInterface2) != 0)) {
        return nullptr;
    }
    return &reinterpret_cast<Handler*>(self)->interface;
}

}  // namespace

#define KVW_EXPORT extern "C" __attribute__((visibility("default")))

// Initialisation record: utility type at 0, device identifier 8, queue 16, process 24, job 28,
// job attribute 32; 144 bytes.
KVW_EXPORT int32_t KVWardenInitialize(const void* record, void** instance) noexcept
{
    if (record == nullptr || instance == nullptr) {
        return kParamErr;
    }
    // The caller owns the monitor through the instance pointer and gives it back to
    // KVWardenTerminal.
    auto* monitor = new (std::nothrow) Monitor;
    if (monitor == nullptr) {
        return kMemErr;
    }
    const auto* bytes = static_cast<const uint8_t*>(record);
    // Copying bytes avoids any demand on the record's alignment. The reads end at byte 32, so the
    // record must be at least that long.
    std::memcpy(&monitor->utilityType, bytes, 4);
    std::memcpy(&monitor->jobIdentifier, bytes + 28, 4);
    *instance = monitor;
    return 0;
}

KVW_EXPORT int32_t KVWardenTerminal(void* instance) noexcept
{
    delete static_cast<Monitor*>(instance);
    return 0;
}

KVW_EXPORT int32_t KVWardenIOSetup(void* instance, const void* setup, _QIOHandlerInstance* plugin,
                                   _QIOHandlerInstance** handlerOut) noexcept
{
    (void)setup;
    if (instance == nullptr || plugin == nullptr || handlerOut == nullptr) {
        return kParamErr;
    }
    // Asked for before anything is allocated, so a plug-in without a direct interface leaves
    // nothing to clean up. That case returns kMemErr too, not kParamErr.
    XIOInterfaceRef directInterface = plugin->GetInterface(plugin, kXIODirectInterface);
    if (directInterface == nullptr) {
        return kMemErr;
    }
    auto* handler = new (std::nothrow) Handler;
    if (handler == nullptr) {
        return kMemErr;
    }
    handler->instance.GetInterface = h_get_interface;
    handler->interface.table = &kTable;
    handler->plugin = plugin;
    handler->direct = directInterface;
    *handlerOut = &handler->instance;
    return 0;
}

// Takes only a handler made by KVWardenIOSetup, or null. The plug-in and its direct interface are
// not touched, and interfaces obtained from the handler are invalid afterwards.
KVW_EXPORT int32_t KVWardenIORelease(void*, _QIOHandlerInstance* handler) noexcept
{
    delete reinterpret_cast<Handler*>(handler);
    return 0;
}

// These four entry points ignore their arguments and report success; KVWardenGetICInfo fills
// nothing in.
KVW_EXPORT int32_t KVWardenGetICInfo(void*, void*) noexcept { return 0; }
KVW_EXPORT int32_t KVWardenLaunchKVW(void*) noexcept { return 0; }
KVW_EXPORT int32_t KVWardenQuitKVW(void*) noexcept { return 0; }
KVW_EXPORT int32_t KVWardenLaunchTESMAR(void*) noexcept { return 0; }

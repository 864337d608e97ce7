// The XIO plug-in model shared by our communication stand-ins (the support framework's plug-ins
// and the status monitor's I/O handler): an instance answers interfaces by UUID text; an interface
// is a record whose first member points to a table of functions that take the interface first
// and return a status. Table slots are at the byte offsets the filter calls.
#pragma once

#include <cstdint>

struct XIOInterfaceRecord;
using XIOInterfaceRef = XIOInterfaceRecord*;

struct XIOFunctionTable {
    void* reserved0;                                                          // 0x00
    int32_t (*Release)(XIOInterfaceRef self);                                 // 0x08
    int32_t (*Setup)(XIOInterfaceRef self, int32_t mode, void* record);       // 0x10
    int32_t (*Terminate)(XIOInterfaceRef self);                               // 0x18
    int32_t (*Open)(XIOInterfaceRef self);                                    // 0x20
    int32_t (*Close)(XIOInterfaceRef self);                                   // 0x28
    int32_t (*IOCTL)(XIOInterfaceRef self, long code, void* argument);        // 0x30
    int32_t (*Cancel)(XIOInterfaceRef self);                                  // 0x38
    int32_t (*Write)(XIOInterfaceRef self, const uint8_t* bytes, long* length);  // 0x40
    int32_t (*Flush)(XIOInterfaceRef self, uint8_t mode);                     // 0x48
    int32_t (*Tab)(XIOInterfaceRef self);                                     // 0x50
    int32_t (*Status)(XIOInterfaceRef self, uint8_t* buffer);                 // 0x58
    void* reserved12;                                                         // 0x60
    int32_t (*Control)(XIOInterfaceRef self, void* element);                  // 0x68
    int32_t (*GetInfo)(XIOInterfaceRef self, void* info);                     // 0x70
    void* reserved15;                                                         // 0x78
    int32_t (*PrinterControl)(XIOInterfaceRef self, uint32_t code, void* argument);  // 0x80
};
static_assert(__builtin_offsetof(XIOFunctionTable, Write) == 0x40);
static_assert(__builtin_offsetof(XIOFunctionTable, GetInfo) == 0x70);
static_assert(__builtin_offsetof(XIOFunctionTable, PrinterControl) == 0x80);

struct XIOInterfaceRecord {
    const XIOFunctionTable* table;
};

struct _QIOHandlerInstance {
    XIOInterfaceRef (*GetInterface)(_QIOHandlerInstance* self, const char* uuid);
};

using XIOPrinterCallback = int32_t (*)(int32_t event, void* context);
using XIONotificationCallback = int32_t (*)(void* context, const void* message, uint64_t* out);

// Set-up record of the one-way link (mode 500).
struct XIODirectSetup {
    const void* address;
    uint64_t zero1;
    uint64_t zero2;
    XIOPrinterCallback printerCallback;
    void* printerContext;
    const void* attribute;
    int64_t allBits;
};
static_assert(sizeof(XIODirectSetup) == 56);

// Set-up record of the bidirectional link (modes 1 and 2).
struct XIOMonitoredSetup {
    const void* address;
    void* notificationContext;
    void* handlerInstance;
    XIOPrinterCallback printerCallback;
    void* printerContext;
    const void* attribute;
    uint64_t zero;
    XIONotificationCallback notificationCallback;
    void* monitorInstance;
};
static_assert(sizeof(XIOMonitoredSetup) == 72);

constexpr const char kXIODirectInterface[] = "0AEBC5D8-53B8-11D6-8667-003065F95C1E";
constexpr const char kXIOMonitoredInterface[] = "A03C0C10-F235-11DA-BEF7-000A95987912";
constexpr const char kXIOMonitoredInterface2[] = "E7851766-BC74-4FDB-8899-B41ABA47CE42";

// Entry points every plug-in bundle of the support framework exports.
extern "C" {
using XIOPluginCreateProc = _QIOHandlerInstance* (*)(const char* queueName);
using XIOPluginReleaseProc = void (*)(_QIOHandlerInstance* instance);
}

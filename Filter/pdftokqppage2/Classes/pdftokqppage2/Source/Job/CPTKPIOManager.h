// The printer link: binds the communication-support framework, learns the printer's address and
// its address type, sets the XIO plug-in up directly (one-way link, address type 12) or through
// the status monitor (bidirectional link), and serves the page-language library through the five
// I/O procedures of SIOProcs. Cancel may run at any time, also inside another operation.
#pragma once

#include "CCFData.h"
#include "CCFString.h"
#include "CFILE.h"
#include "CQIOSupport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CPDFToKQPPage2;
class CPTKPDataManager;
class CPTKPProxyManager;
class CKVWardenManager;

// The XIO plug-in model as the filter uses it: an instance answers an interface for a UUID text;
// an interface points to a table of functions that take the interface first.
struct XIOInterfaceStruct;
using XIOInterfaceRef = XIOInterfaceStruct*;

struct XIOProcTable {
    void* slot00;
    int32_t (*Release)(XIOInterfaceRef);                             // 0x08
    int32_t (*Setup)(XIOInterfaceRef, int32_t mode, void* record);   // 0x10
    int32_t (*Terminate)(XIOInterfaceRef);                           // 0x18
    int32_t (*Open)(XIOInterfaceRef);                                // 0x20
    int32_t (*Close)(XIOInterfaceRef);                               // 0x28
    int32_t (*IOCTL)(XIOInterfaceRef, long code, void* argument);    // 0x30
    int32_t (*Cancel)(XIOInterfaceRef);                              // 0x38
    int32_t (*Write)(XIOInterfaceRef, const uint8_t* bytes, long* length);  // 0x40
    int32_t (*Flush)(XIOInterfaceRef, uint8_t);                      // 0x48
    int32_t (*Tab)(XIOInterfaceRef);                                 // 0x50
    int32_t (*Status)(XIOInterfaceRef, uint8_t* buffer);             // 0x58
    void* slot60;
    int32_t (*Control)(XIOInterfaceRef, void* element);              // 0x68
    int32_t (*GetInfo)(XIOInterfaceRef, void* info);                 // 0x70
    void* slot78;
    int32_t (*PrinterControl)(XIOInterfaceRef, uint32_t code, void* argument);  // 0x80
};
static_assert(offsetof(XIOProcTable, Setup) == 0x10);
static_assert(offsetof(XIOProcTable, Write) == 0x40);
static_assert(offsetof(XIOProcTable, Control) == 0x68);
static_assert(offsetof(XIOProcTable, PrinterControl) == 0x80);

struct XIOInterfaceStruct {
    const XIOProcTable* procs;
};

struct _QIOHandlerInstance {
    XIOInterfaceRef (*GetInterface)(_QIOHandlerInstance* self, const char* uuid);
};

struct XIOXInfo;
struct ControlElement;

// Given to the page-language library with the start-job message.
struct SIOProcs {
    void* context;  // the CPTKPIOManager
    OSStatus (*write)(void* context, const uint8_t* bytes, long* length);
    OSStatus (*flush)(void* context, uint8_t mode);
    OSStatus (*tab)(void* context);
    OSStatus (*getInfo)(void* context, XIOXInfo* info);
    OSStatus (*control)(void* context, ControlElement* element);
};
static_assert(sizeof(SIOProcs) == 48);
static_assert(offsetof(SIOProcs, control) == 40);

class CPTKPIOManager {
public:
    static constexpr int32_t kOneWayLink = 12;
    static constexpr size_t kStatusBytes = 264;

    CPTKPIOManager() = default;
    // Closes, terminates and releases what was obtained; results are ignored.
    virtual ~CPTKPIOManager();
    CPTKPIOManager(const CPTKPIOManager&) = delete;
    CPTKPIOManager& operator=(const CPTKPIOManager&) = delete;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    [[nodiscard]] OSStatus SetupInterface(CPDFToKQPPage2* driver, CPTKPProxyManager* proxy,
                                          CKVWardenManager* warden);

    bool IsBiDConnection() const { return mAddressType != kOneWayLink; }
    int32_t GetAddressType() const { return mAddressType; }
    [[nodiscard]] OSStatus GetIOProcs(SIOProcs* out);

    [[nodiscard]] OSStatus Write(const uint8_t* bytes, long* length);
    OSStatus Flush(uint8_t mode);
    OSStatus Tab();
    OSStatus GetInfo(XIOXInfo* info);
    [[nodiscard]] OSStatus IOCTL(long code, void* argument);
    OSStatus Cancel();
    [[nodiscard]] OSStatus Open();
    OSStatus Status(void* buffer);
    OSStatus Control(ControlElement* element);
    [[nodiscard]] OSStatus PrinterControl(uint32_t code, void* argument);
    [[nodiscard]] OSStatus GetJobCancelCommandForIO(CCFData* out) const;

    // Stops the address-type request; the cancel path sets it too.
    void SetStop() { mStop.store(true); }

    // Callbacks handed to the support framework, the plug-in and the status monitor.
    static int32_t FGetAddressTypeCallBackProc(void* context) noexcept;
    static int32_t FPDFToKQPPage2CallBackProc(int32_t event, void* context) noexcept;
    static int32_t FPDFToKQPPage2NotificationCallbackProc(void* context, CFDictionaryRef message,
                                                          uint64_t* out) noexcept;

private:
    OSStatus InitializeDebugMode();
    OSStatus InitializeAddressType();
    OSStatus SetupXIOPluginInstanceSetup(CFStringRef queueName);
    OSStatus GetXIOInterface(CFDataRef address, CFStringRef attribute);
    OSStatus GetXIOInterfaceDirectXIO(CFDataRef address, CFStringRef attribute);
    OSStatus GetXIOInterfaceViaKVWarden(CFDataRef address, CFStringRef attribute);
    OSStatus SetOption();
    OSStatus XIOAttributeText(CCFString* out) const;
    void CleanupClass();

    CPTKPDataManager* mDataManager = nullptr;
    CKVWardenManager* mWardenManager = nullptr;
    bool mSetUp = false;
    bool mOpened = false;
    bool mDebugMode = false;
    std::atomic<bool> mStop{false};
    std::string mQueueName;
    CCFData mAddress;
    CQIOSupport mSupport;
    CCFString mCommandFilePath;
    CFILE mCommandFile;
    _QIOHandlerInstance* mPluginInstance = nullptr;
    XIOInterfaceRef mInterface = nullptr;
    _QIOHandlerInstance* mHandlerInstance = nullptr;
    CPDFToKQPPage2* mDriver = nullptr;
    CPTKPProxyManager* mProxyManager = nullptr;
    int32_t mAddressType = 0;
};

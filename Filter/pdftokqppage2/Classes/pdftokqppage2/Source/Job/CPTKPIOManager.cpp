/*
 * Takes a print queue to an open printer link in two stages and then relays data and control calls
 * over it. OnInitialize turns the queue name into an address and the address into a type;
 * SetupInterface must follow, and uses that type to choose an interface, set it up, send its
 * options and open it. The flags mSetUp and mOpened record how far this got: the data and status
 * calls look at mOpened, IOCTL and Cancel at mSetUp, and CleanupClass undoes just the steps that
 * were reached. The free functions adapt the methods to plain function pointers. In debug mode,
 * written bytes are also copied to a command file.
 */
#include "CPTKPIOManager.h"

#include "CCFURL.h"
#include "CException.h"
#include "CKVWardenManager.h"
#include "CPDFToKQPPage2.h"
#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPDebugManager.h"
#include "CPTKPProxyManager.h"
#include "CSettingManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace {

// This one is requested from the plug-in instance itself; the two monitored ones are requested
// from the handler instance that the warden manager supplies.
constexpr const char kDirectInterface[] = "0AEBC5D8-53B8-11D6-8667-003065F95C1E";
constexpr const char kMonitoredInterface[] = "A03C0C10-F235-11DA-BEF7-000A95987912";
constexpr const char kMonitoredInterface2[] = "E7851766-BC74-4FDB-8899-B41ABA47CE42";
// Setup mode that goes with an SDirectSetup record; the monitored path passes 1 or 2 with its own
// record.
constexpr int32_t kDirectSetupMode = 500;
// About two minutes of asking for the address type before start-up gives up.
constexpr int kAddressTypeAttempts = 240;
// The last of the 240 attempts returns without pausing, so the pauses add up to 239 × 0.5 s =
// 119.5 s, plus the time spent in the requests. nanosleep accepts at most 999999999 here, so a
// pause of a second or more would have to use the seconds field.
constexpr long kAddressTypePauseNanoseconds = 500000000;

// Setup receives this through an untyped pointer, so the compiler cannot check the field order
// against the plug-in. Seven fields of 8 bytes make 56, with the callback at 24; the assertions
// below stop a build in which an edit moves them.
struct SDirectSetup {
    CFDataRef address;
    uint64_t zero1;
    uint64_t zero2;
    int32_t (*printerCallback)(int32_t, void*);
    void* printerContext;
    CFStringRef attribute;
    int64_t allBits;
};
static_assert(sizeof(SDirectSetup) == 56);
static_assert(offsetof(SDirectSetup, printerCallback) == 24);
static_assert(offsetof(SDirectSetup, allBits) == 48);

// Nine fields of 8 bytes, 72 in all, again passed untyped. It carries two callbacks whose contexts
// differ: printerCallback expects the driver from printerContext, while notificationCallback
// expects the proxy manager, which sits apart from it in notificationContext. Swapping the two
// would make the callbacks cast to the wrong class.
struct SMonitoredSetup {
    CFDataRef address;
    void* notificationContext;
    _QIOHandlerInstance* handlerInstance;
    int32_t (*printerCallback)(int32_t, void*);
    void* printerContext;
    CFStringRef attribute;
    uint64_t zero;
    int32_t (*notificationCallback)(void*, CFDictionaryRef, uint64_t*);
    void* monitorInstance;
};
static_assert(sizeof(SMonitoredSetup) == 72);
static_assert(offsetof(SMonitoredSetup, notificationCallback) == 56);

// Like the four functions after it, this recovers the manager from the context that GetIOProcs
// stored. The caller reaches it through a bare function pointer and expects a status, so no
// exception may pass this point; whatever is thrown becomes -108.
OSStatus PTKPIOWrite(void* context, const uint8_t* bytes, long* length)
{
    try {
        return static_cast<CPTKPIOManager*>(context)->Write(bytes, length);
    } catch (...) {
        return -108;
    }
}

OSStatus PTKPIOFlush(void* context, uint8_t mode)
{
    try {
        return static_cast<CPTKPIOManager*>(context)->Flush(mode);
    } catch (...) {
        return -108;
    }
}

OSStatus PTKPIOTab(void* context)
{
    try {
        return static_cast<CPTKPIOManager*>(context)->Tab();
    } catch (...) {
        return -108;
    }
}

OSStatus PTKPIOGetInfo(void* context, XIOXInfo* info)
{
    try {
        return static_cast<CPTKPIOManager*>(context)->GetInfo(info);
    } catch (...) {
        return -108;
    }
}

OSStatus PTKPIOControl(void* context, ControlElement* element)
{
    try {
        return static_cast<CPTKPIOManager*>(context)->Control(element);
    } catch (...) {
        return -108;
    }
}

// A stop can come from this manager's own flag or from the job-wide abort state; either is enough,
// so waiting code has to ask here instead of reading mStop alone.
bool stop_requested(const std::atomic<bool>& stop)
{
    return stop.load() || CPTKPCancelManager::IsAbort();
}

}  // namespace

CPTKPIOManager::~CPTKPIOManager()
{
    CleanupClass();
}

// Goes from the innermost object outwards: the interface was obtained from the plug-in or handler
// instance, and the handler from the plug-in, so releasing in another order could leave an object
// without its source. Pointers and flags are reset, which makes a second call do nothing. The
// warden manager must still exist here when a handler instance was obtained.
void CPTKPIOManager::CleanupClass()
{
    if (mInterface != nullptr) {
        if (mOpened) {
            (void)mInterface->procs->Close(mInterface);
        }
        if (mSetUp) {
            (void)mInterface->procs->Terminate(mInterface);
        }
        (void)mInterface->procs->Release(mInterface);
        mInterface = nullptr;
    }
    if (mHandlerInstance != nullptr && mWardenManager != nullptr) {
        mWardenManager->IORelease(mHandlerInstance);
    }
    mHandlerInstance = nullptr;
    if (mPluginInstance != nullptr) {
        (void)mSupport.XIOPluginInstanceRelease(mPluginInstance);
        mPluginInstance = nullptr;
    }
    mOpened = false;
    mSetUp = false;
}

// The order matters: debug mode is settled first because SetupInterface depends on it, the support
// framework has to be bound before it can make an address, and the address type needs that
// address. Throw serves as a jump to the handler, which turns the error back into a status.
OSStatus CPTKPIOManager::OnInitialize(CPTKPDataManager* dataManager)
{
    try {
        if (dataManager == nullptr) {
            CException::Throw(-108);
        }
        mDataManager = dataManager;
        OSStatus status = InitializeDebugMode();
        if (status != 0) {
            CException::Throw(status);
        }
        status = mSupport.OnInitialize();
        if (status != 0) {
            CException::Throw(status);
        }
        status = mDataManager->GetQueueName(&mQueueName);
        if (status != 0) {
            CException::Throw(status);
        }
        CCFString queue;
        if (queue.Create(mQueueName.c_str()) != 0) {
            CException::Throw(-50);
        }
        status = mSupport.CreateQIOAddressFromQNameV2(queue, &mAddress);
        if (status != 0) {
            CException::Throw(status);
        }
        status = InitializeAddressType();
        if (status != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

// Debug mode stays on even when no folder is found; mCommandFilePath is then left unset, and Open
// tests for that before it creates a file. Only a failure to build the final path string is
// reported.
OSStatus CPTKPIOManager::InitializeDebugMode()
{
    CPTKPDebugManager* debug = mDataManager->GetDebugManager();
    if (debug == nullptr || !debug->IsLaunchedDebugger()) {
        return 0;
    }
    mDebugMode = true;
    CCFURL folder;
    CCFString folderPath;
    if (debug->GetDebugJobFolderURL(&folder) != 0 || folder.CopyFileSystemPath(&folderPath) != 0) {
        return 0;  // no job folder: the replay prints without its command copy
    }
    char path[1025];
    if (folderPath.GetCString(path, kCFStringEncodingUTF8, sizeof path) != 0) {
        return 0;
    }
    std::string file = std::string(path) + "/" + "Command.prn";
    return mCommandFilePath.Create(file.c_str());
}

OSStatus CPTKPIOManager::XIOAttributeText(CCFString* out) const
{
    std::string text;
    OSStatus status = mDataManager->GetSupportPrinterList()->GetXIOAttribute(&text);
    if (status != 0) {
        return status;
    }
    return out->Create(text.c_str());
}

// A KVIJ_Bidi_Com option with the integer value 0 settles the type as one-way without contacting
// the printer. CFStringGetIntValue also yields 0 for text that does not begin with a number, so
// such a value has the same effect. A missing option, a non-string or a value such as "1" leads to
// the request loop.
OSStatus CPTKPIOManager::InitializeAddressType()
{
    CFMutableDictionaryRef options = mDataManager->GetCUPSOption()->GetTypeRef();
    if (options != nullptr) {
        CFTypeRef value = CFDictionaryGetValue(options, CFSTR("KVIJ_Bidi_Com"));
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
            CFStringGetIntValue(static_cast<CFStringRef>(value)) == 0) {
            mAddressType = kOneWayLink;
            return 0;
        }
    }
    CCFString attribute;
    OSStatus status = XIOAttributeText(&attribute);
    if (status != 0) {
        return status;
    }
    // The framework is asked until it answers, for a bounded time: attempts are spaced, the
    // wait is reported once on standard error, and a cancelled job stops it.
    for (int attempt = 1;; ++attempt) {
        int32_t type = 0;
        status = mSupport.GetAddressTypeV4(static_cast<CFDataRef>(mAddress.GetTypeRef()), attribute,
                                           &type, FGetAddressTypeCallBackProc, this);
        if (status == 0) {
            mAddressType = type;
            return 0;
        }
        // Giving up returns the status of the last failed request, not a separate cancel code. The
        // stop is tested again after the pause, so a cancel during the wait does not start another
        // request.
        if (stop_requested(mStop) || attempt >= kAddressTypeAttempts) {
            return status;
        }
        // CUPS reads a filter's standard error, and the INFO: prefix makes the line a status
        // message for the user. Without the first-attempt test it would be repeated every half
        // second.
        if (attempt == 1) {
            fputs("INFO:Waiting for the printer to answer\n", stderr);
            fflush(stderr);
        }
        const timespec pause{0, kAddressTypePauseNanoseconds};
        nanosleep(&pause, nullptr);
        if (stop_requested(mStop)) {
            return status;
        }
    }
}

// The three pointers are kept, not owned, and are stored first because the setup records pass them
// on as callback contexts. After a failure the objects obtained so far stay in the members, and
// CleanupClass releases them.
OSStatus CPTKPIOManager::SetupInterface(CPDFToKQPPage2* driver, CPTKPProxyManager* proxy,
                                        CKVWardenManager* warden)
{
    try {
        mDriver = driver;
        mProxyManager = proxy;
        mWardenManager = warden;
        CCFString queue;
        if (queue.Create(mQueueName.c_str()) != 0) {
            CException::Throw(-50);
        }
        OSStatus status = SetupXIOPluginInstanceSetup(queue);
        if (status != 0) {
            CException::Throw(status);
        }
        CCFString attribute;
        status = XIOAttributeText(&attribute);
        if (status != 0) {
            CException::Throw(status);
        }
        status = GetXIOInterface(static_cast<CFDataRef>(mAddress.GetTypeRef()), attribute);
        if (status != 0) {
            CException::Throw(status);
        }
        status = SetOption();
        if (status != 0) {
            CException::Throw(status);
        }
        status = Open();
        if (status != 0) {
            CException::Throw(status);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CPTKPIOManager::SetupXIOPluginInstanceSetup(CFStringRef queueName)
{
    // A replay asks for the plug-in without a queue.
    return mSupport.XIOPluginInstanceSetup(mDebugMode ? nullptr : queueName, nullptr, nullptr,
                                           &mPluginInstance);
}

// Every type other than 12 takes the monitored path, the same division that IsBiDConnection makes
// for the status calls.
OSStatus CPTKPIOManager::GetXIOInterface(CFDataRef address, CFStringRef attribute)
{
    if (mAddressType == kOneWayLink) {
        return GetXIOInterfaceDirectXIO(address, attribute);
    }
    return GetXIOInterfaceViaKVWarden(address, attribute);
}

// Needs no handler instance, so mHandlerInstance stays null and clean-up has nothing to return to
// the warden manager. If Setup fails, the interface is still released later, but Terminate is
// skipped because mSetUp remains false.
OSStatus CPTKPIOManager::GetXIOInterfaceDirectXIO(CFDataRef address, CFStringRef attribute)
{
    mInterface = mPluginInstance->GetInterface(mPluginInstance, kDirectInterface);
    if (mInterface == nullptr) {
        return -108;
    }
    SDirectSetup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.address = address;
    setup.printerCallback = FPDFToKQPPage2CallBackProc;
    setup.printerContext = mDriver;
    setup.attribute = attribute;
    // Sets all 64 bits, whereas zero1 and zero2 keep the zeros from the memset.
    setup.allBits = -1;
    OSStatus status = mInterface->procs->Setup(mInterface, kDirectSetupMode, &setup);
    if (status == 0) {
        mSetUp = true;
    }
    return status;
}

// The warden manager wraps the plug-in instance in a handler instance, and the interface comes
// from that. A PrinterType setting of 1 selects the second interface together with mode 2; another
// value, or a setting that cannot be read, selects the first with mode 1. Interface and mode must
// change together.
OSStatus CPTKPIOManager::GetXIOInterfaceViaKVWarden(CFDataRef address, CFStringRef attribute)
{
    if (mWardenManager == nullptr) {
        return -108;
    }
    OSStatus status = mWardenManager->IOSetup(mPluginInstance, &mHandlerInstance);
    if (status != 0) {
        return status;
    }
    int32_t printerType = 0;
    CSettingManager* setting = mDataManager->GetSettingManager();
    const bool second = setting != nullptr && setting->GetData("PrinterType", &printerType) == 0 &&
                        printerType == 1;
    mInterface = mHandlerInstance->GetInterface(mHandlerInstance,
                                                second ? kMonitoredInterface2 : kMonitoredInterface);
    // SetOption ignores the -50 that each IOCTL then gives, so the failure normally surfaces as
    // the -50 from Open, where mSetUp is still false.
    if (mInterface == nullptr) {
        return 0;  // not set up: the following Open fails
    }
    SMonitoredSetup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.address = address;
    setup.notificationContext = mProxyManager;
    setup.handlerInstance = mHandlerInstance;
    setup.printerCallback = FPDFToKQPPage2CallBackProc;
    setup.printerContext = mDriver;
    setup.attribute = attribute;
    setup.notificationCallback = FPDFToKQPPage2NotificationCallbackProc;
    setup.monitorInstance = mWardenManager->GetKVWardenInstance();
    status = mInterface->procs->Setup(mInterface, second ? 2 : 1, &setup);
    if (status == 0) {
        mSetUp = true;
    }
    return status;
}

// Runs between Setup and Open. Codes go out in a fixed order: attribute 0x11 gives 2, 1, 5, 9,
// while 0x10 gives 2, 5, 9. Code 9 depends on a device ID being available, not on the attribute.
// The IOCTL results are dropped, so a plug-in that rejects an option does not stop the job; only
// an unreadable attribute does.
OSStatus CPTKPIOManager::SetOption()
{
    uint32_t attribute = 0;
    OSStatus status = mDataManager->GetSupportPrinterList()->GetXIOAttribute(&attribute);
    if (status != 0) {
        return status;
    }
    (void)IOCTL(2, nullptr);
    if ((attribute & 0x01) != 0) {
        (void)IOCTL(1, nullptr);
    }
    if ((attribute & 0x10) != 0) {
        CCFData command;
        if (GetJobCancelCommandForIO(&command) == 0) {
            // The plug-in reads a C string: the text followed by a zero byte.
            std::vector<uint8_t> text(size_t(command.GetLength()) + 1, 0);
            if (command.GetBytes(text.data()) == 0) {
                (void)IOCTL(5, text.data());
            }
        }
    }
    std::string deviceID;
    CCFString device;
    // Code 9 receives the CFString object itself, unlike code 5, which receives bytes ending in
    // zero.
    if (mDataManager->GetDeviceID(&deviceID) == 0 && device.Create(deviceID.c_str()) == 0) {
        (void)IOCTL(9, const_cast<void*>(static_cast<const void*>(device.GetTypeRef())));
    }
    return 0;
}

// Stores a raw pointer to this manager, so the procedures may be used only while it exists.
OSStatus CPTKPIOManager::GetIOProcs(SIOProcs* out)
{
    if (out == nullptr) {
        return -108;
    }
    out->context = this;
    out->write = PTKPIOWrite;
    out->flush = PTKPIOFlush;
    out->tab = PTKPIOTab;
    out->getInfo = PTKPIOGetInfo;
    out->control = PTKPIOControl;
    return 0;
}

// The copy is made only after the plug-in reports success, and it reads *length after the call, so
// a count changed by the plug-in is the count that is copied.
OSStatus CPTKPIOManager::Write(const uint8_t* bytes, long* length)
{
    if (!mOpened || mInterface == nullptr) {
        return -50;
    }
    OSStatus status = mInterface->procs->Write(mInterface, bytes, length);
    if (status == 0 && mDebugMode && mCommandFile.IsOpen() && length != nullptr && *length > 0) {
        size_t written = 0;
        (void)mCommandFile.WriteData(bytes, size_t(*length), &written);  // never affects printing
    }
    return status;
}

// Before Open, this method, Tab and GetInfo answer 0 without reaching the plug-in, where Write
// answers -50. For GetInfo, a 0 therefore does not prove that the record was filled.
OSStatus CPTKPIOManager::Flush(uint8_t mode)
{
    return mOpened ? mInterface->procs->Flush(mInterface, mode) : 0;
}

OSStatus CPTKPIOManager::Tab()
{
    return mOpened ? mInterface->procs->Tab(mInterface) : 0;
}

OSStatus CPTKPIOManager::GetInfo(XIOXInfo* info)
{
    return mOpened ? mInterface->procs->GetInfo(mInterface, info) : 0;
}

// Requires setup but not an open link, because SetOption sends its codes before Open.
OSStatus CPTKPIOManager::IOCTL(long code, void* argument)
{
    if (!mSetUp) {
        return -50;
    }
    return mInterface->procs->IOCTL(mInterface, code, argument);
}

// The flag is raised before the setup test so that a cancel also ends the wait for the address
// type, when there is no interface yet. Nothing in this class lowers it again.
OSStatus CPTKPIOManager::Cancel()
{
    mStop.store(true);
    if (!mSetUp) {
        return 0;
    }
    return mInterface->procs->Cancel(mInterface);
}

// Works once per setup; a second call gets -50. mOpened is set before the command file is created,
// so if that file cannot be opened the error is returned but clean-up still closes the link.
OSStatus CPTKPIOManager::Open()
{
    if (!mSetUp || mOpened) {
        return -50;
    }
    OSStatus status = mInterface->procs->Open(mInterface);
    if (status != 0) {
        return status;
    }
    mOpened = true;
    if (mDebugMode && mCommandFilePath.IsValid()) {
        status = mCommandFile.Open(static_cast<CFStringRef>(mCommandFilePath.GetTypeRef()),
                                   kFileModeWrite);
        if (status == 0) {
            char path[1025];
            if (mCommandFilePath.GetCString(path, kCFStringEncodingUTF8, sizeof path) == 0) {
                chmod(path, 0600);  // the printer data of a job: the owner's alone
            }
        }
        return status;
    }
    return 0;
}

// On a one-way link, or before Open, this and Control return 0 and leave their argument untouched.
// PrinterControl returns -50 in the same situation, so its caller can tell that nothing was sent.
OSStatus CPTKPIOManager::Status(void* buffer)
{
    if (!mOpened || !IsBiDConnection()) {
        return 0;
    }
    return mInterface->procs->Status(mInterface, static_cast<uint8_t*>(buffer));
}

OSStatus CPTKPIOManager::Control(ControlElement* element)
{
    if (!mOpened || !IsBiDConnection()) {
        return 0;
    }
    return mInterface->procs->Control(mInterface, element);
}

OSStatus CPTKPIOManager::PrinterControl(uint32_t code, void* argument)
{
    if (!mOpened || !IsBiDConnection()) {
        return -50;
    }
    return mInterface->procs->PrinterControl(mInterface, code, argument);
}

// For the identifier 42 the text is JH="42", 7 bytes with no terminating zero, which is why
// SetOption copies it into 8. A failed lookup is not reported; an identifier left empty gives
// JH="".
OSStatus CPTKPIOManager::GetJobCancelCommandForIO(CCFData* out) const
{
    if (out == nullptr) {
        return -108;
    }
    std::string identifier;
    if (mDataManager != nullptr) {
        (void)mDataManager->GetJobInfoID(&identifier);
    }
    const std::string text = "JH=\"" + identifier + "\"";
    return out->CreateData(reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
}

// Runs inside GetAddressTypeV4, with the manager as context, and answers -1 once a stop is
// requested. This lets a cancel reach a request that is still in progress, not just the pauses
// between requests.
int32_t CPTKPIOManager::FGetAddressTypeCallBackProc(void* context) noexcept
{
    auto* manager = static_cast<CPTKPIOManager*>(context);
    if (manager != nullptr && stop_requested(manager->mStop)) {
        return -1;
    }
    return 0;
}

// Only event 1 is passed to the driver. The function is noexcept, so an exception that got past
// these handlers would end the process.
int32_t CPTKPIOManager::FPDFToKQPPage2CallBackProc(int32_t event, void* context) noexcept
{
    if (event != 1 || context == nullptr) {
        return 0;
    }
    try {
        return static_cast<CPDFToKQPPage2*>(context)->PrinterNotify();
    } catch (const CException& e) {
        return e.GetErrorCode();
    } catch (...) {
        return -108;
    }
}

// Hands the proxy an immutable copy of the message and an empty dictionary as the second argument.
// Both are released right after the call, so the proxy has to retain whatever it wants to keep.
// The proxy's status is the return value, and *out is set to 0.
int32_t CPTKPIOManager::FPDFToKQPPage2NotificationCallbackProc(void* context,
                                                              CFDictionaryRef message,
                                                              uint64_t* out) noexcept
{
    if (out == nullptr) {
        return -108;
    }
    try {
        auto* proxy = static_cast<CPTKPProxyManager*>(context);
        if (proxy == nullptr || message == nullptr) {
            *out = 0;
            return -108;
        }
        CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, message);
        CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
        OSStatus status = proxy->DispPrinterProxyMessage(copy, empty);
        // CFRelease must not be given null, and either creation can fail.
        if (copy != nullptr) {
            CFRelease(copy);
        }
        if (empty != nullptr) {
            CFRelease(empty);
        }
        *out = 0;
        return status;
    } catch (...) {
        return -108;
    }
}

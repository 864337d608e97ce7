// Start-up, the job and shut-down of the filter.
#include "CPDFToKQPPage2.h"

#include "CPDFConverter.h"
#include "CPTKPCancelManager.h"
#include "CPTKPCopyInfoManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPProxyManager.h"
#include "CSettingManager.h"
#include "OutputDev/CPTKPIMMDManager.h"

#include "CKVWardenManager.h"
#include "CPTKPDebugManager.h"
#include "CPTKPIOManager.h"
#include "CPTKPKQPPLibManager.h"
#include "PDF/CPDFDataManager.h"

#include <CoreGraphics/KVCGPDFStream.h>


#if __has_include(<CoreFoundation/CFPreferences.h>)
#include <CoreFoundation/CFPreferences.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

// Builds the job's managers one after another, lends them to a converter for printing, and tears
// them down when the driver object dies. OnInitialize runs the start-up steps in an order that
// matters, because later steps receive raw pointers to managers made by earlier ones; PrintOut
// expects that to have succeeded. A cancel comes in from two sides: the signal handler goes
// through this global pointer to CancelJob, while the printer plug-in calls PrinterNotify. Both
// raise the same cancel flag, but only PrinterNotify runs the heavier cancel actions on the spot
// and reports to the user.
CPDFToKQPPage2* gPDFToKQPPage2P = nullptr;

namespace {

// The status monitor lives until the process ends; it is reachable from here until then.
CKVWardenManager* gKVWardenManager = nullptr;

}  // namespace

namespace {

// The nothrow form turns a failed allocation into a null pointer and so into -108, which the
// start-up steps pass on as a status. A manager already held by the member is destroyed by the
// reset.
template <class T>
OSStatus make_manager(std::unique_ptr<T>* member)
{
    member->reset(new (std::nothrow) T());
    return *member ? 0 : -108;
}

// Looks the name up in the given block rather than the process environment, and returns a pointer
// into that block, so nothing is to be freed. The block must end with a null entry.
const char* env_value(char* const* envp, const char* name)
{
    if (envp == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(name);
    for (char* const* entry = envp; *entry != nullptr; ++entry) {
        // The '=' test keeps a longer name from matching: "LANGUAGE=de" starts with "LANG" but has
        // 'U' at index 4. For "LANG=de" the length is 4 and the result points at index 5, "de".
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" void FPDFToKQPPage2CancelJob(int)
{
    const int saved = errno;   // the interrupted call's errno is the main flow's
    // Stored before the driver pointer is tested, so a signal that arrives before there is a
    // driver or a cancel manager is still remembered; InitializeCancelManager reads it later.
    gTerminateRequested.store(1);
    if (gPDFToKQPPage2P != nullptr) {
        gPDFToKQPPage2P->CancelJob();
    }
    errno = saved;
}

CPDFToKQPPage2::CPDFToKQPPage2() = default;

CPDFToKQPPage2::~CPDFToKQPPage2()
{
    CleanupClass();
}

void CPDFToKQPPage2::CleanupClass()
{
    // The registered actions hold a raw pointer to this object, so they are withdrawn before any
    // manager goes away. The page-language manager is released next, while the data manager, the
    // printer I/O and mFlag, whose addresses it was given, still exist.
    CPTKPCancelManager::SetCancelActions(nullptr, nullptr);
    mKQPPLibManager.reset();
    mCancelManager.reset();
    mDataManager.reset();
    mIOManager.reset();
    mProxyManager.reset();
    mIMMDManager.reset();
}

void CPDFToKQPPage2::CancelJob() noexcept
{
    if (mCancelManager) {
        CPTKPCancelManager::CancelJob();
    }
    // The printer I/O's cancel only raises the plug-in's own flag, which is signal-safe: a write
    // blocked on a stalled printer ends with it. The rest of the cancel runs from the job loop.
    if (mIOManager) {
        (void)mIOManager->Cancel();
    }
}

void CPDFToKQPPage2::RunCancelActions(void* driver)
{
    // The registration passes the driver as an untyped pointer, hence the static function and the
    // cast. Each manager is tested because a cancel can come when start-up has made only some of
    // them.
    auto* self = static_cast<CPDFToKQPPage2*>(driver);
    if (self == nullptr) {
        return;
    }
    if (self->mIOManager) {
        (void)self->mIOManager->Cancel();
    }
    if (self->mKQPPLibManager) {
        (void)self->mKQPPLibManager->CancelJob();
    }
}

// The cancel takes effect first and the message is built afterwards, so a -108 from here on
// concerns the report only and does not undo the cancel.
OSStatus CPDFToKQPPage2::PrinterNotify()
{
    if (mCancelManager) {
        CPTKPCancelManager::CancelJob();
    }
    // Called on the main thread from the plug-in: the cancel actions may run right here.
    CPTKPCancelManager::MarkCancelActionsDone();
    RunCancelActions(this);
    if (!mProxyManager) {
        return -108;
    }
    job_cf::StRef message(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks));
    job_cf::StRef kindKey(job_cf::make_string("ErrorStringKind"));
    job_cf::StRef eventKey(job_cf::make_string("com.apple.printing.EventCode"));
    job_cf::StRef textKey(job_cf::make_string("com.apple.printing.ErrorText"));
    job_cf::StRef kind(job_cf::make_int32(0));
    job_cf::StRef event(job_cf::make_int32(4004));
    job_cf::StRef text(job_cf::make_string("The job was cancelled at the printer."));
    if (message.Get() == nullptr || kind.Get() == nullptr || event.Get() == nullptr ||
        text.Get() == nullptr) {
        return -108;
    }
    CFMutableDictionaryRef dictionary =
        static_cast<CFMutableDictionaryRef>(const_cast<void*>(message.Get()));
    CFDictionarySetValue(dictionary, kindKey.Get(), kind.Get());
    CFDictionarySetValue(dictionary, eventKey.Get(), event.Get());
    CFDictionarySetValue(dictionary, textKey.Get(), text.Get());
    // This line is the job's cancel report: nothing else says it again.
    if (!CPTKPCancelManager::TakeCancelReport()) {
        // Someone else has already taken the report, which counts as success: the user sees one
        // cancel line even when both cancel paths fire.
        return 0;
    }
    return mProxyManager->DispPrinterProxyMessage(dictionary, nullptr);
}

// The text belongs to the data manager or to this object, so the caller must use it before the
// driver is destroyed.
const char* CPDFToKQPPage2::GetFailedStep() const
{
    // The data manager knows which of its own steps failed.
    if (mDataManager && mDataManager->GetFailedStep() != nullptr) {
        return mDataManager->GetFailedStep();
    }
    return mFailedStep;
}

// APPLE_LANGUAGE wins over LANG, and -108 means neither was found or the preference could not be
// built. OnInitialize ignores this result, so a job without a language still starts.
OSStatus CPDFToKQPPage2::SetLanguages(char* const* envp)
{
    // Without buffering, each message written to stderr leaves the process at once instead of
    // waiting for a full buffer or the exit.
    setvbuf(stderr, nullptr, _IONBF, 0);
    const char* language = env_value(envp, "APPLE_LANGUAGE");
    if (language == nullptr) {
        language = env_value(envp, "LANG");
    }
    OSStatus status = language != nullptr ? 0 : -108;
#if __has_include(<CoreFoundation/CFPreferences.h>)
    if (language != nullptr) {
        // Kept in this process's memory only: the preference is never synchronised to a file.
        job_cf::StRef text(job_cf::make_string(language));
        const void* values[] = {text.Get()};
        // The array callbacks retain their element, so a null string must not reach CFArrayCreate;
        // it becomes a null array and then -108 below.
        job_cf::StRef languages(text.Get() != nullptr
                                    ? CFArrayCreate(kCFAllocatorDefault, values, 1,
                                                    &kCFTypeArrayCallBacks)
                                    : nullptr);
        if (languages.Get() != nullptr) {
            CFPreferencesSetValue(CFSTR("AppleLanguages"), languages.Get(),
                                  kCFPreferencesCurrentApplication, kCFPreferencesAnyUser,
                                  kCFPreferencesAnyHost);
        } else {
            status = -108;
        }
    }
#endif
    // The empty name makes the C library choose the message locale from the process environment,
    // independently of the envp block searched above.
    std::setlocale(LC_MESSAGES, "");
    return status;
}

OSStatus CPDFToKQPPage2::InitializeCancelManager()
{
    OSStatus status = make_manager(&mCancelManager);
    if (status == 0) {
        CPTKPCancelManager::SetCancelActions(&CPDFToKQPPage2::RunCancelActions, this);
        // Stream decoding (contents, images, font programs) stops at once on a cancel. The
        // lock-free atomic byte has the layout of a plain one; the decoder only reads it.
        kv_cg::PDFStreamSetCancelFlag(reinterpret_cast<const volatile uint8_t*>(&gIsAbort));
        // A SIGTERM of the first moments found no manager to tell: the new one learns it here.
        if (gTerminateRequested.load() != 0) {
            CPTKPCancelManager::CancelJob();
        }
    }
    return status;
}

OSStatus CPDFToKQPPage2::InitializeDataManagerPrior(unsigned argc, char* const* argv,
                                                    char* const* envp)
{
    OSStatus status = make_manager(&mDataManager);
    if (status != 0) {
        return status;
    }
    return mDataManager->OnPriorInitialize(static_cast<int>(argc), argv, envp);
}

OSStatus CPDFToKQPPage2::InitializeIOManager()
{
    // From here on the steps use mDataManager without a test of their own; they rely on
    // OnInitialize having stopped if the data manager could not be made.
    OSStatus status = make_manager(&mIOManager);
    if (status != 0) {
        return status;
    }
    return mIOManager->OnInitialize(mDataManager.get());
}

OSStatus CPDFToKQPPage2::InitializeProxyManager()
{
    OSStatus status = make_manager(&mProxyManager);
    if (status != 0) {
        return status;
    }
    return mProxyManager->OnInitialize(mDataManager->GetPageInfoManager(),
                                       mDataManager->GetCopyInfoManager());
}

OSStatus CPDFToKQPPage2::InitializeKVWardenManager()
{
    // Not owned by the driver object: the status monitor lives until the process ends.
    if (gKVWardenManager == nullptr) {
        gKVWardenManager = new (std::nothrow) CKVWardenManager();
    }
    mKVWardenManager = gKVWardenManager;
    if (mKVWardenManager == nullptr) {
        return -108;
    }
    // The monitor is bound to the job's data on every link, but InitializeKVWarden runs only on a
    // bidirectional one. On a one-way link the step succeeds without it.
    OSStatus status = mKVWardenManager->OnInitialize(mDataManager.get());
    if (status == 0 && mIOManager->IsBiDConnection()) {
        status = mKVWardenManager->InitializeKVWarden();
    }
    return status;
}

OSStatus CPDFToKQPPage2::InitializeKQPPLibManager()
{
    OSStatus status = make_manager(&mKQPPLibManager);
    if (status != 0) {
        return status;
    }
    // The address of mFlag is handed over, so this object must stay where it is for as long as the
    // library manager lives; the deleted copy operations help to keep that so.
    return mKQPPLibManager->OnInitialize(mDataManager.get(), mIOManager.get(), &mFlag);
}

OSStatus CPDFToKQPPage2::InitializeIOManagerInterface()
{
    return mIOManager->SetupInterface(this, mProxyManager.get(), mKVWardenManager);
}

OSStatus CPDFToKQPPage2::InitializePrinterStatus()
{
    uint8_t buffer[264];
    std::memset(buffer, 0, sizeof(buffer));
    // The status goes on to the data manager only after a successful read, so a failed one never
    // stores the zeroed buffer as if it were the printer's answer.
    OSStatus status = mIOManager->Status(buffer);
    if (status != 0) {
        return status;
    }
    return mDataManager->SetPrinterStatus(buffer);
}

OSStatus CPDFToKQPPage2::InitializeDataManagerPosterior()
{
    return mDataManager->OnPosteriorInitialize(mKQPPLibManager.get());
}

OSStatus CPDFToKQPPage2::InitializeIMMDManager()
{
    OSStatus status = make_manager(&mIMMDManager);
    if (status != 0) {
        return status;
    }
    return mIMMDManager->OnInitialize(mDataManager.get(), mProxyManager.get(),
                                      mKQPPLibManager.get(), nullptr);
}

OSStatus CPDFToKQPPage2::OnInitialize(unsigned argc, char* const* argv, char* const* envp)
{
    (void)SetLanguages(envp);
    OSStatus status = 0;
    // Once status is non-zero, later calls fall through without running their step. If reading the
    // printer status fails with -108, for instance, the page set-up and the rendering library are
    // never touched, and mFailedStep keeps naming the status read.
    auto run = [&](const char* what, auto&& step) {
        if (status == 0) {
            status = step();
            if (status != 0) {
                mFailedStep = what;
                // A step that knows why it failed says so on the same error line.
                if (mDataManager && !mDataManager->GetFailureReason().empty()) {
                    // mFailedStep points into this member string because the joined text must
                    // outlive the lambda. Changing mFailedStepText later would leave the pointer
                    // stale.
                    mFailedStepText = std::string(what) + ": " + mDataManager->GetFailureReason();
                    mFailedStep = mFailedStepText.c_str();
                }
            }
        }
    };
    run("preparing the cancel handling", [&] { return InitializeCancelManager(); });
    run("reading the job", [&] { return InitializeDataManagerPrior(argc, argv, envp); });
    run("binding the printer I/O", [&] { return InitializeIOManager(); });
    run("preparing the status lines", [&] { return InitializeProxyManager(); });
    run("starting the status monitor", [&] { return InitializeKVWardenManager(); });
    run("binding the page-language library", [&] { return InitializeKQPPLibManager(); });
    run("opening the printer link", [&] { return InitializeIOManagerInterface(); });
    run("reading the printer status", [&] { return InitializePrinterStatus(); });
    run("completing the page set-up", [&] { return InitializeDataManagerPosterior(); });
    run("binding the rendering library", [&] { return InitializeIMMDManager(); });
    return status;
}

OSStatus CPDFToKQPPage2::CheckPrinterStatusBeforePrinting()
{
    // A one-way link cannot answer, so there is nothing to ask and printing goes ahead.
    if (!mIOManager || !mIOManager->IsBiDConnection()) {
        return 0;
    }
    uint8_t record[136];
    std::memset(record, 0, sizeof(record));
    const void* setting = mDataManager->GetSettingManager()->GetPrintSettingRef();
    const void* printerStatus = mDataManager->GetPrinterStatus();
    // The pointers themselves are copied, not what they point to: the print setting at offset 0
    // and the printer status at offset 8. The rest of the record stays zero.
    std::memcpy(record, &setting, sizeof(setting));
    std::memcpy(record + 8, &printerStatus, sizeof(printerStatus));
    return mIOManager->PrinterControl(1, record);
}

void CPDFToKQPPage2::WriteToDebugPDF()
{
    // A debugging aid that must not affect the job: anything missing ends it quietly, and the
    // result of the write is dropped.
    CPTKPDebugManager* debug = mDataManager->GetDebugManager();
    CPDFDataManager* pdf = mDataManager->GetPDFDataManager();
    if (debug == nullptr || pdf == nullptr) {
        return;
    }
    CBuffer* bytes = pdf->GetPDFData();
    if (bytes == nullptr || bytes->GetBuffer() == nullptr) {
        return;
    }
    job_cf::StRef data(CFDataCreate(kCFAllocatorDefault,
                                    static_cast<const UInt8*>(bytes->GetBuffer()),
                                    static_cast<CFIndex>(bytes->GetSize())));
    if (data.Get() != nullptr) {
        (void)debug->WriteIOPDFToFile(static_cast<CFDataRef>(data.Get()));
    }
}

OSStatus CPDFToKQPPage2::PrintOut()
{
    if (!mDataManager || !mCancelManager) {
        return -108;
    }
    // The printer is asked before the abort flag is tested, so a cancel raised during that
    // exchange is still noticed before any page is drawn.
    const OSStatus check = CheckPrinterStatusBeforePrinting();
    if (CPTKPCancelManager::CheckAbort() || check != 0) {
        return 0;
    }
    // The converter only borrows the managers and ends with this call, well before CleanupClass
    // releases them.
    CPDFConverter converter;
    OSStatus status = converter.OnInitialize(mKQPPLibManager.get(), mDataManager.get(),
                                             mCancelManager.get(), mProxyManager.get(),
                                             mIMMDManager.get());
    if (status == 0) {
        status = converter.DoProcess();
    }
    if (status == 0) {
        WriteToDebugPDF();
    }
    return status;
}

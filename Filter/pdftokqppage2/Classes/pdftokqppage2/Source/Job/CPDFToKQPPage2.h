// The driver object: one per process. It creates every job-wide manager in a fixed start-up
// order, runs the job, and destroys the managers again in its destructor.
//
// The SIGTERM handler reaches it through gPDFToKQPPage2P and raises the cancel flag and the
// printer plug-in's cancel flag (both signal-safe); the job loop performs the rest of the
// cancel (the page-language library) at its next test. Each start-up step returns a status and the first failure ends start-up.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>

class CPTKPCancelManager;
class CPTKPDataManager;
class CPTKPIOManager;
class CPTKPProxyManager;
class CPTKPKQPPLibManager;
class CPTKPIMMDManager;
class CKVWardenManager;

class CPDFToKQPPage2 {
public:
    CPDFToKQPPage2();
    virtual ~CPDFToKQPPage2();
    CPDFToKQPPage2(const CPDFToKQPPage2&) = delete;
    CPDFToKQPPage2& operator=(const CPDFToKQPPage2&) = delete;

    [[nodiscard]] OSStatus OnInitialize(unsigned argc, char* const* argv, char* const* envp);
    [[nodiscard]] OSStatus PrintOut();
    // Async-signal-safe: raises the cancel flag only.
    void CancelJob() noexcept;
    // The printer reported a cancel (event 1): the cancel actions, then the event-4004 line.
    [[nodiscard]] OSStatus PrinterNotify();

    CPTKPDataManager* GetDataManager() { return mDataManager.get(); }
    // What start-up was doing when it failed (for the error line), or null.
    const char* GetFailedStep() const;
    CPTKPProxyManager* GetProxyManager() { return mProxyManager.get(); }

    // The cancel actions that must not run in the signal handler.
    static void RunCancelActions(void* driver);

private:
    OSStatus SetLanguages(char* const* envp);
    OSStatus InitializeCancelManager();
    OSStatus InitializeDataManagerPrior(unsigned argc, char* const* argv, char* const* envp);
    OSStatus InitializeIOManager();
    OSStatus InitializeProxyManager();
    OSStatus InitializeKVWardenManager();
    OSStatus InitializeKQPPLibManager();
    OSStatus InitializeIOManagerInterface();
    OSStatus InitializePrinterStatus();
    OSStatus InitializeDataManagerPosterior();
    OSStatus InitializeIMMDManager();
    OSStatus CheckPrinterStatusBeforePrinting();
    void WriteToDebugPDF();
    void CleanupClass();

    std::unique_ptr<CPTKPCancelManager> mCancelManager;
    std::unique_ptr<CPTKPDataManager> mDataManager;
    std::unique_ptr<CPTKPIOManager> mIOManager;
    std::unique_ptr<CPTKPProxyManager> mProxyManager;
    std::unique_ptr<CPTKPKQPPLibManager> mKQPPLibManager;
    std::unique_ptr<CPTKPIMMDManager> mIMMDManager;
    CKVWardenManager* mKVWardenManager = nullptr;   // lives until the process ends
    uint8_t mFlag = 0;                              // handed to the page-language manager
    const char* mFailedStep = nullptr;
    std::string mFailedStepText;  // the failed step with its reason, when it gave one
};

extern CPDFToKQPPage2* gPDFToKQPPage2P;

extern "C" void FPDFToKQPPage2CancelJob(int signal);

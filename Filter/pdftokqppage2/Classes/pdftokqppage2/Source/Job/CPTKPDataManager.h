// The job's data hub. Created by the driver object at start-up; every component reaches the
// arguments, the print settings and the job-wide managers through it.
//
// OnPriorInitialize runs before the printer link exists (arguments, PDF, PPD, print settings,
// page and copy information, resolution, supported printers, options, machine data, passes and
// print mode); OnPosteriorInitialize after the page-language library is bound (page size,
// layout, colour manager). The hub owns every member and destroys them in a fixed order.
#pragma once

#include "CDataManager.h"
#include "CMachineDataBundle.h"
#include "CPTKPCUPSOptions.h"
#include "CPTKPPageSize.h"
#include "CPTKPResolution.h"
#include "SJobRect.h"

#include <memory>
#include <string>

class CSettingManager;
class CPDFDataManager;
class CPTKPPageInfoManager;
class CPTKPCopyInfoManager;
class CPTKPPageLayoutManager;
class CFont;
class CPrintModeManager;
class CPassManager;
class CKVLPColorManager;
class CPTKPDebugManager;
class CPTKPKQPPLibManager;

class CPTKPDataManager : public CDataManager {
public:
    CPTKPDataManager();
    ~CPTKPDataManager() override;

    OSStatus InitializeArgument(int argc, char* const* argv, char* const* envp) override;

    [[nodiscard]] OSStatus OnPriorInitialize(int argc, char* const* argv, char* const* envp);
    [[nodiscard]] OSStatus OnPosteriorInitialize(CPTKPKQPPLibManager* library);

    CPTKPCUPSOptions* GetCUPSOptions() { return &mCUPSOptions; }
    CPTKPPageSize* GetPageSize() { return &mPageSize; }
    CPTKPResolution* GetResolution() { return &mResolution; }
    CSettingManager* GetSettingManager() { return mSettingManager.get(); }
    CSettingManager* GetSubSettingManager() { return mSubSettingManager.get(); }
    CPTKPPPDFile* GetPPDFile() { return mPTKPPPDFile.get(); }
    CPDFDataManager* GetPDFDataManager() { return mPDFDataManager.get(); }
    CPTKPDebugManager* GetDebugManager() { return mDebugManager.get(); }
    CPTKPPageInfoManager* GetPageInfoManager() { return mPageInfoManager.get(); }
    CPTKPCopyInfoManager* GetCopyInfoManager() { return mCopyInfoManager.get(); }
    CPrintModeManager* GetPrintModeManager() { return mPrintModeManager.get(); }
    CPTKPPageLayoutManager* GetPageLayoutManager() { return mPageLayoutManager.get(); }
    CFont* GetFont() { return mFont.get(); }
    // Part of start-up; public so that the font layer can be set up alone (tools, tests).
    OSStatus InitializeFont();
    CMachineDataBundle* GetMachineDataBundle() { return mMachineDataBundle.get(); }
    CPassManager* GetPassManager() { return mPassManager.get(); }
    CKVLPColorManager* GetColorManager() { return mColorManager.get(); }

    // The platform document of the job (null before the PDF was read).
    const void* GetPDFDocument() const;
    // The document's page count, 1 when it cannot be read.
    int32_t GetNumberOfPages() const;

    OSStatus SetSlice(int32_t x, int32_t y)
    {
        mSliceX = x;
        mSliceY = y;
        return 0;
    }
    OSStatus GetSlice(int32_t* x, int32_t* y) const;
    OSStatus SetDrawArea(const SJobRect& area)
    {
        mDrawArea = area;
        return 0;
    }
    OSStatus GetDrawArea(SJobRect* out) const;

    // With a sub print setting the two change places (once per copy).
    OSStatus SwitchPrintSetting();
    [[nodiscard]] OSStatus GetJobInfoID(std::string* out) const;
    [[nodiscard]] OSStatus GetDeviceID(std::string* out) const;
    [[nodiscard]] OSStatus SetPrinterStatus(const void* bytes);
    const uint8_t* GetPrinterStatus() const { return mPrinterStatus.get(); }

    // Moves the font to the front of the preference's list under the key (at most five, the
    // "@@" marker never added).
    [[nodiscard]] static OSStatus AddFontConfiguredInPreference(CFMutableDictionaryRef preference,
                                                                const char* listKey,
                                                                const std::string& font);

    // What the initialisation was doing when it failed (for the error line), or null.
    const char* GetFailedStep() const { return mFailedStep; }
    // Why the job failed while printing (for the error line); the first reason given stays.
    void SetFailureReason(const std::string& reason)
    {
        if (mFailureReason.empty()) {
            mFailureReason = reason;
        }
    }
    const std::string& GetFailureReason() const { return mFailureReason; }

    // For tests: a hub over a given print setting and page count, without PPD or framework;
    // with PDF bytes the document is made of them and gives the page count.
    [[nodiscard]] OSStatus InitializeForTesting(CFDictionaryRef printSetting, int32_t pages,
                                                const void* pdf = nullptr, size_t length = 0);

private:
    OSStatus InitializeDebugManager(int argc, char* const* argv, char* const* envp);
    OSStatus InitializePDFDataManager();
    OSStatus InitializePPDFile();
    OSStatus InitializeJobInfoID();
    OSStatus InitializePrintSetting();
    OSStatus InitializePageInfoManager();
    OSStatus InitializeCopyInfoManager();
    OSStatus InitializeResolution();
    OSStatus InitializeMachineDataBundle();
    OSStatus InitializePassManager();
    OSStatus InitializePrintModeManager();
    OSStatus InitializeSubPrintSetting();
    OSStatus WriteRecentFontForDriverPref();
    OSStatus InitializePageSize(CPTKPKQPPLibManager* library);
    OSStatus InitializePageLayoutManager();
    OSStatus InitializeColorManager();
    OSStatus TerminateColorManager();
    bool IsLaunchedDebugger() const;

    CPTKPCUPSOptions mCUPSOptions;
    std::unique_ptr<CSettingManager> mSettingManager;
    std::unique_ptr<CSettingManager> mSubSettingManager;
    std::unique_ptr<CMachineDataBundle> mMachineDataBundle;
    std::unique_ptr<CPDFDataManager> mPDFDataManager;
    CPTKPPageSize mPageSize;
    CPTKPResolution mResolution;
    std::unique_ptr<CPTKPPPDFile> mPTKPPPDFile;
    std::unique_ptr<CPTKPPageInfoManager> mPageInfoManager;
    std::unique_ptr<CPTKPCopyInfoManager> mCopyInfoManager;
    std::unique_ptr<CPTKPPageLayoutManager> mPageLayoutManager;
    std::unique_ptr<CFont> mFont;
    std::unique_ptr<CPrintModeManager> mPrintModeManager;
    std::unique_ptr<CPassManager> mPassManager;
    std::unique_ptr<CKVLPColorManager> mColorManager;
    std::unique_ptr<uint8_t[]> mPrinterStatus;   // 256 bytes once set
    std::string mJobHostID;
    std::unique_ptr<CPTKPDebugManager> mDebugManager;
    int32_t mSliceX = 0;
    int32_t mSliceY = 0;
    SJobRect mDrawArea;
    int32_t mTestPageCount = 0;   // pages of a hub made for tests, 0 otherwise
    const char* mFailedStep = nullptr;
    std::string mFailedStepText;  // a failed step with its cause, when mFailedStep points here
    std::string mFailureReason;
};

// The job host identifier: 8 upper-case hexadecimal digits of the time of day in microseconds
// (low 32 bits, 0 written as FFFFFFFF) followed by 16 zeros.
class CKJLJobInfo {
public:
    virtual ~CKJLJobInfo() = default;
    [[nodiscard]] static OSStatus GetJobHostID(std::string* out);
    static std::string FormatJobHostID(uint64_t microseconds);
};

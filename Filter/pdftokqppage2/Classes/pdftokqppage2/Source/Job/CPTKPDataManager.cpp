// The job data hub: the two start-up initialisations, accessors and shut-down order.
#include "CPTKPDataManager.h"

#include "CDriverPreference.h"
#include "CPTKPCopyInfoManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPassManager.h"
#include "CPrintModeManager.h"
#include "CSettingManager.h"
#include "OutputDev/CKVLPColorManager.h"

#include "CPTKPDebugManager.h"
#include "CPTKPKQPPLibManager.h"
#include "PDF/CPDFDataManager.h"

#include "Font/CFont.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Builds and owns the managers that hold a job's data, in two rounds. OnPriorInitialize reads the
// arguments, PDF, PPD and print setting, then makes the managers that depend on them;
// OnPosteriorInitialize adds page size, layout and colour once the library can give a printing
// area. Each round stops at its first failure and leaves that step's name in mFailedStep. Managers
// are mostly created first and initialised afterwards, so after a failure a non-null member may
// still be unusable.
template <class T>
OSStatus make_member(std::unique_ptr<T>* member)
{
    member->reset(new (std::nothrow) T());
    return *member ? 0 : -108;
}

bool folder_exists(const char* path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr const char* kLogFolder = "/Library/Caches/Kolva/IJPrinter/pdftokqppage2log";
constexpr const char* kNoFontMarker = "@@";
constexpr size_t kRecentFontCount = 5;

}  // namespace

CPTKPDataManager::CPTKPDataManager() = default;

// The order is written out because automatic destruction would follow the reverse order of
// declaration. The colour manager is terminated first, while the setting, PPD and layout objects
// still exist, and its object is freed later.
CPTKPDataManager::~CPTKPDataManager()
{
    (void)TerminateColorManager();
    mFont.reset();
    mPDFDataManager.reset();
    mSettingManager.reset();
    mSubSettingManager.reset();
    mPrintModeManager.reset();
    mPTKPPPDFile.reset();
    mMachineDataBundle.reset();
    mPageLayoutManager.reset();
    mDebugManager.reset();
    mColorManager.reset();
    mPageInfoManager.reset();
    mCopyInfoManager.reset();
    mPassManager.reset();
}

bool CPTKPDataManager::IsLaunchedDebugger() const
{
    return mDebugManager && mDebugManager->IsLaunchedDebugger();
}

// A missing log folder is no failure: the result is 0 and mDebugManager stays null. When set-up
// fails the manager is dropped, so later steps can take a non-null pointer as a working one.
OSStatus CPTKPDataManager::InitializeDebugManager(int argc, char* const* argv, char* const* envp)
{
    // The facility exists only while the developer has made the log folder.
    if (!folder_exists(kLogFolder)) {
        return 0;
    }
    OSStatus status = make_member(&mDebugManager);
    if (status == 0) {
        status = mDebugManager->OnInitialize(argc, argv, envp);
    }
    if (status != 0) {
        mDebugManager.reset();
    }
    return status;
}

OSStatus CPTKPDataManager::InitializeArgument(int argc, char* const* argv, char* const* envp)
{
    // In a debugger launch the debug manager's count, arguments and environment replace the
    // caller's together. Invalid ones end the step with -50; there is no return to the caller's
    // values.
    if (IsLaunchedDebugger()) {
        if (!mDebugManager->IsValidParameter()) {
            return -50;
        }
        argc = mDebugManager->GetArgumentCount();
        argv = mDebugManager->GetArgument();
        envp = mDebugManager->GetEnviromentVariable();
    }
    return CDataManager::InitializeArgument(argc, argv, envp);
}

OSStatus CPTKPDataManager::InitializePDFDataManager()
{
    OSStatus status = make_member(&mPDFDataManager);
    if (status != 0) {
        return status;
    }
    if ((status = mPDFDataManager->OnInitialize(this)) != 0) {
        return status;
    }
    // The input is saved only in an ordinary launch with a debug manager. A missing buffer or a
    // failed write does not fail the step.
    if (mDebugManager && !IsLaunchedDebugger()) {
        CBuffer* bytes = mPDFDataManager->GetPDFData();
        if (bytes != nullptr && bytes->GetBuffer() != nullptr) {
            job_cf::StRef data(CFDataCreate(kCFAllocatorDefault,
                                            static_cast<const UInt8*>(bytes->GetBuffer()),
                                            static_cast<CFIndex>(bytes->GetSize())));
            if (data.Get() != nullptr) {
                (void)mDebugManager->WritePDFToFile(static_cast<CFDataRef>(data.Get()));
            }
        }
    }
    return 0;
}

const void* CPTKPDataManager::GetPDFDocument() const
{
    return mPDFDataManager ? mPDFDataManager->GetPDFDocument() : nullptr;
}

int32_t CPTKPDataManager::GetNumberOfPages() const
{
    // A positive test count wins over the document. InitializeForTesting with 3 pages and no PDF
    // gives 3; with a PDF it sets the count to 0, so the document decides. With neither, the
    // answer is 1.
    if (mTestPageCount > 0) {
        return mTestPageCount;
    }
    return mPDFDataManager ? mPDFDataManager->GetNumberOfPages() : 1;
}

OSStatus CPTKPDataManager::InitializePPDFile()
{
    OSStatus status = make_member(&mPTKPPPDFile);
    if (status != 0) {
        return status;
    }
    return OpenQueuePPD(mPTKPPPDFile.get());
}

OSStatus CPTKPDataManager::InitializeJobInfoID()
{
    return CKJLJobInfo::GetJobHostID(&mJobHostID);
}

OSStatus CPTKPDataManager::InitializePrintSetting()
{
    OSStatus status = make_member(&mSettingManager);
    if (status != 0) {
        return status;
    }
    if ((status = mSettingManager->OnInitialize(this, nullptr)) != 0) {
        return status;
    }
    if (mDebugManager && !IsLaunchedDebugger()) {
        (void)mDebugManager->WritePrintSettingToFile(mSettingManager->GetPrintSettingRef());
    }
    return 0;
}

OSStatus CPTKPDataManager::InitializePageInfoManager()
{
    OSStatus status = make_member(&mPageInfoManager);
    if (status != 0) {
        return status;
    }
    return mPageInfoManager->OnInitialize(mSettingManager->GetPrintSettingRef(), GetNumberOfPages());
}

OSStatus CPTKPDataManager::InitializeCopyInfoManager()
{
    OSStatus status = make_member(&mCopyInfoManager);
    if (status != 0) {
        return status;
    }
    return mCopyInfoManager->OnInitialize(mSettingManager->GetPrintSettingRef());
}

OSStatus CPTKPDataManager::InitializeResolution()
{
    return mResolution.OnInitialize(mSettingManager.get());
}

OSStatus CPTKPDataManager::InitializeFont()
{
    // The configuration's tables are allocated while it is built: a failure there is an
    // exception, and the job gets no configuration.
    try {
        // make_member would not do here: its nothrow covers only the object's own memory, and a
        // bad_alloc thrown inside the constructor would still escape.
        mFont.reset(new CFont());
    } catch (const std::bad_alloc&) {
        mFont.reset();
    }
    return mFont ? 0 : -108;
}

OSStatus CPTKPDataManager::InitializeMachineDataBundle()
{
    std::string basePath;
    std::string bundleName;
    OSStatus status = mSettingManager->GetData("KVIJDriverBasePath", &basePath);
    if (status == 0) {
        status = mSettingManager->GetData("MachineDataBundleName", &bundleName);
    }
    if (status != 0) {
        return status;
    }
    if ((status = make_member(&mMachineDataBundle)) != 0) {
        return status;
    }
    return mMachineDataBundle->OnInitialize(basePath, bundleName);
}

OSStatus CPTKPDataManager::InitializePassManager()
{
    OSStatus status = make_member(&mPassManager);
    if (status != 0) {
        return status;
    }
    return mPassManager->OnInitialize(mSettingManager.get());
}

OSStatus CPTKPDataManager::InitializePrintModeManager()
{
    OSStatus status = make_member(&mPrintModeManager);
    if (status != 0) {
        return status;
    }
    return mPrintModeManager->OnInitialize(this);
}

OSStatus CPTKPDataManager::InitializeSubPrintSetting()
{
    int32_t outputMethod = 0;
    int32_t commandType = 0;
    OSStatus status = mSettingManager->GetData("PaperOutputMethod", &outputMethod);
    if (status == 0) {
        status = mSettingManager->GetData("CommandType", &commandType);
    }
    if (status != 0) {
        return status;
    }
    // Only command type 8 with output method 1 gets a second setting. Type 8 with method 0, for
    // example, ends here with success, mSubSettingManager stays null and SwitchPrintSetting
    // changes nothing.
    if (commandType != 8 || outputMethod != 1) {
        return 0;
    }
    // A copy, so the two keys set below leave the main setting alone. It is shallow: nested values
    // are shared by both dictionaries and must be replaced, not altered in place.
    job_cf::StRef copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0,
                                                     mSettingManager->GetPrintSettingRef()));
    if (copy.Get() == nullptr) {
        return -50;
    }
    CFMutableDictionaryRef sub = static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.Get()));
    for (const char* key : {"FeedEdge", "ImageDirection"}) {
        job_cf::StRef name(job_cf::make_string(key));
        job_cf::StRef zero(job_cf::make_int32(0));
        if (name.Get() == nullptr || zero.Get() == nullptr) {
            return -50;
        }
        CFDictionarySetValue(sub, name.Get(), zero.Get());
    }
    if ((status = make_member(&mSubSettingManager)) != 0) {
        return status;
    }
    return mSubSettingManager->OnInitialize(this, sub);
}

OSStatus CPTKPDataManager::WriteRecentFontForDriverPref()
{
    std::string preferenceID;
    OSStatus status = FindAttributeString("KVIJPrinterPrefID", &preferenceID);
    if (status != 0) {
        return -50;
    }
    CDriverPreference preference;
    if ((status = preference.OnInitialize(preferenceID.c_str(), nullptr, false, nullptr)) != 0) {
        return status;
    }
    struct FontList {
        const char* option;
        const char* key;
    };
    // Pairs a job option with the preference list its font goes into. Both lists are updated in
    // memory first, so an error in either returns before the single write.
    for (const FontList& entry : {FontList{"KVIJ_TrFN", "CQRVTrRecentFontList"},
                                  FontList{"KVIJ_StFN", "CQRVStRecentFontList"}}) {
        std::string font;
        if ((status = mCUPSOptions.GetStringValue(entry.option, &font)) != 0) {
            return status;
        }
        if ((status = AddFontConfiguredInPreference(preference.GetTypeRef(), entry.key,
                                                    font)) != 0) {
            return status;
        }
    }
    return preference.WritePreferenceToFile();
}

// Keeps a list with the latest font first: an earlier entry of the same name is removed, then the
// name goes in at index 0. With B, A, C stored, font C gives C, B, A. Only the dictionary in
// memory changes; the caller writes the file.
OSStatus CPTKPDataManager::AddFontConfiguredInPreference(CFMutableDictionaryRef preference,
                                                         const char* listKey,
                                                         const std::string& font)
{
    if (preference == nullptr || listKey == nullptr) {
        return -108;
    }
    job_cf::StRef key(job_cf::make_string(listKey));
    job_cf::StRef name(job_cf::make_string(font.c_str()));
    if (key.Get() == nullptr || name.Get() == nullptr) {
        return -50;
    }
    CFTypeRef old = CFDictionaryGetValue(preference, key.Get());
    job_cf::StRef list(job_cf::is_array(old)
                           ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0,
                                                      static_cast<CFArrayRef>(old))
                           : CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (list.Get() == nullptr) {
        return -50;
    }
    CFMutableArrayRef fonts = static_cast<CFMutableArrayRef>(const_cast<void*>(list.Get()));
    for (CFIndex i = 0; i < CFArrayGetCount(fonts); ++i) {
        // The search stops at the first match, since a removal shifts the later entries down by
        // one.
        if (CFEqual(CFArrayGetValueAtIndex(fonts, i), name.Get())) {
            CFArrayRemoveValueAtIndex(fonts, i);
            break;
        }
    }
    // For the marker nothing is inserted, and the stored fonts keep their order.
    if (font != kNoFontMarker) {
        CFArrayInsertValueAtIndex(fonts, 0, name.Get());
    }
    // A call adds at most one name, so one removal holds a list of up to five at its limit. A, B,
    // C, D, E plus a new F makes six, and E at index 5 goes.
    if (static_cast<size_t>(CFArrayGetCount(fonts)) > kRecentFontCount) {
        CFArrayRemoveValueAtIndex(fonts, static_cast<CFIndex>(kRecentFontCount));
    }
    CFDictionarySetValue(preference, key.Get(), fonts);
    return 0;
}

// The steps run in order of dependency. Debug set-up comes first because it can replace the
// arguments, and its failure is ignored. The print setting must exist before the page, copy,
// resolution, machine data, pass and sub setting steps, which use mSettingManager without a null
// check.
OSStatus CPTKPDataManager::OnPriorInitialize(int argc, char* const* argv, char* const* envp)
{
    (void)InitializeDebugManager(argc, argv, envp);
    OSStatus status = 0;
    // Once status is non-zero the remaining steps are skipped, so mFailedStep keeps the first
    // failure. It stores only the pointer, which is why the names are string literals.
    auto run = [&](const char* what, auto&& step) {
        if (status == 0 && (status = step()) != 0) {
            mFailedStep = what;
        }
    };
    run("reading the arguments", [&] { return InitializeArgument(argc, argv, envp); });
    run("reading the PDF input", [&] { return InitializePDFDataManager(); });
    // The PDF step creates this manager, so a failure with the manager present belongs to that
    // step and not to the arguments.
    if (status != 0 && mPDFDataManager && !mPDFDataManager->GetProblem().empty()) {
        // A missing file, an empty input and bytes that are no PDF each get their own line.
        mFailedStepText = std::string(mFailedStep) + ": " + mPDFDataManager->GetProblem();
        mFailedStep = mFailedStepText.c_str();
    }
    run("opening the PPD", [&] { return InitializePPDFile(); });
    run("making the job identifier", [&] { return InitializeJobInfoID(); });
    run("assembling the print setting", [&] { return InitializePrintSetting(); });
    run("sequencing the pages", [&] { return InitializePageInfoManager(); });
    run("counting the copies", [&] { return InitializeCopyInfoManager(); });
    // Has the same name as the earlier PPD step, so mFailedStep alone does not tell the two apart.
    run("opening the PPD", [&] { return InitializePPDInfo(); });
    run("reading the resolution", [&] { return InitializeResolution(); });
    run("finding the supported printer", [&] { return InitializeSupportPrinterList(); });
    run("reading the job options", [&] { return InitializeCUPSPrintingData(); });
    run("configuring the fonts", [&] { return InitializeFont(); });
    run("opening the machine data", [&] { return InitializeMachineDataBundle(); });
    run("reading the passes", [&] { return InitializePassManager(); });
    run("reading the print mode", [&] { return InitializePrintModeManager(); });
    run("making the sub print setting", [&] { return InitializeSubPrintSetting(); });
    // The font history is updated only after every step has succeeded, and a failure to write it
    // does not fail the job.
    if (status == 0) {
        (void)WriteRecentFontForDriverPref();
    }
    return status;
}

OSStatus CPTKPDataManager::InitializePageSize(CPTKPKQPPLibManager* library)
{
    if (library == nullptr) {
        return -108;
    }
    SPrintArea area;
    std::memset(&area, 0, sizeof(area));
    OSStatus status = library->GetPrintArea(&area);
    if (status != 0) {
        return status;
    }
    // The library puts the printing area at offset 32 as top, left, bottom, right.
    double edges[4];
    // Takes bytes 32 to 63 of the area as four doubles. Copying avoids reading them through a
    // pointer of another type. The assignments below depend on this order: edges[0] is the top and
    // edges[3] the right.
    std::memcpy(edges, reinterpret_cast<const uint8_t*>(&area) + 32, sizeof(edges));
    SJobRect rect;
    rect.top = edges[0];
    rect.left = edges[1];
    rect.bottom = edges[2];
    rect.right = edges[3];
    return mPageSize.OnInitialize(this, rect);
}

OSStatus CPTKPDataManager::InitializePageLayoutManager()
{
    OSStatus status = make_member(&mPageLayoutManager);
    if (status != 0) {
        return status;
    }
    return mPageLayoutManager->OnInitialize(this);
}

OSStatus CPTKPDataManager::InitializeColorManager()
{
    OSStatus status = make_member(&mColorManager);
    if (status != 0) {
        return status;
    }
    uint32_t version = 0;
    // The first non-zero result ends the chain and stays in status. The manager is kept even then,
    // so the destructor still terminates it.
    if ((status = mColorManager->OnInitialize(this)) != 0 || (status = mColorManager->Open()) != 0 ||
        (status = mColorManager->Initialize()) != 0 ||
        (status = mColorManager->GetDataVersion(&version)) != 0) {
        return status;
    }
    return mSettingManager->AppendData("ColorManagerDataTableVersion", int64_t(version));
}

// Close is called only after Terminate has succeeded. The object is kept, so the destructor makes
// these calls again after an explicit one.
OSStatus CPTKPDataManager::TerminateColorManager()
{
    if (!mColorManager) {
        return 0;
    }
    OSStatus status = mColorManager->Terminate();
    if (status == 0) {
        status = mColorManager->Close();
    }
    return status;
}

// Must follow a successful OnPriorInitialize, because the colour step stores its table version
// through mSettingManager without a null check.
OSStatus CPTKPDataManager::OnPosteriorInitialize(CPTKPKQPPLibManager* library)
{
    OSStatus status = 0;
    auto run = [&](const char* what, auto&& step) {
        if (status == 0 && (status = step()) != 0) {
            mFailedStep = what;
        }
    };
    run("reading the page size", [&] { return InitializePageSize(library); });
    run("laying out the pages", [&] { return InitializePageLayoutManager(); });
    run("opening the colour manager", [&] { return InitializeColorManager(); });
    return status;
}

OSStatus CPTKPDataManager::GetSlice(int32_t* x, int32_t* y) const
{
    if (x != nullptr) {
        *x = mSliceX;
    }
    if (y != nullptr) {
        *y = mSliceY;
    }
    return 0;
}

OSStatus CPTKPDataManager::GetDrawArea(SJobRect* out) const
{
    if (out != nullptr) {
        *out = mDrawArea;
    }
    return 0;
}

// Swaps the owners of the two settings, so a second call restores the first. Managers already
// initialised from the earlier setting are not initialised again here.
OSStatus CPTKPDataManager::SwitchPrintSetting()
{
    if (mSubSettingManager) {
        std::swap(mSettingManager, mSubSettingManager);
    }
    return 0;
}

OSStatus CPTKPDataManager::GetJobInfoID(std::string* out) const
{
    if (out == nullptr) {
        return -108;
    }
    *out = mJobHostID;
    return 0;
}

OSStatus CPTKPDataManager::GetDeviceID(std::string* out) const
{
    return mPPDFile.GetDeviceID(out);
}

// No length is passed, so bytes must point to at least 256 readable bytes. The buffer is allocated
// on the first call and overwritten in place by later ones.
OSStatus CPTKPDataManager::SetPrinterStatus(const void* bytes)
{
    if (bytes == nullptr) {
        return -108;
    }
    if (!mPrinterStatus) {
        mPrinterStatus.reset(new (std::nothrow) uint8_t[256]);
        if (!mPrinterStatus) {
            return -108;
        }
    }
    std::memcpy(mPrinterStatus.get(), bytes, 256);
    return 0;
}

// Builds a reduced set of managers from a given print setting, in the same relative order as
// OnPriorInitialize. Arguments, PPD, job identifier, supported printer, job options and machine
// data are left out, so nothing from those steps is available.
OSStatus CPTKPDataManager::InitializeForTesting(CFDictionaryRef printSetting, int32_t pages,
                                                const void* pdf, size_t length)
{
    mTestPageCount = pages;
    OSStatus status = 0;
    if (pdf != nullptr) {
        mTestPageCount = 0;
        if ((status = make_member(&mPDFDataManager)) != 0 ||
            (status = mPDFDataManager->ReadFromBytes(pdf, length)) != 0 ||
            (status = mPDFDataManager->MakeDocument()) != 0) {
            return status;
        }
    }
    status = make_member(&mSettingManager);
    if (status == 0) status = mSettingManager->OnInitialize(this, printSetting);
    if (status == 0) status = InitializePageInfoManager();
    if (status == 0) status = InitializeCopyInfoManager();
    if (status == 0) status = InitializeResolution();
    if (status == 0) status = InitializeFont();
    if (status == 0) status = InitializePassManager();
    if (status == 0) status = InitializePrintModeManager();
    if (status == 0) status = InitializeSubPrintSetting();
    return status;
}

// Writes the low 32 bits of the time as eight hex digits and adds sixteen zeros, 24 characters in
// all: 0x123456789 gives 23456789 and the zeros. These bits repeat after about 71.6 minutes, so
// the value is not unique for all time.
std::string CKJLJobInfo::FormatJobHostID(uint64_t microseconds)
{
    uint32_t value = static_cast<uint32_t>(microseconds);
    // Zero is replaced so that the identifier cannot consist of zeros alone.
    if (value == 0) {
        value = 0xFFFFFFFFu;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%08X0000000000000000", value);
    return text;
}

OSStatus CKJLJobInfo::GetJobHostID(std::string* out)
{
    if (out == nullptr) {
        return -108;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    *out = FormatJobHostID(uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec));
    return 0;
}

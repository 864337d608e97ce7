/*
 * Builds the job and page records that start the IMMD library, from the print settings, the
 * resolution and the page size, and keeps the main context. OnInitialize comes first, because the
 * later methods reach the settings through the data manager it stores. Init opens the context that
 * End or the destructor closes, while InitContext opens a separate one of a given size and hands
 * it to the caller. The output device travels as the address of a pointer cell, not as the device
 * itself.
 */
#include "CPTKPIMMDManager.h"

#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageSize.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"

#include <cstring>

// Covers only the context from Init; those made by InitContext are not tracked here.
CPTKPIMMDManager::~CPTKPIMMDManager()
{
    if (mContext != 0) {
        End();
    }
}

OSStatus CPTKPIMMDManager::OnInitialize(CPTKPDataManager* data, CPTKPProxyManager*,
                                        CPTKPKQPPLibManager*, COutputDev* device)
{
    mDataManager = data;
    mOutputDev = device;
    return InitializeIMMD();
}

OSStatus CPTKPIMMDManager::InitializeIMMD()
{
    if (mDataManager == nullptr || mDataManager->GetSettingManager() == nullptr) {
        return -108;
    }
    int32_t commandType = 0;
    OSStatus status = mDataManager->GetSettingManager()->GetData("CommandType", &commandType);
    if (status != 0) {
        return status;
    }
    ImmdInfoParam info{};
    info.first = 1;
    // Type 8 sets this to 1 and passes 1 as the third argument below; type 5 gives 0 and 0. Other
    // types give 0 and 1 and are turned away only later, when the job record is built.
    info.second = commandType == 8 ? 1 : 0;
    return CIMMDAccess::InitializeParamter(mDataManager, 1, commandType == 5 ? 0 : 1, 0, &info);
}

OSStatus CPTKPIMMDManager::SetOutputDev(COutputDev* device)
{
    if (device == nullptr) {
        return -108;
    }
    mOutputDev = device;
    return 0;
}

OSStatus CPTKPIMMDManager::GetInitRecords(IMMDOutputProc callback, JobInfo* job, PageInfo* page)
{
    OSStatus status = GetJobInfo(callback, job);
    if (status != 0) {
        return status;
    }
    status = GetPageInfo(page);
    if (status != 0) {
        return status;
    }
    // Testing the entry point here lets both callers use IMMD_Init without a check of their own.
    return mEntries.Init != nullptr ? 0 : -50;
}

OSStatus CPTKPIMMDManager::Init(IMMDOutputProc callback)
{
    JobInfo job;
    PageInfo page;
    const OSStatus status = GetInitRecords(callback, &job, &page);
    if (status != 0) {
        return status;
    }
    const IMMDContext context = IMMD_Init(&job, &page);
    if (context == 0) {
        return -50;
    }
    // Stored only once it is known to be nonzero, so a failed start leaves mContext as it was.
    mContext = context;
    return 0;
}

OSStatus CPTKPIMMDManager::InitContext(IMMDOutputProc callback, COutputDev** cell, int32_t width,
                                       int32_t height, IMMDContext* context)
{
    if (cell == nullptr || context == nullptr || width <= 0 || height <= 0) {
        return -50;
    }
    *context = 0;
    // The caller's context is already 0 here, so a failure below leaves it 0; arguments refused
    // above leave it untouched.
    JobInfo job;
    PageInfo page;
    const OSStatus status = GetInitRecords(callback, &job, &page);
    if (status != 0) {
        return status;
    }
    // Replaces the word for mContextCell that GetJobInfo put in, so output for this context goes
    // by the caller's cell, which must outlive its use. The extents are replaced too, but the band
    // height stays that of the settings.
    job.outputContext = reinterpret_cast<unsigned long>(cell);
    page.xExtent = width;
    page.yExtent = height;
    *context = IMMD_Init(&job, &page);
    return *context != 0 ? 0 : -50;
}

OSStatus CPTKPIMMDManager::End()
{
    if (mContext != 0) {
        (void)IMMD_End(mContext);
        // Clearing the handle makes a second End, or the destructor after it, do nothing.
        mContext = 0;
    }
    return 0;
}

OSStatus CPTKPIMMDManager::GetIMMDContext(unsigned long* word)
{
    if (word == nullptr) {
        return -108;
    }
    // The cell is a member so that its address stays valid after the return. It is refreshed only
    // here, so a device given to SetOutputDev reaches it with the next job record.
    mContextCell = mOutputDev;
    *word = reinterpret_cast<unsigned long>(&mContextCell);
    return 0;
}

OSStatus CPTKPIMMDManager::GetIMMDPrintMode(uint32_t* mode)
{
    int32_t commandType = 0;
    OSStatus status = mDataManager->GetSettingManager()->GetData("CommandType", &commandType);
    if (status != 0) {
        return status;
    }
    if (commandType == 5) {
        *mode = 2;
    } else if (commandType == 8) {
        *mode = 3;
    } else {
        return -50;
    }
    return 0;
}

OSStatus CPTKPIMMDManager::GetCapabilities(unsigned int* flags)
{
    int32_t commandType = 0;
    OSStatus status = mDataManager->GetSettingManager()->GetData("CommandType", &commandType);
    if (status != 0) {
        return status;
    }
    // The alternative back end draws the same IMMD calls: it gets the page device's word.
    if (commandType != 8 && commandType != 5) {
        return -50;
    }
    return GetKQPPageS04Capabilities(flags);
}

OSStatus CPTKPIMMDManager::GetKQPPageS04Capabilities(unsigned int* flags)
{
    int32_t h = 0;
    int32_t v = 0;
    OSStatus status = mDataManager->GetResolution()->GetInputResolution(&h, &v);
    if (status != 0) {
        return status;
    }
    int32_t color = 0;
    status = mDataManager->GetSettingManager()->GetData("ColorID", &color);
    if (status != 0) {
        return status;
    }
    // The two words differ only in 0x200000, set for colour at 600 by 600. Colour at that
    // resolution with LineAsGraphic 0 ends as 0x386B7F; grey with LineAsGraphic 1 stays 0x106B7F.
    unsigned int value = color != 0 && h == 600 && v == 600 ? 0x306B7F : 0x106B7F;
    int32_t lineAsGraphic = 0;
    status = mDataManager->GetSettingManager()->GetData("LineAsGraphic", &lineAsGraphic);
    if (status != 0) {
        return status;
    }
    if (lineAsGraphic == 0) {
        value |= 0x80000;
    }
    *flags = value;
    return 0;
}

OSStatus CPTKPIMMDManager::GetJobInfo(IMMDOutputProc callback, JobInfo* out)
{
    if (out == nullptr) {
        return -108;
    }
    // Filled in a local copy and handed over at the end, so a failure part-way leaves the caller's
    // record unchanged.
    JobInfo job;
    std::memset(&job, 0, sizeof job);
    int32_t h = 0;
    OSStatus status = mDataManager->GetResolution()->GetInputResolution(&h, nullptr);
    if (status != 0) {
        return status;
    }
    // Only the horizontal resolution is asked for, and the field holds 16 bits, so values up to
    // 65535 fit.
    job.resolution = uint16_t(h);
    if ((status = GetCapabilities(&job.capabilities)) != 0) {
        return status;
    }
    job.outputProc = callback;
    // A lock-free atomic byte has the layout of a plain one; the library only reads it.
    job.cancelFlag = reinterpret_cast<const volatile uint8_t*>(&gIsAbort);
    unsigned long word = 0;
    if ((status = GetIMMDContext(&word)) != 0) {
        return status;
    }
    job.outputContext = word;
    if ((status = GetIMMDPrintMode(&job.printMode)) != 0) {
        return status;
    }
    std::memcpy(out, &job, sizeof job);
    return 0;
}

OSStatus CPTKPIMMDManager::GetPageInfo(PageInfo* out)
{
    if (out == nullptr) {
        return -108;
    }
    int32_t band = 0;
    OSStatus status = mDataManager->GetSettingManager()->GetData("RasterBandHeight", &band);
    if (status != 0) {
        return status;
    }
    // Written after the one step that can fail, so an error leaves the caller's page record
    // untouched.
    out->xExtent = mDataManager->GetPageSize()->GetPrintingAreaWidth(1);
    out->yExtent = mDataManager->GetPageSize()->GetPrintingAreaHeight(1);
    out->bandHeight = band;
    return 0;
}

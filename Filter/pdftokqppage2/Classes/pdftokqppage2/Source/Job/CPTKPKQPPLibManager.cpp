/*
 * Drives the encoder library by sending it numbered messages, each with a record that begins with
 * a size, version and handle. OnInitialize obtains the handle that later messages carry;
 * InitializeJob passes the print settings and the I/O procedures through which the library reaches
 * the printer link. Pages then run from StartPage through the raster calls to EndPage, and
 * TerminateJob closes the job. This order is left to the caller and is not checked here. The
 * raster records are members reused from call to call.
 */
#include "CPTKPKQPPLibManager.h"

#include "CPTKPDataManager.h"
#include "CPTKPIOManager.h"
#include "CSettingManager.h"

#include <cstring>

namespace {

// The I/O procedures are embedded by value: 16 bytes of header, 8 of pointer and 40 of zeros put
// them at 64, and their 48 bytes plus 8 and 32 more give 152.
struct SKQPPLibStartJob {
    SKQPPLibHeader header;
    CFDictionaryRef printSetting;
    uint8_t zero1[40];
    SIOProcs procs;
    uint64_t zero2;
    uint8_t zero3[32];
};
static_assert(offsetof(SKQPPLibStartJob, printSetting) == 16);
static_assert(offsetof(SKQPPLibStartJob, procs) == 64);
static_assert(sizeof(SKQPPLibStartJob) == 152);

struct SKQPPLibStartPage {
    SKQPPLibHeader header;
    void* pageBlock;  // a zero-filled block of 136 bytes, not read back
    uint64_t zero1;
    uint64_t zero2;
    CFDictionaryRef pageDictionary;
};
static_assert(offsetof(SKQPPLibStartPage, pageDictionary) == 40);
static_assert(sizeof(SKQPPLibStartPage) == 48);

struct SKQPPLibPrintArea {
    SKQPPLibHeader header;
    CFDictionaryRef printSetting;
    SPrintArea area;
};
static_assert(offsetof(SKQPPLibPrintArea, area) == 24);
static_assert(sizeof(SKQPPLibPrintArea) == 160);

constexpr uint32_t kVersion = 0x10000;

// Clears the reserved fields and padding as well, then takes the size from the record's own type.
// Call it before filling any field, since it wipes the whole record.
template <class Record>
void prepare(Record* record, uint32_t version, uint64_t handle)
{
    std::memset(record, 0, sizeof *record);
    record->header.size = sizeof *record;
    record->header.version = version;
    record->header.handle = handle;
}

}  // namespace

// A zero handle means that initialization never completed, so there is nothing to dispose of. The
// framework member is still alive while this body runs.
CPTKPKQPPLibManager::~CPTKPKQPPLibManager()
{
    if (mHandle != 0) {
        (void)SendHeaderOnly(kDispose, kVersion);
    }
}

// The library writes the new handle into the same header that carried the request. mRaster is
// prepared only afterwards, because it keeps that handle for all later raster calls.
OSStatus CPTKPKQPPLibManager::OnInitialize(CPTKPDataManager* dataManager, CPTKPIOManager* ioManager,
                                           uint8_t* flag)
{
    mDataManager = dataManager;
    mIOManager = ioManager;
    mFlag = flag;
    OSStatus status = mFramework.OnInitialize(dataManager);
    if (status != 0) {
        return status;
    }
    SKQPPLibHeader initialize{};
    initialize.size = sizeof initialize;
    initialize.version = kVersion;
    status = mFramework.SendMessageToKQPPLib(kInitialize, &initialize, nullptr);
    if (status != 0) {
        return status;
    }
    mHandle = initialize.handle;
    prepare(&mRaster, kVersion, mHandle);
    return 0;
}

CFDictionaryRef CPTKPKQPPLibManager::CurrentPrintSetting() const
{
    CSettingManager* setting = mDataManager != nullptr ? mDataManager->GetSettingManager() : nullptr;
    return setting != nullptr ? setting->GetPrintSettingRef() : nullptr;
}

OSStatus CPTKPKQPPLibManager::SendHeaderOnly(int32_t message, uint32_t version)
{
    SKQPPLibHeader header{};
    header.size = sizeof header;
    header.version = version;
    header.handle = mHandle;
    return mFramework.SendMessageToKQPPLib(message, &header, nullptr);
}

// If the I/O procedures cannot be obtained, the start message is not sent at all.
OSStatus CPTKPKQPPLibManager::InitializeJob()
{
    if (mIOManager == nullptr) {
        return -108;
    }
    SKQPPLibStartJob record;
    prepare(&record, 0x10001, mHandle);
    OSStatus status = mIOManager->GetIOProcs(&record.procs);
    if (status != 0) {
        return status;
    }
    record.printSetting = CurrentPrintSetting();
    return mFramework.SendMessageToKQPPLib(kStartJob, &record, nullptr);
}

OSStatus CPTKPKQPPLibManager::StartPage(CFDictionaryRef pageDictionary)
{
    // Lives on the stack, so the pointer to it is valid only during the send.
    uint8_t pageBlock[136] = {};
    SKQPPLibStartPage record;
    prepare(&record, 0x10003, mHandle);
    record.pageBlock = pageBlock;
    record.pageDictionary = pageDictionary;
    return mFramework.SendMessageToKQPPLib(kStartPage, &record, nullptr);
}

// Sets the version and the per-call fields only; size and handle are still those from
// OnInitialize, which must therefore have succeeded.
OSStatus CPTKPKQPPLibManager::WriteRasterData(const void* data, uint32_t band, int32_t plane,
                                              uint32_t firstLine, uint32_t width, uint32_t lines,
                                              uint32_t pixelCount)
{
    mRaster.header.version = 0x10001;
    mRaster.data = data;
    mRaster.pixelCount = pixelCount;
    mRaster.lines = lines;
    mRaster.width = width;
    mRaster.firstLine = firstLine;
    mRaster.plane = plane;
    mRaster.band = band;
    return mFramework.SendMessageToKQPPLib(kRaster, &mRaster, nullptr);
}

// Fills the whole header each time, since OnInitialize does not prepare mRows. In flags, repeat is
// bit 0 and first is bit 1, so both together give 3.
OSStatus CPTKPKQPPLibManager::WriteRasterRows(int32_t plane, uint32_t width, uint32_t rows,
                                              const void* data, bool repeat, bool first)
{
    mRows.header.size = sizeof mRows;
    mRows.header.version = 0x10001;
    mRows.header.handle = mHandle;
    mRows.data = data;
    mRows.rows = rows;
    mRows.width = width;
    mRows.plane = plane;
    mRows.flags = (repeat ? 1u : 0u) | (first ? 2u : 0u);
    return mFramework.SendMessageToKQPPLib(kRasterRows, &mRows, nullptr);
}

OSStatus CPTKPKQPPLibManager::WriteRasterFromRows(uint32_t band, int32_t plane,
                                                  uint32_t firstLine, uint32_t width,
                                                  uint32_t lines, uint32_t pixelCount)
{
    mRaster.header.version = 0x10001;
    // The record is shared with WriteRasterData, so without this the pointer from an earlier band
    // would be sent again.
    mRaster.data = nullptr;
    mRaster.pixelCount = pixelCount;
    mRaster.lines = lines;
    mRaster.width = width;
    mRaster.firstLine = firstLine;
    mRaster.plane = plane;
    mRaster.band = band;
    return mFramework.SendMessageToKQPPLib(kRasterFromRows, &mRaster, nullptr);
}

OSStatus CPTKPKQPPLibManager::EndPage()
{
    return SendHeaderOnly(kEndPage, kVersion);
}

OSStatus CPTKPKQPPLibManager::TerminateJob()
{
    return SendHeaderOnly(kEndJob, kVersion);
}

OSStatus CPTKPKQPPLibManager::CancelJob()
{
    return SendHeaderOnly(kCancel, kVersion);
}

OSStatus CPTKPKQPPLibManager::GetPrintArea(SPrintArea* out)
{
    if (out == nullptr) {
        return -108;
    }
    SKQPPLibPrintArea record;
    prepare(&record, kVersion, mHandle);
    record.printSetting = CurrentPrintSetting();
    OSStatus status = mFramework.SendMessageToKQPPLib(kPrintArea, &record, nullptr);
    // On failure the caller's structure keeps its previous contents.
    if (status == 0) {
        std::memcpy(out, &record.area, sizeof *out);
    }
    return status;
}

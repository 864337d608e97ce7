// The message protocol to the page-language encoder library. Every message is a record that
// starts with the same 16-byte header, zero-filled before its fields are set; pointers in a
// record are valid only during the call. Message 8 (cancel) may be sent at any time after
// message 1; the raster record is written only by message 7.
#pragma once

#include "CPTKPKQPPLibFramework.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

class CPTKPDataManager;
class CPTKPIOManager;

// The library's reply to message 12; only the printing area at offset 32 is read.
struct SPrintArea {
    uint8_t reserved1[32];
    double top;  // the printing area in dots of the input resolution
    double left;
    double bottom;
    double right;
    uint8_t reserved2[72];
};
static_assert(sizeof(SPrintArea) == 136);
static_assert(offsetof(SPrintArea, top) == 32);

struct SKQPPLibHeader {
    uint32_t size;
    uint32_t version;
    uint64_t handle;
};
static_assert(sizeof(SKQPPLibHeader) == 16);

struct SKQPPLibRaster {
    SKQPPLibHeader header;
    const void* data;     // null for an empty plane
    uint32_t pixelCount;  // lines times width; 0 for an empty plane
    uint32_t lines;
    uint32_t width;       // pixels
    uint32_t zero1;
    uint32_t firstLine;   // of the band on the page
    uint8_t zero2[12];
    int32_t plane;        // -1 RGBX, 0 C, 1 M, 2 Y, 3 K, 4 object kind
    uint32_t band;
};
static_assert(offsetof(SKQPPLibRaster, pixelCount) == 24);
static_assert(offsetof(SKQPPLibRaster, firstLine) == 40);
static_assert(offsetof(SKQPPLibRaster, plane) == 56);
static_assert(offsetof(SKQPPLibRaster, band) == 60);
static_assert(sizeof(SKQPPLibRaster) == 64);

// Rows of one plane, packed by the library as they come, for the raster record that
// message 14 then writes with the fields of a raster message.
struct SKQPPLibRasterRows {
    SKQPPLibHeader header;
    const void* data;  // the rows, or one element repeated over them
    uint32_t rows;
    uint32_t width;    // pixels
    int32_t plane;
    uint32_t flags;    // 1: `data` is one element, repeated over the rows; 2: a new record
};
static_assert(offsetof(SKQPPLibRasterRows, rows) == 24);
static_assert(offsetof(SKQPPLibRasterRows, plane) == 32);
static_assert(sizeof(SKQPPLibRasterRows) == 40);

class CPTKPKQPPLibManager {
public:
    enum EMessage : int32_t {
        kInitialize = 1,
        kDispose = 2,
        kStartJob = 3,
        kEndJob = 4,
        kStartPage = 5,
        kEndPage = 6,
        kRaster = 7,
        kCancel = 8,
        kPrintArea = 12,
        kRasterRows = 13,
        kRasterFromRows = 14,
    };

    CPTKPKQPPLibManager() = default;
    // Disposes of the library session when message 1 succeeded; the result is ignored.
    virtual ~CPTKPKQPPLibManager();
    CPTKPKQPPLibManager(const CPTKPKQPPLibManager&) = delete;
    CPTKPKQPPLibManager& operator=(const CPTKPKQPPLibManager&) = delete;

    // Keeps the three pointers (not owned), binds the library and opens a session (message 1).
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CPTKPIOManager* ioManager,
                                        uint8_t* flag);
    [[nodiscard]] OSStatus InitializeJob();
    [[nodiscard]] OSStatus StartPage(CFDictionaryRef pageDictionary);
    [[nodiscard]] OSStatus WriteRasterData(const void* data, uint32_t band, int32_t plane,
                                           uint32_t firstLine, uint32_t width, uint32_t lines,
                                           uint32_t pixelCount);
    // A plane's rows while they are in cache (message 13): `rows` rows of `data`, or with
    // `repeat` that one element over all of them; `first` begins the plane's record, which
    // message 14 then writes.
    [[nodiscard]] OSStatus WriteRasterRows(int32_t plane, uint32_t width, uint32_t rows,
                                           const void* data, bool repeat, bool first);
    [[nodiscard]] OSStatus WriteRasterFromRows(uint32_t band, int32_t plane, uint32_t firstLine,
                                               uint32_t width, uint32_t lines,
                                               uint32_t pixelCount);
    [[nodiscard]] OSStatus EndPage();
    [[nodiscard]] OSStatus TerminateJob();
    OSStatus CancelJob();
    [[nodiscard]] OSStatus GetPrintArea(SPrintArea* out);

    uint64_t GetHandle() const { return mHandle; }

private:
    OSStatus SendHeaderOnly(int32_t message, uint32_t version);
    CFDictionaryRef CurrentPrintSetting() const;

    uint64_t mHandle = 0;
    CPTKPKQPPLibFramework mFramework;
    SKQPPLibRaster mRaster{};
    SKQPPLibRasterRows mRows{};
    CPTKPDataManager* mDataManager = nullptr;
    CPTKPIOManager* mIOManager = nullptr;
    uint8_t* mFlag = nullptr;
};

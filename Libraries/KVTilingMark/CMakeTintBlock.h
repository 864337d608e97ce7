// The tint-block engine: screens a grey mask picture and a tiled grey camouflage picture into a
// 1-bit image with the current ticket's tables. One engine exists at a time (gCMakeTintBlock);
// it is made by init_TintBlock and destroyed by free_TintBlock, and it owns its rings and
// buffers (through its C_os_memory) but never the caller's output buffer.
//
// Memory stays at three bands: the mask and the screened pixels live in rings of 3 Ly rows, the
// newest band being read while the cells of the band above it are screened and the oldest band,
// which no later cell reaches, being handed out.
#ifndef KV_CMAKE_TINT_BLOCK_H
#define KV_CMAKE_TINT_BLOCK_H

#include "KVTilingMark.h"

#include <cstdint>

// Counts what it hands out; os_free resets the count.
class C_os_memory {
public:
    virtual ~C_os_memory() = default;
    void* os_malloc(size_t size);
    void os_free(void* block);
    void os_memset(void* block, int value, size_t length);
    uint64_t getMemorySize() const { return mCount; }

private:
    uint64_t mCount = 0;
};

class CMakeTintBlock {
public:
    CMakeTintBlock();
    virtual ~CMakeTintBlock();

    // 0 or the first failing step's code; a failed engine can still be destroyed.
    int32_t InitTintBlock(const _t_TBConfig* config, const _t_TBcallbackFunctions* callbacks);
    uint32_t GetImageInfo(_t_TBinfo* info) const;
    int32_t Run(void* buffer);
    int32_t Start();
    uint32_t GetImageSize() const { return mProducedBytes; }
    uint64_t GetMemorySize() const { return mMemory.getMemorySize(); }

private:
    void SetDataLevel(uint8_t dataLevel);
    void checkDhither_Matrix();
    void include_back_layer();
    int32_t AAM_HT();
    void ReadMaskBand(uint32_t top);
    void FillMaskBand();
    void SetRowLookups();
    void ScreenOriginRow(int64_t y0);
    void ScreenCellMode0(int64_t coreX, int64_t coreY);
    void ScreenCellMode1(int64_t coreX, int64_t coreY);
    int32_t Write_Out_Buffer(uint32_t firstRow, uint32_t rows);
    void RotateRings();
    void writeCompressData();

    // Pixel access in output coordinates within the three ring bands (ring row 0 is output row
    // mRingTop).
    uint8_t& Out(int64_t x, int64_t y) { return mOutRing[y - mRingTop][x + mRingX]; }
    uint8_t Mask(int64_t x, int64_t y) const { return mMaskRing[y - mRingTop][x + mRingX]; }
    uint8_t Grey(int64_t x, int64_t y) const
    {
        return mGreyRow[y - mRingTop][mGreyCol[x + mRingX]];
    }
    int32_t Low(int64_t x, int64_t y) const
    {
        return mLowRow[y - mRingTop][mLowCol[x + mRingX]];
    }
    // Anywhere, also outside the rings.
    int32_t LowAt(int64_t x, int64_t y) const;
    uint8_t High(int64_t x, int64_t y) const
    {
        return mHighRow[y - mRingTop][mHighCol[x + mRingX]];
    }

    uint32_t mWidth = 0, mHeight = 0;  // output W, H
    uint32_t maskWidth = 0, maskHeight = 0;
    uint32_t backWidth = 0, backHeight = 0;  // period of the tiled camouflage
    uint32_t camouflageWidth = 0, camouflageHeight = 0;
    uint8_t maskReverse = 0, inkIndex = 0;
    double mLevel = 0;
    uint8_t screeningMode = 0, outputFlags = 0, exactSize = 0;
    uint32_t mMaskOffsetX = 0, mMaskOffsetY = 0;
    uint32_t mRingX = 0;          // ring column of output column 0: 2 Lx
    uint32_t mCellColumnEnd = 0;  // ceil(W / Lx) Lx + 3 Lx
    uint32_t mRingColumns = 0;    // ceil(W / Lx) Lx + 4 Lx
    uint32_t mShiftX = 0, mShiftY = 0;
    uint32_t mLx = 0, mLy = 0;
    uint8_t mFill = 255;
    int64_t mRingTop = 0;  // output row of ring row 0

    uint8_t** mMaskRing = nullptr;  // 3 Ly rows
    uint8_t** mOutRing = nullptr;   // 3 Ly rows
    const uint8_t** mGreyRow = nullptr;   // per ring row: the camouflage grey row it samples
    const int32_t** mLowRow = nullptr;    // per ring row: its Low matrix row
    const uint8_t** mHighRow = nullptr;   // per ring row: its High matrix row
    uint32_t* mGreyCol = nullptr;   // per ring column: the camouflage column it samples
    uint32_t* mLowCol = nullptr;    // per ring column: x mod Lx
    uint32_t* mHighCol = nullptr;   // per ring column: (x + 2 Lx) mod Hx
    uint8_t* mGrey = nullptr;       // the camouflage as greys 0..254, camouflageWidth a row
    uint8_t* mPacked = nullptr;
    uint8_t* mCompressed = nullptr;
    bool mPackedOwned = false, mCompressedOwned = false;

    C_os_memory mMemory;
    _t_TBcallbackFunctions mCallbacks = {};
    uint32_t imageBytes = 0, mProducedBytes = 0, rowBytes = 0;
    int32_t mInitStatus = kTBBadConfig;  // what a run reports while init has not succeeded
};

extern CMakeTintBlock* gCMakeTintBlock;

#endif

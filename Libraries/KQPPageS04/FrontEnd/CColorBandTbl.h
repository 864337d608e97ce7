// One band's table: its display list, the pending span, run and rectangle sets of the drawing
// call in progress, the state entries last emitted (so that a state entry is made only where the
// band's paint changes), and the chain of buffers that must live as long as its display list.
// The renderer owns one table per band; IMMDPcodeFreeBlock and DisposeBuffers empty it at page end.
#pragma once

#include "FrontEnd/CPcode.h"

#include <cstdint>

// A block of deferred-free buffer pairs.
struct _DBufBlock {
    _DBufBlock* next;
    int32_t capacity;   // pairs: 16, or 8 when memory is short
    int32_t used;
    void* pairs[1][2];  // capacity pairs follow
};

class CBandTbl : public CIMMDObject {
public:
    virtual ~CBandTbl() = default;
    virtual void InitBandTbl(int firstRow) = 0;
};

class CColorBandTbl : public CBandTbl {
public:
    CColorBandTbl() = default;
    ~CColorBandTbl() override;
    CColorBandTbl(const CColorBandTbl&) = delete;
    CColorBandTbl& operator=(const CColorBandTbl&) = delete;

    void InitBandTbl(int firstRow) override;
    [[nodiscard]] virtual uint16_t NewPcodeManager(unsigned short band, device* dev);
    [[nodiscard]] virtual uint16_t PcodeControl(device* dev);
    [[nodiscard]] virtual uint16_t SetPcodeSrcColor(device* dev);
    [[nodiscard]] virtual uint16_t SetPcodeMaskControl(device* dev);
    virtual void CheckPSEUDO(device* dev);

    void IMMDPcodeFreeBlock();
    void DisposeBuffers();
    [[nodiscard]] uint16_t ConstructList(void* first, void* second);
    void** GetDBufTbl();
    [[nodiscard]] uint16_t NewBufBlock();

    [[nodiscard]] uint16_t SecureRaster(device* dev);
    [[nodiscard]] uint16_t SecureVRaster(device* dev);
    [[nodiscard]] uint16_t SecureRect(device* dev);
    [[nodiscard]] uint16_t FlushLset(device* dev);
    [[nodiscard]] uint16_t FlushVset(device* dev);
    [[nodiscard]] uint16_t FlushRectset(device* dev);
    [[nodiscard]] uint16_t FlushCMPLset(unsigned char firstRow, PcodeCMPLsetData* pairs,
                                        short count, device* dev);
    [[nodiscard]] uint16_t CheckVset(device* dev);

    // Image state sequences (the image emitters make the entry themselves).
    [[nodiscard]] uint16_t PcodeControlImage(device* dev);
    [[nodiscard]] uint16_t PcodeControlScaleImage(int phaseX, int phaseY, device* dev);
    // State sequences that also make their entry: 1-bit image pieces and bitmap pieces.
    [[nodiscard]] uint16_t PcodeControlMaskImage(int bitOffset, PcodeSetsBBA* position, void* data,
                                                 unsigned short width, unsigned char rows,
                                                 unsigned short srcWidth, unsigned char srcRows,
                                                 unsigned short rowBytes, device* dev);
    [[nodiscard]] uint16_t PcodeControlScaleMaskImage(int phaseX, int phaseY, int bitOffset,
                                                      PcodeSetsBBA* position, int srcX, int srcY,
                                                      int width, int rows, void* data,
                                                      int rowBytes, int imageWidth,
                                                      int imageHeight, int stepX, int stepY,
                                                      device* dev);
    [[nodiscard]] uint16_t PcodeControlBitmap(unsigned short bitOffset, PcodeSetsBBA* position,
                                              void* data, unsigned short width,
                                              unsigned char rows, unsigned short srcWidth,
                                              unsigned char srcRows, unsigned short rowBytes,
                                              device* dev, PcodeInkRows ink = {});

    CPcodeManager* displayList = nullptr;
    uint32_t lastLogicalFunc = kDefaultLogicalFunc;
    _DBufBlock* bufferBlocks = nullptr;
    PcodeLsetBuffer* pendingSpans = nullptr;
    PcodeVsetBuffer* pendingRuns = nullptr;
    PcodeRectsetBuffer* pendingRects = nullptr;
    uint8_t lastPatternBackground = 1;
    uint8_t lastSourceBackground = 1;
    int32_t firstRow = 0;
    IMMDColor lastSourceFG{0, 0, 0, 0};
    IMMDColor lastSourceBG{255, 255, 255, 0};
    IMMDColor lastPatternFG{0, 0, 0, 0};
    IMMDColor lastPatternBG{255, 255, 255, 0};
    uint32_t lastPattern = 0;
    int32_t lastIndexTable = -1;
    uint8_t blackWhiteOnly = 1;
    int32_t lastOffsetX = 0;
    int32_t lastOffsetY = 0;
    uint32_t lastByteMask = 0;
    uint8_t lastAlphaMode = 0;
    uint8_t lastConstAlpha = 0xFF;
    CTableAlpha lastPatternKeyTable{};
    CTableAlpha lastSourceKeyTable{};
    IMMDColor lastSourceFGA{0, 0, 0, 0};
    IMMDColor lastSourceBGA{255, 255, 255, 0};
    IMMDColor lastPatternFGA{0, 0, 0, 0};
    IMMDColor lastPatternBGA{255, 255, 255, 0};

private:
    [[nodiscard]] uint16_t MakeSourceKeyTable(device* dev);
    [[nodiscard]] uint16_t MakeByteMask(uint32_t bitOffset);
};

// Band and row of a page row; the table of band b starts at row b * bandHeight.
CColorBandTbl* BandTableOf(device* dev, int32_t band);

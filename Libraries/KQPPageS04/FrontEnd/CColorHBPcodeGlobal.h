// The renderer: owns the band tables of the current page and the one band raster that every
// band of every page is replayed into. Made by IMMDInit, destroyed by IMMDEnd.
#pragma once

#include "FrontEnd/CColorBandTbl.h"
#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>

class CGBand;

class CColorHBPcodeGlobal : public CIMMDObject {
public:
    CColorHBPcodeGlobal() = default;
    virtual ~CColorHBPcodeGlobal();
    CColorHBPcodeGlobal(const CColorHBPcodeGlobal&) = delete;
    CColorHBPcodeGlobal& operator=(const CColorHBPcodeGlobal&) = delete;

    // Destroys the old tables (with their lists and buffers) and makes count new ones.
    [[nodiscard]] virtual uint16_t InitBandTbl(int count);
    virtual CColorBandTbl* GetBandTbl(unsigned short band);

    [[nodiscard]] uint16_t InitPcodeGlobal(int32_t width, int32_t height, int32_t bandHeight,
                                           int32_t bandCount, IMMDOutputProc proc,
                                           uint64_t outputContext, uint32_t flags,
                                           uint32_t printMode);
    [[nodiscard]] uint16_t InitSpreadBand(int32_t width, int32_t lines, IMMDPageSpace space,
                                          uint32_t pageMode);
    void IMMDPcodeColorAttribute(const uint8_t* tagBytes, int count);
    void IMMDPcodeSetQuantization(uint16_t resolution);
    // Installs the layer in the band raster in place of the old one, which is destroyed.
    [[nodiscard]] uint16_t IMMDPcodeSetBandLayer(IMMDImage* image, IMMDColor* colours,
                                                 unsigned char mode, unsigned char threshold);
    [[nodiscard]] uint16_t IMMDPcodeSetBandLayerEx(IMMDImage* image, IMMDColor* colours,
                                                   unsigned short mode, int areaWidth,
                                                   int areaHeight, unsigned char threshold);
    void IMMDPcodeSetBandLayerParam(int32_t count, uint8_t reverseSide, int32_t height,
                                    GMatrix* matrix, int32_t lines);
    void IMMDPcodeAlphaBlendGB(uint8_t mode, device* dev, bool clearBlackWhite);
    [[nodiscard]] uint16_t IMMDPcodeEndBandREPLAY(unsigned short bandNumber, CColorBandTbl* table,
                                                  uint32_t pageMode, IMMDPageSpace space,
                                                  CFontCache* glyphs, CPatternControl* patterns,
                                                  CIndexTableControl* tables);

    int32_t rasterWidth = 0;
    int32_t pageHeight = 0;
    int32_t bandHeight = 0;
    int32_t bandCount = 0;   // tables in bandTables
    uint32_t capabilityFlags = 0;
    CColorBandTbl* bandTables = nullptr;
    CGBand* band = nullptr;
    uint8_t alphaMode = 0;
    uint8_t tags[5] = {3, 1, 2, 1, 2};
    uint16_t quantization = 0;
};

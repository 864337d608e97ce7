// The band layer: a two-colour 1-bit image tiled over a centred page area and laid into each
// finished band where the band is light enough, under the page's own drawing.
//
// The layer owns the host's pixels from construction on (freed with IMMDMem_Free) and the turned
// tile that SetParam makes; the band raster owns the layer. Before the first SetParam there is no
// tile and no page size, and Insert lays nothing.
#pragma once

#include "KQPPageS04/IMMDDevice.h"
#include "Raster/CGBand.h"

#include <cstdint>

class CBandLayer : public CIMMDObject {
public:
    // The record is copied; its pixels become the layer's.
    CBandLayer(const IMMDImage* image, const IMMDColor* colours, unsigned char modeByte,
               unsigned char thresholdByte);
    virtual ~CBandLayer();
    CBandLayer(const CBandLayer&) = delete;
    CBandLayer& operator=(const CBandLayer&) = delete;

    virtual bool isInsert(uint32_t pixel) const;
    virtual bool isInsertGray(uint8_t grey) const;

    void SetAttribute(uint8_t image, uint8_t graphics, uint8_t text);
    void SetParam(int32_t count, uint8_t reverse, int32_t height, GMatrix* matrix,
                  int32_t lines);

    // 1 when the band meets the layer's area (box then holds that part, in pixels), else 0.
    int Insert(int32_t width, int32_t lines, int32_t rowWords, uint32_t* pixels,
               int32_t bandNumber, CBoundingBox* box);
    int InsertGray(int32_t width, int32_t lines, int32_t rowBytes, uint8_t* pixels,
                   int32_t bandNumber, CBoundingBox* box);

    // A host image the layer can tile: 1-bit, a size, rows as wide as the pixels, pixels.
    static bool IsUsable(const IMMDImage* image);

    IMMDImage tile{};     // device orientation; data null until SetParam
    IMMDImage source{};   // the host's image, unturned
    uint32_t colour1 = 0;   // set bits: the host's second colour, 0xTTBBGGRR
    uint32_t colour0 = 0;   // clear bits: the host's first colour
    uint8_t grey1 = 0;
    uint8_t grey0 = 0;
    uint16_t mode = 0;   // 0 spares image pixels, 1 lays everywhere and darkens, 2 lays by darkness
    uint8_t threshold = 0;       // darkness (255 - r) + (255 - g) + (255 - b) still laid on
    uint8_t greyThreshold = 0;   // threshold / 3
    uint8_t imageTag = 0;
    uint8_t graphicsTag = 0;
    uint8_t textTag = 0;
    int32_t bandCount = 0;
    uint8_t reverseSide = 0;
    GMat_Type matrixType = 3;
    int32_t pageHeight = 0;   // rows
    int32_t bandHeight = 0;   // rows
    int32_t areaWidth = 0;    // below 1: the band width
    int32_t areaHeight = 0;   // below 1: the page height

protected:
    CBandLayer() = default;
    void TakeImage(const IMMDImage* image, const IMMDColor* colours, unsigned char thresholdByte);

private:
    struct Rows {
        int32_t left, width, first, end, bandTop, top, colPhase, rowPhase;
    };
    bool Place(int32_t width, int32_t lines, int32_t pitch, int32_t bandNumber, Rows* rows) const;
    void DropTile();
};

class CBandLayerEx : public CBandLayer {
public:
    CBandLayerEx(const IMMDImage* image, const IMMDColor* colours, unsigned short modeWord,
                 int32_t width, int32_t height, unsigned char thresholdByte);
    bool isInsert(uint32_t pixel) const override;
    bool isInsertGray(uint8_t grey) const override;
};

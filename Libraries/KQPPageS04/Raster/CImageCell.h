// One cached glyph: its device-oriented bitmap and where the unturned glyph's top-left corner
// lies in it. Made only by RotateImageCache; the cell owns its bitmap (and the second buffer,
// which the glyph path leaves empty). Plain record: no virtual operations.
#pragma once

#include "FrontEnd/GDGeometry.h"

#include <cstdint>

class CImageCell {
public:
    CImageCell* next = nullptr;      // the depot list
    int16_t width = 0;               // device pixels, after turning
    int16_t height = 0;
    uint8_t* pixels = nullptr;       // rows of (width + 7) / 8 bytes
    void* extraBuffer = nullptr;
    DRPoint origin{0.0f, 0.0f};      // device pixels from the bitmap's top-left corner
    uint16_t compressionType = 0;    // 0: the cell owns pixels
    // The rows that hold set bits (none when inkTop > inkBottom): spreads skip the glyph box's
    // blank margins.
    int16_t inkTop = 0;
    int16_t inkBottom = -1;
};

// Finds the cell's rows with set bits.
void MeasureCellInk(CImageCell* cell);

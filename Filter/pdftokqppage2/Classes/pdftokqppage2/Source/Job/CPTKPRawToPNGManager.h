// Collects the bands of one printed page into an image and writes it as "Page%03d.png" into the
// debug dump folder.
#pragma once

#include "CRaster.h"

#include <cstdint>
#include <string>

class CPTKPRawToPNGManager {
public:
    CPTKPRawToPNGManager() = default;
    virtual ~CPTKPRawToPNGManager() = default;

    // A null folder gives -108; with emptyFirst the folder's contents are deleted.
    [[nodiscard]] OSStatus OnInitialize(const char* folder, bool emptyFirst);
    [[nodiscard]] OSStatus StartPage(int32_t width, int32_t height, int32_t bytesPerPixel,
                                     uint32_t alphaInfo);
    [[nodiscard]] OSStatus SetRaster(const void* rows, int32_t firstRow, int32_t rowCount);
    [[nodiscard]] OSStatus EndPage();

    int32_t GetPageCount() const { return mPageCount; }

private:
    std::string mFolder;
    CRaster mRaster;
    uint32_t mAlphaInfo = 0;
    int32_t mPageCount = 0;
};

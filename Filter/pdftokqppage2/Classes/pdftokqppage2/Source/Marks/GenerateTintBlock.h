// One copy's tint block: the trust text drawn into a grey mask picture, screened with a
// camouflage picture by the tiling-mark library's engine, and returned as a 1-bit image block
// (a 40-byte header, two palette entries and the engine's rows).
//
// The page device makes one at the start of a copy, asks it once for its image and destroys it
// with the copy; the destructor removes the working files. The mask picture and the engine's raw
// output are private files of this job in the print cache (0600, made exclusively under names
// of their own, never opened through a link). The image block belongs to the caller.
#pragma once

#include "CKVTilingMarkFramework.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The page device's request, filled from the mark settings at copy start.
struct _TintBlockParam {
    int16_t sizeCode;   // "KVIJ_TrMS"
    int16_t colour;     // "KVIJ_TrCl"
    int16_t pattern;    // "KVIJ_TrPt"
    int16_t density;    // "KVIJ_TrDs"
    int16_t copy;       // "KVIJ_TrCR"
    int16_t kind;       // 1 paper-sized, 0 square tile
    uint8_t colourJob;  // "ColorID" is not 0
    char name[32];
    char ticketPath[512];
};

// The image block's header; the palette follows at paletteOffset, the rows at dataOffset.
struct TintBlockImageHeader {
    uint32_t byteCount;      // pixel data bytes
    uint32_t width;          // pixels
    uint32_t height;         // rows
    uint32_t bitsPerPixel;   // 1
    uint32_t paletteOffset;  // 32: entry 0 for clear bits, entry 1 for set bits
    uint32_t dataOffset;     // 40: rows of (width + 7) / 8 bytes, first pixel in the top bit
    uint8_t reserved[8];
};
static_assert(sizeof(TintBlockImageHeader) == 32);

struct TintBlockImageFree {
    void operator()(uint8_t* block) const noexcept { std::free(block); }
};
using TintBlockImagePtr = std::unique_ptr<uint8_t, TintBlockImageFree>;

// One entry of the camouflage list "InfoList.xml".
struct _CamouflageInfo {
    uint32_t menuID;
    uint32_t compress;
    uint32_t width;
    uint32_t height;
    char listPath[256];
    char fileName[256];
};

class GenerateTintBlock {
public:
    // Binds the library (a failure is not fatal) and reserves the job's working files in the
    // print cache; a print cache that cannot be had or used is thrown (CException).
    explicit GenerateTintBlock(const _TintBlockParam& param);
    ~GenerateTintBlock();
    GenerateTintBlock(const GenerateTintBlock&) = delete;
    GenerateTintBlock& operator=(const GenerateTintBlock&) = delete;

    // Generates the tint block into *image; flags 5 asks for compressed output. The engine's
    // status, or -10 (a side above 16383), -1 (no library, no ticket, no memory), -2 (no
    // camouflage entry for the pattern), -3 (no mask picture), -4 (no camouflage picture),
    // -5 (the engine's output did not reach its file whole). Only a whole tint block is stored.
    [[nodiscard]] int32_t makeTintBlockHeader(TintBlockImagePtr* image, int flags);

    // 0, -10 for a list that cannot be read, -12 for no property list or no entry.
    static int32_t readCamouflageFile(_CamouflageInfo* info);

    uint32_t Width() const { return mWidth; }
    uint32_t Height() const { return mHeight; }
    int16_t ColorMode() const { return mColorMode; }
    // The job's working files (POSIX paths in the print cache).
    const std::string& MaskPath() const { return mMaskPath; }
    const std::string& RawPath() const { return mRawPath; }

    static constexpr const char* kInfoListPath =
        "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/"
        "InfoList.xml";
    static constexpr const char* kResourcesFolder =
        "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KVTilingMark.framework/Resources/";
    static constexpr uint32_t kLargestSide = 16383;

private:
    // The trust text as a grey picture of the tint block's size, written to the mask file.
    bool pdfToRawData();
    // The trust mark's record from the mark settings; false draws nothing.
    bool FillTrustInfo(_TilingSecurityInfo* info);
    void DrawTrustText(CGContextRef grey);
    int32_t CreateTintBlock(const _t_TBConfig& config, const _t_TBcallbackFunctions& callbacks);

    char mBackupPath[256] = {};   // empty: the print cache is used
    int32_t mPathSize = 256;
    char mCamouflagePath[256] = {};
    int16_t mPattern = 0;
    int16_t mColorMode = 3;       // 0 magenta, 1 cyan, 3 black
    int16_t mDensity = 0;
    int16_t mCopy = 0;            // "KVIJ_TrCR" minus 1
    int16_t mKind = 0;
    uint32_t mWidth = 0;          // pixels
    uint32_t mHeight = 0;
    _t_TBinfo mImageInfo{};
    char mTicketPath[512] = {};
    CKVTilingMarkFramework mLibrary;

    std::string mMaskPath;
    std::string mRawPath;
};

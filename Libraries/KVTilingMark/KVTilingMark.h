// The interface of the tiling-mark library: the tint-block engine, the tint-block data container
// reader, the mark painters and the small text helpers. The caller loads the library by name and
// fetches these functions; the records below cross the boundary as plain bytes (x86_64, natural
// alignment), so every offset is checked at compile time.
//
// Ownership: every record and callback table passed in belongs to the caller and is only read
// during the call (the mark painters change some fields of the mark record and restore them
// before they return). The tint-block engine and the loaded ticket are the library's own,
// process-wide, one at a time; a container image made by getTintBlockDataForCompress is freed by
// the caller with delTintBlockData.
#ifndef KV_TILING_MARK_H
#define KV_TILING_MARK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVTM_EXPORT __attribute__((visibility("default")))

// ---- tint-block engine ------------------------------------------------------------------------

typedef struct _t_TBConfig {
    uint32_t maskWidth;         // pixels; 0 is refused
    uint32_t maskHeight;        // rows; 0 is refused
    uint32_t camouflageWidth;   // pixels; 0 is refused
    uint32_t camouflageHeight;  // rows; 0 is refused
    uint8_t maskReverse;        // non-zero: mask values inverted, outside counts as 0
    uint8_t inkIndex;           // 0 "C", 1 "M", anything else "K"
    uint8_t dataLevel;          // 0 min, 100 normal, 200 max, other n: n% of normal
    uint8_t screeningMode;      // 0 cell dots in the mask area, non-zero Low thresholds
    uint8_t outputFlags;        // bit 0 compress, bit 1 into the buffer of run_TintBlock
    uint8_t reserved1;
    uint8_t reserved2;
    uint8_t exactSize;          // non-zero: output = mask size, background period = camouflage
} _t_TBConfig;

typedef const uint8_t* (*TBImageLineProc)(uint32_t row, void* userData);
typedef int (*TBOpenOutputProc)(uint32_t width, uint32_t height, void* reserved, void* userData);
typedef int (*TBWriteOutputProc)(const uint8_t* data, uint32_t byteCount, uint32_t width,
                                 uint32_t rows, void* userData);
typedef int (*TBCloseOutputProc)(void* userData);

typedef struct _t_TBcallbackFunctions {
    TBImageLineProc maskImageLine;        // maskWidth bytes of 8-bit grey
    TBImageLineProc camouflageImageLine;  // camouflageWidth bytes of 8-bit grey
    TBOpenOutputProc openOutputData;      // result not used
    TBWriteOutputProc writeOutputData;    // non-zero stops the run and becomes its result
    TBCloseOutputProc closeOutputData;    // result not used
    void* userData;
} _t_TBcallbackFunctions;

typedef struct _t_TBinfo {
    uint32_t width;       // output width W
    uint32_t height;      // output height H
    uint32_t rowBytes;    // (W + 7) / 8
    uint32_t imageBytes;  // rowBytes * H
} _t_TBinfo;

// Engine results.
enum {
    kTBNoError = 0,
    kTBOutOfMemory = 100,
    kTBBadConfig = 1000,
    kTBBadCallbacks = 1001,
    kTBNoTicket = 2000,
    kTBNoBaseCell = 2001,
    kTBNoLowMatrix = 2002,
    kTBNoHighMatrix = 2003,
};

KVTM_EXPORT int32_t alloc_TintBlock(const char* ticketPath);
KVTM_EXPORT int32_t init_TintBlock(const _t_TBConfig* config,
                                   const _t_TBcallbackFunctions* callbacks);
KVTM_EXPORT uint32_t getImageInfo_TintBlock(_t_TBinfo* info);
KVTM_EXPORT int32_t run_TintBlock(void* buffer);
KVTM_EXPORT int32_t start_TintBlock(void);
KVTM_EXPORT uint32_t getImageSize_TintBlock(void);
KVTM_EXPORT uint32_t getMemorySize_TintBlock(void);
KVTM_EXPORT int32_t free_TintBlock(void);
KVTM_EXPORT void release_TintBlock(void);

// ---- codecs -----------------------------------------------------------------------------------

// Row codec (compression code 5). Rows are widthBits / 8 bytes, contiguous. 0 and the produced
// byte count (always even), or 1 when a row does not find its room or a row is under 8 bits.
KVTM_EXPORT int32_t p4_rep3_compress(const uint8_t* source, uint32_t widthBits, uint32_t rows,
                                     uint8_t* destination, uint32_t destinationBytes,
                                     uint32_t* producedBytes);
// Decodes rows of (widthBits + 7) / 8 bytes; rowBuffer holds one row. Never reads past
// streamBytes nor writes past destinationBytes; returns the bytes written.
KVTM_EXPORT uint32_t decompress5(const uint8_t* stream, uint32_t streamBytes, uint32_t widthBits,
                                 uint32_t rows, uint8_t* destination, uint32_t destinationBytes,
                                 uint8_t* rowBuffer);
// Predictive codec (code 30): width * C * height bytes (C = 3 or 4 for 3 or 4 bytes a pixel, else
// 1), or -1 for a bad stream or buffers too small for the picture.
KVTM_EXPORT int32_t decompress30(const uint8_t* stream, uint32_t streamBytes, uint32_t width,
                                 uint32_t height, uint8_t* destination, uint32_t destinationBytes,
                                 uint8_t* rowBuffer, uint32_t rowBufferBytes,
                                 uint32_t bytesPerPixel);

// ---- tint-block data container ------------------------------------------------------------------

typedef struct TintBlockDataRequest {
    uint32_t inMemory;   // non-zero: data holds the container's bytes, else its file path
    uint32_t padding0;
    const void* data;
    uint32_t length;     // container bytes
    uint32_t key1;
    uint32_t key2;
    uint32_t key3;
    uint32_t key4;
    uint32_t padding1;
} TintBlockDataRequest;

typedef struct TintBlockDataImage {
    uint32_t dataSize;       // decoded size, or the stored size when stored data was asked for
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t paletteOffset;  // 32 when a palette follows this header, else 0
    uint32_t dataOffset;     // 32 + palette bytes
    uint8_t zero[8];
    // palette, then the data
} TintBlockDataImage;

// 0, -1 unreadable file, -2 checksum mismatch or no valid container, -3 no matching entry or
// another compression than asked, -4 out of memory, -5 the entry does not decode to its size.
KVTM_EXPORT int32_t getTintBlockDataForCompress(const TintBlockDataRequest* request,
                                                TintBlockDataImage** image, uint32_t type);
// 0 when freed, 1 for null.
KVTM_EXPORT int32_t delTintBlockData(TintBlockDataImage* image);

// ---- text helpers -------------------------------------------------------------------------------

KVTM_EXPORT int16_t HexToChar(char* text);
KVTM_EXPORT int16_t CharToHex(char* text);
KVTM_EXPORT void strCToPascal(char* text);
KVTM_EXPORT void strPascalToC(unsigned char* text);
KVTM_EXPORT void pStrCopy(unsigned char* destination, const unsigned char* source);
KVTM_EXPORT void pStrCat(unsigned char* destination, const unsigned char* source);
KVTM_EXPORT int32_t strLength(const char* text);
KVTM_EXPORT void BlockMove(const void* source, void* destination, long count);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(_t_TBConfig) == 24 && offsetof(_t_TBConfig, maskReverse) == 16 &&
              offsetof(_t_TBConfig, outputFlags) == 20 && offsetof(_t_TBConfig, exactSize) == 23);
static_assert(sizeof(_t_TBcallbackFunctions) == 48 &&
              offsetof(_t_TBcallbackFunctions, writeOutputData) == 24 &&
              offsetof(_t_TBcallbackFunctions, userData) == 40);
static_assert(sizeof(_t_TBinfo) == 16);
static_assert(sizeof(TintBlockDataRequest) == 40 && offsetof(TintBlockDataRequest, data) == 8 &&
              offsetof(TintBlockDataRequest, length) == 16 &&
              offsetof(TintBlockDataRequest, key4) == 32);
static_assert(sizeof(TintBlockDataImage) == 32 &&
              offsetof(TintBlockDataImage, dataOffset) == 20);
#endif

#endif

// The rendering library's drawing interface as the filter sees it: the records that cross to the
// library (little-endian, read by position) and the forms of its entry points. The filter links
// no library that offers them; it fetches every entry point by name.
#pragma once

#include <cstddef>
#include <cstdint>

using IMMDContext = unsigned long;  // the word IMMDInit returns; 64 bits here
using IMMDPageMode = uint32_t;      // 0..9 in the low 15 bits; 0x8000 mirrors horizontally

struct IMMDRect {
    int16_t top;
    int16_t left;
    int16_t bottom;  // inclusive
    int16_t right;   // inclusive
};

// 0x80000000 asks the library to replay the page; any other result is ignored.
using IMMDOutputProc = unsigned int (*)(unsigned short kind, unsigned short band,
                                        unsigned char* data, unsigned int byteCount,
                                        unsigned long context, IMMDRect* box);

struct JobInfo {
    IMMDOutputProc outputProc;
    uint64_t outputContext;   // the address of the manager's context cell
    uint32_t printMode;       // 3 for this library, 2 for the alternative back end
    uint32_t capabilities;
    uint16_t resolution;      // dots per inch, horizontal
    uint8_t zero[6];
    const volatile uint8_t* cancelFlag;   // the job's cancel flag: a raised one ends a replay
    uint8_t zero2[40];
};
static_assert(offsetof(JobInfo, outputContext) == 8);
static_assert(offsetof(JobInfo, printMode) == 16);
static_assert(offsetof(JobInfo, capabilities) == 20);
static_assert(offsetof(JobInfo, resolution) == 24);
static_assert(offsetof(JobInfo, cancelFlag) == 32);
static_assert(sizeof(JobInfo) == 80);

struct PageInfo {
    int32_t xExtent;     // printing-area width in dots
    int32_t yExtent;     // printing-area height in dots
    int32_t bandHeight;  // raster lines
};
static_assert(sizeof(PageInfo) == 12);

struct IMMDPoint {
    int32_t x;
    int32_t y;
};
struct IMMDPoint16 {
    int16_t x;
    int16_t y;
};
struct IMMDXPoint {
    int32_t sx;
    int32_t ex;
};
struct IMMDXPoint16 {
    int16_t sx;
    int16_t ex;
};
struct IMMDMatrix {
    int32_t a, b, c, d, tx, ty;
};
struct IMMDColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t pad;  // the filter puts 255 here
};
struct IMMDColorMask {
    uint8_t min;
    uint8_t max;
};

struct IMMDImage {
    void* data;
    int32_t width;
    int32_t height;
    int32_t rowBytes;
    uint8_t kind;  // 1, 8, 24, 124, 254, 255
    uint8_t reserved[3];
};
static_assert(offsetof(IMMDImage, rowBytes) == 16);
static_assert(offsetof(IMMDImage, kind) == 20);
static_assert(sizeof(IMMDImage) == 24);

struct IMMDReturnColorPageInfo {
    uint16_t rowBytes;
    uint16_t bandCount;
    uint16_t width;
    uint16_t height;
    uint16_t reverseYOffset;
    uint16_t reverseXOffset;
};
static_assert(sizeof(IMMDReturnColorPageInfo) == 12);

// The page-information form of the alternative back end; this library's slot of it is bound
// but never called.
struct IMMDReturnPageInfo {
    uint16_t rowBytes;
    uint16_t bandCount;
    uint16_t width;
    uint16_t height;
};

// The alternative back end's image-compression condition, passed by value. Only the values the
// filter sends have names; the back end gives the rest their meaning and the filter zero-fills them.
struct IMMDJpegCondition {
    float quality;        // +0
    uint16_t unset4;      // +4
    uint16_t mode;        // +6
    uint16_t value8;      // +8
    uint16_t value10;     // +10
    uint16_t value12;     // +12
    uint16_t unset14;     // +14
    uint16_t value16;     // +16
    uint16_t blockSize;   // +18
    uint16_t flags;       // +20
    uint16_t unset22;     // +22
};
static_assert(offsetof(IMMDJpegCondition, mode) == 6);
static_assert(offsetof(IMMDJpegCondition, value16) == 16);
static_assert(offsetof(IMMDJpegCondition, flags) == 20);
static_assert(sizeof(IMMDJpegCondition) == 24);

struct ImmdInfoParam {
    uint8_t first;
    uint8_t second;
    uint8_t reserved[6];
};

constexpr uint16_t kIMMDNoEntry = 0xFFFF;  // an optional entry the library lacks

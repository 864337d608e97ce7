// The exported drawing interface of the rendering library: the records that cross between a host
// and the library, and every IMMD entry point, as plain C names. Records are little-endian and
// read by position; their offsets are fixed below. Every function but IMMDInit takes the context
// word that IMMDInit returned as its last argument and returns an unsigned 16-bit result code.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KQPPAGES04_BUILDING)
// Keeps an entry point in the shared library's symbol table even when the rest is compiled with
// hidden visibility. KQPPAGES04_BUILDING has to be defined for the library's own build; a host
// that includes this header without it gets plain declarations.
#define IMMD_EXPORT __attribute__((visibility("default")))
#else
#define IMMD_EXPORT
#endif

using IMMDContext = unsigned long;   // the address of the library context, 64 bits

// Result codes.
inline constexpr uint16_t kIMMDNoError = 0;
// The failure codes from here to 0xFFFF have their top bit set. Kept in a signed short, 0xFF01
// becomes -255 and 0xFFFF becomes -1, and neither compares equal to these constants any more, so
// results must stay in an unsigned type.
inline constexpr uint16_t kIMMDNoMemory = 0xFF01;
inline constexpr uint16_t kIMMDBadArgument = 0xFF02;   // also: no open page
inline constexpr uint16_t kIMMDNoCurrentPoint = 0xFF03;
inline constexpr uint16_t kIMMDStackEmpty = 0xFF05;
inline constexpr uint16_t kIMMDReplay = 0xFF07;       // inside the replay only
inline constexpr uint16_t kIMMDNotSupported = 0xFF08;
inline constexpr uint16_t kIMMDCancelled = 0xFF09;     // the host raised its cancel flag
inline constexpr uint16_t kIMMDEndOfList = 0xFFFF;    // inside the replay only

// The host's band callback asks for the page once more with this result.
inline constexpr uint32_t kIMMDReplayRequest = 0x80000000u;

extern "C" {

// The vertical coordinate comes first in each pair, unlike in the point records. Both far edges
// are inside the box, so the height is bottom - top + 1: top 0 and bottom 63 cover 64 rows, and
// equal edges still cover one row.
struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;   // inclusive
    int16_t right;    // inclusive
};

// The result is 32 bits wide because kIMMDReplayRequest needs bit 31; cut to 16 bits, 0x80000000
// would turn into 0, which reads as success. The `context` here is the host's own
// JobInfo::outputContext, not the word returned by IMMDInit.
typedef unsigned int (*IMMDOutputProc)(unsigned short type, unsigned short band,
                                       unsigned char* data, unsigned int byteCount,
                                       unsigned long context, Rect* box);

// Read by position, so no field may move. A new field has to be taken out of the reserved bytes,
// with the array shortened by the same amount, to keep the later offsets and the total of 80
// bytes.
struct JobInfo {
    IMMDOutputProc outputProc;
    uint64_t outputContext;     // handed back as the callback's fifth argument
    uint32_t printMode;
    // An in-out field: the record must be writable, and a host that cares about 0x20000 has to
    // look here again after IMMDInit returns.
    uint32_t capabilityFlags;   // IMMDInit may set 0x20000 here
    uint16_t resolution;        // dots per inch
    // Fills bytes 26 to 31, so that the eight-byte pointer after it starts at offset 32 with no
    // hidden padding.
    uint8_t reserved[6];
    // The host's cancel flag (a byte that only ever goes from 0 to 1, or none): a long page
    // replay stops when it is raised, so that a cancelled job ends at once.
    const volatile uint8_t* cancelFlag;
    // Brings the record from 40 to its fixed 80 bytes.
    uint8_t reserved2[40];
};

// Extents are the last valid index, not a size: a page 2480 pixels wide has xExtent 2479, and an
// extent of 0 still means one pixel. Passing the size itself makes the page one pixel too large.
struct PageInfo {
    int32_t xExtent;      // page width - 1
    int32_t yExtent;      // page height - 1
    // Together with yExtent this gives the number of bands a page needs, rounded up: yExtent 3507
    // is 3508 rows, and at 128 rows a band 27 bands cover only 3456 of them, so it takes 28.
    int32_t bandHeight;   // rows, 1..255
};

struct IMMDPoint {
    int32_t x;
    int32_t y;
};

// The four-byte form for the entry points ending in 16. Arrays of the two point types are not
// interchangeable: the stride is 4 here and 8 in IMMDPoint, so a cast pointer would pair up the
// wrong halves.
struct IMMDPoint16 {
    int16_t x;
    int16_t y;
};

// Two x values on one row; the row itself is not stored but passed once as `y` to IMMDScanLines,
// so each call describes a single row.
struct IMMDXPoint {
    int32_t x0;
    int32_t x1;
};

struct IMMDXPoint16 {
    int16_t x0;
    int16_t x1;
};

struct IMMDMatrix {
    int32_t a, b, c, d, tx, ty;
};

// Red, green, blue and a fourth byte (alpha where alpha applies).
struct IMMDColor {
    // Red has the lowest address. Loaded as one little-endian 32-bit word, red 0x12, green 0x34,
    // blue 0x56 and alpha 0x78 read as 0x78563412.
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
};

struct IMMDColorMask {
    uint8_t min;
    uint8_t max;
};

struct IMMDImage {
    // Where the library takes the pixels, the block must come from IMMDMem_Alloc to match that
    // free, and the host must neither free nor reuse it afterwards.
    void* data;          // freed by the library with IMMDMem_Free where it takes the pixels
    int32_t width;       // pixels
    int32_t height;      // rows
    int32_t rowBytes;
    uint8_t kind;        // 1, 4, 8, 24, 104, 108, 124, 224, 254, 255
    uint8_t reserved[3];
};

// Every field is 16 bits, so a width or height above 65535 cannot be expressed here, although
// PageInfo has 32-bit extents.
struct IMMDReturnColorPageInfo {
    uint16_t rowBytes;
    uint16_t bandCount;
    uint16_t width;
    uint16_t height;
    uint16_t reverseRowOffset;
    uint16_t reverseColumnOffset;
};

using IMMDPageMode = uint32_t;   // 0..9 in the low 15 bits, 0x8000 mirrors horizontally

// Life cycle, pages and bands.
IMMD_EXPORT void* IMMDMem_Alloc(unsigned int size, short zero);
// The two memory calls belong to no context: neither takes the context word, and IMMDMem_Alloc
// returns a pointer instead of a result code.
IMMD_EXPORT unsigned short IMMDMem_Free(void* block);
// Returns the context word, not a 16-bit result code. It is an address, so the host must store all
// 64 bits; a copy through an int or unsigned short no longer names the context.
IMMD_EXPORT unsigned long IMMDInit(JobInfo* job, PageInfo* page);
IMMD_EXPORT unsigned short IMMDEnd(unsigned long context);
IMMD_EXPORT unsigned short IMMDGetPageResource(int* width, int* height, unsigned long context);
// The mirror bit is combined with the mode number: 0x8003 is mode 3 mirrored, and masking with
// 0x7FFF gives the 3 back.
IMMD_EXPORT unsigned short IMMDNewPage(IMMDPageMode mode, unsigned long context);
IMMD_EXPORT unsigned short IMMDClosePage(unsigned long context);
IMMD_EXPORT unsigned short IMMDDisposePage(unsigned long context);
IMMD_EXPORT unsigned short IMMDNextBand(short count, unsigned long context);
IMMD_EXPORT unsigned short IMMDPushGState(unsigned long context);
IMMD_EXPORT unsigned short IMMDPopGState(unsigned long context);
IMMD_EXPORT unsigned short IMMDSelectSpace(unsigned short space, unsigned long context);
IMMD_EXPORT unsigned short IMMDColorAttribute(short image, short graphics, short text,
                                              unsigned long context);
// `lineArt` goes in before the context, which moves from fourth to fifth argument, so the two
// forms cannot be called through one function pointer type.
IMMD_EXPORT unsigned short IMMDColorAttributeEx(short image, short graphics, short text,
                                                short lineArt, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetReverseSide(unsigned long context);
IMMD_EXPORT unsigned short IMMDGetPageInfo(IMMDReturnColorPageInfo* info, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetQuantization(unsigned long context);
IMMD_EXPORT unsigned short IMMDSetColorCorrection(void* table, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetBandLayer(IMMDImage* image, IMMDColor* colours,
                                            unsigned char mode, unsigned char threshold,
                                            unsigned long context);
// An exception to the context-last rule: `param1` and `param2` follow the context. `mode` is also
// 16 bits here, against 8 in IMMDSetBandLayer, which would drop its upper byte.
IMMD_EXPORT unsigned short IMMDSetBandLayerEx(IMMDImage* image, IMMDColor* colours,
                                              unsigned short mode, unsigned char threshold,
                                              unsigned long context, int param1, int param2);

// Matrices and graphics state.
IMMD_EXPORT unsigned short IMMDSetMatrix(IMMDMatrix* matrix, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetTranslation(int tx, int ty, unsigned long context);
// Takes a float by value, so callers need this prototype in scope; an unprototyped C call would
// promote the argument to double.
IMMD_EXPORT unsigned short IMMDSetScale(float scale, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLineWidth(int width, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLineDash(int* lengths, unsigned short count, int offset,
                                           unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLineCap(unsigned short cap, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLineJoin(unsigned short join, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetMiterLimit(int limit, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetColor(IMMDColor* colour, unsigned short which,
                                        unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLogicalFunc(unsigned short rop, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetLogicalFunc2(unsigned short rop, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetBackground(int mode, unsigned long context);
IMMD_EXPORT unsigned short IMMDSealedPath(unsigned long context);
IMMD_EXPORT unsigned short IMMDAlphaBlend(unsigned char mode, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetConstAlphaBlend(unsigned int alpha, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetAlphaBlendTable(IMMDColorMask* ranges, int alpha,
                                                  unsigned short target, unsigned long context);

// Tiles and palettes.
IMMD_EXPORT unsigned short IMMDSetScreen(IMMDImage* tile, unsigned char mode,
                                         unsigned long context);
IMMD_EXPORT unsigned short IMMDSetImageTable(unsigned short count, IMMDColor* colours,
                                             void* table, unsigned long context);

// Paths.
IMMD_EXPORT unsigned short IMMDNewPath(unsigned long context);
IMMD_EXPORT unsigned short IMMDMoveTo(int x, int y, unsigned long context);
// Arguments are narrowed at the call without any error: an x of 40000 arrives as -25536.
// Coordinates outside -32768..32767 need IMMDMoveTo.
IMMD_EXPORT unsigned short IMMDMoveTo16(short x, short y, unsigned long context);
// `count` is signed, so one call carries at most 32767 points and a longer polyline has to be
// split.
IMMD_EXPORT unsigned short IMMDLinesTo(IMMDPoint* points, short count, unsigned long context);
IMMD_EXPORT unsigned short IMMDLinesTo16(IMMDPoint16* points, short count,
                                         unsigned long context);
IMMD_EXPORT unsigned short IMMDBezier3To(IMMDPoint* points, unsigned long context);
IMMD_EXPORT unsigned short IMMDBezier3To16(IMMDPoint16* points, unsigned long context);
// `count` is unsigned here: 50000 stays 50000, while the signed count of IMMDLinesTo would receive
// -15536.
IMMD_EXPORT unsigned short IMMDGroupBezier3To(IMMDPoint* points, unsigned short count,
                                              unsigned long context);
IMMD_EXPORT unsigned short IMMDGroupBezier3To16(IMMDPoint16* points, unsigned short count,
                                                unsigned long context);
IMMD_EXPORT unsigned short IMMDClosePath(unsigned long context);
IMMD_EXPORT unsigned short IMMDScanLines(IMMDXPoint* pairs, int y, short count,
                                         unsigned long context);
IMMD_EXPORT unsigned short IMMDScanLines16(IMMDXPoint16* pairs, short y, short count,
                                           unsigned long context);
IMMD_EXPORT unsigned short IMMDRectPath(int x, int y, int width, int height,
                                        unsigned long context);
IMMD_EXPORT unsigned short IMMDRoundRectPath(int x, int y, int width, int height, int radiusX,
                                             int radiusY, unsigned long context);
// This call and the three after it pass no point count, so a short array cannot be detected from
// the arguments; the caller must supply every point the shape reads.
IMMD_EXPORT unsigned short IMMDArcTo(IMMDPoint* points, unsigned long context);
IMMD_EXPORT unsigned short IMMDEllipsePath(IMMDPoint* points, unsigned long context);
IMMD_EXPORT unsigned short IMMDFanPath(IMMDPoint* points, unsigned long context);
IMMD_EXPORT unsigned short IMMDBowPath(IMMDPoint* points, unsigned long context);

// Painting and clipping.
IMMD_EXPORT unsigned short IMMDFill(unsigned short rule, unsigned long context);
IMMD_EXPORT unsigned short IMMDDotPaint(int x, int y, unsigned long context);
IMMD_EXPORT unsigned short IMMDClip(unsigned short rule, unsigned short kind,
                                    unsigned long context);
IMMD_EXPORT unsigned short IMMDClearClip(unsigned long context);
IMMD_EXPORT unsigned short IMMDPushClip(unsigned long context);
IMMD_EXPORT unsigned short IMMDPopClip(unsigned long context);
IMMD_EXPORT unsigned short IMMDVoidPushClip(unsigned long context);
IMMD_EXPORT unsigned short IMMDStroke(unsigned long context);
IMMD_EXPORT unsigned short IMMDGradientFill(IMMDPoint* from, IMMDColor* fromColour,
                                            IMMDPoint* to, IMMDColor* toColour, int mode,
                                            unsigned long context);

// Images and glyphs.
IMMD_EXPORT unsigned short IMMDPutImage(IMMDImage* image, int x, int y, int width, int height,
                                        unsigned long context);
IMMD_EXPORT unsigned short IMMDPutImageMask(IMMDImage* mask, int x, int y, unsigned short flag,
                                            unsigned long context);
IMMD_EXPORT unsigned short IMMDPutImageWithMask(IMMDImage* image, IMMDImage* mask, int x, int y,
                                                int width, int height, unsigned long context);
IMMD_EXPORT unsigned short IMMDSetImageCacheInfo(unsigned short slots, unsigned long context);
// `byteCount` limits the data of one entry to 65535 bytes; a larger size would wrap, 65536 to 0.
IMMD_EXPORT unsigned short IMMDSetImageCache(unsigned short compression, short width,
                                             short height, unsigned short byteCount,
                                             unsigned char* bits, unsigned short id,
                                             unsigned long context);
// Only a position and an id are passed, with no size or pixels, so the id has to name an entry set
// earlier through IMMDSetImageCache.
IMMD_EXPORT unsigned short IMMDPutImageCache(int x, int y, unsigned short id,
                                             unsigned long context);
IMMD_EXPORT unsigned short IMMDClearImageCache(unsigned short id, unsigned long context);
IMMD_EXPORT unsigned short IMMDClearImageCacheAll(unsigned long context);

}  // extern "C"

// These checks turn a layout change into a build error, where a host built against the old offsets
// would otherwise read wrong fields at run time.
static_assert(sizeof(Rect) == 8 && offsetof(Rect, bottom) == 4);
static_assert(offsetof(JobInfo, outputContext) == 8 && offsetof(JobInfo, printMode) == 16);
static_assert(offsetof(JobInfo, capabilityFlags) == 20 && offsetof(JobInfo, resolution) == 24);
static_assert(offsetof(JobInfo, cancelFlag) == 32 && sizeof(JobInfo) == 80);
static_assert(sizeof(PageInfo) == 12 && offsetof(PageInfo, bandHeight) == 8);
static_assert(sizeof(IMMDPoint) == 8 && sizeof(IMMDPoint16) == 4);
static_assert(sizeof(IMMDXPoint) == 8 && sizeof(IMMDXPoint16) == 4);
static_assert(sizeof(IMMDMatrix) == 24 && offsetof(IMMDMatrix, ty) == 20);
static_assert(sizeof(IMMDColor) == 4 && sizeof(IMMDColorMask) == 2);
// Holds only with eight-byte pointers: a 32-bit build would put `width` at offset 4 and stop here.
static_assert(offsetof(IMMDImage, width) == 8 && offsetof(IMMDImage, height) == 12);
static_assert(offsetof(IMMDImage, rowBytes) == 16 && offsetof(IMMDImage, kind) == 20);
static_assert(sizeof(IMMDImage) == 24);
static_assert(sizeof(IMMDReturnColorPageInfo) == 12);

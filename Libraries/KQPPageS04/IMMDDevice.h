// The library's page records: the context (gglobal), the open page (pageres), the page device
// that every drawing call works on (device), the graphics state (gstate) with its matrices, and
// the internal operations of the spine that the drawing code calls. Nothing here crosses the
// library boundary; the exported records are in IMMD.h.
//
// Ownership: the context owns the renderer and the three caches and, while a page is open, the
// page record; the page record owns the graphics-state stack, the device, the path and the clip
// stack. Every record is allocated with IMMDMem_Alloc and freed with IMMDMem_Free.
#pragma once

#include "KQPPageS04/IMMD.h"
#include "FrontEnd/EdgeList.h"
#include "FrontEnd/GClip.h"
#include "FrontEnd/GDGeometry.h"
#include "FrontEnd/Trapezoid.h"

#include <cstdint>
#include <new>

class CColorHBPcodeGlobal;
class CFontCache;
class CPatternControl;
class CIndexTableControl;
struct GPath;
struct _CClip;
struct _DBufBlock;

using IMMDLogicalFunc = uint32_t;   // 0..255, standard ternary numbering
using IMMDPageSpace = uint32_t;     // 0 colour RGBX, 1 grey
using GMat_Type = int32_t;          // 3, 2, 1, 0, -1, -2, -3
using Fixed16 = int32_t;            // 16.16

// Capability flag bits the library acts on.
inline constexpr uint32_t kCapSelectSpace = 0x2;
inline constexpr uint32_t kCapCompactForms = 0x4;
inline constexpr uint32_t kCapBandRect = 0x8;
inline constexpr uint32_t kCapShortRect = 0x10;
inline constexpr uint32_t kCapTypedOutput = 0x40;
inline constexpr uint32_t kCapPseudoGray = 0x80;
inline constexpr uint32_t kCapInterpolate = 0x100;
inline constexpr uint32_t kCapAlpha = 0x200;
inline constexpr uint32_t kCapBandLayer = 0x1000;
inline constexpr uint32_t kCapZeroSegment = 0x2000;
inline constexpr uint32_t kCapTileRephase = 0x4000;
inline constexpr uint32_t kCapRunMarks = 0x20000;
inline constexpr uint32_t kCapLineArt = 0x80000;
inline constexpr uint32_t kCapRow32 = 0x100000;
inline constexpr uint32_t kCapDrawnBox = 0x200000;
inline constexpr uint32_t kCapBilinear = 0x800000;
inline constexpr uint32_t kCapOwnTags = 0x1000000;

// One row of a compressed span set: columns x .. x + width - 1.
struct PcodeCMPLsetData {
    uint16_t x;
    uint16_t width;
};

// Band rows are 8-bit throughout the display list.
inline constexpr int32_t kMaxBandHeight = 255;

inline constexpr int16_t kNoBand = 0x7FFF;   // "first" bound of an empty band range
inline constexpr uint32_t kDefaultLogicalFunc = 0xA8;

struct DRMatrix {
    float a, b, c, d, tx, ty;
};

// A matrix of 16.16 steps handed with a scaled image.
struct GDMatrix {
    int32_t a, b, c, d, tx, ty;
};

using TransFunc = void (*)(DRPoint* in, DRPoint* out, DRMatrix* m);

struct GMatrix {
    DRMatrix ctm;
    DRMatrix inverse;
    GMat_Type matrixType;
    float determinant;
    float metricE;   // b^2 + d^2
    float metricF;   // a*b + c*d
    float metricG;   // a^2 + c^2
    int16_t determinantSign;
    uint8_t unitOrientation;   // 1 for types 3, 2, -2, -3
    float matrixScale;
    uint8_t flipH;
    TransFunc transformFn;
    TransFunc dTransformFn;
};

struct gstate {
    gstate* next;   // the state below on the stack
    uint16_t depth;
    int32_t pageWidth;
    int32_t pageHeight;
    GMatrix matrix;
    uint8_t pathSealed;
    DRPoint currentPoint;   // device space
    GClip clip;
    float halfWidth;
    float thinLineLimit;
    uint16_t dashCount;     // 0 = solid
    float* dash;            // owned by the state whose depth is dashOwnerDepth
    uint16_t dashStartIndex;
    uint8_t dashStartOn;
    float dashStartRemainder;
    uint16_t dashOwnerDepth;
    uint8_t dashFixedUsable;
    uint16_t lineCap;
    uint16_t lineJoin;
    float miterLimit;
    float flatness;
    float halfMiter;
    uint8_t patternOpaque;
    IMMDImage pattern;      // the fill tile; pattern.data null = no tile
    IMMDColor foreColor;
    IMMDColor backColor;
    uint8_t patternClass;   // 0 solid black, 1 solid white, 2 other
    uint8_t backgroundMode;
    IMMDColor imageColor0;
    IMMDColor imageColor1;
    IMMDLogicalFunc logicalFunc;
    IMMDLogicalFunc logicalFunc2;
    float scaleFactor;
    uint8_t constAlpha;
    uint8_t patternKeyAlpha;
    uint8_t sourceKeyAlpha;
    Fixed16 halfWidthFixed;   // -1 beyond the fixed area
    Fixed16* dashFixed;
    Fixed16 dashStartRemainderFixed;
    Fixed16 miterLimitFixed;
    Fixed16 flatnessFixed;
    Fixed16 halfMiterFixed;
    uint8_t integerPath;
};

using SpanEmitter = uint16_t (*)(int32_t x0, int32_t x1, int32_t y, device* dev);
using RectangleEmitter = uint16_t (*)(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                      device* dev);

struct device {
    CColorHBPcodeGlobal* renderer;
    struct gglobal* global;
    uint32_t pageMode;   // low 15 bits of the page mode
    uint32_t printMode;
    _DBufBlock* buffers;
    IMMDColor sourceFG;
    IMMDColor sourceBG;
    IMMDColor foreColor;
    IMMDColor backColor;
    uint8_t patternOpaque;
    uint32_t patternNumber;   // 0 = no tile
    int32_t patternParam;     // tile height, rows
    uint8_t patternClass;
    IMMDLogicalFunc logicalFunc;
    IMMDLogicalFunc requestedLogicalFunc;
    uint8_t backgroundMode;
    IMMDImage image;
    uint8_t maskOwned;
    int32_t indexTableNumber;   // -1 = none
    DEdgeList edgeList;
    DCrossList crossList;
    DTrapezList trapezList;
    _EdgeStorage* edgeStorage;
    strokeedge* strokeEdges;
    RectangleEmitter rectangleEmitter;
    SpanEmitter spanEmitter;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t bandHeight;   // rows, 1..255
    int32_t bandCount;    // one more than the context's in page mode 3
    uint16_t resolution;
    void* roundShape;
    int16_t firstDrawnBand;   // kNoBand = none
    int16_t lastDrawnBand;    // -1 = none
    int16_t windowFirstBand;
    int16_t windowLastBand;
    uint32_t capabilityFlags;
    int16_t firstSpanBand, lastSpanBand;
    int16_t firstRunBand, lastRunBand;
    int16_t firstRectBand, lastRectBand;
    int16_t cmplCount;               // rows filled in cmplArea, -1 before CMPLsetInitArea
    PcodeCMPLsetData* cmplArea;      // bandHeight pairs
    void* xorRows;
    int32_t orientation;             // DGDIRule, -1 until the first unit matrix
    IMMDPageSpace pageSpace;
    uint8_t reverseSide;
    uint32_t allocateLists;
    int32_t imageX;
    int32_t imageY;
    GDMatrix imageScale;
    uint8_t alphaMode;
    uint8_t constAlpha;
    uint8_t patternKeyAlpha;
    uint8_t sourceKeyAlpha;
    IMMDColorMask patternKeyRange[3];
    IMMDColorMask sourceKeyRange[3];
    uint32_t* targetType;   // shared with every display list of the page
    // While a cached glyph is placed: its bitmap and the rows of it that hold set bits.
    const uint8_t* inkData;
    int32_t inkTop;
    int32_t inkBottom;
};

// Values of the target-type word.
inline constexpr uint32_t kTargetLineArt = 0;
inline constexpr uint32_t kTargetFill = 1;
inline constexpr uint32_t kTargetOther = 4;

struct pageres {
    gstate* gstateTop;
    device* dev;
    GPath* path;
    _CClip* clipStack;
};

struct gglobal {
    CColorHBPcodeGlobal* renderer;
    int32_t pageWidth;    // W = xExtent + 1
    int32_t pageHeight;   // H = yExtent + 1
    int32_t bandHeight;
    int32_t bandCount;
    pageres* page;        // null while no page is open
    uint16_t resolution;
    uint32_t capabilityFlags;
    uint32_t printMode;
    GClip defaultClip;
    uint8_t alphaSeen;
    CFontCache* glyphCache;
    CPatternControl* patternCache;
    CIndexTableControl* indexTableCache;
};

// The context word is the context's address.
inline gglobal* ContextOf(unsigned long context) noexcept
{
    return reinterpret_cast<gglobal*>(context);
}

// Objects with virtual operations take their memory from IMMDMem_Alloc too, so that every
// allocation of the library can fail the same way; a failed new yields null.
struct CIMMDObject {
    static void* operator new(std::size_t size) noexcept
    {
        return IMMDMem_Alloc(static_cast<unsigned int>(size), 0);
    }
    static void operator delete(void* p) noexcept { IMMDMem_Free(p); }
    static void* operator new[](std::size_t size) noexcept
    {
        return IMMDMem_Alloc(static_cast<unsigned int>(size), 0);
    }
    static void operator delete[](void* p) noexcept { IMMDMem_Free(p); }
};

// Page device (page life cycle).
device* GDNewGDevice(gglobal* global, IMMDPageMode pageMode);
void GDDisposeGDevice(device* dev);
[[nodiscard]] uint16_t GDCloseGDeviceREPLAY(device* dev);
[[nodiscard]] uint16_t GDNextGDevice(short count, device* dev);
int GDCheckPcode(device* dev);   // 1 when any band holds drawing
void DisposeGState(gstate* gs);
int32_t CalcBandWidthBytes(uint32_t flags, IMMDPageSpace space, int32_t width);

// Matrices.
GMat_Type Check_Mat_Type(DRMatrix* m);
void gInverse(DRMatrix* m, GMat_Type type, float determinant, DRMatrix* out);
void CalcCoefficient(GMatrix* gm);
void SetTransFunc(GMatrix* gm);
[[nodiscard]] uint16_t DRSetMatrix(DRMatrix* m, float scale, unsigned long context);
void gConcatMatrix(DRMatrix* first, DRMatrix* second, DRMatrix* out);
void InitGState(gstate* gs, int32_t pageWidth, int32_t pageHeight, uint8_t flipH);

void Unit_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Unit_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Unit180_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Unit180_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Diag_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Diag_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Transform(DRPoint* in, DRPoint* out, DRMatrix* m);
void DTransform(DRPoint* in, DRPoint* out, DRMatrix* m);
void Revs_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void Revs_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);
void RevsUnit270_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void RevsUnit270_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);
void RevsUnit_Trans(DRPoint* in, DRPoint* out, DRMatrix* m);
void RevsUnit_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m);

// Paint set-up: device state from the graphics state, emitters installed.
void GDSetDevicePattern(gstate* gs, device* dev);
void GDSetLogicalFunc(IMMDLogicalFunc rop, device* dev, unsigned char hasSource);
void GDPreparePaint(gstate* gs, device* dev, IMMDLogicalFunc rop);
void GDPrepareStroke(gstate* gs, device* dev, IMMDLogicalFunc rop);

// Display-list emitters; x and page rows inclusive.
[[nodiscard]] uint16_t SetPCodeLset(int32_t x0, int32_t x1, int32_t y, device* dev);
[[nodiscard]] uint16_t SetPCodeRectangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                         device* dev);
[[nodiscard]] uint16_t SetPCodeVset(int32_t x, int32_t y0, int32_t y1, device* dev);
[[nodiscard]] uint16_t SetPCodeRectsetBlock(int32_t x0, int32_t x1, int32_t top, int32_t bottom,
                                            unsigned short band, device* dev);
[[nodiscard]] uint16_t SetPCodeCMPLset(int32_t band, unsigned char firstRow,
                                       PcodeCMPLsetData* pairs, short count, device* dev);
[[nodiscard]] uint16_t CMPLsetInitArea(device* dev);
[[nodiscard]] uint16_t dEncodeRemainedLset(device* dev);
[[nodiscard]] uint16_t dEncodeRemainedVset(device* dev);
[[nodiscard]] uint16_t dEncodeRemainedRectset(device* dev);
void dClearPCodeRect(device* dev);
void dDisposeBuffers(_DBufBlock* chain);

// Path records (path code).
GPath* gInitPath();
void gFreePath(GPath* path);

// Overlap-free emitters of strokes under non-idempotent operations (stroke code).
[[nodiscard]] uint16_t SetPCodeXORLset(int32_t x0, int32_t x1, int32_t y, device* dev);
[[nodiscard]] uint16_t SetPCodeXORRectangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                            device* dev);

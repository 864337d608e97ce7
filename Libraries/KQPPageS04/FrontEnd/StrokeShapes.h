// The stroker's records and operations: stroke parallelograms of straight pieces, thin-line end
// marks, caps, joins, round shapes, dashes and the overlap-free span collector.
#pragma once

#include "FillDeps.h"
#include "GDGeometry.h"

#include <cstdint>

struct _roundshape;

// Corners c0 = start + o, c1 = end + o, c2 = end - o, c3 = start - o.
struct FixedGParallelo {
    GDPoint corners[4];   // 16.16
    GDPoint start;
    GDPoint end;
    GDPoint offset;
};

struct GParallelo {
    DRPoint corners[4];
    DRPoint start;
    DRPoint end;
    DRPoint offset;
};

using GCosmeticCapPos = uint32_t;   // 0 none, 1..4 the end mark at the start point
using GCapPos = uint32_t;           // 0 at the start point, 1 at the end point

struct RectAngle {
    uint32_t kind;   // 0 the fixed form is valid, 1 the float form
    GCosmeticCapPos cosmeticCap;
    FixedGParallelo fixed;
    GParallelo flt;
};

struct _st_work {
    uint32_t route;        // 0 fixed segment functions, 1 float ones
    uint32_t arcAsCubic;
    uint8_t dashed;
    uint8_t startOn;
    uint32_t dashCapCode;  // 0 start cap only, 1 end only, 2 both, 3 none
    uint8_t joinNext;
    float penBox[4];       // left, top, right, bottom
    uint32_t dashIndex;
    uint8_t dashOn;
    uint32_t dashCount;
    float dashRemainder;
    const float* dashLengths;
    int32_t dashRemainderFixed;
    const int32_t* dashLengthsFixed;
    _roundshape* roundShape;
    DRPoint point;
    uint8_t closing;
    uint8_t first;
    RectAngle firstRect;
    RectAngle lastRect;
};

inline constexpr float kFixedOne = 65536.0f;

inline bool IsWideLine(const gstate* gs)
{
    return gs->halfWidth * gs->matrix.matrixScale > 0.5f;
}

// The fixed form of a float value inside the fixed area (truncated).
inline int32_t ToFixed(float v)
{
    return static_cast<int32_t>(v * kFixedOne);
}

inline float FromFixed(int32_t v)
{
    return float(v) * (1.0f / kFixedOne);
}

bool StrokeFixedCopiesValid(const gstate* gs, const _st_work* work);
bool StrokeInsideFixed(float x, float y, const _st_work* work);
void RectToFloat(RectAngle* r);

// Parallelograms and end marks.
void FixedMakeParallelogram(RectAngle* out, const GDPoint* start, const GDPoint* end, gstate* gs, device* dev);
void MakeParallelogram(RectAngle* out, const DRPoint* start, const DRPoint* end, gstate* gs);
[[nodiscard]] uint16_t ParallelogramProcess(GParallelo* p, gstate* gs, device* dev);
[[nodiscard]] uint16_t FixedCosmeticCap(FixedGParallelo* p, GCosmeticCapPos pos, GClip* clip, device* dev);
[[nodiscard]] uint16_t CosmeticCap(GParallelo* p, GCosmeticCapPos pos, GClip* clip, device* dev);
[[nodiscard]] uint16_t PaintFixedCorners(const GDPoint corners[4], gstate* gs, device* dev);
[[nodiscard]] uint16_t StrokeFillFloatPolygon(const DRPoint* pts, int n, gstate* gs, device* dev);
// Paints one piece (parallelogram, then its end mark) in its own number form.
[[nodiscard]] uint16_t StrokePaintPiece(RectAngle* r, gstate* gs, device* dev);

// Caps, joins, round shapes.
[[nodiscard]] uint16_t gMakeCap(RectAngle* r, GCapPos pos, _st_work* work, gstate* gs, device* dev);
[[nodiscard]] uint16_t gMakeJoin(RectAngle* prev, RectAngle* next, _st_work* work, gstate* gs, device* dev);
[[nodiscard]] uint16_t MakeFixedBevelJoin(FixedGParallelo* prev, FixedGParallelo* next, gstate* gs, device* dev);
[[nodiscard]] uint16_t MakeBevelJoin(GParallelo* prev, GParallelo* next, gstate* gs, device* dev);
int FixedWhichSide(const GDPoint* a, const GDPoint* b, const GDPoint* c, short determinantSign);
[[nodiscard]] uint16_t gInitRound(_st_work* work, gstate* gs, device* dev);
[[nodiscard]] uint16_t gRoundMake(RectAngle* r, GCapPos pos, _st_work* work, gstate* gs, device* dev);
void gRoundClear(_roundshape* list);

// Dashes.
[[nodiscard]] uint16_t FixedMakeDash(RectAngle* r, _st_work* work, gstate* gs, device* dev);
[[nodiscard]] uint16_t MakeDash(RectAngle* r, _st_work* work, gstate* gs, device* dev);

// Overlap-free spans.
[[nodiscard]] uint16_t dFlushXORLset(device* dev);
void dFreeXORRows(device* dev);

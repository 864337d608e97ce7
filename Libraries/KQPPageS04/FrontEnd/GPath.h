// The current path of an open page, in device space: subpaths of line, cubic and arc cells taken
// from the path's own cell pool, which releases cells in the reverse order of allocation (from any
// cell onwards, in one step). Fill, clip and stroke read it; the IMMD path calls build it.
#pragma once

#include "GDGeometry.h"
#include "KQPPageS04/IMMD.h"

#include <cstdint>

struct GMatrix;
struct pathstack;

enum PathCellKind : uint32_t {
    kCellLine = 0,          // float line
    kCellBezier3 = 1,       // float cubic
    kCellArc = 2,           // circle piece in power form
    kCellIntLine = 3,       // integer line
    kCellIntBezier3 = 4,    // integer cubic
};

struct pathcell {
    pathcell* next;
    uint32_t kind;
};

struct pathcell_line {
    pathcell head;
    DRPoint point;
};

struct pathcell_bezier3 {
    pathcell head;
    DRPoint points[3];   // control, control, end
};

// Piece of a circular arc: start + linear*t + quadratic*t^2 + cubic*t^3, start not stored.
struct pathcell3 {
    pathcell head;
    DRPoint cubic;
    DRPoint quadratic;
    DRPoint linear;
    int32_t radius;   // 16.16 device pixels
    int32_t sweep;    // 16.16 degrees
};

struct pathcell_ilineto {
    pathcell head;
    IMMDPoint point;
};

struct pathcell_ibezier3 {
    pathcell head;
    IMMDPoint points[3];
};

struct subpath {
    subpath* next;
    pathcell* firstCell;
    pathcell* lastCell;
    uint8_t closed;
    DRPoint start;
    GBox bounds;
};

inline constexpr uint32_t kPathBlockBytes = 568;
inline constexpr uint32_t kPathBlockLimit = 548;   // bytes of cells a block may hold

struct pathblock {
    pathblock* previous;   // the block allocated before this one
    uint32_t used;         // bytes of room handed out
    uint32_t pad;
    alignas(8) unsigned char room[kPathBlockBytes - 16];
};
static_assert(sizeof(pathblock) == kPathBlockBytes);

struct pathstack {
    pathblock* firstBlock;
    pathblock* currentBlock;
    int32_t cellCount;   // cells handed out since the last release
};

struct GPath {
    subpath* firstSubpath;
    subpath* lastSubpath;   // a current point exists exactly when this is not null
    GBox bounds;
    pathstack* cellPool;
};

struct DRArc {
    DRPoint center;
    float radiusX;      // signed half extents
    float radiusY;
    float startAngle;   // degrees in [0, 360)
    float endAngle;
    int32_t direction;  // 1 towards increasing angles
};

GPath* gInitPath();
void gFreePath(GPath* path);
void gDisposePath(GPath* path);
subpath* gNewSubPath(pathstack* pool);
void gMakeMoveto(float x, float y, subpath* sp);
[[nodiscard]] uint16_t gMakeLineto(float x, float y, subpath* sp, pathstack* pool);
[[nodiscard]] uint16_t gMakeI_Lineto(int32_t x, int32_t y, subpath* sp, pathstack* pool);
[[nodiscard]] uint16_t gMakeBezier3to(const DRPoint points[3], subpath* sp, pathstack* pool);
[[nodiscard]] uint16_t gMakeI_Bezier3to(const IMMDPoint points[3], subpath* sp, pathstack* pool);
[[nodiscard]] uint16_t gMakeArcto(DRPoint start, const DRPoint points[3], int32_t sweep, int32_t radius,
                                  subpath* sp, pathstack* pool);
void gAppendSubPath(GPath* path, subpath* sp);
void gDisposeSubPath(subpath* sp, pathstack* pool);
void gDisposePathCell(pathcell* cell, pathstack* pool);

pathstack* InitPathCell();
void* GetPathCell(uint32_t size, pathstack* pool);
void FreePathCell(void* cell, pathstack* pool);
void EndPathCell(pathstack* pool);

void gUnionBox(GBox* a, const GBox& b);
void gEncloseWithBox(float x, float y, GBox* box);

void Vector_to_Angle(const IMMDPoint points[4], DRArc* arc);
float Get_Angle(float radiusX, float radiusY, DRPoint vector);
[[nodiscard]] uint16_t Arc_to_Bezier3(const DRArc& arc, DRPoint start, GMatrix* matrix, subpath* sp,
                                      DRPoint* end, pathstack* pool);
[[nodiscard]] uint16_t Ellipse_to_Bezier3(const DRArc& arc, DRPoint start, GMatrix* matrix, subpath* sp,
                                          DRPoint* end, pathstack* pool);

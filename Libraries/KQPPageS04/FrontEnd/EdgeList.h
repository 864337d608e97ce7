// The scan converter's records: straight edges in 1/16 pixel, their pool, the edge list sorted by
// top, the event list of vertices and crossings, and the sweep that turns them into trapezoids.
// Everything here lives in the page device and is released after each painted outline.
#pragma once

#include "AvlTree.h"
#include "GDGeometry.h"

#include <cstdint>

struct device;
struct trapezoid;
struct GClip;

// One straight edge, always stored running downward.
struct edge {
    edge* next;         // sorted edge list
    edge* nextInX;      // x order of the current event
    edge* nextActive;   // active list
    int32_t xTop;       // 1/16 pixel
    int32_t yTop;
    int32_t xBottom;
    int32_t yBottom;
    int32_t slope;      // dx/dy * 65536, saturated to 32 bits; -1 for a horizontal edge
    int64_t x;          // x at the current event, 1/16 pixel * 2^28
    int64_t sliceX;     // x at the top of the current trapezoid, same form
    int32_t sliceY;
    uint8_t vertexSet;
    uint8_t crossSet;
    int16_t direction;  // 1 ran downward, -1 ran upward, 0 horizontal
    // Digital-line parameters: the row bounds of the pixel rule, stepped without division.
    // Kept in 64 bits: pre-clipped float geometry reaches 2^32 sixteenths in x.
    int64_t error;
    int64_t remainder;
    int64_t dy;
    int64_t step;
    int32_t firstX;
    int32_t firstRow;
    int32_t lastRow;
    AvlLinks bucketLinks;   // place among the edges of its top's bucket (registration 2)
};

inline constexpr int kEdgeChunkRecords = 20;

struct _EdgeChunk {
    _EdgeChunk* previous;   // the chunk filled before this one
    edge* nextFree;
    int32_t used;
    edge records[kEdgeChunkRecords];
};

// Edge pool; the clip keeps storages of its own whose records its trapezoids point at.
struct _EdgeStorage {
    _EdgeChunk* newest;
};

// One node per distinct y of a bucketed list (registration 2), also held in a balanced tree by
// y so that an outline whose vertices jump about in y finds its node in log time.
struct DYBucket : AvlLinks {
    DYBucket* prev;
    DYBucket* next;
    int32_t y;
    void* first;
    void* last;
    AvlLinks* edgeTree;   // an edge list's node: its edges by xTop, so that they too are found in log time
};

struct DEdgeList {
    edge* head;
    edge* contourFirst;
    GDBox bounds;
    int32_t count;          // edges linked since the last disposal
    int32_t registration;   // 1 plain sorted list, 2 bucketed
    DYBucket* buckets;
    DYBucket* finger;
    AvlLinks* bucketTree;
};

enum DCrossType : int32_t { kDCrossVertex = 0, kDCrossCrossing = 1 };

struct DCross {
    DCross* next;
    int64_t x;       // 1/16 pixel * 2^28
    int32_t y;       // 1/16 pixel
    edge* first;
    edge* second;
    DCrossType kind;
};

inline constexpr int kCrossChunkRecords = 20;

struct _CrossChunk {
    _CrossChunk* older;
    int32_t used;
    DCross records[kCrossChunkRecords];
};

struct DCrossList {
    DCross* head;
    DCross* tail;            // last record in y order (plain registration shortcut)
    DCross* lastAppended;
    int32_t registration;
    DYBucket* buckets;
    DYBucket* finger;
    AvlLinks* bucketTree;
    _CrossChunk* chunks;     // the crossing pool, newest first
    uint64_t searchWork;     // pair tests and sweep steps of the last crossing search
};

using IMMDRule = int32_t;     // 0 even-odd, 1 nonzero winding
using GDFillType = int32_t;   // 0 paint, 2 collect clip trapezoids
using GDVisibility = int32_t; // 0 no clipping needed, 1 invisible, 2 clip
using DGDIRule = int32_t;     // the pixel rule 0..3
using RuleFunc = int32_t (*)(int32_t winding, int32_t direction);

// Device set-up and teardown of everything above (registrations back to 1).
void GDInitScan(device* dev);
void GDFreeScan(device* dev);

[[nodiscard]] uint16_t GDAppendEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1, device* dev);
[[nodiscard]] uint16_t GDAppendEdge4(int32_t x0, int32_t y0, int32_t x1, int32_t y1, device* dev);
[[nodiscard]] uint16_t GDAppendJoinerEdge(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t x0,
                                          int32_t y0, int32_t x1, int32_t y1, device* dev);
[[nodiscard]] uint16_t GDAppendJoinerEdge4(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t x0,
                                           int32_t y0, int32_t x1, int32_t y1, device* dev);
void GDCloseEdge(device* dev);
[[nodiscard]] uint16_t GDPaint(IMMDRule rule, GClip* clip, GDFillType type, device* dev);
[[nodiscard]] uint16_t GDPaintSimple(GClip* clip, GDFillType type, device* dev);
void GDDisposeEdge(device* dev);
void GDStoreClipEdge(device* dev);
edge* GDAllocEdge(_EdgeStorage* storage);
DCross* GDAllocCross(device* dev);

void dSetEdgeMember(int32_t x0, int32_t y0, int32_t x1, int32_t y1, edge* e, DGDIRule rule);
void dSetEdgeMember4(int32_t x0, int32_t y0, int32_t x1, int32_t y1, edge* e, DGDIRule rule);
[[nodiscard]] uint16_t dAppendCross(int64_t x, int32_t y, edge* first, edge* second, DCrossType kind,
                                    DCrossList* list, device* dev);
[[nodiscard]] uint16_t dFindCross4(edge** horizontals, device* dev);

// The two crossing searches dFindCross4 chooses between, over a list without horizontal edges.
// Both make the same records in the same order; an outline with more crossings than
// kMaxCrossings (about 100 MB of records) is dropped as one that does not fit in memory.
inline constexpr uint32_t kMaxCrossings = 2'000'000;
// Every pair of edges whose y ranges overlap, in list order.
[[nodiscard]] uint16_t dFindCrossPairs(device* dev);
// A sweep down the page that tests only edges meeting as neighbours in x: n log n plus the
// crossings' own cost, however much the edges overlap in y.
[[nodiscard]] uint16_t dFindCrossSweep(device* dev);
// The event where edge e meets f, a later edge of the list whose top is above e's bottom.
bool dCrossPoint(const edge* e, const edge* f, int64_t* x, int32_t* y);
bool dHostCancelled(const device* dev);
edge* dFindHorizEdge(device* dev);
[[nodiscard]] uint16_t dMakeRegion(GDVisibility visibility, GClip* clip, GDFillType type, device* dev,
                                   RuleFunc rule);
int32_t CalcEORule(int32_t winding, int32_t direction);
int32_t CalcNZRule(int32_t winding, int32_t direction);
int32_t dCalcSlope4(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

_EdgeStorage* dNewEdgeStorage();
void dUnlinkEdgeStorage(_EdgeStorage* storage);
void dFreeEdgeStorage(_EdgeStorage* storage);
bool dEdgeInStorage(const edge* e, const _EdgeStorage* storage);
void dUnlinkBigCross(device* dev);
void dAllUnlinkEdgeStorage(device* dev);
void dAllUnlinkBigCross(device* dev);

// The clip of a graphics state: a region of trapezoids in 1/16 pixel with the edges they were cut
// from, the page's clip stack, the pool of edge storages that clip regions own, the visibility
// tests on boxes and the float pre-clipping of segments to the 1/16-pixel range.
//
// A region's trapezoids and edge storage are shared between the graphics state and the clip stack;
// an edge area's status says who holds it (1 under construction, 2 current clip, 3 stacked).
#pragma once

#include "GDGeometry.h"

#include <cstdint>

struct trapezoid;
struct device;
struct gstate;
struct gglobal;
struct _EdgeStorage;

struct GClip {
    _EdgeStorage* edges;      // null for the default clip and an empty clip
    trapezoid* trapezoids;    // owned; sorted by top, then bottom
    trapezoid* cursor;        // null means nothing can be painted
    GDBox box;                // 1/16 pixel
    GBox floatBox;            // pixels
    uint8_t rectangular;
    uint16_t repeat;          // clip stack only: further pushes of this same clip
};

enum IMMD_EdgeStatus : int32_t {
    kEdgeAreaFree = 0,
    kEdgeAreaBuilding = 1,
    kEdgeAreaCurrent = 2,
    kEdgeAreaStacked = 3,
};

// One clip region's memory: its edge storage and, owned with it, its trapezoid list. A region is
// freed only by resetting its area, once no graphics state and no stack entry holds it.
struct _CEdgeArea {
    IMMD_EdgeStatus status;
    _EdgeStorage* storage;
    trapezoid* trapezoids;
};

inline constexpr int kClipEdgeAreas = 15;
inline constexpr int kClipStackCapacity = 10;

struct _CEdgeStorage {
    int32_t count;   // 15
    _CEdgeArea areas[kClipEdgeAreas];
};

struct pageres;

struct _CClip {
    int32_t capacity;   // 10
    int32_t count;
    GClip entries[kClipStackCapacity];
    _CEdgeStorage* edgeAreas;
    pageres* page;      // the page whose states may hold regions; set by the clip calls
};

using GDVisibility = int32_t;

// Visibility of box a against b: 1 disjoint, 0 inside (gIsVisible; dIsVisible only when the clip
// is rectangular), 2 otherwise.
int32_t gIsVisible(GBox a, GBox b);
GDVisibility dIsVisible(GDBox a, GDBox b, uint8_t rectangular);

[[nodiscard]] uint16_t RectClip(gstate* gs, device* dev);
[[nodiscard]] uint16_t DefaultClip(device* dev);
void DisposeDefaultClip(gglobal* global);
// Frees a clip's trapezoids (the state's own copy); its edges stay with their area.
void gReleaseClip(GClip* clip);

[[nodiscard]] uint16_t newCClip(_CClip** stack);
void deleteCClip(_CClip* stack);
void InitCClip(_CClip* stack);
[[nodiscard]] uint16_t CClip_push_back(_CClip* stack, GClip* clip);
void CClip_pop_back(_CClip* stack);
GClip* CClip_back(_CClip* stack);

_CEdgeStorage* newCEdgeStorage();
void deleteCEdgeStorage(_CEdgeStorage* areas);
void InitCEdgeStorage(_CEdgeStorage* areas);
void InitCEdgeArea(_CEdgeArea* area);
_CEdgeArea* CEdgeFindArea(_CEdgeStorage* areas, const _EdgeStorage* storage);
_EdgeStorage* CEdgeGetStorage(_CEdgeStorage* areas, IMMD_EdgeStatus status);
void CEdgeSetStatus(_CEdgeStorage* areas, IMMD_EdgeStatus from, IMMD_EdgeStatus to);
void CEdgeChangeStatus1(_CEdgeStorage* areas);
void CEdgeChangeStatus2(_CEdgeStorage* areas, _EdgeStorage* storage, IMMD_EdgeStatus status);
void CEdgeChangeStorage1(_CEdgeStorage* areas, IMMD_EdgeStatus status, _EdgeStorage* storage);
void CEdgeChangeStorage2(_CEdgeStorage* areas, _EdgeStorage* storage);
// Gives the trapezoids copies (in newStorage) of their edges that lie in oldStorage, or, with a null
// oldStorage, of every edge that newStorage does not hold.
[[nodiscard]] uint16_t CopyEdgeinTrapez(trapezoid* list, _EdgeStorage* oldStorage,
                                        _EdgeStorage* newStorage);

// Cuts a float segment to +-2^27 pixels and appends its pieces as 1/16-pixel edges.
[[nodiscard]] uint16_t gPreClip(DRPoint a, DRPoint b, device* dev);
[[nodiscard]] uint16_t gPreClipForJoin(DRPoint a0, DRPoint a1, DRPoint b0, DRPoint b1, device* dev);

inline constexpr GBox _GPreclipBBox{-134217728.0f, 134217728.0f, -134217728.0f, 134217728.0f};

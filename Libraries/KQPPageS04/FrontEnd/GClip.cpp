// Clipping: clip regions made from the current path, the page and band-window clips, the clip
// stack, the edge areas that own the regions' edges and trapezoids, the box visibility tests and
// the float pre-clipping of segments to +-2^27 pixels.
//
// Graphics states and stack entries share regions by copying GClip records; a region is freed
// only when no state of the page's stack and no clip-stack entry still holds it (or at page end).
#include "GClip.h"

#include "Fill.h"
#include "FillDeps.h"
#include "GPath.h"
#include "Trapezoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Scaled to 1/16 pixel this is 2^27 * 16 = 2^31, one more than an int32_t can hold. Points on or
// beyond the border are therefore stored as the two limits below, which stand for the border
// itself.
constexpr double kPreclipLimit = 134217728.0;   // 2^27 pixels
// This is -2147483647, the exact mirror of kLimitHigh, so both borders lie equally far from zero.
constexpr int32_t kLimitLow = static_cast<int32_t>(0x80000001u);
constexpr int32_t kLimitHigh = 0x7FFFFFFF;

// ---- regions and their holders -------------------------------------------------------------

bool same_clip(const GClip& a, const GClip& b)
{
    // Compares identity, not shape: two regions with equal outlines in different areas differ,
    // while two clips whose three pointers are null match. Boxes and the repeat count play no
    // part.
    return a.trapezoids == b.trapezoids && a.cursor == b.cursor && a.edges == b.edges;
}

// True when a state other than `except`, or a stack entry, holds the region of `storage`.
bool region_held(pageres* page, const _EdgeStorage* storage, const gstate* except)
{
    // A clip without a storage has no edge area behind it, so there is nothing to hold or free.
    if (storage == nullptr) {
        return false;
    }
    for (const gstate* gs = page->gstateTop; gs != nullptr; gs = gs->next) {
        if (gs != except && gs->clip.edges == storage) {
            return true;
        }
    }
    const _CClip* stack = page->clipStack;
    if (stack != nullptr) {
        // Slots at or above count are left out, so a popped entry no longer keeps a region alive.
        for (int i = 0; i < stack->count; ++i) {
            if (stack->entries[i].edges == storage) {
                return true;
            }
        }
    }
    return false;
}

// Frees the region of a clip that `except` gives up, unless someone else still holds it.
void release_region(pageres* page, const GClip& clip, const gstate* except)
{
    if (clip.edges == nullptr || page->clipStack == nullptr || region_held(page, clip.edges, except)) {
        return;
    }
    _CEdgeArea* area = CEdgeFindArea(page->clipStack->edgeAreas, clip.edges);
    // A slot keeps the same storage pointer when it is emptied and used again, so the storage
    // alone does not identify a region. The trapezoid list must match too, or a newer region in
    // the same slot would be freed.
    if (area != nullptr && area->trapezoids == clip.trapezoids) {
        InitCEdgeArea(area);
    }
}

// False when the region a clip points at was freed under it (the band window reset every area).
bool region_valid(pageres* page, const GClip& clip)
{
    if (clip.edges == nullptr) {
        return true;
    }
    _CEdgeArea* area = CEdgeFindArea(page->clipStack->edgeAreas, clip.edges);
    return area != nullptr && area->trapezoids == clip.trapezoids;
}

// Areas nobody holds any more (states popped without their clip being popped) become free.
void collect_free_areas(pageres* page)
{
    _CEdgeStorage* areas = page->clipStack->edgeAreas;
    for (int i = 0; i < areas->count; ++i) {
        _CEdgeArea& a = areas->areas[i];
        // An area being built is passed over because no state or stack entry points at it until
        // IMMDClip has finished; without that test it would look abandoned.
        if (a.status != kEdgeAreaFree && a.status != kEdgeAreaBuilding && !region_held(page, a.storage, nullptr)) {
            InitCEdgeArea(&a);
        }
    }
}

// A seal lets the path survive one clip: the flag is cleared either way, so the next clip empties
// the path unless it is sealed again.
void empty_path_unless_sealed(pageres* page)
{
    if (!page->gstateTop->pathSealed) {
        gDisposePath(page->path);
    }
    page->gstateTop->pathSealed = 0;
}

// Tells whether the bounding box alone describes the region. An empty list counts as rectangular;
// otherwise it takes a single trapezoid whose left and right sides are both vertical. Several
// trapezoids give 0 even if together they form a rectangle.
uint8_t is_rectangular(const trapezoid* list)
{
    if (list == nullptr) {
        return 1;
    }
    return (list->next == nullptr && list->leftTop == list->leftBottom && list->rightTop == list->rightBottom) ? 1 : 0;
}

// ---- pre-clipping --------------------------------------------------------------------------

struct Clamped {
    // Zones run 0 to 8, row by row. A point beyond the right border but within the y range has xz
    // = 2 and yz = 1, giving 3 * 1 + 2 = 5.
    int zone;   // 3 * yz + xz; 4 inside
    int32_t x;  // 1/16 pixel
    int32_t y;
};

// Converts pixels to 1/16 pixel, truncating towards zero: 1.99 becomes 31.84 and then 31. Values
// outside the range stick at the limits, because casting such a double to int32_t is undefined.
int32_t sixteenths(double v)
{
    const double s = v * 16.0;
    // Only NaN differs from itself; it becomes 0 before it can reach the cast.
    if (!(s == s)) {
        return 0;
    }
    if (s >= 2147483647.0) {
        return kLimitHigh;
    }
    if (s <= -2147483647.0) {
        return kLimitLow;
    }
    return static_cast<int32_t>(s);
}

// Clamps the two axes independently and records in the zone which of them were out of range. A
// coordinate exactly on the border counts as inside, though sixteenths still turns positive 2^27
// into kLimitHigh.
Clamped ClampToFixed(DRPoint p)
{
    const int xz = p.x < -kPreclipLimit ? 0 : (p.x > kPreclipLimit ? 2 : 1);
    const int yz = p.y < -kPreclipLimit ? 0 : (p.y > kPreclipLimit ? 2 : 1);
    Clamped c{};
    c.zone = 3 * yz + xz;
    c.x = xz == 0 ? kLimitLow : (xz == 2 ? kLimitHigh : sixteenths(p.x));
    c.y = yz == 0 ? kLimitLow : (yz == 2 ? kLimitHigh : sixteenths(p.y));
    return c;
}

// Both slopes of one line are kept so that a crossing with either kind of border needs a
// multiplication and no further division.
struct Slant {
    double dydx;
    double dxdy;
};

// The points must differ in both x and y, or a division by zero follows; preclip_chain handles
// those lines first. From (0,0) to (4,2), dydx is 0.5 and dxdy is 2.
Slant GetSlant(DRPoint a, DRPoint b)
{
    Slant s{};
    s.dydx = (double(b.y) - a.y) / (double(b.x) - a.x);
    // A line this steep is treated as vertical: dxdy becomes 0, so its x stays put when it is
    // carried to a horizontal border. The branch below does the same for nearly flat lines.
    if (std::fabs(s.dydx) > kPreclipLimit) {
        s.dydx = s.dydx > 0 ? kPreclipLimit : -kPreclipLimit;
        s.dxdy = 0;
    } else {
        s.dxdy = 1.0 / s.dydx;
        if (std::fabs(s.dxdy) > kPreclipLimit) {
            s.dxdy = s.dydx > 0 ? kPreclipLimit : -kPreclipLimit;
            s.dydx = 0;
        }
    }
    return s;
}

// The crossing of the line through p with the border of `zone`; `limit` holds values in the box.
GDPoint cross_border(DRPoint p, int zone, const Slant& s, bool limit)
{
    // The zone must not be 4: the tests below assume that at least one axis is out of range and
    // would otherwise choose a border the point never passed.
    const int xz = zone % 3, yz = zone / 3;
    auto keep = [limit](double v) {
        if (limit) {
            v = std::clamp(v, -kPreclipLimit, kPreclipLimit);
        }
        return sixteenths(v);
    };
    // The coordinate on the border is given as the limit constant rather than calculated, so
    // pieces that meet there agree exactly. Only the other coordinate comes from the slope.
    auto by_y = [&](double borderY, int32_t yLimit) {
        return GDPoint{keep(p.x + (borderY - p.y) * s.dxdy), yLimit};
    };
    auto by_x = [&](double borderX, int32_t xLimit) {
        return GDPoint{xLimit, keep(p.y + (borderX - p.x) * s.dydx)};
    };
    const double bx = xz == 0 ? -kPreclipLimit : kPreclipLimit;
    const double by = yz == 0 ? -kPreclipLimit : kPreclipLimit;
    const int32_t lx = xz == 0 ? kLimitLow : kLimitHigh;
    const int32_t ly = yz == 0 ? kLimitLow : kLimitHigh;
    if (xz == 1) {
        return by_y(by, ly);
    }
    if (yz == 1) {
        return by_x(bx, lx);
    }
    // Beyond a corner: the vertical border when its crossing lies within, else the horizontal.
    const double yOnVertical = p.y + (bx - p.x) * s.dydx;
    // With L = 2^27, take p = (2L, -3L) on a line through the origin, slope -1.5. The right border
    // is met at y = -1.5L, which is outside, so the top border is tried and met at x = 2L/3, which
    // is within.
    if (yOnVertical >= -kPreclipLimit && yOnVertical <= kPreclipLimit) {
        return GDPoint{lx, sixteenths(yOnVertical)};
    }
    const double xOnHorizontal = p.x + (by - p.y) * s.dxdy;
    if (xOnHorizontal >= -kPreclipLimit && xOnHorizontal <= kPreclipLimit) {
        return GDPoint{sixteenths(xOnHorizontal), ly};
    }
    // Neither crossing lies within the box, so the line misses it on this side and the chain is
    // led through the corner itself.
    return GDPoint{lx, ly};
}

// The pieces of a -> b inside the 1/16-pixel range, as a point chain.
int preclip_chain(DRPoint a, DRPoint b, GDPoint chain[4])
{
    // The chain starts at clamped a and ends at clamped b in every branch. Neighbouring segments
    // that share an endpoint therefore still meet exactly after clamping, which keeps the outline
    // closed. The result is the number of points, 2 to 4.
    const Clamped ca = ClampToFixed(a), cb = ClampToFixed(b);
    const GDPoint pa{ca.x, ca.y}, pb{cb.x, cb.y};
    chain[0] = pa;
    // One piece is enough here: clamping keeps a vertical or horizontal line straight, and two
    // ends beyond the same side border collapse onto that border. This test also keeps zero
    // differences away from GetSlant.
    if (a.x == b.x || a.y == b.y || ca.x == cb.x || (ca.zone == 4 && cb.zone == 4)) {
        chain[1] = pb;
        return 2;
    }
    if (ca.y == cb.y) {
        chain[1] = GDPoint{cb.x, ca.y};
        return 2;
    }
    const Slant s = GetSlant(a, b);
    // Both ends are outside, but the line may still cross the box, so both crossings are needed.
    // It may also miss the box, which is why the crossings are limited. If they coincide, one is
    // dropped and the chain has 3 points instead of 4.
    if (ca.zone != 4 && cb.zone != 4) {
        const GDPoint xa = cross_border(a, ca.zone, s, true);
        const GDPoint xb = cross_border(b, cb.zone, s, true);
        int n = 1;
        chain[n++] = xa;
        if (xb.x != xa.x || xb.y != xa.y) {
            chain[n++] = xb;
        }
        chain[n++] = pb;
        return n;
    }
    // The crossing is worked out from the inside end using the outside end's zone. From (0,0) to
    // (2^28, 2^26) the slope is 0.25, so the right border is met at y = 2^25; the last piece then
    // runs along that border to y = 2^26.
    if (ca.zone != 4) {
        chain[1] = cross_border(b, ca.zone, s, false);
    } else {
        chain[1] = cross_border(a, cb.zone, s, false);
    }
    chain[2] = pb;
    return 3;
}

}  // namespace

// ---- visibility ----------------------------------------------------------------------------

int32_t gIsVisible(GBox a, GBox b)
{
    // The result is 0 for wholly inside, 1 for wholly outside and 2 for partly inside, so zero is
    // the fully visible case. The comparisons are strict: boxes that merely touch are not outside.
    if (a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom) {
        return 1;
    }
    if (a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom) {
        return 0;
    }
    return 2;
}

// Uses the same codes as gIsVisible, but b may be just the bounding box of a clip region. Lying
// inside the box of a triangular clip, for example, proves nothing, so the answer is 2 unless the
// region is rectangular.
GDVisibility dIsVisible(GDBox a, GDBox b, uint8_t rectangular)
{
    if (a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom) {
        return 1;
    }
    if (a.left < b.left || a.right > b.right || a.top < b.top || a.bottom > b.bottom) {
        return 2;
    }
    return rectangular == 1 ? 0 : 2;
}

// Appends one to three edges in order from a to b. The first failure ends the call, and pieces
// appended before it stay with the device, so the caller has to give up the outline.
uint16_t gPreClip(DRPoint a, DRPoint b, device* dev)
{
    GDPoint chain[4];
    const int n = preclip_chain(a, b, chain);
    for (int i = 0; i + 1 < n; ++i) {
        const uint16_t status = GDAppendEdge4(chain[i].x, chain[i].y, chain[i + 1].x, chain[i + 1].y, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// Cuts both lines separately, then pairs their pieces by index. The geometry line decides how many
// edges are appended.
uint16_t gPreClipForJoin(DRPoint a0, DRPoint a1, DRPoint b0, DRPoint b1, device* dev)
{
    GDPoint line[4], geometry[4];
    const int nl = preclip_chain(a0, a1, line);
    const int ng = preclip_chain(b0, b1, geometry);
    for (int i = 0; i + 1 < ng; ++i) {
        // Pieces take their digital line from the matching piece of a0 -> a1 (the last one when
        // a0 -> a1 was cut into fewer pieces).
        const int j = std::min(i, nl - 2);
        // With three geometry pieces and two line pieces, i = 0, 1, 2 picks line pieces 0, 1, 1.
        const uint16_t status = GDAppendJoinerEdge4(line[j].x, line[j].y, line[j + 1].x, line[j + 1].y, geometry[i].x,
                                                    geometry[i].y, geometry[i + 1].x, geometry[i + 1].y, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// ---- edge areas ----------------------------------------------------------------------------

_CEdgeStorage* newCEdgeStorage()
{
    auto* areas = static_cast<_CEdgeStorage*>(IMMDMem_Alloc(sizeof(_CEdgeStorage), 1));
    if (areas == nullptr) {
        return nullptr;
    }
    areas->count = kClipEdgeAreas;
    for (int i = 0; i < kClipEdgeAreas; ++i) {
        areas->areas[i].storage = dNewEdgeStorage();
        if (areas->areas[i].storage == nullptr) {
            // The delete call walks every slot, including those not reached yet, so their pointers
            // must be null from the allocation.
            deleteCEdgeStorage(areas);
            return nullptr;
        }
    }
    return areas;
}

// Releases the regions without asking who holds them, so no clip that refers to these areas may be
// used afterwards.
void deleteCEdgeStorage(_CEdgeStorage* areas)
{
    if (areas == nullptr) {
        return;
    }
    for (int i = 0; i < kClipEdgeAreas; ++i) {
        dUnlinkTrapezList(areas->areas[i].trapezoids);
        dFreeEdgeStorage(areas->areas[i].storage);
    }
    IMMDMem_Free(areas);
}

// Drops the contents but keeps the storage object, so the slot can take another region. Clips that
// still refer to the old trapezoids are left dangling; check with region_held first, or test them
// with region_valid afterwards.
void InitCEdgeArea(_CEdgeArea* area)
{
    dUnlinkEdgeStorage(area->storage);
    dUnlinkTrapezList(area->trapezoids);
    area->trapezoids = nullptr;
    area->status = kEdgeAreaFree;
}

// Resets every area whether or not it is held. This is the case region_valid detects, since the
// trapezoid pointers then no longer match.
void InitCEdgeStorage(_CEdgeStorage* areas)
{
    for (int i = 0; i < areas->count; ++i) {
        InitCEdgeArea(&areas->areas[i]);
    }
}

// Returns null for a null area table or a storage that belongs to no slot. Callers rely on this
// for clips without a region, whose storage is null.
_CEdgeArea* CEdgeFindArea(_CEdgeStorage* areas, const _EdgeStorage* storage)
{
    for (int i = 0; areas != nullptr && i < areas->count; ++i) {
        if (areas->areas[i].storage == storage) {
            return &areas->areas[i];
        }
    }
    return nullptr;
}

// Returns the first match in slot order and does not reserve it. The caller must change the status
// before asking again, or it gets the same storage.
_EdgeStorage* CEdgeGetStorage(_CEdgeStorage* areas, IMMD_EdgeStatus status)
{
    for (int i = 0; i < areas->count; ++i) {
        if (areas->areas[i].status == status) {
            return areas->areas[i].storage;
        }
    }
    return nullptr;
}

void CEdgeSetStatus(_CEdgeStorage* areas, IMMD_EdgeStatus from, IMMD_EdgeStatus to)
{
    for (int i = 0; i < areas->count; ++i) {
        if (areas->areas[i].status == from) {
            areas->areas[i].status = to;
        }
    }
}

// The else-if moves an area by one step per call, so one promoted from building to current is not
// freed in the same pass. Only the status changes; edges and trapezoids stay.
void CEdgeChangeStatus1(_CEdgeStorage* areas)
{
    for (int i = 0; i < areas->count; ++i) {
        if (areas->areas[i].status == kEdgeAreaCurrent) {
            areas->areas[i].status = kEdgeAreaFree;
        } else if (areas->areas[i].status == kEdgeAreaBuilding) {
            areas->areas[i].status = kEdgeAreaCurrent;
        }
    }
}

void CEdgeChangeStatus2(_CEdgeStorage* areas, _EdgeStorage* storage, IMMD_EdgeStatus status)
{
    if (_CEdgeArea* a = CEdgeFindArea(areas, storage)) {
        a->status = status;
    }
}

// Replaces the pointer in the first matching area only. The previous storage is not released here,
// so the caller must still have hold of it.
void CEdgeChangeStorage1(_CEdgeStorage* areas, IMMD_EdgeStatus status, _EdgeStorage* storage)
{
    for (int i = 0; i < areas->count; ++i) {
        if (areas->areas[i].status == status) {
            areas->areas[i].storage = storage;
            return;
        }
    }
}

// Empties the area that owns the storage and marks it free; IMMDClip uses this to discard a region
// that failed halfway.
void CEdgeChangeStorage2(_CEdgeStorage* areas, _EdgeStorage* storage)
{
    if (_CEdgeArea* a = CEdgeFindArea(areas, storage)) {
        InitCEdgeArea(a);
    }
}

// Redirects the trapezoids' edge pointers in place to copies in newStorage. A table of old and new
// pointers ensures that trapezoids sharing an edge also share its copy. On failure the list is
// left partly converted, so the caller must discard it.
uint16_t CopyEdgeinTrapez(trapezoid* list, _EdgeStorage* oldStorage, _EdgeStorage* newStorage)
{
    struct Pair {
        edge* from;
        edge* to;
    };
    struct PairBlock {
        PairBlock* next;
        int used;
        Pair pairs[100];
    };
    PairBlock* blocks = nullptr;
    uint16_t status = 0;
    auto copy_of = [&](edge** e) -> uint16_t {
        // Without an old storage, every edge that the new storage does not hold is copied.
        const bool foreign = oldStorage != nullptr ? dEdgeInStorage(*e, oldStorage) : !dEdgeInStorage(*e, newStorage);
        if (*e == nullptr || !foreign) {
            return 0;
        }
        // Neighbouring trapezoids can refer to the same edge; finding the earlier copy here avoids
        // making a second one.
        for (PairBlock* b = blocks; b != nullptr; b = b->next) {
            for (int i = 0; i < b->used; ++i) {
                if (b->pairs[i].from == *e) {
                    *e = b->pairs[i].to;
                    return 0;
                }
            }
        }
        edge* fresh = GDAllocEdge(newStorage);
        if (fresh == nullptr) {
            return kIMMDNoMemory;
        }
        *fresh = **e;
        // New blocks go to the front, so the first block is the one with room. The 101st distinct
        // edge starts a second block.
        if (blocks == nullptr || blocks->used == 100) {
            auto* b = static_cast<PairBlock*>(IMMDMem_Alloc(sizeof(PairBlock), 1));
            if (b == nullptr) {
                return kIMMDNoMemory;
            }
            b->next = blocks;
            blocks = b;
        }
        blocks->pairs[blocks->used++] = Pair{*e, fresh};
        *e = fresh;
        return 0;
    };
    for (trapezoid* t = list; t != nullptr && status == 0; t = t->next) {
        status = copy_of(&t->leftEdge);
        if (status == 0) {
            status = copy_of(&t->rightEdge);
        }
    }
    // The table is needed only during the copying and is freed on failure too. The copies
    // themselves belong to newStorage.
    while (blocks != nullptr) {
        PairBlock* next = blocks->next;
        IMMDMem_Free(blocks);
        blocks = next;
    }
    return status;
}

// ---- clip stack ----------------------------------------------------------------------------

uint16_t newCClip(_CClip** stack)
{
    auto* s = static_cast<_CClip*>(IMMDMem_Alloc(sizeof(_CClip), 1));
    if (s == nullptr) {
        *stack = nullptr;
        return kIMMDNoMemory;
    }
    // The page link is not set here; the exported clip calls and RectClip fill it in before the
    // stack is used.
    s->capacity = kClipStackCapacity;
    s->edgeAreas = newCEdgeStorage();
    if (s->edgeAreas == nullptr) {
        IMMDMem_Free(s);
        *stack = nullptr;
        return kIMMDNoMemory;
    }
    *stack = s;
    return 0;
}

void deleteCClip(_CClip* stack)
{
    if (stack == nullptr) {
        return;
    }
    deleteCEdgeStorage(stack->edgeAreas);
    IMMDMem_Free(stack);
}

// Entries and count are cleared before the areas are examined, so region_held can then find only
// graphics states as holders. Regions known only to the old stack are freed.
void InitCClip(_CClip* stack)
{
    if (stack == nullptr) {
        return;
    }
    std::memset(stack->entries, 0, sizeof(stack->entries));
    stack->capacity = kClipStackCapacity;
    stack->count = 0;
    // Regions that graphics states still hold stay; freeing them would leave those states
    // pointing at released trapezoids.
    _CEdgeStorage* areas = stack->edgeAreas;
    for (int i = 0; i < areas->count; ++i) {
        _CEdgeArea& a = areas->areas[i];
        if (stack->page != nullptr && region_held(stack->page, a.storage, nullptr)) {
            // No stack entry is left, so a region that was marked as stacked goes back to being
            // current.
            a.status = kEdgeAreaCurrent;
        } else {
            InitCEdgeArea(&a);
        }
    }
}

// Pushing the clip already on top only raises its repeat count: three pushes of one clip give one
// entry with repeat 2, and three pops undo them. The entry shares the region with the state; no
// edges are copied.
uint16_t CClip_push_back(_CClip* stack, GClip* clip)
{
    if (stack == nullptr) {
        return kIMMDBadArgument;
    }
    if (stack->count == 0) {
        stack->entries[0] = *clip;
        stack->entries[0].repeat = 0;
        stack->count = 1;
        return 0;
    }
    // A full stack refuses every push, also one that would only count at the top.
    if (stack->count >= stack->capacity) {
        return kIMMDBadArgument;
    }
    GClip& top = stack->entries[stack->count - 1];
    if (same_clip(top, *clip)) {
        if (top.repeat == 0xFFFF) {
            return kIMMDBadArgument;   // the count would wrap and lose the pushes
        }
        ++top.repeat;
        return 0;
    }
    stack->entries[stack->count] = *clip;
    stack->entries[stack->count].repeat = 0;
    ++stack->count;
    return 0;
}

// Mirrors the push: repeats are used up before the entry goes. No region is freed here; that is
// left to the callers, which know what the graphics state holds.
void CClip_pop_back(_CClip* stack)
{
    if (stack == nullptr || stack->count == 0) {
        return;
    }
    GClip& top = stack->entries[stack->count - 1];
    if (top.repeat > 0) {
        --top.repeat;
        return;
    }
    top.edges = nullptr;
    top.trapezoids = nullptr;
    top.cursor = nullptr;
    --stack->count;
}

// The pointer leads into the stack's own array, so copy the entry before a pop clears it or a
// later push overwrites it.
GClip* CClip_back(_CClip* stack)
{
    if (stack == nullptr || stack->count == 0) {
        return nullptr;
    }
    return &stack->entries[stack->count - 1];
}

void gReleaseClip(GClip* /*clip*/)
{
    // Regions belong to their edge areas, which IMMDClip, IMMDPopClip and the page's end free once
    // nothing holds them; a state's copy owns nothing of its own.
}

// ---- page and default clips ----------------------------------------------------------------

uint16_t DefaultClip(device* dev)
{
    gglobal* g = dev->global;
    const uint32_t mode = dev->pageMode;
    const bool whole = mode == 0 || mode == 3 || mode == 5 || mode == 7 || mode == 9;
    int32_t top, bottom;
    if (whole) {
        top = 0;
        bottom = dev->pageHeight - 1;
    } else {
        const int32_t bh = dev->bandHeight;
        const bool lastBand = dev->windowLastBand == g->bandCount - 1;
        top = dev->windowFirstBand == 0 ? 0 : dev->windowFirstBand * bh;
        // Rows are inclusive. With a band height of 100 and bands 2 to 3, top is 200 and bottom is
        // 400, one row past the window's last row, 399. Orientations 2 and 3 shift this to 199 and
        // 399, but the page's last row is not shifted.
        bottom = lastBand ? dev->pageHeight - 1 : (dev->windowLastBand + 1) * bh;
        if (dev->orientation == 2 || dev->orientation == 3) {
            top -= 1;
            if (!lastBand) {
                bottom -= 1;
            }
        }
    }
    trapezoid* t = GDSetDefaultClipTrapez(0, dev->pageWidth - 1, top, bottom, dev->orientation);
    if (t == nullptr) {
        return kIMMDNoMemory;
    }
    // The old clip is given up only once the new trapezoid exists, so running out of memory leaves
    // the previous default clip usable.
    DisposeDefaultClip(g);
    GClip& c = g->defaultClip;
    // No edge area owns this trapezoid, and the null storage says so: the region helpers skip the
    // clip, and DisposeDefaultClip frees it.
    c.edges = nullptr;
    c.trapezoids = t;
    c.cursor = t;
    // The right and bottom sides are one past the last pixel, except in mode 3. A page 600 pixels
    // wide gives 600.0, or 9600 in 1/16 pixel; in mode 3 it gives 599.0, or 9584.
    c.floatBox = GBox{0.0f, float(mode == 3 ? dev->pageWidth - 1 : dev->pageWidth), float(top),
                      float(mode == 3 ? bottom : bottom + 1)};
    c.box = GDBox{int32_t(c.floatBox.left * 16.0f), int32_t(c.floatBox.right * 16.0f), int32_t(c.floatBox.top * 16.0f),
                  int32_t(c.floatBox.bottom * 16.0f)};
    c.rectangular = 1;
    c.repeat = 0;
    return 0;
}

void DisposeDefaultClip(gglobal* global)
{
    // The trapezoid and its two edges are one block.
    IMMDMem_Free(global->defaultClip.trapezoids);
    global->defaultClip.trapezoids = nullptr;
    global->defaultClip.cursor = nullptr;
}

// Resets the clip by running a rectangle through the ordinary path and clip calls. The state must
// be the page's top one, because IMMDClip works on that, and the default clip must already be set
// up, because the rectangle is painted through it. The caller's current path is lost.
uint16_t RectClip(gstate* gs, device* dev)
{
    const unsigned long context = reinterpret_cast<unsigned long>(dev->global);
    const uint32_t mode = dev->pageMode;
    const bool whole = mode == 0 || mode == 3 || mode == 5 || mode == 7 || mode == 9;
    int32_t y0 = 0, y1 = dev->pageHeight;
    if (!whole) {
        const int32_t bh = dev->bandHeight;
        // The rectangle reaches one row beyond the window on each inner side: with a band height
        // of 100 and bands 2 to 3 it runs from 199 to 401. The default clip then trims it.
        y0 = dev->windowFirstBand == 0 ? 0 : dev->windowFirstBand * bh - 1;
        y1 = dev->windowLastBand == dev->global->bandCount - 1 ? dev->pageHeight : (dev->windowLastBand + 1) * bh + 1;
    }
    pageres* page = dev->global->page;
    page->clipStack->page = page;
    // The rectangle is in device pixels, so the user's matrix and scale must not affect it. The
    // saved values are put back on failure as well.
    const GMatrix savedMatrix = gs->matrix;
    const float savedScale = gs->scaleFactor;
    const uint8_t savedInteger = gs->integerPath;
    gs->scaleFactor = 1.0f;
    IMMDMatrix identity{1, 0, 0, 1, 0, 0};
    uint16_t status = IMMDSetMatrix(&identity, context);
    // Anything left in the path would otherwise become part of the clip. The second call, after
    // clipping, also empties a path that a seal preserved.
    gDisposePath(page->path);
    if (status == 0) {
        status = IMMDRectPath(0, y0, dev->pageWidth, y1 - y0, context);
        if (status == 0) {
            status = IMMDClip(0, 0, context);
        }
    }
    gDisposePath(page->path);
    gs->matrix = savedMatrix;
    gs->scaleFactor = savedScale;
    gs->integerPath = savedInteger;
    return status;
}

// ---- exported clip calls -------------------------------------------------------------------

extern "C" {

// Builds the outline in a free edge area, paints it through a clip to collect trapezoids, and
// makes them the state's region. Kind 0 starts from the default clip and so replaces the current
// one; kind 1 paints through the current clip and so intersects with it.
IMMD_EXPORT unsigned short IMMDClip(unsigned short rule, unsigned short kind, unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    gglobal* g = ContextOf(context);
    pageres* page = g->page;
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    page->clipStack->page = page;
    // With no path the clip stays as it is and the call succeeds, whatever rule and kind are,
    // since they are checked afterwards.
    if (page->path->firstSubpath == nullptr) {
        gs->pathSealed = 0;
        return 0;
    }
    if (rule > 1 || kind > 1) {
        return kIMMDBadArgument;
    }
    // Intersecting with an empty clip stays empty, so nothing is built, but the path is still used
    // up as after a normal clip.
    if (dev->orientation == -1 || (kind == 1 && gs->clip.cursor == nullptr)) {
        empty_path_unless_sealed(page);
        return 0;
    }
    const GBox outlineBox = kind == 0 ? GBox{0.0f, float(dev->pageWidth), 0.0f, float(dev->pageHeight)} : gs->clip.floatBox;
    _CEdgeStorage* areas = page->clipStack->edgeAreas;
    _EdgeStorage* storage = CEdgeGetStorage(areas, kEdgeAreaFree);
    if (storage == nullptr) {
        // Areas are normally freed as clips are replaced, but states popped without their clip can
        // leave some occupied. The sweep runs only when no area is free.
        collect_free_areas(page);
        storage = CEdgeGetStorage(areas, kEdgeAreaFree);
        if (storage == nullptr) {
            return kIMMDBadArgument;
        }
    }
    _EdgeStorage* deviceStorage = dev->edgeStorage;
    // The new outline's edges must land in the area that will own the region. Both exits below
    // have to put the device's own storage back, or later fills would write into the clip.
    dev->edgeStorage = storage;
    CEdgeChangeStatus2(areas, storage, kEdgeAreaBuilding);
    const GClip saved = gs->clip;
    uint16_t status = gMakeFillOutline(outlineBox, page);
    if (status == 0) {
        // GDPaint receives a pointer to a copy, so the records in the state and the global data
        // are out of its reach.
        GClip working = kind == 0 ? g->defaultClip : saved;
        status = GDPaint(rule, &working, 2, dev);
    } else {
        GDStoreClipEdge(dev);
    }
    // Pieces may point at edges of the old clip or of the default clip; the new region takes
    // copies of all of them, so that it never depends on memory another region or the default
    // clip (remade when the band window moves) may release.
    if (status == 0) {
        status = CopyEdgeinTrapez(dev->trapezList.head, nullptr, storage);
    }
    if (status != 0) {
        // The old clip is restored only if its area still holds the same trapezoids; otherwise the
        // state gets an empty clip instead of dangling pointers.
        gs->clip = region_valid(page, saved) ? saved : GClip{};
        CEdgeChangeStorage2(areas, storage);
        dUnlinkTrapezList(dev->trapezList.head);
        dInitTrapezList(&dev->trapezList);
        dev->edgeStorage = deviceStorage;
        gDisposePath(page->path);
        return status;
    }
    trapezoid* list = dev->trapezList.head;
    const GDBox bounds = dev->trapezList.bounds;
    // The trapezoids now belong to the region. The device list must be reset without unlinking
    // them, or later painting would add to or release the clip's pieces.
    dInitTrapezList(&dev->trapezList);
    dev->edgeStorage = deviceStorage;
    _CEdgeArea* area = CEdgeFindArea(areas, storage);
    GClip fresh{};
    // If nothing is left after clipping, the area is returned at once and the clip keeps null
    // pointers, so empty clips use up no area.
    if (list == nullptr) {
        InitCEdgeArea(area);
    } else {
        area->trapezoids = list;
        area->status = kEdgeAreaCurrent;
        fresh.edges = storage;
    }
    fresh.trapezoids = list;
    fresh.cursor = list;
    fresh.box = list != nullptr ? bounds : GDBox{};
    fresh.floatBox = GBox{float(fresh.box.left) * 0.0625f, float(fresh.box.right) * 0.0625f,
                          float(fresh.box.top) * 0.0625f, float(fresh.box.bottom) * 0.0625f};
    fresh.rectangular = is_rectangular(list);
    gs->clip = fresh;
    // The old region goes only after the new clip is in place, and only if no other state or stack
    // entry shares it.
    release_region(page, saved, gs);
    empty_path_unless_sealed(page);
    return 0;
}

// The clip becomes the page or band window rather than unlimited, and the current path is emptied
// on the way.
IMMD_EXPORT unsigned short IMMDClearClip(unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = ContextOf(context)->page;
    return RectClip(page->gstateTop, page->dev);
}

IMMD_EXPORT unsigned short IMMDPushClip(unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = ContextOf(context)->page;
    page->clipStack->page = page;
    if (CClip_push_back(page->clipStack, &page->gstateTop->clip) != 0) {
        return kIMMDBadArgument;
    }
    // The status records that the region is on the stack. Whether it may be freed is still decided
    // by region_held, not by this mark.
    CEdgeSetStatus(page->clipStack->edgeAreas, kEdgeAreaCurrent, kEdgeAreaStacked);
    return 0;
}

// An empty stack leaves the current clip alone and reports success.
IMMD_EXPORT unsigned short IMMDPopClip(unsigned long context)
{
    if (ContextOf(context) == nullptr || ContextOf(context)->page == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = ContextOf(context)->page;
    _CClip* stack = page->clipStack;
    GClip* top = CClip_back(stack);
    if (top == nullptr) {
        return 0;
    }
    gstate* gs = page->gstateTop;
    const bool current = gs->clip.trapezoids != nullptr;
    // The state already uses the top clip, so only the stack changes. Releasing the region here
    // would free what the state still needs.
    if (current && same_clip(gs->clip, *top)) {
        CClip_pop_back(stack);
        return 0;
    }
    const GClip old = gs->clip;
    // Both records are copied before the pop, which clears the entry's pointers when no repeats
    // are left. The cursor restarts at the head of the list.
    GClip restored = *top;
    restored.cursor = restored.trapezoids;
    restored.repeat = 0;
    gs->clip = restored;
    CClip_pop_back(stack);
    // An empty clip holds no area, so there is nothing to give back.
    if (current) {
        release_region(page, old, gs);
    }
    // A restored clip without a region has a null storage, which matches no area, so this call
    // then changes nothing.
    CEdgeChangeStatus2(stack->edgeAreas, restored.edges, kEdgeAreaCurrent);
    return 0;
}

IMMD_EXPORT unsigned short IMMDVoidPushClip(unsigned long /*context*/)
{
    return 0;
}

}  // extern "C"

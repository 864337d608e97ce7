// Edge list, crossings and the sweep into trapezoids. Edges arrive in 1/16 pixel, contour by
// contour; every vertex and every crossing becomes an event, and the sweep cuts the region between
// consecutive events into trapezoids under the even-odd or the nonzero winding rule.
#include "EdgeList.h"

#include "FillDeps.h"
#include "GClip.h"
#include "Trapezoid.h"
#include "TrapezoidClip.h"
#include "FrontEnd/CColorHBPcodeGlobal.h"
#include "Raster/CGBand.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

using Wide = __int128;   // products of 1/16-pixel differences reach 2^64 after pre-clipping

int32_t saturate_to_int32(double v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

int64_t saturate_to_int64(double v)
{
    if (!(v == v)) {
        return 0;
    }
    // The bound is the largest double below 2^63. The maximum int64 has no double of its own and
    // would round up to 2^63, which no longer fits the cast.
    if (v >= 9.2233720368547748e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v <= -9.2233720368547758e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(v);
}

// Sets y alone. find_bucket fills in the list and tree links, and link_edge or link_cross sets
// first and last straight after, so a node in the list has records to point at.
DYBucket* new_bucket(int32_t y)
{
    auto* b = static_cast<DYBucket*>(IMMDMem_Alloc(sizeof(DYBucket), 1));
    if (b != nullptr) {
        b->y = y;
    }
    return b;
}

// The tree links live inside the nodes, so freeing the list frees the tree too and its root is
// simply cleared. The edges or crossings the nodes pointed at are left alone. An empty list passes
// through both loops untouched.
void free_buckets(DYBucket*& list, DYBucket*& finger, AvlLinks*& tree)
{
    // The list may be reached from any node; walk back to the first one.
    DYBucket* b = list;
    while (b != nullptr && b->prev != nullptr) {
        b = b->prev;
    }
    while (b != nullptr) {
        DYBucket* next = b->next;
        IMMDMem_Free(b);
        b = next;
    }
    list = nullptr;
    finger = nullptr;
    tree = nullptr;
}

// Finds the node of y, or makes one linked in y order; null when out of memory. Paths mostly
// move a little in y, so the finger and its neighbours are tried before the tree.
DYBucket* find_bucket(DYBucket*& list, DYBucket*& finger, AvlLinks*& tree, int32_t y, bool* created)
{
    *created = false;
    // Whichever branch runs, before and after end up as the neighbours of y in the list, null at
    // either end. A node that already has this y shows up as one of the two and is caught below.
    DYBucket* before = nullptr;
    DYBucket* after = nullptr;
    DYBucket* f = finger;
    if (f != nullptr && f->y == y) {
        return f;
    }
    // With the finger at 10 and its next node at 20, a request for 15 lands here and needs no tree
    // walk. The test on the next node includes equality, so a request for 20 also stops here and
    // is found as after.
    if (f != nullptr && f->y < y && (f->next == nullptr || f->next->y >= y)) {
        before = f;
        after = f->next;
    } else if (f != nullptr && f->y > y && (f->prev == nullptr || f->prev->y <= y)) {
        before = f->prev;
        after = f;
    } else {
        // A lower-bound search: each turn narrows the gap, leaving before as the greatest y below
        // the wanted one and after as the smallest y not below it. An empty tree leaves both null,
        // which makes the new node the first one.
        for (AvlLinks* n = tree; n != nullptr;) {
            auto* b = static_cast<DYBucket*>(n);
            if (b->y < y) {
                before = b;
                n = n->right;
            } else {
                after = b;
                n = n->left;
            }
        }
    }
    if (after != nullptr && after->y == y) {
        finger = after;
        return after;
    }
    // Reached with a match only from the branch that looks back from the finger, since the other
    // two put an equal node in after.
    if (before != nullptr && before->y == y) {
        finger = before;
        return before;
    }
    // The allocation comes before any link is changed, so on failure the list, the tree and the
    // finger are as they were.
    DYBucket* n = new_bucket(y);
    if (n == nullptr) {
        return nullptr;
    }
    *created = true;
    n->prev = before;
    n->next = after;
    if (before != nullptr) {
        before->next = n;
    } else {
        list = n;
    }
    if (after != nullptr) {
        after->prev = n;
    }
    // The list neighbours are also the neighbours in tree order, so the insertion needs no search
    // of its own. List and tree must hold the same nodes in the same order for this to work.
    AvlInsertBetween(&tree, before, after, n);
    finger = n;
    return n;
}

// An edge carries its tree links as a member, unlike DYBucket, which converts directly from
// AvlLinks. Stepping back by the member's offset gets from the links to the edge that holds them.
edge* bucket_edge(AvlLinks* links)
{
    return reinterpret_cast<edge*>(reinterpret_cast<char*>(links) - offsetof(edge, bucketLinks));
}

// Keeps the edge list ordered by yTop, then xTop, with a newcomer put before its equals. The
// searches for crossings stop early on that order and dMakeRegion takes starting edges from the
// front, so both ways of linking must give the same order. Returns false only when a row node
// cannot be allocated, with the edge left out of the list.
bool link_edge(DEdgeList* list, edge* e)
{
    if (list->registration != 2) {
        edge** at = &list->head;
        while (*at != nullptr && ((*at)->yTop < e->yTop ||
                                  ((*at)->yTop == e->yTop && (*at)->xTop < e->xTop))) {
            at = &(*at)->next;
        }
        e->next = *at;
        *at = e;
        return true;
    }
    bool created = false;
    DYBucket* b = find_bucket(list->buckets, list->finger, list->bucketTree, e->yTop, &created);
    if (b == nullptr) {
        return false;
    }
    // Within the node the edge goes before the first edge whose xTop is not less than its own:
    // at either end when the path runs on along the row, else through the node's tree.
    edge* before = nullptr;
    edge* after = nullptr;
    if (!created) {
        edge* first = static_cast<edge*>(b->first);
        edge* last = static_cast<edge*>(b->last);
        // For a row holding xTop 10 and 30, a new 40 goes behind the last and a new 10 before the
        // first. A new 20 fits neither end and goes through the tree, which yields before = 10 and
        // after = 30.
        if (last->xTop < e->xTop) {
            before = last;
        } else if (first->xTop >= e->xTop) {
            after = first;
        } else {
            for (AvlLinks* n = b->edgeTree; n != nullptr;) {
                edge* m = bucket_edge(n);
                if (m->xTop < e->xTop) {
                    before = m;
                    n = n->right;
                } else {
                    after = m;
                    n = n->left;
                }
            }
        }
    }
    // Edges of consecutive nodes stay chained: the first of a node follows the last of the one
    // before it.
    edge* prev = before;
    // The edge is the first of its row, so its list predecessor is the last edge of the row above.
    // Without this step it could not be chained in without walking the list.
    if (prev == nullptr && b->prev != nullptr) {
        prev = static_cast<edge*>(b->prev->last);
    }
    if (prev != nullptr) {
        e->next = prev->next;
        prev->next = e;
    } else {
        // No edge in this row or an earlier one precedes it, so it becomes the head of the whole
        // list.
        e->next = list->head;
        list->head = e;
    }
    if (before == nullptr) {
        b->first = e;
    }
    if (after == nullptr) {
        b->last = e;
    }
    AvlInsertBetween(&b->edgeTree, before != nullptr ? &before->bucketLinks : nullptr,
                     after != nullptr ? &after->bucketLinks : nullptr, &e->bucketLinks);
    return true;
}

// Keeps events ordered by y and, within one y, in order of arrival: a newcomer goes behind its
// equals, the opposite of link_edge. dMakeRegion handles the run of equal y as one event, so that
// run must stay contiguous.
void link_cross(DCrossList* list, DCross* c)
{
    if (list->registration == 2) {
        bool created = false;
        DYBucket* b = find_bucket(list->buckets, list->finger, list->bucketTree, c->y, &created);
        if (b != nullptr) {
            // A node just made has no records yet, so the new one goes behind the last record of
            // the previous row. In an existing node it goes behind that node's own last record.
            DCross* after = static_cast<DCross*>(created ? (b->prev != nullptr ? b->prev->last : nullptr)
                                                         : b->last);
            if (after != nullptr) {
                c->next = after->next;
                after->next = c;
            } else {
                c->next = list->head;
                list->head = c;
            }
            if (created) {
                b->first = c;
            }
            b->last = c;
            // The tail is kept current here as well, because the plain walk below trusts it for
            // its shortcut.
            if (c->next == nullptr) {
                list->tail = c;
            }
            return;
        }
        // Out of node memory: the plain walk gives the same order.
    }
    // Events that arrive in rising y are appended without a walk.
    if (list->tail != nullptr && list->tail->y <= c->y) {
        c->next = nullptr;
        list->tail->next = c;
        list->tail = c;
        return;
    }
    DCross** at = &list->head;
    while (*at != nullptr && (*at)->y <= c->y) {
        at = &(*at)->next;
    }
    c->next = *at;
    *at = c;
    if (c->next == nullptr) {
        list->tail = c;
    }
}

// Takes coordinates in 1/16 pixel, makes the edge, links it and records the vertex at its end (x1,
// y1). The start point gets no record here, since it is the end of the previous edge or, for the
// first edge, is covered when GDCloseEdge completes the contour.
uint16_t append_edge4(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const GDPoint* lineFrom,
                      const GDPoint* lineTo, device* dev)
{
    if (dev->edgeStorage == nullptr) {
        dev->edgeStorage = dNewEdgeStorage();
        if (dev->edgeStorage == nullptr) {
            return kGDNoMemory;
        }
    }
    edge* e = GDAllocEdge(dev->edgeStorage);
    if (e == nullptr) {
        return kGDNoMemory;
    }
    dSetEdgeMember4(x0, y0, x1, y1, e, dev->orientation);
    if (lineFrom != nullptr) {
        // A joiner: its pixels follow another segment's digital line.
        int32_t ax0 = lineFrom->x, ay0 = lineFrom->y, ax1 = lineTo->x, ay1 = lineTo->y;
        // Digital line parameters are set from top to bottom, as dSetEdgeMember4 does for an
        // ordinary edge, so a line that runs upwards is turned round first.
        if (ay0 > ay1) {
            std::swap(ax0, ax1);
            std::swap(ay0, ay1);
        }
        dSetDigitalLineParms(ax0, ay0, ax1, ay1, e, dev->orientation);
    }
    DEdgeList* list = &dev->edgeList;
    const int32_t l = std::min(x0, x1), r = std::max(x0, x1);
    const int32_t t = std::min(y0, y1), b = std::max(y0, y1);
    // The first edge sets the box outright. Merging it with the cleared box would pull the point
    // (0, 0) into the bounds.
    if (list->count == 0) {
        list->bounds = GDBox{l, r, t, b};
    } else {
        list->bounds.left = std::min(list->bounds.left, l);
        list->bounds.right = std::max(list->bounds.right, r);
        list->bounds.top = std::min(list->bounds.top, t);
        list->bounds.bottom = std::max(list->bounds.bottom, b);
    }
    if (!link_edge(list, e)) {
        return kGDNoMemory;
    }
    ++list->count;
    if (list->contourFirst == nullptr) {
        list->contourFirst = e;
    }
    DCrossList* crosses = &dev->crossList;
    // The record of the previous edge's end point still lacks its second edge, and that is this
    // one. Once both are known, the sweep can give the two edges the same x at their shared
    // vertex.
    if (crosses->lastAppended != nullptr) {
        crosses->lastAppended->second = e;
    }
    // Event x has 28 fraction bits below the 1/16 pixel, so one pixel, 16 units, is stored as
    // 2^32. The second edge stays null until the next edge or GDCloseEdge supplies it.
    return dAppendCross(static_cast<int64_t>(x1) << 28, y1, e, nullptr, kDCrossVertex, crosses, dev);
}

// Edges in x order for the band above y: smaller x, then greater slope, then greater exact slope.
bool before_above(const edge* a, const edge* b)
{
    // Above a shared point the edge with the greater slope lies further left. With slopes +1 and
    // -1 meeting at x = 10, one unit higher they are at 9 and 11.
    if (a->x != b->x) {
        return a->x < b->x;
    }
    if (a->slope != b->slope) {
        return a->slope > b->slope;
    }
    // The stored slope is cut to 16 fraction bits and may be saturated, so nearly parallel edges
    // can tie. Cross-multiplying dx by the other edge's dy compares the true slopes without
    // division. It keeps the right sign because yBottom is never less than yTop.
    const Wide da = Wide(a->xBottom - int64_t(a->xTop)) * (b->yBottom - int64_t(b->yTop));
    const Wide db = Wide(b->xBottom - int64_t(b->xTop)) * (a->yBottom - int64_t(a->yTop));
    return da > db;
}

// Order for the band below y (joining edges): smaller x, then smaller slope, then smaller exact slope.
bool before_below(const edge* a, const edge* b)
{
    // The mirror of before_above: going down from a shared point, the edge with the smaller slope
    // is the one further left.
    if (a->x != b->x) {
        return a->x < b->x;
    }
    if (a->slope != b->slope) {
        return a->slope < b->slope;
    }
    const Wide da = Wide(a->xBottom - int64_t(a->xTop)) * (b->yBottom - int64_t(b->yTop));
    const Wide db = Wide(b->xBottom - int64_t(b->xTop)) * (a->yBottom - int64_t(a->yTop));
    return da < db;
}

// An edge joining the active list and its place there.
struct Joiner {
    edge* e;
    size_t gap;   // goes before the active edge of this place (after all of them: the count)
};

// Working arrays of the region sweep, one slot per edge: on the stack for the small outlines
// of glyphs, caps and joins, from the library's memory for long ones.
struct RegionScratch {
    // Each local array is cut in two by Reserve, hence twice this count: order and maxima share
    // one, joining and merge the other.
    static constexpr size_t kLocal = 32;
    edge* localEdges[2 * kLocal];
    Joiner localJoiners[2 * kLocal];
    edge** order = nullptr;      // the active edges as an array
    edge** maxima = nullptr;     // running maxima of the active order
    Joiner* joining = nullptr;   // the edges joining at this event
    Joiner* merge = nullptr;     // the sort's other half
    void* block = nullptr;

    RegionScratch() = default;
    // The pointers may refer to the object's own arrays and block is freed by the destructor, so a
    // copy would point into another object and free the block twice.
    RegionScratch(const RegionScratch&) = delete;
    RegionScratch& operator=(const RegionScratch&) = delete;
    ~RegionScratch() { IMMDMem_Free(block); }

    // Sets the four arrays up for the given number of edges. Call it once per object, because
    // block is overwritten without being freed. A false result leaves the arrays unset, and the
    // caller must not start the sweep.
    bool Reserve(size_t edges)
    {
        size_t slots = kLocal;
        edge** e = localEdges;
        Joiner* j = localJoiners;
        if (edges > kLocal) {
            const uint64_t bytes = uint64_t(edges) * 2 * (sizeof(edge*) + sizeof(Joiner));
            // The allocator takes an unsigned int, so a larger product would be cut by the cast
            // and give a block that is too small. The product itself is formed in 64 bits.
            if (bytes > std::numeric_limits<unsigned int>::max()) {
                return false;
            }
            block = IMMDMem_Alloc(static_cast<unsigned int>(bytes), 0);
            if (block == nullptr) {
                return false;
            }
            slots = edges;
            // The joiners come first in the block and the edge pointers follow them. A Joiner
            // contains a pointer, so its size is a multiple of the pointer's alignment and the
            // second part starts aligned.
            j = static_cast<Joiner*>(block);
            e = reinterpret_cast<edge**>(j + 2 * slots);
        }
        order = e;
        maxima = e + slots;
        joining = j;
        merge = j + slots;
        return true;
    }
};

// Stable merge sort of the joining edges by place, then by the order below y.
void sort_joining(Joiner* items, Joiner* other, size_t n)
{
    auto less = [](const Joiner& a, const Joiner& b) {
        return a.gap != b.gap ? a.gap < b.gap : before_below(a.e, b.e);
    };
    Joiner* from = items;
    Joiner* to = other;
    // Runs of doubling width are merged from one array into the other, and the two swap roles
    // after each pass. Every gap must be set before the call, since it is the first sort key.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                // The right run is taken only when its item is strictly less, so equal items keep
                // the order in which they joined.
                to[out++] = less(from[b], from[a]) ? from[b++] : from[a++];
            }
            while (a < mid) {
                to[out++] = from[a++];
            }
            while (b < hi) {
                to[out++] = from[b++];
            }
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the other array. Five items take widths 1,
    // 2 and 4, three passes, and are copied back.
    if (from != items) {
        std::copy(from, from + n, items);
    }
}

// Links the joining edges into the active list as if each in turn were put before the first
// active edge that follows it below y. Walking the list for each costs active x joining; the
// same places come from the running maxima of the active order: an edge goes before the first
// active edge past which the maximum follows it, and among the edges joining before that same
// edge in the order below y, stably.
edge* join_active(edge* active, size_t joining, RegionScratch* scratch)
{
    size_t count = 0;
    for (edge* a = active; a != nullptr; a = a->nextActive) {
        scratch->order[count++] = a;
    }
    Joiner* joiners = scratch->joining;
    // For few edges the direct walk needs at most about 64 comparisons and saves building the
    // maxima. With 6 active and 2 joining edges the product is 16, so the walk is taken.
    if ((count + joining) * joining <= 64) {
        for (size_t j = 0; j < joining; ++j) {
            edge* e = joiners[j].e;
            edge** at = &active;
            while (*at != nullptr && !before_below(e, *at)) {
                at = &(*at)->nextActive;
            }
            e->nextActive = *at;
            *at = e;
        }
        return active;
    }
    edge** maxima = scratch->maxima;
    // The active edges are in x order for the band above y, and crossings at y can leave them out
    // of order below it. The running maxima never decrease, so they can be searched by halving.
    // Active x of 10, 30, 20 give maxima 10, 30, 30, and a joiner at 25 gets place 1, just where
    // the walk would stop.
    for (size_t i = 0; i < count; ++i) {
        maxima[i] = i == 0 || before_below(maxima[i - 1], scratch->order[i]) ? scratch->order[i]
                                                                            : maxima[i - 1];
    }
    for (size_t j = 0; j < joining; ++j) {
        // Finds the first place whose maximum follows the joiner. If none does, the result is
        // count, which means behind the last active edge.
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (before_below(joiners[j].e, maxima[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        joiners[j].gap = lo;
    }
    sort_joining(joiners, scratch->merge, joining);
    edge* head = nullptr;
    edge** at = &head;
    size_t j = 0;
    // Runs one step past the last active edge, so that joiners whose place is count are still
    // linked.
    for (size_t i = 0; i <= count; ++i) {
        for (; j < joining && joiners[j].gap == i; ++j) {
            *at = joiners[j].e;
            at = &joiners[j].e->nextActive;
        }
        if (i < count) {
            *at = scratch->order[i];
            at = &scratch->order[i]->nextActive;
        }
    }
    *at = nullptr;
    return head;
}

// Returns x in the event scale with 28 fraction bits. At the top, and for a horizontal edge, it is
// xTop exactly, which also avoids dividing by a zero height. For an edge from (0, 0) to (32, 64),
// y = 16 gives 8 * 2^28.
int64_t x_at(const edge* e, int32_t y)
{
    if (y == e->yTop || e->yBottom == e->yTop) {
        return static_cast<int64_t>(e->xTop) * (int64_t(1) << 28);
    }
    const double x = (double(e->xTop) + double(int64_t(y) - e->yTop) *
                      double(int64_t(e->xBottom) - e->xTop) / double(int64_t(e->yBottom) - e->yTop)) *
                     268435456.0;
    return saturate_to_int64(x);
}

// The x of a trapezoid side k steps of 1/16 pixel below its top, out of a height of h, cut towards
// zero. h must not be zero.
int32_t trunc_x_at_fraction(int32_t top, int32_t bottom, int64_t k, int64_t h)
{
    return saturate_to_int32(double(int64_t(bottom) - top) * double(k) / double(h) + double(top));
}

// A visibility of 0 sends the trapezoid straight to the output and other values go through the
// clip. The value 1 does not get this far, because GDPaint and GDPaintSimple draw nothing for it.
uint16_t emit(trapezoid* t, GDVisibility visibility, GClip* clip, GDFillType type, device* dev)
{
    if (visibility == 0) {
        return dOutputTrapezoid(t, type, dev);
    }
    return dClipTrapezoid(t, clip, type, dev);
}

// Makes the trapezoid between L and R from the y where L was last cut down to y. The slice fields
// hold the top corners and the current x the bottom ones. The top comes from L alone, so R must
// have been cut at the same y; dMakeRegion moves the slices on after each region for that reason.
uint16_t emit_region(edge* L, edge* R, int32_t y, GDVisibility visibility, GClip* clip, GDFillType type,
                     device* dev)
{
    trapezoid t{};
    t.top = L->sliceY;
    t.bottom = y;
    t.leftTop = static_cast<int32_t>(L->sliceX >> 28);
    t.rightTop = static_cast<int32_t>(R->sliceX >> 28);
    t.leftBottom = static_cast<int32_t>(L->x >> 28);
    t.rightBottom = static_cast<int32_t>(R->x >> 28);
    t.leftEdge = L;
    t.rightEdge = R;
    if (t.leftTop <= t.rightTop) {
        return emit(&t, visibility, clip, type, dev);
    }
    // The two sides cross inside the band (rounding of the events): split where they part.
    const int64_t h = int64_t(y) - t.top;
    if (h <= 0) {
        return emit(&t, visibility, clip, type, dev);
    }
    auto ok = [&](int64_t k) {
        return trunc_x_at_fraction(t.leftTop, t.leftBottom, k, h) <=
               trunc_x_at_fraction(t.rightTop, t.rightBottom, k, h);
    };
    // The gaps are how far the left side lies right of the right side at top and bottom. With the
    // left going 10 to 2, the right 4 to 6 and h = 10, they are 6 and -4, so k = 6 * 10 / 10 = 6,
    // where both sides are cut to 5.
    const double gapTop = double(t.leftTop) - t.rightTop;
    const double gapBottom = double(t.leftBottom) - t.rightBottom;
    int64_t k = 1;
    if (gapTop - gapBottom > 0) {
        k = static_cast<int64_t>(std::ceil(gapTop * double(h) / (gapTop - gapBottom)));
    }
    // k starts at 1 so that the first part has some height, and ends at h so that the split stays
    // inside the band.
    k = std::clamp<int64_t>(k, 1, h);
    // The estimate ignores that corners are cut to whole units, so it is moved to the nearest step
    // where the cut values are in order: back while the step before also works, then on while this
    // one does not.
    while (k > 1 && ok(k - 1)) {
        --k;
    }
    while (k < h && !ok(k)) {
        ++k;
    }
    const int32_t splitY = static_cast<int32_t>(t.top + k);
    const int32_t xl = trunc_x_at_fraction(t.leftTop, t.leftBottom, k, h);
    const int32_t xr = trunc_x_at_fraction(t.rightTop, t.rightBottom, k, h);
    trapezoid first{};
    first.top = t.top;
    first.bottom = splitY;
    // Above the split the sides are the wrong way round, so corners and edges are exchanged for
    // this part. In the example it runs from 4 and 10 at the top to 5 and 5 at the split.
    first.leftTop = t.rightTop;
    first.rightTop = t.leftTop;
    first.leftBottom = xl;
    first.rightBottom = xr;
    first.leftEdge = R;
    first.rightEdge = L;
    uint16_t status = emit(&first, visibility, clip, type, dev);
    // A split at the bottom leaves no height for a second part.
    if (status != 0 || splitY >= y) {
        return status;
    }
    trapezoid second = t;
    second.top = splitY;
    second.leftTop = xl;
    second.rightTop = xr;
    return emit(&second, visibility, clip, type, dev);
}

}  // namespace

// Overwrites the lists without freeing what they hold, so it belongs before the first edge or
// after GDFreeScan. Registration 1 selects the plain linked lists; the row nodes are used only
// when it is 2.
void GDInitScan(device* dev)
{
    dev->edgeList = DEdgeList{};
    dev->edgeList.registration = 1;
    dev->crossList = DCrossList{};
    dev->crossList.registration = 1;
    dInitTrapezList(&dev->trapezList);
}

// The lists are cleared while the records they refer to still exist, and only then are the chunks
// of edges and crossings freed. The trapezoid list is set up afresh after unlinking, so it keeps
// no pointer to what was released.
void GDFreeScan(device* dev)
{
    GDDisposeEdge(dev);
    dAllUnlinkEdgeStorage(dev);
    dAllUnlinkBigCross(dev);
    dUnlinkTrapezList(dev->trapezList.head);
    dUnlinkTrapezList(dev->trapezList.pending);
    dInitTrapezList(&dev->trapezList);
    if (dev->strokeEdges != nullptr) {
        IMMDMem_Free(dev->strokeEdges);
        dev->strokeEdges = nullptr;
    }
}

// Comes with its first chunk, so success means there is room for edges. If the chunk cannot be
// had, the storage object is released too and the caller sees a single null.
_EdgeStorage* dNewEdgeStorage()
{
    auto* s = static_cast<_EdgeStorage*>(IMMDMem_Alloc(sizeof(_EdgeStorage), 1));
    if (s == nullptr) {
        return nullptr;
    }
    auto* chunk = static_cast<_EdgeChunk*>(IMMDMem_Alloc(sizeof(_EdgeChunk), 1));
    if (chunk == nullptr) {
        IMMDMem_Free(s);
        return nullptr;
    }
    chunk->nextFree = chunk->records;
    s->newest = chunk;
    return s;
}

// Hands out the next record of the newest chunk and puts a new chunk in front when that one is
// full. Chunks do not move, so edge pointers held by lists, events and trapezoids stay valid as
// more edges are added.
edge* GDAllocEdge(_EdgeStorage* storage)
{
    if (storage == nullptr) {
        return nullptr;
    }
    _EdgeChunk* chunk = storage->newest;
    if (chunk == nullptr || chunk->used >= kEdgeChunkRecords) {
        auto* fresh = static_cast<_EdgeChunk*>(IMMDMem_Alloc(sizeof(_EdgeChunk), 0));
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->previous = chunk;
        fresh->used = 0;
        fresh->nextFree = fresh->records;
        storage->newest = fresh;
        chunk = fresh;
    }
    edge* e = chunk->nextFree++;
    ++chunk->used;
    // Records are cleared one at a time as they are handed out, because a chunk kept for the next
    // outline still holds the old edges.
    std::memset(e, 0, sizeof(edge));
    return e;
}

// Empties the storage but keeps its oldest chunk for the next outline. Edge pointers taken before
// are void afterwards, so lists that hold them must be cleared first, as GDDisposeEdge does.
void dUnlinkEdgeStorage(_EdgeStorage* storage)
{
    if (storage == nullptr) {
        return;
    }
    _EdgeChunk* c = storage->newest;
    while (c != nullptr && c->previous != nullptr) {
        _EdgeChunk* older = c->previous;
        IMMDMem_Free(c);
        c = older;
    }
    if (c != nullptr) {
        c->used = 0;
        c->nextFree = c->records;
    }
    storage->newest = c;
}

void dFreeEdgeStorage(_EdgeStorage* storage)
{
    if (storage == nullptr) {
        return;
    }
    _EdgeChunk* c = storage->newest;
    while (c != nullptr) {
        _EdgeChunk* older = c->previous;
        IMMDMem_Free(c);
        c = older;
    }
    IMMDMem_Free(storage);
}

// Tests the address against the whole record array of each chunk, so a record not yet handed out
// counts as inside too.
bool dEdgeInStorage(const edge* e, const _EdgeStorage* storage)
{
    if (storage == nullptr || e == nullptr) {
        return false;
    }
    for (const _EdgeChunk* c = storage->newest; c != nullptr; c = c->previous) {
        if (e >= c->records && e < c->records + kEdgeChunkRecords) {
            return true;
        }
    }
    return false;
}

DCross* GDAllocCross(device* dev)
{
    DCrossList* list = &dev->crossList;
    _CrossChunk* chunk = list->chunks;
    if (chunk == nullptr || chunk->used >= kCrossChunkRecords) {
        auto* fresh = static_cast<_CrossChunk*>(IMMDMem_Alloc(sizeof(_CrossChunk), 0));
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->older = chunk;
        fresh->used = 0;
        list->chunks = fresh;
        chunk = fresh;
    }
    DCross* c = &chunk->records[chunk->used++];
    std::memset(c, 0, sizeof(DCross));
    return c;
}

// Keeps one chunk for reuse, here the newest, and frees the older ones. Setting used to 0 is
// enough, since GDAllocCross clears each record when it gives it out.
void dUnlinkBigCross(device* dev)
{
    DCrossList* list = &dev->crossList;
    _CrossChunk* newest = list->chunks;
    if (newest == nullptr) {
        return;
    }
    _CrossChunk* c = newest->older;
    while (c != nullptr) {
        _CrossChunk* older = c->older;
        IMMDMem_Free(c);
        c = older;
    }
    newest->older = nullptr;
    newest->used = 0;
}

void dAllUnlinkEdgeStorage(device* dev)
{
    dFreeEdgeStorage(dev->edgeStorage);
    dev->edgeStorage = nullptr;
}

void dAllUnlinkBigCross(device* dev)
{
    _CrossChunk* c = dev->crossList.chunks;
    while (c != nullptr) {
        _CrossChunk* older = c->older;
        IMMDMem_Free(c);
        c = older;
    }
    dev->crossList.chunks = nullptr;
}

// Flips between 0 and 1 and ignores the direction. For four edges with directions 1, 1, -1, -1 the
// values run 1, 0, 1, 0, which makes two regions.
int32_t CalcEORule(int32_t winding, int32_t /*direction*/)
{
    return winding == 0 ? 1 : 0;
}

// Adds the directions up, and a region ends when the sum returns to 0. The directions 1, 1, -1, -1
// give 1, 2, 1, 0, one region from the first edge to the fourth.
int32_t CalcNZRule(int32_t winding, int32_t direction)
{
    return winding + direction;
}

// The slope dx / dy in sixteenths, cut towards zero: from (0, 0) to (3, 2) it is 24. A horizontal
// line has no such slope and returns the smallest int32 as a mark.
int32_t dCalcSlope4(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (y1 == y0) {
        return std::numeric_limits<int32_t>::min();
    }
    if (x1 == x0) {
        return 0;
    }
    return saturate_to_int32(double(int64_t(x1) - x0) / double(int64_t(y1) - y0) * 16.0);
}

void dSetEdgeMember4(int32_t x0, int32_t y0, int32_t x1, int32_t y1, edge* e, DGDIRule rule)
{
    // Edges are stored top to bottom whatever way the outline ran, and direction keeps the
    // original sense for the nonzero rule. A horizontal edge gets 0 and so adds nothing to the
    // winding.
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        e->direction = -1;
    } else {
        e->direction = (y0 < y1) ? 1 : 0;
    }
    e->xTop = x0;
    e->yTop = y0;
    e->xBottom = x1;
    e->yBottom = y1;
    if (y0 == y1) {
        e->slope = -1;
    } else {
        // The slope in x per y with 16 fraction bits: dx = 3 and dy = 2 give 98304.
        e->slope = saturate_to_int32(double(int64_t(x1) - x0) / double(int64_t(y1) - y0) * 65536.0);
    }
    // The first slice starts at the edge's own top, in the scale of the event x.
    e->sliceX = static_cast<int64_t>(x0) * (int64_t(1) << 28);
    e->x = e->sliceX;
    e->sliceY = y0;
    e->vertexSet = 0;
    e->crossSet = 0;
    e->next = nullptr;
    e->nextInX = nullptr;
    e->nextActive = nullptr;
    dSetDigitalLineParms(x0, y0, x1, y1, e, rule);
}

// Drops 12 fraction bits to reach 1/16 pixel, so 65536 becomes 16. The shift rounds down for
// negative values too: -1 stays -1 and does not become 0.
void dSetEdgeMember(int32_t x0, int32_t y0, int32_t x1, int32_t y1, edge* e, DGDIRule rule)
{
    dSetEdgeMember4(x0 >> 12, y0 >> 12, x1 >> 12, y1 >> 12, e, rule);
}

uint16_t dAppendCross(int64_t x, int32_t y, edge* first, edge* second, DCrossType kind, DCrossList* list,
                      device* dev)
{
    // Linking walks the event list: an outline whose vertices jump about in y makes appending
    // quadratic, so a cancelled job must not wait for the outline to be complete.
    if (dHostCancelled(dev)) {
        return kIMMDCancelled;
    }
    DCross* c = GDAllocCross(dev);
    if (c == nullptr) {
        return kGDNoMemory;
    }
    c->x = x;
    c->y = y;
    c->first = first;
    c->second = second;
    c->kind = kind;
    link_cross(list, c);
    // append_edge4 and GDCloseEdge reach the latest vertex through this pointer to fill in its
    // second edge.
    list->lastAppended = c;
    return 0;
}

uint16_t GDAppendEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1, device* dev)
{
    if (x0 == x1 && y0 == y1) {
        return 0;
    }
    // Points that differ only below 1/16 pixel make no edge: 4096 and 8191 both become 1. Leaving
    // such an edge out opens no gap, because the next one starts from the same rounded point.
    const int32_t a = x0 >> 12, b = y0 >> 12, c = x1 >> 12, d = y1 >> 12;
    if (a == c && b == d) {
        return 0;
    }
    return append_edge4(a, b, c, d, nullptr, nullptr, dev);
}

// Takes coordinates already in 1/16 pixel and does not filter edges of zero length. Those have
// equal yTop and yBottom, so dFindHorizEdge takes them out before the sweep.
uint16_t GDAppendEdge4(int32_t x0, int32_t y0, int32_t x1, int32_t y1, device* dev)
{
    return append_edge4(x0, y0, x1, y1, nullptr, nullptr, dev);
}

// The edge runs from (x0, y0) to (x1, y1), but its pixels follow the digital line from (a0, a1) to
// (a2, a3). Both are reduced to 1/16 pixel in the same way, and only the edge itself is tested for
// zero length.
uint16_t GDAppendJoinerEdge(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, device* dev)
{
    if (x0 == x1 && y0 == y1) {
        return 0;
    }
    const int32_t a = x0 >> 12, b = y0 >> 12, c = x1 >> 12, d = y1 >> 12;
    if (a == c && b == d) {
        return 0;
    }
    const GDPoint from{a0 >> 12, a1 >> 12}, to{a2 >> 12, a3 >> 12};
    return append_edge4(a, b, c, d, &from, &to, dev);
}

uint16_t GDAppendJoinerEdge4(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t x0, int32_t y0,
                             int32_t x1, int32_t y1, device* dev)
{
    const GDPoint from{a0, a1}, to{a2, a3};
    return append_edge4(x0, y0, x1, y1, &from, &to, dev);
}

// Completes the last vertex of the contour with its first edge, then forgets both. It must run
// between contours, or the first edge of the next one would be entered as the neighbour of the
// last edge of this one.
void GDCloseEdge(device* dev)
{
    DEdgeList* list = &dev->edgeList;
    DCrossList* crosses = &dev->crossList;
    if (list->contourFirst != nullptr && crosses->lastAppended != nullptr) {
        crosses->lastAppended->second = list->contourFirst;
    }
    list->contourFirst = nullptr;
    crosses->lastAppended = nullptr;
}

namespace {

// Resets both lists but leaves the edge records in their storage; the two callers differ only in
// whether they recycle those. Registration falls back to 1, so the use of row nodes has to be set
// again for each outline.
void clear_lists(device* dev)
{
    DEdgeList* list = &dev->edgeList;
    free_buckets(list->buckets, list->finger, list->bucketTree);
    list->head = nullptr;
    list->contourFirst = nullptr;
    list->bounds = GDBox{};
    list->count = 0;
    list->registration = 1;
    DCrossList* crosses = &dev->crossList;
    free_buckets(crosses->buckets, crosses->finger, crosses->bucketTree);
    crosses->head = nullptr;
    crosses->tail = nullptr;
    crosses->lastAppended = nullptr;
    crosses->registration = 1;
    dUnlinkBigCross(dev);
}

}  // namespace

void GDDisposeEdge(device* dev)
{
    clear_lists(dev);
    dUnlinkEdgeStorage(dev->edgeStorage);
}

// The edge storage is left alone, so edge pointers such as leftEdge and rightEdge in trapezoids
// remain valid.
void GDStoreClipEdge(device* dev)
{
    clear_lists(dev);
}

// Takes edges without height out of the list and returns them chained through next, in reverse
// order. They bound no band, and the slope comparisons of the sweep need edges with height. Vertex
// events may still name them, which works because the records stay in storage.
edge* dFindHorizEdge(device* dev)
{
    edge* horizontals = nullptr;
    edge** at = &dev->edgeList.head;
    while (*at != nullptr) {
        edge* e = *at;
        if (e->yTop == e->yBottom) {
            *at = e->next;
            e->next = horizontals;
            horizontals = e;
        } else {
            at = &e->next;
        }
    }
    // Buckets would point at removed edges; the sweep only walks the list.
    free_buckets(dev->edgeList.buckets, dev->edgeList.finger, dev->edgeList.bucketTree);
    return horizontals;
}

namespace {

// An outline may not look at more edge pairs or active-edge steps than this: one past it is
// dropped as one that does not fit in memory. Real outlines stay far below; a few kilobytes of
// hostile path would otherwise take minutes.
constexpr uint64_t kMaxSweepSteps = uint64_t(1) << 28;
// The host's cancel flag is looked at every so many steps of those loops.
constexpr uint64_t kCancelCheckSteps = uint64_t(1) << 20;
// Below this many candidate pairs per edge the plain pair walk beats the sweep's set-up.
constexpr uint64_t kPairsPerEdgeForSweep = 16;

// Counts one step; a non-zero result ends the loop.
uint16_t sweep_step(uint64_t* steps, const device* dev)
{
    // The slow checks run once in 2^20 steps. The limit of 2^28 is a multiple of that, so it is
    // met exactly, at the 256th check.
    if ((++*steps & (kCancelCheckSteps - 1)) != 0) {
        return 0;
    }
    if (*steps >= kMaxSweepSteps) {
        return kGDNoMemory;
    }
    return dHostCancelled(dev) ? kIMMDCancelled : 0;
}

// The pairs the plain walk would test, counted up to `limit`.
uint64_t candidate_pairs(const edge* head, uint64_t limit)
{
    uint64_t pairs = 0;
    for (const edge* e = head; e != nullptr; e = e->next) {
        // The list is ordered by yTop, so the first edge that starts at or below the bottom of e
        // ends the search: those after it cannot overlap e in y either.
        for (const edge* f = e->next; f != nullptr && f->yTop < e->yBottom; f = f->next) {
            if (++pairs > limit) {
                return pairs;
            }
        }
    }
    return pairs;
}

}  // namespace

bool dHostCancelled(const device* dev)
{
    // With a link of the chain missing there is no flag to read, and the job counts as not
    // cancelled.
    const gglobal* g = dev->global;
    const CGBand* band = g != nullptr && g->renderer != nullptr ? g->renderer->band : nullptr;
    return band != nullptr && band->cancelFlag != nullptr && *band->cancelFlag != 0;
}

// Finds where e and f cross. f must not start above e, which the callers here get from the list
// order; the early rejections depend on it. x comes back with 28 fraction bits, y cut to 1/16
// pixel.
bool dCrossPoint(const edge* e, const edge* f, int64_t* x, int32_t* y)
{
    const int64_t x0 = e->xTop, y0 = e->yTop, x1 = e->xBottom, y1 = e->yBottom;
    const int64_t u0 = f->xTop, w0 = f->yTop, u1 = f->xBottom, w1 = f->yBottom;
    bool exact = true;
    // A cheap test by position that spares the wide products. For e from (0, 0) to (10, 10) and f
    // from (12, 2) to (15, 8), both ends of f lie right of where e ends, so they cannot meet. The
    // other half does the same for an e that runs left.
    if (x1 >= x0) {
        if (u0 > x0) {
            exact = (u0 < x1) || !(u1 >= x1);
        } else {
            exact = !(u1 <= x0) && ((u1 > x1) || !(f->yBottom >= e->yBottom));
        }
    } else {
        if (u0 < x0) {
            exact = (u0 > x1) || !(u1 <= x1);
        } else {
            exact = !(u1 >= x0) && ((u1 < x1) || !(f->yBottom >= e->yBottom));
        }
    }
    if (!exact) {
        return false;
    }
    if (u0 == u1) {
        if (x1 == x0) {
            return false;   // parallel verticals never cross
        }
        // f is vertical, so x is known exactly and only the y at which e reaches it is worked out,
        // with 12 more fraction bits. Here a touch at an end point counts, unlike in the general
        // case below.
        const double yy = (double(y0) + double(u0 - x0) * double(y1 - y0) / double(x1 - x0)) * 4096.0;
        const int64_t y4096 = saturate_to_int64(yy);
        if (y4096 >= w0 * 4096 && y4096 <= w1 * 4096 && y4096 >= y0 * 4096 && y4096 <= y1 * 4096) {
            *x = u0 * (int64_t(1) << 28);
            *y = static_cast<int32_t>(y4096 >> 12);
            return true;
        }
        return false;
    }
    // A / D is the crossing's place along e and B / D its place along f. Both must lie strictly
    // between 0 and 1, which is tested by signs alone, so shared end points are left out and
    // parallel edges, with D = 0, fail both tests.
    const Wide A = Wide(w0 - y0) * (u1 - u0) - Wide(u0 - x0) * (w1 - w0);
    const Wide B = Wide(w0 - y0) * (x1 - x0) - Wide(u0 - x0) * (y1 - y0);
    const Wide D = Wide(u1 - u0) * (y1 - y0) - Wide(x1 - x0) * (w1 - w0);
    const bool positive = A > 0 && B > 0 && D > 0 && D - A > 0 && D - B > 0;
    const bool negative = A < 0 && B < 0 && D < 0 && D - A < 0 && D - B < 0;
    if (!positive && !negative) {
        return false;
    }
    // For e from (0, 0) to (10, 10) and f from (10, 0) to (0, 10), B is -100 and D is -200, so t
    // is 0.5 and the crossing is at (5, 5). x is cut at 12 fraction bits and then scaled by 2^16
    // to the usual 28.
    const double t = double(B) / double(D);
    const double xx = (double(u0) + double(u1 - u0) * t) * 4096.0;
    const double yy = double(w0) + double(w1 - w0) * t;
    *x = saturate_to_int64(xx) * 65536;
    *y = saturate_to_int32(yy);
    return true;
}

// Tests each edge against those after it that start above its bottom. Crossings go into the event
// list while only the edge list is walked, so the loops are not disturbed. The step count is
// stored in searchWork on each way out.
uint16_t dFindCrossPairs(device* dev)
{
    DCrossList* crosses = &dev->crossList;
    uint64_t steps = 0;
    uint32_t crossings = 0;
    for (edge* e = dev->edgeList.head; e != nullptr; e = e->next) {
        for (edge* f = e->next; f != nullptr && f->yTop < e->yBottom; f = f->next) {
            if (const uint16_t stop = sweep_step(&steps, dev)) {
                crosses->searchWork = steps;
                return stop;
            }
            int64_t x = 0;
            int32_t y = 0;
            if (!dCrossPoint(e, f, &x, &y)) {
                continue;
            }
            if (const uint16_t status = dAppendCross(x, y, e, f, kDCrossCrossing, crosses, dev)) {
                crosses->searchWork = steps;
                return status;
            }
            if (++crossings > kMaxCrossings) {
                crosses->searchWork = steps;
                return kGDNoMemory;
            }
        }
    }
    crosses->searchWork = steps;
    return 0;
}

uint16_t dFindCross4(edge** horizontals, device* dev)
{
    *horizontals = dFindHorizEdge(dev);
    // Counted after the horizontal edges are gone, so the bound matches the edges that will really
    // be searched. For 100 edges it is 1600 pairs.
    uint64_t edges = 0;
    for (const edge* e = dev->edgeList.head; e != nullptr; e = e->next) {
        ++edges;
    }
    // Outlines whose edges overlap little in y (glyphs, most art) take the pair walk; the count
    // stops at its bound, so choosing costs no more than the walk it chooses.
    const uint64_t bound = kPairsPerEdgeForSweep * edges;
    const uint16_t status = candidate_pairs(dev->edgeList.head, bound) <= bound ? dFindCrossPairs(dev)
                                                                               : dFindCrossSweep(dev);
    // Nothing is linked after the search, and the sweep links its records past the buckets.
    DCrossList* crosses = &dev->crossList;
    free_buckets(crosses->buckets, crosses->finger, crosses->bucketTree);
    return status;
}

// Goes down the events in y order and closes the band above each one before going on. It needs the
// edges ordered by yTop and free of horizontals, and the events ordered by y. The edges' x, slice
// and link fields are its working state, so an edge list can be swept once.
uint16_t dMakeRegion(GDVisibility visibility, GClip* clip, GDFillType type, device* dev, RuleFunc rule)
{
    RegionScratch scratch;
    size_t edges = 0;
    for (const edge* e = dev->edgeList.head; e != nullptr; e = e->next) {
        ++edges;
    }
    // An edge joins once and is active once, so slots for the whole list are enough at any event.
    if (!scratch.Reserve(edges)) {
        return kGDNoMemory;
    }
    edge* pending = dev->edgeList.head;
    edge* active = nullptr;
    DCross* rec = dev->crossList.head;
    uint16_t status = 0;
    uint64_t steps = 0;
    while (rec != nullptr || pending != nullptr) {
        int32_t y;
        if (rec != nullptr) {
            y = rec->y;
            if (pending != nullptr && pending->yTop < y) {
                y = pending->yTop;   // an unclosed contour left a top without an event
            }
        } else {
            y = pending->yTop;
        }
        // 1. Events of this y fix x where the geometry says so.
        for (; rec != nullptr && rec->y == y; rec = rec->next) {
            // Both edges at a vertex get its recorded x instead of one computed per edge, so the
            // sides of neighbouring trapezoids meet without a gap from rounding.
            if (rec->kind == kDCrossVertex) {
                rec->first->x = rec->x;
                rec->first->vertexSet = 1;
                if (rec->second != nullptr) {
                    rec->second->x = rec->x;
                    rec->second->vertexSet = 1;
                }
                continue;
            }
            edge* a = rec->first;
            edge* b = rec->second;
            // Several crossings may fall on the same rounded y. An edge already placed by one
            // passes its x on to its partner, so edges crossing in one cluster share a single x
            // and the order by slope can decide between them.
            if (a->crossSet && a->yTop != a->yBottom) {
                b->x = a->x;
            } else if (b->crossSet && b->yTop != b->yBottom) {
                a->x = b->x;
            } else {
                a->x = rec->x;
                b->x = rec->x;
            }
            a->crossSet = 1;
            b->crossSet = 1;
        }
        // 2. Everything else active is on its line.
        for (edge* e = active; e != nullptr; e = e->nextActive) {
            if (const uint16_t stop = sweep_step(&steps, dev)) {
                return stop;
            }
            // Edges placed by an event keep that x, since recomputing it could differ in the last
            // bits and break the tie.
            if (!e->vertexSet && !e->crossSet) {
                e->x = x_at(e, y);
            }
        }
        // 3. Edges starting here join.
        size_t joining = 0;
        for (; pending != nullptr && pending->yTop <= y; pending = pending->next) {
            edge* e = pending;
            if (!e->vertexSet && !e->crossSet) {
                e->x = x_at(e, y);
            }
            if (e->yTop < y) {
                e->sliceX = e->x;
                e->sliceY = y;
            }
            scratch.joining[joining++].e = e;
        }
        if (joining != 0) {
            active = join_active(active, joining, &scratch);
        }
        // 4. x order of the band above y, stable in active-list order: an insertion sort from
        // the back costs the active edges plus the places they change.
        size_t count = 0;
        for (edge* e = active; e != nullptr; e = e->nextActive) {
            size_t at = count++;
            // Only a strictly earlier edge moves forward, so ties stay in active order.
            // Overwriting the array that join_active used does no harm, as this loop reads the
            // linked list.
            while (at > 0 && before_above(e, scratch.order[at - 1])) {
                scratch.order[at] = scratch.order[at - 1];
                --at;
            }
            scratch.order[at] = e;
        }
        edge* sorted = count != 0 ? scratch.order[0] : nullptr;
        for (size_t i = 0; i < count; ++i) {
            scratch.order[i]->nextInX = i + 1 < count ? scratch.order[i + 1] : nullptr;
        }
        // 5. Regions of the band above y become trapezoids.
        int32_t w = 0;
        edge* L = nullptr;
        for (edge* e = sorted; e != nullptr && status == 0; e = e->nextInX) {
            // An edge that starts at this y has no part in the band above; it was put in the order
            // only to become active for the next one.
            if (e->yTop >= y) {
                continue;
            }
            if (w == 0) {
                L = e;
            }
            w = rule(w, e->direction);
            if (w == 0 && L != nullptr) {
                status = emit_region(L, e, y, visibility, clip, type, dev);
                // Edges inside the region are cut here too, not just its two sides. Under the
                // nonzero rule an inner edge may become a side in the next band, and its slice
                // must then start at this y.
                for (edge* s = L;; s = s->nextInX) {
                    s->sliceX = s->x;
                    s->sliceY = y;
                    if (s == e) {
                        break;
                    }
                }
                L = nullptr;
            }
        }
        if (status != 0) {
            return status;
        }
        // 7. Ended edges leave; the rest keep the x order as their active order.
        edge** at = &active;
        for (edge* e = sorted; e != nullptr; e = e->nextInX) {
            // An x fixed by an event holds for that y only, so the marks are cleared before the
            // next one.
            e->vertexSet = 0;
            e->crossSet = 0;
            // An edge that ends here had to stay until now, because it still bounded the band
            // above.
            if (e->yBottom <= y) {
                continue;
            }
            *at = e;
            at = &e->nextActive;
        }
        *at = nullptr;
    }
    return status;
}

// Paints the collected outline, by a shortcut when it is a single trapezoid and otherwise by
// crossing search and sweep. Every way out clears the lists, also after an error, so the next
// outline starts from empty ones.
uint16_t GDPaint(IMMDRule rule, GClip* clip, GDFillType type, device* dev)
{
    DEdgeList* list = &dev->edgeList;
    if (list->head == nullptr) {
        GDDisposeEdge(dev);
        return 0;
    }
    const GDVisibility visibility = dIsVisible(list->bounds, clip->box, clip->rectangular);
    if (visibility == 1) {
        GDDisposeEdge(dev);
        return 0;
    }
    edge* covering[2] = {nullptr, nullptr};
    int count = 0;
    bool wholeList = true;
    for (edge* e = list->head; e != nullptr; e = e->next) {
        if (e->yTop != e->yBottom && e->firstRow <= e->lastRow) {
            if (count < 2) {
                covering[count] = e;
            }
            // Exactly two such edges is the case of interest, so counting stops early on larger
            // outlines.
            if (++count == 5) {
                wholeList = (e->next == nullptr);
                break;
            }
        }
    }
    uint16_t status = 0;
    if (wholeList && count == 2) {
        edge* l = covering[0];
        edge* r = covering[1];
        if (r->xTop < l->xTop || (r->xTop == l->xTop && r->xBottom < l->xBottom)) {
            std::swap(l, r);
        }
        // One trapezoid will do only if the sides do not cross. With the left going 0 to 10 and
        // the right 5 to 8 they do, and the outline takes the full sweep. Equal tops are fine,
        // since the swap above has already ordered the bottoms.
        if (l->xTop == r->xTop || l->xBottom <= r->xBottom) {
            trapezoid t{};
            t.top = l->yTop;
            t.bottom = l->yBottom;
            t.leftTop = l->xTop;
            t.leftBottom = l->xBottom;
            t.rightTop = r->xTop;
            t.rightBottom = r->xBottom;
            t.leftEdge = l;
            t.rightEdge = r;
            status = emit(&t, visibility, clip, type, dev);
            // Marks the outline as painted, so the sweep below is skipped. It is also skipped when
            // no edge with height covered a row.
            count = 0;
        }
    }
    if (count > 0) {
        edge* horizontals = nullptr;
        status = dFindCross4(&horizontals, dev);
        if (status == 0) {
            status = dMakeRegion(visibility, clip, type, dev, rule == 0 ? CalcEORule : CalcNZRule);
        }
    }
    // For this type the edge records stay in storage after painting, while other types recycle
    // them at once.
    if (type == 2) {
        dSettleTrapezList(&dev->trapezList);
        GDStoreClipEdge(dev);
    } else {
        GDDisposeEdge(dev);
    }
    return status;
}

// Sweeps under the even-odd rule without looking for crossings, so only vertices become events. It
// suits outlines whose edges meet at vertices alone.
uint16_t GDPaintSimple(GClip* clip, GDFillType type, device* dev)
{
    DEdgeList* list = &dev->edgeList;
    if (list->head == nullptr) {
        GDDisposeEdge(dev);
        return 0;
    }
    const GDVisibility visibility = dIsVisible(list->bounds, clip->box, clip->rectangular);
    uint16_t status = 0;
    if (visibility != 1) {
        // The returned chain is not needed; the call is made to take the horizontal edges out of
        // the list, which may leave it empty.
        dFindHorizEdge(dev);
        if (dev->edgeList.head != nullptr) {
            status = dMakeRegion(visibility, clip, type, dev, CalcEORule);
        }
    }
    GDDisposeEdge(dev);
    return status;
}

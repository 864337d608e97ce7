// The crossing search as a sweep down the page. Edges enter an x-ordered sequence at their tops
// and leave it at their bottoms; two edges can only cross after they have become neighbours in
// it, so only neighbours are tested, and a crossing exchanges their places. An outline of n
// edges with k crossings costs (n + k) log n, however much its edges overlap in y. The records
// are made by the pair walk's own test and linked in the pair walk's order.
#include "EdgeList.h"

#include "FillDeps.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Wide = __int128;   // products of a 2^33 position and two 2^32 differences: under 2^98

// Sweep times: 4y for crossings strictly between rows y-1 and y (the order just above y), 4y+1
// for edges ending at y leaving, 4y+2 for crossings exactly at y (the order just below y), 4y+3
// for edges starting at y entering.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// Exchanges that make no record (edges meeting in a vertical's margin, below) are bounded too.
constexpr uint64_t kMaxExchanges = uint64_t(1) << 24;
constexpr uint64_t kCancelCheckWork = uint64_t(1) << 16;

struct SweepNode;

// One edge's line in exact integers and the rows it is held in the sequence.
struct Seg {
    edge* e;
    int64_t xTop;
    int64_t yTop;
    int64_t dx;
    int64_t dy;       // > 0: horizontal edges take no part
    int64_t top;      // in the sequence from the entry at top to the exit at bottom
    int64_t bottom;
    int32_t index;    // position in the edge list: the pair walk's order
    SweepNode* node;
};

// A place in the sequence; neighbours exchange their edges when these cross.
struct SweepNode : AvlLinks {
    SweepNode* prev;
    SweepNode* next;
    Seg* seg;
    int64_t eventTime;   // when this place's edge and the next one's exchange
    int32_t heapAt;      // -1: no exchange due
};

struct Found {
    int64_t x;
    int32_t y;
    int32_t first;    // list positions of the two edges
    int32_t second;
};

// A block of library memory freed on every path.
template <class T>
struct Block {
    T* items = nullptr;
    ~Block() { IMMDMem_Free(items); }
    bool Allocate(uint64_t count)
    {
        const uint64_t bytes = count * sizeof(T);
        if (count == 0 || bytes > std::numeric_limits<unsigned int>::max()) {
            return false;
        }
        items = static_cast<T*>(IMMDMem_Alloc(static_cast<unsigned int>(bytes), 0));
        return items != nullptr;
    }
};

int sign(Wide v)
{
    return (v > 0) - (v < 0);
}

// Sign of x_a(y) - x_b(y), where x(y) = (xTop*dy + (y - yTop)*dx) / dy, exactly.
int compare_x(const Seg& a, const Seg& b, int64_t y)
{
    const Wide na = Wide(a.xTop) * a.dy + Wide(y - a.yTop) * a.dx;
    const Wide nb = Wide(b.xTop) * b.dy + Wide(y - b.yTop) * b.dx;
    return sign(na * b.dy - nb * a.dy);
}

int compare_slope(const Seg& a, const Seg& b)
{
    return sign(Wide(a.dx) * b.dy - Wide(b.dx) * a.dy);
}

// The order just above y (side < 0) or just below it (side > 0); edges on one line keep their
// list order.
bool before(const Seg& a, const Seg& b, int64_t y, int side)
{
    if (const int c = compare_x(a, b, y)) {
        return c < 0;
    }
    if (const int c = compare_slope(a, b)) {
        return side > 0 ? c < 0 : c > 0;
    }
    return a.index < b.index;
}

// When a, now before b, passes it: the lines meet at y* = num / den; a crossing strictly
// between rows is due at the row below it, one on a row at that row. None when the lines
// part, or meet only where one of the two has left.
int64_t exchange_time(const Seg& a, const Seg& b, int64_t now)
{
    if (compare_slope(a, b) <= 0) {
        return kNever;
    }
    const Wide ca = Wide(a.xTop) * a.dy - Wide(a.yTop) * a.dx;
    const Wide cb = Wide(b.xTop) * b.dy - Wide(b.yTop) * b.dx;
    const Wide num = cb * a.dy - ca * b.dy;
    const Wide den = Wide(a.dx) * b.dy - Wide(b.dx) * a.dy;
    if (num >= Wide(std::min(a.bottom, b.bottom)) * den) {
        return kNever;
    }
    Wide q = num / den;
    if (q * den > num) {
        --q;
    }
    Wide t = q * den == num ? 4 * q + 2 : 4 * (q + 1);
    if (t < now) {
        t = now;   // cannot happen with the order kept exact; the exchange's check refuses it
    }
    return static_cast<int64_t>(t);
}

// A binary heap of the places with an exchange due, earliest first.
struct EventHeap {
    SweepNode** items = nullptr;
    int32_t size = 0;

    void Place(int32_t at, SweepNode* n)
    {
        items[at] = n;
        n->heapAt = at;
    }
    void Up(int32_t at)
    {
        SweepNode* n = items[at];
        while (at > 0) {
            const int32_t parent = (at - 1) / 2;
            if (items[parent]->eventTime <= n->eventTime) {
                break;
            }
            Place(at, items[parent]);
            at = parent;
        }
        Place(at, n);
    }
    void Down(int32_t at)
    {
        SweepNode* n = items[at];
        for (;;) {
            int32_t child = 2 * at + 1;
            if (child >= size) {
                break;
            }
            if (child + 1 < size && items[child + 1]->eventTime < items[child]->eventTime) {
                ++child;
            }
            if (items[child]->eventTime >= n->eventTime) {
                break;
            }
            Place(at, items[child]);
            at = child;
        }
        Place(at, n);
    }
    void Set(SweepNode* n, int64_t time)
    {
        if (time == kNever) {
            if (n->heapAt >= 0) {
                const int32_t at = n->heapAt;
                n->heapAt = -1;
                SweepNode* last = items[--size];
                if (last != n) {
                    Place(at, last);
                    Up(at);
                    Down(last->heapAt);
                }
            }
            return;
        }
        n->eventTime = time;
        if (n->heapAt < 0) {
            Place(size++, n);
            Up(n->heapAt);
        } else {
            Up(n->heapAt);
            Down(n->heapAt);
        }
    }
};

struct Sweep {
    device* dev = nullptr;
    SweepNode* nodes = nullptr;
    int32_t usedNodes = 0;
    AvlLinks* root = nullptr;
    EventHeap heap;
    Found* found = nullptr;
    uint64_t foundCount = 0;
    uint64_t foundCapacity = 0;
    uint64_t exchanges = 0;
    uint64_t work = 0;    // entries, exits and exchanges
    uint64_t tests = 0;   // exact comparisons and pair tests

    ~Sweep() { IMMDMem_Free(found); }

    void Reschedule(SweepNode* n, int64_t now)
    {
        if (n != nullptr) {
            ++tests;
            heap.Set(n, n->next != nullptr ? exchange_time(*n->seg, *n->next->seg, now) : kNever);
        }
    }

    uint16_t Step()
    {
        if ((++work & (kCancelCheckWork - 1)) == 0 && dHostCancelled(dev)) {
            return kIMMDCancelled;
        }
        return 0;
    }

    uint16_t Record(const Seg* a, const Seg* b)
    {
        ++tests;
        const Seg* e = a->index < b->index ? a : b;
        const Seg* f = e == a ? b : a;
        int64_t x = 0;
        int32_t y = 0;
        if (f->e->yTop >= e->e->yBottom || !dCrossPoint(e->e, f->e, &x, &y)) {
            return 0;
        }
        if (foundCount == kMaxCrossings) {
            return kGDNoMemory;
        }
        if (foundCount == foundCapacity) {
            const uint64_t capacity = std::max<uint64_t>(64, 2 * foundCapacity);
            Block<Found> grown;
            if (!grown.Allocate(capacity)) {
                return kGDNoMemory;
            }
            if (foundCount != 0) {
                std::memcpy(grown.items, found, foundCount * sizeof(Found));
            }
            std::swap(grown.items, found);
            foundCapacity = capacity;
        }
        found[foundCount++] = Found{x, y, e->index, f->index};
        return 0;
    }

    void Enter(Seg* s, int64_t y, int64_t now)
    {
        SweepNode* left = nullptr;
        SweepNode* right = nullptr;
        for (AvlLinks* l = root; l != nullptr;) {
            auto* m = static_cast<SweepNode*>(l);
            ++tests;
            if (before(*s, *m->seg, y, 1)) {
                right = m;
                l = l->left;
            } else {
                left = m;
                l = l->right;
            }
        }
        SweepNode* n = &nodes[usedNodes++];
        n->seg = s;
        n->heapAt = -1;
        n->prev = left;
        n->next = right;
        if (left != nullptr) {
            left->next = n;
        }
        if (right != nullptr) {
            right->prev = n;
        }
        s->node = n;
        AvlInsertBetween(&root, left, right, n);
        Reschedule(left, now);
        Reschedule(n, now);
    }

    void Leave(Seg* s, int64_t now)
    {
        SweepNode* n = s->node;
        heap.Set(n, kNever);
        if (n->prev != nullptr) {
            n->prev->next = n->next;
        }
        if (n->next != nullptr) {
            n->next->prev = n->prev;
        }
        AvlErase(&root, n);
        Reschedule(n->prev, now);
    }

    // Exchanges every pair of neighbours due at `now`, which is 4y or 4y+2.
    uint16_t Exchange(int64_t now)
    {
        const int64_t y = now >> 2;
        const int side = (now & 3) == 0 ? -1 : 1;
        while (heap.size > 0 && heap.items[0]->eventTime == now) {
            SweepNode* a = heap.items[0];
            heap.Set(a, kNever);
            SweepNode* b = a->next;
            ++tests;
            if (b == nullptr || !before(*b->seg, *a->seg, y, side)) {
                continue;
            }
            Seg* sa = a->seg;
            Seg* sb = b->seg;
            a->seg = sb;
            sb->node = a;
            b->seg = sa;
            sa->node = b;
            if (++exchanges > kMaxExchanges) {
                return kGDNoMemory;
            }
            if (const uint16_t status = Record(sa, sb)) {
                return status;
            }
            if (const uint16_t status = Step()) {
                return status;
            }
            Reschedule(a->prev, now);
            Reschedule(a, now);
            Reschedule(b, now);
        }
        return 0;
    }
};

}  // namespace

uint16_t dFindCrossSweep(device* dev)
{
    DCrossList* crosses = &dev->crossList;
    crosses->searchWork = 0;
    uint64_t n = 0;
    for (const edge* e = dev->edgeList.head; e != nullptr; e = e->next) {
        ++n;
    }
    if (n < 2) {
        return 0;
    }
    if (n > uint64_t(std::numeric_limits<int32_t>::max())) {
        return kGDNoMemory;
    }
    Block<Seg> segs;
    Block<SweepNode> nodes;
    Block<Seg*> byTop;
    Block<Seg*> byBottom;
    Block<SweepNode*> heapItems;
    if (!segs.Allocate(n) || !nodes.Allocate(n) || !byTop.Allocate(n) || !byBottom.Allocate(n) ||
        !heapItems.Allocate(n)) {
        return kGDNoMemory;
    }
    int32_t index = 0;
    for (edge* e = dev->edgeList.head; e != nullptr; e = e->next, ++index) {
        Seg& s = segs.items[index];
        s.e = e;
        s.xTop = e->xTop;
        s.yTop = e->yTop;
        s.dx = int64_t(e->xBottom) - e->xTop;
        s.dy = int64_t(e->yBottom) - e->yTop;
        s.top = e->yTop;
        s.bottom = e->yBottom;
        if (s.dx == 0) {
            // The pair test takes a line that meets a vertical within 1/4096 of a sixteenth
            // beyond its ends (its y is truncated); a row more at each end finds those too.
            --s.top;
            ++s.bottom;
        }
        s.index = index;
        s.node = nullptr;
        byTop.items[index] = &s;
        byBottom.items[index] = &s;
    }
    std::sort(byTop.items, byTop.items + n, [](const Seg* a, const Seg* b) {
        return a->top != b->top ? a->top < b->top : a->index < b->index;
    });
    std::sort(byBottom.items, byBottom.items + n, [](const Seg* a, const Seg* b) {
        return a->bottom != b->bottom ? a->bottom < b->bottom : a->index < b->index;
    });

    Sweep sweep;
    sweep.dev = dev;
    sweep.nodes = nodes.items;
    sweep.heap.items = heapItems.items;
    uint64_t entered = 0;
    uint64_t left = 0;
    uint16_t status = 0;
    while (status == 0) {
        int64_t now = sweep.heap.size > 0 ? sweep.heap.items[0]->eventTime : kNever;
        if (entered < n) {
            now = std::min(now, 4 * byTop.items[entered]->top + 3);
        }
        if (left < n) {
            now = std::min(now, 4 * byBottom.items[left]->bottom + 1);
        }
        if (now == kNever) {
            break;
        }
        const int64_t y = now >> 2;
        switch (now & 3) {
        case 1:
            for (; status == 0 && left < n && byBottom.items[left]->bottom == y; ++left) {
                sweep.Leave(byBottom.items[left], now);
                status = sweep.Step();
            }
            break;
        case 3:
            for (; status == 0 && entered < n && byTop.items[entered]->top == y; ++entered) {
                sweep.Enter(byTop.items[entered], y, now);
                status = sweep.Step();
            }
            break;
        default:
            status = sweep.Exchange(now);
            break;
        }
    }
    crosses->searchWork = sweep.tests;
    if (status != 0) {
        return status;
    }

    // Link the records where the pair walk's appends would have put them: by y, after the
    // vertices and earlier crossings of the same y, crossings in the walk's order of pairs.
    std::sort(sweep.found, sweep.found + sweep.foundCount, [](const Found& a, const Found& b) {
        if (a.y != b.y) {
            return a.y < b.y;
        }
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    DCross* old = crosses->head;
    DCross** at = &crosses->head;
    DCross* last = nullptr;
    for (uint64_t i = 0; i < sweep.foundCount; ++i) {
        const Found& r = sweep.found[i];
        while (old != nullptr && old->y <= r.y) {
            *at = old;
            last = old;
            at = &old->next;
            old = old->next;
        }
        DCross* c = GDAllocCross(dev);
        if (c == nullptr) {
            *at = old;
            if (old == nullptr) {
                crosses->tail = last;
            }
            return kGDNoMemory;
        }
        c->x = r.x;
        c->y = r.y;
        c->first = segs.items[r.first].e;
        c->second = segs.items[r.second].e;
        c->kind = kDCrossCrossing;
        *at = c;
        last = c;
        at = &c->next;
    }
    *at = old;
    if (old == nullptr && last != nullptr) {
        crosses->tail = last;
    }
    return 0;
}

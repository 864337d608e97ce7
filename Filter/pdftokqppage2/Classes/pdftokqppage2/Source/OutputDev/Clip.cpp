// Point appends with the move from the inline room to the heap.
#include "Clip.h"

#include "gmem.h"

#include <cstring>

// The inline room cannot be reallocated, so the first growth copies it to a heap block, a capacity
// of 256 becoming 288; later growth reallocates. Pointers into the array do not survive a call
// that grows it.
void Clip::addPoint(_CoordinatePoint** points, int* capacity, int* count, double x, double y)
{
    if (*count >= *capacity) {
        const int grown = *capacity + 32;
        if (*points == mPoints) {
            auto* heap = static_cast<_CoordinatePoint*>(gmallocn(grown, sizeof(_CoordinatePoint)));
            std::memcpy(heap, mPoints, sizeof(_CoordinatePoint) * static_cast<size_t>(*count));
            *points = heap;
        } else {
            *points = static_cast<_CoordinatePoint*>(
                greallocn(*points, grown, sizeof(_CoordinatePoint)));
        }
        *capacity = grown;
    }
    (*points)[*count] = {x, y};
    ++*count;
}

void Clip::freePolyStorage(_PolyStorage* chain)
{
    // The next link is read before its node is freed; a null chain does nothing.
    while (chain != nullptr) {
        _PolyStorage* next = chain->next;
        gfree(chain->points);
        gfree(chain);
        chain = next;
    }
}

// The device's polygon storage: fixed rooms for the points, counts and boxes of one converted
// path, so that common paths need no heap. A path that outgrows the point room moves to a heap
// block (gmem) that the caller frees; the rooms themselves are never freed.
#pragma once

#include <cstdint>

struct _CoordinatePoint {
    double x;  // device pixels
    double y;
};

struct SSubpathBox {
    int16_t minX;
    int16_t maxX;
    int16_t minY;
    int16_t maxY;
};

struct _PolyStorage {
    _PolyStorage* next;
    _CoordinatePoint* points;  // gmem block owned by the node
};

class Clip {
public:
    static constexpr int kPointRoom = 256;
    static constexpr int kSubpathRoom = 16;

    Clip() = default;
    ~Clip() = default;
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    // Appends (x, y); at capacity the array grows by 32 points, leaving the room for the heap.
    void addPoint(_CoordinatePoint** points, int* capacity, int* count, double x, double y);
    static void freePolyStorage(_PolyStorage* chain);

    bool IsOwnPoints(const _CoordinatePoint* p) const { return p == mPoints; }
    bool IsOwnCounts(const int32_t* p) const { return p == mCounts; }

    _CoordinatePoint mPoints[kPointRoom];
    int32_t mCounts[kSubpathRoom];
    SSubpathBox mBoxes[kSubpathRoom];
};

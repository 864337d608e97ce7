// Device geometry that may lie far off the page: saturated conversions to device integers, and
// the cuts that bring far paths into a guard box around the page before they become integers.
// Everything here is in device pixels before the y flip, in double precision; nothing here
// touches the library.
#pragma once

#include <cstdint>
#include <vector>

struct SDevicePoint {
    double x;
    double y;
};

// A closed box; a point on its border is inside.
struct SDeviceBox {
    double left;
    double top;
    double right;
    double bottom;

    bool Contains(const SDevicePoint& p) const
    {
        return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
    }
};

// One run of a stroked polyline inside the box; `start` is the distance along the original
// subpath, in device pixels, where the run begins (dashes resume there).
struct SDevicePiece {
    std::vector<SDevicePoint> points;
    double start = 0.0;
};

class UFarGeometry {
public:
    // Far enough that no page reaches it, near enough that sums and the y flip of two such values
    // stay inside 32 bits.
    static constexpr double kFar = 536870912.0;   // 2^29 pixels
    // Document coordinates beyond this are held here before any arithmetic, so that infinities
    // and overflows never reach the cuts.
    static constexpr double kFarDouble = 1e12;

    // (int)v for v inside +-kFar, the nearest bound beyond it; not-a-number gives 0.
    static int32_t Saturate(double v);
    // v held inside +-kFarDouble; not-a-number gives 0.
    static double Hold(double v);

    // Appends the cubic from p0 (not appended) through c1, c2 to p3 as a polyline: flat within a
    // fifth of a pixel where it can reach the box, by chords where its hull lies outside it.
    static void FlattenCubic(SDevicePoint p0, SDevicePoint c1, SDevicePoint c2, SDevicePoint p3,
                             const SDeviceBox& box, std::vector<SDevicePoint>* out);
    // The closed polygon cut to the box (winding kept inside the box); empty when nothing of it
    // lies inside.
    static void ClipPolygon(const std::vector<SDevicePoint>& polygon, const SDeviceBox& box,
                            std::vector<SDevicePoint>* out);
    // The runs of the polyline inside the box; `closed` adds the segment back to the first
    // point. `*cut` tells whether any part of it lay outside.
    static void SplitPolyline(const std::vector<SDevicePoint>& line, bool closed,
                              const SDeviceBox& box, std::vector<SDevicePiece>* out, bool* cut);
};

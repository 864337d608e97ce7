// An independent reference for the pixel rule: pixel (c, r) is the point (16c, 16r) in 1/16 pixel
// and is painted when that point lies inside the shape. Points on the boundary are decided by
// moving the sample point by an infinitesimal (sx * e, sy * e * e): x first, then y, which is what
// the four orientations' half-open rows and columns say (0: right and down, 1: left and down,
// 2: left and up, 3: right and up). Exact integer arithmetic, no shared code with the library.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oracle {

struct Pt {
    int64_t x;   // 1/16 pixel
    int64_t y;
};

using Contour = std::vector<Pt>;
using Shape = std::vector<Contour>;

inline void Nudge(int orientation, int* sx, int* sy)
{
    *sx = (orientation == 0 || orientation == 3) ? 1 : -1;
    *sy = (orientation == 0 || orientation == 1) ? 1 : -1;
}

// Winding number of the nudged sample point (px, py) for a ray towards +x.
inline int Winding(const Shape& shape, int64_t px, int64_t py, int orientation, int* crossings)
{
    int sx = 0, sy = 0;
    Nudge(orientation, &sx, &sy);
    int winding = 0;
    *crossings = 0;
    for (const Contour& c : shape) {
        const size_t n = c.size();
        for (size_t i = 0; i < n; ++i) {
            const Pt a = c[i];
            const Pt b = c[(i + 1) % n];
            // A vertex on the sample row lies below the nudged row when the nudge is upward.
            const bool aBelow = a.y > py || (a.y == py && sy < 0);
            const bool bBelow = b.y > py || (b.y == py && sy < 0);
            if (aBelow == bBelow) {
                continue;
            }
            // Side of the crossing at y = py relative to px, exactly.
            const __int128 dy = b.y - a.y;
            __int128 s = __int128(a.x - px) * dy + __int128(py - a.y) * (b.x - a.x);
            if (dy < 0) {
                s = -s;
            }
            const bool right = s > 0 || (s == 0 && sx < 0);
            if (right) {
                winding += (b.y > a.y) ? 1 : -1;
                ++*crossings;
            }
        }
    }
    return winding;
}

inline bool Inside(const Shape& shape, int64_t px, int64_t py, int orientation, bool nonzero)
{
    int crossings = 0;
    const int w = Winding(shape, px, py, orientation, &crossings);
    return nonzero ? (w != 0) : (crossings % 2 == 1);
}

// The pixels of a shape on a width x height page.
inline std::vector<uint8_t> Render(const Shape& shape, int width, int height, int orientation,
                                   bool nonzero)
{
    std::vector<uint8_t> out(size_t(width) * height, 0);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            out[size_t(r) * width + c] = Inside(shape, 16 * c, 16 * r, orientation, nonzero) ? 1 : 0;
        }
    }
    return out;
}

// True when two edges of the shape cross properly (inside both).
inline bool HasCrossing(const Shape& shape)
{
    std::vector<std::pair<Pt, Pt>> segs;
    for (const Contour& c : shape) {
        for (size_t i = 0; i < c.size(); ++i) {
            segs.push_back({c[i], c[(i + 1) % c.size()]});
        }
    }
    auto orient = [](Pt a, Pt b, Pt c) {
        const __int128 v = __int128(b.x - a.x) * (c.y - a.y) - __int128(b.y - a.y) * (c.x - a.x);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    };
    for (size_t i = 0; i < segs.size(); ++i) {
        for (size_t j = i + 1; j < segs.size(); ++j) {
            const auto [p, p2] = segs[i];
            const auto [q, q2] = segs[j];
            const int o1 = orient(p, p2, q), o2 = orient(p, p2, q2);
            const int o3 = orient(q, q2, p), o4 = orient(q, q2, p2);
            if (o1 * o2 < 0 && o3 * o4 < 0) {
                return true;
            }
        }
    }
    return false;
}

// Pixels within one pixel (Chebyshev) of any point where two edges of the shapes cross.
inline std::vector<uint8_t> NearCrossings(const std::vector<const Shape*>& shapes, int width, int height)
{
    std::vector<std::pair<Pt, Pt>> segs;
    for (const Shape* s : shapes) {
        for (const Contour& c : *s) {
            for (size_t i = 0; i < c.size(); ++i) {
                segs.push_back({c[i], c[(i + 1) % c.size()]});
            }
        }
    }
    std::vector<uint8_t> mask(size_t(width) * height, 0);
    auto mark = [&](double x, double y) {
        const int cx = int(x / 16.0), cy = int(y / 16.0);
        for (int r = cy - 1; r <= cy + 2; ++r) {
            for (int c = cx - 1; c <= cx + 2; ++c) {
                if (r >= 0 && r < height && c >= 0 && c < width) {
                    mask[size_t(r) * width + c] = 1;
                }
            }
        }
    };
    for (size_t i = 0; i < segs.size(); ++i) {
        for (size_t j = i + 1; j < segs.size(); ++j) {
            const Pt p = segs[i].first, p2 = segs[i].second, q = segs[j].first, q2 = segs[j].second;
            const double rx = double(p2.x - p.x), ry = double(p2.y - p.y);
            const double sx = double(q2.x - q.x), sy = double(q2.y - q.y);
            const double den = rx * sy - ry * sx;
            if (den == 0) {
                continue;
            }
            const double t = (double(q.x - p.x) * sy - double(q.y - p.y) * sx) / den;
            const double u = (double(q.x - p.x) * ry - double(q.y - p.y) * rx) / den;
            if (t > 0 && t < 1 && u > 0 && u < 1) {
                mark(p.x + t * rx, p.y + t * ry);
            }
        }
    }
    return mask;
}

}  // namespace oracle

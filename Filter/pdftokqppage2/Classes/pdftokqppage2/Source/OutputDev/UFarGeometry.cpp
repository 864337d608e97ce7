// Saturation and the guard-box cuts of far device geometry.
#include "UFarGeometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Brings device geometry that may lie far off the page down to sizes that integers can hold.
// Numbers are clamped, cubics become chords by repeated halving, polygons pass through four
// half-plane cuts in turn, and polylines are split into runs by parameter ranges. No state is kept
// between calls: results go to the caller's vectors, which FlattenCubic appends to while
// ClipPolygon and SplitPolyline replace what was there.
SDevicePoint mid(SDevicePoint a, SDevicePoint b)
{
    return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
}

// Distance of c from the line through a and b (from a when they coincide).
double off_line(SDevicePoint a, SDevicePoint b, SDevicePoint c)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    // Without this branch a cubic whose four points coincide would give 0/0; not-a-number fails
    // the flatness test at every level, so the halving would run to its depth limit.
    if (len == 0.0) {
        return std::hypot(c.x - a.x, c.y - a.y);
    }
    return std::fabs((c.x - a.x) * dy - (c.y - a.y) * dx) / len;
}

void flatten(SDevicePoint p0, SDevicePoint c1, SDevicePoint c2, SDevicePoint p3,
             const SDeviceBox& box, int depth, std::vector<SDevicePoint>* out)
{
    const double minX = std::min({p0.x, c1.x, c2.x, p3.x});
    const double maxX = std::max({p0.x, c1.x, c2.x, p3.x});
    const double minY = std::min({p0.y, c1.y, c2.y, p3.y});
    const double maxY = std::max({p0.y, c1.y, c2.y, p3.y});
    // The curve lies in the hull of its points: when the hull misses the box, so do the curve
    // and its chord, and the region between them, so winding inside the box is unchanged.
    const bool misses =
        maxX < box.left || minX > box.right || maxY < box.top || minY > box.bottom;
    // The weights of c1 and c2 add up to at most 3/4, so controls within 0.2 of the chord's line
    // keep the curve within 0.15 of it.
    const bool flat = off_line(p0, p3, c1) <= 0.2 && off_line(p0, p3, c2) <= 0.2;
    // 2^48 halvings bring a curve of the largest held size below a pixel.
    if (misses || flat || depth >= 48) {
        // Only the end point is stored, because the start is already the previous piece's end or
        // the caller's own point.
        out->push_back(p3);
        return;
    }
    // De Casteljau's split at one half: x values 0, 0, 8, 8 give q 0, 4, 8, then r 2, 6, then s 4,
    // a point on the curve shared by both halves.
    const SDevicePoint q0 = mid(p0, c1), q1 = mid(c1, c2), q2 = mid(c2, p3);
    const SDevicePoint r0 = mid(q0, q1), r1 = mid(q1, q2);
    const SDevicePoint s = mid(r0, r1);
    // The half starting at p0 goes first, so points are appended in curve order.
    flatten(p0, q0, r0, s, box, depth + 1, out);
    flatten(s, r1, q2, p3, box, depth + 1, out);
}

// One Sutherland-Hodgman pass against the half plane side(p) >= 0, where side is linear.
template <class Side, class Cross>
void clip_side(const std::vector<SDevicePoint>& in, std::vector<SDevicePoint>* out, Side side,
               Cross cross)
{
    out->clear();
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        // For i = 0 this is the last point, which closes the polygon; adding n first keeps the
        // unsigned index from wrapping.
        const SDevicePoint a = in[(i + n - 1) % n];
        const SDevicePoint b = in[i];
        const bool aIn = side(a) >= 0.0;
        const bool bIn = side(b) >= 0.0;
        // The crossing goes in before b to keep the outline's order. Ends on different sides also
        // guarantee at_x and at_y a divisor other than zero.
        if (aIn != bIn) {
            out->push_back(cross(a, b));
        }
        if (bIn) {
            out->push_back(b);
        }
    }
}

SDevicePoint at_x(SDevicePoint a, SDevicePoint b, double x)
{
    const double t = (x - a.x) / (b.x - a.x);
    // The border's x is returned as given, not interpolated, so rounding cannot push the new point
    // off the border.
    return {x, a.y + (b.y - a.y) * t};
}

SDevicePoint at_y(SDevicePoint a, SDevicePoint b, double y)
{
    const double t = (y - a.y) / (b.y - a.y);
    return {a.x + (b.x - a.x) * t, y};
}

// The parameter range [t0, t1] of segment a-b inside the box (Liang-Barsky); false when none.
bool clip_segment(SDevicePoint a, SDevicePoint b, const SDeviceBox& box, double* t0, double* t1)
{
    double lo = 0.0, hi = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Each border demands p * t <= q; negative p means entering, positive leaving. For x from -10
    // to 30 and a box from 0 to 20, the ratios -10/-40 and 30/40 give the range 0.25 to 0.75.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
    for (int k = 0; k < 4; ++k) {
        // A segment parallel to this border is either wholly beyond it or not limited by it.
        if (p[k] == 0.0) {
            if (q[k] < 0.0) {
                return false;
            }
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0.0) {
            lo = std::max(lo, r);
        } else {
            hi = std::min(hi, r);
        }
    }
    // Equal bounds pass, so a segment that only touches a corner yields a single point.
    if (lo > hi) {
        return false;
    }
    *t0 = lo;
    *t1 = hi;
    return true;
}

SDevicePoint lerp(SDevicePoint a, SDevicePoint b, double t)
{
    // Uncut ends are returned exactly, free of interpolation rounding.
    if (t <= 0.0) {
        return a;
    }
    if (t >= 1.0) {
        return b;
    }
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

int32_t UFarGeometry::Saturate(double v)
{
    // Not-a-number would slip through both comparisons below and make the integer cast undefined.
    if (!(v == v)) {
        return 0;
    }
    const double held = v < -kFar ? -kFar : v > kFar ? kFar : v;
    return static_cast<int32_t>(held);
}

double UFarGeometry::Hold(double v)
{
    if (!(v == v)) {
        return 0.0;
    }
    return v < -kFarDouble ? -kFarDouble : v > kFarDouble ? kFarDouble : v;
}

void UFarGeometry::FlattenCubic(SDevicePoint p0, SDevicePoint c1, SDevicePoint c2,
                                SDevicePoint p3, const SDeviceBox& box,
                                std::vector<SDevicePoint>* out)
{
    flatten(p0, c1, c2, p3, box, 0, out);
}

void UFarGeometry::ClipPolygon(const std::vector<SDevicePoint>& polygon, const SDeviceBox& box,
                               std::vector<SDevicePoint>* out)
{
    // Working on a copy and storing the result last lets out be the same vector as polygon. The
    // passes swap a and b, and the fourth ends in a.
    std::vector<SDevicePoint> a(polygon), b;
    b.reserve(polygon.size() + 8);
    clip_side(a, &b, [&](SDevicePoint p) { return p.x - box.left; },
              [&](SDevicePoint p, SDevicePoint q) { return at_x(p, q, box.left); });
    clip_side(b, &a, [&](SDevicePoint p) { return box.right - p.x; },
              [&](SDevicePoint p, SDevicePoint q) { return at_x(p, q, box.right); });
    clip_side(a, &b, [&](SDevicePoint p) { return p.y - box.top; },
              [&](SDevicePoint p, SDevicePoint q) { return at_y(p, q, box.top); });
    clip_side(b, &a, [&](SDevicePoint p) { return box.bottom - p.y; },
              [&](SDevicePoint p, SDevicePoint q) { return at_y(p, q, box.bottom); });
    *out = std::move(a);
}

void UFarGeometry::SplitPolyline(const std::vector<SDevicePoint>& line, bool closed,
                                 const SDeviceBox& box, std::vector<SDevicePiece>* out,
                                 bool* cut)
{
    out->clear();
    *cut = false;
    if (line.empty()) {
        return;
    }
    if (line.size() == 1) {
        if (box.Contains(line[0])) {
            out->push_back({{line[0]}, 0.0});
        } else {
            *cut = true;
        }
        return;
    }
    // A closed line of four points has four segments, an open one three. A closed line wholly
    // inside gives one run that ends on its first point again.
    const size_t segments = closed ? line.size() : line.size() - 1;
    bool open = false;   // a run is being built
    double along = 0.0;
    for (size_t i = 0; i < segments; ++i) {
        const SDevicePoint a = line[i];
        const SDevicePoint b = line[(i + 1) % line.size()];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        double t0 = 0.0, t1 = 0.0;
        if (!clip_segment(a, b, box, &t0, &t1)) {
            *cut = true;
            open = false;
            // Hidden segments still count towards the distance, or later dashes would shift.
            along += length;
            continue;
        }
        if (t0 > 0.0) {
            *cut = true;
            open = false;
        }
        if (!open) {
            // With t0 = 0.25 on a first segment 40 long, the run starts at distance 10.
            out->push_back({{lerp(a, b, t0)}, along + length * t0});
            open = true;
        }
        out->back().points.push_back(lerp(a, b, t1));
        if (t1 < 1.0) {
            *cut = true;
            open = false;
        }
        along += length;
    }
}

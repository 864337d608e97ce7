/*
 * Does the rectangle arithmetic for comparing image placements: intersection, inset, union, the
 * box round four mapped corners, and tests on angle and scale. The functions share no state and
 * work only on the caller's values. Fields are doubles, but widths and heights come back as
 * floats, and the scale tests are built on those. Intersection and inset expect top <= bottom,
 * which GetBoundRect gives with flag 1 and not with flag 0.
 */
#include "FRect.h"

#include <algorithm>
#include <cmath>

void SetFRect(FRect* r, float left, float top, float right, float bottom)
{
    if (r != nullptr) {
        *r = {left, top, right, bottom};
    }
}

float GetFRectWidth(const FRect& r)
{
    return static_cast<float>(r.right - r.left);
}

float GetFRectHeight(const FRect& r)
{
    return static_cast<float>(r.bottom - r.top);
}

bool SectFRect(const FRect& a, const FRect& b, FRect* out)
{
    if (a.left > b.right || b.left > a.right || a.top > b.bottom || b.top > a.bottom) {
        if (out != nullptr) {
            *out = {};
        }
        return false;
    }
    // The whole result is worked out before the assignment, so out may be a or b.
    if (out != nullptr) {
        *out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    }
    return true;
}

void InsetFRect(FRect* r, double dx, double dy)
{
    if (r == nullptr) {
        return;
    }
    r->left += dx;
    r->right -= dx;
    r->top += dy;
    r->bottom -= dy;
    if (GetFRectWidth(*r) <= 0 || GetFRectHeight(*r) <= 0) {
        *r = {};
    }
}

// Empty rectangles are not skipped: all 0 joined with {10, 10, 20, 20} gives {0, 0, 20, 20}.
void UnionFRect(const FRect& a, const FRect& b, FRect* out)
{
    if (out == nullptr) {
        return;
    }
    *out = {static_cast<float>(std::min(a.left, b.left)), static_cast<float>(std::min(a.top, b.top)),
            static_cast<float>(std::max(a.right, b.right)),
            static_cast<float>(std::max(a.bottom, b.bottom))};
}

void GetBoundRect(const FRectangleVertex& vertices, int flag, FRect* out)
{
    if (out == nullptr) {
        return;
    }
    float xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        xs[i] = static_cast<float>(vertices.p[i].x);
        ys[i] = static_cast<float>(vertices.p[i].y);
    }
    std::sort(xs, xs + 4);
    std::sort(ys, ys + 4);
    out->left = xs[0];
    out->right = xs[3];
    out->top = flag == 0 ? ys[3] : ys[0];
    out->bottom = flag == 0 ? ys[0] : ys[3];
}

bool CompareAngle(const FPoint& p, const FPoint& q)
{
    // The cast drops the fraction: a difference of 0.09 gives 0.9 and then 0. Nothing wraps at
    // 360, so 359.95 and 0 count as different.
    return static_cast<long>((p.x - q.x) * 10) == 0 && static_cast<long>((p.y - q.y) * 10) == 0;
}

bool CompareMag(const FRect& a, const FRect& b, const FRect& c, const FRect& d)
{
    const float wx = GetFRectWidth(b) / GetFRectWidth(a) - GetFRectWidth(d) / GetFRectWidth(c);
    const float hy = GetFRectHeight(b) / GetFRectHeight(a) - GetFRectHeight(d) / GetFRectHeight(c);
    // Empty rectangles give no ratio: NaN compares false and keeps them apart.
    return std::fabs(wx) < 0.04f && std::fabs(hy) < 0.04f;
}

namespace {

bool within_error(double s1, double d1, double s2, double d2)
{
    // Puts the smaller source first: half a pixel weighs most there, so its scale sets the range.
    // 10 to 20 allows 1.95..2.05, so 100 to 203 passes and 100 to 206 fails.
    if (s1 > s2) {
        std::swap(s1, s2);
        std::swap(d1, d2);
    }
    if (s1 <= 0 || s2 <= 0) {
        return false;
    }
    const double upper = (d1 + 0.5) / s1;
    const double lower = d1 > 0.5 ? (d1 - 0.5) / s1 : 1.0 / (s1 + 0.5 - d1);
    const double ratio = d2 / s2;
    return ratio >= lower && ratio <= upper;
}

}  // namespace

bool CompareMagfromErr(const FRect& a, const FRect& b, const FRect& c, const FRect& d)
{
    return within_error(GetFRectWidth(a), GetFRectWidth(b), GetFRectWidth(c), GetFRectWidth(d)) &&
           within_error(GetFRectHeight(a), GetFRectHeight(b), GetFRectHeight(c),
                        GetFRectHeight(d));
}

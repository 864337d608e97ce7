// Rectangles of the pre-scan: image placements, their unions and the scale and angle tests that
// tell whether two images are pieces of one photograph.
#pragma once

struct FRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct FPoint {
    double x = 0, y = 0;
};

// The images of the unit-square corners (0, 0), (0, 1), (1, 0), (1, 1), in this order.
struct FRectangleVertex {
    FPoint p[4];
};

void SetFRect(FRect* r, float left, float top, float right, float bottom);
float GetFRectWidth(const FRect& r);
float GetFRectHeight(const FRect& r);
// Rectangles that only touch intersect; out (when given) becomes all 0 when they do not meet.
bool SectFRect(const FRect& a, const FRect& b, FRect* out);
// Negative steps grow the rectangle; one that shrinks to nothing becomes all 0.
void InsetFRect(FRect* r, double dx, double dy);
void UnionFRect(const FRect& a, const FRect& b, FRect* out);
// flag 0: y grows upwards (top is the largest y); flag 1: top is the smallest y.
void GetBoundRect(const FRectangleVertex& vertices, int flag, FRect* out);
// Angles in degrees; true when both differ by less than 0.1.
bool CompareAngle(const FPoint& p, const FPoint& q);
// Scales (destination / source) of (a, b) and (c, d) differ by less than 0.04 on both axes.
bool CompareMag(const FRect& a, const FRect& b, const FRect& c, const FRect& d);
// Each scale lies within the half-pixel rounding error of the other.
bool CompareMagfromErr(const FRect& a, const FRect& b, const FRect& c, const FRect& d);

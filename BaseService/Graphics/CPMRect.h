// A print rectangle (top, left, bottom, right) with a virtual destructor.
#pragma once

#include "CCFDictionary.h"  // PMRect

class CPMRect : public PMRect {
public:
    CPMRect() : PMRect{0, 0, 0, 0} {}
    virtual ~CPMRect() = default;
    // Copies only the four edges, so that a plain PMRect can be assigned.
    CPMRect& operator=(const PMRect& other)
    {
        top = other.top;
        left = other.left;
        bottom = other.bottom;
        right = other.right;
        return *this;
    }
    // Takes edges, not a width and height, and in the order left, top, right, bottom, while PMRect
    // stores top first.
    void SetRect(double l, double t, double r, double b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    // Scales about the origin, so the position moves too: left 10 and right 30 with a factor of 2
    // become 20 and 60.
    void RatioRect(double horizontal, double vertical)
    {
        left *= horizontal;
        right *= horizontal;
        top *= vertical;
        bottom *= vertical;
    }
};

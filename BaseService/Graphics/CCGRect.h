// A platform rectangle with a virtual destructor; sizes are set and read in single precision.
#pragma once

#include <CoreGraphics/CGGeometry.h>

class CCGRect : public CGRect {
public:
    CCGRect() : CGRect{{0, 0}, {0, 0}} {}
    virtual ~CCGRect() = default;
    void SetRect(float x, float y, float width, float height)
    {
        origin = {x, y};
        size = {width, height};
    }
    float Width() const { return float(size.width); }
    float Height() const { return float(size.height); }
};

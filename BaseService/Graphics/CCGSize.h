// A platform size with a virtual destructor.
#pragma once

#include <CoreGraphics/CGGeometry.h>

class CCGSize : public CGSize {
public:
    CCGSize() : CGSize{0, 0} {}
    virtual ~CCGSize() = default;
    CCGSize& operator=(const CGSize& other)
    {
        width = other.width;
        height = other.height;
        return *this;
    }
};

// Holds one platform colour space.
#pragma once

#include "CCFObject.h"

#include <CoreGraphics/CGColorSpace.h>

class CCGColorSpace : public CCFObject {
public:
    ~CCGColorSpace() override;
    void Retain() override;
    void Release() override;
    // A new device RGB space; 0 or -50.
    OSStatus CreateDeviceRGB();
    operator CGColorSpaceRef() const { return (CGColorSpaceRef)(mTypeRef); }
};

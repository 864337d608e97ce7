// Holds one platform graphics context.
#pragma once

#include "CCFObject.h"

#include <CoreGraphics/CGContext.h>

// The reference sits in mTypeRef and is cast back on use. Release is virtual, letting a subclass
// free its pixel memory as well.
class CCGContext : public CCFObject {
public:
    ~CCGContext() override;
    void Retain() override;
    void Release() override;
    OSStatus SetRGBFillColor(float red, float green, float blue, float alpha);
    OSStatus ClearRect(CGRect rect);
    operator CGContextRef() const { return (CGContextRef)(mTypeRef); }
};

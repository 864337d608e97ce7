// The image object shared by image creation and image drawing. A counted platform object, so
// that the base services' wrappers can ask for its retain count.
#pragma once

#include <CoreGraphics/CGImage.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <vector>

struct CGImage : KVCFObject {
    CFTypeID TypeID() const override;
    ~CGImage() override;
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight (not premultiplied) RGBA, top row first
    CGDataProviderRef provider = nullptr;  // retained
    CGColorSpaceRef space = nullptr;       // retained, or none
    bool isMask = false;                   // a stencil: alpha says where it paints
};

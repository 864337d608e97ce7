// The image object shared by image creation and image drawing.
#pragma once

#include <CoreGraphics/CGImage.h>

#include <atomic>
#include <vector>

struct CGImage {
    std::atomic<int32_t> refCount{1};
    size_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight (not premultiplied) RGBA, top row first
    CGDataProviderRef provider = nullptr;  // retained
};

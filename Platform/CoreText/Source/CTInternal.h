// The objects behind the text layer's references.
#pragma once

#include <CoreText/CTFont.h>
#include <CoreText/CTLine.h>
#include <CoreText/CTRun.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <vector>

struct __CTFont : KVCFObject {
    ~__CTFont() override;
    CFTypeID TypeID() const override;
    CGFloat Scale() const;   // font units to user space

    CGFontRef graphicsFont = nullptr;   // retained
    CGFloat size = 12;
    CGAffineTransform matrix = CGAffineTransformIdentity;
};

struct __CTRun : KVCFObject {
    ~__CTRun() override;
    CFTypeID TypeID() const override;

    CTFontRef font = nullptr;              // retained
    CFDictionaryRef attributes = nullptr;  // retained
    std::vector<CGGlyph> glyphs;
    std::vector<CGPoint> positions;        // from the line's origin
    std::vector<CGSize> advances;
    std::vector<CFIndex> indices;          // into the string
};

struct __CTLine : KVCFObject {
    ~__CTLine() override;
    CFTypeID TypeID() const override;

    CFArrayRef runs = nullptr;   // of __CTRun
    double width = 0;
};

namespace kv_ct {

// +1 font over a graphics font (retained); NULL without one.
CTFontRef MakeFont(CGFontRef graphicsFont, CGFloat size, const CGAffineTransform* matrix);

}  // namespace kv_ct

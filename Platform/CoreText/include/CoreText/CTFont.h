// Text fonts: a graphics font at a size, with an optional matrix. Sizes and metrics are in
// user-space units at the font's size. CTFontRef is a platform object (CFRelease frees it).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#define CT_EXPORT extern __attribute__((visibility("default")))

CG_EXTERN_C_BEGIN

typedef const struct __CTFont* CTFontRef;

typedef enum CTFontOrientation {
    kCTFontOrientationDefault = 0,
    kCTFontOrientationHorizontal = 1,
    kCTFontOrientationVertical = 2,
} CTFontOrientation;

CT_EXPORT CFTypeID CTFontGetTypeID(void);
// Always a font: a name no installed font bears gives the fallback font. Size 0 means 12.
CT_EXPORT CTFontRef CTFontCreateWithName(CFStringRef name, CGFloat size,
                                         const CGAffineTransform* matrix);
CT_EXPORT CTFontRef CTFontCreateWithGraphicsFont(CGFontRef graphicsFont, CGFloat size,
                                                 const CGAffineTransform* matrix,
                                                 CFDictionaryRef attributes);
CT_EXPORT CTFontRef CTFontCreateCopyWithAttributes(CTFontRef font, CGFloat size,
                                                   const CGAffineTransform* matrix,
                                                   CFDictionaryRef attributes);
CT_EXPORT CFStringRef CTFontCopyPostScriptName(CTFontRef font);
CT_EXPORT CGFontRef CTFontCopyGraphicsFont(CTFontRef font, CFDictionaryRef* attributes);
CT_EXPORT CGFloat CTFontGetSize(CTFontRef font);
CT_EXPORT CGAffineTransform CTFontGetMatrix(CTFontRef font);
CT_EXPORT CFIndex CTFontGetGlyphCount(CTFontRef font);
CT_EXPORT unsigned CTFontGetUnitsPerEm(CTFontRef font);
CT_EXPORT CGFloat CTFontGetAscent(CTFontRef font);
CT_EXPORT CGFloat CTFontGetDescent(CTFontRef font);   // positive below the baseline
CT_EXPORT CGFloat CTFontGetLeading(CTFontRef font);
CT_EXPORT CGFloat CTFontGetUnderlinePosition(CTFontRef font);
CT_EXPORT CGFloat CTFontGetUnderlineThickness(CTFontRef font);
CT_EXPORT CGRect CTFontGetBoundingBox(CTFontRef font);

// Glyphs for UTF-16 characters (a surrogate pair gives its glyph in the first place and 0 in
// the second); 0 where the font lacks one. True when every character has a glyph.
CT_EXPORT bool CTFontGetGlyphsForCharacters(CTFontRef font, const UniChar* characters,
                                            CGGlyph* glyphs, CFIndex count);
// Advances at the font's size (advances optional); returns their sum.
CT_EXPORT double CTFontGetAdvancesForGlyphs(CTFontRef font, CTFontOrientation orientation,
                                            const CGGlyph* glyphs, CGSize* advances,
                                            CFIndex count);
CT_EXPORT CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef font, CTFontOrientation orientation,
                                                 const CGGlyph* glyphs, CGRect* rects,
                                                 CFIndex count);
// The outline at the font's size (and matrix), then through matrix (optional); NULL for a
// glyph without an outline.
CT_EXPORT CGPathRef CTFontCreatePathForGlyph(CTFontRef font, CGGlyph glyph,
                                             const CGAffineTransform* matrix);
// Positions in text space; drawn with the context's text matrix, transform, colours and text
// drawing mode.
CT_EXPORT void CTFontDrawGlyphs(CTFontRef font, const CGGlyph* glyphs, const CGPoint* positions,
                                size_t count, CGContextRef context);

CG_EXTERN_C_END

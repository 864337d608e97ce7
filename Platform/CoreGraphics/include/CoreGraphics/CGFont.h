// Fonts made from font programs (TrueType, OpenType, Type 1, bare CFF, CID-keyed CFF) or found
// among the installed fonts by PostScript name. Glyph indices are positions in the program's
// glyph table; values in font units (CGFontGetUnitsPerEm per em). CGFontRef is a platform
// object: CFRetain and CFRelease work on it as well.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGGeometry.h>

CG_EXTERN_C_BEGIN

typedef struct CGFont* CGFontRef;
typedef uint16_t CGGlyph;
typedef uint16_t CGFontIndex;

// NULL when the engine refuses the bytes. The font keeps the provider (and so its bytes).
CG_EXPORT CGFontRef CGFontCreateWithDataProvider(CGDataProviderRef provider);
// NULL unless an installed font bears exactly this PostScript name, or the name is one of the
// standard names the driver relies on ("Times-Roman", "Helvetica", "HiraKakuPro-W3", ...),
// which stand for the installed fonts that take their place. Answers come from a cache.
CG_EXPORT CGFontRef CGFontCreateWithFontName(CFStringRef name);
CG_EXPORT CGFontRef CGFontRetain(CGFontRef font);
CG_EXPORT void CGFontRelease(CGFontRef font);
CG_EXPORT CFTypeID CGFontGetTypeID(void);

CG_EXPORT size_t CGFontGetNumberOfGlyphs(CGFontRef font);
CG_EXPORT int CGFontGetUnitsPerEm(CGFontRef font);
CG_EXPORT CGRect CGFontGetFontBBox(CGFontRef font);
CG_EXPORT int CGFontGetAscent(CGFontRef font);
CG_EXPORT int CGFontGetDescent(CGFontRef font);   // negative below the baseline
CG_EXPORT int CGFontGetLeading(CGFontRef font);
CG_EXPORT CFStringRef CGFontCopyPostScriptName(CGFontRef font);
// NULL when the program names no glyphs.
CG_EXPORT CFStringRef CGFontCopyGlyphNameForGlyph(CGFontRef font, CGGlyph glyph);
// 0 when no glyph has the name.
CG_EXPORT CGGlyph CGFontGetGlyphWithGlyphName(CGFontRef font, CFStringRef name);
CG_EXPORT bool CGFontGetGlyphAdvances(CGFontRef font, const CGGlyph* glyphs, size_t count,
                                      int* advances);
CG_EXPORT bool CGFontGetGlyphBBoxes(CGFontRef font, const CGGlyph* glyphs, size_t count,
                                    CGRect* bboxes);

CG_EXTERN_C_END

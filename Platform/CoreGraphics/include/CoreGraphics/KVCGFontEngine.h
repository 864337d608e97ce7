// What the text layer (CoreText stand-in) needs of the font engine beyond the public font
// calls: characters to glyphs, glyph outlines, the fallback fonts and glyph drawing into a
// context. Not part of the platform's interface; only our own text layer includes it.
#pragma once

#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGFont.h>
#include <CoreGraphics/CGPath.h>

#include <cstdint>

namespace kv_cg {

// The installed font of that PostScript name (or standard name), +1; NULL when none.
CG_EXPORT CGFontRef FontCopyByName(const char* name);
// The fonts that stand in for a name nobody installed, and for characters a font lacks: the
// sans-serif fallback first, then the CJK family. Not retained; they live for the process.
CG_EXPORT CGFontRef FontFallback(void);
CG_EXPORT CGFontRef FontCJKFallback(void);
// The font's glyph for a Unicode scalar value, 0 when it has none.
CG_EXPORT CGGlyph FontGlyphForCharacter(CGFontRef font, uint32_t character);
// The glyph's advance (font units), horizontal and vertical.
CG_EXPORT int FontGlyphAdvance(CGFontRef font, CGGlyph glyph, bool vertical);
// The underline's position (negative below the baseline) and thickness, font units.
CG_EXPORT void FontUnderline(CGFontRef font, int* position, int* thickness);
// The glyph's outline in font units times glyphToUser (a transform from font units), +1;
// NULL for a glyph without an outline.
CG_EXPORT CGMutablePathRef FontCreateGlyphPath(CGFontRef font, CGGlyph glyph,
                                               const CGAffineTransform& glyphToUser);
// Draws glyphs with the context's text state: each glyph is scaled from font units to one em
// of fontMatrix (which holds the size), placed at its position in text space, then taken
// through the text matrix and the transform. Fill, stroke or both by the drawing mode.
CG_EXPORT void ContextDrawGlyphs(CGContextRef c, CGFontRef font, const CGAffineTransform& fontMatrix,
                                 const CGGlyph* glyphs, const CGPoint* positions, size_t count);

}  // namespace kv_cg

// Lines of text laid out from an attributed string: one glyph per character (no shaping), in
// runs of one font. A character the string's font lacks is taken from a fallback font (the
// sans-serif one, then the CJK family), which then gets a run of its own.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CTFont.h>
#include <CoreText/CTRun.h>

CG_EXTERN_C_BEGIN

typedef const struct __CTLine* CTLineRef;

CT_EXPORT CFTypeID CTLineGetTypeID(void);
CT_EXPORT CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string);
// The line's runs (not retained: they live as long as the line).
CT_EXPORT CFArrayRef CTLineGetGlyphRuns(CTLineRef line);
CT_EXPORT CFIndex CTLineGetGlyphCount(CTLineRef line);
// The width; ascent, descent and leading (optional) are the largest of the runs' fonts.
CT_EXPORT double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent,
                                            CGFloat* leading);
// The box of the glyph outlines in text space, relative to the line's origin.
CT_EXPORT CGRect CTLineGetImageBounds(CTLineRef line, CGContextRef context);
// At the context's text position, which does not move.
CT_EXPORT void CTLineDraw(CTLineRef line, CGContextRef context);

CG_EXTERN_C_END

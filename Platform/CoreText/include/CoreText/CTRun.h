// Glyph runs of a line: glyphs of one font with their positions from the line's origin.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CTFont.h>

CG_EXTERN_C_BEGIN

typedef const struct __CTRun* CTRunRef;

CT_EXPORT CFTypeID CTRunGetTypeID(void);
CT_EXPORT CFIndex CTRunGetGlyphCount(CTRunRef run);
// The run's attributes: those of its characters, with kCTFontAttributeName the font used.
CT_EXPORT CFDictionaryRef CTRunGetAttributes(CTRunRef run);
// A range of length 0 means to the end of the run.
CT_EXPORT void CTRunGetGlyphs(CTRunRef run, CFRange range, CGGlyph* buffer);
CT_EXPORT void CTRunGetPositions(CTRunRef run, CFRange range, CGPoint* buffer);
CT_EXPORT void CTRunGetAdvances(CTRunRef run, CFRange range, CGSize* buffer);
CT_EXPORT void CTRunGetStringIndices(CTRunRef run, CFRange range, CFIndex* buffer);
CT_EXPORT CFRange CTRunGetStringRange(CTRunRef run);
CT_EXPORT double CTRunGetTypographicBounds(CTRunRef run, CFRange range, CGFloat* ascent,
                                           CGFloat* descent, CGFloat* leading);

CG_EXTERN_C_END

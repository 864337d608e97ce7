// Drawing contexts: the graphics state (transform, colours, line settings, text settings) and
// the drawing operations. The only contexts are bitmap contexts (CGBitmapContext.h) over a
// grey or RGB buffer; drawing covers what text drawing and clearing need. CGContextRef is a
// platform object (CFRetain and CFRelease work on it).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGFont.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGPath.h>

CG_EXTERN_C_BEGIN

typedef struct CGContext* CGContextRef;

typedef enum CGTextDrawingMode {
    kCGTextFill = 0,
    kCGTextStroke = 1,
    kCGTextFillStroke = 2,
    kCGTextInvisible = 3,
    kCGTextFillClip = 4,
    kCGTextStrokeClip = 5,
    kCGTextFillStrokeClip = 6,
    kCGTextClip = 7,
} CGTextDrawingMode;

typedef enum CGTextEncoding {
    kCGEncodingFontSpecific = 0,
    kCGEncodingMacRoman = 1,
} CGTextEncoding;

typedef enum CGLineJoin { kCGLineJoinMiter = 0, kCGLineJoinRound = 1, kCGLineJoinBevel = 2 } CGLineJoin;
typedef enum CGLineCap { kCGLineCapButt = 0, kCGLineCapRound = 1, kCGLineCapSquare = 2 } CGLineCap;

typedef enum CGInterpolationQuality {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationHigh = 3,
    kCGInterpolationMedium = 4,
} CGInterpolationQuality;

CG_EXPORT CFTypeID CGContextGetTypeID(void);
CG_EXPORT CGContextRef CGContextRetain(CGContextRef c);
CG_EXPORT void CGContextRelease(CGContextRef c);

// Pages mean nothing to a bitmap context; the calls are accepted.
CG_EXPORT void CGContextBeginPage(CGContextRef c, const CGRect* mediaBox);
CG_EXPORT void CGContextEndPage(CGContextRef c);
CG_EXPORT void CGContextFlush(CGContextRef c);

CG_EXPORT void CGContextSaveGState(CGContextRef c);
CG_EXPORT void CGContextRestoreGState(CGContextRef c);

CG_EXPORT CGAffineTransform CGContextGetCTM(CGContextRef c);
CG_EXPORT void CGContextConcatCTM(CGContextRef c, CGAffineTransform t);
CG_EXPORT void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
CG_EXPORT void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
CG_EXPORT void CGContextRotateCTM(CGContextRef c, CGFloat angle);

// Anti-aliasing is on unless either switch turns it off.
CG_EXPORT void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias);
CG_EXPORT void CGContextSetAllowsAntialiasing(CGContextRef c, bool allowsAntialiasing);
CG_EXPORT void CGContextSetInterpolationQuality(CGContextRef c, CGInterpolationQuality quality);

CG_EXPORT void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha);
CG_EXPORT void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                        CGFloat alpha);
CG_EXPORT void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat alpha);
CG_EXPORT void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green,
                                          CGFloat blue, CGFloat alpha);
CG_EXPORT void CGContextSetLineWidth(CGContextRef c, CGFloat width);
CG_EXPORT void CGContextSetLineJoin(CGContextRef c, CGLineJoin join);
CG_EXPORT void CGContextSetLineCap(CGContextRef c, CGLineCap cap);
CG_EXPORT void CGContextSetMiterLimit(CGContextRef c, CGFloat limit);
// Kept in the state; path strokes follow it, text strokes are drawn solid.
CG_EXPORT void CGContextSetLineDash(CGContextRef c, CGFloat phase, const CGFloat* lengths,
                                    size_t count);

// Every pixel of the rectangle (user space, upright under the transform's box) becomes 0.
CG_EXPORT void CGContextClearRect(CGContextRef c, CGRect rect);
CG_EXPORT void CGContextFillRect(CGContextRef c, CGRect rect);
// Fills a path given in user space with the fill colour (non-zero winding).
CG_EXPORT void CGContextFillPathWithPath(CGContextRef c, CGPathRef path);

// The context's current path: points are taken through the transform as they are added, and
// each painting operation paints the path and then empties it. Path strokes follow the dash.
CG_EXPORT void CGContextBeginPath(CGContextRef c);
CG_EXPORT void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
CG_EXPORT void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
CG_EXPORT void CGContextAddCurveToPoint(CGContextRef c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                                        CGFloat cp2y, CGFloat x, CGFloat y);
CG_EXPORT void CGContextClosePath(CGContextRef c);
CG_EXPORT void CGContextFillPath(CGContextRef c);
CG_EXPORT void CGContextEOFillPath(CGContextRef c);
CG_EXPORT void CGContextStrokePath(CGContextRef c);

// Text: glyphs are placed by the text matrix, then the transform.
CG_EXPORT void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t);
CG_EXPORT CGAffineTransform CGContextGetTextMatrix(CGContextRef c);
CG_EXPORT void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y);
CG_EXPORT CGPoint CGContextGetTextPosition(CGContextRef c);
CG_EXPORT void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode);
CG_EXPORT void CGContextSetCharacterSpacing(CGContextRef c, CGFloat spacing);
CG_EXPORT void CGContextSetFont(CGContextRef c, CGFontRef font);
CG_EXPORT void CGContextSetFontSize(CGContextRef c, CGFloat size);
// The installed font of that name (a fallback font when none), at that size.
CG_EXPORT void CGContextSelectFont(CGContextRef c, const char* name, CGFloat size,
                                   CGTextEncoding textEncoding);
// At the text position, which then moves on by the advances.
CG_EXPORT void CGContextShowGlyphs(CGContextRef c, const CGGlyph* glyphs, size_t count);
// Positions in text space.
CG_EXPORT void CGContextShowGlyphsAtPositions(CGContextRef c, const CGGlyph* glyphs,
                                              const CGPoint* positions, size_t count);

CG_EXTERN_C_END

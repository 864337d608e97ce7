// Paths as lists of elements (move, line, quadratic, cubic, close). A path made mutable is
// built by its creator and then handed on read-only; the last CGPathRelease frees it.
#pragma once

#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGGeometry.h>

CG_EXTERN_C_BEGIN

typedef const struct CGPath* CGPathRef;
typedef struct CGPath* CGMutablePathRef;

typedef enum CGPathElementType {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
} CGPathElementType;

// points holds 1 point for move and line, 2 for quadratic (control, end), 3 for cubic, 0 for
// close; valid only during the applier call.
typedef struct CGPathElement {
    CGPathElementType type;
    CGPoint* points;
} CGPathElement;

typedef void (*CGPathApplierFunction)(void* info, const CGPathElement* element);

CG_EXPORT CGMutablePathRef CGPathCreateMutable(void);
CG_EXPORT CGPathRef CGPathRetain(CGPathRef path);
CG_EXPORT void CGPathRelease(CGPathRef path);
CG_EXPORT CGPathRef CGPathCreateCopy(CGPathRef path);
// m (optional) transforms the points before they are stored.
CG_EXPORT void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x,
                                 CGFloat y);
CG_EXPORT void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x,
                                    CGFloat y);
CG_EXPORT void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m,
                                         CGFloat cpx, CGFloat cpy, CGFloat x, CGFloat y);
CG_EXPORT void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m,
                                     CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y,
                                     CGFloat x, CGFloat y);
CG_EXPORT void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
CG_EXPORT void CGPathCloseSubpath(CGMutablePathRef path);
CG_EXPORT bool CGPathIsEmpty(CGPathRef path);
// The box of every stored point, control points included; CGRectNull-like zero box when empty.
CG_EXPORT CGRect CGPathGetBoundingBox(CGPathRef path);
CG_EXPORT void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function);

CG_EXTERN_C_END

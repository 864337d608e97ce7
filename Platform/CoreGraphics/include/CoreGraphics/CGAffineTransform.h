// Affine transforms: x' = a*x + c*y + tx, y' = b*x + d*y + ty (row vectors times the matrix).
#pragma once

#include <CoreGraphics/CGBase.h>
#include <CoreGraphics/CGGeometry.h>

CG_EXTERN_C_BEGIN

typedef struct CGAffineTransform {
    CGFloat a, b, c, d;
    CGFloat tx, ty;
} CGAffineTransform;

CG_EXPORT extern const CGAffineTransform CGAffineTransformIdentity;

CG_EXPORT CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d,
                                                  CGFloat tx, CGFloat ty);
CG_EXPORT CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy);
CG_EXPORT CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty);
CG_EXPORT CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
// t1 then t2.
CG_EXPORT CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
CG_EXPORT CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy);
CG_EXPORT CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty);
CG_EXPORT CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle);
// A singular transform comes back unchanged.
CG_EXPORT CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
CG_EXPORT bool CGAffineTransformIsIdentity(CGAffineTransform t);
CG_EXPORT bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2);
CG_EXPORT CGPoint CGPointApplyAffineTransform(CGPoint point, CGAffineTransform t);
CG_EXPORT CGSize CGSizeApplyAffineTransform(CGSize size, CGAffineTransform t);
// The smallest upright rectangle holding the transformed corners.
CG_EXPORT CGRect CGRectApplyAffineTransform(CGRect rect, CGAffineTransform t);

CG_EXTERN_C_END

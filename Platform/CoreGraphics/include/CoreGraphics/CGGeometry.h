// Points, sizes and rectangles in user-space units.
#pragma once

#include <CoreGraphics/CGBase.h>

// Plain C structs: a rectangle holds an origin and a size, so its opposite corner is found by
// adding them.
CG_EXTERN_C_BEGIN

typedef struct CGPoint {
    CGFloat x;
    CGFloat y;
} CGPoint;

typedef struct CGSize {
    CGFloat width;
    CGFloat height;
} CGSize;

typedef struct CGRect {
    CGPoint origin;
    CGSize size;
} CGRect;

CG_EXPORT CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);

CG_EXTERN_C_END

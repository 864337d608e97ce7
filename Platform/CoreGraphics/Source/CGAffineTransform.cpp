// Affine transform arithmetic.
#include <CoreGraphics/CGAffineTransform.h>

#include <algorithm>
#include <cmath>

// Builds, combines, inverts and applies 2D affine maps, taking a point to x' = a*x + c*y + tx and
// y' = b*x + d*y + ty. Scaling, translating or rotating an existing transform makes an elementary
// one and passes it to the concatenation, which fixes the order. Values go in and out by copy, and
// no state is changed.
const CGAffineTransform CGAffineTransformIdentity = {1, 0, 0, 1, 0, 0};

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx,
                                        CGFloat ty)
{
    return CGAffineTransform{a, b, c, d, tx, ty};
}

CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return CGAffineTransform{sx, 0, 0, sy, 0, 0};
}

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty)
{
    return CGAffineTransform{1, 0, 0, 1, tx, ty};
}

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle)
{
    // The angle is in radians; a quarter turn takes (1, 0) to (0, 1), up to rounding.
    const CGFloat s = std::sin(angle), c = std::cos(angle);
    return CGAffineTransform{c, s, -s, c, 0, 0};
}

// The result applies t1 first, then t2, so order matters: scale by 2 then move by 10 takes x = 1
// to 12, the reverse gives 22.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    return CGAffineTransform{t1.a * t2.a + t1.b * t2.c,
                             t1.a * t2.b + t1.b * t2.d,
                             t1.c * t2.a + t1.d * t2.c,
                             t1.c * t2.b + t1.d * t2.d,
                             t1.tx * t2.a + t1.ty * t2.c + t2.tx,
                             t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy)
{
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty)
{
    // The offset goes through t's linear part: under a scale of 2, moving by 5 adds 10 to tx.
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}

CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle)
{
    return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t)
{
    const CGFloat det = t.a * t.d - t.b * t.c;
    // With no usable determinant t comes back unchanged, so the result alone does not tell a
    // caller that inversion failed.
    if (det == 0 || !std::isfinite(det)) {
        return t;
    }
    CGAffineTransform r;
    r.a = t.d / det;
    r.b = -t.b / det;
    r.c = -t.c / det;
    r.d = t.a / det;
    // Needs the inverted linear part set above: scale 2 with tx 10 gives a = 0.5 and tx = -5,
    // taking 12 back to 1.
    r.tx = -(t.tx * r.a + t.ty * r.c);
    r.ty = -(t.tx * r.b + t.ty * r.d);
    return r;
}

bool CGAffineTransformIsIdentity(CGAffineTransform t)
{
    return CGAffineTransformEqualToTransform(t, CGAffineTransformIdentity);
}

bool CGAffineTransformEqualToTransform(CGAffineTransform t1, CGAffineTransform t2)
{
    // Exact comparison without tolerance; a NaN member makes a transform unequal even to itself.
    return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx &&
           t1.ty == t2.ty;
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t)
{
    return CGPoint{t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t)
{
    // A size has no position, so tx and ty are left out; mirroring can make it negative.
    return CGSize{t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t)
{
    // Rotation can make any corner the outermost, so all four are mapped and their upright
    // bounding box is returned: a quarter turn of a 4 by 2 rectangle at the origin gives origin
    // (-2, 0), size 2 by 4.
    const CGPoint corners[4] = {
        CGPointApplyAffineTransform(r.origin, t),
        CGPointApplyAffineTransform(CGPoint{r.origin.x + r.size.width, r.origin.y}, t),
        CGPointApplyAffineTransform(CGPoint{r.origin.x, r.origin.y + r.size.height}, t),
        CGPointApplyAffineTransform(
            CGPoint{r.origin.x + r.size.width, r.origin.y + r.size.height}, t)};
    CGFloat x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const CGPoint& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

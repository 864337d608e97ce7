// Rectangle helpers.
#include <CoreGraphics/CGGeometry.h>

// Packs four numbers into a rectangle unchanged, so negative sizes stay negative.
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    CGRect r;
    r.origin.x = x;
    r.origin.y = y;
    r.size.width = width;
    r.size.height = height;
    return r;
}

// Paths as element lists, reference counted as platform objects.
#include <CoreGraphics/CGPath.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Builds, copies, measures and replays paths kept as two parallel lists, one of element types and
// one of points. Each append pushes a type and then its points, already taken through the optional
// transform, so the transform itself is not stored. CGPathApply walks the types and asks
// point_count how many points belong to each, so the two lists must stay in step. A null path is
// accepted: appends do nothing and queries answer as for an empty path.
CFTypeID path_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CGPath");
    return id;
}

}  // namespace

struct CGPath : KVCFObject {
    CFTypeID TypeID() const override { return path_type_id(); }
    std::vector<CGPathElementType> types;
    std::vector<CGPoint> points;   // 1, 1, 2, 3 or 0 per element, in element order
};

namespace {

CGPoint apply(const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    return m ? CGPointApplyAffineTransform(CGPoint{x, y}, *m) : CGPoint{x, y};
}

size_t point_count(CGPathElementType type)
{
    switch (type) {
    case kCGPathElementMoveToPoint:
    case kCGPathElementAddLineToPoint:
        return 1;
    case kCGPathElementAddQuadCurveToPoint:
        return 2;
    case kCGPathElementAddCurveToPoint:
        return 3;
    default:
        // Closing a subpath carries no points, so the walk in CGPathApply does not advance for it.
        return 0;
    }
}

}  // namespace

CGMutablePathRef CGPathCreateMutable(void)
{
    // A failed allocation gives null instead of throwing, and the append calls then ignore that
    // null.
    return new (std::nothrow) CGPath;
}

CGPathRef CGPathRetain(CGPathRef path)
{
    if (path != nullptr) {
        CFRetain(KVCFRefFromObject(path));
    }
    return path;
}

void CGPathRelease(CGPathRef path)
{
    if (path != nullptr) {
        CFRelease(KVCFRefFromObject(path));
    }
}

CGPathRef CGPathCreateCopy(CGPathRef path)
{
    if (path == nullptr) {
        return nullptr;
    }
    CGPath* copy = new (std::nothrow) CGPath;
    if (copy != nullptr) {
        // Both lists are copied by value, so later appends to either path leave the other
        // unchanged.
        copy->types = path->types;
        copy->points = path->points;
    }
    return copy;
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    if (path == nullptr) {
        return;
    }
    path->types.push_back(kCGPathElementMoveToPoint);
    path->points.push_back(apply(m, x, y));
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y)
{
    if (path == nullptr) {
        return;
    }
    path->types.push_back(kCGPathElementAddLineToPoint);
    path->points.push_back(apply(m, x, y));
}

void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx,
                               CGFloat cpy, CGFloat x, CGFloat y)
{
    if (path == nullptr) {
        return;
    }
    path->types.push_back(kCGPathElementAddQuadCurveToPoint);
    // Control point first, end point last: CGPathApply hands them out in stored order.
    path->points.push_back(apply(m, cpx, cpy));
    path->points.push_back(apply(m, x, y));
}

void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x,
                           CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (path == nullptr) {
        return;
    }
    path->types.push_back(kCGPathElementAddCurveToPoint);
    path->points.push_back(apply(m, cp1x, cp1y));
    path->points.push_back(apply(m, cp2x, cp2y));
    path->points.push_back(apply(m, x, y));
}

// Corners are transformed one by one, so a rotation yields a turned rectangle. Origin (10, 20)
// with size 30 by 40 and no transform stores (10, 20), (40, 20), (40, 60), (10, 60), then a close:
// five types, four points.
void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect r)
{
    CGPathMoveToPoint(path, m, r.origin.x, r.origin.y);
    CGPathAddLineToPoint(path, m, r.origin.x + r.size.width, r.origin.y);
    CGPathAddLineToPoint(path, m, r.origin.x + r.size.width, r.origin.y + r.size.height);
    CGPathAddLineToPoint(path, m, r.origin.x, r.origin.y + r.size.height);
    CGPathCloseSubpath(path);
}

void CGPathCloseSubpath(CGMutablePathRef path)
{
    if (path != nullptr) {
        path->types.push_back(kCGPathElementCloseSubpath);
    }
}

bool CGPathIsEmpty(CGPathRef path)
{
    return path == nullptr || path->types.empty();
}

// Control points count too, so the box can exceed the drawn curve: a quad from (0, 0) via (5, 10)
// to (10, 0) gives height 10, though the curve only reaches 5.
CGRect CGPathGetBoundingBox(CGPathRef path)
{
    if (path == nullptr || path->points.empty()) {
        return CGRect{{0, 0}, {0, 0}};
    }
    // Seeded from the first point, since starting at 0 would pull the origin into every box.
    CGFloat x0 = path->points[0].x, x1 = x0, y0 = path->points[0].y, y1 = y0;
    for (const CGPoint& p : path->points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

// The callback must not append to this path, as growing the lists would invalidate the loop's
// iterator.
void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function)
{
    if (path == nullptr || function == nullptr) {
        return;
    }
    size_t at = 0;
    for (CGPathElementType type : path->types) {
        const size_t n = point_count(type);
        // Three is the most point_count returns. The callback sees this local copy, valid only
        // during the call.
        CGPoint pts[3] = {};
        std::copy_n(path->points.begin() + static_cast<std::ptrdiff_t>(at), n, pts);
        // For move, quad, line, the elements start at points 0, 1 and 3.
        at += n;
        CGPathElement element{type, pts};
        function(info, &element);
    }
}

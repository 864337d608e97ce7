// Device grey and RGB colour spaces.
#include <CoreGraphics/CGColorSpace.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <new>

namespace {

// Makes grey and RGB colour space objects that differ only in a model tag, from which the
// component count follows. They are reference counted: a Create call hands out one count, and
// retain, release and the queries accept NULL. The type is registered once, on the first request
// for its id.
CFTypeID space_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CGColorSpace");
    return id;
}

}  // namespace

struct CGColorSpace : KVCFObject {
    explicit CGColorSpace(CGColorSpaceModel m) : model(m) {}
    CFTypeID TypeID() const override { return space_type_id(); }
    CGColorSpaceModel model;
};

CGColorSpaceRef CGColorSpaceCreateDeviceGray(void)
{
    return new (std::nothrow) CGColorSpace(kCGColorSpaceModelMonochrome);
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void)
{
    return new (std::nothrow) CGColorSpace(kCGColorSpaceModelRGB);
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    if (space != nullptr) {
        CFRetain(KVCFRefFromObject(space));
    }
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    if (space != nullptr) {
        CFRelease(KVCFRefFromObject(space));
    }
}

CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space)
{
    // NULL reads as the unknown model; CGBitmapContextCreate relies on this when it gets no space
    // for an alpha-only bitmap.
    return space ? space->model : kCGColorSpaceModelUnknown;
}

size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space)
{
    if (space == nullptr) {
        return 0;
    }
    return space->model == kCGColorSpaceModelRGB ? 3 : 1;
}

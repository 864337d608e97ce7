// Colour-sync profiles and transforms over lcms2. A profile keeps its ICC bytes, so that tags
// come back as stored; the named profiles are made once, as version 2 profiles whose "desc"
// tag is a text description.
#include <ColorSync/ColorSync.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <lcms2.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Keeps ICC profiles and lcms2 transforms inside reference-counted platform objects. Outside bytes
// and the two built-in profiles both pass through ColorSyncProfileCreate, which keeps the bytes
// next to an open lcms2 handle that the tag and description readers query.
// ColorSyncTransformCreate borrows the handles of two such profiles and retains the profiles so
// that the handles stay open. ColorSyncTransformConvert then pushes pixels row by row through an
// lcms2 transform, which the object builds on first need for each pixel layout and keeps until it
// is destroyed.
CFTypeID profile_type_id()
{
    static const CFTypeID id = KVCFRegisterType("ColorSyncProfile");
    return id;
}

CFTypeID transform_type_id()
{
    static const CFTypeID id = KVCFRegisterType("ColorSyncTransform");
    return id;
}

// lcms2 reports through a callback; a malformed profile is an answer, not a message.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

// Asks lcms2 twice: with a null buffer it only reports the size, and the second call fills a
// buffer of that size. An empty vector means failure, and ColorSyncProfileCreateWithName turns it
// into a null profile.
std::vector<uint8_t> save_profile(cmsHPROFILE h)
{
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    return bytes;
}

// A version 2 RGB profile with a text description, as ICC bytes.
std::vector<uint8_t> make_rgb(const char* description, bool srgb)
{
    cmsHPROFILE h = nullptr;
    if (srgb) {
        h = cmsCreate_sRGBProfile();
    } else {
        cmsCIExyY white = {0.3127, 0.3290, 1.0};
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        // One gamma curve of 563/256, about 2.1992, serves all three channels, so it is freed
        // once.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        h = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(gamma);
    }
    if (h == nullptr) {
        return {};
    }
    // The version has to be set before the description is written, because lcms2 picks the type of
    // that tag from the profile version: below 4 it is a text description, from 4 on a
    // multi-localized string.
    cmsSetProfileVersion(h, 2.1);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    std::vector<uint8_t> bytes = save_profile(h);
    cmsCloseProfile(h);
    return bytes;
}

// Packs four ASCII characters into a big-endian number, the form lcms2 uses for tag signatures:
// "desc" gives 0x64657363. Zero stands for "no signature" and covers a null string, text that is
// not ASCII and a length other than four.
uint32_t signature_of(CFStringRef s)
{
    char text[8] = {};
    if (s == nullptr || !CFStringGetCString(s, text, sizeof(text), kCFStringEncodingASCII) ||
        std::strlen(text) != 4) {
        return 0;
    }
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

}  // namespace

// The handle is opened on the contents of bytes, so bytes is filled first and not changed
// afterwards. The destructor body runs before the members are destroyed, so the handle is closed
// while bytes still exists. The handle is null when lcms2 refused the data, and then there is
// nothing to close.
struct ColorSyncProfile : KVCFObject {
    CFTypeID TypeID() const override { return profile_type_id(); }
    ~ColorSyncProfile() override
    {
        if (handle != nullptr) {
            cmsCloseProfile(handle);
        }
    }
    std::vector<uint8_t> bytes;
    cmsHPROFILE handle = nullptr;
};

// Owns one reference to each profile and up to two lcms2 transforms. The source and destination
// handles belong to the profiles, so they are not closed here, and the profiles are released only
// after the transforms are deleted.
struct ColorSyncTransform : KVCFObject {
    CFTypeID TypeID() const override { return transform_type_id(); }
    ~ColorSyncTransform() override
    {
        for (cmsHTRANSFORM t : transforms) {
            if (t != nullptr) {
                cmsDeleteTransform(t);
            }
        }
        for (CFTypeRef p : profiles) {
            if (p != nullptr) {
                CFRelease(p);
            }
        }
    }
    cmsHPROFILE source = nullptr;        // borrowed from the retained profiles
    cmsHPROFILE destination = nullptr;
    CFTypeRef profiles[2] = {nullptr, nullptr};
    std::mutex lock;
    cmsHTRANSFORM transforms[2] = {nullptr, nullptr};  // by layout: 3 bytes, 4 bytes a pixel

    // Returns the transform for a pixel layout, building it on the first request. The lock spans
    // both the test and the creation, so two threads cannot build the same entry twice. A failed
    // creation leaves the entry null, and the next call tries again.
    cmsHTRANSFORM For(bool four)
    {
        std::lock_guard<std::mutex> hold(lock);
        cmsHTRANSFORM& t = transforms[four ? 1 : 0];
        if (t == nullptr) {
            const cmsUInt32Number format = four ? TYPE_RGBA_8 : TYPE_RGB_8;
            // The copy flag makes lcms2 carry the fourth byte over; without it that byte of the
            // destination would be left as it was.
            t = cmsCreateTransform(source, format, destination, format, INTENT_PERCEPTUAL,
                                   four ? cmsFLAGS_COPY_ALPHA : 0);
        }
        return t;
    }
};

extern "C" {

const CFStringRef kColorSyncProfile = KVCFStringMakeConstant("com.apple.ColorSync.Profile");
const CFStringRef kColorSyncRenderingIntent =
    KVCFStringMakeConstant("com.apple.ColorSync.RenderingIntent");
const CFStringRef kColorSyncRenderingIntentPerceptual =
    KVCFStringMakeConstant("com.apple.ColorSync.Perceptual");
const CFStringRef kColorSyncTransformTag = KVCFStringMakeConstant("com.apple.ColorSync.Transform");
const CFStringRef kColorSyncTransformDeviceToPCS =
    KVCFStringMakeConstant("com.apple.ColorSync.DeviceToPCS");
const CFStringRef kColorSyncTransformPCSToDevice =
    KVCFStringMakeConstant("com.apple.ColorSync.PCSToDevice");
const CFStringRef kColorSyncSRGBProfile = KVCFStringMakeConstant("com.apple.ColorSync.sRGB");
const CFStringRef kColorSyncAdobeRGB1998Profile =
    KVCFStringMakeConstant("com.apple.ColorSync.AdobeRGB1998");

// Failure is reported by a null result alone; error is only cleared. The data is copied into the
// object, so the caller may release it afterwards.
ColorSyncProfileRef ColorSyncProfileCreate(CFDataRef data, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    static std::once_flag once;
    // The handler is process-wide in lcms2, so it is installed once, ahead of the parsing below.
    std::call_once(once, [] { cmsSetLogErrorHandler(quiet); });
    // 132 bytes are the 128-byte ICC header plus the 4-byte tag count, so shorter data cannot even
    // hold an empty tag table.
    if (data == nullptr || CFDataGetLength(data) < 132) {
        return nullptr;
    }
    auto* p = new (std::nothrow) ColorSyncProfile;
    if (p == nullptr) {
        return nullptr;
    }
    const uint8_t* bytes = CFDataGetBytePtr(data);
    p->bytes.assign(bytes, bytes + CFDataGetLength(data));
    p->handle = cmsOpenProfileFromMem(p->bytes.data(), cmsUInt32Number(p->bytes.size()));
    if (p->handle == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

ColorSyncProfileRef ColorSyncProfileCreateWithName(CFStringRef name)
{
    // Both profiles are built on the first call, whichever name is asked for, and the language
    // makes that initialization thread-safe. Only the bytes are shared: each successful call opens
    // a new profile object on its own copy of them.
    static const std::vector<uint8_t> srgb = make_rgb("sRGB IEC61966-2.1", true);
    static const std::vector<uint8_t> adobe = make_rgb("Adobe RGB (1998)", false);
    const std::vector<uint8_t>* bytes = nullptr;
    if (name != nullptr && CFEqual(name, kColorSyncSRGBProfile)) {
        bytes = &srgb;
    } else if (name != nullptr && CFEqual(name, kColorSyncAdobeRGB1998Profile)) {
        bytes = &adobe;
    }
    if (bytes == nullptr || bytes->empty()) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes->data(), CFIndex(bytes->size()));
    ColorSyncProfileRef p = ColorSyncProfileCreate(data, nullptr);
    CFRelease(data);
    return p;
}

CFDataRef ColorSyncProfileCopyTag(ColorSyncProfileRef profile, CFStringRef signature)
{
    const uint32_t sig = signature_of(signature);
    if (profile == nullptr || sig == 0) {
        return nullptr;
    }
    auto* p = const_cast<ColorSyncProfile*>(profile);
    // With a null buffer lcms2 returns the tag's size, and zero means that the tag is absent. The
    // bytes fetched next begin with the tag's type signature, which a caller has to step over to
    // reach the content.
    const cmsUInt32Number size = cmsReadRawTag(p->handle, cmsTagSignature(sig), nullptr, 0);
    if (size == 0) {
        return nullptr;
    }
    std::vector<uint8_t> bytes(size);
    if (cmsReadRawTag(p->handle, cmsTagSignature(sig), bytes.data(), size) != size) {
        return nullptr;
    }
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(size));
}

CFStringRef ColorSyncProfileCopyDescriptionString(ColorSyncProfileRef profile)
{
    if (profile == nullptr) {
        return nullptr;
    }
    auto* p = const_cast<ColorSyncProfile*>(profile);
    const cmsUInt32Number size =
        cmsGetProfileInfoASCII(p->handle, cmsInfoDescription, "en", "US", nullptr, 0);
    if (size == 0) {
        return nullptr;
    }
    std::string text(size, '\0');
    cmsGetProfileInfoASCII(p->handle, cmsInfoDescription, "en", "US", text.data(), size);
    // The size from lcms2 counts the terminating null: "Adobe RGB (1998)" reports 17 and is cut to
    // 16 characters. Without the cut, a blank description would be a string of one null and would
    // pass the empty test below.
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) {
        return nullptr;
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingASCII);
}

CFDataRef ColorSyncProfileCopyData(ColorSyncProfileRef profile, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    if (profile == nullptr) {
        return nullptr;
    }
    // Hands out the kept bytes rather than having lcms2 serialize the profile again, so they match
    // the input exactly.
    return CFDataCreate(kCFAllocatorDefault, profile->bytes.data(), CFIndex(profile->bytes.size()));
}

// The order of the array decides the direction: the first step supplies the source, the second the
// destination. Only the profile is read from each step; the intent is fixed as perceptual in For.
ColorSyncTransformRef ColorSyncTransformCreate(CFArrayRef sequence, CFDictionaryRef)
{
    if (sequence == nullptr || CFArrayGetCount(sequence) != 2) {
        return nullptr;
    }
    // These are borrowed pointers. Both steps are checked before anything is allocated or
    // retained, so the early returns have nothing to undo.
    CFTypeRef profiles[2] = {nullptr, nullptr};
    for (CFIndex i = 0; i < 2; ++i) {
        CFTypeRef step = CFArrayGetValueAtIndex(sequence, i);
        if (step == nullptr || CFGetTypeID(step) != CFDictionaryGetTypeID()) {
            return nullptr;
        }
        CFTypeRef p = CFDictionaryGetValue(static_cast<CFDictionaryRef>(step), kColorSyncProfile);
        if (p == nullptr || CFGetTypeID(p) != profile_type_id()) {
            return nullptr;
        }
        profiles[i] = p;
    }
    auto* t = new (std::nothrow) ColorSyncTransform;
    if (t == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        t->profiles[i] = CFRetain(profiles[i]);
    }
    t->source = static_cast<const ColorSyncProfile*>(profiles[0])->handle;
    t->destination = static_cast<const ColorSyncProfile*>(profiles[1])->handle;
    // Both pixel layouts carry three colour samples, so other colour spaces are refused. Building
    // the 3-byte transform now makes an unusable pair of profiles fail here rather than at the
    // first conversion. Deleting the object also gives back the two references just taken.
    if (cmsGetColorSpace(t->source) != cmsSigRgbData ||
        cmsGetColorSpace(t->destination) != cmsSigRgbData || t->For(false) == nullptr) {
        delete t;
        return nullptr;
    }
    return t;
}

bool ColorSyncTransformConvert(ColorSyncTransformRef transform, size_t width, size_t height,
                               void* dst, ColorSyncDataDepth dstDepth,
                               ColorSyncDataLayout dstLayout, size_t dstBytesPerRow,
                               const void* src, ColorSyncDataDepth srcDepth,
                               ColorSyncDataLayout srcLayout, size_t srcBytesPerRow,
                               CFDictionaryRef)
{
    if (transform == nullptr || dst == nullptr || src == nullptr ||
        dstDepth != kColorSync8BitInteger || srcDepth != kColorSync8BitInteger ||
        dstLayout != srcLayout || (srcLayout != 0 && srcLayout != 3)) {
        return false;
    }
    const bool four = srcLayout == 3;
    const size_t pixelBytes = four ? 4 : 3;
    // A row may be longer than its pixels but not shorter: 10 pixels in layout 3 need 40 bytes, so
    // a stride of 39 is refused.
    if (srcBytesPerRow < width * pixelBytes || dstBytesPerRow < width * pixelBytes) {
        return false;
    }
    auto* t = const_cast<ColorSyncTransform*>(transform);
    cmsHTRANSFORM x = t->For(four);
    if (x == nullptr) {
        return false;
    }
    // Each row is a separate call because source and destination may have different strides;
    // padding after the pixels is not written. A height of zero converts nothing and still returns
    // true.
    for (size_t row = 0; row < height; ++row) {
        cmsDoTransform(x, static_cast<const uint8_t*>(src) + row * srcBytesPerRow,
                       static_cast<uint8_t*>(dst) + row * dstBytesPerRow,
                       cmsUInt32Number(width));
    }
    return true;
}

}  // extern "C"

namespace {

// Runs when the binary holding it is loaded, so the bundle identifier is registered without a call
// from a client.
[[gnu::constructor]] void register_framework()
{
    (void)KVCFBundleRegisterLibrary("com.apple.ColorSync",
                                    reinterpret_cast<const void*>(&ColorSyncProfileCreate));
}

}  // namespace

// The staged library bundle as a host binds it: loaded by path, every entry point fetched by
// name, a page drawn and sent through the fetched functions.
#include "KQPPageS04/IMMD.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// This is an absolute path, so the bundle must be installed there before the test runs; otherwise
// dlopen fails and the test stops at its first assertion.
const char* kBundle =
    "/Library/Printers/KOLVA/InkjetPrinter2/Libraries/KQPPageS04.framework/KQPPageS04";

// Every name a host looks up, and the three it does not.
const char* const kNames[] = {
    "IMMDInit", "IMMDEnd", "IMMDNewPage", "IMMDClosePage", "IMMDDisposePage", "IMMDNextBand",
    "IMMDSelectSpace", "IMMDGetPageInfo", "IMMDGetPageResource", "IMMDSetReverseSide",
    "IMMDSetQuantization", "IMMDNewPath", "IMMDMoveTo", "IMMDMoveTo16", "IMMDLinesTo",
    "IMMDLinesTo16", "IMMDBezier3To", "IMMDBezier3To16", "IMMDGroupBezier3To",
    "IMMDGroupBezier3To16", "IMMDArcTo", "IMMDClosePath", "IMMDRectPath", "IMMDRoundRectPath",
    "IMMDEllipsePath", "IMMDFanPath", "IMMDBowPath", "IMMDScanLines", "IMMDScanLines16",
    "IMMDSealedPath", "IMMDSetLineWidth", "IMMDSetLineDash", "IMMDSetLineCap", "IMMDSetLineJoin",
    "IMMDSetMiterLimit", "IMMDSetColor", "IMMDSetScreen", "IMMDSetBackground",
    "IMMDSetLogicalFunc", "IMMDSetLogicalFunc2", "IMMDPushGState", "IMMDPopGState",
    "IMMDColorAttribute", "IMMDSetMatrix", "IMMDSetTranslation", "IMMDSetScale", "IMMDClip",
    "IMMDClearClip", "IMMDPushClip", "IMMDPopClip", "IMMDStroke", "IMMDFill", "IMMDDotPaint",
    "IMMDPutImage", "IMMDPutImageMask", "IMMDSetImageTable", "IMMDGradientFill",
    "IMMDSetImageCacheInfo", "IMMDSetImageCache", "IMMDPutImageCache", "IMMDClearImageCache",
    "IMMDClearImageCacheAll", "IMMDAlphaBlend", "IMMDSetConstAlphaBlend", "IMMDSetAlphaBlendTable",
    "IMMDSetBandLayer", "IMMDSetBandLayerEx", "IMMDColorAttributeEx", "IMMDPutImageWithMask",
    "IMMDSetColorCorrection", "IMMDVoidPushClip", "IMMDMem_Alloc", "IMMDMem_Free",
};

// Kept at file scope because outputProc is a plain function pointer and cannot capture a local of
// the test.
int gBands = 0;

unsigned int count_band(unsigned short, unsigned short, unsigned char*, unsigned int,
                        unsigned long, Rect*)
{
    ++gBands;
    return 0;
}

}  // namespace

TEST(Bundle, EveryEntryPointIsFoundByName)
{
    // RTLD_NOW binds the undefined symbols at load, so a missing dependency shows up here and not
    // in the middle of a later call. RTLD_LOCAL keeps the bundle's names out of the global scope,
    // so they are looked up through this handle.
    void* lib = dlopen(kBundle, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : kNames) {
        // EXPECT rather than ASSERT, so that one run lists each missing name.
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    // Internal names stay hidden.
    for (const char* name : {"SetPCodeLset", "GDNewGDevice", "_Z12SetPCodeLsetiiiP6device"}) {
        // The last name is the C++ mangled form of SetPCodeLset(int, int, int, device*), so both
        // the plain and the mangled spelling must be absent.
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    }

    // decltype takes the signature from the header without evaluating the name, so the test itself
    // needs no link to the library.
    auto init = reinterpret_cast<decltype(&IMMDInit)>(dlsym(lib, "IMMDInit"));
    auto newPage = reinterpret_cast<decltype(&IMMDNewPage)>(dlsym(lib, "IMMDNewPage"));
    auto setMatrix = reinterpret_cast<decltype(&IMMDSetMatrix)>(dlsym(lib, "IMMDSetMatrix"));
    auto rectPath = reinterpret_cast<decltype(&IMMDRectPath)>(dlsym(lib, "IMMDRectPath"));
    auto fill = reinterpret_cast<decltype(&IMMDFill)>(dlsym(lib, "IMMDFill"));
    auto closePage = reinterpret_cast<decltype(&IMMDClosePage)>(dlsym(lib, "IMMDClosePage"));
    auto end = reinterpret_cast<decltype(&IMMDEnd)>(dlsym(lib, "IMMDEnd"));
    JobInfo job{};
    job.outputProc = count_band;
    job.capabilityFlags = 0x106B7F;
    PageInfo info{99, 99, 32};
    const unsigned long ctx = init(&job, &info);
    // The context comes back as an integer, and 0 means that init failed.
    ASSERT_NE(ctx, 0u);
    ASSERT_EQ(newPage(9, ctx), 0);
    IMMDMatrix identity{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(setMatrix(&identity, ctx), 0);
    ASSERT_EQ(rectPath(10, 10, 20, 50, ctx), 0);
    ASSERT_EQ(fill(0, ctx), 0);
    // Reset here so that only bands sent while the page closes are counted.
    gBands = 0;
    ASSERT_EQ(closePage(ctx), 0);
    // With bands of 32 rows, the rectangle's rows 10 to 59 touch bands 0 and 1, hence two calls
    // for the page.
    EXPECT_EQ(gBands, 2);
    EXPECT_EQ(end(ctx), 0);
    // Unloading comes last because the fetched pointers lead into the bundle's code.
    dlclose(lib);
}

// Helpers of the page-device tests: an IMMD manager that records every library call it would
// make (the library is never loaded), a job over a print setting with a paper and printing
// area of our choosing, and interpreter states and paths.
#pragma once

#include "CKQPPageS04OutputDev.h"
#include "CPTKPDataManager.h"
#include "CPTKPIMMDManager.h"
#include "CPTKPCUPSOptions.h"
#include "CPTKPPageSize.h"
#include "CSettingManager.h"
#include "JobTestSupport.h"

#include "GfxPath.h"
#include "GfxState.h"
#include "PDFPage.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace device_test {

// Records each call as text, e.g. "SetLineWidth(3)"; answers 0 unless told otherwise.
class RecordingIMMD : public CPTKPIMMDManager {
public:
    // Texts in call order. Tests compare positions as well as counts, so each library call must
    // add exactly one entry.
    std::vector<std::string> calls;
    // Read at each GetPageInfo call, so a test can change it between pages.
    uint16_t rowBytes = 1024;     // what GetPageInfo reports
    uint16_t rectPathAnswer = 0;  // answer of RectPath
    uint16_t pageInfoAnswer = 0;  // answer of GetPageInfo
    std::function<void()> onClosePage;  // the library's band replay, when a test needs one

    // Empties the record only; the answers and the replay hook stay as they were set.
    void Clear() { calls.clear(); }
    // Calls whose text starts with the prefix.
    std::vector<std::string> Named(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            // A prefix match: "NewPage" finds "NewPage(9)", but "SetLineWidth(1" would also find
            // "SetLineWidth(12)", so include the closing bracket when the value matters. An entry
            // shorter than the prefix simply does not match.
            if (c.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }
    int Count(const std::string& prefix) const { return static_cast<int>(Named(prefix).size()); }

    IMMDContext IMMD_Init(JobInfo*, PageInfo*) override
    {
        calls.push_back("Init");
        // A non-zero handle, so the caller sees an opened context. None of the recorder's calls
        // use its value.
        return 0x1234;
    }
    uint16_t IMMD_End(IMMDContext) override { return Note("End()"); }
    uint16_t IMMD_NewPage(IMMDPageMode mode, IMMDContext) override
    {
        return Note("NewPage(" + std::to_string(mode) + ")");
    }
    uint16_t IMMD_SetQuantization(IMMDContext) override { return Note("SetQuantization()"); }
    uint16_t IMMD_SelectSpace(unsigned short s, IMMDContext) override
    {
        return Note("SelectSpace(" + std::to_string(s) + ")");
    }
    uint16_t IMMD_SetReverseSide(IMMDContext) override { return Note("SetReverseSide()"); }
    // Clears the whole structure, then sets the row bytes alone. They are filled in even when
    // pageInfoAnswer reports a failure, so a test can tell whether the caller looks at the answer.
    uint16_t IMMD_GetPageInfo(IMMDReturnColorPageInfo* info, IMMDContext) override
    {
        *info = {};
        info->rowBytes = rowBytes;
        Note("GetPageInfo()");
        return pageInfoAnswer;
    }
    uint16_t IMMD_ColorAttributeEx(short a, short b, short c, short d, IMMDContext) override
    {
        return Note("ColorAttributeEx(" + Join({a, b, c, d}) + ")");
    }
    uint16_t IMMD_ClosePage(IMMDContext) override
    {
        // The hook runs before "ClosePage()" is recorded, so library calls made during the replay
        // stand ahead of it, and the page is still open from the caller's point of view.
        if (onClosePage) {
            onClosePage();
        }
        return Note("ClosePage()");
    }
    uint16_t IMMD_SetImageCacheInfo(unsigned short n, IMMDContext) override
    {
        return Note("SetImageCacheInfo(" + std::to_string(n) + ")");
    }
    uint16_t IMMD_SetMatrix(IMMDMatrix* m, IMMDContext) override
    {
        return Note("SetMatrix(" + Join({m->a, m->b, m->c, m->d, m->tx, m->ty}) + ")");
    }
    uint16_t IMMD_NewPath(IMMDContext) override { return Note("NewPath()"); }
    uint16_t IMMD_MoveTo(int x, int y, IMMDContext) override
    {
        return Note("MoveTo(" + Join({x, y}) + ")");
    }
    uint16_t IMMD_LinesTo(IMMDPoint* p, short n, IMMDContext) override
    {
        // Commas join the two coordinates and a blank separates points: (0,0) and (5,7) give
        // "LinesTo(0,0 5,7)". A count of 0 gives "LinesTo()" without touching p.
        std::string text = "LinesTo(";
        for (short i = 0; i < n; ++i) {
            text += (i ? " " : "") + Join({p[i].x, p[i].y});
        }
        return Note(text + ")");
    }
    uint16_t IMMD_Bezier3To(IMMDPoint* p, IMMDContext) override
    {
        // Reads three points, the two control points and then the end point, so p must hold at
        // least three.
        return Note("Bezier3To(" + Join({p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y}) + ")");
    }
    uint16_t IMMD_ClosePath(IMMDContext) override { return Note("ClosePath()"); }
    uint16_t IMMD_RectPath(int x, int y, int w, int h, IMMDContext) override
    {
        // Bypasses Note, which can only answer 0. The call is recorded even when the answer set by
        // the test is a refusal.
        calls.push_back("RectPath(" + Join({x, y, w, h}) + ")");
        return rectPathAnswer;
    }
    uint16_t IMMD_Fill(unsigned short rule, IMMDContext) override
    {
        return Note("Fill(" + std::to_string(rule) + ")");
    }
    uint16_t IMMD_Stroke(IMMDContext) override { return Note("Stroke()"); }
    uint16_t IMMD_Clip(unsigned short rule, unsigned short kind, IMMDContext) override
    {
        return Note("Clip(" + Join({rule, kind}) + ")");
    }
    uint16_t IMMD_PushClip(IMMDContext) override { return Note("PushClip()"); }
    uint16_t IMMD_PopClip(IMMDContext) override { return Note("PopClip()"); }
    uint16_t IMMD_SetLineWidth(int w, IMMDContext) override
    {
        return Note("SetLineWidth(" + std::to_string(w) + ")");
    }
    uint16_t IMMD_SetLineCap(unsigned short c, IMMDContext) override
    {
        return Note("SetLineCap(" + std::to_string(c) + ")");
    }
    uint16_t IMMD_SetLineJoin(unsigned short j, IMMDContext) override
    {
        return Note("SetLineJoin(" + std::to_string(j) + ")");
    }
    uint16_t IMMD_SetMiterLimit(int m, IMMDContext) override
    {
        return Note("SetMiterLimit(" + std::to_string(m) + ")");
    }
    uint16_t IMMD_SetLineDash(int* v, unsigned short n, int phase, IMMDContext) override
    {
        // A blank follows each dash length and the phase comes after the slash: lengths 3 and 2
        // with phase 0 give "SetLineDash(3 2 / 0)", and a solid line gives "SetLineDash(/ 0)".
        std::string text = "SetLineDash(";
        for (unsigned short i = 0; i < n; ++i) {
            text += std::to_string(v[i]) + " ";
        }
        return Note(text + "/ " + std::to_string(phase) + ")");
    }
    uint16_t IMMD_SetColor(IMMDColor* c, unsigned short slot, IMMDContext) override
    {
        return Note("SetColor(" + Join({c->red, c->green, c->blue, c->pad, slot}) + ")");
    }
    uint16_t IMMD_SetLogicalFunc(unsigned short rop, IMMDContext) override
    {
        return Note("SetLogicalFunc(" + std::to_string(rop) + ")");
    }
    uint16_t IMMD_SetScreen(IMMDImage* tile, unsigned char mode, IMMDContext) override
    {
        // Handled first because the pixel data is read through tile below.
        if (tile == nullptr) {
            return Note("SetScreen(null " + std::to_string(mode) + ")");
        }
        // Reduces the tile to its number of set bits, which gives the density but not the pattern.
        // Exactly eight bytes are read, one per row, so the data must be at least that long; eight
        // rows of 0x55 give bits=32.
        const auto* rows = static_cast<const uint8_t*>(tile->data);
        int bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits += __builtin_popcount(rows[i]);
        }
        return Note("SetScreen(bits=" + std::to_string(bits) + " " + std::to_string(mode) + ")");
    }
    uint16_t IMMD_AlphaBlend(unsigned char mode, IMMDContext) override
    {
        return Note("AlphaBlend(" + std::to_string(mode) + ")");
    }
    uint16_t IMMD_SetConstAlphaBlend(int alpha, IMMDContext) override
    {
        return Note("SetConstAlphaBlend(" + std::to_string(alpha) + ")");
    }

private:
    uint16_t Note(const std::string& text)
    {
        calls.push_back(text);
        return 0;
    }
    // The list of int takes short, unsigned short and byte values by widening; a floating-point
    // argument would not compile. {4, 0, 7} becomes "4,0,7", with the comma left out only before
    // the first number.
    static std::string Join(std::initializer_list<int> values)
    {
        std::string text;
        for (int v : values) {
            text += (text.empty() ? "" : ",") + std::to_string(v);
        }
        return text;
    }
};

// A job hub over the plain-job settings plus `overrides`, with a paper of 4800 x 6600 dots and a
// printing area of 4600 x 6400 dots (margins of 100) unless the overrides say otherwise.
class TestJob {
public:
    // `removed` names keys the setting must not hold.
    explicit TestJob(std::initializer_list<job_test::IntKey> overrides, int pages = 1,
                     std::initializer_list<const char*> removed = {})
    {
        // Keys the device tests rely on, added to the plain-job settings. The overrides are
        // applied later, so these values hold only where a test says nothing.
        job_test::Held base(job_test::MakeSetting({{"RasterBandHeight", 128},
                                                   {"LineAsGraphic", 1},
                                                   {"EmphasizeThinLine", 0},
                                                   {"EmphasizeCharacter", 0},
                                                   {"SmoothingColorFilter", 0},
                                                   {"FlipHorizontal", 0},
                                                   {"DataCompressType", 0},
                                                   {"FeedEdge", 0},
                                                   {"DoubleSideBinding", 0},
                                                   {"NupedLandscape", 0},
                                                   {"PaperSizeID", -1}}));
        // Works on a mutable copy because keys are replaced and removed below.
        CFMutableDictionaryRef setting =
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, base.dict());
        // Setting a key that exists replaces its value, and for a key listed twice the last value
        // stands.
        for (const auto& [key, value] : overrides) {
            CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
            CFDictionarySetValue(setting, name, number);
            CFRelease(name);
            CFRelease(number);
        }
        // Runs after the overrides, so a key named in both lists ends up missing.
        for (const char* key : removed) {
            CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            CFDictionaryRemoveValue(setting, name);
            CFRelease(name);
        }
        // The paper in base-resolution units: top, left, bottom, right.
        int32_t rect[4] = {0, 0, 6600, 4800};
        CFTypeRef numbers[4];
        for (int i = 0; i < 4; ++i) {
            numbers[i] = CFNumberCreate(nullptr, kCFNumberSInt32Type, &rect[i]);
        }
        // The array retains its numbers through these callbacks, which is why the local references
        // can be released afterwards.
        CFArrayRef array = CFArrayCreate(nullptr, numbers, 4, &kCFTypeArrayCallBacks);
        CFStringRef key = CFStringCreateWithCString(nullptr, "ApplicationPaperRect",
                                                    kCFStringEncodingUTF8);
        CFDictionarySetValue(setting, key, array);
        CFRelease(key);
        CFRelease(array);
        for (CFTypeRef n : numbers) {
            CFRelease(n);
        }
        status = data.InitializeForTesting(setting, pages);
        CFRelease(setting);
        // The printing area inside the paper: 4700 - 100 = 4600 dots wide and 6500 - 100 = 6400
        // high, which leaves 100 dots on each side of 4800 x 6600.
        SJobRect area;
        area.top = 100;
        area.left = 100;
        area.bottom = 6500;
        area.right = 4700;
        // The page size is set up only on a hub that came up. Otherwise status keeps the first
        // error instead of being overwritten.
        if (status == 0) {
            status = data.GetPageSize()->OnInitialize(&data, area);
        }
    }

    CPTKPDataManager data;
    // 0 only when both the hub and the page size were set up. The constructor reports nothing
    // itself, so a test that depends on the job should look here.
    OSStatus status = -1;
};

// A text value in one of the job's dictionaries (the print setting is mutable behind its type).
inline void SetText(CFDictionaryRef dictionary, const char* key, const char* value)
{
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef v = CFStringCreateWithCString(nullptr, value, kCFStringEncodingUTF8);
    // The cast is valid only for a dictionary that was created mutable. An existing value under
    // the key is replaced.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dictionary), k, v);
    CFRelease(k);
    CFRelease(v);
}

// The job's CUPS options: these texts, set in the order given.
inline void AttachOptions(TestJob& job,
                          const std::vector<std::pair<std::string, std::string>>& options)
{
    // These callbacks retain keys and values, which SetText needs because it releases its own
    // strings after storing them.
    CFMutableDictionaryRef cups = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, value] : options) {
        SetText(cups, key.c_str(), value.c_str());
    }
    job.data.GetCUPSOptions()->Attach(cups, false);
}

// The print settings that find the staged tiling-mark resources through the bundle named.
inline void SetMarkResources(TestJob& job, const char* bundle = "KVTilingMarkResource.bundle")
{
    // Writes straight into the job's print setting, so call this before the copy starts and the
    // device looks for its mark resources.
    CFDictionaryRef setting = job.data.GetSettingManager()->GetPrintSettingRef();
    SetText(setting, "KVIJDriverBasePath", "/Library/Printers/KOLVA/InkjetPrinter2");
    SetText(setting, "TMResBundleName", bundle);
}

// An interpreter page state at `dpi` over a box of points.
inline std::unique_ptr<GfxState> MakeState(double dpi, double width = 576, double height = 792)
{
    // The box is in points, 72 to the inch. The default 576 x 792 is 8 x 11 inches: 4800 x 6600
    // dots at 600 dpi, the size of the test paper, and 2400 x 3300 at 300 dpi. The last two
    // arguments ask for no rotation and no vertical flip.
    PDFRectangle box = {0, 0, width, height};
    return std::make_unique<GfxState>(dpi, dpi, &box, 0, 0);
}

}  // namespace device_test

/*
 * Collects a page's images during the pre-scan and, on destruction, runs the photo passes over
 * them. drawImage counts an image, asks the record whether it qualifies, works out where it lands,
 * copies its pixels as RGB, may convert their colour space, and hands the result to the TwoPass
 * record. That record links the two halves: the destructor regroups what it holds, then lets
 * red-eye removal and photo correction work on it. Record and data manager are plain pointers used
 * in the destructor, so both must outlive this object.
 */
#include "PDFOutPassOne.h"

#include "TwoPass.h"

#include "GfxImageColorMap.h"
#include "GfxState.h"
#include "ImageStream.h"
#include "PDFStream.h"

#include "CBuffer.h"
#include "CCFString.h"
#include "CException.h"
#include "CKQPColorSpace.h"
#include "UEnv.h"
#include "Job/CPTKPDataManager.h"
#include "Job/CPassManager.h"
#include "Job/CPrintModeManager.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

PDFOutPassOne::PDFOutPassOne(CPTKPDataManager* dataManager, TwoPass* record)
    : mDataManager(dataManager), mRecord(record)
{
}

PDFOutPassOne::~PDFOutPassOne()
{
    if (mRecord == nullptr || mDataManager == nullptr || mDataManager->GetPassManager() == nullptr) {
        return;
    }
    const uint32_t mask = mDataManager->GetPassManager()->GetNPassMode(2);
    if ((mask & (kPassPhotoCorrection | kPassRedEye)) == 0 || mRecord->IsStopped()) {
        return;
    }
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    // Catching here also means the pixels are released after a failed pass.
    try {
        // Grouping and source rectangles are settled before either pass, since both work on the
        // record's groups. Red-eye removal goes first.
        mRecord->PMRestructImageGroup();
        mRecord->RecalcSrcRect();
        if ((mask & kPassRedEye) != 0) {
            mRecord->ProcessRedEye(mDataManager);
        }
        // The mask read above decides both passes, even when red-eye removal just went off.
        if ((mask & kPassPhotoCorrection) != 0) {
            mRecord->ProcessKFN(mDataManager);
        }
    } catch (...) {
        // A failed pass leaves the page to print without correction.
    }
    mRecord->ReleaseSourcePixels();
}

namespace {

FPoint map_point(const double m[6], double x, double y)
{
    // The usual PDF mapping with a row vector: x' = a*x + c*y + tx and y' = b*x + d*y + ty.
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// Flips y-up vertices' bound rectangle onto the page and scales it to device pixels.
FRect to_device(const FRectangleVertex& v, double pageHeight, double sx, double sy)
{
    FRect r;
    GetBoundRect(v, 0, &r);
    const double top = pageHeight - r.top;
    const double bottom = pageHeight - r.bottom;
    return {r.left * sx, top * sy, r.right * sx, bottom * sy};
}

}  // namespace

// Maps the unit square through the CTM, in which an image is one unit wide and high. bound
// encloses the image as it lies on the page; dest is the rectangle it has once its rotation is
// undone.
PDFOutPassOne::Placement PDFOutPassOne::PlaceImage(const double ctm[6], double pageHeight,
                                                   double xDpi, double yDpi, int width, int height)
{
    Placement out;
    FRectangleVertex v;
    const double corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        v.p[i] = map_point(ctm, corners[i][0], corners[i][1]);
    }
    const double sx = xDpi / 72.0;
    const double sy = yDpi / 72.0;
    out.bound = to_device(v, pageHeight, sx, sy);
    // Without b and c there is no rotation or skew, so both rectangles agree and the angle is not
    // computed. A quarter turn has a and d at zero instead and takes the other branch.
    if (ctm[1] == 0 && ctm[2] == 0) {
        out.dest = out.bound;
    } else {
        // p[0] is the image origin, p[2] the end of its width edge and p[1] the end of its height
        // edge, so lx and ly are the drawn side lengths in points.
        const double lx = std::hypot(v.p[2].x - v.p[0].x, v.p[2].y - v.p[0].y);
        const double ly = std::hypot(v.p[1].x - v.p[0].x, v.p[1].y - v.p[0].y);
        double a = ctm[0], b = ctm[1];
        if (lx != 0 && ly != 0) {
            a /= lx;
            b /= lx;
        }
        // Rounding can push a normalised value just past 1, and with a zero side a and b are not
        // normalised at all. The clamp keeps acos and asin from returning NaN.
        const double ax = std::acos(std::fmax(-1.0, std::fmin(1.0, a)));
        const double ay = std::asin(std::fmax(-1.0, std::fmin(1.0, b)));
        out.angle = {ax * 180.0 / M_PI, ay * 180.0 / M_PI};
        // acos gives the size of the turn from 0 to 180 degrees and asin its sign. For a = 0, b =
        // 100, c = -200, d = 0 both angles are 90, so the corners turn by -90 and the width edge
        // lies level again.
        const double turn = ay >= 0 ? -ax : ax;
        const double c = std::cos(turn), s = std::sin(turn);
        FRectangleVertex turned;
        for (int i = 0; i < 4; ++i) {
            // The turn is about the page origin, not the image's centre, so dest has the upright
            // size but generally another position than bound.
            turned.p[i] = {c * v.p[i].x - s * v.p[i].y, s * v.p[i].x + c * v.p[i].y};
        }
        out.dest = to_device(turned, pageHeight, sx, sy);
    }
    const float w = GetFRectWidth(out.dest);
    const float h = GetFRectHeight(out.dest);
    // Expresses the position of dest in image pixels, keeping the image's own size. An image 600
    // wide drawn at left 100 with width 200 gets x0 = 300 and spans 300 to 900. A dest with no
    // width or height would divide by zero, so source is then left alone.
    if (w != 0 && h != 0) {
        const double x0 = width * out.dest.left / w;
        const double y0 = height * out.dest.top / h;
        out.source = {x0, y0, width + x0, height + y0};
    }
    return out;
}

std::vector<uint8_t> PDFOutPassOne::GetRGBImage(PDFStream* str, int width, int height,
                                                GfxImageColorMap* colorMap)
{
    std::vector<uint8_t> pixels;
    if (str == nullptr || colorMap == nullptr || width <= 0 || height <= 0) {
        return pixels;
    }
    // The product is formed in 64 bits so that it cannot wrap before the test. 30000 x 30000
    // pixels need 2.7 billion bytes, more than an int32_t holds, and yield an empty result.
    const uint64_t size = uint64_t(width) * uint64_t(height) * 3;
    if (size > uint64_t(std::numeric_limits<int32_t>::max())) {
        return pixels;
    }
    // Every colour space goes through the colour map: the decoded bytes of 16-bit or
    // four-component data are no RGB triples.
    ImageStream image(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    if (!image.IsValid()) {
        return pixels;
    }
    try {
        // resize fills with zeros, which is what makes pixels never reached come out black.
        pixels.resize(size_t(size));
        image.Reset();
        unsigned char pixel[gfxColorMaxComps] = {};
        const size_t rowBytes = size_t(width) * 3;
        for (int row = 0; row < height; ++row) {
            // Rows are stored bottom first. In a 4 x 3 image with 12-byte rows, row 0 goes to
            // offset 24 and row 2 to offset 0, so short data leaves the start of the buffer black.
            uint8_t* out = pixels.data() + size_t(height - 1 - row) * rowBytes;
            for (int col = 0; col < width; ++col) {
                if (!image.GetPixel(pixel)) {
                    return pixels;   // short data: the rest stays black, as the device prints it
                }
                // Components are 16.16 fixed point with 65536 as full intensity. The scaling
                // rounds to nearest: 65536 gives 255 and 32768 gives 128. The 64-bit product
                // cannot overflow.
                GfxRGB rgb;
                colorMap->getRGB(pixel, &rgb);
                *out++ = uint8_t((int64_t(rgb.r) * 255 + 32768) >> 16);
                *out++ = uint8_t((int64_t(rgb.g) * 255 + 32768) >> 16);
                *out++ = uint8_t((int64_t(rgb.b) * 255 + 32768) >> 16);
            }
        }
    } catch (const std::bad_alloc&) {
        pixels.clear();
    } catch (const CException&) {
        pixels.clear();
    }
    return pixels;
}

// str is used without a test. drawImage calls this only with pixels present, and GetRGBImage
// returns none for a null str.
void PDFOutPassOne::ToKFNColorSpace(PDFStream* str, int width, int height,
                                    PMSampInfoRecord* record)
{
    Dict* dict = str->getDict();
    if (dict == nullptr) {
        return;
    }
    try {
        CCFString description;
        if (CKQPColorSpace::GetColorSyncDescription(dict, &description) != 0) {
            return;
        }
        auto text = static_cast<CFStringRef>(description.GetTypeRef());
        const int code = CKQPColorSpace::GetKFNColorSpace(text);
        if (CKQPColorSpace::IsNeedColorSpaceConversion(text)) {
            CBuffer copy;
            // The conversion reads from a separate copy, so the record's pixels stay intact until
            // a complete result exists.
            if (copy.Allocate(record->pixels.data(), record->pixels.size()) != 0) {
                return;
            }
            CBuffer converted;
            if (CKQPColorSpace::ConvertToSupportedColorSpace(copy, dict, unsigned(width),
                                                             unsigned(height), code,
                                                             &converted) != 0 ||
                converted.GetSize() < record->pixels.size()) {
                return;
            }
            // Exactly the old size is copied, which the size test before has shown to be
            // available.
            std::memcpy(record->pixels.data(), converted.GetBuffer(), record->pixels.size());
        }
        // Set last, so that a failed conversion cannot leave the new code beside unconverted
        // pixels. When no conversion is needed, the code is stored with the pixels as they are.
        record->colorSpace = code;
    } catch (...) {
        // The plain copy and code 1 stay.
    }
}

void PDFOutPassOne::drawImage(GfxState* state, Object* /*ref*/, PDFStream* str, int width,
                              int height, GfxImageColorMap* colorMap, int* maskColors,
                              int /*inlineImg*/, int role)
{
    if (mRecord == nullptr) {
        return;
    }
    mRecord->CountImage();
    // Asked before the pass mode is looked at, so the record's check sees each image even when no
    // photo pass will run.
    if (!mRecord->isKFNDataCheck(width, height, colorMap, state, str, maskColors, role, 0, 0)) {
        return;
    }
    // Copies are kept only for passes that will read them: without photo correction or red-eye
    // removal they would pile up over the whole job for nothing.
    if (mDataManager == nullptr || mDataManager->GetPassManager() == nullptr ||
        (mDataManager->GetPassManager()->GetNPassMode(2) & (kPassPhotoCorrection | kPassRedEye)) ==
            0) {
        return;
    }
    // At 72 dpi one point is one dot, so this fallback gives a scale of 1. The pair is replaced
    // only when both values are positive.
    int32_t xDpi = 72, yDpi = 72;
    if (mDataManager != nullptr && mDataManager->GetPrintModeManager() != nullptr) {
        int32_t h = 0, v = 0;
        if (mDataManager->GetPrintModeManager()->GetInputResolution(&h, &v) == 0 && h > 0 &&
            v > 0) {
            xDpi = h;
            yDpi = v;
        }
    }
    const Placement place = PlaceImage(state->ctm, state->pageHeight, xDpi, yDpi, width, height);
    PMSampInfoRecord record;
    record.width = width;
    record.height = height;
    record.sourceRect = place.source;
    record.boundRect = place.bound;
    record.destRect = place.dest;
    record.angle = place.angle;
    // An unreadable or oversized image gives empty pixels here, yet its record is still handed
    // over with its placement.
    record.pixels = GetRGBImage(str, width, height, colorMap);
    record.softMask = mRecord->GetSoftMaskFlag();
    record.colorSpace = 1;
    if (!record.pixels.empty() && mRecord->IsAboveKFNVersion(15) &&
        UEnv::IsAboveOSVersion(100600)) {
        ToKFNColorSpace(str, width, height, &record);
    }
    (void)mRecord->ProcessKFNPreSampling(&record);
}

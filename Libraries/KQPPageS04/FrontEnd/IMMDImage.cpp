// Image intake: IMMDPutImage, IMMDPutImageMask and IMMDPutImageWithMask. An image is checked,
// dropped when it cannot show, reduced when larger than its destination, turned into device
// orientation, placed, and its device outline painted through the clip with the image emitters.
//
// Pixel ownership: once a call passes its header checks the pixels are the library's; they are
// freed at once when the image is dropped, else registered with the page and freed with it.
#include "KQPPageS04/IMMDDevice.h"

#include "FrontEnd/Fill.h"
#include "FrontEnd/GClip.h"
#include "FrontEnd/GPath.h"
#include "FrontEnd/ImageEmitters.h"
#include "FrontEnd/ImageRotate.h"
#include "FrontEnd/Parallelogram.h"

#include <cmath>
#include <cstring>

namespace {

pageres* open_page(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

// Painting needs both a trapezoid list and a cursor into it; lacking either counts as nothing
// visible.
bool clip_empty(const gstate* gs)
{
    return gs->clip.trapezoids == nullptr || gs->clip.cursor == nullptr;
}

// The comparison is exact and leaves out the translation. A matrix that is off by a rounding error
// does not match and takes the general path in IMMDPutImage.
bool linear_is(const DRMatrix& m, float a, float b, float c, float d)
{
    return m.a == a && m.b == b && m.c == c && m.d == d;
}

// Bytes a row needs at the least for the kind's pixels (rowBytes below it would read past rows).
int64_t least_row_bytes(uint8_t kind, int64_t width)
{
    // A width of 10 needs 2 bytes for kind 1, 5 for kind 4 and 40 for kind 24. The 64-bit width
    // keeps the products from overflowing before they are compared with rowBytes.
    switch (kind) {
    case 1: return (width + 7) / 8;
    case 4: case 104: return (width + 1) / 2;
    case 8: case 108: case 255: return width;
    case 254: return width * 2;
    case 24: case 124: case 224: return width * 4;
    default: return 1;
    }
}

// A kind added here also needs a case in least_row_bytes, turn_image and Quantize_Image, whose
// defaults do not handle it.
bool known_kind(uint8_t kind)
{
    switch (kind) {
    case 1: case 4: case 8: case 24: case 104: case 108: case 124: case 224: case 254: case 255:
        return true;
    default:
        return false;
    }
}

uint16_t flush_pending(device* dev)
{
    uint16_t status = dEncodeRemainedLset(dev);
    if (status == 0) status = dEncodeRemainedVset(dev);
    if (status == 0) status = dEncodeRemainedRectset(dev);
    return status;
}

// Only kinds 24 and 255 are examined; any other kind answers false and is painted as an ordinary
// image.
bool all_white(const IMMDImage* image)
{
    const auto* p = static_cast<const uint8_t*>(image->data);
    if (image->kind == 24) {
        // Kind 24 is walked at four bytes a pixel with no gap between rows, and the fourth byte is
        // ignored.
        const uint64_t n = uint64_t(uint32_t(image->width)) * uint32_t(image->height);
        for (uint64_t i = 0; i < n; ++i) {
            if (p[i * 4] != 0xFF || p[i * 4 + 1] != 0xFF || p[i * 4 + 2] != 0xFF) {
                return false;
            }
        }
        return true;
    }
    if (image->kind == 255) {
        // Counts whole rows, so padding bytes must be 0xFF too for the image to pass as white.
        const uint64_t n = uint64_t(uint32_t(image->rowBytes)) * uint32_t(image->height);
        for (uint64_t i = 0; i < n; ++i) {
            if (p[i] != 0xFF) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// The destination painted as a white fill, on a path of its own: the host's path under
// construction and its current point are left as they were.
uint16_t paint_white(int x, int y, int width, int height, pageres* page, unsigned long context)
{
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    GPath* hostPath = page->path;
    GPath* own = gInitPath();
    if (own == nullptr) {
        return kIMMDNoMemory;
    }
    // Everything the fill may read or alter is saved by value here and put back below on success
    // and failure alike; there is no early return in between.
    const DRPoint point = gs->currentPoint;
    const uint8_t sealed = gs->pathSealed;
    const IMMDLogicalFunc rop = gs->logicalFunc;
    const uint32_t number = dev->patternNumber;
    const IMMDImage tile = gs->pattern;
    const uint8_t opaque = gs->patternOpaque, cls = gs->patternClass;
    const IMMDColor fore = gs->foreColor, back = gs->backColor;
    // The white comes from logical function 0xFF, which sets the destination whatever the source,
    // so no colour has to be changed.
    gs->logicalFunc = 0xFF;
    // A host pattern with pixels is set aside for the fill. Only the record is replaced; its pixel
    // pointer survives in tile.
    if (tile.data != nullptr) {
        gs->pattern = IMMDImage{};
        gs->patternClass = 2;
        gs->patternOpaque = 1;
        dev->patternNumber = 0;
    }
    // The path calls below take only the context, so the private path has to be hung on the page
    // for them to find it.
    page->path = own;
    gs->pathSealed = 0;
    uint16_t status = IMMDRectPath(x, y, width, height, context);
    if (status == 0) {
        status = IMMDFill(0, context);
    }
    gFreePath(own);
    page->path = hostPath;
    gs->currentPoint = point;
    gs->pathSealed = sealed;
    gs->logicalFunc = rop;
    gs->pattern = tile;
    gs->patternOpaque = opaque;
    gs->patternClass = cls;
    gs->foreColor = fore;
    gs->backColor = back;
    dev->patternNumber = number;
    return status;
}

// Corners follow one another around the shape, so edge i runs from p[i] to p[(i + 1) % 4]. The
// painting loop depends on that order.
struct Outline {
    DRPoint p[4];   // P0, P1, P2, P3 around the outline
    GBox box;
};

// The second corner may lie left of or above the first, as with a mirrored image. The box
// therefore starts as the single point p0 and is grown to take in the opposite corner.
Outline rect_outline(float x0, float y0, float x1, float y1)
{
    Outline o{};
    o.p[0] = {x0, y0};
    o.p[1] = {x1, y0};
    o.p[2] = {x1, y1};
    o.p[3] = {x0, y1};
    o.box = GBox{x0, x0, y0, y0};
    gEncloseWithBox(x1, y1, &o.box);
    return o;
}

Outline quad_outline(DRPoint p0, DRPoint p1, DRPoint p2, DRPoint p3)
{
    Outline o{};
    o.p[0] = p0;
    o.p[1] = p1;
    o.p[2] = p2;
    o.p[3] = p3;
    o.box = GBox{p0.x, p0.x, p0.y, p0.y};
    for (int i = 1; i < 4; ++i) {
        gEncloseWithBox(o.p[i].x, o.p[i].y, &o.box);
    }
    return o;
}

// Zero counts as positive, though the callers pass only factors already tested as nonzero.
float sign_of(float v)
{
    return v < 0 ? -1.0f : 1.0f;
}

// Paints the outline through the clip with the emitters installed.
uint16_t paint_outline(const Outline& o, gstate* gs, device* dev)
{
    GClip working = gs->clip;
    // The conversion to 1/16 units has no range check of its own, so it relies on the box lying
    // inside _FIXED_AREA. Outlines that do not are clipped as floats first.
    if (gIsVisible(o.box, _FIXED_AREA) == 0) {
        GDPoint corners[4];
        for (int i = 0; i < 4; ++i) {
            corners[i] = GDPoint{int32_t(o.p[i].x * 16.0f), int32_t(o.p[i].y * 16.0f)};
        }
        return GDPaintParallelogram4(corners, &working, 0, dev);
    }
    for (int i = 0; i < 4; ++i) {
        const uint16_t status = gPreClip(o.p[i], o.p[(i + 1) % 4], dev);
        if (status != 0) {
            // A half-built edge list must not remain for the next outline.
            GDDisposeEdge(dev);
            return status;
        }
    }
    GDCloseEdge(dev);
    return GDPaintSimple(&working, 0, dev);
}

// Sets the whole-pixel device origin of the image. Orientation 0 adds nothing, 1 adds a pixel in
// x, 2 in both and 3 in y: a left of 10.7 gives 10 for orientation 0 and 11 for 1. The bounds keep
// the conversion to int defined for huge coordinates, and for NaN, which fmin replaces with the
// upper bound.
void place(const GBox& box, device* dev)
{
    const float dx = dev->orientation == 0 || dev->orientation == 3 ? 0.0f : 1.0f;
    const float dy = dev->orientation == 0 || dev->orientation == 1 ? 0.0f : 1.0f;
    dev->imageX = int32_t(std::fmax(std::fmin(box.left + dx, 2147483520.0f), -2147483648.0f));
    dev->imageY = int32_t(std::fmax(std::fmin(box.top + dy, 2147483520.0f), -2147483648.0f));
}

// The 1 passed to each routine marks the pixels as the library's. On null the caller still has to
// free the pixels of the record it passed in.
IMMDImage* turn_image(IMMDImage* image, GMatrix* m)
{
    switch (image->kind) {
    case 24: case 124: case 224: return RotateRGBImage(image, m, 1);
    case 8: case 108: case 255: return Rotate8bitImage(image, m, 1, image->kind);
    case 254: return Rotate2bitImage(image, m, 1, image->kind);
    case 4: case 104: return Rotate4bitImage(image, m, 1);
    case 1: return Rotate1bitImage(image, m, 1);
    default: return nullptr;
    }
}

// A 16.16 step, or 0 when it is not a usable positive step.
int32_t fixed_step(double step)
{
    // A step of 1.5 becomes 98304. Anything under 1/65536 floors to 0, and NaN fails both
    // comparisons, so it also gives 0.
    const double v = std::floor(step * 65536.0);
    return v >= 1.0 && v <= 2147483647.0 ? int32_t(v) : 0;
}

}  // namespace

// Resamples by picking one source pixel for each destination pixel, without averaging. The record
// is changed only after the new buffer is filled, so an error leaves the image usable as it was.
uint16_t Quantize_Image(IMMDImage* image, int width, int height)
{
    if (width < 1 || height < 1) {
        return kIMMDBadArgument;
    }
    int64_t rowBytes = 0;
    int bits = 0;   // bits a pixel
    switch (image->kind) {
    case 1: rowBytes = (int64_t(width) + 7) / 8; bits = 1; break;
    case 4: case 104: rowBytes = (int64_t(width) + 1) / 2; bits = 4; break;
    case 8: case 108: case 255: rowBytes = width; bits = 8; break;
    case 254: rowBytes = int64_t(width) * 2; bits = 16; break;
    case 24: case 124: case 224: rowBytes = int64_t(width) * 4; bits = 32; break;
    default: return 0;
    }
    // Computed in 64 bits and refused above 32, since the allocator takes an unsigned size.
    const uint64_t bytes = uint64_t(rowBytes) * uint64_t(height);
    if (bytes > 0xFFFFFFFFu || rowBytes > INT32_MAX) {
        return kIMMDNoMemory;
    }
    auto* out = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(bytes), 1));
    if (out == nullptr) {
        return kIMMDNoMemory;
    }
    // Source positions in 16.16, taken in 64 bits so that no product wraps.
    const int64_t fx = int64_t(float(image->width) / float(width) * 65536.0f);
    // Reducing 300 rows to 100 gives a step of 196608, so row 50 reads source row 150.
    const int64_t fy = int64_t(float(image->height) / float(height) * 65536.0f);
    const auto* src = static_cast<const uint8_t*>(image->data);
    // The four-byte kinds are read as tightly packed rows; the others step by the record's
    // rowBytes.
    const int64_t srcPitch = image->kind == 24 || image->kind == 124 || image->kind == 224
                                 ? int64_t(image->width) * 4
                                 : image->rowBytes;
    for (int64_t i = 0; i < height; ++i) {
        int64_t sr = (i * fy) >> 16;
        // Rounding in the float division can carry the last position just past the end, so it is
        // held on the final row.
        if (sr >= image->height) sr = image->height - 1;
        const uint8_t* in = src + sr * srcPitch;
        uint8_t* row = out + i * rowBytes;
        for (int64_t j = 0; j < width; ++j) {
            int64_t sc = (j * fx) >> 16;
            if (sc >= image->width) sc = image->width - 1;
            switch (bits) {
            case 1:
                // The leftmost pixel is the top bit: column 10 is bit 5 of byte 1. Only set bits
                // are written, so the output has to start as zeros.
                if ((in[sc >> 3] >> (7 - (sc & 7))) & 1) {
                    row[j >> 3] = uint8_t(row[j >> 3] | (0x80 >> (j & 7)));
                }
                break;
            case 4: {
                // Even columns sit in the high half of the byte. The two halves are ORed in on
                // separate passes, which again needs a zeroed output.
                const uint8_t v = (sc & 1) != 0 ? in[sc >> 1] & 0x0F : in[sc >> 1] >> 4;
                row[j >> 1] = uint8_t(row[j >> 1] | ((j & 1) != 0 ? v : v << 4));
                break;
            }
            default:
                std::memcpy(row + j * (bits / 8), in + sc * (bits / 8), size_t(bits / 8));
                break;
            }
        }
    }
    // Freed only now because the loop read from it. Callers must work out scale factors from the
    // new width and height after this.
    IMMDMem_Free(image->data);
    image->data = out;
    image->width = width;
    image->height = height;
    image->rowBytes = int32_t(rowBytes);
    return 0;
}

// Places a one-bit mask with one pixel to a user unit, so there is no destination size and no
// reduction. The caller must set dev->maskOwned first, since it decides whether the pixels are
// freed on the early exits.
uint16_t BitmapProcess(IMMDImage* mask, int x, int y, gstate* gs, device* dev)
{
    const DRMatrix& m = gs->matrix.ctm;
    const float tx = m.a * float(x) + m.c * float(y) + m.tx;
    const float ty = m.b * float(x) + m.d * float(y) + m.ty;
    const float w = float(mask->width), h = float(mask->height);
    Outline o{};
    // Upright and quarter-turned matrices give a plain rectangle. Any skew or free rotation, and
    // any matrix in page mode 3, is handled as four separate corners.
    if (m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0 && dev->pageMode != 3) {
        o = rect_outline(tx, ty, tx + m.a * w, ty + m.d * h);
    } else if (m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0 && dev->pageMode != 3) {
        o = rect_outline(tx, ty, tx + m.c * h, ty + m.b * w);
    } else {
        const DRPoint p0{tx, ty}, p1{tx + m.a * w, ty + m.b * w}, p3{tx + m.c * h, ty + m.d * h};
        // The corner opposite p0 is p1 + p3 - p0, which closes the parallelogram without another
        // matrix product.
        o = quad_outline(p0, p1, DRPoint{p1.x + p3.x - tx, p1.y + p3.y - ty}, p3);
    }
    const bool owned = dev->maskOwned == 1;
    // Tested before the turn, so an invisible mask costs no copy.
    if (gIsVisible(o.box, gs->clip.floatBox) == 1 || dev->orientation == -1 || clip_empty(gs)) {
        if (owned) {
            IMMDMem_Free(mask->data);
            mask->data = nullptr;
        }
        return 0;
    }
    IMMDImage* turned = Rotate1bitImage(mask, &gs->matrix, owned ? 1 : 0);
    if (turned == nullptr) {
        if (owned) {
            IMMDMem_Free(mask->data);
            mask->data = nullptr;
        }
        return kIMMDNoMemory;
    }
    // A mask the library does not own is worked on as a copy that the page keeps.
    if (!owned && turned->data == mask->data) {
        // Only the record is freed; the pixels still belong to the caller.
        IMMDMem_Free(turned);
        return kIMMDNoMemory;
    }
    place(o.box, dev);
    GDPreparePaintBitmap(turned, gs, dev);
    uint16_t status = paint_outline(o, gs, dev);
    if (status == 0) {
        status = flush_pending(dev);
    }
    // The record was needed only for painting; its pixels are not freed here.
    IMMDMem_Free(turned);
    return status;
}

extern "C" {

// Maps the image onto a width by height rectangle at x, y in user space. The order matters:
// refusals come before the library takes the pixels, reduction before the scale factors, and the
// visibility test before the costly turn. Wherever the pixels are freed or handed on, image->data
// is nulled so the caller cannot use them again.
IMMD_EXPORT unsigned short IMMDPutImage(IMMDImage* image, int x, int y, int width, int height,
                                        unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || image == nullptr) {
        return kIMMDBadArgument;
    }
    gglobal* g = ContextOf(context);
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    const uint8_t kind = image->kind;
    // Header: the pixel data stays the caller's when it is refused.
    if (image->data == nullptr || image->width < 1 || image->height < 1 || image->rowBytes < 1 ||
        !known_kind(kind) || image->rowBytes < least_row_bytes(kind, image->width)) {
        return kIMMDBadArgument;
    }
    if (kind == 255 && dev->pageSpace == 0) {
        return kIMMDBadArgument;
    }
    // With alpha mode 0 these four kinds are refused, and the caller keeps the pixels.
    if (dev->alphaMode == 0 && (kind == 254 || kind == 104 || kind == 108 || kind == 124)) {
        return kIMMDBadArgument;
    }
    // Under this capability kind 224 is accepted only at its own size, so its pixels are never
    // resampled.
    if (kind == 224 && (g->capabilityFlags & kCapOwnTags) != 0 &&
        (float(width) / float(image->width) != 1.0f ||
         float(height) / float(image->height) != 1.0f)) {
        return kIMMDBadArgument;
    }
    if (clip_empty(gs) || width < 1 || height < 1) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
        return 0;
    }
    // 0xCC is plain source copy, the case where a white image and a white fill look the same.
    // Other functions combine the source with what is already there, so they take the full route.
    if (gs->logicalFunc == 0xCC && all_white(image)) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
        if (!GDCheckPcode(dev)) {
            return 0;
        }
        return paint_white(x, y, width, height, page, context);
    }
    // One side must be too large and the total pixel count must fall. 400 x 100 onto 200 x 300
    // stays as it is, since 40000 is below 60000; 400 x 300 onto the same area is reduced.
    if ((image->width > width || image->height > height) &&
        int64_t(image->width) * image->height > int64_t(width) * height) {
        (void)Quantize_Image(image, width, height);   // on failure the image keeps its size
    }
    // Taken after the reduction, so a reduced image has factors of exactly 1.
    const float sx = float(width) / float(image->width);
    const float sy = float(height) / float(image->height);
    const GMatrix& cm = gs->matrix;
    const DRMatrix& c = cm.ctm;
    const float fx = float(x), fy = float(y);
    DRMatrix M{};
    bool general = false;
    // M maps image pixels to device space. Each exact form is written out to avoid a general
    // product and its rounding, using only the matrix's translation. For type -3 with translation
    // 100, 50 and a point at 10, 20, the origin becomes 80, 60.
    if (cm.matrixType == 3) {
        M = DRMatrix{sx, 0, 0, sy, c.tx + fx, c.ty + fy};
    } else if (cm.matrixType == 2) {
        M = DRMatrix{-sx, 0, 0, -sy, c.tx - fx, c.ty - fy};
    } else if (cm.matrixType == -3) {
        M = DRMatrix{0, sx, -sy, 0, c.tx - fy, c.ty + fx};
    } else if (cm.matrixType == -2) {
        M = DRMatrix{0, -sx, sy, 0, c.tx + fy, c.ty - fx};
    } else if (linear_is(c, 0, -1, -1, 0)) {
        M = DRMatrix{0, -sx, -sy, 0, c.tx - fy, c.ty - fx};
    } else if (linear_is(c, 1, 0, 0, -1)) {
        M = DRMatrix{sx, 0, 0, -sy, c.tx + fx, c.ty - fy};
    } else if (linear_is(c, 0, 1, 1, 0)) {
        M = DRMatrix{0, sx, sy, 0, c.tx + fy, c.ty + fx};
    } else if (linear_is(c, -1, 0, 0, 1)) {
        M = DRMatrix{-sx, 0, 0, sy, c.tx - fx, c.ty + fy};
    } else {
        // The image is scaled and moved in user space first, then taken through the page matrix,
        // so the order of the arguments matters.
        DRMatrix place{sx, 0, 0, sy, fx, fy};
        DRMatrix ctm = c;
        gConcatMatrix(&place, &ctm, &M);
        general = true;
    }
    // Exact forms use the requested size directly, because multiplying the pixel count back by sx
    // could miss it by a rounding error. The general form also applies the matrix's scale.
    const float W = general ? float(width) * cm.matrixScale : float(width);
    const float H = general ? float(height) * cm.matrixScale : float(height);
    Outline o{};
    if (M.b == 0 && M.c == 0 && M.a != 0 && M.d != 0 && dev->pageMode != 3) {
        // W and H carry no sign, so the direction comes from the matrix: a mirrored image extends
        // left or up from its origin.
        o = rect_outline(M.tx, M.ty, M.tx + sign_of(M.a) * W, M.ty + sign_of(M.d) * H);
    } else if (M.a == 0 && M.d == 0 && M.b != 0 && M.c != 0 && dev->pageMode != 3) {
        o = rect_outline(M.tx, M.ty, M.tx + sign_of(M.c) * H, M.ty + sign_of(M.b) * W);
    } else {
        const float w = float(image->width), h = float(image->height);
        const DRPoint p0{M.tx, M.ty}, p1{M.tx + w * M.a, M.ty + w * M.b};
        const DRPoint p3{M.tx + h * M.c, M.ty + h * M.d};
        o = quad_outline(p0, p1, DRPoint{p1.x + p3.x - p0.x, p1.y + p3.y - p0.y}, p3);
    }
    if (gIsVisible(o.box, gs->clip.floatBox) == 1 || clip_empty(gs)) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
        return 0;
    }
    IMMDImage* turned = turn_image(image, &gs->matrix);
    if (turned == nullptr) {
        // A failed turn leaves the pixels with the original record, so they are released there.
        IMMDMem_Free(image->data);
        image->data = nullptr;
        return kIMMDNoMemory;
    }
    image->data = nullptr;   // the turned record holds (or replaced) the pixels now
    place(o.box, dev);
    // Steps: the exact forms take the destination's factors; any other matrix maps the turned
    // image onto its device box, since its a and d may be 0 or negative (a turned or mirrored
    // scaled matrix) and the turn has already applied the matrix's own scale.
    double stepX = sx, stepY = sy;
    // After a quarter turn the columns of the turned image are source rows, so the steps change
    // places. An image of 100 x 200 drawn at 300 x 200 has sx = 3 and sy = 1; turned, it steps by
    // 1 across and 3 down.
    if (cm.matrixType == -3 || cm.matrixType == -2 || linear_is(c, 0, -1, -1, 0) ||
        linear_is(c, 0, 1, 1, 0)) {
        stepX = sy;
        stepY = sx;
    } else if (general) {
        // The turned record's own size is used, as the turn may have changed it.
        stepX = (double(o.box.right) - o.box.left) / turned->width;
        stepY = (double(o.box.bottom) - o.box.top) / turned->height;
    }
    GDMatrix steps{fixed_step(stepX), 0, 0, fixed_step(stepY), 0, 0};
    if (steps.a == 0 || steps.d == 0) {
        // The pixels have not yet passed through a prepare call, so both they and the record are
        // freed here.
        IMMDMem_Free(turned->data);
        IMMDMem_Free(turned);
        return 0;   // an outline thinner than a step: nothing shows
    }
    const IMMDLogicalFunc rop = gs->logicalFunc;
    // 0x10000 is 1.0 in 16.16. Only when both steps are exactly 1 can the unscaled form be used.
    if (steps.a == 0x10000 && steps.d == 0x10000) {
        GDPreparePaintImage(turned, gs, dev, rop);
    } else {
        GDPreparePaintScaleimage(turned, &steps, gs, dev, rop);
    }
    *dev->targetType = kTargetOther;
    uint16_t status = 0;
    // Function 0xAA leaves the destination unchanged, so painting is skipped. The device's value
    // is read after the prepare call, not the one saved in rop.
    if (dev->logicalFunc != 0xAA && dev->orientation != -1 && !clip_empty(gs)) {
        status = paint_outline(o, gs, dev);
        if (status == 0) {
            status = flush_pending(dev);
        }
    }
    // Runs whether or not the outline was painted, and after a failed status too.
    dClearPCodeRect(dev);
    IMMDMem_Free(turned);
    return status;
}

// A flag of 1 hands the pixels to the library; with any other value they remain the caller's. Only
// kind 1 is accepted, and a refusal leaves the pixels alone in both cases.
IMMD_EXPORT unsigned short IMMDPutImageMask(IMMDImage* mask, int x, int y, unsigned short flag,
                                            unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || mask == nullptr || mask->data == nullptr || mask->width < 1 ||
        mask->height < 1 || mask->rowBytes < 1 || mask->kind != 1 ||
        mask->rowBytes < least_row_bytes(1, mask->width)) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    // With an empty clip and another flag value the call goes on to BitmapProcess, which drops the
    // mask without freeing it.
    if (clip_empty(gs) && flag == 1) {
        IMMDMem_Free(mask->data);
        mask->data = nullptr;
        return 0;
    }
    // Written on each call, so ownership from an earlier mask cannot carry over into
    // BitmapProcess.
    dev->maskOwned = flag == 1 ? 1 : 0;
    const uint16_t status = BitmapProcess(mask, x, y, gs, dev);
    dClearPCodeRect(dev);
    return status;
}

// Paints nothing and answers 0, but takes ownership of both pixel buffers. Each pointer is nulled
// after the free, and the records themselves stay with the caller.
IMMD_EXPORT unsigned short IMMDPutImageWithMask(IMMDImage* image, IMMDImage* mask, int, int, int,
                                                int, unsigned long)
{
    if (image != nullptr) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
    }
    if (mask != nullptr) {
        IMMDMem_Free(mask->data);
        mask->data = nullptr;
    }
    return 0;
}

}  // extern "C"

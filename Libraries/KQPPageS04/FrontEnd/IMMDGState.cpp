// The exported matrix and graphics-state setters.
#include "FrontEnd/CColorHBPcodeGlobal.h"
#include "KQPPageS04/IMMDDevice.h"

#include <cmath>
#include <cstring>

namespace {

// Gives null both when the context does not resolve and when it has no page, so the setters turn
// both cases into kIMMDBadArgument with a single test.
pageres* open_page(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

// The type codes for which IMMDSetMatrix may pick a device orientation and turns on integerPath;
// codes 1 and -1 do not qualify.
bool is_unit(GMat_Type t)
{
    return t == 3 || t == 2 || t == -2 || t == -3;
}

// A complete matrix record from its coefficients; the caller supplies scale and flip.
void build_gmatrix(const DRMatrix& m, float det, float scale, uint8_t flipH, GMatrix* out)
{
    // The order matters: gInverse needs the matrix type and a non-zero determinant, and the last
    // two calls work on the record once its other fields are filled. The determinant comes from
    // the caller, which has already rejected zero.
    out->ctm = m;
    out->matrixType = Check_Mat_Type(&out->ctm);
    out->determinant = det;
    out->determinantSign = det < 0 ? -1 : 1;
    out->matrixScale = scale;
    out->flipH = flipH;
    gInverse(&out->ctm, out->matrixType, det, &out->inverse);
    CalcCoefficient(out);
    SetTransFunc(out);
}

// Converts to 16.16, with -1 meaning that no fixed value exists. The callers pass non-negative
// numbers, so -1 cannot be mistaken for a result: 2.5 gives 163840, while 20000 gives -1 instead
// of overflowing 32 bits.
int32_t fixed_or_none(float v)
{
    return v > 16383.0f ? -1 : static_cast<int32_t>(v * 65536.0f);
}

// Only the state level that allocated the dash arrays may release them; at another depth they
// still belong to the level recorded in dashOwnerDepth. The pointers are left as they were, so the
// caller must replace them at once.
void free_dash(gstate* gs)
{
    if (gs->depth == gs->dashOwnerDepth) {
        IMMDMem_Free(gs->dash);
        IMMDMem_Free(gs->dashFixed);
    }
}

// Start of the pattern at an offset; the lengths are non-negative with a positive sum.
void set_dash_start(gstate* gs, const int* lengths, int offset)
{
    // With no offset there is no partly consumed element: drawing starts on element 0, switched
    // on, with a zero remainder.
    if (offset == 0) {
        gs->dashStartIndex = 0;
        gs->dashStartOn = 1;
        gs->dashStartRemainder = 0;
        gs->dashStartRemainderFixed = 0;
        return;
    }
    // Summed in 64 bits because many large int lengths can exceed 32. The sum must be positive,
    // since it is the divisor of the modulo below.
    uint64_t sum = 0;
    for (uint16_t i = 0; i < gs->dashCount; ++i) {
        sum += static_cast<uint64_t>(lengths[i]);
    }
    uint64_t r = static_cast<uint64_t>(static_cast<uint32_t>(offset)) % sum;
    uint16_t i = 0;
    // Walks to the element that contains the offset. With lengths {10, 5} and offset 12, r drops
    // to 2 and i becomes 1. Elements of length zero are stepped over, and the bound keeps i on the
    // last element at the latest.
    while (i < gs->dashCount - 1 && r >= static_cast<uint64_t>(lengths[i])) {
        r -= static_cast<uint64_t>(lengths[i]);
        ++i;
    }
    // The index names the element after the current one, wrapping to 0, while the remainder holds
    // what is left of the current one. For {10, 5}, offset 12 gives index 0, off, remainder 3;
    // offset 4 gives index 1, on, remainder 6.
    gs->dashStartIndex = (i + 1 == gs->dashCount) ? 0 : static_cast<uint16_t>(i + 1);
    gs->dashStartOn = (i % 2 == 0) ? 1 : 0;
    gs->dashStartRemainder = static_cast<float>(static_cast<uint64_t>(lengths[i]) - r);
    // Fixed arrays exist only if no length exceeds 16383, so this product fits in 32 bits.
    if (gs->dashFixedUsable == 1) {
        gs->dashStartRemainderFixed = static_cast<int32_t>(gs->dashStartRemainder * 65536.0f);
    }
}

}  // namespace

// Float counterpart of IMMDSetMatrix with an explicit scale. It replaces the matrix record but
// leaves the device orientation, the clips and integerPath alone.
uint16_t DRSetMatrix(DRMatrix* m, float scale, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || m == nullptr) {
        return kIMMDBadArgument;
    }
    const float det = m->a * m->d - m->b * m->c;
    // An infinite or NaN coefficient also ends up as a non-finite determinant, so this one test
    // covers a, b, c and d.
    if (det == 0.0f || !std::isfinite(det)) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    GMatrix gm{};
    build_gmatrix(*m, det, scale, gs->matrix.flipH, &gm);
    gs->matrix = gm;
    return 0;
}

extern "C" {

// Replaces the current matrix, keeping its scale and flip. While the device orientation is still
// -1, the first matrix with a unit type also settles the orientation and rebuilds the clips.
unsigned short IMMDSetMatrix(IMMDMatrix* im, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || im == nullptr) {
        return kIMMDBadArgument;
    }
    // 64-bit: the products of two 32-bit coefficients overflow 32 bits.
    const int64_t idet = int64_t(im->d) * int64_t(im->a) - int64_t(im->c) * int64_t(im->b);
    if (idet == 0) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    const DRMatrix m{float(im->a), float(im->b), float(im->c), float(im->d), float(im->tx),
                     float(im->ty)};
    GMatrix gm{};
    build_gmatrix(m, static_cast<float>(idet), gs->matrix.matrixScale, gs->matrix.flipH, &gm);
    // Stored before the clip calls, so the state handed to RectClip already carries the new
    // matrix.
    gs->matrix = gm;
    uint16_t result = 0;
    if (dev->orientation == -1 && is_unit(gm.matrixType)) {
        switch (gm.matrixType) {
        case 3: dev->orientation = 0; break;
        case -3: dev->orientation = 1; break;
        case 2: dev->orientation = 2; break;
        default: dev->orientation = 3; break;
        }
        result = DefaultClip(dev);
        if (result == 0) {
            result = RectClip(gs, dev);
        }
        // A flipped page swaps the matrix for a mirrored one, with one offset measured back from
        // the far page edge: with W = 600 and tx = 10, type 2 gets 589. The orientation changes
        // with it, so both clips are built again.
        if (gm.flipH != 0) {
            const float W = float(gs->pageWidth), H = float(gs->pageHeight);
            DRMatrix f{};
            switch (gm.matrixType) {
            case -3: f = {0, -1, -1, 0, m.tx, (H - 1) - m.ty}; dev->orientation = 2; break;
            case -2: f = {0, 1, 1, 0, m.tx, (H - 1) - m.ty}; dev->orientation = 0; break;
            case 2: f = {1, 0, 0, -1, (W - 1) - m.tx, m.ty}; dev->orientation = 3; break;
            default: f = {-1, 0, 0, 1, (W - 1) - m.tx, m.ty}; dev->orientation = 1; break;
            }
            GMatrix mirrored{};
            // All four mirrored matrices have determinant -1, for example 1 * -1 - 0 * 0 for type
            // 2.
            build_gmatrix(f, -1.0f, gm.matrixScale, 1, &mirrored);
            gs->matrix = mirrored;
            result = DefaultClip(dev);
            if (result == 0) {
                result = RectClip(gs, dev);
            }
        }
    }
    // Read from the stored matrix, not from gm, because the mirrored matrix may have replaced it.
    gs->integerPath = is_unit(gs->matrix.matrixType) ? 1 : 0;
    return result;
}

// Moves the origin relative to its present place, so repeated calls add up.
unsigned short IMMDSetTranslation(int tx, int ty, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    GMatrix& gm = page->gstateTop->matrix;
    // On a flipped page one axis runs backwards, so its delta is subtracted. If a mirrored tx of
    // 589 stands for 10 on a page 600 wide, moving by 5 gives 584, which is 599 - 15.
    if (gm.flipH != 0) {
        if (gm.matrixType >= 1) {
            gm.ctm.tx -= float(tx);
            gm.ctm.ty += float(ty);
        } else {
            gm.ctm.tx += float(tx);
            gm.ctm.ty -= float(ty);
        }
    } else {
        gm.ctm.tx += float(tx);
        gm.ctm.ty += float(ty);
    }
    // A translation leaves the linear coefficients alone, so the type and determinant still hold
    // and only the inverse is recomputed.
    gInverse(&gm.ctm, gm.matrixType, gm.determinant, &gm.inverse);
    return 0;
}

// Multiplies the current linear coefficients, so successive factors accumulate in the matrix,
// while matrixScale and scaleFactor hold just the latest factor. The translation is not scaled.
unsigned short IMMDSetScale(float s, unsigned long context)
{
    pageres* page = open_page(context);
    // A zero or non-finite factor would make the matrix singular; a negative one turns it by
    // 180 degrees, its determinant keeps its sign.
    if (page == nullptr || !std::isfinite(s) || s == 0.0f) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    const GMatrix& old = gs->matrix;
    DRMatrix m = old.ctm;
    m.a *= s;
    m.b *= s;
    m.c *= s;
    m.d *= s;
    // Both rows are scaled, so the determinant grows by the square: coefficients 2, 0, 0, 2 with
    // determinant 4 and s = 0.5 give 1, 0, 0, 1 and determinant 1.
    const float det = old.determinant * s * s;
    // Checked again because a valid factor can still overflow the coefficients or underflow the
    // determinant: 1e-30 squared is zero in float. Nothing has been stored yet, so a refusal keeps
    // the old matrix.
    if (!std::isfinite(det) || det == 0.0f || !std::isfinite(m.a) || !std::isfinite(m.b) ||
        !std::isfinite(m.c) || !std::isfinite(m.d)) {
        return kIMMDBadArgument;
    }
    GMatrix gm{};
    build_gmatrix(m, det, s, old.flipH, &gm);
    gm.determinantSign = old.determinantSign;
    // old refers to this same record, so the assignment has to follow the last read through it.
    gs->matrix = gm;
    gs->scaleFactor = s;
    // Integer paths stay off after any scaling, even by 1, until IMMDSetMatrix decides again.
    gs->integerPath = 0;
    return 0;
}

unsigned short IMMDSetLineWidth(int width, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || width < 0) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    const float half = float(width) * 0.5f;
    // An unchanged width means the derived fields are already current.
    if (half == gs->halfWidth) {
        return 0;
    }
    gs->halfWidth = half;
    gs->halfWidthFixed = fixed_or_none(half);
    // The miter product depends on both width and limit, so each of the two setters recomputes it.
    // Width 3 with limit 10 gives a half width of 1.5 and a half miter of 15. The product can lose
    // its fixed form while the half width keeps its own.
    gs->halfMiter = half * gs->miterLimit;
    gs->halfMiterFixed = fixed_or_none(gs->halfMiter);
    return 0;
}

unsigned short IMMDSetMiterLimit(int limit, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || limit < 1) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    if (float(limit) == gs->miterLimit) {
        return 0;
    }
    gs->miterLimit = float(limit);
    // 16383 is the largest limit accepted for the shift, which keeps the result within a signed
    // 32-bit value; above it -1 marks the fixed form as absent.
    gs->miterLimitFixed = limit > 16383 ? -1 : limit << 16;
    gs->halfMiter = gs->halfWidth * gs->miterLimit;
    gs->halfMiterFixed = fixed_or_none(gs->halfMiter);
    return 0;
}

unsigned short IMMDSetLineCap(unsigned short cap, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || cap > 2) {
        return kIMMDBadArgument;
    }
    page->gstateTop->lineCap = cap;
    return 0;
}

unsigned short IMMDSetLineJoin(unsigned short join, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || join > 3) {
        return kIMMDBadArgument;
    }
    page->gstateTop->lineJoin = join;
    return 0;
}

// Installs a dash pattern, or a solid line when count is 0. Arguments are checked and memory is
// obtained before the state changes, so a failed call leaves the previous pattern intact.
unsigned short IMMDSetLineDash(int* lengths, unsigned short count, int offset,
                               unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || (count > 0 && lengths == nullptr)) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    if (count == 0) {
        if (gs->dashCount == 0) {
            return 0;
        }
        free_dash(gs);
        gs->dash = nullptr;
        gs->dashFixed = nullptr;
        gs->dashCount = 0;
        gs->dashStartIndex = 0;
        gs->dashStartOn = 1;
        gs->dashStartRemainder = 0;
        gs->dashFixedUsable = 1;
        gs->dashStartRemainderFixed = 0;
        // This level now owns the empty pattern, whatever level owned the arrays before.
        gs->dashOwnerDepth = gs->depth;
        return 0;
    }
    // Negative lengths and a pattern without a positive length have no start to find.
    bool positive = false;
    // One length above 16383 rules out the 16.16 form for the whole pattern; dashFixed is then
    // null and dashFixedUsable 0.
    bool beyondFixed = false;
    for (uint16_t i = 0; i < count; ++i) {
        if (lengths[i] < 0) {
            return kIMMDBadArgument;
        }
        positive = positive || lengths[i] > 0;
        beyondFixed = beyondFixed || lengths[i] > 16383;
    }
    if (!positive) {
        return kIMMDBadArgument;
    }
    // An identical pattern keeps its arrays and their owner, and only the start position is worked
    // out again.
    bool same = count == gs->dashCount && gs->dash != nullptr;
    for (uint16_t i = 0; same && i < count; ++i) {
        same = lengths[i] == static_cast<int>(gs->dash[i]);
    }
    if (!same) {
        auto* floats = static_cast<float*>(IMMDMem_Alloc(sizeof(float) * count, 0));
        if (floats == nullptr) {
            return kIMMDNoMemory;
        }
        Fixed16* fixeds = nullptr;
        if (!beyondFixed) {
            fixeds = static_cast<Fixed16*>(IMMDMem_Alloc(sizeof(Fixed16) * count, 0));
            if (fixeds == nullptr) {
                IMMDMem_Free(floats);
                return kIMMDNoMemory;
            }
        }
        for (uint16_t i = 0; i < count; ++i) {
            floats[i] = float(lengths[i]);
            if (fixeds != nullptr) {
                fixeds[i] = lengths[i] << 16;
            }
        }
        // Must run before dashOwnerDepth is overwritten, since it compares the old owner with the
        // current depth.
        free_dash(gs);
        gs->dash = floats;
        gs->dashFixed = fixeds;
        gs->dashCount = count;
        gs->dashFixedUsable = fixeds != nullptr ? 1 : 0;
        gs->dashOwnerDepth = gs->depth;
    }
    // Comes last because it reads dashCount and dashFixedUsable, which must already describe this
    // pattern.
    set_dash_start(gs, lengths, offset);
    return 0;
}

unsigned short IMMDSetColor(IMMDColor* colour, unsigned short which, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || colour == nullptr) {
        return kIMMDBadArgument;
    }
    // Zero selects the foreground; every other value selects the background.
    if (which == 0) {
        page->gstateTop->foreColor = *colour;
    } else {
        page->gstateTop->backColor = *colour;
    }
    return 0;
}

unsigned short IMMDSetLogicalFunc(unsigned short rop, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || rop > 255) {
        return kIMMDBadArgument;
    }
    page->gstateTop->logicalFunc = rop;
    return 0;
}

unsigned short IMMDSetLogicalFunc2(unsigned short rop, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || rop > 255) {
        return kIMMDBadArgument;
    }
    page->gstateTop->logicalFunc2 = rop;
    return 0;
}

unsigned short IMMDSetBackground(int mode, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    // Only the low byte is kept, so 256 is stored as 0.
    page->gstateTop->backgroundMode = static_cast<uint8_t>(mode & 0xFF);
    return 0;
}

unsigned short IMMDSealedPath(unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    page->gstateTop->pathSealed = 1;
    return 0;
}

unsigned short IMMDAlphaBlend(unsigned char mode, unsigned long context)
{
    gglobal* g = ContextOf(context);
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    device* dev = page->dev;
    // g needs no null test of its own: a page was found through the same context. Without the
    // alpha capability the device mode stays 0, whatever was asked for.
    dev->alphaMode = (g->capabilityFlags & kCapAlpha) != 0 ? mode : 0;
    bool clear = false;
    // The first request for mode 1 is recorded once per context, and only that call can ask for a
    // clear, provided pageSpace is 0.
    if (mode == 1 && g->alphaSeen == 0) {
        g->alphaSeen = 1;
        clear = dev->pageSpace == 0;
    }
    g->renderer->IMMDPcodeAlphaBlendGB(mode, dev, clear);
    return 0;
}

unsigned short IMMDSetConstAlphaBlend(unsigned int alpha, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || alpha > 255) {
        return kIMMDBadArgument;
    }
    // Kept in both the graphics state and the device, so the two must be changed together.
    page->gstateTop->constAlpha = static_cast<uint8_t>(alpha);
    page->dev->constAlpha = static_cast<uint8_t>(alpha);
    return 0;
}

// Sets the key alpha and colour ranges for the pattern (target 0) or the source (any other
// target). A null ranges pointer records alpha 255, ignores the alpha argument and leaves the
// stored ranges untouched.
unsigned short IMMDSetAlphaBlendTable(IMMDColorMask* ranges, int alpha, unsigned short target,
                                      unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr || (ranges != nullptr && (alpha < 0 || alpha > 255))) {
        return kIMMDBadArgument;
    }
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    const uint8_t a = ranges != nullptr ? static_cast<uint8_t>(alpha) : 255;
    if (target == 0) {
        gs->patternKeyAlpha = dev->patternKeyAlpha = a;
        if (ranges != nullptr) {
            // The size comes from the destination, so the caller's array must hold at least that
            // many bytes.
            std::memcpy(dev->patternKeyRange, ranges, sizeof(dev->patternKeyRange));
        }
    } else {
        gs->sourceKeyAlpha = dev->sourceKeyAlpha = a;
        if (ranges != nullptr) {
            std::memcpy(dev->sourceKeyRange, ranges, sizeof(dev->sourceKeyRange));
        }
    }
    return 0;
}

}  // extern "C"

// Bitmap contexts and what is drawn into them: cleared and filled rectangles, filled paths and
// glyphs (filled, stroked or both). Shapes go through FreeType's rasterisers into a small
// coverage buffer over the shape's box, clipped to the bitmap, which is then blended with the
// colour: the 256-level rasteriser with anti-aliasing, the 1-bit one (pixel centres inside the
// shape, with drop-out control) without it.
#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/KVCGFontEngine.h>
#include <CoreGraphics/KVCGImageRows.h>

#include "CGFontInternal.h"
#include "CGImageInternal.h"

#include FT_STROKER_H

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Draws shapes, glyphs and images into 8-bit pixel memory, either the caller's or its own. Setters
// change the current graphics state, which save and restore stack; drawing calls read it. Paths
// and glyphs become FreeType outlines in device space, pass through paint_outline into a coverage
// buffer, and reach the pixels by blend_row or a faster 1-bit route; images are sampled pixel by
// pixel instead. Device y runs upwards while memory starts with the top row, so row numbers are
// flipped on writing. The current path is stored already transformed and is used up by filling or
// stroking.
CFTypeID context_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CGContext");
    return id;
}

// Everything that save and restore cover. It is copied as a plain value, so the font pointer's
// count has to be adjusted by hand wherever a copy is made or dropped. The current path is not in
// here and therefore survives a restore.
struct GState {
    CGAffineTransform ctm = CGAffineTransformIdentity;
    // Stored as given; to_byte limits the values to 0..1 when something is painted.
    CGFloat fill[4] = {0, 0, 0, 1};     // r, g, b, alpha
    CGFloat stroke[4] = {0, 0, 0, 1};
    CGFloat lineWidth = 1;
    CGLineJoin join = kCGLineJoinMiter;
    CGLineCap cap = kCGLineCapButt;
    CGFloat miterLimit = 10;
    // Alternating on and off lengths in user space, scaled to pixels when a path is stroked; empty
    // means a solid line.
    std::vector<CGFloat> dash;
    CGFloat dashPhase = 0;
    bool shouldAntialias = true;
    bool allowsAntialias = true;
    // Carries the text position in tx and ty, which CGContextShowGlyphs moves on after drawing.
    CGAffineTransform textMatrix = CGAffineTransformIdentity;
    CGTextDrawingMode textMode = kCGTextFill;
    CGFloat characterSpacing = 0;
    CGFontRef font = nullptr;   // retained
    CGFloat fontSize = 0;
    CGFloat alpha = 1;          // global alpha of everything drawn
};

// Gray8 and Alpha8 take one byte a pixel, Rgb32 four, with the channel places held in CGContext's
// r, g, b and a.
enum class PixelKind { Gray8, Alpha8, Rgb32 };

}  // namespace

// The bitmap, its layout and the drawing state, as a counted object that the last CFRelease
// deletes.
struct CGContext : KVCFObject {
    CFTypeID TypeID() const override { return context_type_id(); }
    ~CGContext() override
    {
        CGFontRelease(gs.font);
        if (path != nullptr) {
            CGPathRelease(path);
        }
        // Each saved state holds its own count on its font, so states still on the stack must give
        // theirs back as well.
        for (GState& s : saved) {
            CGFontRelease(s.font);
        }
        // Memory passed in by the caller stays the caller's; only the block from calloc is freed.
        if (ownsData) {
            std::free(data);
        }
    }

    uint8_t* data = nullptr;
    bool ownsData = false;
    // Sizes in pixels, but bytesPerRow in bytes; it may exceed the pixels' width, so step from row
    // to row with it and not with width.
    size_t width = 0, height = 0, bytesPerRow = 0;
    PixelKind kind = PixelKind::Gray8;
    CGImageAlphaInfo alphaInfo = kCGImageAlphaNone;
    int r = 0, g = 1, b = 2, a = -1;   // byte offsets inside a 32-bit pixel; a -1 without alpha
    GState gs;
    std::vector<GState> saved;
    // Made by current_path on first use and NULL while there is no path. Its points went through
    // the matrix in force when they were added.
    CGMutablePathRef path = nullptr;   // device space; owned
};

namespace {

uint8_t to_byte(CGFloat v)
{
    // Limits first, then rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.7 gives
    // 255.
    v = std::clamp(v, CGFloat(0), CGFloat(1));
    return uint8_t(v * 255 + 0.5);
}

// Blends a coverage row into the bitmap: dst += (src - dst) * coverage * alpha.
void blend_row(CGContext* c, size_t row, size_t x0, const uint8_t* coverage, size_t count,
               const CGFloat colour[4])
{
    uint8_t* line = c->data + row * c->bytesPerRow;
    // The colour's own alpha and the global alpha are multiplied before rounding, so the result is
    // rounded once.
    const uint32_t alpha = to_byte(colour[3] * c->gs.alpha);
    const uint8_t grey =
        to_byte(0.30 * colour[0] + 0.59 * colour[1] + 0.11 * colour[2]);
    const uint8_t rgb[3] = {to_byte(colour[0]), to_byte(colour[1]), to_byte(colour[2])};
    // Rounded blend in whole numbers: d = 255, s = 0 and k = 128 * 255 = 32640 give (16581375 -
    // 8323200 + 32512) / 65025 = 127. As k is at most 65025 the sum stays non-negative and fits 32
    // bits.
    auto mix = [](uint8_t d, uint8_t s, uint32_t k) {   // k in 0..65025
        return uint8_t((int32_t(d) * 65025 + (int32_t(s) - int32_t(d)) * int32_t(k) + 32512) /
                       65025);
    };
    // Full cover of an opaque colour gives the colour itself, (d * 65025 + (s - d) * 65025 +
    // 32512) / 65025 = s: 1-bit glyphs need no mix.
    auto put = [&](uint8_t d, uint8_t s, uint32_t k) { return k == 65025 ? s : mix(d, s, k); };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t k = uint32_t(coverage[i]) * alpha;
        // Uncovered pixels are left as they are, which also saves the arithmetic on the empty
        // parts of the box.
        if (k == 0) {
            continue;
        }
        const size_t x = x0 + i;
        switch (c->kind) {
        case PixelKind::Gray8:
            line[x] = put(line[x], grey, k);
            break;
        case PixelKind::Alpha8:
            // An alpha-only bitmap has no colour: cover pulls the byte towards 255, whatever the
            // fill colour is.
            line[x] = put(line[x], 255, k);
            break;
        case PixelKind::Rgb32: {
            uint8_t* p = line + x * 4;
            p[c->r] = put(p[c->r], rgb[0], k);
            p[c->g] = put(p[c->g], rgb[1], k);
            p[c->b] = put(p[c->b], rgb[2], k);
            if (c->a >= 0) {
                // Alpha is blended towards 255 with the same k as the colours, which keeps the
                // pixel premultiplied: 200 over an empty pixel at half cover gives about 100 with
                // alpha about 128.
                p[c->a] = put(p[c->a], 255, k);
            }
            break;
        }
        }
    }
}

bool antialiased(const CGContext* c)
{
    // Both switches have to be on; either one alone turns smoothing off.
    return c->gs.shouldAntialias && c->gs.allowsAntialias;
}

// Rasterises an outline in device space (y up, origin at the bitmap's bottom left, 26.6) and
// blends it with the colour.
// A byte of 1-bit pixels as eight coverage bytes in memory order (the top bit first).
constexpr auto kBitsToCover = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((b & (0x80u >> k)) != 0) {
                // Source bit 7 - k fills byte k: 0x81 has its first and last pixel set and becomes
                // 0xFF000000000000FF.
                t[b] |= uint64_t(0xFF) << (8 * k);
            }
        }
    }
    return t;
}();
// The table is copied to memory as whole 64-bit words, so on a big-endian machine each group of
// eight pixels would come out mirrored.
static_assert(std::endian::native == std::endian::little, "coverage byte k is bits 8k..8k+7");

// The common end of fills and strokes. It cuts the shape's box to the bitmap, lets FreeType draw
// into a buffer of just that size, and blends the result. The outline is shifted for this and
// shifted back, so the caller can use it again, as ContextDrawGlyphs does when it fills and then
// strokes.
void paint_outline(CGContext* c, FT_Outline* outline, const CGFloat colour[4])
{
    if (outline->n_points == 0) {
        return;
    }
    FT_BBox box;
    // The control box also encloses the off-curve points, so it may be larger than the shape but
    // does not cut into it.
    FT_Outline_Get_CBox(outline, &box);
    // 26.6 numbers to whole pixels, down at the low edge and up at the high one, with one spare
    // pixel each side: xMin 100 gives 1 - 1 = 0 and xMax 300 gives 5 + 1 = 6. The limits 0 and
    // width then keep later writes inside the bitmap.
    const long bx0 = std::max<long>(0, (box.xMin >> 6) - 1);
    const long by0 = std::max<long>(0, (box.yMin >> 6) - 1);
    const long bx1 = std::min<long>(long(c->width), ((box.xMax + 63) >> 6) + 1);
    const long by1 = std::min<long>(long(c->height), ((box.yMax + 63) >> 6) + 1);
    if (bx0 >= bx1 || by0 >= by1) {
        return;
    }
    // The 1-bit rasteriser knows only the non-zero rule: even-odd shapes are taken from the
    // 256-level one, a pixel painted when at least half of it is covered.
    const bool evenOddMono = !antialiased(c) && (outline->flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
    const bool aa = antialiased(c) || evenOddMono;
    const unsigned w = unsigned(bx1 - bx0), h = unsigned(by1 - by0);
    // One byte a pixel for 256 levels, eight pixels a byte for 1-bit: a width of 13 takes 2 bytes.
    const unsigned pitch = aa ? w : (w + 7) / 8;
    std::vector<uint8_t> cells(size_t(pitch) * h);
    FT_Bitmap bitmap{};
    bitmap.rows = h;
    bitmap.width = w;
    // A positive pitch makes FreeType put the top row first, the order of the context's own
    // memory.
    bitmap.pitch = int(pitch);
    bitmap.buffer = cells.data();
    bitmap.pixel_mode = aa ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
    bitmap.num_grays = aa ? 256 : 2;
    FT_Outline_Translate(outline, -bx0 * 64, -by0 * 64);
    const FT_Error error = FT_Outline_Get_Bitmap(kv_cg::FreeTypeLibrary(), outline, &bitmap);
    // Moved back before the error is looked at, so the outline is restored on both ways out.
    FT_Outline_Translate(outline, bx0 * 64, by0 * 64);
    if (error != 0) {
        return;
    }
    if (!aa && c->kind == PixelKind::Gray8 && to_byte(colour[3] * c->gs.alpha) == 255) {
        // Opaque 1-bit cover on grey: a covered pixel takes the grey itself (blend_row's full
        // cover), eight pixels a source byte.
        const uint8_t grey = to_byte(0.30 * colour[0] + 0.59 * colour[1] + 0.11 * colour[2]);
        // The grey repeated in all eight bytes: 0x40 becomes 0x4040404040404040.
        const uint64_t greys = uint64_t(grey) * 0x0101010101010101ull;
        for (unsigned row = 0; row < h; ++row) {
            const uint8_t* src = cells.data() + size_t(row) * pitch;
            // by1 is the first row above the box: with height 100 and by1 = 30, source row 0 lands
            // in memory row 70, which is device row 29.
            uint8_t* line = c->data + (c->height - size_t(by1) + row) * c->bytesPerRow + bx0;
            unsigned x = 0;
            for (; x + 8 <= w; x += 8) {
                const uint8_t bits = src[x >> 3];
                if (bits == 0) continue;
                const uint64_t m = kBitsToCover[bits];
                uint64_t d;
                // memcpy, because line + x need not be aligned for a 64-bit access.
                std::memcpy(&d, line + x, 8);
                // Bytes under a set bit take the grey and the others keep their old value, so the
                // eight pixels are written back without a test for each.
                d = (d & ~m) | (greys & m);
                std::memcpy(line + x, &d, 8);
            }
            // The last w % 8 pixels go one at a time; a full word here would write past the box
            // and possibly past the row.
            for (; x < w; ++x) {
                if (src[x >> 3] & (0x80 >> (x & 7))) line[x] = grey;
            }
        }
        return;
    }
    // One row's cover, filled anew for each row, so the three pixel sources below can share
    // blend_row.
    std::vector<uint8_t> coverage(w);
    for (unsigned row = 0; row < h; ++row) {
        const uint8_t* src = cells.data() + size_t(row) * pitch;
        if (evenOddMono) {
            for (unsigned x = 0; x < w; ++x) {
                // Half cover decides: 128 of 255 paints the pixel whole, 127 leaves it.
                coverage[x] = src[x] >= 128 ? 255 : 0;
            }
        } else if (aa) {
            std::memcpy(coverage.data(), src, w);
        } else {
            // Eight pixels a source byte: each set bit, leftmost first, a byte of 255.
            unsigned x = 0;
            for (; x + 8 <= w; x += 8) {
                std::memcpy(&coverage[x], &kBitsToCover[src[x >> 3]], 8);
            }
            for (; x < w; ++x) {
                coverage[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            }
        }
        // Bitmap row 0 is the top of the box: device row by1 - 1, buffer row height - by1.
        blend_row(c, c->height - size_t(by1) + row, size_t(bx0), coverage.data(), w, colour);
    }
}

// Coordinates beyond this many pixels are refused rather than overflowing the rasteriser.
constexpr double kMaxDevice = 1.0e6;

FT_Pos to_26_6(double v)
{
    // 1.5 becomes 96. The clamp bounds the result to 64 million either way, which fits a 32-bit
    // FT_Pos too.
    return FT_Pos(std::lround(std::clamp(v, -kMaxDevice, kMaxDevice) * 64.0));
}

// A copy of a font-units outline taken through m into device space; false when refused.
bool transform_outline(const FT_Outline& src, const CGAffineTransform& m, FT_Outline* out)
{
    // On success out owns new arrays and the caller must call FT_Outline_Done on it; on a false
    // return nothing is left to free.
    if (FT_Outline_New(kv_cg::FreeTypeLibrary(), FT_UInt(src.n_points), src.n_contours, out) !=
        0) {
        return false;
    }
    for (int i = 0; i < src.n_points; ++i) {
        // The source numbers are taken as plain units whatever their scale, so m has to hold the
        // whole conversion: em scaling for font units, a factor of 1/64 for an outline that is
        // already 26.6.
        const CGPoint p = CGPointApplyAffineTransform(
            CGPoint{CGFloat(src.points[i].x), CGFloat(src.points[i].y)}, m);
        // One point out of range drops the entire outline, since clamping a single point would
        // bend the shape.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kMaxDevice ||
            std::fabs(p.y) > kMaxDevice) {
            FT_Outline_Done(kv_cg::FreeTypeLibrary(), out);
            return false;
        }
        out->points[i].x = to_26_6(p.x);
        out->points[i].y = to_26_6(p.y);
        out->tags[i] = src.tags[i];
    }
    // Contours hold the index of their last point, and as points keep their order these can be
    // copied unchanged. They must be in place before the orientation is measured below.
    std::copy_n(src.contours, src.n_contours, out->contours);
    // The copy owns its arrays: the glyph slot's flags lack that mark, and without it
    // FT_Outline_Done frees nothing.
    out->flags = (src.flags & ~FT_OUTLINE_REVERSE_FILL) | FT_OUTLINE_OWNER;
    // A mirroring transform turns the contours; the 1-bit rasteriser needs to know.
    if (FT_Outline_Get_Orientation(out) == FT_ORIENTATION_POSTSCRIPT) {
        out->flags |= FT_OUTLINE_REVERSE_FILL;
    }
    return true;
}

// Strokes an outline with a circular pen of the radius, both in the outline's own space, and
// paints the trace taken through m into device space.
void stroke_outline(CGContext* c, FT_Outline* outline, double radius, const CGAffineTransform& m)
{
    FT_Stroker stroker = nullptr;
    // A zero radius is how ContextDrawGlyphs asks for nothing to be stroked.
    if (radius <= 0 || FT_Stroker_New(kv_cg::FreeTypeLibrary(), &stroker) != 0) {
        return;
    }
    const FT_Stroker_LineCap cap = c->gs.cap == kCGLineCapRound    ? FT_STROKER_LINECAP_ROUND
                                   : c->gs.cap == kCGLineCapSquare ? FT_STROKER_LINECAP_SQUARE
                                                                   : FT_STROKER_LINECAP_BUTT;
    const FT_Stroker_LineJoin join = c->gs.join == kCGLineJoinRound ? FT_STROKER_LINEJOIN_ROUND
                                     : c->gs.join == kCGLineJoinBevel
                                         ? FT_STROKER_LINEJOIN_BEVEL
                                         : FT_STROKER_LINEJOIN_MITER;
    // The radius is in 26.6 and the miter limit in 16.16: the default limit of 10 is passed as
    // 655360. The clamp keeps the limit at 1 or more and the product within range.
    FT_Stroker_Set(stroker, to_26_6(radius), cap, join,
                   FT_Fixed(std::clamp(double(c->gs.miterLimit), 1.0, 1000.0) * 65536.0));
    FT_UInt points = 0, contours = 0;
    FT_Outline stroked{};
    // The last argument 0 parses the contours as closed, so glyph outlines are joined at their
    // start and get no caps there.
    if (FT_Stroker_ParseOutline(stroker, outline, 0) == 0 &&
        FT_Stroker_GetCounts(stroker, &points, &contours) == 0 &&
        FT_Outline_New(kv_cg::FreeTypeLibrary(), points, FT_Int(contours), &stroked) == 0) {
        // FT_Outline_New sets the counts to the capacity, but the export appends behind them; they
        // must be zero or it would write past the arrays.
        stroked.n_points = 0;
        stroked.n_contours = 0;
        FT_Stroker_Export(stroker, &stroked);
        if (CGAffineTransformIsIdentity(m)) {
            paint_outline(c, &stroked, c->gs.stroke);
        } else {
            // The trace is in 26.6 units of its space: back to plain numbers, then through m.
            const CGAffineTransform fromFixed =
                CGAffineTransformConcat(CGAffineTransformMakeScale(1.0 / 64, 1.0 / 64), m);
            FT_Outline device{};
            if (transform_outline(stroked, fromFixed, &device)) {
                paint_outline(c, &device, c->gs.stroke);
                FT_Outline_Done(kv_cg::FreeTypeLibrary(), &device);
            }
        }
        // Reached only when all steps of the condition succeeded, so stroked owns its arrays here;
        // the stroker itself is released on either path.
        FT_Outline_Done(kv_cg::FreeTypeLibrary(), &stroked);
    }
    FT_Stroker_Done(stroker);
}

// User space to device space: the transform, then nothing more (device y is up as well).
CGAffineTransform user_to_device(const CGContext* c)
{
    return c->gs.ctm;
}

// Builds an FT outline from a path in user space (curves kept as curves).
bool outline_from_path(CGPathRef path, const CGAffineTransform& m, std::vector<FT_Vector>* pts,
                       std::vector<char>* tags, std::vector<short>* contours)
{
    // Collects the points through m while CGPathApply visits the elements. An FT outline has no
    // move or close elements: a contour is just the index of its last point and is closed
    // implicitly.
    struct Walk {
        const CGAffineTransform* m;
        std::vector<FT_Vector>* pts;
        std::vector<char>* tags;
        std::vector<short>* contours;
        bool bad = false;
        void Add(CGPoint p, char tag)
        {
            p = CGPointApplyAffineTransform(p, *m);
            // The limit keeps point indexes within the short that FreeType uses for contour ends.
            // Passing it, or meeting a number that is not finite, marks the whole path as bad and
            // nothing is filled.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || pts->size() >= 32000) {
                bad = true;
                return;
            }
            pts->push_back(FT_Vector{to_26_6(p.x), to_26_6(p.y)});
            tags->push_back(tag);
        }
        void End()
        {
            // Ends a contour only if points were added since the last one, so a close followed by
            // a move does not record an empty contour. With 4 points in the first contour it
            // stores 3.
            if (!pts->empty() && (contours->empty() || size_t(contours->back()) + 1 < pts->size())) {
                contours->push_back(short(pts->size() - 1));
            }
        }
    } walk{&m, pts, tags, contours};
    CGPathApply(path, &walk, [](void* info, const CGPathElement* e) {
        auto* w = static_cast<Walk*>(info);
        switch (e->type) {
        case kCGPathElementMoveToPoint:
            w->End();
            w->Add(e->points[0], FT_CURVE_TAG_ON);
            break;
        case kCGPathElementAddLineToPoint:
            w->Add(e->points[0], FT_CURVE_TAG_ON);
            break;
        case kCGPathElementAddQuadCurveToPoint:
            w->Add(e->points[0], FT_CURVE_TAG_CONIC);
            w->Add(e->points[1], FT_CURVE_TAG_ON);
            break;
        case kCGPathElementAddCurveToPoint:
            w->Add(e->points[0], FT_CURVE_TAG_CUBIC);
            w->Add(e->points[1], FT_CURVE_TAG_CUBIC);
            w->Add(e->points[2], FT_CURVE_TAG_ON);
            break;
        case kCGPathElementCloseSubpath:
            w->End();
            break;
        }
    });
    // The last subpath has no move after it to end it, so it is ended here.
    walk.End();
    return !walk.bad && !pts->empty();
}

void fill_path(CGContext* c, CGPathRef path, const CGAffineTransform& m, bool evenOdd)
{
    std::vector<FT_Vector> pts;
    std::vector<char> tags;
    std::vector<short> contours;
    if (!outline_from_path(path, m, &pts, &tags, &contours)) {
        return;
    }
    // The outline only borrows the vectors' memory and lacks the owner flag, so it is not passed
    // to FT_Outline_Done and must not outlive them.
    FT_Outline o{};
    o.n_points = short(pts.size());
    o.n_contours = short(contours.size());
    o.points = pts.data();
    o.tags = tags.data();
    o.contours = contours.data();
    o.flags = FT_Outline_Get_Orientation(&o) == FT_ORIENTATION_POSTSCRIPT ? FT_OUTLINE_REVERSE_FILL
                                                                          : 0;
    // The rule travels as a flag on the outline, where paint_outline reads it to choose the
    // rasteriser.
    if (evenOdd) {
        o.flags |= FT_OUTLINE_EVEN_ODD_FILL;
    }
    paint_outline(c, &o, c->gs.fill);
}

void fill_path(CGContext* c, CGPathRef path)
{
    // For paths still in user space. The context's own path is already in device space and goes to
    // the other overload with the identity, or it would be transformed twice.
    fill_path(c, path, user_to_device(c), false);
}

// Strokes a device-space path subpath by subpath, open ones with their caps.
void stroke_device_path(CGContext* c, CGPathRef path)
{
    // The path comes in device pixels but line width and dashes are in user units, so both are
    // scaled by the square root of the matrix's area factor. Under a scale of 2 by 8 that is 4,
    // and a line of width 1 is 4 pixels wide in all directions.
    const CGAffineTransform& ctm = c->gs.ctm;
    const double radius =
        0.5 * c->gs.lineWidth * std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    FT_Stroker stroker = nullptr;
    // Written as "not greater" so that a NaN radius is refused too.
    if (!(radius > 0) || !std::isfinite(radius) ||
        FT_Stroker_New(kv_cg::FreeTypeLibrary(), &stroker) != 0) {
        return;
    }
    const FT_Stroker_LineCap cap = c->gs.cap == kCGLineCapRound    ? FT_STROKER_LINECAP_ROUND
                                   : c->gs.cap == kCGLineCapSquare ? FT_STROKER_LINECAP_SQUARE
                                                                   : FT_STROKER_LINECAP_BUTT;
    const FT_Stroker_LineJoin join = c->gs.join == kCGLineJoinRound ? FT_STROKER_LINEJOIN_ROUND
                                     : c->gs.join == kCGLineJoinBevel
                                         ? FT_STROKER_LINEJOIN_BEVEL
                                         : FT_STROKER_LINEJOIN_MITER;
    FT_Stroker_Set(stroker, to_26_6(radius), cap, join,
                   FT_Fixed(std::clamp(double(c->gs.miterLimit), 1.0, 1000.0) * 65536.0));
    // The dash in device pixels; one too fine to see (or with no length) strokes solid.
    const double stretch = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    std::vector<double> dash;
    double dashTotal = 0;
    bool dashOk = !c->gs.dash.empty();
    for (CGFloat d : c->gs.dash) {
        dashOk = dashOk && d >= 0 && std::isfinite(d);
        dash.push_back(d * stretch);
        dashTotal += d * stretch;
    }
    // Half a pixel is the least total length of a pattern. A negative or infinite entry also
    // empties the list, and an empty list is what makes Flush stroke solid.
    if (!dashOk || !(dashTotal >= 0.5) || !std::isfinite(dashTotal)) {
        dash.clear();
    }
    // An odd list is doubled so that even indexes are dashes and odd ones gaps on each round: {3}
    // becomes {3, 3} with a total of 6.
    if (dash.size() % 2 == 1) {
        const std::vector<double> once = dash;
        dash.insert(dash.end(), once.begin(), once.end());
        dashTotal *= 2;
    }
    const double phase = std::isfinite(c->gs.dashPhase) ? c->gs.dashPhase * stretch : 0;
    // Each subpath is collected first, for it is open or closed only once its end is seen.
    struct Walk {
        FT_Stroker stroker;
        std::vector<CGPathElementType> types;
        // Points of all elements in one row: one for a move or line, three for a curve, so the
        // readers advance k by 1 or 3.
        std::vector<CGPoint> points;
        const std::vector<double>* dash;
        double dashTotal;
        double phase;
        // Counts over all subpaths of the path, so the limit below holds for the whole stroke.
        size_t pieces = 0;
        // The subpath as a polyline, curves cut into chords of a few pixels.
        std::vector<CGPoint> Flatten(bool closed) const
        {
            std::vector<CGPoint> line{points[0]};
            size_t k = 1;
            for (size_t i = 1; i < types.size(); ++i) {
                if (types[i] == kCGPathElementAddCurveToPoint) {
                    const CGPoint p0 = line.back(), p1 = points[k], p2 = points[k + 1],
                                  p3 = points[k + 2];
                    const double reach = std::hypot(p1.x - p0.x, p1.y - p0.y) +
                                         std::hypot(p2.x - p1.x, p2.y - p1.y) +
                                         std::hypot(p3.x - p2.x, p3.y - p2.y);
                    // One chord for about two pixels of control polygon: a reach of 30 gives 15
                    // chords. At least 1 and at most 256 are cut, however short or long the curve
                    // is.
                    const int n = int(std::clamp(std::ceil(reach / 2), 1.0, 256.0));
                    for (int j = 1; j <= n; ++j) {
                        const double t = double(j) / n, u = 1 - t;
                        const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t,
                                     d = t * t * t;
                        line.push_back(CGPoint{a * p0.x + b * p1.x + cc * p2.x + d * p3.x,
                                               a * p0.y + b * p1.y + cc * p2.y + d * p3.y});
                    }
                    k += 3;
                } else {
                    line.push_back(points[k]);
                    k += 1;
                }
            }
            if (closed) {
                // The closing edge becomes a real segment, so dashes run along it as well.
                line.push_back(points[0]);
            }
            return line;
        }
        // Dashes of one subpath as open pieces, the dash restarting at each subpath.
        void Dashed(bool closed)
        {
            const std::vector<CGPoint> line = Flatten(closed);
            size_t index = 0;
            double left = (*dash)[0];
            // Finds where in the pattern the line starts. With {3, 3} and phase 4, skip 4 uses up
            // the first dash, 1 remains, and the line begins in the gap with 2 pixels left. A
            // negative phase is wrapped first: -1 becomes 5.
            double skip = std::fmod(phase, dashTotal);
            if (skip < 0) {
                skip += dashTotal;
            }
            while (skip > 0) {
                if (skip < left) {
                    left -= skip;
                    break;
                }
                skip -= left;
                index = (index + 1) % dash->size();
                left = (*dash)[index];
            }
            bool open = false;
            auto to = [](CGPoint p) { return FT_Vector{to_26_6(p.x), to_26_6(p.y)}; };
            // Pieces beyond this many are not drawn: dashes finer than any page needs.
            constexpr size_t kMaxPieces = 100000;
            for (size_t i = 1; i < line.size() && pieces < kMaxPieces; ++i) {
                CGPoint a = line[i - 1];
                const CGPoint b = line[i];
                double length = std::hypot(b.x - a.x, b.y - a.y);
                while (length > 0 && pieces < kMaxPieces) {
                    const bool on = index % 2 == 0;
                    // Goes to the end of the dash entry or of the segment, whichever is nearer.
                    // The entry's rest carries over to the next segment, so a dash bends round
                    // corners as one piece.
                    const double step = std::min(left, length);
                    const CGPoint e{a.x + (b.x - a.x) * step / length,
                                    a.y + (b.y - a.y) * step / length};
                    if (on) {
                        if (!open) {
                            FT_Vector v = to(a);
                            FT_Stroker_BeginSubPath(stroker, &v, 1);
                            open = true;
                        }
                        FT_Vector v = to(e);
                        FT_Stroker_LineTo(stroker, &v);
                    }
                    left -= step;
                    length -= step;
                    a = e;
                    // The entry is used up: an open dash is ended and the next entry starts.
                    // Entries of length zero pass through here without moving, and as the total is
                    // at least 0.5 each round of the pattern still makes progress.
                    if (left <= 0) {
                        if (open) {
                            FT_Stroker_EndSubPath(stroker);
                            open = false;
                            ++pieces;
                        }
                        index = (index + 1) % dash->size();
                        left = (*dash)[index];
                    }
                }
            }
            // A dash still open at the end of the line has to be ended, or the stroker would not
            // finish its outline.
            if (open) {
                FT_Stroker_EndSubPath(stroker);
                ++pieces;
            }
        }
        // Hands the collected subpath to the stroker and empties the lists for the next one. Does
        // nothing when no subpath was started.
        void Flush(bool closed)
        {
            if (types.empty()) {
                return;
            }
            if (!dash->empty()) {
                Dashed(closed);
                types.clear();
                points.clear();
                return;
            }
            FT_Vector start{to_26_6(points[0].x), to_26_6(points[0].y)};
            // The last argument is the open flag: 1 gives caps at both ends, 0 joins end and
            // start.
            FT_Stroker_BeginSubPath(stroker, &start, closed ? 0 : 1);
            size_t k = 1;
            for (size_t i = 1; i < types.size(); ++i) {
                if (types[i] == kCGPathElementAddCurveToPoint) {
                    FT_Vector a{to_26_6(points[k].x), to_26_6(points[k].y)};
                    FT_Vector b{to_26_6(points[k + 1].x), to_26_6(points[k + 1].y)};
                    FT_Vector e{to_26_6(points[k + 2].x), to_26_6(points[k + 2].y)};
                    FT_Stroker_CubicTo(stroker, &a, &b, &e);
                    k += 3;
                } else {
                    FT_Vector e{to_26_6(points[k].x), to_26_6(points[k].y)};
                    FT_Stroker_LineTo(stroker, &e);
                    k += 1;
                }
            }
            // Draws the closing edge back to the start before the subpath is ended.
            if (closed) {
                FT_Stroker_LineTo(stroker, &start);
            }
            FT_Stroker_EndSubPath(stroker);
            types.clear();
            points.clear();
        }
    } walk{stroker, {}, {}, &dash, dashTotal, phase};
    CGPathApply(path, &walk, [](void* info, const CGPathElement* e) {
        auto* w = static_cast<Walk*>(info);
        switch (e->type) {
        // A move ends the subpath before it as an open one; only a close element ends it as
        // closed.
        case kCGPathElementMoveToPoint:
            w->Flush(false);
            w->types.push_back(e->type);
            w->points.push_back(e->points[0]);
            break;
        case kCGPathElementAddLineToPoint:
            if (!w->types.empty()) {
                w->types.push_back(e->type);
                w->points.push_back(e->points[0]);
            }
            break;
        case kCGPathElementAddQuadCurveToPoint:
            if (!w->types.empty()) {
                w->types.push_back(kCGPathElementAddLineToPoint);
                w->points.push_back(e->points[1]);
            }
            break;
        case kCGPathElementAddCurveToPoint:
            if (!w->types.empty()) {
                w->types.push_back(e->type);
                w->points.insert(w->points.end(), e->points, e->points + 3);
            }
            break;
        case kCGPathElementCloseSubpath:
            w->Flush(true);
            break;
        }
    });
    walk.Flush(false);
    FT_UInt points = 0, contours = 0;
    FT_Outline stroked{};
    // points is 0 when nothing was stroked, for instance for an empty path, and then no outline is
    // made.
    if (FT_Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
        FT_Outline_New(kv_cg::FreeTypeLibrary(), points, FT_Int(contours), &stroked) == 0) {
        stroked.n_points = 0;
        stroked.n_contours = 0;
        FT_Stroker_Export(stroker, &stroked);
        paint_outline(c, &stroked, c->gs.stroke);
        FT_Outline_Done(kv_cg::FreeTypeLibrary(), &stroked);
    }
    FT_Stroker_Done(stroker);
}

CGMutablePathRef current_path(CGContext* c)
{
    // Creates the path on demand, so points can be added without CGContextBeginPath first.
    if (c->path == nullptr) {
        c->path = CGPathCreateMutable();
    }
    return c->path;
}

void end_path(CGContext* c)
{
    if (c->path != nullptr) {
        CGPathRelease(c->path);
        // Set to NULL so that the destructor does not release it again and the next point starts a
        // fresh path.
        c->path = nullptr;
    }
}

}  // namespace

namespace kv_cg {

void ContextDrawGlyphs(CGContextRef c, CGFontRef font, const CGAffineTransform& fontMatrix,
                       const CGGlyph* glyphs, const CGPoint* positions, size_t count)
{
    if (c == nullptr || font == nullptr || glyphs == nullptr || positions == nullptr) {
        return;
    }
    // The clip modes have no clip to add to here: they draw like their painting half.
    const int mode = c->gs.textMode;
    const bool fill = mode == kCGTextFill || mode == kCGTextFillStroke ||
                      mode == kCGTextFillClip || mode == kCGTextFillStrokeClip;
    const bool stroke = mode == kCGTextStroke || mode == kCGTextFillStroke ||
                        mode == kCGTextStrokeClip || mode == kCGTextFillStrokeClip;
    // Modes that neither fill nor stroke, such as invisible text, draw nothing.
    if (!fill && !stroke) {
        return;
    }
    // Font units to a square of size 1. With 1000 units per em, x = 500 becomes 0.5, a 12-point
    // font matrix makes it 6, and a position of 100 puts it at 106 in text space, before the text
    // matrix and the CTM.
    const CGFloat em = 1.0 / CGFloat(font->unitsPerEm);
    // The pen is a circle of the line width in user space, so under an unequal scale its
    // device trace is an ellipse. The stroker only knows circles: the outline is stroked in
    // user space scaled by k = sqrt|det ctm| (device-sized numbers for its 26.6 grid) and the
    // result taken the rest of the way, ctm / k. A zero width is the thinnest line the device
    // can show: half a pixel each side, stroked in device space.
    const CGAffineTransform& ctm = user_to_device(c);
    const double k = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    const bool hairline = c->gs.lineWidth <= 0;
    const bool penSpace = stroke && !hairline && k > 0 && std::isfinite(k);
    // Glyphs for the pen take the text matrix but not the CTM, only its average scale k. For a CTM
    // of 2 by 8, k is 4 and penToDevice is 0.5 by 2: width 1 is a radius of 2 here and ends as 1
    // by 4 pixels, half of 2 and of 8.
    const CGAffineTransform toPen =
        CGAffineTransformConcat(c->gs.textMatrix, CGAffineTransformMakeScale(k, k));
    const CGAffineTransform penToDevice =
        penSpace ? CGAffineTransformConcat(CGAffineTransformMakeScale(1 / k, 1 / k), ctm)
                 : CGAffineTransformIdentity;
    const CGAffineTransform textToDevice = CGAffineTransformConcat(c->gs.textMatrix, ctm);
    for (size_t i = 0; i < count; ++i) {
        // The outline is borrowed: it is copied through a transform before use and not freed here.
        // A glyph without one is skipped and the rest still drawn.
        FT_Outline* outline = LoadGlyphOutline(font, glyphs[i]);
        if (outline == nullptr) {
            continue;
        }
        // Order matters: em scale, then font matrix, then position. With the translation any
        // earlier, the offsets would be scaled by the font size.
        CGAffineTransform glyphToText = CGAffineTransformMakeScale(em, em);
        glyphToText = CGAffineTransformConcat(glyphToText, fontMatrix);
        glyphToText = CGAffineTransformConcat(
            glyphToText, CGAffineTransformMakeTranslation(positions[i].x, positions[i].y));
        FT_Outline device{};
        if (!transform_outline(*outline, CGAffineTransformConcat(glyphToText, textToDevice),
                               &device)) {
            continue;
        }
        if (fill) {
            paint_outline(c, &device, c->gs.fill);
        }
        if (stroke && !penSpace) {
            // A radius of 0 is passed when the matrix is singular or not finite, and
            // stroke_outline then returns at once.
            stroke_outline(c, &device, hairline ? 0.5 : 0.0, CGAffineTransformIdentity);
        }
        FT_Outline_Done(FreeTypeLibrary(), &device);
        if (penSpace && !c->gs.dash.empty()) {
            // Dashed outlines go through the path stroker, which cuts the dashes.
            CGMutablePathRef path = FontCreateGlyphPath(
                font, glyphs[i], CGAffineTransformConcat(glyphToText, textToDevice));
            if (path != nullptr) {
                stroke_device_path(c, path);
                CGPathRelease(path);
            }
            continue;
        }
        FT_Outline pen{};
        if (penSpace &&
            transform_outline(*outline, CGAffineTransformConcat(glyphToText, toPen), &pen)) {
            // The radius is half the width times k, in the same scaled space as the pen outline.
            stroke_outline(c, &pen, 0.5 * c->gs.lineWidth * k, penToDevice);
            FT_Outline_Done(FreeTypeLibrary(), &pen);
        }
    }
}

}  // namespace kv_cg

// Accepts three layouts only: alpha alone without a colour space, grey without alpha, and RGB in
// 32 bits with an alpha or skipped byte. Anything else gives NULL. The result has one count, for
// CGContextRelease.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo)
{
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    const uint32_t order = bitmapInfo & kCGBitmapByteOrderMask;
    // The size limit of 2^20 a side keeps the width in bytes far from overflow and the pixel
    // positions within the range of kMaxDevice's order.
    if (bitsPerComponent != 8 || width == 0 || height == 0 || width > (1u << 20) ||
        height > (1u << 20) || (bitmapInfo & kCGBitmapFloatComponents)) {
        return nullptr;
    }
    PixelKind kind;
    size_t pixelBytes;
    const CGColorSpaceModel model = CGColorSpaceGetModel(space);
    if (alpha == kCGImageAlphaOnly && space == nullptr) {
        kind = PixelKind::Alpha8;
        pixelBytes = 1;
    } else if (model == kCGColorSpaceModelMonochrome && alpha == kCGImageAlphaNone) {
        kind = PixelKind::Gray8;
        pixelBytes = 1;
    } else if (model == kCGColorSpaceModelRGB && alpha != kCGImageAlphaNone &&
               alpha != kCGImageAlphaOnly) {
        kind = PixelKind::Rgb32;
        pixelBytes = 4;
    } else {
        return nullptr;
    }
    // Zero asks for rows without padding: 100 pixels of RGB take 400 bytes.
    if (bytesPerRow == 0) {
        bytesPerRow = width * pixelBytes;
    }
    if (bytesPerRow < width * pixelBytes) {
        return nullptr;
    }
    CGContext* c = new (std::nothrow) CGContext;
    if (c == nullptr) {
        return nullptr;
    }
    c->width = width;
    c->height = height;
    c->bytesPerRow = bytesPerRow;
    c->kind = kind;
    c->alphaInfo = alpha;
    // Memory made here starts as all zeros; a caller's buffer keeps its contents, must hold height
    // * bytesPerRow bytes and has to stay valid as long as the context.
    if (data == nullptr) {
        c->data = static_cast<uint8_t*>(std::calloc(height, bytesPerRow));
        c->ownsData = true;
        if (c->data == nullptr) {
            // The object has not been handed out yet, so it is deleted directly; its destructor
            // then frees a null pointer, which does nothing.
            delete c;
            return nullptr;
        }
    } else {
        c->data = static_cast<uint8_t*>(data);
    }
    if (kind == PixelKind::Rgb32) {
        const bool alphaFirst = alpha == kCGImageAlphaPremultipliedFirst ||
                                alpha == kCGImageAlphaFirst || alpha == kCGImageAlphaNoneSkipFirst;
        const bool hasAlpha = alpha != kCGImageAlphaNoneSkipFirst && alpha != kCGImageAlphaNoneSkipLast;
        int offsets[4];   // in big-endian memory order: alpha (or skip) first or last
        if (alphaFirst) {
            offsets[0] = 1, offsets[1] = 2, offsets[2] = 3, offsets[3] = 0;
        } else {
            offsets[0] = 0, offsets[1] = 1, offsets[2] = 2, offsets[3] = 3;
        }
        if (order == kCGBitmapByteOrder32Little) {
            for (int& o : offsets) {
                // In a little-endian 32-bit word the bytes lie the other way round. Alpha first
                // has offsets 1, 2, 3, 0, which become 2, 1, 0, 3: blue, green, red, alpha in
                // memory.
                o = 3 - o;
            }
        }
        c->r = offsets[0];
        c->g = offsets[1];
        c->b = offsets[2];
        // -1 tells the drawing code to leave the fourth byte alone, and CGBitmapContextCreateImage
        // to read the pixel as opaque.
        c->a = hasAlpha ? offsets[3] : -1;
    }
    return c;
}

void* CGBitmapContextGetData(CGContextRef c)
{
    return c ? c->data : nullptr;
}

size_t CGBitmapContextGetWidth(CGContextRef c)
{
    return c ? c->width : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef c)
{
    return c ? c->height : 0;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef c)
{
    return c ? c->bytesPerRow : 0;
}

size_t CGBitmapContextGetBitsPerPixel(CGContextRef c)
{
    if (c == nullptr) {
        return 0;
    }
    // Grey and alpha-only pixels are both one byte.
    return c->kind == PixelKind::Rgb32 ? 32 : 8;
}

size_t CGBitmapContextGetBitsPerComponent(CGContextRef c)
{
    return c != nullptr && c->data != nullptr ? 8 : 0;  // the only depth made
}

CGImageAlphaInfo CGBitmapContextGetAlphaInfo(CGContextRef c)
{
    return c ? c->alphaInfo : kCGImageAlphaNone;
}

CFTypeID CGContextGetTypeID(void)
{
    return context_type_id();
}

CGContextRef CGContextRetain(CGContextRef c)
{
    if (c != nullptr) {
        CFRetain(KVCFRefFromObject(c));
    }
    return c;
}

void CGContextRelease(CGContextRef c)
{
    if (c != nullptr) {
        CFRelease(KVCFRefFromObject(c));
    }
}

// Drawing goes straight into memory, so pages and flushing have nothing to do here.
void CGContextBeginPage(CGContextRef, const CGRect*) {}
void CGContextEndPage(CGContextRef) {}
void CGContextFlush(CGContextRef) {}

void CGContextSaveGState(CGContextRef c)
{
    if (c != nullptr) {
        c->saved.push_back(c->gs);
        // The state now exists twice with the same font pointer, so the font needs one more count.
        CGFontRetain(c->gs.font);
    }
}

void CGContextRestoreGState(CGContextRef c)
{
    // A restore without a matching save is ignored.
    if (c == nullptr || c->saved.empty()) {
        return;
    }
    // Only the current state's count is given back; the saved state's count passes to gs with the
    // copy, so there is no retain here.
    CGFontRelease(c->gs.font);
    c->gs = c->saved.back();
    c->saved.pop_back();
}

CGAffineTransform CGContextGetCTM(CGContextRef c)
{
    return c ? c->gs.ctm : CGAffineTransformIdentity;
}

void CGContextConcatCTM(CGContextRef c, CGAffineTransform t)
{
    if (c != nullptr) {
        // The new transform applies first, then the old matrix. After a translation by 10 and a
        // scale by 2, the point (1, 0) goes to 2 and then to 12.
        c->gs.ctm = CGAffineTransformConcat(t, c->gs.ctm);
    }
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty)
{
    CGContextConcatCTM(c, CGAffineTransformMakeTranslation(tx, ty));
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy)
{
    CGContextConcatCTM(c, CGAffineTransformMakeScale(sx, sy));
}

void CGContextRotateCTM(CGContextRef c, CGFloat angle)
{
    CGContextConcatCTM(c, CGAffineTransformMakeRotation(angle));
}

void CGContextSetShouldAntialias(CGContextRef c, bool v)
{
    if (c != nullptr) {
        c->gs.shouldAntialias = v;
    }
}

void CGContextSetAllowsAntialiasing(CGContextRef c, bool v)
{
    if (c != nullptr) {
        c->gs.allowsAntialias = v;
    }
}

// Ignored: the image functions take the nearest source pixel whatever quality is asked for.
void CGContextSetInterpolationQuality(CGContextRef, CGInterpolationQuality) {}

void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha)
{
    CGContextSetRGBFillColor(c, gray, gray, gray, alpha);
}

void CGContextSetRGBFillColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                              CGFloat alpha)
{
    if (c != nullptr) {
        c->gs.fill[0] = red, c->gs.fill[1] = green, c->gs.fill[2] = blue, c->gs.fill[3] = alpha;
    }
}

void CGContextSetGrayStrokeColor(CGContextRef c, CGFloat gray, CGFloat alpha)
{
    CGContextSetRGBStrokeColor(c, gray, gray, gray, alpha);
}

void CGContextSetRGBStrokeColor(CGContextRef c, CGFloat red, CGFloat green, CGFloat blue,
                                CGFloat alpha)
{
    if (c != nullptr) {
        c->gs.stroke[0] = red, c->gs.stroke[1] = green, c->gs.stroke[2] = blue;
        c->gs.stroke[3] = alpha;
    }
}

void CGContextSetLineWidth(CGContextRef c, CGFloat width)
{
    // The comparison also refuses NaN; a bad width leaves the old one in force. Zero is allowed
    // and gives glyph strokes the thinnest line.
    if (c != nullptr && width >= 0 && std::isfinite(width)) {
        c->gs.lineWidth = width;
    }
}

void CGContextSetLineJoin(CGContextRef c, CGLineJoin join)
{
    if (c != nullptr) {
        c->gs.join = join;
    }
}

void CGContextSetLineCap(CGContextRef c, CGLineCap cap)
{
    if (c != nullptr) {
        c->gs.cap = cap;
    }
}

void CGContextSetMiterLimit(CGContextRef c, CGFloat limit)
{
    // Only checked for being finite here; the range 1..1000 is enforced when a stroker is set up.
    if (c != nullptr && std::isfinite(limit)) {
        c->gs.miterLimit = limit;
    }
}

void CGContextSetLineDash(CGContextRef c, CGFloat phase, const CGFloat* lengths, size_t count)
{
    if (c == nullptr) {
        return;
    }
    c->gs.dashPhase = phase;
    // With NULL lengths the count is ignored and the range is empty, which returns to solid lines.
    // The values are checked later, in stroke_device_path.
    c->gs.dash.assign(lengths, lengths ? lengths + count : lengths);
}

void CGContextClearRect(CGContextRef c, CGRect rect)
{
    if (c == nullptr) {
        return;
    }
    // Under a rotation this is the box around the turned rectangle, so all of that box is cleared.
    const CGRect d = CGRectApplyAffineTransform(rect, user_to_device(c));
    // Edges go to the nearest pixel border without partial cover: 1.4 to 3.6 clears pixels 1, 2
    // and 3. The clamp keeps the memset inside the row.
    const double x0 = std::clamp(std::floor(d.origin.x + 0.5), 0.0, double(c->width));
    const double x1 = std::clamp(std::floor(d.origin.x + d.size.width + 0.5), 0.0, double(c->width));
    const double y0 = std::clamp(std::floor(d.origin.y + 0.5), 0.0, double(c->height));
    const double y1 = std::clamp(std::floor(d.origin.y + d.size.height + 0.5), 0.0, double(c->height));
    const size_t pixelBytes = c->kind == PixelKind::Rgb32 ? 4 : 1;
    for (size_t y = size_t(y0); y < size_t(y1); ++y) {
        uint8_t* row = c->data + (c->height - 1 - y) * c->bytesPerRow;
        // Writes zeros and ignores colour and global alpha: black on a grey bitmap, transparent
        // where there is an alpha byte.
        std::memset(row + size_t(x0) * pixelBytes, 0, (size_t(x1) - size_t(x0)) * pixelBytes);
    }
}

void CGContextFillRect(CGContextRef c, CGRect rect)
{
    if (c == nullptr) {
        return;
    }
    // A path of its own, so the context's current path is not touched. Edges between pixels get
    // partial cover when anti-aliasing is on.
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathAddRect(path, nullptr, rect);
    fill_path(c, path);
    CGPathRelease(path);
}

void CGContextFillPathWithPath(CGContextRef c, CGPathRef path)
{
    // The path is taken as user space, goes through the current CTM and is filled by the non-zero
    // rule; unlike CGContextFillPath it leaves the current path alone.
    if (c != nullptr && path != nullptr) {
        fill_path(c, path);
    }
}

void CGContextSetTextMatrix(CGContextRef c, CGAffineTransform t)
{
    if (c != nullptr) {
        c->gs.textMatrix = t;
    }
}

CGAffineTransform CGContextGetTextMatrix(CGContextRef c)
{
    return c ? c->gs.textMatrix : CGAffineTransformIdentity;
}

void CGContextSetTextPosition(CGContextRef c, CGFloat x, CGFloat y)
{
    if (c != nullptr) {
        // Replaces only the offset; scale and slant of the text matrix stay.
        c->gs.textMatrix.tx = x;
        c->gs.textMatrix.ty = y;
    }
}

CGPoint CGContextGetTextPosition(CGContextRef c)
{
    return c ? CGPoint{c->gs.textMatrix.tx, c->gs.textMatrix.ty} : CGPoint{0, 0};
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode)
{
    if (c != nullptr) {
        c->gs.textMode = mode;
    }
}

void CGContextSetCharacterSpacing(CGContextRef c, CGFloat spacing)
{
    if (c != nullptr) {
        c->gs.characterSpacing = spacing;
    }
}

void CGContextSetFont(CGContextRef c, CGFontRef font)
{
    if (c == nullptr) {
        return;
    }
    // Retains before releasing: if the same font is set again and the context held its only count,
    // the other order would free it.
    CGFontRetain(font);
    CGFontRelease(c->gs.font);
    c->gs.font = font;
}

void CGContextSetFontSize(CGContextRef c, CGFloat size)
{
    if (c != nullptr) {
        c->gs.fontSize = size;
    }
}

void CGContextSelectFont(CGContextRef c, const char* name, CGFloat size, CGTextEncoding)
{
    if (c == nullptr) {
        return;
    }
    CGFontRef font = kv_cg::FontCopyByName(name);
    if (font == nullptr) {
        // A found font comes with a count for the caller, so the fallback is retained to match and
        // the one release below fits both cases.
        font = CGFontRetain(kv_cg::FontFallback());
    }
    CGContextSetFont(c, font);
    CGFontRelease(font);
    c->gs.fontSize = size;
}

void CGContextShowGlyphsAtPositions(CGContextRef c, const CGGlyph* glyphs,
                                    const CGPoint* positions, size_t count)
{
    if (c == nullptr || c->gs.font == nullptr) {
        return;
    }
    // Positions are relative to the text position, which the text matrix carries.
    kv_cg::ContextDrawGlyphs(c, c->gs.font,
                             CGAffineTransformMakeScale(c->gs.fontSize, c->gs.fontSize), glyphs,
                             positions, count);
}

void CGContextShowGlyphs(CGContextRef c, const CGGlyph* glyphs, size_t count)
{
    if (c == nullptr || c->gs.font == nullptr || glyphs == nullptr) {
        return;
    }
    // Lays the glyphs out from x = 0 in text space. At size 12 with 1000 units per em, an advance
    // of 500 is 6; with a character spacing of 1 the next glyph stands at 7.
    std::vector<CGPoint> positions(count);
    CGFloat x = 0;
    const CGFloat scale = c->gs.fontSize / CGFloat(c->gs.font->unitsPerEm);
    for (size_t i = 0; i < count; ++i) {
        positions[i] = CGPoint{x, 0};
        x += kv_cg::FontGlyphAdvance(c->gs.font, glyphs[i], false) * scale +
             c->gs.characterSpacing;
    }
    CGContextShowGlyphsAtPositions(c, glyphs, positions.data(), count);
    // The text position moves on by the advance, taken through the text matrix.
    const CGAffineTransform& t = c->gs.textMatrix;
    // Done after drawing, so a following call continues where this one ended. Only a and b matter
    // because the pen moved along x alone.
    c->gs.textMatrix.tx += x * t.a;
    c->gs.textMatrix.ty += x * t.b;
}

void CGContextSetAlpha(CGContextRef c, CGFloat alpha)
{
    if (c != nullptr) {
        // Limited when set, unlike the colours; the drawing code multiplies it by each colour's
        // alpha.
        c->gs.alpha = std::clamp(alpha, CGFloat(0), CGFloat(1));
    }
}

// Walks over the device pixels in the rectangle's box and takes each one's centre back through the
// inverse matrix to a source pixel. This works for rotated images too and leaves no holes when an
// image is enlarged.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image)
{
    if (c == nullptr || image == nullptr || c->data == nullptr || rect.size.width == 0 ||
        rect.size.height == 0) {
        return;
    }
    const CGAffineTransform m = user_to_device(c);
    const CGAffineTransform inverse = CGAffineTransformInvert(m);
    // A matrix without area has no usable inverse, and the image would cover nothing.
    if (std::fabs(m.a * m.d - m.b * m.c) < 1e-12) {
        return;
    }
    const CGRect d = CGRectApplyAffineTransform(rect, m);
    const long x0 = std::max(0L, long(std::floor(d.origin.x)));
    const long y0 = std::max(0L, long(std::floor(d.origin.y)));
    const long x1 = std::min(long(c->width), long(std::ceil(d.origin.x + d.size.width)));
    const long y1 = std::min(long(c->height), long(std::ceil(d.origin.y + d.size.height)));
    const uint32_t global = to_byte(c->gs.alpha);
    auto mix = [](uint8_t dst, uint8_t src, uint32_t k) {  // k in 0..65025
        return uint8_t((int32_t(dst) * 65025 + (int32_t(src) - int32_t(dst)) * int32_t(k) + 32512) /
                       65025);
    };
    for (long y = y0; y < y1; ++y) {
        uint8_t* line = c->data + (c->height - 1 - size_t(y)) * c->bytesPerRow;
        // The row's terms of the inverse transform, summed in its own order: the same point.
        const double cy = inverse.c * (y + 0.5), dy = inverse.d * (y + 0.5);
        for (long x = x0; x < x1; ++x) {
            // The pixel centre back in user space, then in the image (row 0 at the top).
            const double px = x + 0.5;
            const CGPoint u{inverse.a * px + cy + inverse.tx, inverse.b * px + dy + inverse.ty};
            const double fx = (u.x - rect.origin.x) / rect.size.width;
            const double fy = (u.y - rect.origin.y) / rect.size.height;
            // Under a rotation the box also holds pixels outside the image; they are skipped. The
            // negated form drops NaN as well.
            if (!(fx >= 0 && fx < 1 && fy >= 0 && fy < 1)) {
                continue;
            }
            // An image 100 pixels wide over 50 device pixels: x = 10 has its centre at 10.5 / 50 =
            // 0.21 and takes column 21. The minimum guards against rounding up to the width.
            const size_t ix = std::min(image->width - 1, size_t(fx * double(image->width)));
            // Image row 0 is the top while fy grows upwards, hence 1 - fy. At fy = 0 the product
            // is the full height, which the minimum turns into the last row.
            const size_t iy =
                std::min(image->height - 1, size_t((1 - fy) * double(image->height)));
            const uint8_t* p = &image->rgba[(iy * image->width + ix) * 4];
            // The image's own alpha times the global one; the colours in rgba are not
            // premultiplied, so they enter the blend as they are.
            const uint32_t k = uint32_t(p[3]) * global;
            if (k == 0) {
                continue;
            }
            switch (c->kind) {
            case PixelKind::Gray8:
                // The grey weights in whole percent, with 50 added to round: white gives (25500 +
                // 50) / 100 = 255.
                line[x] = mix(line[x], uint8_t((p[0] * 30 + p[1] * 59 + p[2] * 11 + 50) / 100), k);
                break;
            case PixelKind::Alpha8:
                line[x] = mix(line[x], 255, k);
                break;
            case PixelKind::Rgb32: {
                uint8_t* q = line + size_t(x) * 4;
                q[c->r] = mix(q[c->r], p[0], k);
                q[c->g] = mix(q[c->g], p[1], k);
                q[c->b] = mix(q[c->b], p[2], k);
                if (c->a >= 0) {
                    q[c->a] = mix(q[c->a], 255, k);
                }
                break;
            }
            }
        }
    }
}

bool kv_cg::CGContextDrawImageRows(CGContextRef c, CGRect rect, size_t width, size_t height,
                                   ImageRowSource rows, void* user, bool anyOrder)
{
    // True means the image is dealt with. False is returned only before a row is fetched or a
    // pixel written, so the caller can draw it another way onto an unchanged bitmap.
    if (c == nullptr || c->data == nullptr || rect.size.width == 0 || rect.size.height == 0 ||
        width == 0 || height == 0 || rows == nullptr) {
        return true;  // nothing shows, as in CGContextDrawImage
    }
    const CGAffineTransform m = user_to_device(c);
    const CGAffineTransform inverse = CGAffineTransformInvert(m);
    if (std::fabs(m.a * m.d - m.b * m.c) < 1e-12) {
        return true;
    }
    // Rotation or shear would make a device row cross several image rows, which cannot be served
    // one row at a time.
    if (inverse.b != 0 || inverse.c != 0) {
        return false;
    }
    const CGRect d = CGRectApplyAffineTransform(rect, m);
    const long x0 = std::max(0L, long(std::floor(d.origin.x)));
    const long y0 = std::max(0L, long(std::floor(d.origin.y)));
    const long x1 = std::min(long(c->width), long(std::ceil(d.origin.x + d.size.width)));
    const long y1 = std::min(long(c->height), long(std::ceil(d.origin.y + d.size.height)));
    if (x1 <= x0 || y1 <= y0) {
        return true;
    }
    // The same terms as CGContextDrawImage sums for each pixel: with b and c zero, the column
    // depends on x alone and the row on y alone.
    std::vector<long> columnOf(size_t(x1 - x0)), rowOf(size_t(y1 - y0));
    const double cy0 = inverse.c * (y0 + 0.5);
    for (long x = x0; x < x1; ++x) {
        const double px = x + 0.5;
        const double ux = inverse.a * px + cy0 + inverse.tx;
        const double fx = (ux - rect.origin.x) / rect.size.width;
        // -1 marks a device column outside the image.
        columnOf[size_t(x - x0)] =
            fx >= 0 && fx < 1 ? long(std::min(width - 1, size_t(fx * double(width)))) : -1;
    }
    long last = -1;
    // Plans the rows before fetching them, so a wrong order is found in time. Image row 0 is at
    // the top, so going down the bitmap asks for rising rows; a matrix that flips y asks for 2 and
    // then 1, and is refused unless anyOrder is set.
    for (long y = y1 - 1; y >= y0; --y) {  // top row of the bitmap first
        const double dy = inverse.d * (y + 0.5);
        const double px = x0 + 0.5;
        const double uy = inverse.b * px + dy + inverse.ty;
        const double fy = (uy - rect.origin.y) / rect.size.height;
        long row = -1;
        if (fy >= 0 && fy < 1) {
            row = long(std::min(height - 1, size_t((1 - fy) * double(height))));
            if (row < last && !anyOrder) {
                return false;
            }
            last = row;
        }
        rowOf[size_t(y - y0)] = row;
    }
    // The rows carry no alpha, so one k serves the whole image; at zero, no row is fetched at all.
    const uint32_t k = 255 * to_byte(c->gs.alpha);
    if (k == 0) {
        return true;
    }
    auto mix = [](uint8_t dst, uint8_t src, uint32_t w) {
        return uint8_t((int32_t(dst) * 65025 + (int32_t(src) - int32_t(dst)) * int32_t(w) + 32512) /
                       65025);
    };
    long asked = -1;
    const uint8_t* source = nullptr;
    for (long y = y1 - 1; y >= y0; --y) {
        const long row = rowOf[size_t(y - y0)];
        if (row < 0) {
            continue;
        }
        // A row is fetched once for all neighbouring device rows that show it: 2 image rows over 4
        // device rows give the plan 0, 0, 1, 1 and two calls. The pointer must therefore stay
        // valid until the next call.
        if (row != asked) {
            source = rows(user, size_t(row));
            asked = row;
        }
        // A row the source could not give is left undrawn and is not asked for again by the device
        // rows next to it.
        if (source == nullptr) {
            continue;
        }
        uint8_t* line = c->data + (c->height - 1 - size_t(y)) * c->bytesPerRow;
        for (long x = x0; x < x1; ++x) {
            const long col = columnOf[size_t(x - x0)];
            if (col < 0) {
                continue;
            }
            // Source rows are packed as three bytes a pixel, read as red, green and blue.
            const uint8_t* p = source + size_t(col) * 3;
            switch (c->kind) {
            case PixelKind::Gray8:
                line[x] = mix(line[x], uint8_t((p[0] * 30 + p[1] * 59 + p[2] * 11 + 50) / 100), k);
                break;
            case PixelKind::Alpha8:
                line[x] = mix(line[x], 255, k);
                break;
            case PixelKind::Rgb32: {
                uint8_t* q = line + size_t(x) * 4;
                if (k == 65025) {
                    // Whole coverage: the mix gives the source itself.
                    q[c->r] = p[0];
                    q[c->g] = p[1];
                    q[c->b] = p[2];
                    if (c->a >= 0) {
                        q[c->a] = 255;
                    }
                    break;
                }
                q[c->r] = mix(q[c->r], p[0], k);
                q[c->g] = mix(q[c->g], p[1], k);
                q[c->b] = mix(q[c->b], p[2], k);
                if (c->a >= 0) {
                    q[c->a] = mix(q[c->a], 255, k);
                }
                break;
            }
            }
        }
    }
    return true;
}

// Copies the bitmap into a new image of four bytes a pixel, so later drawing does not change it.
// Both start with the top row, and padding at the row ends is dropped.
CGImageRef CGBitmapContextCreateImage(CGContextRef c)
{
    if (c == nullptr || c->data == nullptr || c->width == 0 || c->height == 0) {
        return nullptr;
    }
    CGImage* image = new (std::nothrow) CGImage;
    if (image == nullptr) {
        return nullptr;
    }
    image->width = c->width;
    image->height = c->height;
    image->rgba.resize(c->width * c->height * 4);
    for (size_t y = 0; y < c->height; ++y) {
        const uint8_t* row = c->data + y * c->bytesPerRow;
        uint8_t* out = image->rgba.data() + y * c->width * 4;
        for (size_t x = 0; x < c->width; ++x, out += 4) {
            if (c->kind != PixelKind::Rgb32) {
                // Grey becomes an opaque pixel with three equal channels, an alpha-only byte
                // becomes black with that alpha.
                out[0] = out[1] = out[2] = c->kind == PixelKind::Gray8 ? row[x] : 0;
                out[3] = c->kind == PixelKind::Gray8 ? 255 : row[x];
                continue;
            }
            const uint8_t* p = row + x * 4;
            const uint8_t a = c->a >= 0 ? p[c->a] : 255;
            const uint8_t rgb[3] = {p[c->r], p[c->g], p[c->b]};
            for (int k = 0; k < 3; ++k) {
                // Contexts with alpha hold premultiplied pixels.
                out[k] = a != 0 && a != 255 ? uint8_t(std::min(255, (rgb[k] * 255 + a / 2) / a))
                                            : rgb[k];
            }
            out[3] = a;
        }
    }
    return image;
}

void CGContextBeginPath(CGContextRef c)
{
    if (c != nullptr) {
        // Drops whatever was collected; the new path is only made with the first point.
        end_path(c);
    }
}

void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (c != nullptr) {
        // The point goes through the CTM now and is kept in device space, so later changes of the
        // matrix do not move it.
        CGPathMoveToPoint(current_path(c), &c->gs.ctm, x, y);
    }
}

void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y)
{
    if (c != nullptr) {
        CGPathAddLineToPoint(current_path(c), &c->gs.ctm, x, y);
    }
}

void CGContextAddCurveToPoint(CGContextRef c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                              CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (c != nullptr) {
        CGPathAddCurveToPoint(current_path(c), &c->gs.ctm, cp1x, cp1y, cp2x, cp2y, x, y);
    }
}

void CGContextClosePath(CGContextRef c)
{
    if (c != nullptr && c->path != nullptr) {
        CGPathCloseSubpath(c->path);
    }
}

void CGContextFillPath(CGContextRef c)
{
    if (c != nullptr && c->path != nullptr) {
        // The identity, because the points are in device space already. The path is dropped after
        // painting, so it has to be built again for a stroke of the same shape.
        fill_path(c, c->path, CGAffineTransformIdentity, false);
        end_path(c);
    }
}

void CGContextEOFillPath(CGContextRef c)
{
    if (c != nullptr && c->path != nullptr) {
        fill_path(c, c->path, CGAffineTransformIdentity, true);
        end_path(c);
    }
}

void CGContextStrokePath(CGContextRef c)
{
    if (c != nullptr && c->path != nullptr) {
        // The line width and dashes are scaled by the CTM in force now, not by the one used when
        // the points were added.
        stroke_device_path(c, c->path);
        end_path(c);
    }
}

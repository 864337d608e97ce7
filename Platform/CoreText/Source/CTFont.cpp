// Text fonts over the graphics layer's fonts, and glyph drawing.
#include <CoreText/CTFont.h>
#include <CoreText/CTStringAttributes.h>

#include <CoreFoundation/KVCFRuntime.h>
#include <CoreGraphics/KVCGFontEngine.h>

#include "CTInternal.h"

#include <cmath>
#include <new>
#include <vector>

// Builds text fonts as a retained graphics font with a size and a matrix, and answers questions
// about metrics, advances and boxes by asking the graphics layer in font units and multiplying by
// Scale(). Every font is made through kv_ct::MakeFont, which settles size and matrix once, so the
// readers use those fields without checking them again. A null font gives zero, null, false or the
// identity. Metrics, advances and boxes leave the font's matrix out; outlines and drawing apply
// it.
const CFStringRef kCTFontAttributeName = KVCFStringMakeConstant("NSFont");
const CFStringRef kCTForegroundColorAttributeName = KVCFStringMakeConstant("CTForegroundColor");
const CFStringRef kCTLigatureAttributeName = KVCFStringMakeConstant("NSLigature");
const CFStringRef kCTUnderlineStyleAttributeName = KVCFStringMakeConstant("NSUnderline");

namespace {

CFTypeID font_type_id()
{
    // The static registers the type once, on first use, so all fonts share one type ID.
    static const CFTypeID id = KVCFRegisterType("CTFont");
    return id;
}

// Stands in for a size that is zero, negative, infinite or NaN.
constexpr CGFloat kDefaultSize = 12;

}  // namespace

__CTFont::~__CTFont()
{
    CGFontRelease(graphicsFont);
}

CFTypeID __CTFont::TypeID() const
{
    return font_type_id();
}

CGFloat __CTFont::Scale() const
{
    // A size of 12 over 2048 units per em gives about 0.00586, so an ascent of 1536 units becomes
    // 9.
    return size / CGFloat(CGFontGetUnitsPerEm(graphicsFont));
}

CTFontRef kv_ct::MakeFont(CGFontRef graphicsFont, CGFloat size, const CGAffineTransform* matrix)
{
    if (graphicsFont == nullptr) {
        return nullptr;
    }
    __CTFont* font = new (std::nothrow) __CTFont;
    if (font == nullptr) {
        return nullptr;
    }
    // The new font takes its own reference, given back in the destructor; the caller still owns
    // the one it passed in.
    font->graphicsFont = CGFontRetain(graphicsFont);
    // The comparison is false for NaN and isfinite stops infinity, so the stored size is positive
    // and finite.
    font->size = (size > 0 && std::isfinite(size)) ? size : kDefaultSize;
    font->matrix = matrix ? *matrix : CGAffineTransformIdentity;
    return font;
}

CFTypeID CTFontGetTypeID(void)
{
    return font_type_id();
}

CTFontRef CTFontCreateWithName(CFStringRef name, CGFloat size, const CGAffineTransform* matrix)
{
    CGFontRef graphicsFont = CGFontCreateWithFontName(name);
    if (graphicsFont == nullptr) {
        // Retained so that both paths hold one reference for the release below, which would
        // otherwise give up one this function does not own.
        graphicsFont = CGFontRetain(kv_cg::FontFallback());
    }
    CTFontRef font = kv_ct::MakeFont(graphicsFont, size, matrix);
    CGFontRelease(graphicsFont);
    return font;
}

CTFontRef CTFontCreateWithGraphicsFont(CGFontRef graphicsFont, CGFloat size,
                                       const CGAffineTransform* matrix, CFDictionaryRef)
{
    return kv_ct::MakeFont(graphicsFont, size, matrix);
}

CTFontRef CTFontCreateCopyWithAttributes(CTFontRef font, CGFloat size,
                                         const CGAffineTransform* matrix, CFDictionaryRef)
{
    if (font == nullptr) {
        return nullptr;
    }
    // A size not above zero keeps the source font's size, and a null matrix keeps its matrix;
    // dropping the matrix takes an explicit identity.
    return kv_ct::MakeFont(font->graphicsFont, size > 0 ? size : font->size,
                           matrix ? matrix : &font->matrix);
}

CFStringRef CTFontCopyPostScriptName(CTFontRef font)
{
    return font ? CGFontCopyPostScriptName(font->graphicsFont) : nullptr;
}

CGFontRef CTFontCopyGraphicsFont(CTFontRef font, CFDictionaryRef* attributes)
{
    // Cleared before the font is looked at, so the caller's variable is set even when the font is
    // null.
    if (attributes != nullptr) {
        *attributes = nullptr;
    }
    return font ? CGFontRetain(font->graphicsFont) : nullptr;
}

CGFloat CTFontGetSize(CTFontRef font)
{
    return font ? font->size : 0;
}

CGAffineTransform CTFontGetMatrix(CTFontRef font)
{
    return font ? font->matrix : CGAffineTransformIdentity;
}

CFIndex CTFontGetGlyphCount(CTFontRef font)
{
    return font ? CFIndex(CGFontGetNumberOfGlyphs(font->graphicsFont)) : 0;
}

unsigned CTFontGetUnitsPerEm(CTFontRef font)
{
    return font ? unsigned(CGFontGetUnitsPerEm(font->graphicsFont)) : 0;
}

CGFloat CTFontGetAscent(CTFontRef font)
{
    return font ? CGFontGetAscent(font->graphicsFont) * font->Scale() : 0;
}

CGFloat CTFontGetDescent(CTFontRef font)
{
    // The graphics font's descent is negative below the baseline, hence the sign change: -512
    // units of 2048 at size 12 gives 3.
    return font ? -CGFontGetDescent(font->graphicsFont) * font->Scale() : 0;
}

CGFloat CTFontGetLeading(CTFontRef font)
{
    return font ? CGFontGetLeading(font->graphicsFont) * font->Scale() : 0;
}

CGFloat CTFontGetUnderlinePosition(CTFontRef font)
{
    int position = 0, thickness = 0;
    // Only the position is used here. The font is tested again on return because Scale() needs
    // one.
    kv_cg::FontUnderline(font ? font->graphicsFont : nullptr, &position, &thickness);
    return font ? position * font->Scale() : 0;
}

CGFloat CTFontGetUnderlineThickness(CTFontRef font)
{
    int position = 0, thickness = 0;
    kv_cg::FontUnderline(font ? font->graphicsFont : nullptr, &position, &thickness);
    return font ? thickness * font->Scale() : 0;
}

CGRect CTFontGetBoundingBox(CTFontRef font)
{
    if (font == nullptr) {
        return CGRect{{0, 0}, {0, 0}};
    }
    const CGRect b = CGFontGetFontBBox(font->graphicsFont);
    const CGFloat s = font->Scale();
    return CGRect{{b.origin.x * s, b.origin.y * s}, {b.size.width * s, b.size.height * s}};
}

bool CTFontGetGlyphsForCharacters(CTFontRef font, const UniChar* characters, CGGlyph* glyphs,
                                  CFIndex count)
{
    if (font == nullptr || characters == nullptr || glyphs == nullptr) {
        return false;
    }
    bool all = true;
    for (CFIndex i = 0; i < count; ++i) {
        uint32_t c = characters[i];
        // The test of i + 1 keeps the look-ahead inside the array. A high surrogate at the end, or
        // without a low one after it, is looked up as it stands.
        const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < count &&
                          characters[i + 1] >= 0xDC00 && characters[i + 1] < 0xE000;
        if (pair) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (characters[i + 1] - 0xDC00);
        }
        glyphs[i] = kv_cg::FontGlyphForCharacter(font->graphicsFont, c);
        // Tested before the second place of a pair is filled, so the 0 written there does not make
        // the result false.
        all = all && glyphs[i] != 0;
        if (pair) {
            // Moves onto the low surrogate, and the loop's own step then passes it, which keeps
            // glyphs and characters at the same indices.
            glyphs[++i] = 0;
        }
    }
    return all;
}

double CTFontGetAdvancesForGlyphs(CTFontRef font, CTFontOrientation orientation,
                                  const CGGlyph* glyphs, CGSize* advances, CFIndex count)
{
    if (font == nullptr || glyphs == nullptr) {
        return 0;
    }
    // The default orientation is measured as horizontal.
    const bool vertical = orientation == kCTFontOrientationVertical;
    double total = 0;
    for (CFIndex i = 0; i < count; ++i) {
        const CGFloat a = kv_cg::FontGlyphAdvance(font->graphicsFont, glyphs[i], vertical) *
                          font->Scale();
        total += a;
        if (advances != nullptr) {
            advances[i] = vertical ? CGSize{0, a} : CGSize{a, 0};
        }
    }
    return total;
}

CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef font, CTFontOrientation,
                                       const CGGlyph* glyphs, CGRect* rects, CFIndex count)
{
    if (font == nullptr || glyphs == nullptr || count <= 0) {
        return CGRect{{0, 0}, {0, 0}};
    }
    // The boxes start as zeros, so one that the call below leaves unfilled counts as empty.
    std::vector<CGRect> boxes(static_cast<size_t>(count));
    CGFontGetGlyphBBoxes(font->graphicsFont, glyphs, size_t(count), boxes.data());
    const CGFloat s = font->Scale();
    CGFloat x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (CFIndex i = 0; i < count; ++i) {
        CGRect& b = boxes[size_t(i)];
        b = CGRect{{b.origin.x * s, b.origin.y * s}, {b.size.width * s, b.size.height * s}};
        if (rects != nullptr) {
            rects[i] = b;
        }
        // A box with neither width nor height, as for a space, stays out of the union but has
        // already been stored in rects.
        if (b.size.width > 0 || b.size.height > 0) {
            if (!any) {
                // The first box with an extent sets the corners; merging it with the initial zeros
                // would stretch the union to the origin.
                x0 = b.origin.x, y0 = b.origin.y;
                x1 = x0 + b.size.width, y1 = y0 + b.size.height;
                any = true;
            } else {
                x0 = std::fmin(x0, b.origin.x), y0 = std::fmin(y0, b.origin.y);
                x1 = std::fmax(x1, b.origin.x + b.size.width);
                y1 = std::fmax(y1, b.origin.y + b.size.height);
            }
        }
    }
    // Boxes {1, 0, 4, 7} and {6, -2, 3, 5} (x, y, width, height) give corners 1, -2 and 9, 7, so
    // the result is {1, -2, 8, 9}.
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

CGPathRef CTFontCreatePathForGlyph(CTFontRef font, CGGlyph glyph, const CGAffineTransform* matrix)
{
    if (font == nullptr) {
        return nullptr;
    }
    // Concat applies its first argument first: font units to the font's size, then the font's
    // matrix, then the caller's. Another order would scale the translations too.
    CGAffineTransform m = CGAffineTransformMakeScale(font->Scale(), font->Scale());
    m = CGAffineTransformConcat(m, font->matrix);
    if (matrix != nullptr) {
        m = CGAffineTransformConcat(m, *matrix);
    }
    return kv_cg::FontCreateGlyphPath(font->graphicsFont, glyph, m);
}

void CTFontDrawGlyphs(CTFontRef font, const CGGlyph* glyphs, const CGPoint* positions,
                      size_t count, CGContextRef context)
{
    if (font == nullptr) {
        return;
    }
    // The scale is the size itself, not the size over units per em as for outlines: this transform
    // maps an em of 1 to the font's size.
    const CGAffineTransform m =
        CGAffineTransformConcat(CGAffineTransformMakeScale(font->size, font->size), font->matrix);
    kv_cg::ContextDrawGlyphs(context, font->graphicsFont, m, glyphs, positions, count);
}

// Glyph imaging: the box from the font's metrics and the font transformation, the platform font
// by name (whole, after its subset prefix, else a substitute from the descriptor flags), one glyph
// drawn white on black into an 8-bit grey bitmap without anti-aliasing, packed to 1 bit.
#include "DrawTextImage.h"

#include "EmbeddedFont.h"
#include "FontCache.h"
#include "GString.h"
#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxState.h"

#include "CCFBundle.h"
#include "UEnv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Eight grey bytes as one bitmap byte, the first byte in the top bit, a bit set where its byte
// is not zero; the bytes are cleared. High bit of each byte: ((b & 0x7F) + 0x7F) | b, which
// carries into no neighbour. The multiply moves bit 0 of byte k to bit 63 - k and nothing
// else into the top byte.
inline uint8_t take_eight(uint8_t* grey)
{
    uint64_t v;
    std::memcpy(&v, grey, 8);
    if (v == 0) {
        return 0;
    }
    std::memset(grey, 0, 8);
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t high = (((v & kLow7) + kLow7) | v) & ~kLow7;
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    return uint8_t(((high >> 7) * 0x8040201008040201ull) >> 56);
}

// Bit k of a byte moved to bit 7 - k.
constexpr auto kReversed = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned k = 0; k < 8; ++k) {
            if ((b & (1u << k)) != 0) {
                t[b] = uint8_t(t[b] | (0x80u >> k));
            }
        }
    }
    return t;
}();

// A glyph frame larger than this on either side is not imaged: far beyond any page's text and
// it keeps the 16-bit frame fields and the grey buffer bounded.
constexpr double kLargestSide = 4096.0;

// From this system version glyphs are drawn by the text framework's call, bound by name.
constexpr int32_t kBoundDrawingVersion = 100899;

// The text framework's glyph-drawing call, bound by name from its bundle once for the process:
// making a bundle per string would read its property list for every string shown. Null when
// the framework or the name is missing; then no glyph is drawn.
DrawTextImage::DrawGlyphsProc bound_draw_glyphs()
{
    struct Binding {
        CFBundleRef bundle = nullptr;   // kept loaded, and reachable, for the process
        DrawTextImage::DrawGlyphsProc proc = nullptr;
    };
    static const Binding binding = [] {
        Binding b;
        if (LoadFrameworkBundlePathAndName(CFSTR("/System/Library/Frameworks/CoreText.framework"),
                                           &b.bundle) != 0 ||
            b.bundle == nullptr) {
            b.bundle = nullptr;
            return b;
        }
        b.proc = reinterpret_cast<DrawTextImage::DrawGlyphsProc>(
            CFBundleGetFunctionPointerForName(b.bundle, CFSTR("CTFontDrawGlyphs")));
        if (b.proc == nullptr) {
            (void)UnloadFrameworkBundle(b.bundle);
            b.bundle = nullptr;
        }
        return b;
    }();
    return binding.proc;
}

uint16_t to_byte(int c)
{
    // c in 0..0x10000 (16.16); (c * 255 + 0x8000) / 0x10000.
    const int64_t v = (int64_t(std::clamp(c, 0, 0x10000)) * 255 + 0x8000) / 0x10000;
    return uint16_t(v);
}

void rgb_of(GfxColorSpace* space, GfxColor* colour, uint16_t out[3])
{
    GfxRGB rgb{0, 0, 0};
    if (space != nullptr) {
        space->getRGB(colour, &rgb);
    }
    out[0] = to_byte(rgb.r);
    out[1] = to_byte(rgb.g);
    out[2] = to_byte(rgb.b);
}

CFStringRef cf_name(const std::string& name)
{
    return CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingASCII);
}

bool installed(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    CFStringRef cf = cf_name(name);
    if (cf == nullptr) {
        return false;
    }
    CGFontRef font = CGFontCreateWithFontName(cf);
    CFRelease(cf);
    if (font == nullptr) {
        return false;
    }
    CGFontRelease(font);
    return true;
}

// The installed fonts that stand in for a composite font by its CMap; they number their glyphs
// by CID of the collection the CMap belongs to.
struct CMapFamily {
    const char* font;
    std::initializer_list<const char*> cmaps;
};
const CMapFamily kCMapFamilies[] = {
    {"HiraKakuPro-W3",
     {"Identity-H", "Identity-V", "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H",
      "90msp-RKSJ-V", "90pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H",
      "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H",
      "UniJIS-UCS2-HW-V"}},
    {"STHeiti",
     {"GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V",
      "UniGB-UCS2-H", "UniGB-UCS2-V"}},
    {"LiHei Pro",
     {"B5pc-H", "B5pc-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H",
      "CNS-EUC-V", "UniCNS-UCS2-H", "UniCNS-UCS2-V"}},
    {"AppleGothic",
     {"KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H",
      "KSCms-UHC-HW-V", "KSCpc-EUC-H", "UniKS-UCS2-H", "UniKS-UCS2-V"}},
};

std::string substitute_name(GfxFont* font)
{
    if (font->isCIDFont() && font->getEncodingName() != nullptr) {
        const char* cmap = font->getEncodingName()->getCString();
        for (const CMapFamily& family : kCMapFamilies) {
            for (const char* name : family.cmaps) {
                if (std::strcmp(cmap, name) == 0) {
                    // The glyph drawer maps this font's codes back to CIDs from now on.
                    font->setCMapSubstituted(1);
                    return family.font;
                }
            }
        }
    }
    const bool bold = font->isBold(), italic = font->isItalic();
    if (font->isSerif()) {
        if (font->isSymbolic()) return "HiraMinPro-W3";
        if (bold && italic) return "Times-BoldItalic";
        if (bold) return "Times-Bold";
        if (italic) return "Times-Italic";
        return "Times-Roman";
    }
    if (font->isSymbolic()) return "HiraKakuPro-W3";
    if (bold && italic) return "Helvetica-BoldOblique";
    if (bold) return "Helvetica-Bold";
    if (italic) return "Helvetica-Oblique";
    return "Helvetica";
}

bool name_from_eighth(const GString* name, const char* what)
{
    return name != nullptr && name->getLength() > 7 && std::strcmp(name->getCString() + 7, what) == 0;
}

// Appends a platform outline (text space of the glyph, already through the glyph matrix) to the
// state's path at the glyph origin (user space).
struct OutlineSink {
    GfxState* state;
    double x0, y0;   // the glyph origin, user space
    double a, b, c, d;   // glyph space to user space
    void Map(const CGPoint& p, double* x, double* y) const
    {
        *x = x0 + a * p.x + c * p.y;
        *y = y0 + b * p.x + d * p.y;
    }
};

void outline_element(void* info, const CGPathElement* e)
{
    auto* sink = static_cast<OutlineSink*>(info);
    GfxPath* path = sink->state->path;
    double x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    switch (e->type) {
    case kCGPathElementMoveToPoint:
        sink->Map(e->points[0], &x, &y);
        path->moveTo(x, y);
        break;
    case kCGPathElementAddLineToPoint:
        if (path->isCurPt()) {
            sink->Map(e->points[0], &x, &y);
            path->lineTo(x, y);
        }
        break;
    case kCGPathElementAddQuadCurveToPoint:
        if (path->isCurPt()) {
            sink->Map(e->points[0], &x1, &y1);
            sink->Map(e->points[1], &x, &y);
            path->curveTo(x1, y1, x1, y1, x, y);
        }
        break;
    case kCGPathElementAddCurveToPoint:
        if (path->isCurPt()) {
            sink->Map(e->points[0], &x1, &y1);
            sink->Map(e->points[1], &x2, &y2);
            sink->Map(e->points[2], &x, &y);
            path->curveTo(x1, y1, x2, y2, x, y);
        }
        break;
    case kCGPathElementCloseSubpath:
        if (path->isPath()) {
            path->close();
        }
        break;
    }
}

}  // namespace

DrawTextImage::DrawTextImage(GfxState* state, GfxFont* font, GString*, UnicodeMap*,
                             EmbeddedFont* embeddedFonts, FontCache* cache, int length,
                             unsigned pageNumber, int emphasisMode)
    : mState(state), mFont(font), mEmbeddedFonts(embeddedFonts), mCache(cache), mLength(length), mPageNumber(pageNumber),
      mEmphasis(emphasisMode)
{
    if (state == nullptr || font == nullptr) {
        return;
    }
    // Older systems draw through the graphics context; the linked call stands in for that road.
    mDrawGlyphs =
        UEnv::GetOSVersion() > kBoundDrawingVersion ? bound_draw_glyphs() : &CTFontDrawGlyphs;
    mWMode = font->getWMode();
    mEmbedded = font->hasEmbeddedProgram() && font->isProgramReadable() &&
                font->getType() != fontCIDType2RKSJ;
    if (mEmbedded && mEmbeddedFonts != nullptr) {
        EmbeddedFontUnit* unit = mEmbeddedFonts->lookupEmbeddedFont(font, pageNumber);
        if (unit != nullptr && unit->IsUsable() && unit->GetPlatformFont() != nullptr) {
            mUnit = unit;
            if (font->getType() == fontType1C && !font->isCIDFont()) {
                static_cast<EmbeddedFontUnitType1C*>(unit)->SetCodeToName(
                    static_cast<Gfx8BitFont*>(font)->getEncoding());
            }
        }
    }
    mRenderMode = state->render;
    if (font->getType() == fontCIDType2RKSJ || (mUnit != nullptr && mUnit->isBitMap())) {
        mRenderMode = 0;
    }
    SetupFontAndCG();
    // The clipping modes 5 and 6 paint as 1 and 2 do: a stroke in the stroke colour.
    const int paint = mRenderMode >= 4 && mRenderMode <= 6 ? mRenderMode - 4 : mRenderMode;
    if (paint == 1) {
        rgb_of(state->strokeColorSpace, &state->strokeColor, mColor);
    } else {
        rgb_of(state->fillColorSpace, &state->fillColor, mColor);
        if (paint == 2) {
            uint16_t stroke[3];
            rgb_of(state->strokeColorSpace, &state->strokeColor, stroke);
            mFillEqualsStroke = std::equal(stroke, stroke + 3, mColor) ? 1 : 0;
        }
    }
}

DrawTextImage::~DrawTextImage()
{
    if (mContext != nullptr) {
        CGContextEndPage(mContext);
        CGContextRelease(mContext);
    }
    if (mSpace != nullptr) {
        CGColorSpaceRelease(mSpace);
    }
    if (mGraphicsFont != nullptr) {
        CGFontRelease(mGraphicsFont);
    }
    if (mTextFont != nullptr) {
        CFRelease(mTextFont);
    }
    std::free(mGrey);
    std::free(mBitmap);
}

void DrawTextImage::ChooseFont()
{
    if (mUnit != nullptr) {
        mTextFont = CTFontCreateWithGraphicsFont(mUnit->GetPlatformFont(), 1.0, nullptr, nullptr);
        if (mTextFont != nullptr) {
            return;
        }
        mUnit = nullptr;
    }
    std::string chosen;
    if (mFont->getType() == fontCIDType2RKSJ) {
        chosen = name_from_eighth(mFont->getName(), "GothicBBB-Medium-83pv-RKSJ-H")
                     ? "HiraKakuPro-W3"
                     : "HiraMinPro-W3";
    } else {
        const GString* n = mFont->getName();
        const std::string whole = n != nullptr ? std::string(n->getCString(), size_t(n->getLength()))
                                               : std::string();
        const size_t plus = whole.rfind('+');
        const std::string tail = plus == std::string::npos ? whole : whole.substr(plus + 1);
        if (whole.size() <= 255 && installed(whole)) {
            chosen = whole;
        } else if (tail.size() <= 255 && installed(tail)) {
            chosen = tail;
        } else {
            chosen = substitute_name(mFont);
        }
    }
    CFStringRef cf = cf_name(chosen);
    if (cf == nullptr) {
        return;
    }
    // Size 1: the font size travels in the text matrix, so that 0 and negative sizes stay exact.
    mTextFont = CTFontCreateWithName(cf, 1.0, nullptr);
    CFRelease(cf);
}

void DrawTextImage::SetupFontAndCG()
{
    GfxFont* f = mFont;
    if (f->getType() == fontTrueType &&
        (name_from_eighth(f->getName(), "Ryumin-Light-83pv-RKSJ-H") ||
         name_from_eighth(f->getName(), "GothicBBB-Medium-83pv-RKSJ-H"))) {
        return;
    }
    mState->getFontTransMat(&mM11, &mM12, &mM21, &mM22);
    mNoCache = (mM11 >= 0 && mM11 == mM22 && mM12 == 0 && mM21 == 0 &&
                mState->horizScaling == 1.0) ? 0 : 1;
    double* bb = f->getFontBBox();
    double x0 = bb[0], y0 = bb[1], x1 = bb[2], y1 = bb[3];
    if (x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0) {
        double widest = f->getMaxWidth();
        if (!f->isCIDFont()) {
            widest = std::max(widest, static_cast<Gfx8BitFont*>(f)->getLargestWidth());
        }
        x1 = widest > 0 ? widest : 1.0;
        y0 = f->getDescent();
        y1 = f->getAscent();
    }
    // Both the box and the ascender/descender: fonts whose box is too small still fit.
    y0 = std::min(y0, f->getDescent());
    y1 = std::max(y1, f->getAscent());
    const double h = mState->horizScaling;
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    for (double x : {x0, x1}) {
        for (double y : {y0, y1}) {
            const double xd = x * h * mM11 + y * mM21, yd = x * h * mM12 + y * mM22;
            xmin = std::min(xmin, xd);
            xmax = std::max(xmax, xd);
            ymin = std::min(ymin, yd);
            ymax = std::max(ymax, yd);
        }
    }
    // Room for strokes and emphasis copies around the outline box.
    const double sx = std::hypot(mState->ctm[0], mState->ctm[1]);
    double pad = 2.0 + std::fabs(mState->lineWidth) * std::max(sx, 1e-9) + (mEmphasis != 0 ? 8 : 0);
    if (!std::isfinite(pad) || pad > 64) pad = 64;
    xmin = std::floor(xmin - pad);
    ymin = std::floor(ymin - pad);
    xmax = std::ceil(xmax + pad);
    ymax = std::ceil(ymax + pad);
    if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) ||
        !std::isfinite(ymax)) {
        return;
    }
    if (xmax - xmin > kLargestSide || ymax - ymin > kLargestSide) {
        // Too large for glyph bitmaps: every glyph of the string is painted as its outline.
        ChooseFont();
        SetOrigin();
        mOutlinesOnly = 1;
        mReady = mTextFont != nullptr ? 1 : 0;
        return;
    }
    const int32_t width = int32_t(xmax - xmin), height = int32_t(ymax - ymin);
    if (width <= 0 || height <= 0) {
        return;
    }
    mWidth = int16_t(width);
    mHeight = int16_t(height);
    mRowBytes = int16_t((width + 7) / 8);
    mXShift = -xmin;
    mYShift = -ymin;

    mGreyRowBytes = uint32_t((width + 7) / 8 * 8);
    ChooseFont();
    if (mTextFont != nullptr) {
        mGraphicsFont = CTFontCopyGraphicsFont(mTextFont, nullptr);
    }
    const double* c = mState->ctm;
    const double* tm = mState->textMat;
    const double fs = mState->fontSize;
    mFrameCTM = CGAffineTransformMake(c[0], c[1], c[2], c[3], mXShift, mYShift);
    mFrameText = CGAffineTransformMake(tm[0] * fs * h, tm[1] * fs * h, tm[2] * fs, tm[3] * fs, 0, 0);
    SetOrigin();

    mBitmap = static_cast<uint8_t*>(std::calloc(size_t(height) * size_t(mRowBytes) + 256, 1));
    mReady = mBitmap != nullptr && mTextFont != nullptr ? 1 : 0;
}

// The text origin: the current point, raised by the rise, through the CTM. A vertical glyph's
// own origin shift comes with its offset (the device subtracts it per glyph).
void DrawTextImage::SetOrigin()
{
    const double* tm = mState->textMat;
    const double ux = mState->curX + mState->rise * tm[2];
    const double uy = mState->curY + mState->rise * tm[3];
    double dx = 0, dy = 0;
    mState->transform(ux, uy, &dx, &dy);
    mOriginX = dx;
    mOriginY = mState->pageHeight - dy;
}

void DrawTextImage::SetData(CharCode code, Unicode* u, int uLen, const char*, double, double)
{
    mCode = code;
    mUnicode = u;
    mUnicodeCount = uLen;
}

CGGlyph DrawTextImage::GlyphFor() const
{
    if (mTextFont == nullptr) {
        return 0;
    }
    if (mUnit != nullptr) {
        return mUnit->GetIndex(mCode, mUnicode, mUnicodeCount);
    }
    if (!mFont->isCIDFont() && mCode < 256) {
        char** enc = static_cast<Gfx8BitFont*>(mFont)->getEncoding();
        if (enc != nullptr && enc[mCode] != nullptr) {
            CFStringRef name = CFStringCreateWithCString(nullptr, enc[mCode], kCFStringEncodingASCII);
            CGGlyph glyph = 0;
            if (mGraphicsFont != nullptr && name != nullptr) {
                glyph = CGFontGetGlyphWithGlyphName(mGraphicsFont, name);
            }
            if (name != nullptr) CFRelease(name);
            if (glyph != 0) {
                return glyph;
            }
        }
    }
    // A stand-in chosen by the CMap numbers its glyphs by CID, while the code already went
    // through the font's CID-to-glyph table: take the last CID of that glyph (0 when none).
    auto* cid = dynamic_cast<GfxCIDFont*>(mFont);
    if (cid != nullptr && mFont->getCMapSubstituted() &&
        !(mFont->getType() == fontCIDType0 && mUnicodeCount > 0)) {
        const uint16_t* table = cid->getCIDToGID();
        if (table == nullptr) {
            return mCode <= 0xFFFF ? CGGlyph(mCode) : 0;
        }
        for (int i = cid->getCIDToGIDLen() - 1; i >= 0; --i) {
            if (table[i] == mCode) {
                return i <= 0xFFFF ? CGGlyph(i) : 0;
            }
        }
        return 0;
    }
    if (mUnicodeCount > 0 && mUnicode != nullptr && mUnicode[0] <= 0xFFFF) {
        const UniChar ch = UniChar(mUnicode[0]);
        CGGlyph glyph = 0;
        if (CTFontGetGlyphsForCharacters(mTextFont, &ch, &glyph, 1)) {
            return glyph;
        }
        return 0;
    }
    // Composite fonts without a Unicode value: the substitutes number their glyphs by CID.
    if (mFont->isCIDFont() && mCode <= 0xFFFF) {
        return CGGlyph(mCode);
    }
    return 0;
}

CTFontRef DrawTextImage::LineFont(CGGlyph* glyph, CGPoint* at) const
{
    // The font the document names, after its subset prefix; the line finds a font that has the
    // character when that one lacks it.
    std::string name;
    if (const GString* n = mFont->getEmbeddedFontName(); n != nullptr) {
        name.assign(n->getCString(), size_t(n->getLength()));
        if (const size_t plus = name.find('+'); plus != std::string::npos) {
            name.erase(0, plus + 1);
        }
        name.resize(std::min<size_t>(name.size(), 255));
    }
    CFStringRef cfName = cf_name(name);
    CTFontRef named = cfName != nullptr ? CTFontCreateWithName(cfName, 1.0, nullptr) : nullptr;
    if (cfName != nullptr) CFRelease(cfName);
    if (named == nullptr) {
        return nullptr;
    }
    UniChar chars[2];
    CFIndex count = 1;
    const Unicode u = mUnicode[0];
    if (u > 0xFFFF && u <= 0x10FFFF) {
        chars[0] = UniChar(0xD800 + ((u - 0x10000) >> 10));
        chars[1] = UniChar(0xDC00 + ((u - 0x10000) & 0x3FF));
        count = 2;
    } else {
        chars[0] = UniChar(u <= 0xFFFF ? u : 0xFFFD);
    }
    CFStringRef text = CFStringCreateWithCharacters(nullptr, chars, count);
    const void* keys[] = {kCTFontAttributeName};
    const void* values[] = {named};
    CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, values, 1,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks);
    CFRelease(named);
    CFAttributedStringRef attributed = text != nullptr && attributes != nullptr
                                           ? CFAttributedStringCreate(nullptr, text, attributes)
                                           : nullptr;
    if (text != nullptr) CFRelease(text);
    if (attributes != nullptr) CFRelease(attributes);
    CTLineRef line = attributed != nullptr ? CTLineCreateWithAttributedString(attributed) : nullptr;
    if (attributed != nullptr) CFRelease(attributed);
    if (line == nullptr) {
        return nullptr;
    }
    CTFontRef result = nullptr;
    CFArrayRef runs = CTLineGetGlyphRuns(line);
    if (runs != nullptr && CFArrayGetCount(runs) > 0) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, 0));
        if (CTRunGetGlyphCount(run) > 0) {
            CTRunGetGlyphs(run, CFRangeMake(0, 1), glyph);
            CTRunGetPositions(run, CFRangeMake(0, 1), at);
            auto runFont = static_cast<CTFontRef>(
                CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
            // Drawn in the installed font the line chose, found again by its PostScript name.
            CFStringRef ps = runFont != nullptr ? CTFontCopyPostScriptName(runFont) : nullptr;
            if (ps != nullptr) {
                result = CTFontCreateWithName(ps, 1.0, nullptr);
                CFRelease(ps);
            }
        }
    }
    CFRelease(line);
    return result;
}

void DrawTextImage::PackFrame(uint8_t* grey, uint32_t greyRowBytes, int32_t width,
                              int32_t height, int32_t rowBytes, uint8_t* bitmap) noexcept
{
    if (width <= 0 || rowBytes <= 0 || (width + 7) / 8 > rowBytes) {
        return;
    }
    // Bits of the last byte that lie inside the width.
    const int32_t used = (width + 7) / 8;
    const uint8_t lastMask = uint8_t(0xFF00u >> (width - (used - 1) * 8));
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* g = grey + size_t(r) * greyRowBytes;
        uint8_t* out = bitmap + size_t(r) * size_t(rowBytes);
        int32_t j = 0;
#if defined(__SSE2__)
        // Sixteen grey bytes a step: the mask of non-zero bytes, each half reversed to put the
        // first byte on top.
        for (; j + 2 <= used; j += 2) {
            auto* at = reinterpret_cast<__m128i*>(g + j * 8);
            const __m128i v = _mm_loadu_si128(at);
            const unsigned set =
                ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
            if (set != 0) {
                _mm_storeu_si128(at, _mm_setzero_si128());
            }
            out[j] = kReversed[set & 0xFF];
            out[j + 1] = kReversed[set >> 8];
        }
#endif
        for (; j < used; ++j) {
            out[j] = take_eight(g + j * 8);
        }
        out[used - 1] &= lastMask;
        std::memset(out + used, 0, size_t(rowBytes - used));
    }
}

void DrawTextImage::Pack()
{
    PackFrame(mGrey, mGreyRowBytes, mWidth, mHeight, mRowBytes, mBitmap);
    // Packing reads, and so clears, every byte of a row the size of the frame's rows.
    mGreyClear = mWidth > 0 && mGreyRowBytes == uint32_t(mWidth + 7) / 8 * 8;
}

// The grey frame and its context, made when the string first draws a glyph: a string whose
// glyphs are all cached or kept needs neither.
bool DrawTextImage::OpenFrame()
{
    if (mContext != nullptr) {
        return true;
    }
    if (mFrameFailed) {
        return false;
    }
    mFrameFailed = true;
    mGrey = static_cast<uint8_t*>(std::calloc(size_t(mGreyRowBytes) * size_t(mHeight), 1));
    mSpace = CGColorSpaceCreateDeviceGray();
    if (mGrey == nullptr || mSpace == nullptr) {
        return false;
    }
    mContext = CGBitmapContextCreate(mGrey, size_t(mWidth), size_t(mHeight), 8, mGreyRowBytes,
                                     mSpace, kCGImageAlphaNone);
    if (mContext == nullptr) {
        return false;
    }
    const CGRect box = CGRectMake(0, 0, mWidth, mHeight);
    CGContextBeginPage(mContext, &box);
    CGContextSetShouldAntialias(mContext, false);
    CGContextConcatCTM(mContext, mFrameCTM);
    CGContextSetTextMatrix(mContext, mFrameText);
    CGContextSetGrayFillColor(mContext, 1.0, 1.0);
    mGreyClear = true;
    mFrameFailed = false;
    return true;
}

void DrawTextImage::Draw(int mode)
{
    if (!OpenFrame()) {
        // No frame to draw in: the glyph comes out blank.
        std::memset(mBitmap, 0, size_t(mHeight) * size_t(mRowBytes));
        return;
    }
    // Packing clears the frame: one pass over it a glyph, not two.
    if (!mGreyClear) {
        std::memset(mGrey, 0, size_t(mGreyRowBytes) * size_t(mHeight));
    }
    mGreyClear = false;
    CGGlyph glyph = 0;
    CGPoint at{0, 0};
    CTFontRef lineFont = nullptr;
    if (mFont->isCIDFont() && mFont->getType() == fontCIDType0 && mUnicodeCount > 0 &&
        mUnicode != nullptr) {
        lineFont = LineFont(&glyph, &at);
    }
    CTFontRef drawFont = lineFont != nullptr ? lineFont : mTextFont;
    if (lineFont == nullptr) {
        glyph = GlyphFor();
    }
    const bool space = mUnicodeCount > 0 && mUnicode != nullptr && mUnicode[0] == 32;
    if (mDrawGlyphs != nullptr && lineFont == nullptr && !FitsFrame(drawFont, glyph)) {
        mOverflow = 1;   // cut by the frame: painted as its outline instead
        return;
    }
    if (mDrawGlyphs != nullptr && !(glyph == 0 && (space || mCode == 32))) {
        if (mode == 1 || (mode == 2 && mFillEqualsStroke)) {
            CGContextSetLineWidth(mContext, mState->lineWidth);
            CGContextSetLineJoin(mContext, CGLineJoin(std::clamp(mState->lineJoin, 0, 2)));
            CGContextSetLineCap(mContext, CGLineCap(std::clamp(mState->lineCap, 0, 2)));
            CGContextSetMiterLimit(mContext, mState->miterLimit);
            CGContextSetLineDash(mContext, mState->lineDashStart, mState->lineDash,
                                 mState->lineDash != nullptr && mState->lineDashLength > 0
                                     ? size_t(mState->lineDashLength)
                                     : 0);
            CGContextSetGrayStrokeColor(mContext, 1.0, 1.0);
            CGContextSetTextDrawingMode(mContext, mode == 1 ? kCGTextStroke : kCGTextFillStroke);
        } else {
            CGContextSetTextDrawingMode(mContext, kCGTextFill);
        }
        CGContextSetGrayFillColor(mContext, 1.0, 1.0);
        mDrawGlyphs(drawFont, &glyph, &at, 1, mContext);
        // Emphasis: copies one or two device pixels left and down (600 dpi), as a union.
        const double s = std::hypot(mState->ctm[0], mState->ctm[1]);
        if (mEmphasis != 0 && s != 0) {
            const double d = double(mResolution / 300) / s;
            const double offsets[3][2] = {{-d, 0}, {-d, -d}, {0, -d}};
            const int copies = mEmphasis == 1 ? 1 : 3;
            for (int i = 0; i < copies && d != 0; ++i) {
                CGContextSaveGState(mContext);
                CGContextTranslateCTM(mContext, offsets[i][0], offsets[i][1]);
                mDrawGlyphs(drawFont, &glyph, &at, 1, mContext);
                CGContextRestoreGState(mContext);
            }
        }
    }
    if (lineFont != nullptr) {
        CFRelease(lineFont);
    }
    Pack();
}

void DrawTextImage::AddOutline(CGGlyph glyph)
{
    if (mTextFont == nullptr || mState->path == nullptr) {
        return;
    }
    CGPathRef path = CTFontCreatePathForGlyph(mTextFont, glyph, nullptr);
    if (path == nullptr) {
        return;
    }
    // Each glyph at its own origin: the string's start plus this character's displacement.
    const double* tm = mState->textMat;
    const double fs = mState->fontSize, h = mState->horizScaling;
    const double tx = mXOff * fs * h, ty = mYOff * fs + mState->rise;
    OutlineSink sink{mState,
                     mState->curX + tx * tm[0] + ty * tm[2],
                     mState->curY + tx * tm[1] + ty * tm[3],
                     tm[0] * fs * h, tm[1] * fs * h, tm[2] * fs, tm[3] * fs};
    CGPathApply(path, &sink, outline_element);
    CGPathRelease(path);
}

// Whether the glyph's outline box, where the frame's transformation puts it, lies inside the
// frame; a font box smaller than its glyphs would cut them.
bool DrawTextImage::FitsFrame(CTFontRef font, CGGlyph glyph) const
{
    const CGRect r =
        CTFontGetBoundingRectsForGlyphs(font, kCTFontOrientationDefault, &glyph, nullptr, 1);
    if (r.size.width <= 0 || r.size.height <= 0) {
        return true;
    }
    const double h = mState->horizScaling;
    for (double x : {double(r.origin.x), double(r.origin.x + r.size.width)}) {
        for (double y : {double(r.origin.y), double(r.origin.y + r.size.height)}) {
            const double xd = x * h * mM11 + y * mM21 + mXShift;
            const double yd = x * h * mM12 + y * mM22 + mYShift;
            if (xd < 0 || yd < 0 || xd > mWidth || yd > mHeight) {
                return false;
            }
        }
    }
    return true;
}

bool DrawTextImage::MemoKey(GlyphMemo::Key* key) const
{
    if (mBitmap == nullptr || mWidth <= 0 || mHeight <= 0) {
        return false;
    }
    const GString* tag = mFont->getTag();
    const GString* name = mFont->getName();
    key->font.clear();
    if (tag != nullptr) {
        key->font.append(tag->getCString(), size_t(tag->getLength()));
    }
    key->font.push_back('\0');
    if (name != nullptr) {
        key->font.append(name->getCString(), size_t(name->getLength()));
    }
    key->identity = mFont->getFontDictIdentity();
    key->unit = mUnit;
    key->code = uint32_t(mCode);
    key->unicode = mUnicodeCount > 0 && mUnicode != nullptr ? uint32_t(mUnicode[0]) : 0xFFFFFFFFu;
    key->emphasis = mEmphasis;
    key->width = mWidth;
    key->height = mHeight;
    key->resolution = mResolution;
    const double* c = mState->ctm;
    const double* tm = mState->textMat;
    const double fs = mState->fontSize, h = mState->horizScaling;
    const double draw[10] = {c[0], c[1], c[2], c[3], tm[0] * fs * h, tm[1] * fs * h,
                             tm[2] * fs, tm[3] * fs, mXShift, mYShift};
    std::memcpy(key->draw, draw, sizeof draw);
    return true;
}

void DrawTextImage::MakeFontImageData(int mode)
{
    if (mReady == 0) {
        return;
    }
    mNewlyCached = 0;
    mCacheUnit = nullptr;
    mHorizontalShift = 0;
    mOverflow = 0;
    if (mOutlinesOnly) {
        if (mode >= 4) {
            AddOutline(GlyphFor());
        }
        mOverflow = mode == 7 || (mode & 8) != 0 ? 0 : 1;
        return;
    }
    const void* identity = mFont->getFontDictIdentity();
    if (mCache != nullptr) {
        FontCacheUnit* hit = mCache->Lookup(mFont->getTag(), mFont->getName(), int(mCode), mWidth,
                                            mHeight, mode, mNoCache, identity, mM11);
        if (hit != nullptr) {
            mCacheUnit = hit;
            return;
        }
    }
    if (mode >= 4) {
        AddOutline(GlyphFor());
        if (mode == 7 || (mode & 8) != 0) {
            return;
        }
        mode -= 4;
    }
    // A glyph the full cache refuses is drawn once and then copied from the filter's memo.
    GlyphMemo::Key key;
    const bool memo = mCache != nullptr && mNoCache == 0 && mode == 0 &&
                      mCache->Refuses(mWidth, mHeight, mode, mNoCache) && MemoKey(&key);
    const size_t bytes = size_t(mHeight) * size_t(mRowBytes);
    const uint8_t* kept = memo ? mCache->mMemo.Find(key) : nullptr;
    if (kept != nullptr) {
        std::memcpy(mBitmap, kept, bytes);
    } else {
        Draw(mode);
        if (mOverflow) {
            return;
        }
        if (memo) {
            mCache->mMemo.Keep(key, mBitmap, bytes);
        }
    }
    if (mCache != nullptr) {
        FontCacheUnit* unit = mCache->Add(mFont->getTag(), mFont->getName(), int(mCode), mWidth,
                                          mHeight, mode, mNoCache,
                                          uint64_t(mGreyRowBytes) * uint64_t(mHeight), mBitmap,
                                          mHorizontalShift, identity, mM11);
        if (unit != nullptr) {
            mCacheUnit = unit;
            mNewlyCached = 1;
        }
    }
}

int DrawTextImage::GetXPosition(double x, double y) const
{
    const double h = mState->horizScaling;
    const double v = x * h * mM11 + y * mM21 - mXShift + mHorizontalShift + mOriginX + 0.5;
    return int(std::floor(std::clamp(v, -1e9, 1e9)));
}

int DrawTextImage::GetYPosition(double x, double y) const
{
    const double h = mState->horizScaling;
    const double v = mOriginY - (mHeight + (x * h * mM12 + y * mM22) - mYShift) + 0.5;
    return int(std::floor(std::clamp(v, -1e9, 1e9)));
}

uint32_t DrawTextImage::GetStrokeRGB()
{
    rgb_of(mState->strokeColorSpace, &mState->strokeColor, mStrokeColor);
    return uint32_t(mStrokeColor[0]) << 16 | uint32_t(mStrokeColor[1]) << 8 | mStrokeColor[2];
}

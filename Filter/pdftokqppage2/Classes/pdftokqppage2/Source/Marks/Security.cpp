// The placed text stamp: font choice, size fitting to the stamp's text width, centring, the turn
// about the stamp's centre, and its rectangle frame and circle.
#include "Security.h"

#include "CAltKVParams.h"
#include "CPTKPDataManager.h"
#include "CPTKPResolution.h"

#include <CoreText/CoreText.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A positive d shrinks the rectangle by d on each side and a negative one grows it: a width of 100
// with d = -2 becomes 104, starting 2 further left.
CGRect inset(CGRect r, double d)
{
    return CGRectMake(r.origin.x + d, r.origin.y + d, r.size.width - 2 * d, r.size.height - 2 * d);
}
double mid_x(CGRect r) { return r.origin.x + r.size.width / 2; }
double mid_y(CGRect r) { return r.origin.y + r.size.height / 2; }
double max_x(CGRect r) { return r.origin.x + r.size.width; }
double max_y(CGRect r) { return r.origin.y + r.size.height; }
// A size search that no text width reaches stops here.
constexpr double kMaxFontSize = 4096;

// The caller owns the returned font and must release it. Null comes back when the name is not
// valid UTF-8. Core Text substitutes its best match for a name it does not know, so a font in hand
// does not prove that the named one is installed.
CTFontRef make_font(const char* name, double size)
{
    CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    if (n == nullptr) {
        return nullptr;
    }
    CTFontRef font = CTFontCreateWithName(n, size, nullptr);
    CFRelease(n);
    return font;
}

// Measuring and drawing both build their line here, so the same name and size give the same glyph
// run in both. Only those two fields of info are read. The caller releases the line; null means
// that some step failed.
CTLineRef make_line(CFStringRef text, const DrawFontInfo& info)
{
    CTFontRef font = make_font(info.fontName, info.fontSize);
    if (font == nullptr) {
        return nullptr;
    }
    const void* keys[] = {kCTFontAttributeName};
    const void* values[] = {font};
    CFDictionaryRef attributes =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains its values through the callbacks given above, so our reference can go
    // before the result is checked; the early return then leaks nothing.
    CFRelease(font);
    if (attributes == nullptr) {
        return nullptr;
    }
    CFAttributedStringRef attributed =
        CFAttributedStringCreate(kCFAllocatorDefault, text, attributes);
    CFRelease(attributes);
    if (attributed == nullptr) {
        return nullptr;
    }
    CTLineRef line = CTLineCreateWithAttributedString(attributed);
    CFRelease(attributed);
    return line;
}

// An ellipse of four cubic pieces; the reversed one runs the other way round, so that the two
// together fill a ring under the non-zero rule.
void add_ellipse(CGMutablePathRef path, CGRect r, bool reversed)
{
    // The usual control point distance for drawing a quarter circle as one cubic curve, as a
    // fraction of the radius.
    const double k = 0.5522847498;
    const double cx = mid_x(r), cy = mid_y(r);
    // Negating ry mirrors the order of the points about the horizontal axis. Both directions start
    // at the right-hand point, but the reversed one goes to cy - |ry| first, which turns its
    // winding round.
    const double rx = r.size.width / 2, ry = r.size.height / 2 * (reversed ? -1 : 1);
    CGPathMoveToPoint(path, nullptr, cx + rx, cy);
    CGPathAddCurveToPoint(path, nullptr, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    CGPathAddCurveToPoint(path, nullptr, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    CGPathAddCurveToPoint(path, nullptr, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    CGPathAddCurveToPoint(path, nullptr, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    CGPathCloseSubpath(path);
}

// A stroke of width m along the rectangle, as the ring between its outer and inner edges.
void stroke_rect(CGContextRef context, CGRect r, double m)
{
    // Half of m lies outside r and half inside. The two horizontal bars span the full outer width
    // and the two upright ones just the inner height, so no corner is painted twice. For a 100 by
    // 40 rectangle and m = 2 that is two bars of 102 by 2 and two of 2 by 38.
    const double h = m / 2;
    const CGRect outer = inset(r, -h), inner = inset(r, h);
    CGContextFillRect(context, CGRectMake(outer.origin.x, outer.origin.y, outer.size.width, m));
    CGContextFillRect(context, CGRectMake(outer.origin.x, max_y(outer) - m,
                                          outer.size.width, m));
    CGContextFillRect(context, CGRectMake(outer.origin.x, inner.origin.y, m, inner.size.height));
    CGContextFillRect(context, CGRectMake(max_x(outer) - m, inner.origin.y, m,
                                          inner.size.height));
}

// The band is centred on the ellipse that touches r: for a circle of diameter 100 and m = 2 it
// fills the space between diameters 102 and 98.
void stroke_ellipse(CGContextRef context, CGRect r, double m)
{
    CGMutablePathRef path = CGPathCreateMutable();
    if (path == nullptr) {
        return;
    }
    add_ellipse(path, inset(r, -m / 2), false);
    add_ellipse(path, inset(r, m / 2), true);
    CGContextFillPathWithPath(context, path);
    CGPathRelease(path);
}

}  // namespace

Security::Security()
{
    // A library that cannot be bound leaves tiled stamps undrawn; placed ones need only the
    // text engine.
    (void)mFramework.OnInitialize();
}

// Links the nodes into the list that setTilingSecurityInfo walks and fills. The links point into
// this same object, so a memberwise copy would still lead to the nodes of the original. Clearing
// first also ends the list at the third node and gives text copied into the record its terminating
// NUL.
SecurityMarkRecord::SecurityMarkRecord()
{
    std::memset(&info, 0, sizeof info);
    std::memset(nodes, 0, sizeof nodes);
    nodes[0].next = &nodes[1];
    nodes[1].next = &nodes[2];
    info.strings = &nodes[0];
}

// Fills the library's record from the mark settings: the stamp when trust is 0, the trust text
// otherwise. The caller must have linked info->strings beforehand, since this method fills nodes
// but makes none. Without settings the record is left as it was; drawTiledStamp notices that by
// its empty drawRect.
void Security::setTilingSecurityInfo(_TilingSecurityInfo* info, int trust) const
{
    CAltKVParams* p = globalAltKVParams;
    if (info == nullptr || p == nullptr) {
        return;
    }
    // Turns units of 1/72 inch into device pixels: at a resolution of 600 the factor is 8.33, so a
    // length of 36 becomes 300.
    const double scale = double(float(p->getResolution())) / 72;
    auto dots = [scale](CGRect r) {
        return KVTMRect{r.origin.x * scale, r.origin.y * scale, r.size.width * scale,
                        r.size.height * scale};
    };
    const char* lines[3] = {};
    int count = 0;
    info->markKind = 7;
    info->imageRect = KVTMRect{};
    info->offsetX = info->offsetY = 0;
    info->alternateLines = 0;
    info->stringEncoding = kCFStringEncodingUTF8;
    if (trust == 0) {
        info->arrangement = int16_t(p->getPDEstampMarkPosition());
        info->drawRect = dots(p->getPDEstampMarkRect());
        const int angle = p->getPDEstampRotateAngle();
        const bool tiled = info->arrangement != 0;
        // A placed stamp gets the opposite turn, a tiled one the angle as set. An angle of 90
        // becomes 270; -30 gives 390, which is brought back to 30.
        int placed = 360 - angle;
        if (placed > 360) {
            placed -= 360;
        }
        info->angle = float(tiled ? angle : placed);
        info->alpha = float(p->getPDEstampDensity() / 100.0);
        info->colorCode = int16_t(p->getPDEstampColor());
        info->lineSpace = float(p->getPDEstampMarkBetweenLine() * scale);
        p->getPDEstampMarkFontName(info->fontName, sizeof info->fontName);
        const int size = p->getPDEstampMarkFontSize();
        // The tiled size is in pixels, like the rectangle and line space around it; the placed
        // size stays in the unit of the setting.
        info->fontSize = float(tiled ? size * scale : size);
        // The style is a set of bits, decoded in the same way by setUserStampInfo: 0x85, for
        // example, means bold, underlined and boxed.
        const int style = p->getPDEstampMarkStyle();
        info->bold = (style & 1) != 0;
        info->italic = (style & 2) != 0;
        info->underline = (style & 4) != 0;
        info->boxed = (style & 0x80) != 0;
        info->circled = (style & 0x100) != 0;
        count = 1;
        lines[0] = p->getPDESecuInfStampMarkName1Ptr();
    } else {
        info->arrangement = int16_t(p->getPDEtrustMarkArrange());
        // Arrangement 2 draws into a square tile at the origin instead of the paper rectangle. Its
        // side comes from the size code and is not scaled by the resolution; a code other than 1
        // or 3 gives 3072.
        if (info->arrangement == 2) {
            const int code = p->getPDEtrustMarkSize();
            const double side = code == 1 ? 2048 : code == 3 ? 4096 : 3072;
            info->drawRect = KVTMRect{0, 0, side, side};
        } else {
            info->drawRect = dots(p->getPDESecuInfTrustMarkPaperRect());
        }
        info->angle = float(p->getPDESecuInfTrustMarkAngle());
        info->alpha = float(p->getPDESecuInfTrustMarkAlpha());
        info->colorCode = int16_t(p->getPDESecuInfTrustMarkColor());
        info->lineSpace = float(p->getPDESecuInfTrustMarkStrBlank() * scale);
        // The last byte of fontName is not written here, so the terminator of a long name depends
        // on the caller having cleared the record.
        std::strncpy(info->fontName, p->getPDESecuInfFontNamePtr(), sizeof info->fontName - 1);
        info->fontSize = float(p->getPDESecuInfTrustMarkFontSize() * scale);
        // Of the style bits, trust text takes underline alone; the other four are cleared
        // explicitly.
        info->bold = info->italic = info->boxed = info->circled = 0;
        info->underline = (p->getPDESecuInfTrustMarkStyle() & 4) != 0;
        count = p->getPDESecuInfTrustStringCount();
        // Each name is fetched just when the count covers it. Entries beyond the count stay null
        // and are not reached by the loop below.
        if (count > 0) lines[0] = p->getPDESecuInfTrustMarkName1Ptr();
        if (count > 1) lines[1] = p->getPDESecuInfTrustMarkName2Ptr();
        if (count > 2) lines[2] = p->getPDESecuInfTrustMarkName3Ptr();
    }
    info->tileRect = info->drawRect;
    // With fewer than three texts the spare nodes stay linked, so this count, not the end of the
    // list, tells how many are filled.
    info->stringCount = uint16_t(count);
    MarkStringNode* node = info->strings;
    for (int i = 0; i < count && node != nullptr; ++i, node = node->next) {
        node->kind = trust == 0 ? 23 : 2;
        const size_t n = std::min<size_t>(std::strlen(lines[i]), 255);
        std::memset(node->text, 0, sizeof node->text);
        std::memcpy(node->text, lines[i], n);
        // Cutting the list after the third node also ends this loop, because its step reads
        // node->next. That keeps i within lines even if the count were above 3.
        if (i == 2) {
            node->next = nullptr;
        }
    }
}

// Reads the settings without checking them, so globalAltKVParams must be set; drawWaterMark tests
// it before calling. The clearing below provides the terminator for the bounded text copy.
void Security::setUserStampInfo(_UserStampInfo* info)
{
    CAltKVParams* p = globalAltKVParams;
    std::memset(info, 0, sizeof *info);
    info->kind = 23;
    const char* text = p->getPDESecuInfStampMarkName1Ptr();
    std::strncpy(info->text, text, sizeof info->text - 1);
    info->angle = int16_t(p->getPDEstampRotateAngle());
    info->density = int16_t(p->getPDEstampDensity());
    info->colour = int16_t(p->getPDEstampColor());
    info->type = 8;
    info->rect = p->getPDEstampMarkRect();
    p->getPDEstampMarkFontName(info->fontName, sizeof info->fontName);
    info->fontSize = float(p->getPDEstampMarkFontSize());
    const int style = p->getPDEstampMarkStyle();
    info->bold = (style & 1) != 0;
    info->italic = (style & 2) != 0;
    info->underline = (style & 4) != 0;
    info->frame = (style & 0x80) != 0;
    info->circle = (style & 0x100) != 0;
}

// Writes an opaque colour and returns the density separately, so a caller that wants transparency
// has to apply it itself.
int Security::colorSelect(double rgba[4]) const
{
    static constexpr double kColours[8][3] = {
        {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {1, 1, 0}};
    const int code = globalAltKVParams->getPDEstampColor();
    // A code outside 1 to 7 takes entry 6, red. Code 0 goes that way too, so entry 0 is not read.
    const double* c = kColours[code >= 1 && code <= 7 ? code : 6];
    rgba[0] = c[0];
    rgba[1] = c[1];
    rgba[2] = c[2];
    rgba[3] = 1;
    return globalAltKVParams->getPDEstampDensity();
}

// Maps a distance through the matrix after taking out a quarter or half turn, so that it comes out
// along the unturned axes. With (0, 2, -2, 0) the turned matrix is (2, 0, 0, 2), and the distance
// (3, 1) becomes (6, 2).
void Security::transformDelta(const double ctm[4], double dx, double dy, double* x, double* y)
{
    const double a = ctm[0], b = ctm[1], c = ctm[2], d = ctm[3];
    // Starts as a plain copy, which is what applies when no turn is recognised. The comparisons
    // are exact, so a skewed matrix, or a mirrored one such as (2, 0, 0, -2), is used as it
    // stands.
    double m[4] = {a, b, c, d};
    const bool upright = d == a && b == 0 && c == 0;
    const bool sideways = std::fabs(b) == std::fabs(c) && a == 0 && d == 0;
    // Concatenation with the opposite quarter or half turn: (t) x (a b c d).
    auto turn = [&](double ta, double tb, double tc, double td) {
        m[0] = ta * a + tb * c;
        m[1] = ta * b + tb * d;
        m[2] = tc * a + td * c;
        m[3] = tc * b + td * d;
    };
    if (!(upright && a > 0)) {
        if (sideways && b > 0) {
            turn(0, -1, 1, 0);
        } else if (upright && a < 0) {
            turn(-1, 0, 0, -1);
        } else if (sideways && b < 0) {
            turn(0, 1, -1, 0);
        }
    }
    *x = dx * m[0] + dy * m[2];
    *y = dx * m[1] + dy * m[3];
}

// Draws the stamp, placed or tiled, into the drawing rectangle. The context's state is saved
// around the work, so the caller's matrix and colours come back unchanged.
void Security::drawWaterMark(CGContextRef context, CGRect target, CGRect drawing)
{
    (void)target;
    if (context == nullptr || globalAltKVParams == nullptr) {
        return;
    }
    _UserStampInfo info;
    setUserStampInfo(&info);
    if (info.type != 8) {
        return;
    }
    CGContextSaveGState(context);
    // The only turn passed here is 0: the turn reduces to centring in a box one unit larger.
    const double w = drawing.size.width, h = drawing.size.height;
    // Shifts by half the slack of a box whose side is the rounded-up size plus 1: a width of 100.4
    // gives (102 - 100.4) / 2 = 0.8, a width of 100 gives 0.5.
    CGContextTranslateCTM(context, (std::ceil(w) + 1 - w) / 2, (std::ceil(h) + 1 - h) / 2);
    // From here the rectangle's corner is the origin, so both drawing methods use only the size of
    // drawing; adding its origin again would shift the stamp twice.
    CGContextTranslateCTM(context, drawing.origin.x, drawing.origin.y);
    if (globalAltKVParams->getPDEstampMarkPosition() == 0) {
        drawTextStampmark(context, info, drawing);
    } else {
        drawTiledStamp(context, drawing);
    }
    CGContextRestoreGState(context);
}

void Security::drawTiledStamp(CGContextRef context, CGRect drawing)
{
    SecurityMarkRecord record;
    setTilingSecurityInfo(&record.info, 0);
    const KVTMRect& area = record.info.drawRect;
    // The size test also guards the divisions below, and it catches a record that
    // setTilingSecurityInfo left cleared.
    if (!mFramework.IsBound() || !(area.width > 0 && area.height > 0)) {
        return;
    }
    // Opaque rows: the device applies the stamp density when it places the bitmap.
    record.info.alpha = 1;
    CGContextSaveGState(context);
    // The record is laid out in device pixels, while drawing may have another size. An area 4000
    // wide drawn into 1000 is scaled by 0.25, each axis on its own.
    CGContextScaleCTM(context, drawing.size.width / area.width, drawing.size.height / area.height);
    mFramework.drawTilingStampMark(context, &record.info);
    CGContextRestoreGState(context);
}

// Tells whether the font has glyphs for the whole text. Empty text and a font that cannot be made
// count as covered, which ends the caller's search for a fallback at that name.
bool Security::isStringMemberWithFont(CFStringRef text, const char* fontName, double size)
{
    const CFIndex n = text != nullptr ? CFStringGetLength(text) : 0;
    if (n == 0) {
        return true;
    }
    CTFontRef font = make_font(fontName, size);
    if (font == nullptr) {
        return true;
    }
    std::vector<UniChar> units(static_cast<size_t>(n));
    CFStringGetCharacters(text, CFRangeMake(0, n), units.data());
    std::vector<CGGlyph> glyphs(static_cast<size_t>(n));
    const bool covered = CTFontGetGlyphsForCharacters(font, units.data(), glyphs.data(), n);
    CFRelease(font);
    return covered;
}

// Measures the text as one line: the rectangle is relative to the text position, with room for an
// underline added to its height. The point, which may be null, receives a correction for vertical
// centring. On a failed line the rectangle is cleared and -1 returned.
int Security::getStringFrameRectAtCTFont(CGContextRef context, CFStringRef text,
                                         const DrawFontInfo* font, CFStringEncoding,
                                         CGRect* rect, CGPoint* point) const
{
    if (text == nullptr || font == nullptr || rect == nullptr) {
        return -1;
    }
    CTLineRef line = make_line(text, *font);
    if (line == nullptr) {
        *rect = CGRect{};
        return -1;
    }
    CGContextSaveGState(context);
    // The image bounds are reported relative to the context's text position, so it has to be set
    // before measuring. The size search leaves x and y at 0, which makes the origin an offset from
    // the baseline.
    CGContextSetTextPosition(context, font->x, font->y);
    CGFloat ascent = 0, descent = 0;
    const double typographic = CTLineGetTypographicBounds(line, &ascent, &descent, nullptr);
    CGRect bounds = CFArrayGetCount(CTLineGetGlyphRuns(line)) > 0
                        ? CTLineGetImageBounds(line, context)
                        : CGRect{};
    // A null rectangle has infinite coordinates; they would spoil the size search and the
    // centring, so it is replaced by an empty one.
    if (!std::isfinite(bounds.origin.x) || !std::isfinite(bounds.size.width)) {
        bounds = CGRect{};
    }
    // The advance width can exceed the inked width, and the larger counts: ink 95 and advance 100
    // give 100. Text without ink keeps width 0.
    const double width = std::max<double>(bounds.size.width, bounds.size.width > 0 ? typographic : 0);
    *rect = CGRectMake(bounds.origin.x, bounds.origin.y, width, bounds.size.height);
    if (CTFontRef f = make_font(font->fontName, font->fontSize)) {
        rect->size.height += std::fabs(CTFontGetUnderlinePosition(f)) +
                             CTFontGetUnderlineThickness(f);
        CFRelease(f);
    }
    if (point != nullptr) {
        point->x = rect->origin.x;
        // Half the difference between the box height and the font's ascent plus descent, taken as
        // negative: a height of 70 against 80 + 20 gives -15.
        point->y = -std::fabs(rect->size.height - (ascent + descent)) / 2;
    }
    CGContextRestoreGState(context);
    CFRelease(line);
    return 0;
}

int Security::drawStringAtCTFont(CGContextRef context, CFStringRef text, const DrawFontInfo* font,
                                 CFStringEncoding) const
{
    if (text == nullptr || font == nullptr) {
        return -1;
    }
    CTLineRef line = make_line(text, *font);
    if (line == nullptr) {
        return -1;
    }
    double x = font->x;
    // With centring on, x is the left edge of a field flushWidth wide: a text of 260 in a field of
    // 300 moves right by 20. Text wider than the field starts at x itself.
    if (font->centered == 1 && font->flushWidth != 0) {
        const double width = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
        x += std::max(0.0, (double(font->flushWidth) - width) / 2);
    }
    CGContextSaveGState(context);
    CGContextSetRGBFillColor(context, font->red, font->green, font->blue, font->alpha);
    CGContextSetTextPosition(context, x, font->y);
    CTLineDraw(line, context);
    CGContextRestoreGState(context);
    CFRelease(line);
    return 0;
}

// Draws one stamp centred in drawing, whose corner must already be the context's origin. It picks
// a font that covers the text, finds the largest size that fits, places the baseline, then turns
// the context and draws the text and its borders.
void Security::drawTextStampmark(CGContextRef context, const _UserStampInfo& info,
                                 CGRect drawing)
{
    CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, info.text,
                                                 kCFStringEncodingUTF8);
    if (text == nullptr) {
        return;
    }
    if (CFStringGetLength(text) == 0) {
        CFRelease(text);
        return;
    }
    DrawFontInfo font;
    std::memset(&font, 0, sizeof font);
    const char* name = info.fontName;
    // The first font that covers the text wins. Each miss sets the name to the last resort, so
    // after three misses that one is used without a test.
    for (const char* fallback : {info.fontName, "HiraKakuPro-W3", "AppleGothic"}) {
        if (isStringMemberWithFont(text, fallback, info.fontSize)) {
            name = fallback;
            break;
        }
        name = "LiGothicMed";
    }
    std::strncpy(font.fontName, name, sizeof font.fontName - 1);
    font.angle = info.angle;
    font.centered = 1;
    font.underline = info.underline;
    font.bold = info.bold;
    font.italic = info.italic;
    double rgba[4];
    (void)colorSelect(rgba);
    font.red = float(rgba[0]);
    font.green = float(rgba[1]);
    font.blue = float(rgba[2]);
    font.alpha = 1;

    const double res = globalAltKVParams->getResolution();
    // The width limit comes from mAdjustRect, not from drawing, so that member must hold the
    // stamp's text width before this runs.
    const float target = float(mAdjustRect.size.width);
    CGRect measured = CGRect{};
    CGPoint point = CGPoint{};
    // Width grows with the size, so a doubling then halving search finds the same size as
    // stepping by 1 from the start: the largest whose width is at most the target.
    auto fits = [&](double size) {
        font.fontSize = float(size);
        if (getStringFrameRectAtCTFont(context, text, &font, kCFStringEncodingUTF8, &measured,
                                       &point) != 0) {
            return false;
        }
        return measured.size.width <= target;
    };
    // The set size converted from device to content resolution, in whole units and at least 1: 24
    // with content at 300 and a device at 600 starts at 12.
    const double start = std::max(1.0, std::floor(info.fontSize *
                                                  globalAltKVParams->getDrawContentResolution() /
                                                  res));
    double best = 1;
    if (fits(start)) {
        // With start 12 and 20 as the largest fit, 13, 15 and 19 fit and 27 does not; halving then
        // tries 23, 21 and 20 and stops at 20. A high of 0 means that no size has failed yet.
        double low = start, step = 1, high = 0;
        while (high == 0 && low + step <= kMaxFontSize) {
            if (fits(low + step)) {
                low += step;
                step *= 2;
            } else {
                high = low + step;
            }
        }
        // No size failed below the cap, so the cap closes the interval without being measured.
        if (high == 0) {
            high = std::min(kMaxFontSize, low + step);
        }
        while (high - low > 1) {
            const double mid = std::floor((low + high) / 2);
            (fits(mid) ? low : high) = mid;
        }
        best = low;
    } else {
        // With start 12 and 7 as the largest fit, it tries 6, 9, 7 and 8 and stops with low at 7.
        double low = 0, high = start;   // low fits (0 stands for "none"), high does not
        while (high - low > 1) {
            const double mid = std::floor((low + high) / 2);
            (mid >= 1 && fits(mid) ? low : high) = mid;
        }
        best = std::max(1.0, low);
    }
    // The last size tried need not be the best one, so this call is needed to set font.fontSize
    // and measured again for the code below. A text too wide even at size 1 is still drawn; an
    // empty rectangle, as a failed line leaves it, ends the work.
    if (!fits(best) && measured.size.width == 0 && measured.size.height == 0) {
        CFRelease(text);
        return;
    }

    const double W = drawing.size.width, H = drawing.size.height;
    const double x = (W - measured.size.width) / 2, y = (H - measured.size.height) / 2;
    font.x = float(x);
    // Moves from the bottom of the centred box to the baseline. With y = 70, a measured origin of
    // -10 and a correction of -5, the baseline lies at 85.
    font.y = float(y - (measured.origin.y + point.y));
    // The border's line width, and also its distance from the text box: 8 pixels at 600. A text
    // box of 500 by 60 gets a frame of 516 by 76.
    const double m = std::trunc(res / 72);
    const CGRect frame = inset(CGRectMake(x, y, measured.size.width, measured.size.height), -m);
    CGContextSaveGState(context);
    if (info.angle != 0) {
        const double t = info.angle * kPi / 180;
        // The shift keeps the centre of drawing in place under the turn. For 200 by 100 and 90
        // degrees it is (150, -50): the turn takes the centre (100, 50) to (-50, 100), and the
        // shift brings it back.
        CGContextTranslateCTM(context, W / 2 - (W / 2 * std::cos(t) - H / 2 * std::sin(t)),
                              H / 2 - (H / 2 * std::cos(t) + W / 2 * std::sin(t)));
        CGContextRotateCTM(context, t);
    }
    // The text is centred across the frame, so x has to be the frame's left edge and replaces the
    // value set above.
    font.flushWidth = float(frame.size.width);
    font.x = float(frame.origin.x);
    (void)drawStringAtCTFont(context, text, &font, kCFStringEncodingUTF8);
    // drawStringAtCTFont restores the context's state on its way out, so the fill colour must be
    // set again for the borders.
    CGContextSetRGBFillColor(context, font.red, font.green, font.blue, 1);
    if (info.frame != 0) {
        stroke_rect(context, frame, m);
    }
    if (info.circle != 0) {
        // The diameter is the frame's diagonal, so the circle passes through its corners: a frame
        // of 300 by 400 gives 500.
        const double d = 2 * std::hypot(frame.size.width / 2, frame.size.height / 2);
        stroke_ellipse(context, CGRectMake(mid_x(frame) - d / 2,
                                           mid_y(frame) - d / 2, d, d), m);
    }
    CGContextRestoreGState(context);
    CFRelease(text);
}

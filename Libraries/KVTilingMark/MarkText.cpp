// The text side of the mark painters: the parameter check, the two exported painters, the
// angle-range dispatch, the row layouts that repeat the mark text over an area, and measuring
// and drawing one string through the platform text engine.
#include "MarkText.h"

#include "UEnv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Selects the rule set for the painter in progress: EnterPainter stores 0 for the trust mark and 1
// for the stamp mark. checkParam and ConvertRGBColorForDrawFontInfo read it, so it must be set
// before either runs. It keeps its value after the painter returns.
uint16_t securityTipe = 0;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Rows and strings a row layout draws at most: a pitch or advance near zero (a negative line
// spacing, a font that measures nothing) must not turn into an endless or huge loop.
constexpr int kMaxRows = 20000;
constexpr int kMaxStringsPerRow = 20000;
// Limit for the width and height of drawRect. draw_rows tests it in negated form, so a NaN side is
// turned away as well.
constexpr double kMaxAreaSide = 1e6;

// Copies at most 255 bytes, so the terminator still fits into out, and a name without a terminator
// is not read beyond them.
void copy_font_name(char out[256], const char* name)
{
    const size_t n = strnlen(name, 255);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// The result belongs to the caller, who releases it. It is null when the bytes are not valid in
// the given encoding, so callers test it before use.
CFStringRef create_cstring(const char* text, CFStringEncoding encoding)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, encoding);
}

// Core Graphics smooths glyph edges only when both switches are on: one permits antialiasing in
// the context, the other asks for it.
void set_text_switches(CGContextRef ctx)
{
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetAllowsAntialiasing(ctx, true);
}

// The line of a text in the record's font, or null with the helper's message printed.
CTLineRef make_line(CFStringRef text, const DrawFontInfo& font)
{
    CFAttributedStringRef attributed = CTFont_CreateAttributedStringRef(text, font);
    if (attributed == nullptr) {
        std::fprintf(stderr, "ERROR: Couldn't make CFAttributedStringRef.\n");
        return nullptr;
    }
    CTLineRef line = CTLineCreateWithAttributedString(attributed);
    CFRelease(attributed);
    if (line == nullptr) {
        std::fprintf(stderr, "ERROR: CTLineCreateWithAttributedString() is NULL\n");
    }
    return line;
}

// The caller releases the font. A name that is not valid UTF-8 gives null, while a well-formed
// name of a font that is not installed still gives a substitute from Core Text.
CTFontRef make_font(const DrawFontInfo& font)
{
    CFStringRef name = create_cstring(font.fontName, kCFStringEncodingUTF8);
    if (name == nullptr) {
        return nullptr;
    }
    CTFontRef f = CTFontCreateWithName(name, font.fontSize, nullptr);
    CFRelease(name);
    return f;
}

// Pen x of a line: centred within flushWidth when asked.
double pen_x(CTLineRef line, const DrawFontInfo& font)
{
    double x = font.x;
    if (font.centered == 1 && font.flushWidth != 0) {
        const double width = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
        x += std::max(0.0, (double(font.flushWidth) - width) * 0.5);
    }
    return x;
}

// Text position and rotation about (x, y), inside two saved states that the caller restores.
void place_line(CGContextRef ctx, CTLineRef line, const DrawFontInfo& font)
{
    // Both saves happen even for angle 0, so the number of restores owed by the caller does not
    // depend on the angle.
    CGContextSaveGState(ctx);
    CGContextSetTextPosition(ctx, pen_x(line, font), font.y);
    CGContextSaveGState(ctx);
    if (font.angle != 0) {
        // Moving to (x, y), turning and moving back makes (x, y) the fixed point of the rotation.
        // Without the two moves the text would swing around the context's origin.
        CGContextTranslateCTM(ctx, font.x, font.y);
        CGContextRotateCTM(ctx, double(font.angle) * kPi / 180);
        CGContextTranslateCTM(ctx, -double(font.x), -double(font.y));
    }
}

// Every measured height includes the font's underline depth, underlined or not.
void add_underline_depth(CGRect* rect, const DrawFontInfo& font)
{
    CTFontRef f = make_font(font);
    if (f != nullptr) {
        // The underline position is normally negative, below the baseline, hence the absolute
        // value: position -1.5 and thickness 1 add 2.5. When no font can be made the height stays
        // as measured.
        rect->size.height += std::fabs(CTFontGetUnderlinePosition(f)) +
                             CTFontGetUnderlineThickness(f);
        CFRelease(f);
    }
}

// Fields not set here stay zero: pen position, colour, underline and centring. A string is
// therefore measured with its pen at the origin, and pen_x adds no shift for it.
DrawFontInfo zeroed_font(const _TilingSecurityInfo* info)
{
    DrawFontInfo font;
    std::memset(&font, 0, sizeof font);
    copy_font_name(font.fontName, info->fontName);
    font.fontSize = info->fontSize;
    font.angle = info->angle;
    return font;
}

// Swaps the width and height of drawRect (through single precision) for the rotated ranges.
struct swapped_rect {
    _TilingSecurityInfo* info;
    KVTMRect saved;
    // Saves the whole rectangle but swaps only its sides; x and y stay. The destructor puts the
    // saved copy back, so the swap lasts exactly as long as the object's scope.
    explicit swapped_rect(_TilingSecurityInfo* i) : info(i), saved(i->drawRect)
    {
        info->drawRect.width = float(saved.height);
        info->drawRect.height = float(saved.width);
    }
    ~swapped_rect() { info->drawRect = saved; }
};

// Tells whether the string just drawn at (x, y) reaches past the area, which ends its row. The
// angle must already lie within -45 to 45. A rising baseline can leave through the top or the
// right, a falling one through the bottom or the right.
bool checkDrawPoint(const _TilingSecurityInfo* info, const CGRect& stringRect, double x, double y)
{
    const double W = info->drawRect.width, H = info->drawRect.height;
    const float a = info->angle;
    const float r = float(double(a) * kPi / 180);
    if (a == 0) {
        return x + stringRect.size.width > W;
    }
    CGPoint d;
    // The far end of the baseline relative to its start: a width of 100 at 30 degrees gives d =
    // (86.6, 50).
    getPoint(float(stringRect.size.width), 0, -r, &d);
    if (a >= 0 && a <= 45) {
        return y + d.y > H || x + d.x > W;
    }
    // The string's height is added because a falling row may still show its upper part while its
    // baseline is already below 0.
    return y + stringRect.size.height + d.y < 0 || x + d.x > W;
}

// The two row layouts: rows of repeated strings along the rotated baseline, from the top down
// (angles 0 to 45) or from the bottom up (below 0 to -45).
void draw_rows(CGContextRef ctx, _TilingSecurityInfo* info, bool downward)
{
    const double W = info->drawRect.width, H = info->drawRect.height;
    // No page is this large at any resolution: rows of such an area would never end.
    if (!(W <= kMaxAreaSide) || !(H <= kMaxAreaSide)) {
        return;
    }
    const float a = info->angle;
    const float r = float(double(a) * kPi / 180);
    // At least 1, because the string numbers are cycled with a remainder by n, which must not be
    // 0.
    const int n = std::max(1, int(info->stringCount));
    char text[264];
    CGRect rect = CGRectMake(0, 0, 0, 0);
    CGPoint point = {0, 0};

    // The width of the text "1" in the mark's own font is the space between neighbouring strings,
    // so the gap grows with the font size.
    getStringRect(ctx, info, "1", a, &rect, &point);
    const double gap = rect.size.width;

    // Rotated glyphs can lean left of the pen, which getStringRect reports as a negative point.x.
    // With alternating lines a row may begin with any of the n strings, so the furthest lean
    // counts: -3, -8 and -5 move the context right by 8. Otherwise each row begins with string 1
    // and its lean alone is used.
    if (info->alternateLines != 0) {
        double least = 0;
        for (int k = 1; k <= n; ++k) {
            getDrawString(info, text, sizeof text, k);
            getStringRect(ctx, info, text, a, &rect, &point);
            least = std::min(least, double(point.x));
        }
        CGContextTranslateCTM(ctx, -least, 0);
    } else {
        getDrawString(info, text, sizeof text, 1);
        getStringRect(ctx, info, text, a, &rect, &point);
        CGContextTranslateCTM(ctx, -point.x, 0);
    }

    double hmax = 0;
    bool first = true;
    for (int k = 1; k <= n; ++k) {
        getDrawString(info, text, sizeof text, k);
        getStringRect(ctx, info, text, a, &rect, &point);
        // Subtracting origin.y adds the part below the baseline, which is negative there. The
        // tallest string sets the row height for the whole area, so rows keep one pitch whichever
        // strings they hold.
        const double v = rect.size.height - rect.origin.y;
        if (first || v > hmax) {
            hmax = v;
            first = false;
        }
    }
    const MarkRowGeometry g = MarkRows(a, W, H, hmax, float(FiniteOr0(info->lineSpace)), downward);
    // A negative count is the sign from MarkRows that the pitch is unusable, and nothing is drawn.
    if (g.rows < 0) {
        return;
    }
    const float pitch = g.pitch;
    const int rows = g.rows;

    int rowStart = 1;
    // The bound is inclusive: rows is the index of the last row, so a value of 0 still draws one
    // row.
    for (int k = 0; k <= rows; ++k) {
        int current = rowStart;
        getDrawString(info, text, sizeof text, current);
        getStringRect(ctx, info, text, a, &rect, &point);
        double x = rect.origin.x;
        // The same single-precision product as in MarkRows, so firstY and secondY there match the
        // start of rows 0 and 1 here.
        const float step = float(pitch * float(k));
        double y = downward ? H - hmax - step : step;
        // A string is drawn first and tested afterwards, so the one that crosses the edge still
        // appears and the area is covered up to its border. rect must describe the string just
        // drawn, which is why the pass ends by measuring the next one.
        for (int drawn = 0; drawn < kMaxStringsPerRow; ++drawn) {
            getDrawString(info, text, sizeof text, current);
            (void)drawString(ctx, info, text, x, y);
            if (checkDrawPoint(info, rect, x, y)) {
                break;
            }
            // String numbers start at 1 and wrap: with n = 3 they run 1, 2, 3, 1.
            const int next = current % n + 1;
            getStringRect(ctx, info, text, a, &rect, &point);
            CGPoint d;
            // The step follows the baseline and not the x axis. getPoint turns clockwise for a
            // positive angle, so the negated angle is passed to climb for a positive one.
            getPoint(float(rect.size.width + gap), 0, -r, &d);
            // No advance would fill the row with one place for ever.
            if (!(rect.size.width + gap > 0)) {
                break;
            }
            x += d.x;
            y += d.y;
            current = next;
            getDrawString(info, text, sizeof text, current);
            getStringRect(ctx, info, text, a, &rect, &point);
        }
        if (info->alternateLines != 0) {
            // Moves the next row's first string on by one: with n = 3 the rows begin with 1, 2, 3,
            // 1.
            rowStart = rowStart % n + 1;
        }
    }
}

// The baselines rise to the right, so the rows start at the top of the left edge and go on below
// 0. Those lower rows climb back into the area and fill its bottom right corner.
void drawText0to45(CGContextRef ctx, _TilingSecurityInfo* info)
{
    draw_rows(ctx, info, true);
}

// The mirror case: the baselines fall to the right, so the rows start at 0 and go on above the
// height, from where they descend into the top right corner.
void drawText0toM45(CGContextRef ctx, _TilingSecurityInfo* info)
{
    draw_rows(ctx, info, false);
}

// The six outer ranges turn the context so that the angle falls into one of the two layouts.
void rotated(CGContextRef ctx, _TilingSecurityInfo* info, double tx, double ty, double degrees,
             bool swap, float delta, bool downward)
{
    // The turn of the context and the change of angle cancel out on the page: for 60 degrees the
    // context turns by 90 and the angle becomes -30. The turn itself is left in the context; the
    // painter's closing CGContextRestoreGState removes it.
    const float saved = info->angle;
    CGContextTranslateCTM(ctx, tx, ty);
    CGContextRotateCTM(ctx, degrees * kPi / 180);
    info->angle = saved + delta;
    if (swap) {
        // After a quarter turn the area's height runs along the local x axis, so the layout must
        // see the sides exchanged. Scoping the object restores drawRect before the angle is put
        // back.
        swapped_rect s(info);
        draw_rows(ctx, info, downward);
    } else {
        draw_rows(ctx, info, downward);
    }
    info->angle = saved;
}

// Dispatch on the (already negated) angle.
void draw_by_angle(CGContextRef ctx, _TilingSecurityInfo* info)
{
    // checkParam admits angles above -180 up to 180, so the negated value lies from -180 to below
    // 180, which the branches cover without a gap. The translation in each turned case brings the
    // area's corner to the new origin, so it again spans positive x and y.
    const float a = info->angle;
    const double w = info->drawRect.width, h = info->drawRect.height;
    if (a >= 0 && a <= 45) {
        drawText0to45(ctx, info);
    } else if (a > 45 && a <= 90) {
        rotated(ctx, info, w, 0, 90, true, -90, false);  // drawText45to90
    } else if (a > 90 && a <= 135) {
        rotated(ctx, info, w, 0, 90, true, -90, true);  // drawText90to135
    } else if (a > 135 && a <= 180) {
        rotated(ctx, info, w, h, 180, false, -180, false);  // drawText135to180
    } else if (a >= -45 && a < 0) {
        drawText0toM45(ctx, info);
    } else if (a >= -90 && a < -45) {
        rotated(ctx, info, 0, h, -90, true, 90, true);  // drawTextM45toM90
    } else if (a >= -135 && a < -90) {
        rotated(ctx, info, 0, h, -90, true, 90, false);  // drawTextM90toM135
    } else if (a >= -180 && a < -135) {
        rotated(ctx, info, w, h, 180, false, 180, true);  // drawTextM135toM180
    }
}

} // namespace

// Works out the row spacing along the left edge and the number of rows. The spacing is the upright
// row height divided by the cosine of the angle, written as a sine of 90 degrees less the angle:
// hmax 20 and lineSpace 10 give 30 at 0 degrees and about 42.4 at 45.
MarkRowGeometry MarkRows(float a, double W, double H, double hmax, float lineSpace, bool downward)
{
    MarkRowGeometry g;
    if (downward) {
        g.pitch = a == 0 ? float(hmax + lineSpace)
                         : float((hmax + lineSpace) / std::sin((90 - a) * kPi / 180) *
                                 std::sin(kPi / 2));
        // The rise of a baseline over the full width, which is how far the rows must continue past
        // the area to fill the far corner: W 600 at 30 degrees gives about 346.
        g.extra = float(W / std::sin((90 - a) * kPi / 180) * std::sin(a * kPi / 180));
    } else {
        g.pitch = float((hmax + lineSpace) / std::sin((90 + a) * kPi / 180) * std::sin(kPi / 2));
        g.extra = float(W / std::sin((90 + a) * kPi / 180) * std::sin(-a * kPi / 180));
    }
    // A pitch that is not positive would repeat rows without end.
    if (!(g.pitch > 0) || !std::isfinite(g.pitch)) {
        g.rows = -1;
        return g;
    }
    // Rows closer than a pixel add nothing: at most one row a pixel of the height to cover.
    const double rows = (((H + g.extra) / g.pitch) * 10 + 5) / 10;
    const double cap = std::min(double(kMaxRows), std::fabs(H + g.extra) + 2);
    // The negated test also catches NaN, so no value outside the range of int is converted. For H
    // 800, W 600, 30 degrees and an upright row height of 30, the pitch is about 34.6 and the
    // rounded count is 33, so draw_rows draws rows 0 to 33.
    g.rows = !(rows < cap) ? int(cap) : std::max(0, int(rows));
    for (int k = 0; k < 2; ++k) {
        const float step = float(g.pitch * float(k));
        (k == 0 ? g.firstY : g.secondY) = downward ? H - hmax - step : step;
    }
    return g;
}

// Keeps unusable record values out of the context's transform and the row pitch: NaN, infinity and
// magnitudes above 1e9 become 0. With whole set the fraction is cut towards zero, so -2.7 gives
// -2.
double FiniteOr0(double v, bool whole)
{
    if (!std::isfinite(v) || std::fabs(v) > 1e9) {
        return 0;
    }
    return whole ? std::trunc(v) : v;
}

void CopyFontName(char out[256], const char* name)
{
    copy_font_name(out, name);
}

// Works byte by byte, so a character stored as two UTF-8 bytes shows as two question marks.
// Reading stops at the terminator, at the given byte count or after 255 bytes, whichever comes
// first.
void PrintableFontName(const char* name, size_t bytes, char out[256])
{
    size_t k = 0;
    for (; k < bytes && k < 255 && name[k] != 0; ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        out[k] = c >= 0x20 && c < 0x7f ? char(c) : '?';
    }
    out[k] = 0;
}

// One of the two choices copies the transform in force at the moment of the call, so the painters
// call this after moving to the mark's area and before a layout turns the context. The text matrix
// is not part of the graphics state, so CGContextRestoreGState does not undo it.
void SetMarkTextMatrix(CGContextRef ctx)
{
    CGContextSetTextMatrix(ctx, UEnv::IsAboveOSVersion(100800) ? CGAffineTransformIdentity
                                                               : CGContextGetCTM(ctx));
}

// The tests do not stop at the first failure: a later one overwrites the code, so a bad angle
// together with a stringCount of 0 reports -13. The comparisons are negated so that NaN fails them
// too.
int32_t checkParam(const _TilingSecurityInfo* info)
{
    int32_t result = 0;
    if (!(info->angle > -180) || info->angle > 180) result = -10;
    if (!(info->drawRect.width > 0) || !(info->drawRect.height > 0)) result = -14;
    if (securityTipe == 0) {
        if (info->arrangement == 2 &&
            (!(info->tileRect.width > 0) || !(info->tileRect.height > 0))) {
            result = -15;
        }
        if (info->stringCount == 0) result = -13;
        if (info->fontName[0] == 0) result = -20;
        if (!(info->fontSize > 0)) result = -21;
    } else if (securityTipe == 1) {
        // These kinds need a picture with a size and a path; the other kinds are checked for text
        // and a font.
        if (info->markKind == 4 || info->markKind == 5 || info->markKind == 6) {
            if (!(info->imageRect.width > 0) || !(info->imageRect.height > 0)) result = -16;
            if (info->imagePath[0] == 0) result = -17;
        } else {
            if (info->stringCount == 0) result = -13;
            if (info->fontName[0] == 0) result = -20;
            if (!(info->fontSize > 0)) result = -21;
        }
    }
    return result;
}

// Null arguments are refused before securityTipe changes. After that the selector has to be stored
// first, because checkParam picks its tests by it. A result of 0 lets the painter go on.
int32_t EnterPainter(CGContextRef ctx, _TilingSecurityInfo* info, uint16_t tipe)
{
    if (ctx == nullptr || info == nullptr) {
        return -14;
    }
    securityTipe = tipe;
    return checkParam(info);
}

// The same code means different colours in the two tables: 1 is black for a stamp mark and red for
// a trust mark. With another selector value the font's colour stays as it was.
void ConvertRGBColorForDrawFontInfo(short code, DrawFontInfo* font)
{
    float r = 1, g = 0, b = 0;  // red for every code outside the tables
    if (securityTipe == 1) {
        switch (code) {
        case 1: r = 0, g = 0, b = 0; break;
        case 2: r = 0, g = 0, b = 1; break;
        case 3: r = 0, g = 1, b = 1; break;
        case 4: r = 0, g = 1, b = 0; break;
        case 5: r = 1, g = 0, b = 1; break;
        case 6: r = 1, g = 0, b = 0; break;
        case 7: r = 1, g = 1, b = 0; break;
        default: break;
        }
    } else if (securityTipe == 0) {
        switch (code) {
        case 0: r = 0, g = 0, b = 0; break;
        case 1: r = 1, g = 0, b = 0; break;
        case 2: r = 0, g = 0, b = 1; break;
        case 10: r = 1, g = 1, b = 1; break;
        default: break;
        }
    } else {
        return;
    }
    font->red = r;
    font->green = g;
    font->blue = b;
}

void ConvertRGBColor(short code, RGBColor* color)
{
    // The structure is filled from the given colour first, because the conversion may leave it
    // untouched, and then the caller's own components are what gets scaled back.
    DrawFontInfo f;
    std::memset(&f, 0, sizeof f);
    f.red = color->red / 65535.0f;
    f.green = color->green / 65535.0f;
    f.blue = color->blue / 65535.0f;
    ConvertRGBColorForDrawFontInfo(code, &f);
    color->red = uint16_t(f.red * 65535);
    color->green = uint16_t(f.green * 65535);
    color->blue = uint16_t(f.blue * 65535);
}

// n counts from 1. When the list or stringCount ends before n, the last node reached is used, so n
// = 5 on a list of two gives the second text. An empty list gives an empty string. bufferBytes
// must be at least 1 for the terminator.
void getDrawString(const _TilingSecurityInfo* info, char* buffer, size_t bufferBytes, int n)
{
    buffer[0] = 0;
    const MarkStringNode* node = info->strings;
    for (int step = 1; node != nullptr && step < n; ++step) {
        if (node->next == nullptr || step >= info->stringCount) {
            break;
        }
        node = node->next;
    }
    if (node == nullptr) {
        return;
    }
    // The node's text may lack its terminator: never read past its 270 bytes.
    const size_t length = strnlen(node->text, std::min(sizeof node->text, bufferBytes - 1));
    std::memcpy(buffer, node->text, length);
    buffer[length] = 0;
}

// Mark texts use the record's own encoding, whereas font names are read as UTF-8. The caller
// releases the result, which is null for a null text or bytes that do not fit the encoding.
CFStringRef CreateMarkString(const _TilingSecurityInfo* info, const char* text)
{
    return text == nullptr ? nullptr : create_cstring(text, info->stringEncoding);
}

// Turns the vector (a, b) clockwise by angle, given in radians, with y pointing up. For a = 100, b
// = 0 and -30 degrees the result is (86.6, 50).
void getPoint(float a, float b, float angle, CGPoint* out)
{
    const double t = angle;
    out->x = std::cos(t) * a + std::sin(t) * b;
    out->y = -std::sin(t) * a + std::cos(t) * b;
}

// The rotation comes from the record's angle, not from the parameter. When the string cannot be
// made or measured, the function returns early and rect and point keep what the caller had in
// them. point must not be null, as its x is always rewritten after a successful measurement.
void getStringRect(CGContextRef ctx, const _TilingSecurityInfo* info, const char* text,
                   float /*angle*/, CGRect* rect, CGPoint* point)
{
    DrawFontInfo font = zeroed_font(info);
    CFStringRef string = CreateMarkString(info, text);
    if (string == nullptr) {
        return;
    }
    set_text_switches(ctx);
    if (CTFont_GetStringImageFrameRect(ctx, string, rect, point, font) != 0) {
        CFRelease(string);
        return;
    }
    CGRect c = CGRectMake(0, 0, 0, 0);
    bool measured = false;
    if (CFStringGetLength(string) > 0) {
        CFStringRef firstChar =
            CFStringCreateWithSubstring(kCFAllocatorDefault, string, CFRangeMake(0, 1));
        if (firstChar != nullptr) {
            measured = CTFont_GetStringImageFrameRect(ctx, firstChar, &c, nullptr, font) == 0;
            CFRelease(firstChar);
        }
    }
    if (measured && info->angle > 0) {
        const float t = float(double(info->angle) * kPi / 180);
        // The x of the first character's upper left corner after the turn, which tells how far it
        // leans left of the pen. With origin (1, -2), height 12 and 30 degrees this is 0.87 - 5 =
        // -4.13. At 0 or below there is no such lean and x is 0.
        point->x = float(c.origin.x) * std::cos(t) -
                   (float(c.size.height) + float(c.origin.y)) * std::sin(t);
    } else {
        point->x = 0;
    }
    CFRelease(string);
}

int32_t drawString(CGContextRef ctx, const _TilingSecurityInfo* info, const char* text, double x,
                   double y)
{
    DrawFontInfo font = zeroed_font(info);
    font.x = float(x);
    font.y = float(y);
    ConvertRGBColorForDrawFontInfo(info->colorCode, &font);
    font.alpha = info->alpha;
    font.underline = info->underline;
    CFStringRef string = CreateMarkString(info, text);
    set_text_switches(ctx);
    // A null string may be passed on: placed_line reports it and the result is -1. Only the
    // release below needs its own test, since CFRelease does not accept null.
    const int32_t result = CTFont_DrawString(ctx, string, font);
    if (string != nullptr) {
        CFRelease(string);
    }
    return result;
}

CFAttributedStringRef CTFont_CreateAttributedStringRef(CFStringRef text, DrawFontInfo font)
{
    if (text == nullptr) {
        std::fprintf(stderr, "ERROR:Draw string is NULL..\n");
        return nullptr;
    }
    CFStringRef name = create_cstring(font.fontName, kCFStringEncodingUTF8);
    if (name == nullptr) {
        // The name comes from the job: print it only in a harmless form.
        char shown[256];
        PrintableFontName(font.fontName, sizeof font.fontName, shown);
        std::fprintf(stderr, "ERROR:Font name error..(%s)\n", shown);
        return nullptr;
    }
    CTFontRef f = CTFontCreateWithName(name, font.fontSize, nullptr);
    CFRelease(name);
    if (f == nullptr) {
        std::fprintf(stderr, "ERROR:CTFontCreateWithName() is NULL\n");
        return nullptr;
    }
    const void* keys[3] = {kCTFontAttributeName, kCTLigatureAttributeName,
                           kCTUnderlineStyleAttributeName};
    // One number serves two attributes: 1 stands for standard ligatures and also for a single
    // underline. The underline key comes last, so passing a count of 2 leaves it out.
    int one = 1;
    CFNumberRef ligature = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &one);
    const void* values[3] = {f, ligature, ligature};
    CFDictionaryRef attributes =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, font.underline == 1 ? 3 : 2,
                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFAttributedStringRef result = CFAttributedStringCreate(kCFAllocatorDefault, text, attributes);
    // The dictionary and the attributed string hold their own references, so the local ones are
    // dropped here and the caller has just the result to release.
    CFRelease(attributes);
    CFRelease(ligature);
    CFRelease(f);
    return result;
}

namespace {

// The line of the text, placed: two graphics states saved that the caller restores. Null when
// there is no text or no line.
CTLineRef placed_line(CGContextRef ctx, CFStringRef text, const DrawFontInfo& font)
{
    if (text == nullptr) {
        std::fprintf(stderr, "ERROR: Draw String is NULL.\n");
        return nullptr;
    }
    // The graphics states are saved only when a line exists, so a caller that gets null must not
    // restore any.
    CTLineRef line = make_line(text, font);
    if (line != nullptr) {
        place_line(ctx, line, font);
    }
    return line;
}

// A measured frame of the placed line: `measure` gives the glyphs' rectangle, to which the
// underline depth is added; rect's corner is also the origin.
template <class Measure>
int32_t frame_rect(CGContextRef ctx, CFStringRef text, CGRect* rect, CGPoint* origin,
                   const DrawFontInfo& font, Measure measure)
{
    CTLineRef line = placed_line(ctx, text, font);
    if (line == nullptr) {
        return -1;
    }
    // Third saved state, on top of the two from place_line, which is why three restores follow. On
    // the failure path above none is open and rect is left untouched.
    CGContextSaveGState(ctx);
    *rect = measure(line);
    add_underline_depth(rect, font);
    if (origin != nullptr) {
        *origin = rect->origin;
    }
    CGContextRestoreGState(ctx);
    CGContextRestoreGState(ctx);
    CGContextRestoreGState(ctx);
    CFRelease(line);
    return 0;
}

} // namespace

int32_t CTFont_DrawString(CGContextRef ctx, CFStringRef text, DrawFontInfo font)
{
    CTLineRef line = placed_line(ctx, text, font);
    if (line == nullptr) {
        return -1;
    }
    // The text engine paints glyphs in the fill colour.
    CGContextSetRGBFillColor(ctx, font.red, font.green, font.blue, font.alpha);
    CTLineDraw(line, ctx);
    if (font.underline == 1) {
        CTFontRef f = make_font(font);
        if (f != nullptr) {
            const double width = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
            const double thickness = CTFontGetUnderlineThickness(f);
            const double position = CTFontGetUnderlinePosition(f);
            // Drawn while the rotation is still in force, so the bar follows the baseline, and it
            // starts at the same pen x as the text. It is centred on the underline position: y
            // 100, position -2 and thickness 1 fill from 97.5 to 98.5.
            CGContextFillRect(ctx, CGRectMake(pen_x(line, font), font.y + position - thickness / 2,
                                              width, thickness));
            CFRelease(f);
        }
    }
    CGContextRestoreGState(ctx);
    CGContextRestoreGState(ctx);
    CFRelease(line);
    return 0;
}

// Measures the painted shape of the glyphs, so trailing spaces do not widen the result.
// CTFont_GetStringFrameRect counts the typographic width instead.
int32_t CTFont_GetStringImageFrameRect(CGContextRef ctx, CFStringRef text, CGRect* rect,
                                       CGPoint* origin, DrawFontInfo font)
{
    return frame_rect(ctx, text, rect, origin, font,
                      [ctx](CTLineRef line) { return CTLineGetImageBounds(line, ctx); });
}

namespace {

// Left edge, right edge, top and bottom of the glyph boxes of each run of a line.
struct run_extent {
    bool any = false;
    // firstLeft comes from the first run with glyphs and lastRight from the last one, in line
    // order, while top and bottom span all such runs. They are 0 and any is false when the line
    // has no glyphs.
    double firstLeft = 0, lastRight = 0, top = 0, bottom = 0;
};

run_extent measure_runs(CTLineRef line)
{
    run_extent e;
    CFArrayRef runs = CTLineGetGlyphRuns(line);
    const CFIndex count = runs != nullptr ? CFArrayGetCount(runs) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CTRunRef run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, i));
        const CFIndex glyphs = CTRunGetGlyphCount(run);
        if (glyphs <= 0) continue;
        std::vector<CGGlyph> g(static_cast<size_t>(glyphs));
        std::vector<CGPoint> p(static_cast<size_t>(glyphs));
        CTRunGetGlyphs(run, CFRangeMake(0, glyphs), g.data());
        CTRunGetPositions(run, CFRangeMake(0, glyphs), p.data());
        // Borrowed from the run's attributes, so it is not released. It is looked up for each run
        // because Core Text may substitute another font for characters the requested one lacks.
        CTFontRef font = static_cast<CTFontRef>(
            CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
        double left = 0, right = 0, top = 0, bottom = 0;
        bool runAny = false;
        for (CFIndex k = 0; k < glyphs; ++k) {
            CGRect b = CGRectMake(0, 0, 0, 0);
            if (font != nullptr) {
                CTFontGetBoundingRectsForGlyphs(font, kCTFontOrientationHorizontal, &g[size_t(k)],
                                                &b, 1);
            }
            const double x0 = p[size_t(k)].x + b.origin.x, y0 = p[size_t(k)].y + b.origin.y;
            const double x1 = x0 + b.size.width, y1 = y0 + b.size.height;
            // The first glyph sets the bounds outright. Starting the minimum and maximum from 0
            // would pull the origin into a box that lies wholly to one side of it.
            if (!runAny) {
                left = x0, right = x1, bottom = y0, top = y1;
                runAny = true;
            } else {
                left = std::min(left, x0), right = std::max(right, x1);
                bottom = std::min(bottom, y0), top = std::max(top, y1);
            }
        }
        if (!e.any) {
            e.firstLeft = left;
            e.top = top;
            e.bottom = bottom;
            e.any = true;
        } else {
            e.top = std::max(e.top, top);
            e.bottom = std::min(e.bottom, bottom);
        }
        // Overwritten by each run with glyphs, so the last of them decides.
        e.lastRight = right;
    }
    return e;
}

} // namespace

int32_t CTFont_GetStringFrameRect(CGContextRef ctx, CFStringRef text, CGRect* rect,
                                  CGPoint* origin, DrawFontInfo font)
{
    return frame_rect(ctx, text, rect, origin, font, [](CTLineRef line) {
        const run_extent e = measure_runs(line);
        // The line's typographic width once, however many runs it has.
        const double typographic = CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr);
        // The larger width wins: a typographic width of 100 with glyphs from -2 to 103 gives 105.
        // The corner is relative to the line's own start, so font.x and font.y do not move it.
        return CGRectMake(e.firstLeft, e.bottom, std::max(typographic, e.lastRight - e.firstLeft),
                          e.top - e.bottom);
    });
}

void drawTilingTrustMarkToPage(CGContextRef ctx, _TilingSecurityInfo* info)
{
    draw_by_angle(ctx, info);
}

namespace {

// Expects the context already moved to drawRect and adds the mark's offset. The angle is negated
// only for the duration of the call. Kind 7 is laid out as rows of text and reports 0; the other
// kinds return the result of drawStampImage.
int32_t drawTilingStampImage(CGContextRef ctx, _TilingSecurityInfo* info)
{
    const float saved = info->angle;
    info->angle = -saved;
    CGContextTranslateCTM(ctx, FiniteOr0(info->offsetX), FiniteOr0(info->offsetY));
    int32_t result = 0;
    if (info->markKind != 7) {
        result = drawStampImage(ctx, info);
    } else {
        draw_by_angle(ctx, info);
    }
    info->angle = saved;
    return result;
}

} // namespace

extern "C" KVTM_PAINTER_EXPORT int32_t drawTilingTrustMark(CGContextRef ctx,
                                                           _TilingSecurityInfo* info)
{
    if (const int32_t check = EnterPainter(ctx, info, 0); check != 0) {
        return check;
    }
    // These three fields are overwritten for the drawing and put back before the return, so the
    // caller finds the record as it was.
    const int16_t colour = info->colorCode;
    const float alpha = info->alpha, angle = info->angle;
    // A trust mark is a mask: always opaque black.
    info->colorCode = 0;
    info->alpha = 1;
    CGContextSaveGState(ctx);
    // The position is cut to whole units, unlike in the stamp painter: x 10.8 and y 5.6 move the
    // context by (10, -5).
    CGContextTranslateCTM(ctx, FiniteOr0(info->drawRect.x, true), -FiniteOr0(info->drawRect.y, true));
    info->angle = -angle;
    SetMarkTextMatrix(ctx);
    int32_t result = 0;
    // An arrangement other than 1 or 2 draws nothing and still returns 0.
    if (info->arrangement == 1) {
        drawTilingTrustMarkToPage(ctx, info);
    } else if (info->arrangement == 2) {
        result = drawTilingTrustMarkToTile(ctx, info);
    }
    CGContextRestoreGState(ctx);
    info->colorCode = colour;
    info->alpha = alpha;
    info->angle = angle;
    return result;
}

extern "C" KVTM_PAINTER_EXPORT int32_t drawTilingStampMark(CGContextRef ctx,
                                                           _TilingSecurityInfo* info)
{
    if (const int32_t check = EnterPainter(ctx, info, 1); check != 0) {
        return check;
    }
    CGContextSaveGState(ctx);
    CGContextTranslateCTM(ctx, FiniteOr0(info->drawRect.x), -FiniteOr0(info->drawRect.y));
    SetMarkTextMatrix(ctx);
    const int32_t result = drawTilingStampImage(ctx, info);
    // Removes the translation, the mark's offset and any turn left by the row layouts in one step.
    CGContextRestoreGState(ctx);
    return result;
}

bool check2ByteString(const char* text);

// Converts from whichever encoding is passed in. With units null it only counts, which lets a
// caller size the array first: units must hold count entries, and no terminator is written.
// Failure gives -1 and a count of 0.
int SJISToUnicode(const char* text, uint16_t* units, uint32_t encoding, int* count)
{
    *count = 0;
    CFStringRef s = text != nullptr ? create_cstring(text, encoding) : nullptr;
    if (s == nullptr) {
        return -1;
    }
    *count = int(CFStringGetLength(s));
    if (units != nullptr) {
        CFStringGetCharacters(s, CFRangeMake(0, *count), units);
    }
    CFRelease(s);
    return 0;
}

// Compares UTF-8 bytes with UTF-16 units: plain ASCII has as many of one as of the other, while
// "é" takes two bytes for one unit and gives true. Bytes that are not valid UTF-8 count as 0
// units, so such a non-empty text also gives true. text must not be null.
bool check2ByteString(const char* text)
{
    int count = 0;
    (void)SJISToUnicode(text, nullptr, kCFStringEncodingUTF8, &count);
    return std::strlen(text) > size_t(count);
}

// The result is 0 in each case, so success has to be read from out: it is a zero rectangle when no
// line could be made, and it stays untouched when stamp or out is null.
extern "C" KVTM_PAINTER_EXPORT int32_t getCTFontStringFrameRect(const _UserStampInfo* stamp,
                                                                CGRect* out, float scale)
{
    if (stamp == nullptr || out == nullptr) {
        return 0;
    }
    uint8_t record[kUserStampInfoSize];
    // The fields are taken from a byte copy by offset, so their alignment in the record does not
    // matter. The caller must supply kUserStampInfoSize readable bytes.
    std::memcpy(record, stamp, sizeof record);
    double box[4];
    std::memcpy(box, record + kUserStampRectOffset, sizeof box);
    float size;
    std::memcpy(&size, record + kUserStampFontSizeOffset, sizeof size);
    // Bounded copies: the record's texts need not be terminated.
    char text[kUserStampFontNameOffset - kUserStampTextOffset + 1];
    std::memcpy(text, record + kUserStampTextOffset, sizeof text - 1);
    text[sizeof text - 1] = 0;
    char name[257];
    std::memcpy(name, record + kUserStampFontNameOffset, 256);
    name[256] = 0;
    const bool underline = record[kUserStampUnderlineOffset] != 0;

    const size_t w = box[2] > 0 && box[2] < 1e5 ? size_t(box[2]) : 0;
    const size_t h = box[3] > 0 && box[3] < 1e5 ? size_t(box[3]) : 0;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef scratch = w > 0 && h > 0 ? CGBitmapContextCreate(nullptr, w, h, 8, w * 4, space,
                                                                  kCGImageAlphaPremultipliedLast)
                                          : nullptr;
    CFStringRef fontName = create_cstring(name, kCFStringEncodingUTF8);
    CFStringRef string = create_cstring(text, kCFStringEncodingUTF8);
    // The size is divided by scale, so 24 at scale 2 measures as 12 points. A scale of 0 makes no
    // font, and the result is the zero rectangle.
    CTFontRef font = fontName != nullptr && scale != 0
                         ? CTFontCreateWithName(fontName, size / scale, nullptr)
                         : nullptr;
    CTLineRef line = nullptr;
    if (font != nullptr && string != nullptr) {
        int one = 1;
        CFNumberRef u = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &one);
        const void* keys[2] = {kCTFontAttributeName, kCTUnderlineStyleAttributeName};
        const void* values[2] = {font, u};
        CFDictionaryRef attributes =
            CFDictionaryCreate(kCFAllocatorDefault, keys, values, underline ? 2 : 1,
                               &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFAttributedStringRef attributed =
            CFAttributedStringCreate(kCFAllocatorDefault, string, attributes);
        line = attributed != nullptr ? CTLineCreateWithAttributedString(attributed) : nullptr;
        if (attributed != nullptr) CFRelease(attributed);
        CFRelease(attributes);
        CFRelease(u);
    }
    *out = CGRectMake(0, 0, 0, 0);
    if (line != nullptr) {
        CGFloat ascent = 0, descent = 0;
        const run_extent e = measure_runs(line);
        // The widest of three measures is kept: a typographic width of 100 with glyphs from -2 to
        // 101 becomes 101 and then 103, so overhang on either side is included.
        double width = CTLineGetTypographicBounds(line, &ascent, &descent, nullptr);
        width = std::max(width, e.lastRight);
        width = std::max(width, e.lastRight - e.firstLeft);
        out->origin.x = 0;
        // Text with characters outside ASCII gets half as much room again below the baseline: a
        // descent of 4 gives 6.
        out->origin.y = check2ByteString(text) ? descent * 1.5 : descent;
        out->size.width = float(width);
        out->size.height = ascent + descent;
        CFRelease(line);
    }
    // Each reference is tested first, because the steps above may have stopped early and CFRelease
    // does not accept null.
    if (font != nullptr) CFRelease(font);
    if (string != nullptr) CFRelease(string);
    if (fontName != nullptr) CFRelease(fontName);
    if (scratch != nullptr) CGContextRelease(scratch);
    CGColorSpaceRelease(space);
    return 0;
}

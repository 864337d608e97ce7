// The trust-mark tile layout: tile font size, the boxes on and beside the centre line, the fit
// tests and shrinking loops that choose one, two or three lines, and drawing each line centred
// in its box.
#include "TrustMarkTile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Fits a mark of up to three strings into one tile, turned by the mark's angle, and draws it.
// drawTilingTrustMarkToTile is the way in: it scales the font to the tile, measures the strings,
// asks getTrustMarkTilingInfo for the boxes and spreads the text over them. The boxes come from
// getCenterPoint and side_box; where text is too wide, loops shrink the font and rebuild the boxes
// until it fits or a minimum is passed. The fit tests read the font size from the caller's record,
// which is changed and put back, and the last layout stays in gLast.
constexpr double kPi = 3.14159265358979323846;

// Halves away from zero.
float round_half_away(float v)
{
    return std::round(v);
}

// Tile size, angle in degrees and its sine, cosine and tangent. The zero tests on T, s and c
// further down catch exact zeros only: at 180 degrees the rounded radians leave a tiny tangent,
// not 0.
struct tile_geometry {
    float W, H, a, s, c, T;
    tile_geometry(float w, float h, float angle) : W(w), H(h), a(angle)
    {
        const float t = float(double(angle) * kPi / 180);
        s = std::sin(t);
        c = std::cos(t);
        T = std::tan(t);
    }
};

float div_or_zero(float num, float den)
{
    return den == 0 ? 0 : num / den;
}

float distance(const CGPoint& p, const CGPoint& q)
{
    return float(std::hypot(p.x - q.x, p.y - q.y));
}

// The inputs of a layout and the layout they gave. A new input to getTrustMarkTilingInfo needs a
// field here, a term in its comparison and a store at its end, or an outdated layout could be
// returned.
struct layout_cache {
    float width = 0, height = 0, angle = 0, lineSpace = 0, fontSize = 0;
    uint32_t fontID = 0, lineCount = 0;
    float length0 = 0, length1 = 0, length2 = 0;
    _TrustMarkTilingInfo info{};
};
layout_cache gLast;

// The record's font size replaced for the duration of a fit test.
struct scoped_size {
    _TilingSecurityInfo* info;
    float saved;
    scoped_size(_TilingSecurityInfo* i, float size) : info(i), saved(i->fontSize)
    {
        info->fontSize = size;
    }
    ~scoped_size() { info->fontSize = saved; }
};

// Measures text in the record's font at the given angle; null or empty text gives a zero
// rectangle. Bold and italic stay 0, as they do when a line is drawn.
void getCFStringRect(CGContextRef ctx, const _TilingSecurityInfo* info, CFStringRef text,
                     float angle, CGRect* rect, CGPoint* point)
{
    DrawFontInfo font;
    std::memset(&font, 0, sizeof font);
    CopyFontName(font.fontName, info->fontName);
    font.fontSize = info->fontSize;
    font.angle = angle;
    if (text == nullptr || CFStringGetLength(text) == 0) {
        *rect = CGRectMake(0, 0, 0, 0);
        if (point != nullptr) *point = CGPoint{0, 0};
        return;
    }
    CFStringRef copy = CFStringCreateCopy(kCFAllocatorDefault, text);
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetAllowsAntialiasing(ctx, true);
    (void)CTFont_GetStringFrameRect(ctx, copy, rect, point, font);
    CFRelease(copy);
}

// Clamps both numbers to the text, so a caller may pass the full length to mean the rest: from 7
// with length 10 in a text of 10 gives the last 3. The caller releases the result.
CFStringRef substring(CFStringRef text, CFIndex from, CFIndex length)
{
    const CFIndex total = text != nullptr ? CFStringGetLength(text) : 0;
    from = std::min(from, total);
    length = std::max<CFIndex>(0, std::min(length, total - from));
    return CFStringCreateWithSubstring(kCFAllocatorDefault, text, CFRangeMake(from, length));
}

CFStringRef mark_string(const _TilingSecurityInfo* info, int n)
{
    char text[256];
    getDrawString(info, text, sizeof text, n);
    return CreateMarkString(info, text);
}

CFIndex length_of(CFStringRef s)
{
    return s != nullptr ? CFStringGetLength(s) : 0;
}

// Tests a fit at a trial size, which the record holds only during the call. Modes 1 to 3 hold that
// one string against its own width. Mode 4 runs string 1 through w1, w2 and, unless it is 0, w3:
// 12 characters with counts of 5 and 4 and no third row leave an overflow of 3. A single character
// passes at any width, since getStrCount answers at least 1 for it.
bool isStringEntered(CGContextRef ctx, _TilingSecurityInfo* info, uint32_t mode, float size,
                     float w1, float w2, float w3, uint32_t* overflow)
{
    scoped_size scoped(info, size);
    bool fits = false;
    if (mode >= 1 && mode <= 3) {
        CFStringRef s = mark_string(info, int(mode));
        const float width = mode == 1 ? w1 : mode == 2 ? w2 : w3;
        const CFIndex count = getStrCount(ctx, info, s, width);
        const CFIndex length = length_of(s);
        fits = count >= length;
        if (!fits && overflow != nullptr) *overflow = uint32_t(length - count);
        if (s != nullptr) CFRelease(s);
    } else if (mode == 4) {
        CFStringRef s = mark_string(info, 1);
        const CFIndex length = length_of(s);
        const CFIndex k1 = getStrCount(ctx, info, s, w1);
        CFStringRef rest = substring(s, k1, length);
        const CFIndex k2 = getStrCount(ctx, info, rest, w2);
        CFIndex k3 = 0;
        if (w3 != 0) {
            CFStringRef rest2 = substring(s, k1 + k2, length);
            k3 = getStrCount(ctx, info, rest2, w3);
            if (rest2 != nullptr) CFRelease(rest2);
        }
        if (rest != nullptr) CFRelease(rest);
        if (s != nullptr) CFRelease(s);
        fits = k1 + k2 + k3 >= length;
        if (overflow != nullptr) *overflow = fits ? 0 : uint32_t(length - (k1 + k2 + k3));
    }
    return fits;
}

bool isStringEnteredSub(CGContextRef ctx, _TilingSecurityInfo* info, uint32_t /*mode*/,
                        float size, float w1, float w2, float w3, float /*length*/,
                        uint32_t* overflow)
{
    return isStringEntered(ctx, info, 4, size, w1, w2, w3, overflow);
}

// Shrinks the font until the first string runs through two or three boxes. On return the boxes
// hold the last size tried, which the caller then uses. The answer is true even when the loop gave
// up below the minimum, so it says nothing about the fit.
bool checkFontSize(CGContextRef ctx, _TilingSecurityInfo* info, uint32_t lines, uint32_t fontID,
                   float size, float /*length*/, float /*fontSize*/, float a, float W, float H,
                   float linePercent, float /*gap*/, float minimum, _RectPoints* boxA,
                   _RectPoints* boxCentre, _RectPoints* boxB)
{
    const float q = linePercent;
    for (;;) {
        // The starting size itself is not tried: from 30 the first test is at 29.5. With a minimum
        // of 20 the loop ends at 19.5 at the latest.
        size -= 0.5f;
        uint32_t overflow = 0;
        bool fits;
        if (lines == 2) {
            get2LinePointA(W, H, a, q, size, fontID, boxA);
            get2LinePointB(W, H, a, q, size, fontID, boxB);
            fits = isStringEnteredSub(ctx, info, 4, size, float(boxA->width), float(boxB->width),
                                      0, 0, &overflow);
        } else {
            // Size 20 and q 4 give a gap of 14, and 28 for the side boxes. These then reach from
            // 14 to 34 off the centre line while the centre box reaches 10, so q is the space left
            // between rows.
            const float gap = size / 2 + q;
            getCenterPoint(W, H, a, gap, size, fontID, boxCentre);
            get2LinePointA(W, H, a, 2 * gap, size, fontID, boxA);
            get2LinePointB(W, H, a, 2 * gap, size, fontID, boxB);
            fits = isStringEnteredSub(ctx, info, 4, size, float(boxA->width),
                                      float(boxCentre->width), float(boxB->width), 0, &overflow);
        }
        if (fits || size < minimum) {
            return true;
        }
    }
}

void put_line(_TrustMarkTilingInfo* out, int k, const _RectPoints& box)
{
    for (int i = 0; i < 4; ++i) out->corners[k][i] = box.corners[i];
    out->origins[k] = box.origin;
    out->metrics[k].width = box.width;
    out->metrics[k].fontSize = box.fontSize;
}

void set_box(_RectPoints* out, const CGPoint c[4], CGPoint origin, float width, float size)
{
    for (int i = 0; i < 4; ++i) {
        out->corners[i] = CGPoint{float(c[i].x), float(c[i].y)};
    }
    out->origin = CGPoint{float(origin.x), float(origin.y)};
    out->width = width;
    out->fontSize = size;
}

// The box beside the centre line: above (sign +1) or below (-1).
void side_box(float W, float H, float a, float gap, float f, int sign, _RectPoints* out)
{
    // At angle 0 in a 100 by 100 tile with gap 4 and size 20, d is 22: A spans y 52 to 72 with its
    // origin at (0, 57), and B spans 28 to 48 with its origin at (0, 33).
    const tile_geometry g(W, H, a);
    const float nx = -g.s, ny = g.c;
    const float d = round_half_away(gap / 2 + f);
    float px = W / 2 + sign * d * nx, py = H / 2 + sign * d * ny;
    // Keeps the reference point half a unit inside the tile, so that the line through it still
    // crosses the tile when the offset is large.
    px = std::max(px, 0.5f);
    py = std::max(py, 0.5f);
    px = std::min(px, W - 0.5f);
    py = std::min(py, H - 0.5f);
    const float T = g.T;
    const float y0 = py - px * T, yW = py + (W - px) * T;
    const float xH = px + div_or_zero(H - py, T), x0 = px - div_or_zero(py, T);
    float ux, uy, lx, ly;
    // In these quadrants the line rises: u is its upper right end and l its lower left one. In the
    // others it falls, with u at the upper left and l at the lower right.
    if ((a >= 0 && a < 90) || (a >= 180 && a < 270)) {
        if (xH >= W || T == 0) {
            ux = W, uy = yW;
        } else {
            ux = xH, uy = H;
        }
        if (y0 < 0) {
            lx = T == 0 ? px : x0, ly = 0;
        } else {
            lx = 0, ly = y0;
        }
    } else {
        if (y0 > H) {
            ux = xH, uy = H;
        } else {
            ux = 0, uy = y0;
        }
        if (x0 > W) {
            lx = W, ly = yW;
        } else {
            lx = x0, ly = 0;
        }
    }
    // The box lies on the centre side of the line: A's other corners below it, B's above.
    const float vx = f * g.s, vy = -f * g.c;
    const float side = sign > 0 ? 1.0f : -1.0f;
    float c1x = ux + side * vx, c1y = uy + side * vy;
    float c2x = lx + side * vx, c2y = ly + side * vy;
    // Moves an inner corner that left the tile back along its own edge, then derives the outer
    // corner from it, so the box keeps its depth and right angles. With T 1 and W 100, a corner at
    // x 110 goes to 100 and its y drops by 10.
    auto pull = [&](float& x, float& y, float& ex, float& ey) {
        if (x > W) {
            const float old = x;
            x = W;
            y -= (old - W) * T;
        }
        if (y > H) {
            const float old = y;
            y = H;
            if (T != 0) x -= (old - H) / T;
        }
        if (x < 0) {
            const float old = x;
            x = 0;
            y -= old * T;
        }
        if (y < 0) {
            const float old = y;
            y = 0;
            if (T != 0) x -= old / T;
        }
        ex = x - side * vx;
        ey = y - side * vy;
    };
    pull(c1x, c1y, ux, uy);
    pull(c2x, c2y, lx, ly);
    const CGPoint corners[4] = {{ux, uy}, {c1x, c1y}, {c2x, c2y}, {lx, ly}};
    const float width = distance(corners[0], corners[3]);
    // The baseline sits a quarter of the font size above the lower edge of the box, seen in the
    // text's own direction.
    float ox = 0.25f * f * nx, oy = 0.25f * f * ny;
    // Below 180 degrees the text runs from the l end to the u end, from 180 on the other way. The
    // edge under the text is the inner one for A and the outer one for B.
    if (sign > 0) {
        ox += a < 180 ? c2x : c1x;
        oy += a < 180 ? c2y : c1y;
    } else {
        ox += a < 180 ? lx : ux;
        oy += a < 180 ? ly : uy;
    }
    set_box(out, corners, CGPoint{ox, oy}, width, f);
}

} // namespace

void ResetTrustMarkTilingCache()
{
    gLast = layout_cache{};
}

// Maps font sizes from 40 to 200 linearly onto a tenth to a half of the tile width; sizes outside
// that range get the nearer end. Size 120 in a tile 200 wide gives 80 / 160 * 80 + 20 = 60.
void getScaleFontSize(const _TilingSecurityInfo* info, float* size)
{
    const float W = float(info->tileRect.width);
    const float f = std::min(info->fontSize, 200.0f);
    const float lo = W / 10, hi = W / 2;
    float v = (hi - lo) / 160 * (f - 40) + lo;
    if (v < lo) v = lo;
    *size = v;
}

// Builds a box of depth f around the line through the tile's centre. At angle 0, W 200, H 100 and
// f 20 the corners are (200, 60), (200, 40), (0, 40) and (0, 60), the width is 200 and the origin
// (0, 45).
void getCenterPoint(float W, float H, float a, float /*gap*/, float f, uint32_t /*fontID*/,
                    _RectPoints* out)
{
    const tile_geometry g(W, H, a);
    const float T = g.T, s = g.s, c = g.c;
    float x1, y1, x2, y2;
    // The angle alone picks the tile edges that end the line: left and right while it is nearer
    // level, top and bottom while it is steeper than 45 degrees. End 1 is where the text finishes,
    // end 2 where it starts.
    if ((a >= 0 && a <= 45) || a >= 315) {
        x1 = W, y1 = T * W / 2 + H / 2, x2 = 0, y2 = -T * W / 2 + H / 2;
    } else if (a >= 135 && a <= 225) {
        x1 = 0, y1 = -T * W / 2 + H / 2, x2 = W, y2 = T * W / 2 + H / 2;
    } else if (a > 45 && a < 135) {
        x1 = div_or_zero(H, 2 * T) + W / 2, y1 = H, x2 = -div_or_zero(H, 2 * T) + W / 2, y2 = 0;
    } else {
        x1 = -div_or_zero(H, 2 * T) + W / 2, y1 = 0, x2 = div_or_zero(H, 2 * T) + W / 2, y2 = H;
    }
    const float vx = f * s, vy = -f * c;
    // A coordinate that would divide by a zero sine or cosine is 0.
    const float hs = s == 0 ? 0 : f / (2 * s), hc = c == 0 ? 0 : f / (2 * c);
    CGPoint C[4];
    auto at = [](float x, float y) { return CGPoint{x, y}; };
    // At each end one corner is placed on the tile edge and the other follows by one box depth
    // across the text. The ranges choose the corner so that the second one falls on the tile's
    // side of that edge; the other choice would let it stick out.
    if ((a >= 45 && a <= 90) || (a > 225 && a <= 270)) {
        C[0] = at(s == 0 ? 0 : x1 - hs, y1);
        C[1] = at(float(C[0].x) + vx, float(C[0].y) + vy);
        C[2] = at(s == 0 ? 0 : x2 + hs, y2);
        C[3] = at(float(C[2].x) - vx, float(C[2].y) - vy);
    } else if ((a > 90 && a <= 135) || (a > 270 && a <= 315)) {
        C[1] = at(s == 0 ? 0 : x1 + hs, y1);
        C[0] = at(float(C[1].x) - vx, float(C[1].y) - vy);
        C[3] = at(s == 0 ? 0 : x2 - hs, y2);
        C[2] = at(float(C[3].x) + vx, float(C[3].y) + vy);
    } else if ((a > 135 && a <= 180) || (a > 315 && a <= 360)) {
        C[0] = at(x1, c == 0 ? 0 : y1 + hc);
        C[1] = at(float(C[0].x) + vx, float(C[0].y) + vy);
        C[2] = at(x2, c == 0 ? 0 : y2 - hc);
        C[3] = at(float(C[2].x) - vx, float(C[2].y) - vy);
    } else {
        C[1] = at(x1, c == 0 ? 0 : y1 - hc);
        C[0] = at(float(C[1].x) - vx, float(C[1].y) - vy);
        C[3] = at(x2, c == 0 ? 0 : y2 + hc);
        C[2] = at(float(C[3].x) + vx, float(C[3].y) + vy);
    }
    const float width = distance(C[0], C[3]);
    const CGPoint origin{float(C[2].x) + 0.25f * f * -s, float(C[2].y) + 0.25f * f * c};
    set_box(out, C, origin, width, f);
}

// gap is the whole space between boxes A and B, half of it on each side of the centre line.
void get2LinePointA(float W, float H, float a, float gap, float size, uint32_t /*fontID*/,
                    _RectPoints* out)
{
    side_box(W, H, a, gap, size, +1, out);
}

void get2LinePointB(float W, float H, float a, float gap, float size, uint32_t /*fontID*/,
                    _RectPoints* out)
{
    side_box(W, H, a, gap, size, -1, out);
}

// Counts the leading characters that fit maxWidth at the record's current font size, dropping one
// from the end and measuring again. Angle 0 makes the width run along the text.
int getStrCount(CGContextRef ctx, const _TilingSecurityInfo* info, CFStringRef text,
                float maxWidth)
{
    if (text == nullptr || CFStringGetLength(text) == 0) {
        return 0;
    }
    CFIndex length = CFStringGetLength(text);
    CGRect rect = CGRectMake(0, 0, 0, 0);
    for (;;) {
        CFStringRef part = substring(text, 0, length);
        getCFStringRect(ctx, info, part, 0, &rect, nullptr);
        CFRelease(part);
        // Stops at one character even if that is too wide, so text that isn't empty never gives 0.
        if (!(rect.size.width > maxWidth) || length <= 1) {
            break;
        }
        --length;
    }
    return int(length);
}

void getTrustMarkTilingInfo(CGContextRef ctx, _TilingSecurityInfo* info, const float widths[3],
                            _TrustMarkTilingInfo* out)
{
    const float W = float(info->tileRect.width), H = float(info->tileRect.height);
    const float a = info->angle;
    const float F = info->fontSize;
    const uint32_t N = std::min<uint32_t>(info->stringCount, 3);
    if (gLast.width == W && gLast.height == H && gLast.angle == a &&
        gLast.lineSpace == info->lineSpace && gLast.fontSize == F &&
        gLast.fontID == info->fontID && gLast.lineCount == info->stringCount &&
        gLast.length0 == widths[0] && gLast.length1 == widths[1] && gLast.length2 == widths[2]) {
        *out = gLast.info;
        return;
    }
    const float P = std::min(float(FiniteOr0(info->lineSpace)), 100.0f);
    // The space between rows is a third of the tile height times lineSpace as a percentage: H 300
    // with 20 gives 20.
    const float q = float(double(H / 3 * P) / 100);
    // The smallest font size wanted; the shrinking loops stop once they pass below it.
    const float m = W / 10;
    float f3 = F;
    if (F > W / 3) {
        f3 = W / 3;
        if (f3 < m) f3 = m;
    }
    const float f1 = N == 3 ? f3 : F;
    // fA is the size for a pair of lines, fB for a single centre line and f3 for three lines.
    float fA = f1, fB = f1;
    if (fB < m) {
        fB = m;
        f3 = m;
    }
    float g2 = q;
    // Two rows and their gap must not exceed the tile width: W 200, gap 20 and size 100 give (200
    // - 20) / 2 - 1 = 89.
    if (g2 + 2 * fA > W) fA = (W - g2) / 2 - 1;
    if (N == 2) fB = fA;
    float g3 = f3 / 2 + q;
    // Three rows have a total depth of 2 * g3 + 2 * f3. W 200, q 20 and f3 66.7 give 240, so the
    // space is split anew into g3 46.7 and f3 53.3, which add up to half the width.
    if (2 * g3 + 2 * f3 > W) {
        g3 = q;
        f3 = W / 2 - g3;
        g3 = g3 + f3 / 3;
        f3 = W / 2 - g3;
    }
    if (N == 3) fB = f3;
    if (fB < m) {
        fB = m;
        f3 = m;
    }
    f3 = std::max(f3, m);
    fA = std::max(fA, m);
    // side_box expects the space between both side boxes, which is twice the distance from the
    // centre line.
    g3 = 2 * g3;
    fB = round_half_away(fB);
    fA = round_half_away(fA);
    f3 = round_half_away(f3);
    g2 = round_half_away(g2);
    g3 = round_half_away(g3);

    const uint32_t id = info->fontID;
    _RectPoints centre, boxA, boxB, centre3, boxA3, boxB3;
    getCenterPoint(W, H, a, 0, fB, id, &centre);
    get2LinePointA(W, H, a, g2, fA, id, &boxA);
    get2LinePointB(W, H, a, g2, fA, id, &boxB);
    getCenterPoint(W, H, a, 0, f3, id, &centre3);
    get2LinePointA(W, H, a, g3, f3, id, &boxA3);
    get2LinePointB(W, H, a, g3, f3, id, &boxB3);

    _TrustMarkTilingInfo r{};
    uint32_t overflow = 0;
    if (N <= 1) {
        // An exact fit is enough here, while the cases with two and three strings take equality as
        // too wide and shrink.
        if (centre.width >= widths[0]) {
            r.lineCount = 1;
            put_line(&r, 0, centre);
        } else if (isStringEnteredSub(ctx, info, 4, fB, float(boxA.width), float(boxB.width), 0,
                                      0, &overflow)) {
            r.lineCount = 2;
            put_line(&r, 0, boxA);
            put_line(&r, 1, boxB);
        } else if (isStringEnteredSub(ctx, info, 4, f3, float(centre3.width), float(boxA3.width),
                                      float(boxB3.width), 0, &overflow)) {
            // The text would go into three lines at f3, so two lines are kept and shrunk from fB
            // until they hold it.
            checkFontSize(ctx, info, 2, id, fB, 0, 0, a, W, H, q, 0, m, &boxA, &centre, &boxB);
            r.lineCount = 2;
            put_line(&r, 0, boxA);
            put_line(&r, 1, boxB);
        } else {
            checkFontSize(ctx, info, 3, id, f3, 0, 0, a, W, H, q, 0, m, &boxA3, &centre3, &boxB3);
            r.lineCount = 3;
            put_line(&r, 0, boxA3);
            put_line(&r, 1, centre3);
            put_line(&r, 2, boxB3);
        }
    } else if (N == 2) {
        if (widths[0] >= boxA.width || widths[1] >= boxB.width) {
            float size = fB;
            for (;;) {
                // Whole points here, tried from fB - 1 downwards; the boxes stay at the last size
                // tried even if nothing fitted.
                size -= 1;
                get2LinePointA(W, H, a, q, size, id, &boxA);
                get2LinePointB(W, H, a, q, size, id, &boxB);
                // Both strings are tested against the upper box.
                const bool fits =
                    isStringEntered(ctx, info, 1, size, float(boxA.width), 0, 0, &overflow) &&
                    isStringEntered(ctx, info, 2, size, 0, float(boxA.width), 0, &overflow);
                if (fits || size < m) break;
            }
        }
        r.lineCount = 2;
        put_line(&r, 0, boxA);
        put_line(&r, 1, boxB);
    } else {
        if (widths[1] >= centre3.width || widths[0] >= boxA3.width || widths[2] >= boxB3.width) {
            float size = f3;
            for (;;) {
                size -= 1;
                const float gap = round_half_away(size / 2 + q);
                getCenterPoint(W, H, a, gap, size, id, &centre3);
                get2LinePointA(W, H, a, 2 * gap, size, id, &boxA3);
                get2LinePointB(W, H, a, 2 * gap, size, id, &boxB3);
                const bool fits =
                    isStringEntered(ctx, info, 1, size, float(boxA3.width), 0, 0, &overflow) &&
                    isStringEntered(ctx, info, 2, size, 0, float(centre3.width), 0, &overflow) &&
                    isStringEntered(ctx, info, 3, size, 0, 0, float(boxB3.width), &overflow);
                if (fits || size < m) break;
            }
        }
        r.lineCount = 3;
        put_line(&r, 0, boxA3);
        put_line(&r, 1, centre3);
        put_line(&r, 2, boxB3);
    }
    gLast.width = W;
    gLast.height = H;
    gLast.angle = a;
    gLast.lineSpace = info->lineSpace;
    gLast.fontSize = F;
    gLast.fontID = info->fontID;
    gLast.lineCount = info->stringCount;
    gLast.length0 = widths[0];
    gLast.length1 = widths[1];
    gLast.length2 = widths[2];
    gLast.info = r;
    *out = r;
}

namespace {

// Draws one row with the size, origin and width of its layout slot and the rest from the record.
// Null or empty text counts as success.
int32_t drawTrustMarkTileCFString(CGContextRef ctx, const _TilingSecurityInfo* info,
                                  CFStringRef text, int line, uint8_t centred,
                                  const _TrustMarkTilingInfo& layout)
{
    if (text == nullptr || CFStringGetLength(text) == 0) {
        return 0;
    }
    DrawFontInfo font;
    std::memset(&font, 0, sizeof font);
    CopyFontName(font.fontName, info->fontName);
    font.fontSize = float(layout.metrics[line].fontSize);
    font.angle = info->angle;
    font.underline = info->underline;
    ConvertRGBColorForDrawFontInfo(info->colorCode, &font);
    font.alpha = info->alpha;
    font.centered = centred;
    font.flushWidth = float(layout.metrics[line].width);
    font.x = float(layout.origins[line].x);
    font.y = float(layout.origins[line].y);
    CFStringRef copy = CFStringCreateCopy(kCFAllocatorDefault, text);
    CGContextSetShouldAntialias(ctx, true);
    CGContextSetAllowsAntialiasing(ctx, true);
    const int32_t result = CTFont_DrawString(ctx, copy, font);
    CFRelease(copy);
    return result;
}

} // namespace

int32_t drawTilingTrustMarkToTile(CGContextRef ctx, _TilingSecurityInfo* info)
{
    // A tile beyond any page has no layout worth measuring.
    if (!(info->tileRect.width <= 1e6) || !(info->tileRect.height <= 1e6)) {
        // The negated tests send NaN sizes here too, before the record is touched.
        return 0;
    }
    // From here to the end there must be no early return, or the caller's record would keep the
    // changed angle and size.
    const float savedAngle = info->angle, savedSize = info->fontSize;
    // The box code divides the circle from 0 to 360, so -45 becomes 315.
    if (info->angle < 0) info->angle += 360;
    float tileSize;
    getScaleFontSize(info, &tileSize);
    info->fontSize = tileSize;
    const int n = std::min<int>(info->stringCount, 3);
    float widths[3] = {0, 0, 0};
    char text[256];
    for (int k = 1; k <= n; ++k) {
        CGRect rect = CGRectMake(0, 0, 0, 0);
        CGPoint point{0, 0};
        getDrawString(info, text, sizeof text, k);
        getStringRect(ctx, info, text, info->angle, &rect, &point);
        widths[k - 1] = float(rect.size.width);
    }
    _TrustMarkTilingInfo layout;
    getTrustMarkTilingInfo(ctx, info, widths, &layout);
    // getStrCount takes its size from the record, so this makes the splits below match the size
    // the rows are drawn in.
    info->fontSize = float(layout.metrics[0].fontSize);

    int32_t result = 0;
    CFStringRef strings[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < n; ++k) strings[k] = mark_string(info, k + 1);
    if (n <= 1) {
        CFStringRef s = strings[0];
        const CFIndex length = length_of(s);
        if (layout.lineCount == 1) {
            result = drawTrustMarkTileCFString(ctx, info, s, 0, 1, layout);
        } else {
            // The text is cut row by row as in mode 4 of the fit test: with k1 5 and k2 4 of 12
            // characters, the third row starts at index 9.
            const CFIndex k1 = getStrCount(ctx, info, s, float(layout.metrics[0].width));
            CFStringRef first = substring(s, 0, k1);
            result = drawTrustMarkTileCFString(ctx, info, first, 0, 1, layout);
            CFRelease(first);
            if (result == 0 && layout.lineCount == 2) {
                CFStringRef rest = substring(s, k1, length);
                result = drawTrustMarkTileCFString(ctx, info, rest, 1, 1, layout);
                CFRelease(rest);
            } else if (result == 0) {
                CFStringRef rest = substring(s, k1, length);
                const CFIndex k2 = getStrCount(ctx, info, rest, float(layout.metrics[1].width));
                CFStringRef second = substring(rest, 0, k2);
                result = drawTrustMarkTileCFString(ctx, info, second, 1, 1, layout);
                CFRelease(second);
                if (result == 0) {
                    CFStringRef rest2 = substring(s, k1 + k2, length);
                    // Characters beyond k3 in the third row are not drawn.
                    const CFIndex k3 =
                        getStrCount(ctx, info, rest2, float(layout.metrics[2].width));
                    CFStringRef third = substring(rest2, 0, k3);
                    result = drawTrustMarkTileCFString(ctx, info, third, 2, 1, layout);
                    CFRelease(third);
                    CFRelease(rest2);
                }
                CFRelease(rest);
            }
        }
    } else {
        const int lines = n == 2 ? 2 : 3;
        for (int k = 0; k < lines; ++k) {
            CGRect rect = CGRectMake(0, 0, 0, 0);
            getCFStringRect(ctx, info, strings[k], 0, &rect, nullptr);
            // A string as wide as its box or wider starts at the origin instead of being centred.
            const uint8_t centred = layout.metrics[k].width > rect.size.width ? 1 : 0;
            result = drawTrustMarkTileCFString(ctx, info, strings[k], k, centred, layout);
            // Leaves the loop only, so the strings are still released and the record restored.
            if (result != 0) break;
        }
    }
    for (CFStringRef s : strings) {
        if (s != nullptr) CFRelease(s);
    }
    info->fontSize = savedSize;
    info->angle = savedAngle;
    return result;
}

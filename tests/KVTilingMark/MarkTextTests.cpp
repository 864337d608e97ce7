// The mark painters: the parameter check, the colour tables, the row layouts and the tile layout
// drawn into real bitmap contexts through the platform text engine, and the measuring export.
#include "MarkText.h"
#include "TrustMarkTile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Bitmap {
    size_t width, height;
    std::vector<uint8_t> pixels;  // RGBA, premultiplied, top row first
    CGContextRef ctx = nullptr;
    Bitmap(size_t w, size_t h) : width(w), height(h), pixels(w * h * 4, 255)
    {
        CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
        ctx = CGBitmapContextCreate(pixels.data(), w, h, 8, w * 4, space,
                                    kCGImageAlphaPremultipliedLast);
        CGColorSpaceRelease(space);
    }
    ~Bitmap() { CGContextRelease(ctx); }
    // In the context's coordinates: y up from the bottom row.
    const uint8_t* At(size_t x, size_t yUp) const
    {
        return &pixels[((height - 1 - yUp) * width + x) * 4];
    }
    bool Inked(size_t x, size_t yUp) const { return At(x, yUp)[0] < 128; }
    // Rows (y up) that hold ink.
    std::vector<bool> InkRows() const
    {
        std::vector<bool> rows(height, false);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = 0; x < width && !rows[y]; ++x) rows[y] = Inked(x, y);
        return rows;
    }
};

struct Mark {
    _TilingSecurityInfo info;
    MarkStringNode nodes[3];
    explicit Mark(std::vector<const char*> texts)
    {
        std::memset(&info, 0, sizeof info);
        std::memset(nodes, 0, sizeof nodes);
        for (size_t k = 0; k < texts.size(); ++k) {
            nodes[k].kind = 2;
            std::strncpy(nodes[k].text, texts[k], sizeof nodes[k].text - 1);
            nodes[k].next = k + 1 < texts.size() ? &nodes[k + 1] : nullptr;
        }
        info.strings = &nodes[0];
        info.stringCount = uint16_t(texts.size());
        std::strcpy(info.fontName, "Helvetica");
        info.fontSize = 40;
        info.alpha = 1;
        info.arrangement = 1;
        info.markKind = 7;
        info.stringEncoding = kCFStringEncodingUTF8;
    }
};

}  // namespace

TEST(MarkText, ParameterCheckKeepsTheLastFailure)
{
    struct Case {
        const char* why;
        uint16_t painter;
        void (*edit)(_TilingSecurityInfo&);
        int32_t want;
    };
    const Case cases[] = {
        {"a good trust record", 0, [](_TilingSecurityInfo&) {}, 0},
        {"angle 180 is accepted", 0, [](_TilingSecurityInfo& i) { i.angle = 180; }, 0},
        {"angle -180 is refused", 0, [](_TilingSecurityInfo& i) { i.angle = -180; }, -10},
        {"empty area", 0, [](_TilingSecurityInfo& i) { i.drawRect.height = 0; }, -14},
        {"tile mode without a tile", 0,
         [](_TilingSecurityInfo& i) { i.arrangement = 2; i.tileRect.width = 0; }, -15},
        {"no strings", 0, [](_TilingSecurityInfo& i) { i.stringCount = 0; }, -13},
        {"empty font name and zero size: the later test wins", 0,
         [](_TilingSecurityInfo& i) { i.fontName[0] = 0; i.fontSize = 0; }, -21},
        {"PNG stamp with zero width and no path: -17", 1,
         [](_TilingSecurityInfo& i) { i.markKind = 5; i.imageRect.width = 0; }, -17},
        {"JPEG stamp with zero height", 1,
         [](_TilingSecurityInfo& i) {
             i.markKind = 6;
             std::strcpy(i.imagePath, "/tmp/x.jpg");
             i.imageRect.width = 10;
         },
         -16},
        {"text stamp without a font", 1, [](_TilingSecurityInfo& i) { i.fontName[0] = 0; }, -20},
        {"another painter checks only angle and area", 5,
         [](_TilingSecurityInfo& i) { i.stringCount = 0; i.fontSize = 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Mark m({"ABC"});
        m.info.drawRect = {0, 0, 100, 100};
        c.edit(m.info);
        securityTipe = c.painter;
        EXPECT_EQ(checkParam(&m.info), c.want);
    }
}

// The three painter entry points refuse a missing context or record, then check the record as
// their own painter does: a tile layout without a tile fails the trust check only.
TEST(MarkText, EntryPointsCheckForTheirPainter)
{
    using Painter = int32_t (*)(CGContextRef, _TilingSecurityInfo*);
    struct Case { const char* why; Painter paint; uint16_t painter; };
    const Case cases[] = {
        {"trust mark", drawTilingTrustMark, 0},
        {"stamp mark", drawTilingStampMark, 1},
        {"trust mark preview", drawTilingTrustMarkToPDE, 0},
    };
    auto noTile = [](_TilingSecurityInfo& i) {
        i.drawRect = {0, 0, 100, 100};
        i.arrangement = 2;
        i.tileRect.width = 0;
    };
    Mark probe({"ABC"});
    noTile(probe.info);
    securityTipe = 0;
    const int32_t trustResult = checkParam(&probe.info);
    securityTipe = 1;
    const int32_t stampResult = checkParam(&probe.info);
    ASSERT_EQ(trustResult, -15);
    ASSERT_EQ(stampResult, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bitmap bmp(100, 100);
        Mark m({"ABC"});
        m.info.drawRect = {0, 0, 100, 100};
        EXPECT_EQ(c.paint(nullptr, &m.info), -14);
        EXPECT_EQ(c.paint(bmp.ctx, nullptr), -14);
        noTile(m.info);
        EXPECT_EQ(c.paint(bmp.ctx, &m.info), c.painter == 0 ? trustResult : stampResult);
    }
}

TEST(MarkText, ColourTablesByPainter)
{
    struct Case { uint16_t painter; short code; float r, g, b; };
    const Case cases[] = {
        {1, 1, 0, 0, 0}, {1, 2, 0, 0, 1}, {1, 3, 0, 1, 1}, {1, 4, 0, 1, 0}, {1, 5, 1, 0, 1},
        {1, 6, 1, 0, 0}, {1, 7, 1, 1, 0}, {1, 99, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 0},
        {0, 2, 0, 0, 1}, {0, 10, 1, 1, 1}, {0, 7, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.painter) + "/" + std::to_string(c.code));
        securityTipe = c.painter;
        DrawFontInfo f;
        std::memset(&f, 0, sizeof f);
        f.alpha = 0.25f;
        ConvertRGBColorForDrawFontInfo(c.code, &f);
        EXPECT_EQ(f.red, c.r);
        EXPECT_EQ(f.green, c.g);
        EXPECT_EQ(f.blue, c.b);
        EXPECT_EQ(f.alpha, 0.25f) << "only the colour components change";
        RGBColor rgb{1, 2, 3};
        ConvertRGBColor(c.code, &rgb);
        EXPECT_EQ(rgb.red, uint16_t(c.r * 65535));
        EXPECT_EQ(rgb.blue, uint16_t(c.b * 65535));
    }
    securityTipe = 4;
    RGBColor kept{1, 2, 3};
    ConvertRGBColor(1, &kept);
    EXPECT_EQ(kept.green, 2);
}

// Angle 0: rows of pitch Hmax + lineSpace from Hmax below the top; a trust mark is opaque black
// whatever its colour and alpha, and the record is the same afterwards.
TEST(MarkText, TrustRowsAtAngleZero)
{
    Bitmap bmp(600, 400);
    Mark m({"HHHH"});
    m.info.drawRect = {0, 0, 600, 400};
    m.info.lineSpace = 50;
    m.info.colorCode = 2;
    m.info.alpha = 0.3f;
    const _TilingSecurityInfo before = m.info;
    ASSERT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);
    EXPECT_EQ(std::memcmp(&before, &m.info, sizeof before), 0);

    securityTipe = 0;
    CGRect rect = CGRectMake(0, 0, 0, 0);
    CGPoint point{0, 0};
    getStringRect(bmp.ctx, &m.info, "HHHH", 0, &rect, &point);
    const double hmax = rect.size.height - rect.origin.y;
    const double pitch = hmax + 50;
    const int rows = int(((400 / pitch) * 10 + 5) / 10);
    // Bands of ink, top down: one per row whose capitals lie inside the area.
    const std::vector<bool> ink = bmp.InkRows();
    std::vector<std::pair<int, int>> bands;  // (top, bottom), y up
    for (int y = 399; y >= 0; --y) {
        if (ink[size_t(y)] && (bands.empty() || bands.back().second != y + 1)) bands.push_back({y, y});
        else if (ink[size_t(y)]) bands.back().second = y;
    }
    int visible = 0;
    for (int k = 0; k <= rows; ++k) {
        const double baseline = 400 - hmax - pitch * k;
        if (baseline >= 0 && baseline < 400) ++visible;
    }
    ASSERT_EQ(int(bands.size()), visible);
    for (size_t k = 0; k < bands.size(); ++k) {
        const double baseline = 400 - hmax - pitch * double(k);
        SCOPED_TRACE(k);
        EXPECT_NEAR(bands[k].second, baseline, 1.5);  // capitals sit on the baseline
    }
    // Opaque black where inked.
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 600; ++x)
            if (bmp.At(x, y)[0] < 10) {
                EXPECT_EQ(bmp.At(x, y)[2], bmp.At(x, y)[0]);
                EXPECT_EQ(bmp.At(x, y)[3], 255);
            }
}

// Rotated rows keep inside the area's reach, at every range of the dispatch, and a record
// comes back unchanged.
TEST(MarkText, EveryAngleRangeDrawsAndRestores)
{
    for (float angle : {30.f, -30.f, 60.f, -60.f, 100.f, -100.f, 150.f, -150.f, 180.f}) {
        SCOPED_TRACE(angle);
        Bitmap bmp(300, 200);
        Mark m({"AB", "CDE"});
        m.info.drawRect = {0, 0, 300, 200};
        m.info.angle = angle;
        m.info.fontSize = 24;
        m.info.alternateLines = 1;
        m.info.colorCode = 1;  // black stamp
        const _TilingSecurityInfo before = m.info;
        securityTipe = 1;
        EXPECT_EQ(drawTilingStampMark(bmp.ctx, &m.info), 0);
        EXPECT_EQ(std::memcmp(&before, &m.info, sizeof before), 0);
        size_t inked = 0;
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 300; ++x) inked += bmp.Inked(x, y) ? 1 : 0;
        EXPECT_GT(inked, 300u * 200u / 50) << "the area is covered with text";
    }
}

// A line spacing that leaves no pitch draws nothing; one that leaves almost none is bounded.
TEST(MarkText, DegeneratePitchIsBounded)
{
    Bitmap bmp(200, 200);
    Mark m({"X"});
    m.info.drawRect = {0, 0, 200, 200};
    m.info.lineSpace = -1000;
    EXPECT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);
    for (bool row : bmp.InkRows()) EXPECT_FALSE(row);

    securityTipe = 0;
    CGRect rect = CGRectMake(0, 0, 0, 0);
    CGPoint point{0, 0};
    getStringRect(bmp.ctx, &m.info, "X", 0, &rect, &point);
    m.info.lineSpace = float(-(rect.size.height - rect.origin.y) + 1e-4);
    m.info.fontSize = 40;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(MarkText, FontNamesInMessagesAreFiltered)
{
    char shown[256];
    const char name[] = "Bad\x1b[2J\nName\xff";
    PrintableFontName(name, sizeof name, shown);
    EXPECT_STREQ(shown, "Bad?[2J?Name?");
    DrawFontInfo f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.fontName, name, sizeof name);  // not valid UTF-8: no platform name
    f.fontSize = 12;
    CFStringRef text = CFStringCreateWithCString(nullptr, "A", kCFStringEncodingUTF8);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CTFont_CreateAttributedStringRef(text, f), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR:Font name error..(Bad?[2J?Name?)\n");
    CFRelease(text);
}

TEST(MarkText, StampMeasureExport)
{
    std::vector<uint8_t> stamp(kUserStampInfoSize, 0);
    std::strcpy(reinterpret_cast<char*>(&stamp[kUserStampFontNameOffset]), "Helvetica");
    const float size = 48;
    std::memcpy(&stamp[kUserStampFontSizeOffset], &size, 4);
    const double box[4] = {0, 0, 400, 100};
    std::memcpy(&stamp[kUserStampRectOffset], box, sizeof box);
    CGRect ascii, wide;
    std::strcpy(reinterpret_cast<char*>(&stamp[kUserStampTextOffset]), "Copy");
    EXPECT_EQ(getCTFontStringFrameRect(reinterpret_cast<const _UserStampInfo*>(stamp.data()),
                                       &ascii, 2),
              0);
    std::strcpy(reinterpret_cast<char*>(&stamp[kUserStampTextOffset]), "Cop\xc3\xa9");
    EXPECT_EQ(getCTFontStringFrameRect(reinterpret_cast<const _UserStampInfo*>(stamp.data()),
                                       &wide, 2),
              0);
    EXPECT_GT(ascii.size.width, 24);  // font size 48 / scale 2
    EXPECT_GT(ascii.origin.y, 0);
    EXPECT_NEAR(wide.origin.y, ascii.origin.y * 1.5, 1e-9);
}

TEST(TrustMarkTile, TileFontSizeAndBoxGeometry)
{
    Mark m({"A"});
    m.info.tileRect = {0, 0, 3072, 3072};
    struct SizeCase { float record, want; };
    for (const SizeCase& c : {SizeCase{250, 1536}, SizeCase{200, 1536}, SizeCase{40, 307.2f},
                              SizeCase{10, 307.2f}, SizeCase{120, 921.6f}}) {
        m.info.fontSize = c.record;
        float size;
        getScaleFontSize(&m.info, &size);
        EXPECT_NEAR(size, c.want, 0.01) << c.record;
    }
    // Angle 0: the centre box spans the tile across its middle; the side boxes lie gap/2 + f
    // beyond the centre line, and with no gap edge to edge across it.
    _RectPoints centre, a, b;
    getCenterPoint(1000, 1000, 0, 0, 100, 0, &centre);
    EXPECT_FLOAT_EQ(centre.width, 1000);
    EXPECT_FLOAT_EQ(centre.origin.y, 450 + 25);
    get2LinePointA(1000, 1000, 0, 0, 100, 0, &a);
    get2LinePointB(1000, 1000, 0, 0, 100, 0, &b);
    EXPECT_FLOAT_EQ(a.width, 1000);
    // A: its lower edge on the centre line; B: its upper edge on it.
    EXPECT_FLOAT_EQ(std::min(a.corners[1].y, a.corners[2].y), 500);
    EXPECT_FLOAT_EQ(std::max(b.corners[1].y, b.corners[2].y), 500);
    EXPECT_FLOAT_EQ(a.origin.y, 525);
    EXPECT_FLOAT_EQ(b.origin.y, 400 + 25);
    // 45 degrees: the centre line is the diagonal; the box is longer than the side.
    getCenterPoint(1000, 1000, 45, 0, 100, 0, &centre);
    EXPECT_GT(centre.width, 1300);
    EXPECT_LT(centre.width, 1415);
}

TEST(TrustMarkTile, LayoutChoiceAndCache)
{
    Bitmap bmp(10, 10);
    securityTipe = 0;
    ResetTrustMarkTilingCache();
    Mark m({"KV"});
    m.info.tileRect = {0, 0, 600, 600};
    m.info.fontSize = 60;
    m.info.angle = 330;
    _TrustMarkTilingInfo one;
    float widths[3] = {100, 0, 0};
    getTrustMarkTilingInfo(bmp.ctx, &m.info, widths, &one);
    EXPECT_EQ(one.lineCount, 1u) << "a short string takes the centre line";
    EXPECT_EQ(one.metrics[0].fontSize, 60);

    // A long single string does not fit the centre box: two or three lines at a smaller size.
    Mark longText({"COPYRIGHTED MATERIAL DO NOT DUPLICATE"});
    longText.info.tileRect = m.info.tileRect;
    longText.info.fontSize = 60;
    longText.info.angle = 330;
    CGRect rect = CGRectMake(0, 0, 0, 0);
    CGPoint point{0, 0};
    getStringRect(bmp.ctx, &longText.info, longText.nodes[0].text, 0, &rect, &point);
    float longWidths[3] = {float(rect.size.width), 0, 0};
    _TrustMarkTilingInfo several;
    getTrustMarkTilingInfo(bmp.ctx, &longText.info, longWidths, &several);
    EXPECT_GE(several.lineCount, 2u);

    // Same tile, angle, sizes and widths: the cached layout, whatever the text.
    Mark other({"ZZ"});
    other.info = m.info;
    other.info.strings = &other.nodes[0];
    _TrustMarkTilingInfo again;
    getTrustMarkTilingInfo(bmp.ctx, &other.info, widths, &again);
    EXPECT_EQ(std::memcmp(&again, &one, sizeof one), 0);
}

// One short string in a tile is drawn once, centred on the tile.
TEST(TrustMarkTile, ShortStringIsCentred)
{
    ResetTrustMarkTilingCache();
    Bitmap bmp(400, 400);
    Mark m({"KV"});
    m.info.arrangement = 2;
    m.info.drawRect = {0, 0, 400, 400};
    m.info.tileRect = {0, 0, 400, 400};
    m.info.fontSize = 40;
    ASSERT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);
    double sx = 0, sy = 0, n = 0;
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 400; ++x)
            if (bmp.Inked(x, y)) sx += double(x), sy += double(y), n += 1;
    ASSERT_GT(n, 100);
    EXPECT_NEAR(sx / n, 200, 25);
    EXPECT_NEAR(sy / n, 200, 40);
}

// With alternating lines row k starts with string k mod n + 1, and along a row the strings
// cycle; without it every row starts with string 1.
TEST(MarkText, AlternatingRowsStartWithTheNextString)
{
    const char* texts[] = {"I", "W", "H"};  // single glyphs: no gap inside a string
    for (uint8_t alternate : {0, 1}) {
        SCOPED_TRACE(int(alternate));
        Bitmap bmp(500, 420);
        Mark m({texts[0], texts[1], texts[2]});
        m.info.drawRect = {0, 0, 500, 420};
        m.info.fontSize = 30;
        m.info.lineSpace = 25;
        m.info.alternateLines = alternate;
        ASSERT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);

        securityTipe = 0;
        double widths[3];
        for (int k = 0; k < 3; ++k) {
            CGRect r = CGRectMake(0, 0, 0, 0);
            CGPoint p{0, 0};
            getStringRect(bmp.ctx, &m.info, texts[k], 0, &r, &p);
            widths[k] = r.size.width;
        }
        CGRect one = CGRectMake(0, 0, 0, 0);
        CGPoint p{0, 0};
        getStringRect(bmp.ctx, &m.info, "1", 0, &one, &p);
        const size_t gap = size_t(one.size.width * 0.6);

        const std::vector<bool> ink = bmp.InkRows();
        std::vector<std::pair<int, int>> bands;  // top, bottom (y up)
        for (int y = 419; y >= 0; --y) {
            if (!ink[size_t(y)]) continue;
            if (bands.empty() || bands.back().second != y + 1) bands.push_back({y, y});
            else bands.back().second = y;
        }
        ASSERT_GE(bands.size(), 4u);
        for (size_t row = 0; row < bands.size(); ++row) {
            if (bands[row].first - bands[row].second < 15) continue;  // a row cut by the edge
            std::vector<bool> column(500, false);
            for (int y = bands[row].second; y <= bands[row].first; ++y)
                for (size_t x = 0; x < 500; ++x) column[x] = column[x] || bmp.Inked(x, size_t(y));
            size_t x0 = 0;
            while (x0 < 500 && !column[x0]) ++x0;
            size_t end = x0, blank = 0;
            for (size_t x = x0; x < 500 && blank < gap; ++x) {
                if (column[x]) end = x, blank = 0;
                else ++blank;
            }
            const double extent = double(end - x0 + 1);
            int nearest = 0;
            for (int k = 1; k < 3; ++k)
                if (std::fabs(widths[k] - extent) < std::fabs(widths[nearest] - extent)) nearest = k;
            EXPECT_EQ(nearest, alternate ? int(row % 3) : 0) << "row " << row << ", " << extent;
        }
    }
}

// The row formulas at worked angles: pitch (Hmax + spacing) / cos a, extra height
// W tan |a|, R = (H + extra) / pitch rounded half up, rows from the top down or bottom up.
TEST(MarkText, RowGeometryAtWorkedAngles)
{
    struct Case { float a; bool down; double pitch, extra; int rows; double y0, y1; };
    const double c30 = std::cos(30 * 3.14159265358979323846 / 180);
    const Case cases[] = {
        {0, true, 40, 0, 10, 400 - 30, 400 - 30 - 40},          // 400 / 40 = 10
        {0, true, 45, 0, 9, 370, 325},                          // 8.89 rounds to 9
        {30, true, 40 / c30, 600 * std::tan(30 * 3.14159265358979323846 / 180), 0, 370,
         370 - 40 / c30},
        {-30, false, 40 / c30, 600 * std::tan(30 * 3.14159265358979323846 / 180), 0, 0,
         40 / c30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const float spacing = float(c.a == 0 ? c.pitch - 30 : 10);
        const MarkRowGeometry g = MarkRows(c.a, 600, 400, 30, spacing, c.down);
        EXPECT_NEAR(g.pitch, c.pitch, 1e-3);
        EXPECT_NEAR(g.extra, c.extra, 1e-2);
        const int rows = c.rows != 0 ? c.rows : int(((400 + c.extra) / c.pitch * 10 + 5) / 10);
        EXPECT_EQ(g.rows, rows);
        EXPECT_NEAR(g.firstY, c.y0, 1e-3);
        EXPECT_NEAR(g.secondY, c.y1, 1e-3);
    }
    EXPECT_EQ(MarkRows(0, 600, 400, 30, -30, true).rows, -1) << "no pitch, no rows";
    EXPECT_LE(MarkRows(0, 600, 400, 30, -29.999f, true).rows, 402) << "one row a pixel at most";
}

TEST(TrustMarkTile, SpacingCapAndShrinkingLoops)
{
    Bitmap bmp(10, 10);
    securityTipe = 0;
    auto layout = [&](Mark& m, float lineSpace) {
        ResetTrustMarkTilingCache();
        m.info.tileRect = {0, 0, 600, 600};
        m.info.angle = 30;
        m.info.lineSpace = lineSpace;
        float widths[3] = {0, 0, 0};
        for (int k = 0; k < m.info.stringCount && k < 3; ++k) {
            CGRect r = CGRectMake(0, 0, 0, 0);
            CGPoint p{0, 0};
            getStringRect(bmp.ctx, &m.info, m.nodes[k].text, 0, &r, &p);
            widths[k] = float(r.size.width);
        }
        _TrustMarkTilingInfo out;
        getTrustMarkTilingInfo(bmp.ctx, &m.info, widths, &out);
        return out;
    };
    // A spacing above 100 percent counts as 100.
    Mark two({"KV", "MARK"});
    two.info.fontSize = 80;
    const _TrustMarkTilingInfo at100 = layout(two, 100);
    const _TrustMarkTilingInfo at250 = layout(two, 250);
    EXPECT_EQ(std::memcmp(&at100, &at250, sizeof at100), 0);
    EXPECT_EQ(at100.lineCount, 2u);

    // Two strings of which the first is too wide: the size drops in steps of 1 until both fit
    // the upper box, or below W / 10.
    Mark wide({"AUTHENTIC ORIGINAL DOCUMENT", "OK"});
    wide.info.fontSize = 80;
    const _TrustMarkTilingInfo shrunk = layout(wide, 20);
    ASSERT_EQ(shrunk.lineCount, 2u);
    EXPECT_LT(shrunk.metrics[0].fontSize, 80);
    EXPECT_EQ(shrunk.metrics[0].fontSize, std::floor(shrunk.metrics[0].fontSize))
        << "whole steps from a whole size";
    wide.info.fontSize = float(shrunk.metrics[0].fontSize);
    const int fitted = getStrCount(bmp.ctx, &wide.info,
                                   CFSTR("AUTHENTIC ORIGINAL DOCUMENT"),
                                   float(shrunk.metrics[0].width));
    EXPECT_TRUE(fitted == 27 || shrunk.metrics[0].fontSize < 60) << fitted;

    // Three strings take three lines: A, centre, B from the top down across the centre line.
    Mark three({"ONE", "TWO", "THREE"});
    three.info.fontSize = 60;
    const _TrustMarkTilingInfo lines3 = layout(three, 20);
    ASSERT_EQ(lines3.lineCount, 3u);
    // At 30 degrees the up direction is (-sin, cos): A lies above the centre, B below it.
    auto up = [](const CGPoint& p) { return -0.5 * p.x + 0.8660254 * p.y; };
    EXPECT_GT(up(lines3.origins[0]), up(lines3.origins[1]));
    EXPECT_GT(up(lines3.origins[1]), up(lines3.origins[2]));
}

// Slanted rows (a user angle of -30, drawn at +30): each row's first string stands on its
// baseline y = H - Hmax - p k with p = (Hmax + spacing) / cos 30, and nothing lies half way.
TEST(MarkText, SlantedRowsStandOnTheirBaselines)
{
    Bitmap bmp(500, 500);
    Mark m({"I"});
    m.info.drawRect = {0, 0, 500, 500};
    m.info.angle = -30;
    m.info.fontSize = 30;
    m.info.lineSpace = 30;
    ASSERT_EQ(drawTilingTrustMark(bmp.ctx, &m.info), 0);

    securityTipe = 0;
    m.info.angle = 30;  // as the painter measures
    CGRect rect = CGRectMake(0, 0, 0, 0);
    CGPoint point{0, 0};
    getStringRect(bmp.ctx, &m.info, "I", 30, &rect, &point);
    const double hmax = rect.size.height - rect.origin.y;
    const double pitch = (hmax + 30) / std::cos(30 * 3.14159265358979323846 / 180);
    // The context moved right by the first glyph's rotated corner and the pen starts at the
    // glyph box's x: the stem's foot lies one bearing further along the slanted baseline.
    const double foot = -point.x + rect.origin.x + rect.origin.x * std::cos(30 * 3.14159265358979323846 / 180);
    const size_t column = size_t(std::lround(foot + 1.5));
    int checked = 0;
    for (int k = 0; k < 20; ++k) {
        const double baseline = 500 - hmax - pitch * k;
        if (baseline < 8 || baseline > 500 - hmax - 8) continue;
        SCOPED_TRACE(k);
        int lowest = -1;
        for (int y = int(baseline) - 6; y <= int(baseline) + 6; ++y)
            if (bmp.Inked(column, size_t(y))) { lowest = y; break; }
        ASSERT_GE(lowest, 0) << "ink at the row's start";
        EXPECT_NEAR(lowest, baseline, 3);
        const double middle = baseline + pitch / 2;
        if (middle < 495) {
            for (int y = int(middle) - 2; y <= int(middle) + 2; ++y)
                EXPECT_FALSE(bmp.Inked(column, size_t(y))) << "between rows, y " << y;
        }
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

// Values no caller should pass, but a record may hold: never a crash or an endless loop.
TEST(MarkText, HostileRecordsAreHarmless)
{
    using Edit = void (*)(_TilingSecurityInfo&);
    struct Case { const char* why; Edit edit; };
    const double nan = std::nan("");
    static double sNan;
    sNan = nan;
    const Case cases[] = {
        {"offsets that are no number", [](_TilingSecurityInfo& i) { i.offsetX = sNan; i.offsetY = 1e300; }},
        {"spacing that is no number", [](_TilingSecurityInfo& i) { i.lineSpace = float(sNan); }},
        {"an area beyond any page", [](_TilingSecurityInfo& i) { i.drawRect.width = 1e30; }},
        {"a position that is no number", [](_TilingSecurityInfo& i) { i.drawRect.x = sNan; }},
        {"a tile beyond any page",
         [](_TilingSecurityInfo& i) { i.arrangement = 2; i.tileRect = {0, 0, 1e20, 1e20}; }},
        {"a tile spacing that is no number",
         [](_TilingSecurityInfo& i) { i.arrangement = 2; i.tileRect = {0, 0, 200, 200}; i.lineSpace = float(sNan); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (int painter = 0; painter < 2; ++painter) {
            Bitmap bmp(100, 100);
            Mark m({"AB", "C"});
            m.info.drawRect = {0, 0, 100, 100};
            m.info.colorCode = 1;
            c.edit(m.info);
            const auto start = std::chrono::steady_clock::now();
            const int32_t result = painter == 0 ? drawTilingTrustMark(bmp.ctx, &m.info)
                                                : drawTilingStampMark(bmp.ctx, &m.info);
            EXPECT_EQ(result, 0);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
    }
}

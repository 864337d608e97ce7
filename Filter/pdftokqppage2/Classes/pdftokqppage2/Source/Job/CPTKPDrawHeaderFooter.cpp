// Header and footer texts: the text of each kind, its size and place, and its bitmap.
#include "CPTKPDrawHeaderFooter.h"

#include "CPTKPCopyInfoManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"
#include "UMemory.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

// Only a bitmap that GetDrawImage has not handed over is still here to release; the data manager
// is borrowed and left alone.
CPTKPDrawHeaderFooter::~CPTKPDrawHeaderFooter()
{
    if (mBitmap != nullptr) {
        CGContextRelease(mBitmap);
    }
    if (mFont != nullptr) {
        CFRelease(mFont);
    }
}

// Must succeed before Draw, which uses mDataManager and mFont without checking them. The data
// manager has to outlive this object.
OSStatus CPTKPDrawHeaderFooter::OnInitialize(CPTKPDataManager* dataManager)
{
    if (dataManager == nullptr) {
        return -108;
    }
    mDataManager = dataManager;
    SJobRect area;
    OSStatus status = dataManager->GetDrawArea(&area);
    if (status != 0) {
        return status;
    }
    mLeft = area.left;
    mTop = area.top;
    mWidth = area.right - area.left;
    mHeight = area.bottom - area.top;
    CSettingManager* settings = dataManager->GetSettingManager();
    int32_t border = 0;
    if ((status = settings->GetData("PageBorder", &border)) != 0) {
        return status;
    }
    // With a page border the text area shrinks by the same inset on all four sides, so left and
    // top move by one inset while width and height lose two. The 60 is converted first because the
    // area is in input-resolution dots.
    if (border != 0) {
        uint32_t inset = 60;
        if ((status = dataManager->GetResolution()->ChangeBaseResolutionToInputResolution(
                 &inset, 1)) != 0) {
            return status;
        }
        mLeft += inset;
        mTop += inset;
        mWidth -= 2.0 * inset;
        mHeight -= 2.0 * inset;
    }
    // The order is the position number Draw takes: its modulo 3 picks the column and 3 or more
    // means a footer, so reordering the keys would move the texts.
    static constexpr const char* kKeys[6] = {"UseLeftHeader", "UseCenterHeader",
                                             "UseRightHeader", "UseLeftFooter",
                                             "UseCenterFooter", "UseRightFooter"};
    for (int i = 0; i < 6; ++i) {
        if ((status = settings->GetData(kKeys[i], &mKinds[i])) != 0) {
            return status;
        }
    }
    // Taken once, so dates and times in all six positions show the same moment.
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &mNow);

    int32_t h = 0, v = 0;
    double scale = 1;
    if (dataManager->GetResolution()->GetInputResolution(&h, &v) == 0 && h > 0) {
        scale = dataManager->GetResolution()->GetDrawContentResolution() / h;
    }
    if ((status = dataManager->GetResolution()->GetInputResolution(&h, &v)) != 0) {
        return status;
    }
    // Nine points (72 to the inch) in dots, truncated and then raised by one: h = 600 with scale 1
    // gives 75, so the size is 76.
    const double size = int(h * 9 / 72.0 * scale) + 1;
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "LucidaGrande",
                                                 kCFStringEncodingUTF8);
    mFont = name != nullptr ? CTFontCreateWithName(name, size, nullptr) : nullptr;
    if (name != nullptr) {
        CFRelease(name);
    }
    return mFont != nullptr ? 0 : -108;
}

OSStatus CPTKPDrawHeaderFooter::Text(int kind, std::string* out) const
{
    char text[64] = {};
    switch (kind) {
    case 1: {
        // The job's owner as the printing system names it: the user who sent the job, not
        // whoever sits at the console of the print server.
        return mDataManager->GetArgument().GetAt(2, out);
    }
    case 2: {
        char host[256] = {};
        // The last byte is held back and stays zero, so a cut-off name is still terminated.
        if (gethostname(host, sizeof host - 1) != 0) {
            return -50;
        }
        *out = host;
        return 0;
    }
    case 3:
        std::snprintf(text, sizeof text, "%d/%02d/%02d", mNow.tm_year + 1900, mNow.tm_mon + 1,
                      mNow.tm_mday);
        break;
    case 4:
        std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", mNow.tm_year + 1900,
                      mNow.tm_mon + 1, mNow.tm_mday, mNow.tm_hour, mNow.tm_min, mNow.tm_sec);
        break;
    case 5:
        std::snprintf(text, sizeof text, "%d",
                      int(mDataManager->GetCopyInfoManager()->GetCurrentCopyNumber()));
        break;
    default:
        return -50;
    }
    *out = text;
    return 0;
}

OSStatus CPTKPDrawHeaderFooter::Draw(int position)
{
    // Cleared before anything can fail, so after an error or an unused position GetDrawImage hands
    // over nothing.
    mNeedToDraw = false;
    if (position < 0 || position > 5) {
        return -50;
    }
    if (mKinds[position] == 0) {
        return 0;
    }
    std::string text;
    OSStatus status = Text(mKinds[position], &text);
    if (status != 0) {
        return status;
    }
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(),
                                                   kCFStringEncodingUTF8);
    if (string == nullptr) {
        return -50;
    }
    // Counts UTF-16 units, not the bytes of the UTF-8 text.
    const CFIndex n = CFStringGetLength(string);
    std::vector<UniChar> units(static_cast<size_t>(n));
    CFStringGetCharacters(string, CFRangeMake(0, n), units.data());
    CFRelease(string);
    std::vector<CGGlyph> glyphs(static_cast<size_t>(n));
    std::vector<CGSize> advances(static_cast<size_t>(n));
    // False for empty text or when any character has no glyph in the font. The size then stays 0
    // by 0 and no glyphs are drawn, but a minimal bitmap is still made.
    const bool covered = n > 0 && CTFontGetGlyphsForCharacters(mFont, units.data(),
                                                               glyphs.data(), n);
    double w = 0, h = 0;
    if (covered) {
        w = CTFontGetAdvancesForGlyphs(mFont, kCTFontOrientationHorizontal, glyphs.data(),
                                       advances.data(), n);
        h = CTFontGetAscent(mFont) + CTFontGetDescent(mFont) + 2 * CTFontGetLeading(mFont);
    }
    mNeedToDraw = true;
    const double d = CTFontGetDescent(mFont);
    // y grows downwards. Position 4 has 4 % 3 = 1, so it is centred, and as a footer it sits h
    // above the bottom edge.
    double x = mLeft, y = mTop + d;
    if (position % 3 == 1) x = mLeft + mWidth / 2 - w / 2;
    if (position % 3 == 2) x = mLeft + mWidth - w;
    if (position >= 3) y = mTop + mHeight - h;

    // The width is rounded up to a multiple of 8 pixels: w = 100.4 gives 101, then 104. Zero sizes
    // become 8 by 1, as a bitmap cannot be empty.
    const size_t bw = (size_t(int(w + 1)) + 7) / 8 * 8, bh = size_t(int(h + 1));
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap = CGBitmapContextCreate(nullptr, bw, bh, 8, bw * 4, space,
                                                kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    if (bitmap == nullptr) {
        mNeedToDraw = false;
        return -108;
    }
    // A bitmap from an earlier Draw that nobody collected is released here.
    if (mBitmap != nullptr) {
        CGContextRelease(mBitmap);
    }
    mBitmap = bitmap;
    // Keeps the exact text size, so the bitmap can be up to 8 pixels wider than this rectangle.
    mRect = CGRectMake(x, y, w, h);
    if (covered) {
        CGContextSetRGBFillColor(bitmap, 0, 0, 0, 1);
        std::vector<CGPoint> at(static_cast<size_t>(n));
        double pen = 0;
        for (CFIndex i = 0; i < n; ++i) {
            // The bitmap's origin is at its bottom, so a baseline raised by the descent keeps
            // tails such as that of "g" inside.
            at[size_t(i)] = CGPoint{pen, d};
            pen += advances[size_t(i)].width;
        }
        CTFontDrawGlyphs(mFont, glyphs.data(), at.data(), size_t(n), bitmap);
    }
    return 0;
}

OSStatus CPTKPDrawHeaderFooter::GetDrawImage(CGContextRef* bitmap, CGRect* rect)
{
    if (bitmap == nullptr) {
        return -108;
    }
    // When there is nothing to hand over, the result is still 0 and both outputs stay untouched,
    // so the caller must preset them.
    if (mNeedToDraw && mBitmap != nullptr) {
        *bitmap = mBitmap;
        // Ownership has moved to the caller; forgetting the pointer prevents a second release.
        mBitmap = nullptr;
        if (rect != nullptr) {
            *rect = mRect;
        }
    }
    return 0;
}

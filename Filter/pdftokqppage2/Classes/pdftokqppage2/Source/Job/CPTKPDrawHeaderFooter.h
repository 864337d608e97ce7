// Header and footer texts of a logical page: user, host, date, date and time or copy number in
// six positions, each drawn in black into a small bitmap with alpha that the page device places.
//
// Made by the page device for one page; the font is owned and released with the painter. A
// drawn bitmap passes to the caller through GetDrawImage.
#pragma once

#include "CException.h"

#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

#include <cstdint>
#include <ctime>
#include <string>

class CPTKPDataManager;

class CPTKPDrawHeaderFooter {
public:
    CPTKPDrawHeaderFooter() = default;
    virtual ~CPTKPDrawHeaderFooter();
    CPTKPDrawHeaderFooter(const CPTKPDrawHeaderFooter&) = delete;
    CPTKPDrawHeaderFooter& operator=(const CPTKPDrawHeaderFooter&) = delete;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    // Positions 0 to 2 are the left, centre and right header, 3 to 5 the footers.
    [[nodiscard]] OSStatus Draw(int position);
    bool IsNeedToDraw() const { return mNeedToDraw; }
    // The bitmap passes to *bitmap (the caller releases it); rect is in page dots.
    [[nodiscard]] OSStatus GetDrawImage(CGContextRef* bitmap, CGRect* rect);

private:
    OSStatus Text(int kind, std::string* out) const;

    CPTKPDataManager* mDataManager = nullptr;
    CGContextRef mBitmap = nullptr;
    CGRect mRect{};
    double mLeft = 0, mTop = 0, mWidth = 0, mHeight = 0;   // dots
    int32_t mKinds[6] = {};
    bool mNeedToDraw = false;
    std::tm mNow{};
    CTFontRef mFont = nullptr;
};

// The mark painter: draws the placed text stamp into a bitmap context with the text engine and
// measures mark texts. Every drawing call reads the settings (globalAltKVParams) again.
//
// Lives for one copy in the page device, or for one measurement in the settings. It keeps only
// the mark mode, the adjusted stamp text rectangle and its binding of the tiling-mark library,
// made when it is constructed. Tiled stamps are the library's to draw; without the binding they
// are not drawn.
#pragma once

#include "CKVTilingMarkFramework.h"
#include "KVTilingMark/TilingSecurityInfo.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>

// The filter's own stamp record (text stamps only).
struct _UserStampInfo {
    int16_t kind;
    char text[256];
    int16_t angle;
    int16_t density;
    int16_t colour;
    uint32_t type;   // 8: text stamp
    CGRect rect;     // points
    char fontName[260];
    float fontSize;
    uint8_t bold, italic, underline, frame, circle;
};

// A cleared mark record with its three strings chained in order, as the library's painters
// read it. Not copyable: the record points into itself.
struct SecurityMarkRecord {
    SecurityMarkRecord();
    SecurityMarkRecord(const SecurityMarkRecord&) = delete;
    SecurityMarkRecord& operator=(const SecurityMarkRecord&) = delete;

    _TilingSecurityInfo info;
    MarkStringNode nodes[3];
};

class Security {
public:
    Security();

    void setSecurityMode(int16_t mode) { mMode = mode; }
    int16_t securityMode() const { return mMode; }
    void setAdjustStampTextRect(CGRect rect) { mAdjustRect = rect; }
    CGRect adjustStampTextRect() const { return mAdjustRect; }

    void setUserStampInfo(_UserStampInfo* info);
    // Fills a cleared record whose strings are chained from info->strings: the stamp (trust 0)
    // or the trust mark (trust 1), sizes in device dots.
    void setTilingSecurityInfo(_TilingSecurityInfo* info, int trust) const;
    // Red, green, blue of the stamp colour and alpha 1; answers the stamp density.
    int colorSelect(double rgba[4]) const;

    // A distance through the 2 x 2 part of ctm (a, b, c, d) with an exact quarter turn removed.
    static void transformDelta(const double ctm[4], double dx, double dy, double* x, double* y);

    void drawWaterMark(CGContextRef context, CGRect target, CGRect drawing);

    static bool isStringMemberWithFont(CFStringRef text, const char* fontName, double size);
    // 0, or -1 when the text is null or no line can be made.
    int getStringFrameRectAtCTFont(CGContextRef context, CFStringRef text,
                                   const DrawFontInfo* font, CFStringEncoding encoding,
                                   CGRect* rect, CGPoint* point) const;
    int drawStringAtCTFont(CGContextRef context, CFStringRef text, const DrawFontInfo* font,
                           CFStringEncoding encoding) const;

private:
    void drawTextStampmark(CGContextRef context, const _UserStampInfo& info, CGRect drawing);
    void drawTiledStamp(CGContextRef context, CGRect drawing);

    int16_t mMode = 0;
    CGRect mAdjustRect = CGRect{};
    CKVTilingMarkFramework mFramework;
};

// Internal operations of the mark painters: the parameter check, the colour tables, string
// lookup, and measuring and drawing one string with the platform text engine. Shared by the row
// layouts, the trust-mark tile layout and the preview entry points. Single-threaded: the painter
// selector securityTipe is process-wide.
#ifndef KV_MARK_TEXT_H
#define KV_MARK_TEXT_H

#include "TilingSecurityInfo.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

// 0 while a trust mark is painted, 1 for a stamp mark.
extern uint16_t securityTipe;

typedef struct RGBColor {
    uint16_t red, green, blue;
} RGBColor;

int32_t checkParam(const _TilingSecurityInfo* info);
// The painters' entry: -14 without a context or record, else the record checked for the painter
// `tipe` selects (securityTipe).
int32_t EnterPainter(CGContextRef ctx, _TilingSecurityInfo* info, uint16_t tipe);
void ConvertRGBColorForDrawFontInfo(short code, DrawFontInfo* font);
void ConvertRGBColor(short code, RGBColor* color);
// String number n (from 1) into a buffer of bufferBytes; an empty text when it is absent.
void getDrawString(const _TilingSecurityInfo* info, char* buffer, size_t bufferBytes, int n);
// A platform string of the text in the record's encoding (+1), or null.
CFStringRef CreateMarkString(const _TilingSecurityInfo* info, const char* text);

void getPoint(float a, float b, float angle, CGPoint* out);

// The rows of a row layout at angle a (degrees, within one of the two layout ranges): pitch,
// the extra height a slanted row needs, the last row number (rows 0 to rows are drawn; -1 for
// none) and the baseline y of rows 0 and 1.
struct MarkRowGeometry {
    float pitch = 0, extra = 0;
    int rows = -1;
    double firstY = 0, secondY = 0;
};
MarkRowGeometry MarkRows(float a, double W, double H, double hmax, float lineSpace,
                         bool downward);
void getStringRect(CGContextRef ctx, const _TilingSecurityInfo* info, const char* text,
                   float angle, CGRect* rect, CGPoint* point);
int32_t drawString(CGContextRef ctx, const _TilingSecurityInfo* info, const char* text, double x,
                   double y);
void drawTilingTrustMarkToPage(CGContextRef ctx, _TilingSecurityInfo* info);
// A record's position or spacing as drawn: a value that is no number, or beyond any page,
// counts as 0 (the check tests only angle and sizes). whole truncates first.
double FiniteOr0(double v, bool whole = false);

// The text matrix both painters set: the identity on modern systems.
void SetMarkTextMatrix(CGContextRef ctx);

// CoreText helpers over a DrawFontInfo; 0 or -1 (with a message on standard error).
CFAttributedStringRef CTFont_CreateAttributedStringRef(CFStringRef text, DrawFontInfo font);
int32_t CTFont_DrawString(CGContextRef ctx, CFStringRef text, DrawFontInfo font);
int32_t CTFont_GetStringImageFrameRect(CGContextRef ctx, CFStringRef text, CGRect* rect,
                                       CGPoint* origin, DrawFontInfo font);
int32_t CTFont_GetStringFrameRect(CGContextRef ctx, CFStringRef text, CGRect* rect,
                                  CGPoint* origin, DrawFontInfo font);
// A font name of at most 255 bytes into a DrawFontInfo's field.
void CopyFontName(char out[256], const char* name);
// The record's font name, fit for a message line: printable ASCII only, at most 255 bytes.
void PrintableFontName(const char* name, size_t bytes, char out[256]);

// Picture stamp (kinds 4, 5 and 6): 0, or -100 when the picture cannot be read.
int32_t drawStampImage(CGContextRef ctx, _TilingSecurityInfo* info);

// Tile layout (trust marks in one square tile).
int32_t drawTilingTrustMarkToTile(CGContextRef ctx, _TilingSecurityInfo* info);

#endif

// The trust-mark tile layout: one to three lines of mark text slanted along a square tile's
// centre line, the font scaled to the tile and shrunk until the text fits. The last layout is
// cached for the process (keyed by the tile, angle, sizes and measured widths, not the texts).
#ifndef KV_TRUST_MARK_TILE_H
#define KV_TRUST_MARK_TILE_H

#include "MarkText.h"

struct _RectPoints {
    CGPoint corners[4];  // C0..C3, computed in single precision
    CGPoint origin;      // baseline start
    double width;        // along the writing direction
    double fontSize;     // the box height, also the line's font size
};

struct _TrustMarkTilingInfo {
    uint32_t lineCount;
    CGPoint corners[3][4];
    CGPoint origins[3];
    struct {
        double width;
        double fontSize;
    } metrics[3];
};

void getScaleFontSize(const _TilingSecurityInfo* info, float* size);
void getCenterPoint(float W, float H, float a, float gap, float size, uint32_t fontID,
                    _RectPoints* out);
void get2LinePointA(float W, float H, float a, float gap, float size, uint32_t fontID,
                    _RectPoints* out);
void get2LinePointB(float W, float H, float a, float gap, float size, uint32_t fontID,
                    _RectPoints* out);
void getTrustMarkTilingInfo(CGContextRef ctx, _TilingSecurityInfo* info, const float widths[3],
                            _TrustMarkTilingInfo* out);
int getStrCount(CGContextRef ctx, const _TilingSecurityInfo* info, CFStringRef text,
                float maxWidth);
// Forgets the cached layout (tests that count measurements start from a clean cache).
void ResetTrustMarkTilingCache();

#endif

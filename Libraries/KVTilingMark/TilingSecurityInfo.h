// The mark records that cross between a client and the tiling-mark library's painters: the mark
// description, its chain of strings and the text-drawing record, laid out byte for byte (x86_64,
// natural alignment; every gap is an explicit reserved field). The client owns the record and
// its strings; a painter changes some fields during a call and restores them before it returns.
#ifndef KV_TILING_SECURITY_INFO_H
#define KV_TILING_SECURITY_INFO_H

#include <CoreGraphics/CoreGraphics.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MarkStringNode {
    int16_t kind;                 // 2 trust text, 23 stamp text; not read
    char text[270];               // NUL-terminated, in the record's stringEncoding
    struct MarkStringNode* next;  // or null
} MarkStringNode;

typedef struct KVTMRect {
    double x, y, width, height;
} KVTMRect;

typedef struct _TilingSecurityInfo {
    char imagePath[256];       // picture stamp location, NUL-terminated
    int16_t arrangement;       // trust: 1 page, 2 tile; stamp: position code
    uint8_t reserved258[2];
    uint32_t markKind;         // 4 PDF page, 5 PNG, 6 JPEG, 7 text
    KVTMRect imageRect;        // picture placement
    KVTMRect drawRect;         // area to fill
    float angle;               // degrees, in (-180, 180]
    uint8_t reserved332[4];
    float alpha;               // 0..1
    uint8_t reserved340[2];
    int16_t colorCode;
    float lineSpace;           // extra space between rows
    uint8_t reserved348[4];
    double offsetX, offsetY;   // stamp translation
    uint8_t alternateLines;    // each row starts with the next string
    uint8_t reserved369[3];
    char fontName[256];        // platform font name, NUL-terminated
    float fontSize;
    uint8_t bold, italic, underline, boxed, circled;
    uint8_t reserved637[3];
    uint32_t stringEncoding;   // a platform string encoding, e.g. UTF-8 0x08000100
    uint32_t fontID;           // compared by the tile-layout cache only
    uint8_t reserved648[512];
    KVTMRect tileRect;         // tile size in tile mode
    uint16_t stringCount;      // 1..3
    uint8_t reserved1194[6];
    MarkStringNode* strings;
    // The longer form, read only by the preview entry points and the picture stamp.
    uint8_t reserved1208[278];
    int16_t previewStyle;      // 1: background at the mark's alpha, mark in white
    uint8_t reserved1488[193];
    uint8_t roundTileOrigin;   // preview tiles start on a whole pixel
    uint8_t reserved1682[6];
    void* stampBitmap;         // picture stamp pixels, freed by the caller
} _TilingSecurityInfo;

enum { kTilingSecurityInfoShortSize = 1208 };

typedef struct DrawFontInfo {
    float x, y;            // text position (baseline)
    char fontName[256];    // system encoding
    float fontSize;
    float angle;           // degrees about (x, y)
    float red, green, blue, alpha;
    float flushWidth;      // width within which the line is centred
    uint8_t centered, underline, bold, italic;
    uint8_t reserved[512];
} DrawFontInfo;

// Offsets that getCTFontStringFrameRect reads of a client's 1256-byte stamp record.
enum {
    kUserStampInfoSize = 1256,
    kUserStampTextOffset = 258,
    kUserStampFontNameOffset = 824,
    kUserStampFontSizeOffset = 1084,
    kUserStampUnderlineOffset = 1090,
    kUserStampRectOffset = 1136,
};
typedef struct _UserStampInfo _UserStampInfo;

#define KVTM_PAINTER_EXPORT __attribute__((visibility("default")))

KVTM_PAINTER_EXPORT int32_t drawTilingTrustMark(CGContextRef ctx, _TilingSecurityInfo* info);
KVTM_PAINTER_EXPORT int32_t drawTilingStampMark(CGContextRef ctx, _TilingSecurityInfo* info);
// The camouflage picture of a menu ID drawn over (0, 0, width, height): 0 or -1.
KVTM_PAINTER_EXPORT int32_t getCamouflageImage(CGContextRef ctx, uint16_t menuID, float width,
                                               float height);
// A trust-mark preview: a tinted background with the mark, filling the page or tiled.
KVTM_PAINTER_EXPORT int32_t drawTilingTrustMarkToPDE(CGContextRef ctx, _TilingSecurityInfo* info);
KVTM_PAINTER_EXPORT int32_t getCTFontStringFrameRect(const _UserStampInfo* stamp, CGRect* out,
                                                     float scale);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(MarkStringNode) == 280 && offsetof(MarkStringNode, text) == 2 &&
              offsetof(MarkStringNode, next) == 272);
static_assert(offsetof(_TilingSecurityInfo, arrangement) == 256 &&
              offsetof(_TilingSecurityInfo, markKind) == 260 &&
              offsetof(_TilingSecurityInfo, imageRect) == 264 &&
              offsetof(_TilingSecurityInfo, drawRect) == 296 &&
              offsetof(_TilingSecurityInfo, angle) == 328 &&
              offsetof(_TilingSecurityInfo, reserved332) == 332 &&
              offsetof(_TilingSecurityInfo, alpha) == 336 &&
              offsetof(_TilingSecurityInfo, reserved340) == 340 &&
              offsetof(_TilingSecurityInfo, colorCode) == 342 &&
              offsetof(_TilingSecurityInfo, lineSpace) == 344 &&
              offsetof(_TilingSecurityInfo, offsetX) == 352 &&
              offsetof(_TilingSecurityInfo, offsetY) == 360 &&
              offsetof(_TilingSecurityInfo, alternateLines) == 368 &&
              offsetof(_TilingSecurityInfo, reserved369) == 369 &&
              offsetof(_TilingSecurityInfo, fontName) == 372 &&
              offsetof(_TilingSecurityInfo, fontSize) == 628 &&
              offsetof(_TilingSecurityInfo, bold) == 632 &&
              offsetof(_TilingSecurityInfo, underline) == 634 &&
              offsetof(_TilingSecurityInfo, circled) == 636 &&
              offsetof(_TilingSecurityInfo, stringEncoding) == 640 &&
              offsetof(_TilingSecurityInfo, fontID) == 644 &&
              offsetof(_TilingSecurityInfo, reserved648) == 648 &&
              offsetof(_TilingSecurityInfo, tileRect) == 1160 &&
              offsetof(_TilingSecurityInfo, stringCount) == 1192 &&
              offsetof(_TilingSecurityInfo, strings) == 1200 &&
              offsetof(_TilingSecurityInfo, previewStyle) == 1486 &&
              offsetof(_TilingSecurityInfo, roundTileOrigin) == 1681 &&
              offsetof(_TilingSecurityInfo, stampBitmap) == 1688 &&
              sizeof(_TilingSecurityInfo) == 1696);
static_assert(sizeof(DrawFontInfo) == 808 && offsetof(DrawFontInfo, fontName) == 8 &&
              offsetof(DrawFontInfo, fontSize) == 264 && offsetof(DrawFontInfo, red) == 272 &&
              offsetof(DrawFontInfo, alpha) == 284 && offsetof(DrawFontInfo, flushWidth) == 288 &&
              offsetof(DrawFontInfo, centered) == 292 && offsetof(DrawFontInfo, italic) == 295 &&
              offsetof(DrawFontInfo, reserved) == 296);
#endif

#endif

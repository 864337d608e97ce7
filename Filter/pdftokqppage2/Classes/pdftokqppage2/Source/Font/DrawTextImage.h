// The per-string glyph imager. A device makes one for each shown string, hands it the characters
// one at a time and reads back, for each, a 1-bit bitmap (most significant bit leftmost, first
// row at the top), its device position, its colour and its glyph-cache entry. One bitmap frame
// serves the whole string: the bitmap of a character is valid until the next MakeFontImageData.
//
// The imager owns its grey buffer, bitmap context, platform font and 1-bit bitmap; the state,
// font and cache belong to the caller and must outlive it. For the clipping render modes it
// appends each glyph's outline to the state's path at the glyph's own origin.
#pragma once

#include "FontCache.h"
#include "GfxFont.h"

#include <cstdint>

#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

class EmbeddedFont;
class EmbeddedFontUnit;
class GfxState;
class GString;
class UnicodeMap;

class DrawTextImage {
public:
    using DrawGlyphsProc = void (*)(CTFontRef, const CGGlyph*, const CGPoint*, size_t,
                                    CGContextRef);

    DrawTextImage(GfxState* state, GfxFont* font, GString* s, UnicodeMap* unicodeMap,
                  EmbeddedFont* embeddedFonts, FontCache* cache, int length, unsigned pageNumber,
                  int emphasisMode);
    virtual ~DrawTextImage();
    DrawTextImage(const DrawTextImage&) = delete;
    DrawTextImage& operator=(const DrawTextImage&) = delete;

    void SetData(CharCode code, Unicode* u, int uLen, const char* bytes, double dx, double dy);
    // The character's displacement from the string's start (glyph-space units), where the
    // clipping modes lay its outline.
    void SetOffset(double xoff, double yoff)
    {
        mXOff = xoff;
        mYOff = yoff;
    }
    void MakeFontImageData(int mode);
    // The current character's outline into the state's path at its own origin: the device
    // paints it so when the glyph was not imaged (mOverflow).
    void AddGlyphOutline() { AddOutline(GlyphFor()); }

    int GetXPosition(double x, double y) const;
    int GetYPosition(double x, double y) const;
    uint8_t* GetBasePtr() const { return mBitmap; }
    bool IsStrokeAndFill() const
    {
        return (mRenderMode == 2 || mRenderMode == 6) && mFillEqualsStroke == 0;
    }
    uint32_t GetStrokeRGB();

    // The 1-bit frame of a grey frame: a bit set where its grey byte is not zero, bits past
    // `width` clear. Grey rows hold at least (width + 7) / 8 * 8 bytes, all zero afterwards,
    // ready for the next glyph.
    static void PackFrame(uint8_t* grey, uint32_t greyRowBytes, int32_t width, int32_t height,
                          int32_t rowBytes, uint8_t* bitmap) noexcept;

    uint8_t mReady = 0;
    int32_t mRenderMode = 0;
    uint16_t mColor[3] = {0, 0, 0};         // 0..255: stroke colour in mode 1, else fill
    uint16_t mStrokeColor[3] = {0, 0, 0};
    int32_t mEmbedded = 0;
    int16_t mWidth = 0;                     // pixels of the 1-bit frame
    int16_t mHeight = 0;
    int16_t mRowBytes = 0;
    FontCacheUnit* mCacheUnit = nullptr;    // the last character's entry
    uint8_t mNewlyCached = 0;
    uint8_t mNoCache = 0;
    uint8_t mFillEqualsStroke = 0;
    uint16_t mResolution = 0;               // written by the device
    // The last glyph made no image: its outline leaves the frame, or the string's frame is too
    // large for bitmaps (mOutlinesOnly). Nothing shown may vanish, so the device paints it as
    // a path.
    uint8_t mOverflow = 0;
    uint8_t mOutlinesOnly = 0;
    double mHorizontalShift = 0;            // device pixels

private:
    void SetupFontAndCG();
    void ChooseFont();
    CGGlyph GlyphFor() const;
    // Type 5 with a Unicode value: the glyph and position of a one-character line, and the
    // font to draw it with (owned by the caller), or null.
    CTFontRef LineFont(CGGlyph* glyph, CGPoint* at) const;
    bool OpenFrame();
    void Draw(int mode);
    void AddOutline(CGGlyph glyph);
    bool FitsFrame(CTFontRef font, CGGlyph glyph) const;
    void SetOrigin();
    void Pack();
    // The memo key of the current character as it would be drawn now; false without a frame.
    bool MemoKey(GlyphMemo::Key* key) const;

    GfxState* mState;
    GfxFont* mFont;
    EmbeddedFont* mEmbeddedFonts;
    EmbeddedFontUnit* mUnit = nullptr;   // the string's usable embedded program, or null
    FontCache* mCache;
    int32_t mLength;
    uint32_t mPageNumber;
    int32_t mEmphasis;
    int32_t mWMode = 0;

    CharCode mCode = 0;
    Unicode* mUnicode = nullptr;
    int32_t mUnicodeCount = 0;
    double mXOff = 0, mYOff = 0;

    double mXShift = 0, mYShift = 0;        // the glyph origin inside the box, pixels
    double mOriginX = 0, mOriginY = 0;      // device; y measured down from the page top
    double mM11 = 0, mM12 = 0, mM21 = 0, mM22 = 0;
    uint32_t mGreyRowBytes = 0;
    uint8_t* mGrey = nullptr;
    bool mGreyClear = true;                 // no ink in the grey frame since it was packed
    uint8_t* mBitmap = nullptr;
    CGColorSpaceRef mSpace = nullptr;
    CGContextRef mContext = nullptr;        // made at the first glyph drawn (OpenFrame)
    bool mFrameFailed = false;
    CGAffineTransform mFrameCTM{};           // the frame's transformation and text matrix
    CGAffineTransform mFrameText{};
    CTFontRef mTextFont = nullptr;
    CGFontRef mGraphicsFont = nullptr;     // of mTextFont, for glyphs by name
    DrawGlyphsProc mDrawGlyphs = nullptr;  // null: no glyph is drawn
};

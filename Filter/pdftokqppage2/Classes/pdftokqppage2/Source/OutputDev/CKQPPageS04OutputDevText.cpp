// Text on the page device: every character of a shown string becomes a 1-bit glyph image made by
// the glyph imager, placed through the rendering library's glyph cache when the glyph may be
// cached and as a one-off mask otherwise. The clipping render modes leave the outlines the
// imager made in the path; a pattern clip clips to them at once.
//
// Bitmaps cross to the library by copy: the library keeps its own copy of a cached glyph and of
// a mask handed with flag 0, so the imager's bitmap never changes owner.
#include "CKQPPageS04OutputDev.h"

#include "CPTKPIMMDManager.h"
#include "DrawTextImage.h"
#include "FontCache.h"
#include "GString.h"
#include "GfxFont.h"
#include "GfxState.h"
#include "GfxPath.h"
#include "IMMDCStatus.h"

void CKQPPageS04OutputDev::drawString(GfxState* state, GString* s)
{
    (void)sendCurrentGState(state);
    const int R = state->render;
    GfxFont* font = state->font;
    if (s == nullptr || s->getLength() == 0 || font == nullptr || R < 0 || R == 3 ||
        font->getType() == fontType3 || mIMMD == nullptr || !mTracker) {
        return;
    }
    mTracker->WriteFunction(state, 1, 1, 168);
    DrawTextImage image(state, font, s, nullptr, mEmbeddedFont.get(), mFontCache.get(), s->getLength(),
                        unsigned(mPageNumber), mCharacterEmphasis);
    if (image.mReady == 0) {
        return;
    }
    image.mResolution = uint16_t(mResolution);
    const bool patternClip = (R & 8) != 0;
    const double size = state->fontSize;
    // Spacing is counted in text space; the imager scales offsets by the font size.
    const double charStep = size != 0 ? state->charSpace / size : 0;
    const double wordStep = size != 0 ? state->wordSpace / size : 0;
    const char* p = s->getCString();
    int left = s->getLength();
    double xoff = 0, yoff = 0;
    const bool vertical = font->getWMode() == 1;
    const double keptX = state->curX, keptY = state->curY;
    while (left > 0) {
        CharCode code = 0;
        Unicode u[8];
        int uLen = 0;
        double dx = 0, dy = 0, ox = 0, oy = 0;
        const int n = font->getNextChar(p, left, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
        if (n <= 0) {
            break;
        }
        image.SetData(code, u, uLen, p, dx, dy);
        // Each glyph at its own origin: in vertical writing the glyph's vertical origin
        // (ox, oy) sits on the pen position.
        const double gx = xoff - ox, gy = yoff - oy;
        image.SetOffset(gx, gy);
        RGBColor colour{image.mColor[0], image.mColor[1], image.mColor[2]};
        mTracker->SetColor(colour, 1, 0, 0);
        if (R == 1 || R == 5) {
            if (state->strokeOpacity != 1.0) mTracker->Opacity(state->strokeOpacity, 2);
        } else if (state->fillOpacity != 1.0) {
            mTracker->Opacity(state->fillOpacity, 3);
        }
        image.MakeFontImageData(R);
        if (image.mOverflow) {
            paintGlyphOutline(state, &image, R & 3);
        } else if (R <= 6) {
            const int x = image.GetXPosition(gx, gy);
            const int y = image.GetYPosition(gx, gy);
            const short w = image.mWidth, h = image.mHeight, b = image.mRowBytes;
            FontCacheUnit* unit = image.mCacheUnit;
            if (unit != nullptr && IsOffscreen()) {
                // The glyph cache is the page's: an offscreen window gets the glyph as a mask,
                // and a glyph new to the cache still goes into the page's.
                if (image.mNewlyCached) {
                    const IMMDContext window = mIMMD->SwapContext(PageContext());
                    (void)mIMMD->SetImageCache(0, w, h, uint16_t(int(h) * b), image.GetBasePtr(),
                                               uint16_t(unit->mID));
                    (void)mIMMD->SwapContext(window);
                }
                IMMDImage mask{image.GetBasePtr(), w, h, b, 1, {}};
                (void)mIMMD->PutImageMask(&mask, x, y, 0);
            } else if (unit != nullptr && image.mNewlyCached) {
                (void)mIMMD->SetImageCache(0, w, h, uint16_t(int(h) * b), image.GetBasePtr(),
                                           uint16_t(unit->mID));
                (void)mIMMD->PutImageCache(x, y, uint16_t(unit->mID));
            } else if (unit != nullptr) {
                (void)mIMMD->PutImageCache(x, y, uint16_t(unit->mID));
            } else {
                IMMDImage mask{image.GetBasePtr(), w, h, b, 1, {}};
                (void)mIMMD->PutImageMask(&mask, x, y, 0);
            }
            if (image.IsStrokeAndFill()) {
                image.MakeFontImageData(1);
                const uint32_t rgb = image.GetStrokeRGB();
                RGBColor stroke{uint16_t(rgb >> 16), uint16_t((rgb >> 8) & 0xFF),
                                uint16_t(rgb & 0xFF)};
                mTracker->SetColor(stroke, 1, 0, 0);
                if (state->strokeOpacity != 1.0) mTracker->Opacity(state->strokeOpacity, 2);
                IMMDImage mask{image.GetBasePtr(), w, h, b, 1, {}};
                (void)mIMMD->PutImageMask(&mask, x, y, 0);
            }
        }
        // Spacing runs along the line: down the column in vertical writing.
        const double spacing = charStep + (n == 1 && *p == ' ' ? wordStep : 0);
        xoff += dx + (vertical ? 0 : spacing);
        yoff += dy + (vertical ? spacing : 0);
        p += n;
        left -= n;
    }
    state->curX = keptX;
    state->curY = keptY;
    // The clip modes leave the outlines in the path: the interpreter gathers them over the text
    // object and clips at its end.
    if (patternClip) {
        clip(state);
    }
    if (state->fillOpacity != 1.0 || state->strokeOpacity != 1.0) {
        mTracker->ResetOpacity();
    }
}

// A glyph too large for the glyph frame: its outline filled or stroked as a path (mode 0, 1 or 2)
// in the text's colours, leaving the path as it was (the clip modes gather outlines there).
void CKQPPageS04OutputDev::paintGlyphOutline(GfxState* state, DrawTextImage* image, int mode)
{
    GfxPath* kept = state->path->copy();
    state->clearPath();
    image->AddGlyphOutline();
    if (state->path->isPath()) {
        if (mode == 0 || mode == 2) {
            fill(state);
        }
        if (mode == 1 || mode == 2) {
            stroke(state);
        }
    }
    state->setPath(kept);
    mTracker->WriteFunction(state, 1, 1, 168);
}

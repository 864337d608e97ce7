// The page device's marks: the stamp of each logical page, drawn by the mark painter into a
// bitmap and placed through the rendering library as a 1-bit mask; the trust mark, the copy's
// tint block used as the fill pattern of the paper; header and footer images.
#include "CKQPPageS04OutputDev.h"

#include "CAltKVParams.h"
#include "CPTKPDrawHeaderFooter.h"
#include "CPTKPDataManager.h"
#include "CPTKPIMMDManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPPageSize.h"
#include "CSettingManager.h"
#include "IMMDCStatus.h"
#include "UMemory.h"

#include "CException.h"
#include "GfxState.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

// A 32-bit word of the tint-block image's little-endian header.
uint32_t header_word(const uint8_t* block, size_t offset)
{
    // Bytes are joined one by one, so the block needs no alignment and the host's byte order does
    // not matter. Each is widened to 32 bits before its shift, as a top byte of 0x80 or more would
    // overflow a signed int. The bytes 10 01 00 00 (hex) give 272.
    return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 |
           uint32_t(block[offset + 2]) << 16 | uint32_t(block[offset + 3]) << 24;
}

}  // namespace

// Marks are laid down in stacking order: header and footer images, then the stamp, then the front
// trust mark, so a later one lies over an earlier one. The last two depend on globalAltKVParams;
// the header and footer do not.
void CKQPPageS04OutputDev::finalizePage(GfxState* state)
{
    if (mDataManager != nullptr) {
        CPTKPDrawHeaderFooter painter;
        if (painter.OnInitialize(mDataManager) == 0) {
            for (int position = 0; position < 6; ++position) {
                // A position that fails or has nothing to show is skipped on its own, and the
                // remaining positions are still tried.
                if (painter.Draw(position) != 0 || !painter.IsNeedToDraw()) {
                    continue;
                }
                CGContextRef bitmap = nullptr;
                CGRect r{};
                // The bitmap changes hands here: the call below releases it, so this loop must
                // not. Sizes are cut to whole pixels after adding one, so that a fraction is not
                // lost: 40.5 and 40 both become 41.
                if (painter.GetDrawImage(&bitmap, &r) == 0 && bitmap != nullptr) {
                    (void)doSecurityDrvPageAlphaWithXAttr(
                        state, bitmap, int(float(r.size.width) + 1), int(float(r.size.height) + 1),
                        int(r.origin.x), int(r.origin.y), 1);
                }
            }
        }
    }
    if (globalAltKVParams == nullptr) {
        return;
    }
    if (globalAltKVParams->isPDEstampMark() != 0) {
        DrawMarkOrWarn(state, 1);
    }
    // The trust mark in front goes over the whole sheet once, after its last logical page.
    CPTKPPageInfoManager* pages = mDataManager != nullptr ? mDataManager->GetPageInfoManager()
                                                          : nullptr;
    // Without a page info manager each logical page counts as the end of a sheet. The last input
    // page has to count as well, because it may leave a sheet partly filled: with 5 pages at 4 to
    // a sheet, the second sheet ends at page 5.
    const bool sheetEnds = pages == nullptr || pages->IsEndOfPDFPagesPerSheet() ||
                           pages->IsLastInputPDFPage();
    if (sheetEnds && globalAltKVParams->isPDEtrustMark() != 0 &&
        globalAltKVParams->isPDEtrustMarkDrawFront() != 0 && mIMMD != nullptr) {
        // The clip left by the last logical page would cut a mark meant for the whole sheet, so it
        // is replaced by the full printing area. The new clip is set only if its rectangle was
        // accepted, as there is otherwise no proper path to clip to.
        CPTKPPageSize* size = mDataManager->GetPageSize();
        (void)mIMMD->ClearClip();
        (void)mIMMD->NewPath();
        (void)mIMMD->MoveTo(0, 0);
        if (mIMMD->RectPath(0, 0, size->GetPrintingAreaWidth(1),
                            size->GetPrintingAreaHeight(1)) == 0) {
            (void)mIMMD->Clip(1, 0);
        }
        DrawMarkOrWarn(state, 3);
    }
}

// Counterpart of the front case in finalizePage: the draw-front setting lets just one of the two
// draw the mark. There is no test for the sheet's position here, so the mark is drawn at every
// call that passes the condition.
void CKQPPageS04OutputDev::DrawTrustMarkBehind(GfxState* state)
{
    if (globalAltKVParams != nullptr && globalAltKVParams->isPDEtrustMark() != 0 &&
        globalAltKVParams->isPDEtrustMarkDrawFront() == 0) {
        DrawMarkOrWarn(state, 3);
    }
}

// Keeps a failing mark from ending the page: the exceptions caught here become one warning and
// drawing goes on. Mark 1 is the stamp and 3 the trust mark, the same numbers that
// doSecurityFunctions takes as its mode.
void CKQPPageS04OutputDev::DrawMarkOrWarn(GfxState* state, int mark)
{
    const char* reason = "it could not be drawn";
    OSStatus status = 0;
    try {
        // While the name is being fetched, the reason says that decoding failed; if the call
        // returns, the general reason is put back for whatever may fail later in the drawing.
        if (mark == 1) {
            // Decoded first, so that the line can say what is wrong with it.
            reason = "its text cannot be decoded";
            (void)globalAltKVParams->getPDESecuInfStampMarkName1Ptr();
            reason = "it could not be drawn";
        }
        doSecurityFunctions(state, mark);
        return;
    } catch (const CException& e) {
        status = e.GetErrorCode();
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, from which bad_alloc
        // derives; the first match wins, and a lack of memory would otherwise be reported as -50.
        status = -108;
        reason = "there is not enough memory for it";
    } catch (const std::exception&) {
        status = -50;
    }
    // The library may hold a half-installed fill pattern or opacity: back to plain paint.
    if (mTracker != nullptr) {
        mTracker->ResetOpacity();
    }
    WarnMarkLeftOut(mark, reason, status);
}

void CKQPPageS04OutputDev::WarnMarkLeftOut(int mark, const char* reason, OSStatus status)
{
    // One bit per mark keeps the warning from being repeated on each page: mark 1 uses bit value 2
    // and mark 3 uses 8. The field is eight bits wide, so mark numbers have to stay below 8.
    if ((mMarkWarnings & (1u << mark)) == 0) {
        mMarkWarnings |= uint8_t(1u << mark);
        std::fprintf(stderr, "WARNING: pdftokqppage2: the %s is left out: %s (status %d)\n",
                     mark == 1 ? "stamp mark" : "trust mark", reason, int(status));
        std::fflush(stderr);
    }
}

// Takes over the caller's reference to the bitmap and releases it at the end, even when the
// picture was not placed. A return of 0 therefore does not prove that something was drawn: a
// missing tracker or library also gives 0.
OSStatus CKQPPageS04OutputDev::doSecurityDrvPageAlphaWithXAttr(GfxState* state,
                                                               CGContextRef bitmap, int width,
                                                               int height, int x, int y, int mode)
{
    if (bitmap == nullptr) {
        return 0;
    }
    OSStatus status = 0;
    const size_t pitch = CGBitmapContextGetBytesPerRow(bitmap);
    const size_t rows = CGBitmapContextGetHeight(bitmap);
    const size_t bytes = pitch * rows;
    // A row of fewer than four bytes would make the record zero pixels wide, so such a bitmap is
    // passed over.
    if (mTracker != nullptr && mIMMD != nullptr && pitch >= 4 && rows > 0) {
        mTracker->WriteFunction(state, 5, mode, 204);
        mTracker->Opacity(1, mode);
        // The library frees what it takes with the system allocator: it gets a copy.
        auto* pixels = static_cast<uint8_t*>(allocMem(long(bytes)));
        if (pixels == nullptr) {
            status = -108;
        } else {
            std::memcpy(pixels, CGBitmapContextGetData(bitmap), bytes);
            IMMDImage record{};
            record.data = pixels;
            record.width = int32_t(pitch / 4);
            record.height = int32_t(rows);
            // Whole rows of four bytes a pixel: the library refuses rows shorter than that.
            record.rowBytes = int32_t(pitch);
            record.kind = 124;
            status = mIMMD->PutImage(&record, x, y, width, height);
        }
        // Undoes the opacity set above, also when the copy could not be allocated, so that later
        // drawing does not inherit it.
        mTracker->ResetOpacity();
    }
    CGContextRelease(bitmap);
    return status;
}

OSStatus CKQPPageS04OutputDev::GetIMMDStampMarkColor(IMMDColor* colour)
{
    if (colour == nullptr) {
        return -108;
    }
    static constexpr uint8_t kColours[8][3] = {{255, 0, 0},   {0, 0, 0},   {0, 0, 255},
                                               {0, 255, 255}, {0, 255, 0}, {255, 0, 255},
                                               {255, 0, 0},   {255, 255, 0}};
    const int code = globalAltKVParams != nullptr ? globalAltKVParams->getPDEstampColor() : 6;
    // Codes outside 1 to 7 fall back to entry 6, red, and so does a missing parameter object: 2
    // gives blue, while 0 and 9 both give red.
    const uint8_t* c = kColours[code >= 1 && code <= 7 ? code : 6];
    *colour = IMMDColor{c[0], c[1], c[2], 255};
    return 0;
}

// Mode 3 needs no stamp data and goes straight to DrawTrustMark. Mode 1 measures the stamp in
// device pixels, has mSecurity paint it into a bitmap, and passes that to doSecurityDrvPageAlpha.
void CKQPPageS04OutputDev::doSecurityFunctions(GfxState* state, int mode)
{
    if (mSecurity == nullptr || globalAltKVParams == nullptr || state == nullptr ||
        (mode != 1 && mode != 3)) {
        return;
    }
    mSecurity->setSecurityMode(int16_t(mode));
    if (mode == 3) {
        DrawTrustMark();
        return;
    }
    CAltKVParams* p = globalAltKVParams;
    if (p->isPDEstampFirstPageOnly() != 0 && mPageNumber != 1) {
        return;
    }
    _UserStampInfo info;
    mSecurity->setUserStampInfo(&info);
    if (info.type != 8) {
        return;
    }
    // Only the four scaling and turning terms are taken, since sizes and offsets must not pick up
    // the page's translation.
    const double m[4] = {state->ctm[0], state->ctm[1], state->ctm[2], state->ctm[3]};
    const CGRect text = p->getPDESecuInfStampTextRect();
    double tw = 0, th = 0;
    Security::transformDelta(m, text.size.width, text.size.height, &tw, &th);
    // On a turned page the transformed extents can be negative. Taking the magnitude turns -60 and
    // 200 into a box of 60 by 200.
    mSecurity->setAdjustStampTextRect(CGRectMake(0, 0, std::fabs(tw), std::fabs(th)));

    double sw = 0, sh = 0, px = 0, py = 0;
    Security::transformDelta(m, info.rect.size.width, info.rect.size.height, &sw, &sh);
    sw = std::fabs(sw);
    sh = std::fabs(sh);
    Security::transformDelta(m, info.rect.origin.x, info.rect.origin.y, &px, &py);
    CPTKPPageSize* size = mDataManager->GetPageSize();
    // The transformed offset keeps its sign, unlike the size, because it says in which direction
    // the stamp lies from the margin corner.
    double x = size->GetLeftMargin(0) + px, y = size->GetTopMargin(0) + py;
    // These defaults describe a plain single page, and they stand wherever GetData writes nothing.
    int32_t nup = 0, columns = 1, rows = 1;
    (void)mDataManager->GetSettingManager()->GetData("Nup", &nup);
    (void)mDataManager->GetSettingManager()->GetData("LayoutColumns", &columns);
    (void)mDataManager->GetSettingManager()->GetData("LayoutRows", &rows);
    // The product is formed in 64 bits so that large settings cannot overflow. A 1 by 1 layout
    // needs no cell offset; 2 by 2 gives 4 and does.
    if (nup != 0 && int64_t(columns) * rows > 1) {
        // The cell's own origin: a turned page's matrix does not start at its cell.
        const CGPoint cell = CellOrigin(state);
        x += std::trunc(cell.x);
        y += std::trunc(cell.y);
    }
    // A stamp larger than any sheet is not a picture anyone can print.
    if (!(sw >= 1 && sh >= 1 && sw <= 32768 && sh <= 32768)) {
        return;
    }
    const int bw = int(sw), bh = int(sh);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap = CGBitmapContextCreate(nullptr, size_t(bw), size_t(bh), 8,
                                                size_t(bw) * 4, space,
                                                kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    if (bitmap == nullptr) {
        return;
    }
    // White is what the mask builder reads as unpainted. A bitmap left at zero would turn the
    // stamp's whole box into solid colour.
    std::memset(CGBitmapContextGetData(bitmap), 255, size_t(bw) * 4 * size_t(bh));
    mSecurity->drawWaterMark(bitmap, CGRectMake(0, 0, sw, sh), CGRectMake(0, 0, sw, sh));
    // Any non-zero mark position drops the x and y worked out above and places the bitmap at the
    // origin.
    const bool tiled = p->getPDEstampMarkPosition() != 0;
    doSecurityDrvPageAlpha(state, bitmap, bw, bh, tiled ? 0 : int(x), tiled ? 0 : int(y), 1);
    CGContextRelease(bitmap);
}

// Reduces the bitmap to painted or unpainted and lays it down in the single stamp colour at the
// stamp's density, so the bitmap's own colours do not reach the page. The bitmap stays the
// caller's to release, unlike in doSecurityDrvPageAlphaWithXAttr.
void CKQPPageS04OutputDev::doSecurityDrvPageAlpha(GfxState* state, CGContextRef bitmap,
                                                  int width, int height, int x, int y, int mode)
{
    if (bitmap == nullptr || mTracker == nullptr || mIMMD == nullptr) {
        return;
    }
    // Wholly left of or above the printing area: nothing to place.
    if (x <= -width || y <= -height) {
        return;
    }
    IMMDColor colour{};
    (void)GetIMMDStampMarkColor(&colour);
    mTracker->SetColor(RGBColor{colour.red, colour.green, colour.blue}, 5, 0, 0);
    mTracker->WriteFunction(state, 5, mode == 1 ? 5 : mode, 204);
    // The density is shifted by one before scaling, so 51 gives an opacity of 0.5 and 1 gives 0.
    mTracker->Opacity(static_cast<float>((globalAltKVParams->getPDEstampDensity() - 1) / 100.0f),
                      5);

    CPTKPPageSize* size = mDataManager->GetPageSize();
    int32_t limitW = size->GetPrintingAreaWidth(0), limitH = size->GetPrintingAreaHeight(0);
    int32_t landscape = 0;
    (void)mDataManager->GetSettingManager()->GetData("Landscape", &landscape);
    if (landscape == 1) {
        std::swap(limitW, limitH);
    }
    // The part left of or above the origin is cut from the source and the mask is then placed at
    // 0. With x = -30 and a width of 200, u is 30 and at most 170 columns remain.
    const int u = x < 0 ? -x : 0, v = y < 0 ? -y : 0;
    const int maskW = std::min(limitW, width - u), maskH = std::min(limitH, height - v);
    if (maskW > 0 && maskH > 0) {
        // Mask rows are padded to whole bytes: 170 columns take 22.
        const size_t rowBytes = (size_t(maskW) + 7) / 8;
        auto* mask = static_cast<uint8_t*>(allocMem(long(rowBytes * size_t(maskH))));
        if (mask != nullptr) {
            // The loop only sets bits, so the unpainted ones have to be zero beforehand.
            std::memset(mask, 0, rowBytes * size_t(maskH));
            const auto* pixels = static_cast<const uint8_t*>(CGBitmapContextGetData(bitmap));
            const size_t pitch = CGBitmapContextGetBytesPerRow(bitmap);
            for (int r = 0; r < maskH; ++r) {
                const uint8_t* row = pixels + size_t(v + r) * pitch + size_t(u) * 4;
                uint8_t* out = mask + size_t(r) * rowBytes;
                for (int c = 0; c < maskW; ++c, row += 4) {
                    if (row[0] != 255 || row[1] != 255 || row[2] != 255) {
                        // The leftmost pixel is the highest bit: column 10 sets 0x20 in byte 1.
                        // Any shade other than pure white counts as painted, so softened edges
                        // become solid.
                        out[c >> 3] |= uint8_t(0x80 >> (c & 7));
                    }
                }
            }
            IMMDImage record{};
            record.data = mask;
            record.width = maskW;
            record.height = maskH;
            record.rowBytes = int32_t(rowBytes);
            record.kind = 1;
            // With flag 1 the library takes the mask's memory.
            (void)mIMMD->PutImageMask(&record, std::max(x, 0), std::max(y, 0), 1);
        }
    }
    mTracker->ResetOpacity();
}

void CKQPPageS04OutputDev::DrawTrustMark()
{
    const uint8_t* block = mTintBlockImage.get();
    if (block == nullptr || mIMMD == nullptr || mTracker == nullptr) {
        return;
    }
    // The header holds the width at byte 4, the height at byte 8 and the distance from the block's
    // start to its pixels at byte 20.
    const uint32_t w = header_word(block, 4), h = header_word(block, 8);
    if (w == 0 || h == 0) {
        return;
    }
    CPTKPPageSize* size = mDataManager->GetPageSize();
    int32_t paperW = size->GetPaperWidth(0), paperL = size->GetPaperLength(0);
    int32_t landscape = 0;
    const OSStatus status = mDataManager->GetSettingManager()->GetData("Landscape", &landscape);
    if (status != 0) {
        // An unreadable orientation would give the wrong paper rectangle, so the mark is given up
        // here; DrawMarkOrWarn turns the exception into a warning.
        CException::Throw(status);
    }
    if (landscape == 1) {
        std::swap(paperW, paperL);
    }
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    // The two swaps can cancel out: paper of 5100 by 6600 becomes 6600 by 5100 if one applies and
    // is 5100 by 6600 again if both do.
    if (layout != nullptr && layout->IsNupedLandscapeLayout()) {
        std::swap(paperW, paperL);
    }
    doTrustPatternIndex(block + header_word(block, 20), CGRectMake(0, 0, w, h),
                        CGRectMake(0, 0, paperW, paperL));
}

void CKQPPageS04OutputDev::doTrustPatternIndex(const uint8_t* pixels, CGRect imageRect,
                                               CGRect paperRect)
{
    // Read first: a bad alignment is thrown before anything is left installed.
    (void)globalAltKVParams->getPDEtrustMarkAlignment();
    const int W = int(paperRect.size.width), L = int(paperRect.size.height);
    // Colour before the tile: a colour change through the tracker may clear the fill pattern.
    const int code = globalAltKVParams->getPDEtrustMarkColor();
    RGBColor colour{0, 0, 0};
    // Only a colour job gets a coloured mark, code 1 magenta and code 2 cyan; everything else
    // stays black.
    if (globalAltKVParams->isPDEcolor() != 0 && (code == 1 || code == 2)) {
        colour = code == 2 ? RGBColor{0, 255, 255} : RGBColor{255, 0, 255};
    }
    mTracker->SetColor(colour, 5, 0, 0);

    IMMDImage tile{};
    tile.data = const_cast<uint8_t*>(pixels);   // the library keeps a copy of its own
    tile.width = int32_t(imageRect.size.width);
    tile.height = int32_t(imageRect.size.height);
    // One bit a pixel, rounded up to whole bytes: a tile 100 pixels wide has rows of 13 bytes.
    tile.rowBytes = (tile.width + 7) / 8;
    tile.kind = 1;
    (void)mIMMD->SetTintBlock(&tile, 0, 0, 1);
    (void)mIMMD->NewPath();
    (void)mIMMD->MoveTo(0, 0);
    (void)mIMMD->RectPath(0, 0, W, L);
    (void)mIMMD->Clip(1, 0);
    // This write function is meant for the pattern fill alone; another is set after the fill so
    // that later drawing does not run with it.
    mTracker->SetWriteFunction(0, 0xA0);
    (void)mIMMD->NewPath();
    (void)mIMMD->MoveTo(0, 0);
    (void)mIMMD->RectPath(0, 0, W, L);
    (void)mIMMD->ClosePath();
    (void)mIMMD->Fill(0);
    (void)mIMMD->SetScreen(nullptr, 1);
    mTracker->SetWriteFunction(0, 0xA8);
}

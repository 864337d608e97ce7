// Offscreen windows of the page device, for soft masks and transparency groups. A window is a
// page of a second library context, one tile in size, whose matrix moves the window's corner to
// the origin: the device's own drawing code runs unchanged into it, with the facade and the
// graphic-state tracker switched over, and the bands that come back at its close are copied
// into the interpreter's pixels. The composite then goes onto the page as an image with alpha.
#include "CKQPPageS04OutputDev.h"

#include "CPTKPIMMDManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageLayoutManager.h"
#include "IMMDCStatus.h"
#include "UMemory.h"

#include "GfxState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The band height is required because OffscreenBand works out each band's first row from it. Once
// mOffscreenRefused is set, no further window is tried.
bool CKQPPageS04OutputDev::supportsOffscreen()
{
    return mIMMD != nullptr && mTracker != nullptr && mLibraryPageOpen && !mOffscreenRefused &&
           mAlphaBlendSupport != 0 && mBandHeight > 0;
}

// Turns a box whose y counts upwards into left, top, width and height counted from the page's top,
// with a pixel to spare on each side. On a page 1000 high, y from 100.2 to 200.5 gives top 798,
// bottom 901 and height 103. On false, window is left unwritten.
bool CKQPPageS04OutputDev::offscreenWindow(double xMin, double yMin, double xMax, double yMax,
                                           int* window)
{
    // The area the page can show, as the printing-area clip of every page has it.
    int w = mPrintingAreaWidth;
    int h = mPrintingAreaHeight;
    if (Setting("Landscape") == 1) {
        std::swap(w, h);
    }
    CPTKPPageLayoutManager* layout =
        mDataManager != nullptr ? mDataManager->GetPageLayoutManager() : nullptr;
    if (layout != nullptr && layout->IsNupedLandscapeLayout()) {
        std::swap(w, h);
    }
    // Written as negations so that NaN bounds are refused along with reversed ones.
    if (!(xMin <= xMax) || !(yMin <= yMax)) {
        return false;
    }
    // Inside an open window nothing lands outside it.
    double x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (mOffscreenDepth > 0) {
        const int* open = mOffscreenLevels[mOffscreenDepth - 1].window;
        x0 = open[0];
        y0 = open[1];
        x1 = open[0] + open[2];
        y1 = open[1] + open[3];
    }
    // Device rows count down from the top of the page.
    const double left = std::max(std::floor(xMin) - 1, x0);
    const double right = std::min(std::ceil(xMax) + 1, x1);
    const double top = std::max(std::floor(double(mPageHeight) - yMax) - 1, y0);
    const double bottom = std::min(std::ceil(double(mPageHeight) - yMin) + 1, y1);
    if (!(left < right) || !(top < bottom)) {
        return false;
    }
    window[0] = int(left);
    window[1] = int(top);
    window[2] = int(right - left);
    window[3] = int(bottom - top);
    return true;
}

// Opens one more level, or returns false with depth, tracker and current context as they were.
// Each depth gets its library context and tracker at first use and keeps them for later windows
// until EndOffscreenContext.
bool CKQPPageS04OutputDev::beginOffscreen(const int* window, const uint8_t* background)
{
    if (mOffscreenDepth >= kOffscreenDepth || !supportsOffscreen() || window[2] <= 0 ||
        window[3] <= 0 || window[2] > kOffscreenTile || window[3] > kOffscreenTile) {
        return false;
    }
    SOffscreenLevel& level = mOffscreenLevels[mOffscreenDepth];
    if (level.context == 0) {
        // The library is given the address of this field, and OffscreenBand reads the device
        // through it, so the field must outlive the context.
        mOffscreenCell = this;
        std::unique_ptr<IMMDCStatus> tracker(new (std::nothrow) IMMDCStatus());
        if (!tracker || mIMMD->InitContext(&CKQPPageS04OutputDev::OffscreenBand, &mOffscreenCell,
                                           kOffscreenTile, kOffscreenTile, &level.context) != 0) {
            level.context = 0;
            mOffscreenRefused = true;
            return false;
        }
        (void)tracker->OnInitialize(mIMMD, unsigned(mResolution), Setting("EmphasizeThinLine"),
                                    mColorPage, uint8_t(mAlphaBlendSupport));
        level.tracker = std::move(tracker);
    }
    // The previous context is remembered so that endOffscreen, or a failed NewPage, can return to
    // it.
    level.below = mIMMD->SwapContext(level.context);
    if (mIMMD->NewPage(9) != 0) {
        (void)mIMMD->SwapContext(level.below);
        return false;
    }
    // From here on the level holds the outer tracker and mTracker is the window's own;
    // endOffscreen swaps them back.
    std::swap(mTracker, level.tracker);
    ++mOffscreenDepth;
    std::memcpy(level.window, window, sizeof(level.window));
    level.images = mImageCounter;
    (void)mIMMD->SelectSpace(0);
    // Drawing code goes on using page coordinates: in a window at 300, 400 the point 310, 420
    // lands at 10, 20. The clip and background rectangles are therefore given in page coordinates
    // too.
    IMMDMatrix matrix = {1, 0, 0, 1, -window[0], -window[1]};
    (void)mIMMD->SetMatrix(&matrix);
    if (mIMMD->NewPath() == 0 && mIMMD->RectPath(window[0], window[1], window[2], window[3]) == 0) {
        (void)mIMMD->Clip(1, 0);
    }
    mTracker->Reset();
    // A white background needs no fill, because endOffscreen starts from white pixels.
    if (background[0] != 255 || background[1] != 255 || background[2] != 255) {
        mTracker->SetColor(RGBColor{background[0], background[1], background[2]}, 3, 0, 0);
        mTracker->SetWriteFunction(0, 240);
        (void)mIMMD->NewPath();
        if (mIMMD->RectPath(window[0], window[1], window[2], window[3]) == 0) {
            (void)mIMMD->Fill(1);
        }
    }
    return true;
}

// The caller's buffer must hold width times height times 3 bytes of the window. Closing the page
// delivers the bands through OffscreenBand, so the pixel pointer is set just around that call and
// the depth is lowered only afterwards. With count false, images drawn inside the window leave the
// image counter unchanged.
void CKQPPageS04OutputDev::endOffscreen(uint8_t* rgb, bool count)
{
    if (mOffscreenDepth == 0) {
        return;
    }
    SOffscreenLevel& level = mOffscreenLevels[mOffscreenDepth - 1];
    // Bands the library finds white are not handed over.
    std::memset(rgb, 255, size_t(level.window[2]) * size_t(level.window[3]) * 3);
    level.pixels = rgb;
    (void)mIMMD->ClosePage();
    level.pixels = nullptr;
    std::swap(mTracker, level.tracker);
    (void)mIMMD->SwapContext(level.below);
    level.below = 0;
    --mOffscreenDepth;
    if (!count) {
        mImageCounter = level.images;
    }
}

unsigned int CKQPPageS04OutputDev::OffscreenBand(unsigned short /*kind*/, unsigned short band,
                                                 unsigned char* data, unsigned int byteCount,
                                                 unsigned long context, IMMDRect* rect)
{
    auto* cell = reinterpret_cast<COutputDev**>(context);
    auto* device = cell != nullptr ? dynamic_cast<CKQPPageS04OutputDev*>(*cell) : nullptr;
    if (device == nullptr || device->mOffscreenDepth == 0 || data == nullptr || rect == nullptr) {
        return 0;
    }
    SOffscreenLevel& level = device->mOffscreenLevels[device->mOffscreenDepth - 1];
    if (level.pixels == nullptr) {
        return 0;
    }
    // Both edges of the rectangle are inclusive: top 0 and bottom 127 make 128 lines.
    const int lines = rect->bottom - rect->top + 1;
    const int units = rect->right + 1;
    if (lines <= 0 || units <= 0) {
        return 0;
    }
    // RGBX bands count their right edge in pixels of four bytes, grey bands in bytes.
    const size_t pitch = byteCount / unsigned(lines);
    // With a right edge of 99 there are 100 units: a pitch of 400 is read as RGBX, a pitch of 100
    // as grey.
    const bool grey = pitch < size_t(units) * 4;
    const int w = level.window[2], h = level.window[3];
    const int columns = std::min(w, grey ? int(pitch) : units);
    const int first = int(band) * device->mBandHeight;
    // The library page is a full tile while the window may be smaller, so rows and columns beyond
    // the window are dropped. Band 2 at a band height of 128 starts at row 256.
    for (int r = 0; r < lines && first + r < h; ++r) {
        if (first + r < 0) {
            continue;
        }
        const uint8_t* s = data + size_t(r) * pitch;
        uint8_t* t = level.pixels + size_t(first + r) * size_t(w) * 3;
        if (grey) {
            for (int x = 0; x < columns; ++x, t += 3) {
                t[0] = t[1] = t[2] = s[x];
            }
        } else {
            for (int x = 0; x < columns; ++x, s += 4, t += 3) {
                t[0] = s[0];
                t[1] = s[1];
                t[2] = s[2];
            }
        }
    }
    return 0;
}

// The picture of width by height pixels is placed over the window's own size, so the two may
// differ. The pixels are copied because the library takes over the memory it is given; rgba stays
// the caller's.
void CKQPPageS04OutputDev::drawOffscreenImage(GfxState* state, const int* window,
                                              const uint8_t* rgba, int width, int height)
{
    if (mIMMD == nullptr || !mTracker || width <= 0 || height <= 0) {
        return;
    }
    const size_t size = size_t(width) * size_t(height) * 4;
    auto* block = static_cast<uint8_t*>(allocMem(long(size)));
    if (block == nullptr) {
        return;
    }
    std::memcpy(block, rgba, size);
    mTracker->WriteFunction(state, 5, 5, 0xCC);
    mTracker->Opacity(1.0, 3);
    IMMDImage record{};
    record.data = block;
    record.width = width;
    record.height = height;
    record.rowBytes = width * 4;
    record.kind = 124;
    (void)mIMMD->PutImage(&record, window[0], window[1], window[2], window[3]);
    mTracker->ResetOpacity();
}

// To be called with no window open: an open level holds the outer tracker, which the reset here
// would destroy. The library must still be present for its contexts to be ended.
void CKQPPageS04OutputDev::EndOffscreenContext()
{
    for (SOffscreenLevel& level : mOffscreenLevels) {
        if (level.context != 0 && mIMMD != nullptr) {
            mIMMD->EndContext(level.context);
        }
        level.context = 0;
        level.tracker.reset();
    }
    mOffscreenDepth = 0;
}

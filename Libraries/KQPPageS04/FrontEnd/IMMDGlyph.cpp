// The glyph-cache exports: the slot table, storing a glyph (turned into device orientation at
// once), drawing a slot at a point through the clip as bitmap entries, and clearing a slot.
//
// Calls without an open page (store, draw) or without a slot table answer 0xFF02, as for an id
// out of range: there is nothing they could use.
#include "KQPPageS04/IMMDDevice.h"

#include "FrontEnd/EdgeList.h"
#include "FrontEnd/Fill.h"
#include "FrontEnd/GClip.h"
#include "FrontEnd/GPath.h"
#include "FrontEnd/ImageEmitters.h"
#include "FrontEnd/Parallelogram.h"
#include "Raster/CFontCache.h"
#include "Raster/CImageCell.h"

#include <cmath>

namespace {

// Null covers both a context that does not resolve and one whose slot table was never set up; the
// exports answer kIMMDBadArgument for either.
CFontCache* cache_of(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->glyphCache : nullptr;
}

pageres* page_of(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

// 16 * v truncated toward zero, held inside 32 bits (a float beyond them has no int value).
int32_t to_fixed(float v)
{
    const float f = v * 16.0f;
    // The test is negated so that NaN fails it and lands on the lower limit. 2147483520 is the
    // largest float below 2^31, and it leaves room for the + 16 shifts made later. For example,
    // 1.5 gives 24.
    if (!(f > -2147483520.0f)) return -2147483520;
    if (!(f < 2147483520.0f)) return 2147483520;
    return int32_t(f);
}

// Stops at the first failing encoder, so the ones after it are not run once a status is nonzero.
uint16_t flush_pending(device* dev)
{
    uint16_t status = dEncodeRemainedLset(dev);
    if (status == 0) status = dEncodeRemainedVset(dev);
    if (status == 0) status = dEncodeRemainedRectset(dev);
    return status;
}

// The cell's ink rows, known to the emitters while the cell is placed and forgotten after.
struct InkScope {
    device* dev;
    // Borrows the cell's pixels, so the cell must outlive the scope. The destructor resets inkData
    // alone; inkTop and inkBottom are stale afterwards.
    InkScope(device* d, const CImageCell* cell) : dev(d)
    {
        dev->inkData = cell->pixels;
        dev->inkTop = cell->inkTop;
        dev->inkBottom = cell->inkBottom;
    }
    ~InkScope() { dev->inkData = nullptr; }
    InkScope(const InkScope&) = delete;
    InkScope& operator=(const InkScope&) = delete;
};

// The matrix moves only the placing point. The cell is already in device orientation, so its
// origin is subtracted and its size added untransformed. A rectangular clip goes straight to the
// block emitter; any other clip paints the cell's outline through the edge machinery. A cell with
// nothing to show answers 0, not an error.
uint16_t put_cell(CImageCell* cell, int x, int y, gstate* gs, device* dev)
{
    if (cell->width < 1 || cell->height < 1 || cell->pixels == nullptr) {
        return 0;
    }
    // A single pixel of value 0 stands for a blank glyph.
    if (cell->width == 1 && cell->height == 1 && cell->pixels[0] == 0) {
        return 0;
    }
    if (gs->clip.trapezoids == nullptr || gs->clip.cursor == nullptr || dev->orientation < 0) {
        return 0;
    }
    DRPoint in{float(x), float(y)}, out{0, 0};
    gs->matrix.transformFn(&in, &out, &gs->matrix.ctm);
    const float X0 = out.x - cell->origin.x, Y0 = out.y - cell->origin.y;
    const float X1 = X0 + float(cell->width), Y1 = Y0 + float(cell->height);
    // to_fixed would turn these into a limit value and place the cell at a false position.
    if (!std::isfinite(X0) || !std::isfinite(Y0)) {
        return 0;
    }
    int32_t x0 = to_fixed(X0), x1 = to_fixed(X1), y0 = to_fixed(Y0), y1 = to_fixed(Y1);
    const GDVisibility v = dIsVisible(GDBox{x0, x1, y0, y1}, gs->clip.box, gs->clip.rectangular);
    if (v == 1) {
        return 0;
    }
    const int32_t R = dev->orientation;
    // Taken before the box is trimmed, so the pixels stay aligned when the clip cuts the left or
    // top. With x0 = 160 the column is 10 for orientations 0 and 3, but 11 for 1 and 2.
    dev->imageX = (R == 0 || R == 3 ? x0 : x0 + 16) >> 4;
    dev->imageY = (R == 0 || R == 1 ? y0 : y0 + 16) >> 4;
    if (gs->clip.rectangular != 0) {
        if (v == 2) {
            x0 = std::max(x0, gs->clip.box.left);
            y0 = std::max(y0, gs->clip.box.top);
            x1 = std::min(x1, gs->clip.box.right);
            y1 = std::min(y1, gs->clip.box.bottom);
        }
        // The columns get the same one-pixel shift that imageX received.
        if (R == 1 || R == 2) {
            x0 += 16;
            x1 += 16;
        }
        const int32_t firstCol = x0 >> 4, lastCol = (x1 >> 4) - 1;
        // Orientations 2 and 3 move whole-pixel edges down by one. With y0 = 160 and y1 = 320 the
        // rows are 10 to 19 for orientations 0 and 1, and 11 to 20 for 2 and 3.
        const int32_t firstRow = R <= 1 ? (y0 + 15) >> 4 : (y0 + 16) >> 4;
        const int32_t lastRow = R <= 1 ? (y1 - 1) >> 4 : y1 >> 4;
        if (firstCol > lastCol || firstRow > lastRow) {
            return 0;
        }
        GDPrepareImageCache(cell, gs, dev);
        const InkScope ink(dev, cell);
        uint16_t status = SetPCodeBitmapBlock(firstCol, lastCol, firstRow, lastRow, dev);
        if (status == 0) status = flush_pending(dev);
        return status;
    }
    GBox box{X0, X0, Y0, Y0};
    gEncloseWithBox(X1, Y1, &box);
    // Zero lets the fixed-point corners be used directly; otherwise the float edges go through
    // gPreClip first.
    const int32_t g = gIsVisible(box, _FIXED_AREA);
    GDPrepareImageCache(cell, gs, dev);
    const InkScope ink(dev, cell);
    // The painting routines reach the bitmap code through these two pointers, so they must be set
    // before either route below.
    dev->rectangleEmitter = SetPCodeBitmapBlock;
    dev->spanEmitter = SetPCodeBitmapRaster;
    GClip working = gs->clip;
    uint16_t status = 0;
    if (g == 0) {
        const GDPoint corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        status = GDPaintParallelogram4(corners, &working, 0, dev);
    } else {
        const DRPoint p[4] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}};
        for (int i = 0; i < 4; ++i) {
            status = gPreClip(p[i], p[(i + 1) % 4], dev);
            // Edges gathered before the failure are dropped, so they cannot join the next outline.
            if (status != 0) {
                GDDisposeEdge(dev);
                return status;
            }
        }
        GDCloseEdge(dev);
        status = GDPaintSimple(&working, 0, dev);
    }
    if (status == 0) status = flush_pending(dev);
    return status;
}

}  // namespace

extern "C" {

unsigned short IMMDSetImageCacheInfo(unsigned short count, unsigned long context)
{
    CFontCache* cache = cache_of(context);
    return cache != nullptr ? cache->SetMaxnum(count) : kIMMDBadArgument;
}

unsigned short IMMDSetImageCache(unsigned short, short width, short height, unsigned short,
                                 unsigned char* bits, unsigned short id, unsigned long context)
{
    CFontCache* cache = cache_of(context);
    pageres* page = page_of(context);
    if (cache == nullptr || page == nullptr) {
        return kIMMDBadArgument;
    }
    // The matrix in force now fixes the glyph's orientation; changing it before drawing affects
    // only where the glyph lands.
    return cache->SetImageCache(width, height, bits, id, &page->gstateTop->matrix);
}

unsigned short IMMDPutImageCache(int x, int y, unsigned short id, unsigned long context)
{
    CFontCache* cache = cache_of(context);
    pageres* page = page_of(context);
    if (cache == nullptr || page == nullptr) {
        return kIMMDBadArgument;
    }
    CImageCell* cell = cache->GetImageCache(id);
    // An unusable id is an error, while an empty cell passes here and put_cell answers 0.
    if (cell == nullptr) {
        return kIMMDBadArgument;
    }
    return put_cell(cell, x, y, page->gstateTop, page->dev);
}

unsigned short IMMDClearImageCache(unsigned short id, unsigned long context)
{
    CFontCache* cache = cache_of(context);
    return cache != nullptr ? cache->ClearImageCache(id) : kIMMDBadArgument;
}

// Slots have to be cleared one at a time through IMMDClearImageCache.
unsigned short IMMDClearImageCacheAll(unsigned long) { return kIMMDNotSupported; }

}  // extern "C"

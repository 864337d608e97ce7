// The library context, pages, the page device, the graphics-state stack and the band replay
// that hands every drawn band to the host.
#include "FrontEnd/CColorHBPcodeGlobal.h"
#include "FrontEnd/CPatternControl.h"
#include "KQPPageS04/IMMDDevice.h"
#include "Raster/CFontCache.h"
#include "Raster/CGBand.h"

#include <cstring>

namespace {

// Null stands both for a context that ContextOf turns away and for a context with no open page, so
// callers make one test. A page that is not null also proves the context good, which is why
// IMMDClosePage uses g without testing it.
pageres* open_page(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

// Walks the renderer's own table count, not the page's band count, so that the additional table of
// page mode 3 is released too. The tables stay in place with their contents freed, which lets
// GDNextGDevice go on with the same device.
void free_band_lists(device* dev)
{
    CColorHBPcodeGlobal* r = dev->renderer;
    for (int i = 0; i < r->bandCount; ++i) {
        r->bandTables[i].IMMDPcodeFreeBlock();
        r->bandTables[i].DisposeBuffers();
    }
}

// Ends the life of dev. Band lists have to be freed before this call, because free_band_lists
// finds the renderer through dev, and the records that dev points to go before dev itself.
void free_device_records(device* dev)
{
    GDFreeScan(dev);
    IMMDMem_Free(dev->roundShape);
    IMMDMem_Free(dev->cmplArea);
    IMMDMem_Free(dev->xorRows);
    dDisposeBuffers(dev->buffers);
    IMMDMem_Free(dev->targetType);
    IMMDMem_Free(dev);
}

void dispose_gstates(pageres* page)
{
    gstate* gs = page->gstateTop;
    while (gs != nullptr) {
        // The link is read first, because DisposeGState frees the record that holds it.
        gstate* next = gs->next;
        DisposeGState(gs);
        gs = next;
    }
    page->gstateTop = nullptr;
}

// Replays the bands first..last in page order (reverse side: last first); at most one second
// pass when the host asks for the page again.
uint16_t replay_range(device* dev, int32_t first, int32_t last, bool makeMissing)
{
    gglobal* g = dev->global;
    CColorHBPcodeGlobal* r = dev->renderer;
    const int32_t count = g->bandCount;
    int32_t reached = -1;   // bands the first pass appended a band end to, in walk order
    for (int pass = 0; pass < 2; ++pass) {
        uint16_t result = 0;
        int32_t step = 0;
        for (int32_t k = first; k <= last; ++k, ++step) {
            // The reverse side walks the same range from its far end: with first 2 and last 5, k =
            // 2 gives index 5 and k = 3 gives index 4.
            const int32_t index = dev->reverseSide != 0 ? last - (k - first) : k;
            // The number given to the host is mirrored over the whole page, not over the range.
            // With 10 bands, reversed index 5 becomes 4 and index 4 becomes 5, so the numbers
            // still rise as the walk goes on.
            const unsigned short number =
                static_cast<unsigned short>(dev->reverseSide != 0 ? count - 1 - index : index);
            CColorBandTbl* t = r->GetBandTbl(static_cast<unsigned short>(index));
            if (t == nullptr) {
                continue;
            }
            if (t->displayList == nullptr) {
                if (!makeMissing) {
                    continue;
                }
                // The caller wants the whole range, so a band without drawing gets a list that
                // holds just its band end and is replayed like the others.
                result = t->NewPcodeManager(static_cast<unsigned short>(index), dev);
                if (result != 0) {
                    break;
                }
                if ((result = t->displayList->MakePcodeBandEnd()) != 0) {
                    break;
                }
            } else if (pass == 0 || step > reached) {
                // A list must get its band end once. If the first pass stopped at step 3, the
                // second pass skips this for steps 0 to 3, which already have one, and appends it
                // from step 4 on.
                if ((result = t->displayList->MakePcodeBandEnd()) != 0) {
                    break;
                }
            }
            if (pass == 0) {
                reached = step;
            }
            result = r->IMMDPcodeEndBandREPLAY(number, t, dev->pageMode, dev->pageSpace,
                                               g->glyphCache, g->patternCache,
                                               g->indexTableCache);
            if (result != 0) {
                break;
            }
        }
        // The host asked for the page again: start over from the first band of the range, with the
        // lists still in place.
        if (result == kIMMDReplay && pass == 0) {
            continue;
        }
        // A second request for the page ends the replay: the host had its replay.
        return result == kIMMDReplay ? 0 : result;
    }
    return 0;
}

}  // namespace

// Gives the bytes of one raster row, padded to a multiple of 8 or 32. Space 1 takes one byte a
// pixel, the others four. For a width of 101 that is 104 in space 1, 416 with kCapRow32 and 408
// without it.
int32_t CalcBandWidthBytes(uint32_t flags, IMMDPageSpace space, int32_t width)
{
    if (space == 1) {
        return (width + 7) & ~7;
    }
    if ((flags & kCapRow32) != 0) {
        return (4 * width + 31) & ~31;
    }
    return (4 * width + 7) & ~7;
}

// The drawn range starts out empty as kNoBand and -1, so either bound having moved counts as
// drawing.
int GDCheckPcode(device* dev)
{
    return dev->firstDrawnBand != kNoBand || dev->lastDrawnBand != -1 ? 1 : 0;
}

void DisposeGState(gstate* gs)
{
    gReleaseClip(&gs->clip);
    // A pushed state copies the dash pointers together with dashOwnerDepth, but gets a depth of
    // its own. A state at depth 2 with owner depth 2 frees the arrays; its copy at depth 3 still
    // says owner 2 and must leave them, or the state below would point at freed memory.
    if (gs->depth == gs->dashOwnerDepth) {
        IMMDMem_Free(gs->dash);
        IMMDMem_Free(gs->dashFixed);
    }
    IMMDMem_Free(gs);
}

// Builds the page device from the sizes and flags that IMMDInit stored in g, and sets up the
// renderer's tables and raster for the page. Null means failure, which IMMDNewPage reports as no
// memory.
device* GDNewGDevice(gglobal* g, IMMDPageMode pageMode)
{
    auto* dev = static_cast<device*>(IMMDMem_Alloc(sizeof(device), 1));
    if (dev == nullptr) {
        return nullptr;
    }
    dev->renderer = g->renderer;
    dev->global = g;
    dev->pageMode = pageMode;
    dev->printMode = g->printMode;
    dev->sourceFG = IMMDColor{0, 0, 0, 0};
    dev->sourceBG = IMMDColor{255, 255, 255, 0};
    dev->foreColor = IMMDColor{0, 0, 0, 0};
    dev->backColor = IMMDColor{255, 255, 255, 0};
    dev->patternOpaque = 1;
    dev->logicalFunc = dev->requestedLogicalFunc = kDefaultLogicalFunc;
    dev->backgroundMode = 1;
    dev->indexTableNumber = -1;
    GDInitScan(dev);
    dev->rectangleEmitter = SetPCodeRectangle;
    dev->spanEmitter = SetPCodeLset;
    dev->pageWidth = g->pageWidth;
    dev->pageHeight = g->pageHeight;
    dev->bandHeight = g->bandHeight;
    // Page mode 3 gets one table more than the page has bands: 10 bands make 11 tables. Both
    // replay paths stop at g->bandCount - 1, so the additional one is freed but not replayed.
    dev->bandCount = g->bandCount + (pageMode == 3 ? 1 : 0);
    dev->resolution = g->resolution;
    // An empty range is written as a first band above and a last band below any real one.
    // GDCheckPcode and both replay paths test for these values.
    dev->firstDrawnBand = dev->windowFirstBand = kNoBand;
    dev->lastDrawnBand = dev->windowLastBand = -1;
    dev->capabilityFlags = g->capabilityFlags;
    dev->firstSpanBand = dev->firstRunBand = dev->firstRectBand = kNoBand;
    dev->lastSpanBand = dev->lastRunBand = dev->lastRectBand = -1;
    dev->cmplCount = -1;
    dev->orientation = -1;
    dev->allocateLists = 1;
    dev->constAlpha = dev->patternKeyAlpha = dev->sourceKeyAlpha = 255;
    for (int i = 0; i < 3; ++i) {
        // The range 0 to 255 takes in each 8-bit value, so the keys start out without a limit.
        dev->patternKeyRange[i] = dev->sourceKeyRange[i] = IMMDColorMask{0, 255};
    }
    dev->targetType = static_cast<uint32_t*>(IMMDMem_Alloc(sizeof(uint32_t), 0));
    if (dev->targetType == nullptr) {
        IMMDMem_Free(dev);
        return nullptr;
    }
    *dev->targetType = kTargetOther;
    CColorHBPcodeGlobal* r = g->renderer;
    // The raster is set up after the tables exist, and pageWidth - 1 passes the last column rather
    // than the count. A failure of either step takes the same way out.
    if (r->InitBandTbl(dev->bandCount) != 0 ||
        r->InitSpreadBand(g->pageWidth - 1, g->bandHeight, dev->pageSpace, pageMode) != 0) {
        (void)r->InitBandTbl(0);   // frees the tables made for this page
        IMMDMem_Free(dev->targetType);
        IMMDMem_Free(dev);
        return nullptr;
    }
    return dev;
}

// Drops the page without replaying it, so the host gets no band. The lists go first because their
// entries may still refer to the glyph and pattern caches that are emptied next; dev goes last
// because g is reached through it.
void GDDisposeGDevice(device* dev)
{
    free_band_lists(dev);
    gglobal* g = dev->global;
    if (g->glyphCache != nullptr) {
        // The page's lists are gone: nothing reads the depot's buffers any more.
        (void)g->glyphCache->dClearImageCache(nullptr, dev);
        g->glyphCache->CleanDepotCache();
        g->glyphCache->CleanSrcAddr();
    }
    if (g->patternCache != nullptr) {
        g->patternCache->DisposePattern();
    }
    free_device_records(dev);
}

// Replays what is left of the page, then frees the lists and the device whatever the result was.
// The caller must not touch dev afterwards, even when an error comes back.
uint16_t GDCloseGDeviceREPLAY(device* dev)
{
    gglobal* g = dev->global;
    int32_t first = dev->firstDrawnBand;
    int32_t last = dev->lastDrawnBand;
    const bool layer = (dev->capabilityFlags & kCapBandLayer) != 0;
    uint16_t result = 0;
    if (layer) {
        if (dev->firstDrawnBand == kNoBand) {
            // With a band layer the page counts as drawn even if no band was touched; moving this
            // bound makes GDCheckPcode return 1.
            dev->firstDrawnBand = 0;
        }
        // The layer applies to the whole page, so the range becomes band 0 to the last one, and
        // the true passed to replay_range makes lists for the bands that have none.
        first = 0;
        last = g->bandCount - 1;
    } else if (last > g->bandCount - 1) {
        last = g->bandCount - 1;
    }
    // An untouched page without a layer still has first at kNoBand, skips the replay and returns
    // 0.
    if (first != kNoBand && first <= last) {
        result = replay_range(dev, first, last, layer);
    }
    // This waits until after the replay, which reads the glyph cache while it runs.
    if (g->glyphCache != nullptr) {
        g->glyphCache->CleanDepotCache();
        g->glyphCache->CleanSrcAddr();
    }
    // Every table, not only the replayed range: page mode 3 has a table beyond the last band.
    free_band_lists(dev);
    free_device_records(dev);
    return result;
}

// Hands over the bands drawn so far and empties the device for the next window of count bands.
// Unlike the close path it keeps dev, its records and its tables.
uint16_t GDNextGDevice(short count, device* dev)
{
    gglobal* g = dev->global;
    uint16_t result = 0;
    if (dev->firstDrawnBand != kNoBand && dev->firstDrawnBand <= g->bandCount - 1) {
        // The range runs to the page's last band rather than to lastDrawnBand. Bands without a
        // list are skipped, because makeMissing is false.
        result = replay_range(dev, dev->firstDrawnBand, g->bandCount - 1, false);
    }
    free_band_lists(dev);
    if (g->glyphCache != nullptr) {
        // The page's lists are gone: nothing reads the depot's buffers any more.
        (void)g->glyphCache->dClearImageCache(nullptr, dev);
        g->glyphCache->CleanSrcAddr();
    }
    dev->firstDrawnBand = kNoBand;
    dev->lastDrawnBand = -1;
    // The new first band comes from the old last one, so these two lines must keep their order.
    // Starting at -1, a count of 4 gives the window 0 to 3, and a count of 2 after that gives 4 to
    // 5.
    dev->windowFirstBand = static_cast<int16_t>(dev->windowLastBand + 1);
    dev->windowLastBand = static_cast<int16_t>(dev->windowLastBand + count);
    return result;
}

extern "C" {

// Checks the sizes, builds the renderer and the caches and returns the address of the gglobal as
// the context that the other calls take. Zero means that the arguments were refused or something
// could not be set up.
unsigned long IMMDInit(JobInfo* job, PageInfo* info)
{
    if (job == nullptr || info == nullptr || info->xExtent <= 0 || info->yExtent <= 0 ||
        info->bandHeight <= 0) {
        return 0;
    }
    // Band rows are 8-bit and band numbers 16-bit with 0x7FFF meaning none; x is 16-bit.
    const int64_t bands = (int64_t(info->yExtent) + info->bandHeight) / info->bandHeight;
    // The band count is the page height, yExtent + 1, divided by bandHeight and rounded up: with
    // bands of 10 rows, an extent of 99 gives 10 bands and 100 gives 11. An xExtent of at most
    // 0xFFFE keeps the width, one more, within 16 bits.
    if (info->bandHeight > kMaxBandHeight || bands >= kNoBand || info->xExtent > 0xFFFE ||
        info->yExtent > 0x7FFFFFFE - kMaxBandHeight) {
        return 0;
    }
    auto* g = static_cast<gglobal*>(IMMDMem_Alloc(sizeof(gglobal), 1));
    if (g == nullptr) {
        return 0;
    }
    if ((job->capabilityFlags & kCapDrawnBox) != 0) {
        // The flag is added in the caller's own JobInfo, so the host sees it there after the call.
        // This has to come before the flags are copied to g.
        job->capabilityFlags |= kCapRunMarks;
    }
    // The extents are the last column and row, so the counts are one more.
    g->pageWidth = info->xExtent + 1;
    g->pageHeight = info->yExtent + 1;
    g->bandHeight = info->bandHeight;
    g->bandCount = static_cast<int32_t>(bands);
    g->resolution = job->resolution;
    g->capabilityFlags = job->capabilityFlags;
    g->printMode = job->printMode;
    g->renderer = new CColorHBPcodeGlobal();
    g->glyphCache = new CFontCache();
    g->patternCache = new CColorPatternControl();
    g->indexTableCache = new CIndexTableControl();
    // The tests run from left to right: InitPcodeGlobal is reached once the four objects exist,
    // and band is looked at after it has succeeded. That makes the cancelFlag line below able to
    // use band.
    if (g->renderer == nullptr || g->glyphCache == nullptr || g->patternCache == nullptr ||
        g->indexTableCache == nullptr ||
        g->renderer->InitPcodeGlobal(g->pageWidth, g->pageHeight, g->bandHeight, g->bandCount,
                                     job->outputProc, job->outputContext, g->capabilityFlags,
                                     g->printMode) != 0 ||
        g->renderer->band == nullptr) {
        delete g->renderer;
        delete g->glyphCache;
        delete g->patternCache;
        delete g->indexTableCache;
        IMMDMem_Free(g);
        return 0;
    }
    g->renderer->band->cancelFlag = job->cancelFlag;
    return reinterpret_cast<unsigned long>(g);
}

unsigned short IMMDDisposePage(unsigned long context);

// After this call the context is dead. Bands of a page that is still open are dropped without a
// replay, so a host that wants them must call IMMDClosePage first.
unsigned short IMMDEnd(unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr) {
        return kIMMDBadArgument;
    }
    // An open page refers to the renderer: end it first rather than leave it dangling.
    if (g->page != nullptr) {
        (void)IMMDDisposePage(context);
    }
    delete g->renderer;
    delete g->glyphCache;
    delete g->patternCache;
    delete g->indexTableCache;
    IMMDMem_Free(g);
    return 0;
}

// Returns pixel counts, one more than the extents given to IMMDInit: an extent of 4999 reads back
// as 5000. No page has to be open.
unsigned short IMMDGetPageResource(int* width, int* height, unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr || width == nullptr || height == nullptr) {
        return kIMMDBadArgument;
    }
    *width = g->pageWidth;
    *height = g->pageHeight;
    return 0;
}

unsigned short IMMDNewPage(IMMDPageMode mode, unsigned long context)
{
    gglobal* g = ContextOf(context);
    // A second open page would orphan the first one's records.
    if (g == nullptr || (mode & 0x7FFF) > 9 || g->page != nullptr) {
        return kIMMDBadArgument;
    }
    auto* page = static_cast<pageres*>(IMMDMem_Alloc(sizeof(pageres), 1));
    if (page == nullptr) {
        return kIMMDNoMemory;
    }
    if (newCClip(&page->clipStack) != 0) {
        IMMDMem_Free(page);
        return kIMMDNoMemory;
    }
    page->dev = GDNewGDevice(g, mode & 0x7FFF);
    page->gstateTop = static_cast<gstate*>(IMMDMem_Alloc(sizeof(gstate), 1));
    // The path is made when the state and the device both exist, so a failure of either leaves it
    // null and the cleanup below has no path to free.
    page->path = page->gstateTop != nullptr && page->dev != nullptr ? gInitPath() : nullptr;
    if (page->dev == nullptr || page->gstateTop == nullptr || page->path == nullptr) {
        if (page->dev != nullptr) {
            free_band_lists(page->dev);
            free_device_records(page->dev);
        }
        IMMDMem_Free(page->gstateTop);
        deleteCClip(page->clipStack);
        IMMDMem_Free(page);
        return kIMMDNoMemory;
    }
    InitGState(page->gstateTop, g->pageWidth, g->pageHeight, (mode & 0x8000) != 0 ? 1 : 0);
    // The page is entered in the context last, so a call that failed leaves the context without a
    // page and can be tried again.
    g->page = page;
    g->alphaSeen = 0;
    return 0;
}

// Ends the page and hands its bands to the host. The page is gone afterwards even if the replay
// fails; the replay's status is returned.
unsigned short IMMDClosePage(unsigned long context)
{
    gglobal* g = ContextOf(context);
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    gFreePath(page->path);
    device* dev = page->dev;
    if ((dev->capabilityFlags & kCapBandLayer) != 0) {
        // This takes the matrix of the top graphics state, so it has to run before
        // dispose_gstates, and before the replay that follows.
        g->renderer->IMMDPcodeSetBandLayerParam(dev->bandCount, dev->reverseSide,
                                                dev->pageHeight, &page->gstateTop->matrix,
                                                dev->bandHeight);
    }
    dispose_gstates(page);
    deleteCClip(page->clipStack);
    // The status is kept in a local because the page record is freed before the return.
    const uint16_t result = GDCloseGDeviceREPLAY(page->dev);
    IMMDMem_Free(page);
    g->page = nullptr;
    DisposeDefaultClip(g);
    return result;
}

// Takes the page down in the same order as IMMDClosePage but discards the drawing, so the host
// receives no band.
unsigned short IMMDDisposePage(unsigned long context)
{
    gglobal* g = ContextOf(context);
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    gFreePath(page->path);
    dispose_gstates(page);
    deleteCClip(page->clipStack);
    GDDisposeGDevice(page->dev);
    IMMDMem_Free(page);
    g->page = nullptr;
    DisposeDefaultClip(g);
    return 0;
}

// Moves an open page on to its next count bands. The graphics states and the path stay, while the
// clip stack is started anew.
unsigned short IMMDNextBand(short count, unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    InitCClip(page->clipStack);
    const uint16_t replayed = GDNextGDevice(count, page->dev);
    // This runs after GDNextGDevice, so that the clip calls receive a device whose window has
    // already moved on.
    uint16_t result = DefaultClip(page->dev);
    if (result == 0) {
        result = RectClip(page->gstateTop, page->dev);
    }
    // An error of the replay outranks one of the clip calls, which run in either case.
    return replayed != 0 ? replayed : result;
}

unsigned short IMMDPushGState(unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    auto* copy = static_cast<gstate*>(IMMDMem_Alloc(sizeof(gstate), 0));
    if (copy == nullptr) {
        return kIMMDNoMemory;
    }
    // A flat copy: the new state shares the dash arrays and whatever its clip points to with the
    // state below. The depth raised on the next line is what tells DisposeGState that the copy is
    // not the owner.
    std::memcpy(copy, page->gstateTop, sizeof(gstate));
    copy->depth = static_cast<uint16_t>(page->gstateTop->depth + 1);
    copy->next = page->gstateTop;
    page->gstateTop = copy;
    return 0;
}

unsigned short IMMDPopGState(unsigned long context)
{
    gglobal* g = ContextOf(context);
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    gstate* top = page->gstateTop;
    // The first state of a page cannot be popped, because the other calls use gstateTop without
    // testing it for null.
    if (top->next == nullptr) {
        return kIMMDStackEmpty;
    }
    gstate* below = top->next;
    page->gstateTop = below;
    // A clip at the back of the clip stack replaces the one saved in the state below; with none
    // there, that state keeps its own.
    if (GClip* stacked = CClip_back(page->clipStack)) {
        below->clip = *stacked;
    }
    DisposeGState(top);
    // The device holds one pattern number for whichever state is on top, so it is looked up again
    // for the uncovered state. Zero stands for no pattern.
    page->dev->patternNumber =
        below->pattern.data != nullptr ? g->patternCache->SearchCacheNumber(&below->pattern) : 0;
    return 0;
}

unsigned short IMMDSelectSpace(unsigned short space, unsigned long context)
{
    gglobal* g = ContextOf(context);
    // A context that is refused, a space of 2 or more, or a job without kCapSelectSpace changes
    // nothing and still returns 0, so the caller cannot tell this from a switch that took place.
    if (g == nullptr || space >= 2 || (g->capabilityFlags & kCapSelectSpace) == 0) {
        return 0;
    }
    pageres* page = g->page;
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    device* dev = page->dev;
    dev->pageSpace = space;
    CColorHBPcodeGlobal* r = g->renderer;
    if (space == 1) {
        for (int i = 0; i < r->bandCount; ++i) {
            r->bandTables[i].blackWhiteOnly = 0;
        }
    }
    // Space 1 takes the grey cache and space 0 the colour one. The cast gives both arms of the
    // conditional one pointer type.
    CPatternControl* fresh = space == 1 ? static_cast<CPatternControl*>(new CGrayPatternControl())
                                        : new CColorPatternControl();
    if (fresh == nullptr) {
        return kIMMDNoMemory;
    }
    delete g->patternCache;
    g->patternCache = fresh;
    // On failure the page stays open without a raster; its replay then reports no memory.
    return r->InitSpreadBand(g->pageWidth - 1, g->bandHeight, space, dev->pageMode) != 0
               ? kIMMDNoMemory
               : 0;
}

unsigned short IMMDColorAttribute(short image, short graphics, short text, unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr) {
        return kIMMDBadArgument;
    }
    // Each value is cut to its low byte: 256 becomes 0 and 0x0102 becomes 2.
    const uint8_t given[3] = {static_cast<uint8_t>(image), static_cast<uint8_t>(graphics),
                              static_cast<uint8_t>(text)};
    g->renderer->IMMDPcodeColorAttribute(given, 3);
    return 0;
}

unsigned short IMMDColorAttributeEx(short image, short graphics, short text, short lineArt,
                                    unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr) {
        return kIMMDBadArgument;
    }
    const uint8_t given[4] = {static_cast<uint8_t>(image), static_cast<uint8_t>(graphics),
                              static_cast<uint8_t>(text), static_cast<uint8_t>(lineArt)};
    // The count of 4 tells the renderer that a line art value follows the three that
    // IMMDColorAttribute passes.
    g->renderer->IMMDPcodeColorAttribute(given, 4);
    return 0;
}

// Modes 1, 2, 4, 6 and 8 refuse the reverse side. In the others the flag turns round the walk and
// the numbering in replay_range and fills the offsets of IMMDGetPageInfo, so it has to be set
// before the bands are replayed.
unsigned short IMMDSetReverseSide(unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    switch (page->dev->pageMode) {
    case 1: case 2: case 4: case 6: case 8:
        return kIMMDBadArgument;
    default:
        page->dev->reverseSide = 1;
        return 0;
    }
}

unsigned short IMMDGetPageInfo(IMMDReturnColorPageInfo* info, unsigned long context)
{
    gglobal* g = ContextOf(context);
    pageres* page = open_page(context);
    if (page == nullptr || info == nullptr) {
        return kIMMDBadArgument;
    }
    const int64_t W = g->pageWidth, H = g->pageHeight;
    int64_t r = 0;
    if (page->dev->pageSpace == 1) {
        r = (W + 7) & ~int64_t(7);
    } else if ((g->capabilityFlags & kCapRow32) != 0) {
        r = (4 * W + 28) & ~int64_t(31);
    } else {
        r = (4 * W + 7) & ~int64_t(7);
    }
    // rowBytes is a 16-bit field, so a longer row is refused before anything is written to info.
    if (r > 65535) {
        return kIMMDBadArgument;
    }
    info->rowBytes = static_cast<uint16_t>(r);
    info->bandCount = static_cast<uint16_t>(g->bandCount);
    info->width = static_cast<uint16_t>(W);
    info->height = static_cast<uint16_t>(H);
    info->reverseRowOffset = 0;
    info->reverseColumnOffset = 0;
    if (page->dev->reverseSide != 0) {
        int64_t p = r & ~int64_t(7);
        // Colour rows take four bytes a pixel, so the padded row length is turned back into
        // pixels.
        if (page->dev->pageSpace != 1) {
            p /= 4;
        }
        info->reverseRowOffset =
            static_cast<uint16_t>(1 - H + int64_t(g->bandCount) * g->bandHeight);
        // This is the padding to the right of the page plus one. In space 1 a width of 1001 is
        // padded to 1008 and gives 8, while 1000 needs no padding and gives 1. The row offset
        // works alike: 101 rows in 11 bands of 10 give 10.
        info->reverseColumnOffset = static_cast<uint16_t>(1 - W + p);
    }
    return 0;
}

unsigned short IMMDSetQuantization(unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr) {
        return kIMMDBadArgument;
    }
    // Uses the resolution stored by IMMDInit, so it needs no open page.
    g->renderer->IMMDPcodeSetQuantization(g->resolution);
    return 0;
}

unsigned short IMMDSetColorCorrection(void*, unsigned long)
{
    return kIMMDNotSupported;
}

}  // extern "C"

extern "C" {

unsigned short IMMDSetBandLayer(IMMDImage* image, IMMDColor* colours, unsigned char mode,
                                unsigned char threshold, unsigned long context)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr || g->renderer == nullptr) {
        return kIMMDBadArgument;
    }
    return g->renderer->IMMDPcodeSetBandLayer(image, colours, mode, threshold);
}

unsigned short IMMDSetBandLayerEx(IMMDImage* image, IMMDColor* colours, unsigned short mode,
                                  unsigned char threshold, unsigned long context, int areaWidth,
                                  int areaHeight)
{
    gglobal* g = ContextOf(context);
    if (g == nullptr || g->renderer == nullptr) {
        return kIMMDBadArgument;
    }
    // The renderer takes the area sizes before the threshold, in another order than this entry
    // point. The numeric types convert silently, so a swap would still compile.
    return g->renderer->IMMDPcodeSetBandLayerEx(image, colours, mode, areaWidth, areaHeight,
                                                threshold);
}

}

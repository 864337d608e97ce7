// Band tables and the display-list emitters: pieces are cut at band boundaries, batched in the
// band's pending sets and flushed as entries, each preceded by the state entries that changed.
#include "FrontEnd/CColorBandTbl.h"

#include "FrontEnd/CColorHBPcodeGlobal.h"

#include <cstring>
#include <initializer_list>

namespace {

bool same_rgb(const IMMDColor& a, const IMMDColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool same_rgba(const IMMDColor& a, const IMMDColor& b)
{
    return same_rgb(a, b) && a.alpha == b.alpha;
}

// Alpha is left out of the test: only the three colour components decide.
bool black_or_white(const IMMDColor& c)
{
    return (c.red == 0 && c.green == 0 && c.blue == 0) ||
           (c.red == 255 && c.green == 255 && c.blue == 255);
}

// Grows an inclusive band range to take in one more band. The emptied range left by
// encode_remained has last at -1, so the next band noted raises last; 3 and then 7 leave last at
// 7.
void widen(int16_t& first, int16_t& last, int32_t band)
{
    if (band < first) first = static_cast<int16_t>(band);
    if (band > last) last = static_cast<int16_t>(band);
}

// Room for one more piece in a pending set: a full set is flushed first, a missing one made.
template <class Buffer, class Flush>
uint16_t secure(Buffer*& set, int room, Flush flush)
{
    // The flush may hand the buffer to the display list and null the pointer, or empty it and
    // leave it here. The two tests below tell these apart: a set with room is reused, a missing
    // one is allocated.
    if (set != nullptr && set->head.count >= room) {
        const uint16_t status = flush();
        if (status != 0) return status;
    }
    if (set != nullptr && set->head.count < room) {
        return 0;
    }
    if (set == nullptr) {
        // The count is not written here, so a new set relies on the allocation to deliver it as
        // zero.
        set = static_cast<Buffer*>(IMMDMem_Alloc(sizeof(Buffer), 1));
        if (set == nullptr) {
            return kIMMDNoMemory;
        }
    }
    return 0;
}

}  // namespace

// Null for a band outside 0 to bandCount - 1. Callers use this to find the end of the page, so it
// is not an error by itself.
CColorBandTbl* BandTableOf(device* dev, int32_t band)
{
    if (band < 0 || band >= dev->renderer->bandCount) {
        return nullptr;
    }
    return dev->renderer->GetBandTbl(static_cast<unsigned short>(band));
}

CColorBandTbl::~CColorBandTbl()
{
    delete displayList;
    DisposeBuffers();
}

// Sets the shadow state against which PcodeControl and its companions compare the device; a band
// whose first paint equals these values gets no state entry for them. Pointers are simply nulled
// and nothing is freed, so the table must not own a list or buffers when this runs.
void CColorBandTbl::InitBandTbl(int row)
{
    displayList = nullptr;
    lastLogicalFunc = kDefaultLogicalFunc;
    bufferBlocks = nullptr;
    pendingSpans = nullptr;
    pendingRuns = nullptr;
    pendingRects = nullptr;
    lastPatternBackground = lastSourceBackground = 1;
    firstRow = row;
    lastSourceFG = lastPatternFG = IMMDColor{0, 0, 0, 0};
    lastSourceBG = lastPatternBG = IMMDColor{255, 255, 255, 0};
    lastPattern = 0;
    // -1 differs from table number 0, so the first indexed image gets its index entry even for
    // table 0.
    lastIndexTable = -1;
    blackWhiteOnly = 1;
    lastOffsetX = lastOffsetY = 0;
    lastByteMask = 0;
    lastAlphaMode = 0;
    lastConstAlpha = 0xFF;
    lastPatternKeyTable.InitTableAlpha();
    lastSourceKeyTable.InitTableAlpha();
    lastSourceFGA = lastPatternFGA = IMMDColor{0, 0, 0, 0};
    lastSourceBGA = lastPatternBGA = IMMDColor{255, 255, 255, 0};
}

// Makes the band's display list on first use and returns 0 at once if there is one, so callers may
// call it before each piece.
uint16_t CColorBandTbl::NewPcodeManager(unsigned short band, device* dev)
{
    if (displayList != nullptr) {
        return 0;
    }
    displayList = new CPcodeManager(dev->targetType);
    if (displayList == nullptr) {
        return kIMMDNoMemory;
    }
    // The drawn range grows only when a list is made here. dClearPCodeRect walks this range to
    // reach the bands that have lists.
    widen(dev->firstDrawnBand, dev->lastDrawnBand, band);
    return displayList->InitPcodeManager(dev->pageMode, dev->pageSpace, band);
}

void CColorBandTbl::IMMDPcodeFreeBlock()
{
    delete displayList;
    displayList = nullptr;
}

// Frees the recorded buffer pairs, their blocks and the three pending sets. Pieces still pending
// are dropped, not flushed, so anything to be kept must go through the flush methods first.
void CColorBandTbl::DisposeBuffers()
{
    while (bufferBlocks != nullptr) {
        // The link is read before the block that holds it is freed.
        _DBufBlock* next = bufferBlocks->next;
        for (int32_t i = 0; i < bufferBlocks->used; ++i) {
            IMMDMem_Free(bufferBlocks->pairs[i][0]);
            if (bufferBlocks->pairs[i][1] != nullptr) {
                IMMDMem_Free(bufferBlocks->pairs[i][1]);
            }
        }
        IMMDMem_Free(bufferBlocks);
        bufferBlocks = next;
    }
    IMMDMem_Free(pendingSpans);
    IMMDMem_Free(pendingRuns);
    IMMDMem_Free(pendingRects);
    pendingSpans = nullptr;
    pendingRuns = nullptr;
    pendingRects = nullptr;
}

// Tries room for 16 pairs and, if memory is short, for 8 before it gives up. With 8-byte pointers,
// 16 pairs add 15 * 16 = 240 bytes to the size of the block type. The new block goes to the front
// of the chain, where GetDBufTbl looks for a free slot.
uint16_t CColorBandTbl::NewBufBlock()
{
    for (int32_t capacity : {16, 8}) {
        const size_t bytes = sizeof(_DBufBlock) + sizeof(void*) * 2 * size_t(capacity - 1);
        auto* block = static_cast<_DBufBlock*>(IMMDMem_Alloc(static_cast<unsigned>(bytes), 1));
        if (block != nullptr) {
            block->capacity = capacity;
            block->used = 0;
            block->next = bufferBlocks;
            bufferBlocks = block;
            return 0;
        }
    }
    return kIMMDNoMemory;
}

// Hands out the next pair of the front block and counts it as used at once. The caller must
// therefore fill both pointers, since DisposeBuffers reads each pair up to the used count.
void** CColorBandTbl::GetDBufTbl()
{
    if (bufferBlocks == nullptr || bufferBlocks->used == bufferBlocks->capacity) {
        if (NewBufBlock() != 0) {
            return nullptr;
        }
    }
    return bufferBlocks->pairs[bufferBlocks->used++];
}

// Records two buffers for DisposeBuffers to free; the second may be null. If no slot can be had,
// neither is recorded and both remain the caller's to free.
uint16_t CColorBandTbl::ConstructList(void* first, void* second)
{
    void** slot = GetDBufTbl();
    if (slot == nullptr) {
        return kIMMDNoMemory;
    }
    slot[0] = first;
    slot[1] = second;
    return 0;
}

// After status 0 pendingSpans exists and has room for one more span, which SetPCodeLset relies on
// when it writes at index count. A full set is flushed on the way, so this call can add entries to
// the display list.
uint16_t CColorBandTbl::SecureRaster(device* dev)
{
    return secure(pendingSpans, kSpanSetRoom, [&] { return FlushLset(dev); });
}

uint16_t CColorBandTbl::SecureVRaster(device* dev)
{
    return secure(pendingRuns, kRunSetRoom, [&] { return FlushVset(dev); });
}

uint16_t CColorBandTbl::SecureRect(device* dev)
{
    return secure(pendingRects, kRectSetRoom, [&] { return FlushRectset(dev); });
}

// Writes the state entries and then the pending spans. The spans carry no paint of their own: they
// are recorded under the paint dev holds now, so they must be flushed before that paint changes.
// The band must already have a display list. State entries are written even when there turn out to
// be no spans.
uint16_t CColorBandTbl::FlushLset(device* dev)
{
    const uint16_t control = PcodeControl(dev);
    CheckPSEUDO(dev);
    if (control != 0) {
        return control;
    }
    if (pendingSpans == nullptr || pendingSpans->head.count == 0) {
        return 0;
    }
    // A lone span goes out as a rectangle one row high. The count is cleared before the call, so
    // the span is not emitted a second time, and the buffer stays here for the next spans.
    if (pendingSpans->head.count == 1) {
        const PcodeSpan& s = pendingSpans->spans[0];
        PcodeSetsBBA pos{s.row, s.x};
        pendingSpans->head.count = 0;
        pendingSpans->head.narrowSpans = 0;
        return displayList->MakePcodeRectangle(&pos, s.width, 1,
                                               static_cast<unsigned short>(dev->bandHeight),
                                               dev->capabilityFlags);
    }
    const uint16_t status =
        displayList->MakePcodeLset(static_cast<unsigned short>(pendingSpans->head.count),
                                   pendingSpans);
    // On success the list has taken over the buffer, so the pointer is dropped and SecureRaster
    // will allocate another. On failure the set stays pending and DisposeBuffers can still free
    // it.
    if (status == 0) {
        pendingSpans = nullptr;
    }
    return status;
}

// Joins neighbouring one-column runs of equal row and height into rectangles and packs the rest at
// the front of the set. Runs at x 10, 11, 12 and 40, all with row 0 and height 5, give one
// rectangle at x 10 with width 3, while the run at 40 stays. Only consecutive entries are
// compared, and the set must hold at least one run.
uint16_t CColorBandTbl::CheckVset(device* dev)
{
    PcodeVsetBuffer* set = pendingRuns;
    const int16_t n = set->head.count;
    int16_t kept = 0;
    int32_t row = set->runs[0].row, height = set->runs[0].height;
    int32_t left = set->runs[0].x, right = left;
    // Ends the current group: a single column is kept as a run, a wider group becomes a rectangle
    // at once. Writing in place cannot overwrite an unread run, because the groups closed so far
    // never outnumber the runs already walked.
    auto close = [&]() -> uint16_t {
        if (left == right) {
            set->runs[kept++] = PcodeRun{static_cast<uint8_t>(row), static_cast<uint8_t>(height),
                                         static_cast<uint16_t>(left)};
            return 0;
        }
        PcodeSetsBBA pos{static_cast<uint8_t>(row), static_cast<uint16_t>(left)};
        return displayList->MakePcodeRectangle(&pos, static_cast<unsigned short>(right - left + 1),
                                               static_cast<unsigned char>(height),
                                               static_cast<unsigned short>(dev->bandHeight),
                                               dev->capabilityFlags);
    };
    for (int16_t i = 1; i < n; ++i) {
        // A copy, since close() may rewrite the front of the array while this run is still needed
        // to start the next group.
        const PcodeRun r = set->runs[i];
        if (r.row == row && r.height == height) {
            // A group grows at either end, so runs that arrive from right to left join as well as
            // those from left to right.
            if (r.x == left - 1) {
                left = r.x;
                continue;
            }
            if (r.x == right + 1) {
                right = r.x;
                continue;
            }
            // A column the group already covers adds nothing and is dropped.
            if (left <= r.x && r.x <= right) {
                continue;
            }
        }
        const uint16_t status = close();
        if (status != 0) {
            // Runs not yet walked stay pending behind the kept ones.
            int16_t k = kept;
            for (int16_t j = i; j < n; ++j) set->runs[k++] = set->runs[j];
            set->head.count = k;
            return status;
        }
        row = r.row;
        height = r.height;
        left = right = r.x;
    }
    // The last group is still open when the loop ends. The count is set from kept after this call,
    // because close() may add one more run.
    const uint16_t status = close();
    set->head.count = kept;
    return status;
}

// Works like FlushLset for one-column runs, with a merging step in between. A single run becomes a
// rectangle of width 1, two runs go out as a set without a merge, and three or more pass through
// CheckVset first.
uint16_t CColorBandTbl::FlushVset(device* dev)
{
    const uint16_t control = PcodeControl(dev);
    CheckPSEUDO(dev);
    if (control != 0) {
        return control;
    }
    if (pendingRuns == nullptr || pendingRuns->head.count == 0) {
        return 0;
    }
    if (pendingRuns->head.count == 1) {
        const PcodeRun& r = pendingRuns->runs[0];
        PcodeSetsBBA pos{r.row, r.x};
        pendingRuns->head.count = 0;
        return displayList->MakePcodeRectangle(&pos, 1, r.height,
                                               static_cast<unsigned short>(dev->bandHeight),
                                               dev->capabilityFlags);
    }
    if (pendingRuns->head.count >= 3) {
        const uint16_t status = CheckVset(dev);
        // CheckVset may have turned every run into rectangles. The empty buffer then stays here
        // for reuse and no set entry is written.
        if (status != 0 || pendingRuns->head.count == 0) {
            return status;
        }
    }
    const uint16_t status =
        displayList->MakePcodeVset(static_cast<unsigned short>(pendingRuns->head.count),
                                   pendingRuns);
    if (status == 0) {
        pendingRuns = nullptr;
    }
    return status;
}

// Here a lone rectangle is cleared from the pending set only after its entry was made, and its
// buffer is freed. With a failure in either branch the rectangles stay pending.
uint16_t CColorBandTbl::FlushRectset(device* dev)
{
    const uint16_t control = PcodeControl(dev);
    CheckPSEUDO(dev);
    if (control != 0) {
        return control;
    }
    if (pendingRects == nullptr || pendingRects->head.count == 0) {
        return 0;
    }
    if (pendingRects->head.count == 1) {
        const PcodeRect& r = pendingRects->rects[0];
        PcodeSetsBBA pos{r.top, r.left};
        // The edges are inclusive, so left 10 and right 19 give width 10, and top and bottom both
        // 4 give height 1.
        const uint16_t status = displayList->MakePcodeRectangle(
            &pos, static_cast<unsigned short>(r.right - r.left + 1),
            static_cast<unsigned char>(r.bottom - r.top + 1),
            static_cast<unsigned short>(dev->bandHeight), dev->capabilityFlags);
        if (status == 0) {
            IMMDMem_Free(pendingRects);
            pendingRects = nullptr;
        }
        return status;
    }
    const uint16_t status =
        displayList->MakePcodeRectset(static_cast<unsigned short>(pendingRects->head.count),
                                      pendingRects);
    if (status == 0) {
        pendingRects = nullptr;
    }
    return status;
}

// Records one compressed set of row pairs at once, without a pending buffer. With
// kCapCompactForms, more than three pairs and all widths below 256, the count is passed negated to
// mark the narrow form: five pairs of width 200 go out as -5, three such pairs as 3.
uint16_t CColorBandTbl::FlushCMPLset(unsigned char row, PcodeCMPLsetData* pairs, short count,
                                     device* dev)
{
    const uint16_t control = PcodeControl(dev);
    if (control != 0) {
        return control;
    }
    CheckPSEUDO(dev);
    bool narrow = (dev->capabilityFlags & kCapCompactForms) != 0 && count > 3;
    for (short i = 0; narrow && i < count; ++i) {
        narrow = pairs[i].width < 256;
    }
    return displayList->MakePcodeCMPLset(row, narrow ? static_cast<short>(-count) : count, pairs);
}

// --- state entries (paint set-up) ----------------------------------------------------------

uint16_t CColorBandTbl::PcodeControl(device* dev)
{
    CPcodeManager* list = displayList;
    uint16_t status = 0;
    if (dev->alphaMode != lastAlphaMode) {
        if ((status = list->MakePcodeAlphaBlend(dev->alphaMode)) != 0) return status;
        lastAlphaMode = dev->alphaMode;
    }
    if (dev->logicalFunc != lastLogicalFunc) {
        if ((status = list->MakePcodeLogicalFunc(dev->logicalFunc)) != 0) return status;
        lastLogicalFunc = dev->logicalFunc;
    }
    if (dev->patternNumber != lastPattern) {
        // The phase is where the band's first row falls within the pattern: with patternParam 100,
        // a band that starts at row 256 gets 56. The test for a positive patternParam also keeps
        // the remainder from dividing by zero. Without kCapCompactForms only the low 8 bits
        // survive, so a phase of 300 becomes 44.
        uint32_t phase = 0;
        if (dev->patternNumber != 0 && dev->patternParam > 0) {
            phase = static_cast<uint32_t>(firstRow % dev->patternParam);
            phase &= (dev->capabilityFlags & kCapCompactForms) != 0 ? 0xFFFFu : 0xFFu;
        }
        if ((status = list->MakePcodePutPattern(static_cast<unsigned short>(dev->patternNumber),
                                                static_cast<unsigned short>(phase))) != 0) {
            return status;
        }
        lastPattern = dev->patternNumber;
    }
    // Numbers with bit 14 or 15 set, such as 0x8001, need the background switched on but get no
    // colour entries.
    if ((dev->patternNumber & 0xC000u) != 0) {
        if (lastPatternBackground == 0) {
            if ((status = list->MakePcodeBackground(1, 1)) != 0) return status;
            lastPatternBackground = 1;
        }
    } else {
        // patternOpaque is reduced to 0 or 1 for the comparison, so a change from one nonzero
        // value to another writes no entry.
        const uint8_t background = dev->patternOpaque != 0 ? 1 : 0;
        if (background != lastPatternBackground) {
            if ((status = list->MakePcodeBackground(1, dev->patternOpaque)) != 0) return status;
            lastPatternBackground = background;
        }
        // Blended and plain painting have separate colour shadows. With a nonzero alphaMode the
        // comparison includes alpha; without it a change of alpha alone writes nothing. With
        // background 0 only the foreground is compared and sent.
        if (background == 1 && dev->alphaMode != 0) {
            if (!same_rgba(dev->foreColor, lastPatternFGA)) {
                if ((status = list->MakePcodePatternColor(&dev->foreColor, 0, dev->alphaMode)) != 0)
                    return status;
                lastPatternFGA = dev->foreColor;
            }
            if (!same_rgba(dev->backColor, lastPatternBGA)) {
                if ((status = list->MakePcodePatternColor(&dev->backColor, 1, dev->alphaMode)) != 0)
                    return status;
                lastPatternBGA = dev->backColor;
            }
        } else if (background == 1) {
            if (!same_rgb(dev->foreColor, lastPatternFG)) {
                if ((status = list->MakePcodePatternColor(&dev->foreColor, 0, 0)) != 0)
                    return status;
                lastPatternFG = dev->foreColor;
            }
            if (!same_rgb(dev->backColor, lastPatternBG)) {
                if ((status = list->MakePcodePatternColor(&dev->backColor, 1, 0)) != 0)
                    return status;
                lastPatternBG = dev->backColor;
            }
        } else if (!same_rgb(dev->foreColor, lastPatternFG)) {
            if ((status = list->MakePcodePatternColor(&dev->foreColor, 0, dev->alphaMode)) != 0)
                return status;
            lastPatternFG = dev->foreColor;
        }
    }
    if (dev->alphaMode == 1) {
        if (dev->constAlpha != lastConstAlpha) {
            if ((status = list->MakePcodeConstAlphaBlend(dev->constAlpha)) != 0) return status;
            lastConstAlpha = dev->constAlpha;
        }
        CTableAlpha table{dev->patternKeyRange[0], dev->patternKeyRange[1],
                          dev->patternKeyRange[2], dev->patternKeyAlpha};
        // CompareTableAlpha answers 0 when the tables differ, so 0 is the case that needs an
        // entry.
        if (lastPatternKeyTable.CompareTableAlpha(&table) == 0) {
            if ((status = list->MakePcodeAlphaBlendTable(0, &table)) != 0) return status;
            lastPatternKeyTable = table;
        }
    }
    return 0;
}

// Sends the two source colours of a bitmap if they changed. As in PcodeControl, blending has its
// own shadow pair that includes alpha, and the plain pair compares red, green and blue only.
uint16_t CColorBandTbl::SetPcodeSrcColor(device* dev)
{
    uint16_t status = 0;
    if (dev->alphaMode != 0) {
        if (!same_rgba(dev->sourceFG, lastSourceFGA)) {
            if ((status = displayList->MakePcodeImageColor(&dev->sourceFG, 0, 1)) != 0) return status;
            lastSourceFGA = dev->sourceFG;
        }
        if (!same_rgba(dev->sourceBG, lastSourceBGA)) {
            if ((status = displayList->MakePcodeImageColor(&dev->sourceBG, 1, 1)) != 0) return status;
            lastSourceBGA = dev->sourceBG;
        }
        return 0;
    }
    if (!same_rgb(dev->sourceFG, lastSourceFG)) {
        if ((status = displayList->MakePcodeImageColor(&dev->sourceFG, 0, 0)) != 0) return status;
        lastSourceFG = dev->sourceFG;
    }
    if (!same_rgb(dev->sourceBG, lastSourceBG)) {
        if ((status = displayList->MakePcodeImageColor(&dev->sourceBG, 1, 0)) != 0) return status;
        lastSourceBG = dev->sourceBG;
    }
    return 0;
}

// State for a mask image. The background switch is compared first, but both source colours are
// sent on each call. The shadows are then brought in line, so that a later SetPcodeSrcColor
// compares with what the list really holds.
uint16_t CColorBandTbl::SetPcodeMaskControl(device* dev)
{
    uint16_t status = 0;
    const uint8_t background = dev->backgroundMode != 0 ? 1 : 0;
    if (background != lastSourceBackground) {
        if ((status = displayList->MakePcodeBackground(0, dev->backgroundMode)) != 0) return status;
        lastSourceBackground = background;
    }
    if ((status = displayList->MakePcodeImageColor(&dev->sourceFG, 0, dev->alphaMode)) != 0)
        return status;
    if ((status = displayList->MakePcodeImageColor(&dev->sourceBG, 1, dev->alphaMode)) != 0)
        return status;
    // Reached only after both colour entries were made; if either fails, neither shadow of the
    // pair changes.
    if (dev->alphaMode != 0) {
        lastSourceFGA = dev->sourceFG;
        lastSourceBGA = dev->sourceBG;
    } else {
        lastSourceFG = dev->sourceFG;
        lastSourceBG = dev->sourceBG;
    }
    return 0;
}

// Clears blackWhiteOnly as soon as the band takes a pattern number with a top bit set or a pattern
// colour other than pure black or white. Nothing here raises it again; that is left to
// InitBandTbl. The test reads the shadow colours, so PcodeControl has to run first.
void CColorBandTbl::CheckPSEUDO(device* dev)
{
    if (blackWhiteOnly == 0) {
        return;
    }
    if ((dev->patternNumber & 0xC000u) != 0 || !black_or_white(lastPatternFG) ||
        !black_or_white(lastPatternBG)) {
        blackWhiteOnly = 0;
    }
}

// Writes the source key table when alphaMode is 1 and the table differs from the last one written;
// other modes leave both list and shadow alone. A nonzero answer from CompareTableAlpha means
// equal.
uint16_t CColorBandTbl::MakeSourceKeyTable(device* dev)
{
    if (dev->alphaMode != 1) {
        return 0;
    }
    CTableAlpha table{dev->sourceKeyRange[0], dev->sourceKeyRange[1], dev->sourceKeyRange[2],
                      dev->sourceKeyAlpha};
    if (lastSourceKeyTable.CompareTableAlpha(&table) != 0) {
        return 0;
    }
    const uint16_t status = displayList->MakePcodeAlphaBlendTable(1, &table);
    if (status == 0) {
        lastSourceKeyTable = table;
    }
    return status;
}

// State for an image: the common paint, then the index table for kinds 8 and 108, then the source
// key table. The caller writes the image entry itself afterwards. An image ends the band's
// black-and-white status whatever its pixels are.
uint16_t CColorBandTbl::PcodeControlImage(device* dev)
{
    blackWhiteOnly = 0;
    uint16_t status = PcodeControl(dev);
    if (status != 0) return status;
    if ((dev->image.kind == 8 || dev->image.kind == 108) &&
        dev->indexTableNumber != lastIndexTable) {
        if ((status = displayList->MakePcodePutIndexColor(
                 static_cast<unsigned short>(dev->indexTableNumber))) != 0) {
            return status;
        }
        lastIndexTable = dev->indexTableNumber;
    }
    return MakeSourceKeyTable(dev);
}

// Writes the scaling phase if either axis changed, then the state of an ordinary image. The entry
// takes the vertical phase first, the reverse of this method's own parameters.
uint16_t CColorBandTbl::PcodeControlScaleImage(int phaseX, int phaseY, device* dev)
{
    blackWhiteOnly = 0;
    if (phaseX != lastOffsetX || phaseY != lastOffsetY) {
        const uint16_t status = displayList->MakePcodeOffsetMask(phaseY, phaseX);
        if (status != 0) return status;
        lastOffsetX = phaseX;
        lastOffsetY = phaseY;
    }
    return PcodeControlImage(dev);
}

// The shadow starts at 0, so data that begins at bit offset 0 needs no entry until some other
// offset has been used.
uint16_t CColorBandTbl::MakeByteMask(uint32_t bitOffset)
{
    if (bitOffset == lastByteMask) {
        return 0;
    }
    const uint16_t status = displayList->MakePcodeByteMask(static_cast<unsigned short>(bitOffset));
    if (status == 0) {
        lastByteMask = bitOffset;
    }
    return status;
}

// Writes the state and the image entry in one call. The steps are chained on status, so the first
// failure skips the rest and no image is recorded under incomplete state. State entries already
// written stay in the list, and their shadows agree with them.
uint16_t CColorBandTbl::PcodeControlMaskImage(int bitOffset, PcodeSetsBBA* position, void* data,
                                              unsigned short width, unsigned char rows,
                                              unsigned short srcWidth, unsigned char srcRows,
                                              unsigned short rowBytes, device* dev)
{
    blackWhiteOnly = 0;
    uint16_t status = MakeByteMask(static_cast<uint32_t>(bitOffset));
    if (status == 0) status = PcodeControl(dev);
    if (status == 0) status = SetPcodeMaskControl(dev);
    if (status == 0) status = MakeSourceKeyTable(dev);
    if (status != 0) {
        return status;
    }
    return displayList->MakePcodeImage(position, width, rows, srcWidth, srcRows, rowBytes, 0x00, 0,
                                       dev->image.kind, data);
}

// The scaled counterpart of PcodeControlMaskImage: the phase entry comes first, then the same
// chain of byte mask, paint, mask colours and key table, and last the scaled image entry.
uint16_t CColorBandTbl::PcodeControlScaleMaskImage(int phaseX, int phaseY, int bitOffset,
                                                   PcodeSetsBBA* position, int srcX, int srcY,
                                                   int width, int rows, void* data, int rowBytes,
                                                   int imageWidth, int imageHeight, int stepX,
                                                   int stepY, device* dev)
{
    blackWhiteOnly = 0;
    uint16_t status = 0;
    if (phaseX != lastOffsetX || phaseY != lastOffsetY) {
        if ((status = displayList->MakePcodeOffsetMask(phaseY, phaseX)) != 0) return status;
        lastOffsetX = phaseX;
        lastOffsetY = phaseY;
    }
    status = MakeByteMask(static_cast<uint32_t>(bitOffset));
    if (status == 0) status = PcodeControl(dev);
    if (status == 0) status = SetPcodeMaskControl(dev);
    if (status == 0) status = MakeSourceKeyTable(dev);
    if (status != 0) {
        return status;
    }
    return displayList->MakePcodeScaledImage(position, srcX, srcY, width, rows, imageWidth,
                                             imageHeight, rowBytes, 0x00, 0, stepX, stepY, data);
}

// Unlike the image methods, a bitmap does not end the black-and-white status by itself: it is
// cleared only when the recorded source foreground is neither black nor white. The colours go
// through SetPcodeSrcColor, so unchanged ones cost no entry.
uint16_t CColorBandTbl::PcodeControlBitmap(unsigned short bitOffset, PcodeSetsBBA* position,
                                           void* data, unsigned short width, unsigned char rows,
                                           unsigned short srcWidth, unsigned char srcRows,
                                           unsigned short rowBytes, device* dev,
                                           PcodeInkRows ink)
{
    uint16_t status = MakeByteMask(bitOffset);
    if (status == 0) status = PcodeControl(dev);
    if (status == 0) status = SetPcodeSrcColor(dev);
    if (status != 0) {
        return status;
    }
    if (!black_or_white(lastSourceFG)) {
        blackWhiteOnly = 0;
    }
    if ((status = MakeSourceKeyTable(dev)) != 0) {
        return status;
    }
    return displayList->MakePcodeBitmap(position, width, rows, srcWidth, srcRows, rowBytes, 0,
                                        data, ink);
}

// --- emitters ------------------------------------------------------------------------------

namespace {

// The table of a page row's band; a band without a list gets one only while allocateLists is set.
uint16_t band_for_row(device* dev, int32_t y, CColorBandTbl** table, int32_t* band)
{
    *table = nullptr;
    // A row above the page is no error: the table stays null with status 0, and callers read that
    // pair as nothing to paint. band is not set in this case.
    if (y < 0) {
        return 0;
    }
    *band = y / dev->bandHeight;
    CColorBandTbl* t = BandTableOf(dev, *band);
    if (t == nullptr) {
        return 0;
    }
    if (t->displayList == nullptr) {
        // With allocateLists at 0 the piece is dropped quietly and painting reaches only bands
        // that already have a list.
        if (dev->allocateLists == 0) {
            return 0;
        }
        const uint16_t status = t->NewPcodeManager(static_cast<unsigned short>(*band), dev);
        if (status != 0) {
            return status;
        }
    }
    *table = t;
    return 0;
}

// Pieces beyond 16-bit columns cannot be recorded; the spreads clip to the raster.
bool columns_fit(int32_t& x0, int32_t& x1)
{
    // Both columns are inclusive. A reversed range, or one wholly outside 0 to 65535, is refused
    // before either value is altered; a partial one is clipped, so -5 to 70000 becomes 0 to 65535.
    if (x1 < x0 || x1 < 0 || x0 > 0xFFFF) {
        return false;
    }
    if (x0 < 0) x0 = 0;
    if (x1 > 0xFFFF) x1 = 0xFFFF;
    return true;
}

}  // namespace

// Adds one row of columns x0 to x1 to the band's pending spans. The list sees it when the set
// fills up or dEncodeRemainedLset runs. A span that misses the page or its columns is dropped with
// status 0.
uint16_t SetPCodeLset(int32_t x0, int32_t x1, int32_t y, device* dev)
{
    if (!columns_fit(x0, x1)) {
        return 0;
    }
    CColorBandTbl* t = nullptr;
    int32_t band = 0;
    uint16_t status = band_for_row(dev, y, &t, &band);
    if (status != 0 || t == nullptr) {
        return status;
    }
    if ((status = t->SecureRaster(dev)) != 0) {
        return status;
    }
    PcodeLsetBuffer* set = t->pendingSpans;
    const int32_t width = x1 - x0 + 1;
    // The row is stored relative to the band. The width needs the cap because the full range 0 to
    // 65535 is 65536 columns, which in 16 bits would wrap to 0.
    set->spans[set->head.count] = PcodeSpan{static_cast<uint8_t>(y - t->firstRow),
                                            static_cast<uint16_t>(x0),
                                            static_cast<uint16_t>(width > 0xFFFF ? 0xFFFF : width)};
    // The first span decides whether the set starts as narrow; one span of 256 or more columns
    // clears the mark until the set is empty again. Widths 200, 300, 100 give 0xFF, 0, 0.
    if (set->head.count == 0) {
        set->head.narrowSpans = (dev->capabilityFlags & kCapCompactForms) != 0 && width < 256 ? 0xFF : 0;
    } else if (width >= 256) {
        set->head.narrowSpans = 0;
    }
    ++set->head.count;
    widen(dev->firstSpanBand, dev->lastSpanBand, band);
    return 0;
}

// Cuts a rectangle at band boundaries and writes each piece straight to its band's list. With
// 128-row bands, rows 100 to 300 become 100-127, 128-255 and 256-300. The pieces are not batched,
// so they land in the list ahead of anything still pending there.
uint16_t SetPCodeRectangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1, device* dev)
{
    // With kCapSelectSpace a single column is batched with the vertical runs, where CheckVset can
    // join it to its neighbours.
    if ((dev->capabilityFlags & kCapSelectSpace) != 0 && x0 == x1) {
        return SetPCodeVset(x0, y0, y1, dev);
    }
    if (y1 < y0 || !columns_fit(x0, x1)) {
        return 0;
    }
    if (y0 < 0) y0 = 0;
    const int32_t h = dev->bandHeight;
    int32_t y = y0;
    while (y <= y1) {
        const int32_t bandEnd = (y / h) * h + h - 1;
        const int32_t last = y1 < bandEnd ? y1 : bandEnd;
        CColorBandTbl* t = nullptr;
        int32_t band = 0;
        uint16_t status = band_for_row(dev, y, &t, &band);
        if (status != 0) {
            return status;
        }
        // A null table has two causes. A band that exists but has no list is skipped and the walk
        // goes on; a band past the last one ends it.
        if (t == nullptr && BandTableOf(dev, y / h) == nullptr) {
            break;   // below the last band
        }
        if (t != nullptr) {
            status = t->PcodeControl(dev);
            if (status == 0) {
                t->CheckPSEUDO(dev);
                PcodeSetsBBA pos{static_cast<uint8_t>(y - t->firstRow), static_cast<uint16_t>(x0)};
                status = t->displayList->MakePcodeRectangle(
                    &pos, static_cast<unsigned short>(x1 - x0 + 1 > 0xFFFF ? 0xFFFF : x1 - x0 + 1),
                    static_cast<unsigned char>(last - y + 1), static_cast<unsigned short>(h),
                    dev->capabilityFlags);
            }
            if (status != 0) {
                return status;
            }
        }
        y = last + 1;
    }
    return 0;
}

// Splits a column at band boundaries as SetPCodeRectangle does, but adds the pieces to the pending
// runs. Rows above the page are clipped, and a column outside 0 to 65535 is dropped with status 0.
uint16_t SetPCodeVset(int32_t x, int32_t y0, int32_t y1, device* dev)
{
    if (y1 < y0 || x < 0 || x > 0xFFFF) {
        return 0;
    }
    if (y0 < 0) y0 = 0;
    const int32_t h = dev->bandHeight;
    int32_t y = y0;
    while (y <= y1) {
        const int32_t bandEnd = (y / h) * h + h - 1;
        const int32_t last = y1 < bandEnd ? y1 : bandEnd;
        // Asked before band_for_row, so that a null table further down can only mean a band
        // without a list.
        if (BandTableOf(dev, y / h) == nullptr) {
            break;
        }
        CColorBandTbl* t = nullptr;
        int32_t band = 0;
        uint16_t status = band_for_row(dev, y, &t, &band);
        if (status != 0) {
            return status;
        }
        if (t != nullptr) {
            if ((status = t->SecureVRaster(dev)) != 0) {
                return status;
            }
            PcodeVsetBuffer* set = t->pendingRuns;
            set->runs[set->head.count++] =
                PcodeRun{static_cast<uint8_t>(y - t->firstRow), static_cast<uint8_t>(last - y + 1),
                         static_cast<uint16_t>(x)};
            // Noted only after the run is stored; dEncodeRemainedVset visits just the bands in
            // this range.
            widen(dev->firstRunBand, dev->lastRunBand, band);
        }
        y = last + 1;
    }
    return 0;
}

// Takes a rectangle already cut to one band, with top and bottom counted from the band's first
// row, and adds it to the pending rectangles.
uint16_t SetPCodeRectsetBlock(int32_t x0, int32_t x1, int32_t top, int32_t bottom,
                              unsigned short band, device* dev)
{
    if (!columns_fit(x0, x1) || bottom < top || top < 0 || bottom >= dev->bandHeight) {
        // An empty rectangle or one outside the columns is a harmless no-op, while rows outside
        // the band are the caller's error.
        return bottom < top || !columns_fit(x0, x1) ? 0 : kIMMDBadArgument;
    }
    CColorBandTbl* t = BandTableOf(dev, band);
    if (t == nullptr) {
        return 0;
    }
    if (t->displayList == nullptr) {
        if (dev->allocateLists == 0) {
            return 0;
        }
        const uint16_t status = t->NewPcodeManager(band, dev);
        if (status != 0) return status;
    }
    // Room is made before the merge test. A full set is therefore flushed first, and the new
    // rectangle then starts a fresh set.
    const uint16_t status = t->SecureRect(dev);
    if (status != 0) {
        return status;
    }
    PcodeRectsetBuffer* set = t->pendingRects;
    if (set->head.count > 0) {
        PcodeRect& last = set->rects[set->head.count - 1];
        // Extends the last rectangle if the columns are equal and the rows overlap or touch. Rows
        // 0-9 followed by 10-19 become 0-19, since 9 + 1 reaches 10; rows 11-19 would leave a gap
        // and start a new entry. Earlier rectangles of the set are not searched.
        if (last.left == x0 && last.right == x1 && last.top <= bottom && last.bottom + 1 >= top) {
            if (top < last.top) last.top = static_cast<uint8_t>(top);
            if (bottom > last.bottom) last.bottom = static_cast<uint8_t>(bottom);
            widen(dev->firstRectBand, dev->lastRectBand, band);
            return 0;
        }
    }
    set->rects[set->head.count++] = PcodeRect{static_cast<uint16_t>(x0), static_cast<uint16_t>(x1),
                                              static_cast<uint8_t>(top),
                                              static_cast<uint8_t>(bottom)};
    widen(dev->firstRectBand, dev->lastRectBand, band);
    return 0;
}

uint16_t SetPCodeCMPLset(int32_t band, unsigned char firstRow, PcodeCMPLsetData* pairs,
                         short count, device* dev)
{
    // Rows are 8-bit band rows: a set may not reach below its band.
    if (pairs == nullptr || count <= 0 || int32_t(firstRow) + count > dev->bandHeight) {
        return kIMMDBadArgument;
    }
    CColorBandTbl* t = BandTableOf(dev, band);
    if (t == nullptr) {
        // A missing band is an error here, unlike in the other emitters, which skip it.
        return kIMMDBadArgument;
    }
    // The list is made whatever allocateLists says.
    const uint16_t status = t->NewPcodeManager(static_cast<unsigned short>(band), dev);
    if (status != 0) {
        return status;
    }
    return t->FlushCMPLset(firstRow, pairs, count, dev);
}

uint16_t CMPLsetInitArea(device* dev)
{
    // One pair for every row of a band: the compressed path fills one pair per band row.
    auto* area = static_cast<PcodeCMPLsetData*>(
        IMMDMem_Alloc(static_cast<unsigned>(sizeof(PcodeCMPLsetData) * size_t(dev->bandHeight)), 1));
    if (area == nullptr) {
        return kIMMDNoMemory;
    }
    dev->cmplArea = area;
    dev->cmplCount = 0;
    return 0;
}

namespace {

// Flushes a pending kind over its band range and then empties the range. The first error stops the
// walk and is returned. first and last are references to the device's own fields, so the reset
// takes effect there; with last at -1 a second call does nothing.
template <class Flush>
uint16_t encode_remained(device* dev, int16_t& first, int16_t& last, Flush flush)
{
    uint16_t result = 0;
    for (int32_t b = first; b <= last && result == 0; ++b) {
        CColorBandTbl* t = BandTableOf(dev, b);
        if (t != nullptr && t->displayList != nullptr) {
            result = flush(t);
        }
    }
    first = kNoBand;
    last = -1;
    return result;
}

}  // namespace

// Has to run while dev still holds the paint of the pending spans, because FlushLset records them
// under the current state. The pointer test matters: FlushLset writes state entries before it
// looks for spans, so a band without a set would get entries for nothing.
uint16_t dEncodeRemainedLset(device* dev)
{
    return encode_remained(dev, dev->firstSpanBand, dev->lastSpanBand, [dev](CColorBandTbl* t) {
        return t->pendingSpans != nullptr ? t->FlushLset(dev) : uint16_t(0);
    });
}

uint16_t dEncodeRemainedVset(device* dev)
{
    return encode_remained(dev, dev->firstRunBand, dev->lastRunBand, [dev](CColorBandTbl* t) {
        return t->pendingRuns != nullptr ? t->FlushVset(dev) : uint16_t(0);
    });
}

// Spans, runs and rectangles have separate ranges and sets, so emptying one kind leaves the other
// two pending.
uint16_t dEncodeRemainedRectset(device* dev)
{
    return encode_remained(dev, dev->firstRectBand, dev->lastRectBand, [dev](CColorBandTbl* t) {
        return t->pendingRects != nullptr ? t->FlushRectset(dev) : uint16_t(0);
    });
}

// Makes each drawn band's list forget its last rectangle; the entry itself is not removed. The
// range kept by NewPcodeManager spares a walk over the whole page, and bands inside it without a
// list are passed over.
void dClearPCodeRect(device* dev)
{
    for (int32_t b = dev->firstDrawnBand; b <= dev->lastDrawnBand; ++b) {
        CColorBandTbl* t = BandTableOf(dev, b);
        if (t != nullptr && t->displayList != nullptr) {
            t->displayList->lastRectangle = nullptr;
        }
    }
}

// Works on a chain passed by itself, with no band table. It frees the first buffer of each pair
// and the blocks, and does not touch the second pointers, which DisposeBuffers does free. The
// caller must drop its own pointer to the chain afterwards.
void dDisposeBuffers(_DBufBlock* chain)
{
    while (chain != nullptr) {
        _DBufBlock* next = chain->next;
        for (int32_t i = 0; i < chain->used; ++i) {
            IMMDMem_Free(chain->pairs[i][0]);
        }
        IMMDMem_Free(chain);
        chain = next;
    }
}

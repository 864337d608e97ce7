// Slots, depot and source-buffer list of the glyph cache.
#include "Raster/CFontCache.h"

#include "FrontEnd/CColorBandTbl.h"
#include "FrontEnd/ImageRotate.h"
#include "Raster/CImageCell.h"

#include <cstring>

// Keeps glyph bitmaps in numbered slots and controls when their buffers are released. SetMaxnum
// has to make the slot table before SetImageCache or ClearImageCache accepts an id. A cell that
// leaves its slot goes onto the tail of a linked depot instead of being freed, and CleanDepotCache
// or dClearImageCache empties that depot later. A separate list collects source buffers through
// RegistSrcAddr until CleanSrcAddr frees them. The destructor releases all three stores.
void DeleteImageCell(CImageCell* cell)
{
    if (cell == nullptr) {
        return;
    }
    // The pixels are freed only for compressionType 0; for another value they are left alone,
    // while extraBuffer and the cell itself go either way.
    if (cell->compressionType == 0) {
        IMMDMem_Free(cell->pixels);
    }
    IMMDMem_Free(cell->extraBuffer);
    IMMDMem_Free(cell);
}

void MeasureCellInk(CImageCell* cell)
{
    // The empty range 0 to -1 stays when there are no pixels or no ink. Otherwise two scans close
    // in from both ends: of 5 rows with 0, 1 and 4 blank, the result is 2 to 3.
    cell->inkTop = 0;
    cell->inkBottom = -1;
    if (cell->pixels == nullptr || cell->width < 1 || cell->height < 1) {
        return;
    }
    // Rows are tested by whole bytes, so a set padding bit in the last byte counts as ink.
    const size_t rowBytes = size_t((cell->width + 7) / 8);
    auto blank = [&](int r) {
        const uint8_t* row = cell->pixels + size_t(r) * rowBytes;
        for (size_t k = 0; k < rowBytes; ++k) {
            if (row[k] != 0) return false;
        }
        return true;
    };
    int top = 0, bottom = cell->height - 1;
    while (top <= bottom && blank(top)) ++top;
    while (bottom >= top && blank(bottom)) --bottom;
    if (top <= bottom) {
        cell->inkTop = int16_t(top);
        cell->inkBottom = int16_t(bottom);
    }
}

CFontCache::~CFontCache()
{
    // mSlotCount is 32 even before a table exists, so the pointer has to be tested before the
    // loop.
    if (mSlots != nullptr) {
        for (uint32_t i = 0; i < mSlotCount; ++i) {
            DeleteImageCell(mSlots[i]);
        }
        IMMDMem_Free(mSlots);
    }
    CleanDepotCache();
    CleanSrcAddr();
}

uint16_t CFontCache::SetMaxnum(uint16_t count)
{
    if (mSlots != nullptr) {
        return 0;
    }
    // At least one pointer's room, so that a count of 0 still makes a (useless) table.
    const uint32_t bytes = uint32_t(count == 0 ? 1 : count) * sizeof(CImageCell*);
    auto* table = static_cast<CImageCell**>(IMMDMem_Alloc(bytes, 1));
    if (table == nullptr) {
        return kIMMDNoMemory;
    }
    std::memset(table, 0, bytes);
    mSlots = table;
    mSlotCount = count;
    return 0;
}

CImageCell* CFontCache::GetImageCache(uint16_t id) const
{
    if (mSlots == nullptr || id >= mSlotCount) {
        return nullptr;
    }
    return mSlots[id];
}

void CFontCache::ToDepot(CImageCell* cell)
{
    cell->next = nullptr;
    if (mDepotTail != nullptr) {
        mDepotTail->next = cell;
    } else {
        mDepotHead = cell;
    }
    mDepotTail = cell;
}

uint16_t CFontCache::SetImageCache(int16_t width, int16_t height, const uint8_t* bitmap,
                                   uint16_t id, GMatrix* matrix)
{
    if (width > 248 || height > 248 || width < 1 || height < 1 || bitmap == nullptr) {
        return kIMMDBadArgument;
    }
    if (mSlots == nullptr || id >= mSlotCount) {
        return kIMMDBadArgument;
    }
    // The turn only reads the caller's bits (adopt 1 lets a uniform scale resample them).
    CImageCell* cell = RotateImageCache(width, height, const_cast<uint8_t*>(bitmap), matrix, 1);
    if (cell == nullptr) {
        return kIMMDNoMemory;
    }
    if (cell->pixels == bitmap) {
        // A turn that kept the caller's bits: the cell must own a copy.
        const size_t bytes = size_t((width + 7) / 8) * size_t(height);
        auto* copy = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(bytes), 0));
        if (copy == nullptr) {
            // The bits still belong to the caller here; clearing the pointer keeps DeleteImageCell
            // from freeing them.
            cell->pixels = nullptr;
            DeleteImageCell(cell);
            return kIMMDNoMemory;
        }
        std::memcpy(copy, bitmap, bytes);
        cell->pixels = copy;
    }
    MeasureCellInk(cell);
    // The slot changes only once the new cell is complete, so every failure above leaves the old
    // glyph in use.
    if (mSlots[id] != nullptr) {
        ToDepot(mSlots[id]);
    }
    mSlots[id] = cell;
    return 0;
}

uint16_t CFontCache::ClearImageCache(uint16_t id)
{
    if (mSlots == nullptr || id >= mSlotCount) {
        return kIMMDBadArgument;
    }
    if (mSlots[id] != nullptr) {
        ToDepot(mSlots[id]);
        mSlots[id] = nullptr;
    }
    return 0;
}

void CFontCache::CleanDepotCache()
{
    while (mDepotHead != nullptr) {
        CImageCell* next = mDepotHead->next;
        DeleteImageCell(mDepotHead);
        mDepotHead = next;
    }
    mDepotTail = nullptr;
}

uint16_t CFontCache::dClearImageCache(CColorBandTbl* bandTable, device* dev)
{
    const bool defer = bandTable != nullptr && dev != nullptr && dev->pageMode >= 2;
    while (mDepotHead != nullptr) {
        CImageCell* cell = mDepotHead;
        if (defer) {
            const uint16_t status = bandTable->ConstructList(cell->pixels, cell->extraBuffer);
            if (status != 0) {
                return status;
            }
            // The band table now holds both buffers, so the cell must forget them before
            // DeleteImageCell runs.
            cell->pixels = nullptr;
            cell->extraBuffer = nullptr;
        }
        mDepotHead = cell->next;
        DeleteImageCell(cell);
    }
    mDepotTail = nullptr;
    return 0;
}

// On success the list owns the buffer, which must be registered only once because CleanSrcAddr
// frees the pixels of each node. On failure nothing is recorded and the buffer stays with the
// caller.
uint16_t CFontCache::RegistSrcAddr(void* pixels)
{
    auto* node = static_cast<SrcNode*>(IMMDMem_Alloc(sizeof(SrcNode), 0));
    if (node == nullptr) {
        return kIMMDNoMemory;
    }
    node->next = mSources;
    node->pixels = pixels;
    mSources = node;
    return 0;
}

void CFontCache::CleanSrcAddr()
{
    while (mSources != nullptr) {
        SrcNode* next = mSources->next;
        IMMDMem_Free(mSources->pixels);
        IMMDMem_Free(mSources);
        mSources = next;
    }
}

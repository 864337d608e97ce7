// The glyph cache of a context: numbered slots of device-oriented 1-bit glyph cells, the depot of
// cells taken out of their slots while bands of the open page may still point into them, and the
// host image buffers registered for freeing with the page.
//
// Ownership: a cell owns its bitmap; the host keeps the bitmap it stores (the cell is a copy).
// Depot cells live until the page's bands are replayed (CleanDepotCache) or thrown away with the
// page's lists (dClearImageCache without a band table).
#pragma once

#include "KQPPageS04/IMMDDevice.h"

class CImageCell;
class CColorBandTbl;

class CFontCache : public CIMMDObject {
public:
    CFontCache() = default;
    virtual ~CFontCache();
    CFontCache(const CFontCache&) = delete;
    CFontCache& operator=(const CFontCache&) = delete;

    // The slot table; the first successful call fixes the count.
    [[nodiscard]] uint16_t SetMaxnum(uint16_t count);
    bool HasSlots() const { return mSlots != nullptr; }
    uint16_t SlotCount() const { return mSlotCount; }
    // The cell of slot id, or null for an id out of range, an empty slot or no table.
    CImageCell* GetImageCache(uint16_t id) const;
    // Turns the bitmap by the matrix into a new cell for slot id; the old cell goes to the depot.
    [[nodiscard]] uint16_t SetImageCache(int16_t width, int16_t height, const uint8_t* bitmap,
                                         uint16_t id, GMatrix* matrix);
    [[nodiscard]] uint16_t ClearImageCache(uint16_t id);

    // Cells replaced while a page was open; freed once the page's bands are replayed.
    void CleanDepotCache();
    // Empties the depot; in page modes 2 and up the cells' buffers go to the band table's
    // deferred-free list, since its display list may still read them. Without a band table the
    // buffers go with their cells. A failed hand-over (0xFF01) leaves that cell and the ones
    // behind it in the depot.
    [[nodiscard]] uint16_t dClearImageCache(CColorBandTbl* bandTable, device* dev);
    CImageCell* DepotHead() const { return mDepotHead; }

    // Image pixels registered while the page was drawn, freed with the page.
    [[nodiscard]] uint16_t RegistSrcAddr(void* pixels);
    void CleanSrcAddr();

private:
    void ToDepot(CImageCell* cell);

    struct SrcNode {
        SrcNode* next;
        void* pixels;
    };
    uint16_t mSlotCount = 32;
    CImageCell** mSlots = nullptr;   // mSlotCount entries; null = empty slot
    CImageCell* mDepotHead = nullptr;
    CImageCell* mDepotTail = nullptr;
    SrcNode* mSources = nullptr;
};

// Frees a cell and the buffers it owns.
void DeleteImageCell(CImageCell* cell);

// The glyph cache of a context. Only its shell exists so far: the page code can own it and
// empty its depot and source-buffer list at the end of each page.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

class CFontCache : public CIMMDObject {
public:
    virtual ~CFontCache() { CleanSrcAddr(); }
    // Cells replaced while a page was open; freed once the page's bands are replayed.
    virtual void CleanDepotCache() {}
    virtual void DestroyDepotCache() {}
    // Image pixels registered while the page was drawn, freed with the page.
    [[nodiscard]] uint16_t RegistSrcAddr(void* pixels);
    void CleanSrcAddr();

private:
    struct SrcNode {
        SrcNode* next;
        void* pixels;
    };
    SrcNode* mSources = nullptr;
};

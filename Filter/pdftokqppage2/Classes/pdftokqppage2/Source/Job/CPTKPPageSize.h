// The paper and the printing area in dots of the input resolution. Every getter takes a flag
// asking for the feed edge: the axes are swapped only when it is set and the paper feeds the
// other way ("ImageDirection" 1, or SetFeedEdge).
#pragma once

#include "SJobRect.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPDataManager;

class CPTKPPageSize {
public:
    CPTKPPageSize() = default;
    virtual ~CPTKPPageSize() = default;

    // The printing area as the page-language library reports it, then the paper and the feed edge.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, const SJobRect& printArea);

    int32_t GetPaperWidth(uint8_t feed) const;
    int32_t GetPaperLength(uint8_t feed) const;
    int32_t GetPrintingAreaWidth(uint8_t feed) const;
    int32_t GetPrintingAreaHeight(uint8_t feed) const;
    int32_t GetLeftMargin(uint8_t feed) const;
    int32_t GetTopMargin(uint8_t feed) const;
    OSStatus SetFeedEdge(bool swap)
    {
        mSwap = swap;
        return 0;
    }
    const SJobRect& GetPaperRect() const { return mPaper; }
    const SJobRect& GetPrintingAreaRect() const { return mPrintArea; }

private:
    OSStatus InitializePaperSize();
    OSStatus InitializeImageDirection();
    bool Swapped(uint8_t feed) const { return feed != 0 && mSwap; }

    CPTKPDataManager* mDataManager = nullptr;
    bool mSwap = false;
    SJobRect mPaper;
    SJobRect mPrintArea;
};

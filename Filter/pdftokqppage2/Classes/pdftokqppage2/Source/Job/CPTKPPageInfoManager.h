// The job's slot sequence: which PDF page (or dummy page, -1) goes to each logical position, in
// the order the printer receives them, with per-slot blank and colour flags.
//
// Built once at start-up from the print setting and the document's page count; every copy walks
// it again from SetFirstPDFPage. The flags written while the first copy is drawn stay for later
// copies. A slot is one cell; C consecutive slots are one side; with duplex two sides a sheet.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <vector>

class CPTKPPageInfoManager {
public:
    CPTKPPageInfoManager() = default;
    virtual ~CPTKPPageInfoManager() = default;

    // Builds the sequence from the print-setting dictionary and the input page count.
    [[nodiscard]] OSStatus OnInitialize(CFDictionaryRef printSetting, int32_t inputPageCount);

    bool SetFirstPDFPage();
    bool SetNextPDFPage();
    bool IsEndOfPDFPage() const { return mIsEnd; }

    int32_t GetCurrentPDFPageNumber() const;
    int32_t GetTotalPDFPageNumber() const { return mSlotCount; }
    bool IsDummyPDFPage() const { return GetCurrentPDFPageNumber() == -1; }
    bool IsDummyPage() const;

    void SetBlankPDFPage(uint8_t blank);
    void SetColorPDFPage(uint8_t color);
    bool IsBlankPDFPage() const;
    bool IsColorPDFPage() const;
    // Whether the current slot is already marked colour: a further mark changes nothing.
    bool IsColorPDFPageMarked() const
    {
        return mCurrent >= 0 && mCurrent < static_cast<int32_t>(mColor.size()) &&
               mColor[static_cast<size_t>(mCurrent)] != 0;
    }

    int32_t GetNUpNumber() const { return mCells; }
    int32_t GetCurrentNUpedPDFPagePerSheet() const { return (mCurrent % mCells) + 1; }
    bool IsStartOfPDFPagesPerSheet() const { return (mCurrent + 1) % mCells == 1; }
    bool IsEndOfPDFPagesPerSheet() const { return (mCurrent + 1) % mCells == 0; }
    // True on the slot that holds the last page sent of the input (no later slot holds a page).
    bool IsLastInputPDFPage() const;
    bool IsBookletPrinting() const { return mBookletBindingPosition != 0; }

    int32_t GetCurrentSheetPageNumber() const { return mCurrent / mCells; }
    int32_t GetTotalSheetPageNumber() const { return mSlotCount / mCells; }
    int32_t GetCurrentSheetNumber() const;
    int32_t GetTotalSheetNumber() const;

    // The slot values in sending order, for callers that show or check the whole sequence.
    const std::vector<int32_t>& GetSlots() const { return mSlots; }

private:
    OSStatus ReadParameters(CFDictionaryRef printSetting);
    void CountDummies();
    void Impose();
    void ReverseWithinSides();
    void FilterPageSet();
    void SwapDuplexFaces();
    int32_t FirstSlotOfSide() const { return mCurrent - (mCurrent % mCells); }

    bool mReverseOrder = false;
    bool mDuplex = false;
    bool mInsertBlank = false;
    bool mSkipBlank = false;
    int32_t mPageSet = 0;
    int32_t mBookletMode = 0;
    int32_t mBookletBindingPosition = 0;
    int32_t mBookletSheets = 1;
    int32_t mInputPages = 1;
    int32_t mLeadingDummies = 0;
    int32_t mTrailingDummies = 0;
    int32_t mSlotCount = 1;
    int32_t mCells = 1;
    int32_t mCurrent = 0;
    bool mIsEnd = false;
    std::vector<int32_t> mSlots;   // PDF page numbers 1..P, -1 for a dummy page
    std::vector<uint8_t> mBlank;   // 1 = the slot's page drew nothing
    std::vector<uint8_t> mColor;   // non-zero = the slot's page holds colour
};

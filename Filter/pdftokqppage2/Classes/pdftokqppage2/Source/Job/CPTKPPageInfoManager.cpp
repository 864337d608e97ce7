// Slot sequencing: dummy pages for N-up and duplex, reverse order, booklet imposition, page sets
// and the duplex face order, applied in this fixed order.
#include "CPTKPPageInfoManager.h"

#include "JobCFSupport.h"

#include <algorithm>
#include <numeric>

// Turns the print setting and the input page count into a list of slots, then walks that list with
// a cursor. OnInitialize reads the parameters, pads the pages with dummies and reorders the list
// through Impose, ReverseWithinSides, FilterPageSet and SwapDuplexFaces, each working on the order
// left by the step before. The blank and colour flags are sized only afterwards, because they are
// indexed by final slot position. SetFirstPDFPage and SetNextPDFPage move the cursor, and the
// queries about the current slot, side or sheet derive their answers from it and the cell count.
OSStatus CPTKPPageInfoManager::ReadParameters(CFDictionaryRef printSetting)
{
    int32_t value = 0;
    OSStatus status = job_cf::get_int(printSetting, "Nup", &value);
    if (status != 0) {
        return status;
    }
    if (value == 1) {
        int32_t columns = 0;
        int32_t rows = 0;
        if ((status = job_cf::get_int(printSetting, "LayoutColumns", &columns)) != 0 ||
            (status = job_cf::get_int(printSetting, "LayoutRows", &rows)) != 0) {
            return status;
        }
        // A cell count out of range would make the slot arithmetic overflow.
        if (columns <= 0 || rows <= 0 || int64_t(columns) * rows > 256) {
            return -50;
        }
        mCells = columns * rows;
    }
    if ((status = job_cf::get_int(printSetting, "ReverseOrder", &value)) != 0) {
        return status;
    }
    mReverseOrder = value == 1;
    int32_t duplex = 0;
    if ((status = job_cf::get_int(printSetting, "DuplexPrint", &duplex)) != 0) {
        return status;
    }
    mDuplex = duplex != 0;
    if ((status = job_cf::get_int(printSetting, "PageSet", &mPageSet)) != 0) {
        return status;
    }
    // The booklet mode is read only for duplex value 2. Otherwise it keeps its initial 0 and
    // Impose leaves the order alone, whatever the dictionary holds.
    if (duplex == 2 &&
        (status = job_cf::get_int(printSetting, "BookletPrinting", &mBookletMode)) != 0) {
        return status;
    }
    if ((status = job_cf::get_int(printSetting, "BookletBindingPosition",
                                  &mBookletBindingPosition)) != 0 ||
        (status = job_cf::get_int(printSetting, "BookletNumberOfSheets", &mBookletSheets)) != 0) {
        return status;
    }
    if (mDuplex) {
        if ((status = job_cf::get_int(printSetting, "InsertBlankPage", &value)) != 0) {
            return status;
        }
        mInsertBlank = value == 1;
    }
    if ((status = job_cf::get_int(printSetting, "SkipBlankPage", &value)) != 0) {
        return status;
    }
    mSkipBlank = value == 1;
    return 0;
}

// Works out how many dummy slots go before and after the pages; the slots themselves are filled in
// by OnInitialize. P is the page count, C the cells per side and B the cells per duplex sheet.
void CPTKPPageInfoManager::CountDummies()
{
    const int32_t P = mInputPages;
    const int32_t C = mCells;
    mLeadingDummies = 0;
    mTrailingDummies = 0;
    if (!mDuplex) {
        // Simplex only completes the last side: 5 pages at 4 cells need 3 dummies, and 8 pages
        // need none.
        mTrailingDummies = (P % C > 0) ? C - (P % C) : 0;
        return;
    }
    const int32_t B = 2 * C;
    int32_t T = 0;
    if (mPageSet == 0) {
        T = (P % B > 0) ? B - (P % B) : 0;
    } else if (mPageSet == 1) {
        // An odd number of sheets is padded to an even one, so that the sides kept by
        // FilterPageSet again pair up into whole sheets. With C = 1 and P = 5 there are 3 sheets,
        // T is 4 - 1 = 3, and 4 of the 8 sides remain.
        if (((P + B - 1) / B) % 2 == 1) {
            T = 4 * C - (P % (4 * C));
        } else {
            T = (P % B > 0) ? B - (P % B) : 0;
        }
    } else {
        T = (((P + C - 1) / B) % 2 == 1) ? 4 * C + 1 - (P % (4 * C)) : 0;
    }
    // One blank side goes in front, and the tail grows or shrinks by one side so that the total
    // changes by 0 or 2C and sheets stay whole. With C = 1, P = 3 has T = 1, which becomes 0 (1 +
    // 3 + 0 = 4 slots); P = 4 has T = 0, which becomes 1 (6 slots).
    if (mInsertBlank) {
        mLeadingDummies = C;
        T = (T < C) ? C + T : T - C;
    }
    mTrailingDummies = T;
}

// Reorders the slots into folded signatures of up to `sheets` sheets. In each signature a sheet
// takes two slots from the low end and two from the high end, moving inwards.
void CPTKPPageInfoManager::Impose()
{
    if (mBookletMode != 1 && mBookletMode != 2) {
        return;
    }
    // Sheets take four slots each. A count that is not a multiple of 4 (odd cells per side) is
    // completed with dummy pages so that every page is imposed and the walk always advances;
    // whole sheets of 2C slots are kept for the duplex face order.
    const int32_t sheetSlots = std::lcm(4, 2 * mCells);
    const int32_t padded = ((mSlotCount + sheetSlots - 1) / sheetSlots) * sheetSlots;
    if (padded != mSlotCount) {
        mSlots.resize(static_cast<size_t>(padded), -1);
        mTrailingDummies += padded - mSlotCount;
        mSlotCount = padded;
    }
    // Mode 1 folds the whole job as one signature; mode 2 uses the configured number of sheets per
    // signature.
    int32_t sheets = (mBookletMode == 1) ? (mSlotCount + 3) / 4 : mBookletSheets;
    if (sheets < 1) {
        sheets = 1;
    }
    // The walk writes into mSlots while it still needs the earlier order, so it reads from a copy.
    const std::vector<int32_t> old = mSlots;
    int32_t d = 0;
    while (d < mSlotCount) {
        const int32_t remaining = mSlotCount - d;
        int32_t c = sheets;
        // The last signature may be smaller. Since the slot count is a multiple of 4, c is at
        // least 1 here and the loop ends exactly at mSlotCount.
        if (remaining < 4 * c) {
            c = remaining / 4;
        }
        const int32_t e = d + 4 * c;
        for (int32_t k = 0; k < c; ++k) {
            const int32_t lo = d + 2 * k;
            const int32_t hi = e - 1 - 2 * k;
            int32_t* out = &mSlots[static_cast<size_t>(d + 4 * k)];
            // Binding position 3 mirrors both faces. For one signature of slots 1 to 8 it gives 1
            // 8 7 2, 3 6 5 4, while the other branch gives 8 1 2 7, 6 3 4 5.
            if (mBookletBindingPosition == 3) {
                out[0] = old[lo];
                out[1] = old[hi];
                out[2] = old[hi - 1];
                out[3] = old[lo + 1];
            } else {
                out[0] = old[hi];
                out[1] = old[lo];
                out[2] = old[lo + 1];
                out[3] = old[hi - 1];
            }
        }
        d = e;
        sheets = c;
    }
}

// OnInitialize has reversed the whole list, cells included. Turning each side round again leaves
// the sides in reverse order but their cells in reading order: 4 pages at 2 cells go from 4 3 2 1
// to 3 4 1 2.
void CPTKPPageInfoManager::ReverseWithinSides()
{
    if (!mReverseOrder || mCells <= 1) {
        return;
    }
    for (int32_t side = 0; side + mCells <= mSlotCount; side += mCells) {
        std::reverse(mSlots.begin() + side, mSlots.begin() + side + mCells);
    }
}

// Keeps every other side: the odd ones for page set 1, the even ones for any other non-zero value.
// Slots after the last whole side are dropped.
void CPTKPPageInfoManager::FilterPageSet()
{
    if (mPageSet == 0) {
        return;
    }
    const int32_t sides = mSlotCount / mCells;
    bool retain = mPageSet == 1;
    // In reverse order an even number of sides begins with an even side, so the starting choice
    // flips: of 4 3 2 1, set 1 must skip the first and keep 3 and 1. An odd count such as 5 4 3 2
    // 1 begins with an odd side and needs no flip.
    if (mReverseOrder && sides % 2 == 0) {
        retain = !retain;
    }
    std::vector<int32_t> kept;
    for (int32_t side = 0; side < sides; ++side) {
        if (retain) {
            kept.insert(kept.end(), mSlots.begin() + side * mCells,
                        mSlots.begin() + (side + 1) * mCells);
        }
        retain = !retain;
    }
    mSlotCount = static_cast<int32_t>(kept.size());
    std::fill(mSlots.begin(), mSlots.end(), 0);
    std::copy(kept.begin(), kept.end(), mSlots.begin());
    mSlots.resize(kept.size());
}

// Exchanges the two sides of each whole sheet, keeping the cell order within a side: at one cell
// per side 1 2 3 4 becomes 2 1 4 3. A trailing incomplete sheet stays as it is.
void CPTKPPageInfoManager::SwapDuplexFaces()
{
    if (!mDuplex) {
        return;
    }
    for (int32_t sheet = 0; sheet + 2 * mCells <= mSlotCount; sheet += 2 * mCells) {
        std::swap_ranges(mSlots.begin() + sheet, mSlots.begin() + sheet + mCells,
                         mSlots.begin() + sheet + mCells);
    }
}

OSStatus CPTKPPageInfoManager::OnInitialize(CFDictionaryRef printSetting, int32_t inputPageCount)
{
    if (printSetting == nullptr) {
        return -108;
    }
    if (inputPageCount < 1) {
        return -50;
    }
    mInputPages = inputPageCount;
    OSStatus status = ReadParameters(printSetting);
    if (status != 0) {
        return status;
    }
    CountDummies();
    const int64_t slots = int64_t(mInputPages) + mLeadingDummies + mTrailingDummies;
    // The sum is taken in 64 bits and capped well below INT32_MAX, which leaves room for the
    // padding Impose may add and for 32-bit slot arithmetic.
    if (slots < 1 || slots > INT32_MAX / 8) {
        return -50;
    }
    mSlotCount = static_cast<int32_t>(slots);
    std::vector<int32_t> reading(static_cast<size_t>(mSlotCount), -1);
    for (int32_t page = 1; page <= mInputPages; ++page) {
        reading[static_cast<size_t>(mLeadingDummies + page - 1)] = page;
    }
    if (mReverseOrder) {
        std::reverse(reading.begin(), reading.end());
    }
    mSlots = std::move(reading);
    Impose();
    ReverseWithinSides();
    FilterPageSet();
    SwapDuplexFaces();
    // The page set can remove everything, for example the even sides of a job with a single side.
    if (mSlotCount == 0) {
        return -50;
    }
    mBlank.assign(static_cast<size_t>(mSlotCount), 0);
    int32_t colorID = 0;
    int32_t automatic = 0;
    if ((status = job_cf::get_int(printSetting, "ColorID", &colorID)) != 0 ||
        (status = job_cf::get_int(printSetting, "AutomaticColorDecision", &automatic)) != 0) {
        return status;
    }
    // A colour job without automatic decision starts with every slot marked colour.
    // SetColorPDFPage only adds bits, so these marks are never cleared later.
    mColor.assign(static_cast<size_t>(mSlotCount), (colorID != 0 && automatic != 1) ? 1 : 0);
    mCurrent = 0;
    mIsEnd = false;
    return 0;
}

bool CPTKPPageInfoManager::SetFirstPDFPage()
{
    mCurrent = 0;
    mIsEnd = mSlotCount == 0;
    return mSlotCount > 0;
}

bool CPTKPPageInfoManager::SetNextPDFPage()
{
    // On the last slot the cursor stays put and only the end flag changes, so queries still
    // describe that slot.
    if (mCurrent + 1 >= mSlotCount) {
        mIsEnd = true;
        return false;
    }
    ++mCurrent;
    return true;
}

int32_t CPTKPPageInfoManager::GetCurrentPDFPageNumber() const
{
    if (mCurrent < 0 || mCurrent >= static_cast<int32_t>(mSlots.size())) {
        return -1;
    }
    return mSlots[static_cast<size_t>(mCurrent)];
}

// With several cells this looks from the first cell of the side up to the current one, so it
// speaks for the whole side only when the cursor is on the side's last cell.
bool CPTKPPageInfoManager::IsDummyPage() const
{
    if (mCells == 1) {
        return IsDummyPDFPage();
    }
    if (mCurrent >= static_cast<int32_t>(mSlots.size())) {
        return true;
    }
    for (int32_t i = FirstSlotOfSide(); i <= mCurrent; ++i) {
        if (mSlots[static_cast<size_t>(i)] != -1) {
            return false;
        }
    }
    return true;
}

void CPTKPPageInfoManager::SetBlankPDFPage(uint8_t blank)
{
    if (mCurrent < static_cast<int32_t>(mBlank.size())) {
        mBlank[static_cast<size_t>(mCurrent)] = blank;
    }
}

void CPTKPPageInfoManager::SetColorPDFPage(uint8_t color)
{
    if (mCurrent < static_cast<int32_t>(mColor.size())) {
        mColor[static_cast<size_t>(mCurrent)] |= color;
    }
}

// A side is blank only if each cell up to the cursor has been marked. Flags start at 0, so a slot
// that was never marked, dummies included, keeps its side from being skipped.
bool CPTKPPageInfoManager::IsBlankPDFPage() const
{
    if (!mSkipBlank || mCurrent >= static_cast<int32_t>(mBlank.size())) {
        return false;
    }
    if (mCells == 1) {
        return mBlank[static_cast<size_t>(mCurrent)] != 0;
    }
    for (int32_t i = FirstSlotOfSide(); i <= mCurrent; ++i) {
        if ((mBlank[static_cast<size_t>(i)] & 1) == 0) {
            return false;
        }
    }
    return true;
}

bool CPTKPPageInfoManager::IsColorPDFPage() const
{
    if (mCurrent >= static_cast<int32_t>(mColor.size())) {
        return false;
    }
    if (mCells == 1) {
        return mColor[static_cast<size_t>(mCurrent)] != 0;
    }
    for (int32_t i = FirstSlotOfSide(); i <= mCurrent; ++i) {
        if (mColor[static_cast<size_t>(i)] != 0) {
            return true;
        }
    }
    return false;
}

bool CPTKPPageInfoManager::IsLastInputPDFPage() const
{
    // Counting slots against the page count would answer early when dummy slots come first;
    // the last page sent is the one after which no slot holds a page.
    if (GetCurrentPDFPageNumber() <= 0) {
        return false;
    }
    for (size_t i = static_cast<size_t>(mCurrent) + 1; i < mSlots.size(); ++i) {
        if (mSlots[i] > 0) {
            return false;
        }
    }
    return true;
}

// Zero-based. At 2 cells with duplex, slot 5 is on side 2 and therefore on sheet 1.
int32_t CPTKPPageInfoManager::GetCurrentSheetNumber() const
{
    const int32_t side = mCurrent / mCells;
    return mDuplex ? side / 2 : side;
}

int32_t CPTKPPageInfoManager::GetTotalSheetNumber() const
{
    const int32_t sides = mSlotCount / mCells;
    return mDuplex ? sides / 2 : sides;
}

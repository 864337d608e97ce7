// Paper and printing-area geometry.
#include "CPTKPPageSize.h"

#include "CMachineDataBundle.h"
#include "CPTKPDataManager.h"
#include "CSettingManager.h"

namespace {

// Holds the paper and printing-area rectangles and answers size and margin queries as whole dots.
// OnInitialize stores the printing area as given, then looks up the paper, scales it from the base
// resolution to the input resolution, and last reads the feed direction. Both rectangles stay
// unswapped; the getters exchange the axes on each call, so a later feed-edge change takes effect
// at once. Margins are the distance between the two rectangles' origins, never below zero.
int32_t non_negative(double value)
{
    const int32_t whole = static_cast<int32_t>(value);
    return whole < 0 ? 0 : whole;
}

}  // namespace

OSStatus CPTKPPageSize::OnInitialize(CPTKPDataManager* dataManager, const SJobRect& printArea)
{
    if (dataManager == nullptr) {
        return -108;
    }
    mDataManager = dataManager;
    mPrintArea = printArea;
    OSStatus status = InitializePaperSize();
    if (status != 0) {
        return status;
    }
    return InitializeImageDirection();
}

OSStatus CPTKPPageSize::InitializePaperSize()
{
    CSettingManager* settings = mDataManager->GetSettingManager();
    if (settings == nullptr) {
        return -108;
    }
    int32_t paperID = 0;
    OSStatus status = settings->GetData("PaperSizeID", &paperID);
    if (status != 0) {
        return status;
    }
    SJobRect paper;
    // An ID of -1 takes the paper from the application's rectangle, using only its size and not
    // its origin. Any other ID is looked up in the machine data.
    if (paperID == -1) {
        SJobRect application;
        if ((status = settings->GetData("ApplicationPaperRect", &application)) != 0) {
            return status;
        }
        paper.bottom = application.Height();
        paper.right = application.Width();
    } else {
        CMachineDataBundle* machine = mDataManager->GetMachineDataBundle();
        if (machine == nullptr) {
            return -108;
        }
        CPaperDataDictionary entry;
        if ((status = machine->GetPaperDataDictionary(static_cast<uint32_t>(paperID), &entry)) != 0 ||
            (status = entry.GetPhysicalPaperSize(&paper)) != 0) {
            return status;
        }
    }
    int32_t base = 0;
    int32_t h = 0;
    int32_t v = 0;
    if ((status = settings->GetData("BaseResolution", &base)) != 0 ||
        (status = settings->GetData("InputResolutionH", &h)) != 0 ||
        (status = settings->GetData("InputResolutionV", &v)) != 0) {
        return status;
    }
    // The base resolution is the divisor of both ratios below.
    if (base == 0) {
        return -50;
    }
    // Each axis has its own ratio, as the two input resolutions may differ. With base 300 and 600
    // by 1200, widths double and lengths grow fourfold.
    const double rh = double(h) / double(base);
    const double rv = double(v) / double(base);
    paper.left *= rh;
    paper.right *= rh;
    paper.top *= rv;
    paper.bottom *= rv;
    // Stored only once everything has succeeded, so a failure leaves the previous rectangle in
    // place.
    mPaper = paper;
    return 0;
}

OSStatus CPTKPPageSize::InitializeImageDirection()
{
    int32_t direction = 0;
    // The settings pointer needs no check here because InitializePaperSize, which runs first, has
    // already rejected a null one.
    const OSStatus status = mDataManager->GetSettingManager()->GetData("ImageDirection", &direction);
    if (status != 0) {
        return status;
    }
    mSwap = direction == 1;
    return 0;
}

int32_t CPTKPPageSize::GetPaperWidth(uint8_t feed) const
{
    return static_cast<int32_t>(Swapped(feed) ? mPaper.Height() : mPaper.Width());
}

int32_t CPTKPPageSize::GetPaperLength(uint8_t feed) const
{
    return static_cast<int32_t>(Swapped(feed) ? mPaper.Width() : mPaper.Height());
}

int32_t CPTKPPageSize::GetPrintingAreaWidth(uint8_t feed) const
{
    return static_cast<int32_t>(Swapped(feed) ? mPrintArea.Height() : mPrintArea.Width());
}

int32_t CPTKPPageSize::GetPrintingAreaHeight(uint8_t feed) const
{
    return static_cast<int32_t>(Swapped(feed) ? mPrintArea.Width() : mPrintArea.Height());
}

// With the axes swapped, the paper's top edge takes the place of the left one. Fractions are cut
// off, so 49.9 gives 49, and a printing area that starts outside the paper gives 0.
int32_t CPTKPPageSize::GetLeftMargin(uint8_t feed) const
{
    return non_negative(Swapped(feed) ? mPrintArea.top - mPaper.top : mPrintArea.left - mPaper.left);
}

int32_t CPTKPPageSize::GetTopMargin(uint8_t feed) const
{
    return non_negative(Swapped(feed) ? mPrintArea.left - mPaper.left : mPrintArea.top - mPaper.top);
}

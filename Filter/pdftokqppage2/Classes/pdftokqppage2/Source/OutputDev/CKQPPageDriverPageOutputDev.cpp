// The vector device's life cycle: its own IMMD manager and context, logical and physical pages on
// the alternative back end. Paths, clips and borders are drawn by the page device's geometry.
#include "CKQPPageDriverPageOutputDev.h"

#include "CKQPPageS04OutputDev.h"
#include "CPTKPIMMDManager.h"
#include "IMMDCStatus.h"

#include "CPTKPDataManager.h"
#include "CPTKPKQPPLibManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPPageSize.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"

#include "GfxState.h"

#include "CException.h"

#include <new>

// The page device's geometry on the vector device's IMMD manager. It never opens a copy or a
// page of its own and has no colour manager: the back end takes RGB as it is drawn.
class CKQPPageDriverPageOutputDev::Engine : public CKQPPageS04OutputDev {
public:
    // Both flags are set before the engine's OnInitialize runs and hold for all drawing on this
    // device.
    Engine()
    {
        mRectFastPath = false;  // every fill goes through the general path
        mConvertsColorSync = false;
    }

    // The engine only borrows the manager. The outer device owns it and must destroy the engine
    // first.
    void SetIMMD(CPTKPIMMDManager* immd) { mIMMD = immd; }
    void AdoptTracker(std::unique_ptr<IMMDCStatus> tracker) { mTracker = std::move(tracker); }
    // Takes the place of the engine's own startPage, which the outer device never calls. It hands
    // over the page number and size and clears the even-odd clip state left by the previous page.
    void BeginLogicalPage(int32_t pageNumber, int32_t width, int32_t height)
    {
        mPageNumber = pageNumber;
        mPageWidth = width;
        mPageHeight = height;
        mEvenOddClip = 0;
    }
    void SetCharacterEmphasis(int32_t mode) { mCharacterEmphasis = mode; }
    using CKQPPageS04OutputDev::ClipToCell;
    using CKQPPageS04OutputDev::DrawPageBorder;

protected:
    // Null tells the page device's geometry that there is no colour manager to go through.
    CKVLPColorManager* ColorManager() const override { return nullptr; }
};

CKQPPageDriverPageOutputDev::CKQPPageDriverPageOutputDev() = default;

CKQPPageDriverPageOutputDev::~CKQPPageDriverPageOutputDev()
{
    CleanupClass();
}

// For settings that may be absent. On failure the fallback is returned, even if the read had
// already changed the local value.
int32_t CKQPPageDriverPageOutputDev::Setting(const char* key, int32_t fallback) const
{
    int32_t value = fallback;
    return ReadSetting(key, &value) == 0 ? value : fallback;
}

OSStatus CKQPPageDriverPageOutputDev::ReadSetting(const char* key, int32_t* value) const
{
    if (mDataManager == nullptr || mDataManager->GetSettingManager() == nullptr) {
        return -50;
    }
    return mDataManager->GetSettingManager()->GetData(key, value);
}

// For settings that have no acceptable default: a failed read throws, so the caller never sees the
// 0 set here.
int32_t CKQPPageDriverPageOutputDev::RequiredSetting(const char* key) const
{
    int32_t value = 0;
    const OSStatus status = ReadSetting(key, &value);
    if (status != 0) {
        CException::Throw(status);
    }
    return value;
}

// Builds the device in a fixed order: engine, settings, IMMD manager, IMMD context. Each failure
// that is checked throws, so a normal return is always 0.
OSStatus CKQPPageDriverPageOutputDev::OnInitialize(CPTKPDataManager* dataManager,
                                                   CPTKPProxyManager* proxy,
                                                   CPTKPKQPPLibManager* library,
                                                   CPTKPIMMDManager* /*not kept*/,
                                                   PDFReference* document, TwoPass* record)
{
    // The engine holds the state stack, the clip, the polygon chains and the glyph cache.
    mEngine.reset(new (std::nothrow) Engine());
    if (!mEngine) {
        CException::Throw(-108);
    }
    (void)mEngine->OnInitialize(dataManager, proxy, nullptr, nullptr, document, record);
    mDataManager = dataManager;
    mProxy = proxy;
    mLibrary = library;
    mRecord = record;
    if (mDataManager != nullptr) {
        int32_t h = 0, v = 0;
        // Only the horizontal resolution is kept. If the query fails, mResolution keeps its
        // earlier value.
        if (mDataManager->GetResolution()->GetInputResolution(&h, &v) == 0) {
            mResolution = h;
        }
        mPrintingAreaWidth = mDataManager->GetPageSize()->GetPrintingAreaWidth(0);
        mPrintingAreaHeight = mDataManager->GetPageSize()->GetPrintingAreaHeight(0);
    }
    mColorPage = Setting("ColorID") != 0 ? 1 : 0;
    mAlphaBlendSupport = 1;
    // The context is opened through the manager, so it is tried only after the manager has been
    // set up.
    OSStatus status = InitializeIMMDManager();
    if (status == 0) {
        status = InitializeImmd();
    }
    if (status != 0) {
        CException::Throw(status);
    }
    return 0;
}

OSStatus CKQPPageDriverPageOutputDev::InitializeIMMDManager()
{
    mIMMD.reset(new (std::nothrow) CPTKPIMMDManager());
    if (!mIMMD) {
        return -108;
    }
    // "CommandType" 5 makes the manager bind the back end, not the rendering library.
    const OSStatus status = mIMMD->OnInitialize(mDataManager, mProxy, nullptr, this);
    if (status != 0) {
        return status;
    }
    // The engine gets the manager only after it initialised. After a failure the engine still has
    // none.
    mEngine->SetIMMD(mIMMD.get());
    return 0;
}

OSStatus CKQPPageDriverPageOutputDev::InitializeImmd()
{
    // StartImmd hands back the tracker, which moves into the engine. From then on startPage and
    // endPage take a non-null tracker as the sign of a usable context.
    std::unique_ptr<IMMDCStatus> tracker;
    const OSStatus status = CKQPPageS04OutputDev::StartImmd(
        mIMMD.get(), &CKQPPageDriverPageOutputDev::ImmdImgDataut, mResolution,
        Setting("EmphasizeThinLine"), mColorPage, mAlphaBlendSupport, &tracker);
    if (status != 0) {
        return status;
    }
    mEngine->AdoptTracker(std::move(tracker));
    return 0;
}

// StartImmd needs an image-data callback, but here the back end writes the page itself, so the
// data is ignored and 0 returned.
unsigned int CKQPPageDriverPageOutputDev::ImmdImgDataut(unsigned short, unsigned short,
                                                        unsigned char*, unsigned int,
                                                        unsigned long, IMMDRect*)
{
    return 0;
}

// Turns the orientation settings into a quarter-turn angle. With imageDirection 1, portrait and no
// half turn the result is 0; with imageDirection 0 the same page gives 270.
short CKQPPageDriverPageOutputDev::RotationAngle(int32_t rotate180, int32_t kvRotate180,
                                                 int32_t landscape, int32_t imageDirection,
                                                 bool nupLandscape)
{
    // The two half-turn settings are joined by "or": setting both still gives one half turn, and
    // they do not cancel out.
    bool turned = rotate180 == 1 || kvRotate180 == 1;
    bool across = imageDirection == 1 ? landscape != 0 : landscape == 0;
    // An N-up landscape sheet turns its cells: both decisions flip.
    if (nupLandscape) {
        // Flipping both swaps 0 with 90 and 180 with 270.
        turned = !turned;
        across = !across;
    }
    if (across) {
        return turned ? 90 : 270;
    }
    return turned ? 180 : 0;
}

// Opens a sheet. The page must exist before its JPEG condition, matrix and clip are set, and all
// of these are set again for each new sheet.
void CKQPPageDriverPageOutputDev::StartPhysicalPage()
{
    if (mLibrary != nullptr) {
        (void)mLibrary->StartPage(nullptr);  // the back end writes the page, no dictionary
    }
    (void)mIMMD->NewPage(Setting("FlipHorizontal") == 1 ? 32768 : 0);
    // Value initialisation zeroes the fields that are not assigned below.
    IMMDJpegCondition condition{};
    condition.quality = 3.0f;
    condition.mode = 2;
    condition.blockSize = 64;
    condition.flags = 0x9000;
    const OSStatus status = mIMMD->SetJpegCondition(condition);
    if (status != 0) {
        CException::Throw(status);
    }
    // The four values fix the sheet's angle, so a missing one throws. The value of "Nup" is
    // discarded, yet its absence throws as well.
    const int32_t rotate180 = RequiredSetting("Rotate180");
    const int32_t kvRotate180 = RequiredSetting("KVRotate180");
    const int32_t landscape = RequiredSetting("Landscape");
    const int32_t imageDirection = RequiredSetting("ImageDirection");
    (void)RequiredSetting("Nup");
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    const bool nupLandscape = layout != nullptr && layout->IsNupedLandscapeLayout();
    (void)mEngine->ImmdSetMatrix(
        RotationAngle(rotate180, kvRotate180, landscape, imageDirection, nupLandscape));
    (void)mEngine->ImmdClip();
    // Runs once for each sheet, after matrix and clip are in place; further cells on the same
    // sheet do not reset the tracker.
    mEngine->GetTracker()->Reset();
}

// Starts one logical page, and a new sheet before it when needed. The engine gets the page size
// first, and the cell clip comes last because it builds on the sheet's matrix.
void CKQPPageDriverPageOutputDev::startPage(int pageNumber, GfxState* state)
{
    if (!mEngine || mEngine->GetTracker() == nullptr || !mIMMD || mDataManager == nullptr) {
        CException::Throw(-108);  // no IMMD context: nothing can be drawn
    }
    mPageNumber = pageNumber;
    // The 0.01 makes up for rounding before the fraction is cut off: 594.9999 becomes 595 and not
    // 594.
    mPageWidth = static_cast<int32_t>(state->pageWidth + 0.01);
    mPageHeight = static_cast<int32_t>(state->pageHeight + 0.01);
    mEngine->BeginLogicalPage(pageNumber, mPageWidth, mPageHeight);
    // The sheet follows the count of logical pages: with N-up, every rows x columns pages.
    const int64_t cells = int64_t(Setting("LayoutRows")) * int64_t(Setting("LayoutColumns"));
    // The counter still holds the pages started before this one. With 2 x 2 cells, counts 0, 4 and
    // 8 open a sheet, while 1 to 3 stay on the first. Zero cells are tested before the remainder
    // to avoid dividing by zero, and then every page opens its own sheet.
    const bool sameSheet =
        Setting("Nup") == 1 && cells != 0 && int64_t(mLogicalPages) % cells != 0;
    if (!sameSheet) {
        StartPhysicalPage();
    }
    ++mLogicalPages;
    mEngine->ClipToCell(state);
}

void CKQPPageDriverPageOutputDev::endPage()
{
    // Without a context there is no page to finish, so this returns quietly where startPage
    // throws.
    if (!mEngine || mEngine->GetTracker() == nullptr || !mIMMD || mDataManager == nullptr) {
        return;
    }
    // The border belongs to the logical page, so it is drawn for each cell and before the sheet
    // can be closed.
    if (Setting("PageBorder") != 0) {
        mEngine->DrawPageBorder();
    }
    CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
    // Sheets open by the count in startPage but close by this answer, so both must agree on the
    // cells in a sheet. Without a page info manager, every logical page closes its sheet.
    if (pages != nullptr && !pages->IsEndOfPDFPagesPerSheet()) {
        return;
    }
    (void)mIMMD->ClosePage();
    if (mLibrary != nullptr) {
        (void)mLibrary->EndPage();
    }
}

// Ends the context while the manager still exists. Both pointers are null afterwards, so a second
// call, for example from the destructor, does nothing.
void CKQPPageDriverPageOutputDev::CleanupClass()
{
    if (mIMMD) {
        (void)mIMMD->End();
    }
    mEngine.reset();  // the tracker inside borrows the IMMD manager: it goes first
    mIMMD.reset();
}

void CKQPPageDriverPageOutputDev::setDefaultCTM(double* ctm)
{
    // The base class and the engine each keep the matrix. The engine does the drawing, so it must
    // get every change too.
    COutputDev::setDefaultCTM(ctm);
    if (mEngine) {
        mEngine->setDefaultCTM(ctm);
    }
}

// Drawing before a successful start has no context to go to: the engine's own checks drop it.
void CKQPPageDriverPageOutputDev::saveState(GfxState* state)
{
    // The engine is null before OnInitialize and after CleanupClass. This and the forwarding calls
    // below then do nothing.
    if (mEngine) {
        mEngine->saveState(state);
    }
}

void CKQPPageDriverPageOutputDev::restoreState(GfxState* state)
{
    if (mEngine) {
        mEngine->restoreState(state);
    }
}

void CKQPPageDriverPageOutputDev::updateFlatness(GfxState* state)
{
    if (mEngine) {
        mEngine->updateFlatness(state);
    }
}

void CKQPPageDriverPageOutputDev::updateFillColor(GfxState* state)
{
    if (mEngine) {
        mEngine->updateFillColor(state);
    }
}

void CKQPPageDriverPageOutputDev::updateStrokeColor(GfxState* state)
{
    if (mEngine) {
        mEngine->updateStrokeColor(state);
    }
}

void CKQPPageDriverPageOutputDev::stroke(GfxState* state)
{
    if (mEngine) {
        mEngine->stroke(state);
    }
}

void CKQPPageDriverPageOutputDev::fill(GfxState* state)
{
    if (mEngine) {
        mEngine->fill(state);
    }
}

void CKQPPageDriverPageOutputDev::eoFill(GfxState* state)
{
    if (mEngine) {
        mEngine->eoFill(state);
    }
}

void CKQPPageDriverPageOutputDev::clip(GfxState* state)
{
    if (mEngine) {
        mEngine->clip(state);
    }
}

void CKQPPageDriverPageOutputDev::eoClip(GfxState* state)
{
    if (mEngine) {
        mEngine->eoClip(state);
    }
}

void CKQPPageDriverPageOutputDev::drawString(GfxState* state, GString* s)
{
    if (mEngine) {
        // Read for every string, unlike the page device; a missing setting means no emphasis.
        mEngine->SetCharacterEmphasis(Setting("EmphasizeCharacter", 0));
        mEngine->drawString(state, s);
    }
}

void CKQPPageDriverPageOutputDev::drawImageMask(GfxState* state, Object* ref, PDFStream* str,
                                                int width, int height, int invert, int inlineImg)
{
    if (mEngine) {
        mEngine->drawImageMask(state, ref, str, width, height, invert, inlineImg);
    }
}

void CKQPPageDriverPageOutputDev::drawImage(GfxState* state, Object* ref, PDFStream* str,
                                            int width, int height, GfxImageColorMap* colorMap,
                                            int* maskColors, int inlineImg, int role)
{
    if (mEngine) {
        mEngine->drawImage(state, ref, str, width, height, colorMap, maskColors, inlineImg, role);
    }
}

void CKQPPageDriverPageOutputDev::cvtUserToKQPPageForClip(GfxState* state, double x, double y,
                                                          int* dx, int* dy)
{
    // Unlike the drawing calls, the two conversions do not test for an engine, so they may be
    // called only between OnInitialize and CleanupClass.
    mEngine->cvtUserToKQPPageForClip(state, x, y, dx, dy);
}

void CKQPPageDriverPageOutputDev::cvtUserToKQPPage(GfxState* state, double x, double y, int* dx,
                                                   int* dy)
{
    mEngine->cvtUserToKQPPage(state, x, y, dx, dy);
}

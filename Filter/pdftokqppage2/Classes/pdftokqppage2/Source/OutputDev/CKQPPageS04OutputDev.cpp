// The page device's life cycle: initialisation, copy start and end, logical page start, and the
// sheet end that sends the page dictionary, closes the library page and so drives band output.
#include "CKQPPageS04OutputDev.h"

#include "UMemory.h"
#include "CColorSyncProfile.h"

#include "CKVLPColorManager.h"
#include "CPTKPGraphicStatusManager.h"
#include "CPTKPIMMDManager.h"
#include "IMMDCStatus.h"

#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPDebugManager.h"
#include "CPTKPKQPPLibManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPPageSize.h"
#include "CPTKPProxyManager.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"

#include "GfxState.h"

#include "CAltKVParams.h"
#include "CException.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The colour-manager binding may be the start-up shell, which has no parameters and no
// attributes: the device then skips those steps.
template <class M>
OSStatus cm_set_parameter(M* manager)
{
    // The requires-expression sits in a template so that a binding without SetParameter is settled
    // at compile time and answers 0 instead of failing to build. A null manager of a binding that
    // has the method gives -108.
    if constexpr (requires(M* m) { m->SetParameter(); }) {
        return manager != nullptr ? static_cast<OSStatus>(manager->SetParameter()) : -108;
    } else {
        (void)manager;
        return 0;
    }
}

template <class M>
constexpr bool cm_has_attributes()
{
    // The test must depend on M: for a missing member it then yields false, where the same
    // expression on a concrete type would be a compile error.
    return requires(M* m, unsigned int i, unsigned char* a) { m->GetAttributeX(i, a); };
}

// Adds one 32-bit integer under a UTF-8 key. The dictionary stays the caller's, also when -108 is
// thrown, so the caller has to release it on that path.
void set_number(CFMutableDictionaryRef dictionary, const char* key, int32_t value)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    // Either object may be missing alone, and CFRelease must not be given null, so the one that
    // was made is released by itself before the throw.
    if (name == nullptr || number == nullptr) {
        if (name != nullptr) {
            CFRelease(name);
        }
        if (number != nullptr) {
            CFRelease(number);
        }
        CException::Throw(-108);
    }
    CFDictionarySetValue(dictionary, name, number);
    // The dictionary is created with the CFType callbacks and retains both objects; the local
    // references have to go or each entry leaks.
    CFRelease(name);
    CFRelease(number);
}

}  // namespace

namespace {

template <class M>
OSStatus cm_attribute(M* manager, unsigned int index, unsigned char* attribute)
{
    // Two failures are kept apart: -108 for a null manager of a capable binding, -50 for a binding
    // with no attributes at all.
    if constexpr (cm_has_attributes<M>()) {
        if (manager == nullptr) {
            return -108;
        }
        return static_cast<OSStatus>(manager->GetAttributeX(index, attribute));
    } else {
        (void)manager, (void)index, (void)attribute;
        return -50;
    }
}

}  // namespace

// Reads one attribute byte of a colour-manager control; -50 when the binding has none.
OSStatus kv_cm_attribute(CKVLPColorManager* manager, unsigned int index, unsigned char* attribute)
{
    return cm_attribute(manager, index, attribute);
}

// Lets ImmdColorAttributeEx skip its step for the start-up shell, where calling kv_cm_attribute
// would give -50 and end the sheet with an error.
bool kv_cm_has_attributes()
{
    return cm_has_attributes<CKVLPColorManager>();
}

CKQPPageS04OutputDev::CKQPPageS04OutputDev() : mOutputProfile(new CColorSyncProfile()) {}

CKQPPageS04OutputDev::~CKQPPageS04OutputDev()
{
    freeMem(mSoftMask);
    CleanupClass();
}

CKVLPColorManager* CKQPPageS04OutputDev::ColorManager() const
{
    return mDataManager != nullptr ? mDataManager->GetColorManager() : nullptr;
}

// For settings where a failed read and the fallback may be treated alike. Code that must tell them
// apart calls ReadSetting and looks at the status. The fallback is returned explicitly because a
// failed read may have touched the local value.
int32_t CKQPPageS04OutputDev::Setting(const char* key, int32_t fallback) const
{
    int32_t value = fallback;
    if (ReadSetting(key, &value) != 0) {
        return fallback;
    }
    return value;
}

OSStatus CKQPPageS04OutputDev::ReadSetting(const char* key, int32_t* value) const
{
    if (mDataManager == nullptr || mDataManager->GetSettingManager() == nullptr) {
        return -50;
    }
    return mDataManager->GetSettingManager()->GetData(key, value);
}

// Decides whether the sides of a duplex job need reversing. With nupLandscape equal to feedEdge,
// bindings 2 and 4 qualify; with the two different, only 3 does. So (binding 2, feed 0, nup 0) is
// true, while (2, 0, 1) is false and (3, 0, 1) is true. A flag other than 0 or 1 gives false.
bool CKQPPageS04OutputDev::BackSideCondition(int32_t binding, int32_t feedEdge,
                                             int32_t nupLandscape) const
{
    if ((nupLandscape != 0 && nupLandscape != 1) || (feedEdge != 0 && feedEdge != 1)) {
        return false;
    }
    if (nupLandscape == feedEdge) {
        return binding == 2 || binding == 4;
    }
    return binding == 3;
}

// Sets up what lasts for the whole device; the IMMD context is opened later, by startCopy. Failed
// allocations made here are thrown as -108, whereas an unreadable setting just ends the set-up
// early, so each return answers 0 and does not prove that every setting was read. The managers and
// the record are stored as plain pointers, and this class does not free them.
OSStatus CKQPPageS04OutputDev::OnInitialize(CPTKPDataManager* dataManager,
                                            CPTKPProxyManager* proxy,
                                            CPTKPKQPPLibManager* library, CPTKPIMMDManager* immd,
                                            PDFReference* document, TwoPass* record)
{
    mStateStack.reset(new (std::nothrow) CPTKPGraphicStatusManager());
    if (!mStateStack) {
        CException::Throw(-108);
    }
    (void)mStateStack->OnInitialize();
    // Every embedded program of the document is made into a platform font once per device.
    mEmbeddedFont.reset(new (std::nothrow) EmbeddedFont(document, dataManager));
    if (!mEmbeddedFont) {
        CException::Throw(-108);
    }
    // 248 x 248 pixels at most, as many glyphs as the library's 1000 slots, 4 MiB of images.
    mFontCache.reset(new (std::nothrow) FontCache(248, 248, 1000, 4194304));
    if (!mFontCache) {
        CException::Throw(-108);
    }
    mFontCache->mEnabled = 1;
    mDataManager = dataManager;
    mProxy = proxy;
    mLibrary = library;
    mIMMD = immd;
    mDocument = document;
    mRecord = record;
    // Without a data manager there are no settings or sizes to read. The objects made above exist,
    // but startPage will refuse to draw.
    if (mDataManager == nullptr) {
        return 0;
    }
    (void)CAltKVParams::OnInitialize(mDataManager, mDocument);

    int32_t h = 0, v = 0;
    if (mDataManager->GetResolution()->GetInputResolution(&h, &v) == 0) {
        mResolution = h;
    }
    CPTKPPageSize* size = mDataManager->GetPageSize();
    mPaperWidth = size->GetPaperWidth(0);
    mPaperLength = size->GetPaperLength(0);
    mPrintingAreaWidth = size->GetPrintingAreaWidth(0);
    mPrintingAreaHeight = size->GetPrintingAreaHeight(0);

    mColorPage = Setting("ColorID") != 0 ? 1 : 0;
    mSmoothing = Setting("SmoothingColorFilter") == 1 ? 1 : 0;

    mClip.reset(new (std::nothrow) Clip());
    if (!mClip) {
        CException::Throw(-108);
    }
    mEvenOddClip = 0;
    mAlphaBlendSupport = 1;
    (void)InitializeColorSync(document);
    // The status is only remembered here. endPage adds it to the failure text when a sheet of
    // colour order 1 loses bands.
    mColorSetupStatus = cm_set_parameter(ColorManager());

    // Missing settings from here on leave the defaults.
    if (InitializeColorOrderType() != 0) {
        return 0;
    }
    if (ReadSetting("RasterBandHeight", &mBandHeight) != 0) {
        return 0;
    }
    int32_t duplex = 0;
    if (ReadSetting("DuplexPrint", &duplex) == 0 && duplex != 0) {
        int32_t binding = 0, feed = 0, nup = 0;
        if (ReadSetting("DoubleSideBinding", &binding) != 0 ||
            ReadSetting("FeedEdge", &feed) != 0 || ReadSetting("NupedLandscape", &nup) != 0) {
            return 0;
        }
        // This is the starting value that ReverseSideForSheet tests and then toggles from one
        // sheet side to the next.
        mBackSide = BackSideCondition(binding, feed, nup) ? 1 : 0;
    }
    if (ReadSetting("EmphasizeCharacter", &mCharacterEmphasis) != 0) {
        return 0;
    }
    (void)ReadSetting("EmphasizeThinLine", &mThinLineEmphasis);
    return 0;
}

// Picks the colour order from the resolution and from whether the page is colour. It runs at
// initialisation and again at each sheet end, because under automatic decision the answer depends
// on the current page. For example, ColorID 1 with automatic decision on a black page at 600 x 600
// gives order 2; a colour page there gives 1.
OSStatus CKQPPageS04OutputDev::InitializeColorOrderType()
{
    int32_t colour = 0, v = 0, h = 0, automatic = 0;
    OSStatus status = ReadSetting("ColorID", &colour);
    if (status == 0) {
        status = ReadSetting("InputResolutionV", &v);
    }
    if (status == 0) {
        status = ReadSetting("InputResolutionH", &h);
    }
    if (status == 0) {
        status = ReadSetting("AutomaticColorDecision", &automatic);
    }
    if (status != 0) {
        return status;
    }
    // A job set to monochrome is never promoted to colour. The data manager needs no null test,
    // since the reads above could not have succeeded without it. With no page information the page
    // counts as monochrome.
    if (colour != 0 && automatic == 1) {
        mAutomaticColor = 1;
        CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
        colour = (pages != nullptr && pages->IsColorPDFPage()) ? 1 : 0;
    }
    // Both directions must match: 600 x 1200 falls through both tests and gives -50.
    if ((h == 300 || h == 600) && v == h) {
        mColorOrder = colour != 0 ? 1 : 2;
        return 0;
    }
    if (h == 1200 && v == 1200) {
        // Colour at 1200 gets order 0, not 1, so code that tests for order 1, such as the failure
        // text in endPage, leaves these sheets out.
        mColorOrder = colour != 0 ? 0 : 2;
        return 0;
    }
    return -50;
}

// Opens a copy and must precede its first startPage, which needs the tracker made here. The marks
// are dropped and prepared before InitializeImmd, because that method attaches the tint block's
// band layer only if the image already exists.
void CKQPPageS04OutputDev::startCopy()
{
    mSecurity.reset();
    mTintBlockImage.reset();
    mTintBlockGenerator.reset();
    StartCopyMarks();
    const OSStatus status = InitializeImmd();
    if (status != 0) {
        CException::Throw(status);
    }
}

OSStatus CKQPPageS04OutputDev::InitializeImmd()
{
    if (mIMMD == nullptr) {
        return -108;
    }
    const OSStatus status =
        StartImmd(mIMMD, &CKQPPageS04OutputDev::ImmdImgDataut, mResolution,
                  Setting("EmphasizeThinLine"), mColorPage, mAlphaBlendSupport, &mTracker);
    if (status != 0) {
        return status;
    }
    unsigned int capabilities = 0;
    // A failed capability query counts as the bit being absent, so the flag is true only on a
    // positive answer.
    mDrawnAreaGiven =
        mIMMD->GetCapabilities(&capabilities) == 0 && (capabilities & 0x200000) != 0;
    if (mTintBlockImage != nullptr) {
        SetTintBlockBandLayer();
    }
    return 0;
}

// Starts the given manager and makes the state tracker that drawing goes through. The manager must
// not be null; InitializeImmd checks that first. The tracker is handed over only at the end, so a
// failure leaves the caller's pointer as it was.
OSStatus CKQPPageS04OutputDev::StartImmd(CPTKPIMMDManager* immd, IMMDOutputProc callback,
                                         int32_t resolution, int32_t emphasizeThinLine,
                                         uint8_t colorPage, int32_t alphaBlendSupport,
                                         std::unique_ptr<IMMDCStatus>* tracker)
{
    const OSStatus status = MapIMMDResult(immd->Init(callback));
    if (status != 0) {
        return status;
    }
    (void)immd->SetImageCacheInfo(1000);
    std::unique_ptr<IMMDCStatus> made(new (std::nothrow) IMMDCStatus());
    if (!made) {
        return -108;
    }
    (void)made->OnInitialize(immd, static_cast<unsigned>(resolution), emphasizeThinLine,
                             colorPage, static_cast<uint8_t>(alphaBlendSupport));
    *tracker = std::move(made);
    return 0;
}

// Ends the context that startCopy opened, after closing any offscreen context that may still draw
// through it. With the tracker gone, startPage throws until the next startCopy, and the cleared
// flags make that copy's first page open a new library page.
void CKQPPageS04OutputDev::endCopy()
{
    EndOffscreenContext();
    if (mIMMD != nullptr) {
        (void)mIMMD->End();
    }
    mLibraryPageOpen = false;
    mSheetStarted = false;
    mTracker.reset();
}

OSStatus CKQPPageS04OutputDev::ImmdNewPage()
{
    // 32777 is 9 with 32768 (bit 15) added, so the horizontal flip changes that one bit. Success
    // is recorded in the flag alone: the method answers 0 either way, and a failed page shows up
    // at the sheet end as -50 from GetIMMDBandWidth.
    mLibraryPageOpen = mIMMD->NewPage(Setting("FlipHorizontal") == 1 ? 32777 : 9) == 0;
    const int32_t compress = Setting("DataCompressType");
    if ((mResolution == 300 || mResolution == 600) && (compress == 1 || compress == 2)) {
        (void)mIMMD->SetQuantization();
    }
    (void)mIMMD->SelectSpace(0);
    return 0;
}

// Begins one logical page. Only the slot that opens a sheet makes a library page and sets its
// matrix and clip; later slots draw onto the same page and just get their own cell clip.
void CKQPPageS04OutputDev::startPage(int pageNumber, GfxState* state)
{
    if (!mTracker || mIMMD == nullptr || mDataManager == nullptr) {
        CException::Throw(-108);  // no copy started: nothing can be drawn
    }
    mPageNumber = pageNumber;
    // Set before the library page is tried, so that GetIMMDBandWidth can tell a sheet whose page
    // failed to open from one where nothing was started.
    mSheetStarted = true;
    // The 0.01 keeps floating-point noise from costing a pixel in the truncation: 4959.995 becomes
    // 4960, while 4959.5 still becomes 4959.
    mPageWidth = static_cast<int32_t>(state->pageWidth + 0.01);
    mPageHeight = static_cast<int32_t>(state->pageHeight + 0.01);
    CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
    if (mAutomaticColor != 0 && pages != nullptr) {
        mColorPage = pages->IsColorPDFPage() ? 1 : 0;
    }
    mEvenOddClip = 0;
    // Slots count from 1. Without page information each page is taken as a sheet of its own.
    const bool firstCell = pages == nullptr || pages->GetCurrentNUpedPDFPagePerSheet() == 1;
    // When the sheet's first slots were skipped as blank, the first slot that draws opens it.
    if (firstCell || mNewSheet == 1 || !mLibraryPageOpen) {
        // The last sheet's band planes are made again when this one ends; kept, they would
        // sit beside this page's drawing for nothing.
        for (int i = 0; i < 5; ++i) {
            mPlaneBuffers[i].Deallocate();
            mPlanes[i] = nullptr;
        }
        (void)ImmdNewPage();
        CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
        (void)ImmdSetMatrix(static_cast<short>(layout != nullptr ? layout->GetRotationAngle() : 0));
        (void)ImmdClip();
        // The tracker was made at copy start with the colour choice of that moment; under
        // automatic decision it has to learn this sheet's own.
        if (mAutomaticColor != 0) {
            mTracker->SetColorJob(mColorPage);
        }
        mTracker->Reset();
        DrawTrustMarkBehind(state);
    }
    ClipToCell(state);
}

// Gives the cell's top-left corner in device pixels with y growing downwards, hence the changed
// sign of ctm[5]: a matrix offset of (100, -200) gives (100, 200). For a turned page, a slice of
// (30, 40) gives (-30, 40).
CGPoint CKQPPageS04OutputDev::CellOrigin(GfxState* state) const
{
    if (state->rotate != 0) {
        // A turned page's matrix moves its own origin, not the cell's: the slice places it.
        int32_t sliceX = 0, sliceY = 0;
        (void)mDataManager->GetSlice(&sliceX, &sliceY);
        return CGPoint{double(-sliceX), double(sliceY)};
    }
    return CGPoint{state->ctm[4], -state->ctm[5]};
}

void CKQPPageS04OutputDev::ClipToCell(GfxState* state)
{
    const int32_t nup = Setting("Nup");
    const int32_t landscape = Setting("Landscape");
    // The clip is set only when the setting is exactly 1; a missing setting reads as 0 and sets
    // none.
    if (nup != 1) {
        return;
    }
    const CGPoint origin = CellOrigin(state);
    CGRect cell = CGRectMake(origin.x, origin.y, mPageWidth, mPageHeight);
    double sheetWidth = mPaperWidth;
    double sheetLength = mPaperLength;
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    const bool nupLandscape = layout != nullptr && layout->IsNupedLandscapeLayout();
    // The two kinds of landscape cancel out: the sheet's sides are swapped when just one of them
    // applies. With neither, or with both, the paper size is used as it stands.
    if ((nupLandscape && landscape == 0) || (!nupLandscape && landscape == 1)) {
        std::swap(sheetWidth, sheetLength);
    }
    // The cell within the sheet; the cell itself when they do not meet.
    const double left = std::max<double>(cell.origin.x, 0.0);
    const double top = std::max<double>(cell.origin.y, 0.0);
    const double right = std::min<double>(cell.origin.x + cell.size.width, sheetWidth);
    const double bottom = std::min<double>(cell.origin.y + cell.size.height, sheetLength);
    // Cells that merely touch the sheet's edge do not meet it. A 5000 x 7000 cell at (-100, 50) on
    // a 4960 x 7016 sheet is cut to left 0, top 50, right 4900, bottom 7016, so the clip is 4900 x
    // 6966.
    const bool meet = right > left && bottom > top;
    (void)setPageClip(meet ? CGRectMake(left, top, right - left, bottom - top) : cell);
}

void CKQPPageS04OutputDev::DrawPageBorder()
{
    PMRect rects[2] = {};
    double widths[2] = {};
    const int frames = getLayoutBorder(rects, widths);
    // The page's content may have left any colour, dash, opacity or write function behind, so each
    // is set again before the frame is drawn.
    mTracker->SetColor(RGBColor{0, 0, 0}, 2, 0, 0);
    mTracker->LineDash();
    mTracker->ResetOpacity();
    mTracker->SetWriteFunction(0, 240);
    (void)mIMMD->NewPath();
    // A stroke lies half outside its path, so the clip is the first frame grown by half the line
    // width, rounded up, plus 8 pixels. A width of 5 gives 3 + 8 = 11 on each side, hence 2 * k on
    // width and height. A second frame shows only where it lies inside that area.
    const int k = static_cast<int>(ceilf(static_cast<float>(widths[0] * 0.5))) + 8;
    const PMRect& r0 = rects[0];
    (void)mIMMD->RectPath(static_cast<int>(r0.left) - k, static_cast<int>(r0.top) - k,
                          static_cast<int>(r0.right - r0.left) + 2 * k,
                          static_cast<int>(r0.bottom - r0.top) + 2 * k);
    (void)mIMMD->Clip(1, 0);
    for (int i = 0; i < frames; ++i) {
        const PMRect& r = rects[i];
        (void)mIMMD->SetLineWidth(static_cast<int>(widths[i]));
        (void)mIMMD->SetLineCap(0);
        (void)mIMMD->SetLineJoin(2);
        (void)mIMMD->NewPath();
        (void)mIMMD->RectPath(static_cast<int>(r.left), static_cast<int>(r.top),
                              static_cast<int>(r.right - r.left),
                              static_cast<int>(r.bottom - r.top));
        (void)mIMMD->Stroke();
    }
}

// Called once per finished sheet side while the library page is still open. It carries mBackSide
// from side to side, so an extra or a skipped call would shift the alternation for the sides that
// follow.
void CKQPPageS04OutputDev::ReverseSideForSheet()
{
    int32_t duplex = 0;
    if (ReadSetting("DuplexPrint", &duplex) != 0 || duplex == 0) {
        return;
    }
    int32_t binding = 0, feed = 0, nup = 0;
    OSStatus status = ReadSetting("DoubleSideBinding", &binding);
    if (status == 0) {
        status = ReadSetting("FeedEdge", &feed);
    }
    if (status == 0) {
        status = ReadSetting("NupedLandscape", &nup);
    }
    if (status != 0) {
        CException::Throw(status);
    }
    if (duplex == 1) {
        if (BackSideCondition(binding, feed, nup)) {
            // The flag is used first and toggled afterwards: starting at 1, the first side is
            // reversed, the second is not, the third is again.
            if (mBackSide == 1) {
                (void)mIMMD->SetReverseSide();
            }
            mBackSide = mBackSide != 0 ? 0 : 1;
        }
    } else if (duplex == 2) {
        int32_t position = 0;
        status = ReadSetting("BookletBindingPosition", &position);
        if (status != 0) {
            CException::Throw(status);
        }
        // Here the position decides when the toggle comes. From a flag of 0, positions 1 and 3
        // toggle before the test and reverse the first side; position 2 toggles after it and
        // reverses the second. Other positions leave the flag alone, and any other feed edge does
        // nothing.
        if (feed == 1) {
            if (position == 1 || position == 3) {
                mBackSide = mBackSide != 0 ? 0 : 1;
            }
            if (mBackSide == 1) {
                (void)mIMMD->SetReverseSide();
            }
            if (position == 2) {
                mBackSide = mBackSide != 0 ? 0 : 1;
            }
        }
    }
}

// Describes the sheet to the page-language library and starts its page. It must run before
// ClosePage, since the band width is read from the open library page. The caller has already
// checked that mLibrary is not null.
void CKQPPageS04OutputDev::SendPageDictionary()
{
    CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (dictionary == nullptr) {
        CException::Throw(-108);
    }
    // Stack unwinding does not release a Core Foundation object, so the dictionary is released in
    // the handler before the exception travels on.
    try {
        if (mAutomaticColor != 0) {
            // The value runs opposite to the colour flags elsewhere: 0 is colour, 1 is monochrome.
            set_number(dictionary, "ColorMode", pages != nullptr && pages->IsColorPDFPage() ? 0 : 1);
        }
        set_number(dictionary, "PageOrientation", layout != nullptr ? layout->GetRotationAngle() : 0);
        int32_t duplex = 0;
        const bool twoSided = ReadSetting("DuplexPrint", &duplex) == 0 && duplex != 0;
        const int32_t face = pages != nullptr ? pages->GetCurrentSheetPageNumber() : 0;
        // On a two-sided job an even face number gives 1 and an odd one 0: face 0 yields 1, face 1
        // yields 0. A one-sided job sends 0.
        set_number(dictionary, "ReverseSide", twoSided ? (face + 1) % 2 : 0);
        int bandWidth = 0;
        const OSStatus status = GetIMMDBandWidth(&bandWidth);
        if (status != 0) {
            CException::Throw(status);
        }
        if (CPTKPDebugManager* debug = mDataManager->GetDebugManager()) {
            (void)debug->StartPage(bandWidth, mDataManager->GetPageSize()->GetPrintingAreaHeight(1),
                                   4, 5);
        }
        set_number(dictionary, "IsDummyPage", pages != nullptr && pages->IsDummyPage() ? 1 : 0);
        set_number(dictionary, "RasterBandWidth", bandWidth);
        set_number(dictionary, "IsLongEdgeFeed", layout != nullptr && layout->IsLongEdgeFeed() ? 1 : 0);
        (void)mLibrary->StartPage(dictionary);
    } catch (...) {
        CFRelease(dictionary);
        throw;
    }
    CFRelease(dictionary);
}

// Ends a logical page, and on the sheet's last slot also the sheet. The order matters there: side,
// dictionary, planes and colour attributes must all be in place before ClosePage, because closing
// is what produces the bands. Failures on the way are thrown.
void CKQPPageS04OutputDev::endPage()
{
    if (!mTracker || mIMMD == nullptr || mDataManager == nullptr) {
        return;
    }
    if (CPTKPCancelManager::IsAbort()) {
        // A cancelled job prints nothing more: rendering the sheet's bands could take seconds.
        if (mLibraryPageOpen) {
            (void)mIMMD->DisposePage();
            mLibraryPageOpen = false;
        }
        mSheetStarted = false;
        return;
    }
    CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
    if (Setting("PageBorder") != 0 && pages != nullptr && !pages->IsDummyPDFPage() &&
        !pages->IsBlankPDFPage()) {
        DrawPageBorder();
    }
    if (pages != nullptr && pages->IsBlankPDFPage()) {
        return;
    }
    // Earlier slots of a shared sheet stop here and leave the library page open for the next
    // startPage.
    if ((pages != nullptr && !pages->IsEndOfPDFPagesPerSheet()) || mLibrary == nullptr) {
        return;
    }
    ReverseSideForSheet();
    SendPageDictionary();
    OSStatus status = InitializeColorOrderType();
    if (status == 0) {
        status = InitializeWorkingBuffer();
    }
    if (status == 0) {
        status = ImmdColorAttributeEx();
    }
    if (status != 0) {
        CException::Throw(status);
    }
    // Cleared just before the bands are produced, so that what is found after EndPage belongs to
    // this sheet alone.
    mBandFailure = 0;
    (void)mIMMD->ClosePage();
    mLibraryPageOpen = false;
    mSheetStarted = false;
    if (CPTKPDebugManager* debug = mDataManager->GetDebugManager()) {
        (void)debug->EndPage();
    }
    const OSStatus ended = mLibrary->EndPage();
    mNewSheet = 0;
    if (ended == 0 && mBandFailure == 0 && mProxy != nullptr) {
        (void)mProxy->DispPageSent();
    }
    if (mBandFailure != 0) {
        // The sheet went out without some of its bands: the job must not end as a success.
        const OSStatus failure = mBandFailure;
        mBandFailure = 0;
        const int side = pages != nullptr ? pages->GetCurrentSheetPageNumber() + 1 : 1;
        std::string reason = "sheet " + std::to_string(side) + " could not be written";
        if (mColorSetupStatus != 0 && mColorOrder == 1) {
            reason += ": the colour manager refused the job's colour settings (status " +
                      std::to_string(mColorSetupStatus) + ")";
        }
        mDataManager->SetFailureReason(reason);
        CException::Throw(failure);
    }
}

// Gives the band width in pixels, rounded up to a multiple of 8. It works only between ImmdNewPage
// and ClosePage, apart from the blank side, which answers 0 with width 0.
OSStatus CKQPPageS04OutputDev::GetIMMDBandWidth(int* width)
{
    if (width == nullptr) {
        return -108;
    }
    *width = 0;
    if (!mLibraryPageOpen && !mSheetStarted) {
        return 0;  // a side of dummy slots opens no library page: it goes out blank
    }
    IMMDReturnColorPageInfo info = {};
    if (mIMMD == nullptr || !mLibraryPageOpen || mIMMD->GetPageInfo(&info) != 0) {
        return -50;  // a page was drawn but the library holds none: it cannot be written
    }
    CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
    const bool colourSheet = pages != nullptr && pages->IsColorPDFPage();
    // The row bytes are divided by 4 for a colour sheet and by 2 otherwise. A monochrome row of
    // 9922 bytes gives 4961, which the next step rounds up to 4968.
    const int q = colourSheet ? (info.rowBytes >> 2) : (info.rowBytes >> 1);
    *width = (q + 7) / 8 * 8;
    return 0;
}

OSStatus CKQPPageS04OutputDev::InitializeWorkingBuffer()
{
    int width = 0;
    OSStatus status = GetIMMDBandWidth(&width);
    if (status != 0) {
        return status;
    }
    // A band height that is zero or negative becomes 0 lines, and the sizes below are worked out
    // in 64 bits so that wide pages cannot overflow an int.
    const uint64_t lines = mBandHeight > 0 ? static_cast<uint64_t>(mBandHeight) : 0;
    uint64_t size = 0;
    int count = 0;
    // At 1200 a single buffer holds four bytes per pixel; otherwise each plane holds one. Width
    // 4968 with 128 lines takes 635904 bytes per plane, for five planes in colour or two in
    // monochrome.
    if (mResolution == 1200) {
        size = lines * 4u * static_cast<uint64_t>(width);
        count = 1;
    } else {
        CPTKPPageInfoManager* pages = mDataManager->GetPageInfoManager();
        size = static_cast<uint64_t>(width) * lines;
        count = (pages != nullptr && pages->IsColorPDFPage()) ? 5 : 2;
    }
    // Each pointer is cleared together with its buffer so that none is left pointing at freed
    // memory. Planes above the count were already emptied when startPage opened the sheet.
    for (int i = 0; i < count; ++i) {
        mPlaneBuffers[i].Deallocate();
        mPlanes[i] = nullptr;
        // A blank side has width 0: its planes stay null and the method still succeeds.
        if (size == 0) {
            continue;
        }
        status = mPlaneBuffers[i].Allocate(size, true);
        if (status != 0) {
            return status;
        }
        mPlanes[i] = static_cast<uint8_t*>(mPlaneBuffers[i].GetBuffer());
    }
    return 0;
}

OSStatus CKQPPageS04OutputDev::ImmdColorAttributeEx()
{
    CKVLPColorManager* manager = ColorManager();
    if (!kv_cm_has_attributes() || manager == nullptr) {
        return 0;  // no colour manager: the library keeps its own tags
    }
    unsigned char attributes[4] = {};
    for (unsigned int i = 0; i < 4; ++i) {
        const OSStatus status = kv_cm_attribute(manager, i, &attributes[i]);
        if (status != 0) {
            return status;
        }
        // A monochrome page keeps only the two low bits of each attribute, so 6 becomes 2. All
        // four are read before any is sent; one failed read sends none.
        if (mColorPage == 0) {
            attributes[i] &= 3;
        }
    }
    return mIMMD->ColorAttributeEx(attributes[0], attributes[1], attributes[2], attributes[3]);
}

// Releases what the device owns, leaving the borrowed managers alone; ending the IMMD context is
// left to endCopy. The offscreen context goes first, while the tracker still exists.
void CKQPPageS04OutputDev::CleanupClass()
{
    EndOffscreenContext();
    mSecurity.reset();
    mTintBlockImage.reset();
    mTintBlockGenerator.reset();
    CAltKVParams::Dispose();
    Clip::freePolyStorage(mPolyChain1);
    Clip::freePolyStorage(mPolyChain2);
    // The chains are raw pointers, so they are cleared to keep a second call from handing over
    // freed storage again.
    mPolyChain1 = nullptr;
    mPolyChain2 = nullptr;
    mClip.reset();
    mStateStack.reset();
    mTracker.reset();
}

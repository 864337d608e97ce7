/*
 * Opens one of two rendering frameworks and binds its exported functions by name into mEntries,
 * the table that callers go through. InitializeParamter drives the work: it drops the old bundle,
 * clears the table, derives the printer mode, loads the framework and then walks kLookups, writing
 * each address found into its slot. The mode chooses the column of kLookups that applies, so it
 * must be set before the walk. The addresses are good only while the bundle stays loaded.
 */
#include "CIMMDLibrary.h"

#include "CCFString.h"
#include "CPTKPDataManager.h"
#include "CCFBundle.h"
#include "LogMessageWithCFString.h"
#include "UPath.h"

#include <cstdio>
#include <string>

namespace {

// kNot skips the row, and kOptional leaves the slot null when the name is absent. Both required
// kinds end the binding when it is absent; kRequiredQuiet does so without the log line.
enum ELookup : uint8_t { kNot, kRequired, kOptional, kRequiredQuiet };

// One row ties an exported name to a slot and says how each mode treats it. Row order decides
// which missing name is reported, because the walk stops at the first required one.
struct SLookup {
    const char* name;
    // An offset lets one loop fill slots of different function pointer types. It must name a
    // pointer member, as the loop writes a whole pointer there.
    size_t slot;       // byte offset in SIMMDEntryTable
    ELookup ownMode;   // KQPPageS04, printer mode 3
    ELookup backMode;  // the alternative back end, printer mode 2
};

#define KV_SLOT(member) offsetof(SIMMDEntryTable, member)

// The names in lookup order.
const SLookup kLookups[] = {
    {"IMMDInit", KV_SLOT(Init), kRequired, kRequired},
    {"IMMDEnd", KV_SLOT(End), kRequired, kRequired},
    {"IMMDNewPage", KV_SLOT(NewPage), kRequired, kRequired},
    {"IMMDClosePage", KV_SLOT(ClosePage), kRequired, kRequired},
    {"IMMDDisposePage", KV_SLOT(DisposePage), kRequired, kRequired},
    {"IMMDNextBand", KV_SLOT(NextBand), kRequired, kRequired},
    {"IMMDSelectSpace", KV_SLOT(SelectSpace), kRequired, kRequired},
    {"IMMDGetPageInfo", KV_SLOT(GetPageInfoPlain), kRequired, kNot},
    {"IMMDGetPageResource", KV_SLOT(GetPageResource), kRequired, kRequired},
    {"IMMDSetReverseSide", KV_SLOT(SetReverseSide), kRequired, kNot},
    {"IMMDSetQuantization", KV_SLOT(SetQuantization), kRequired, kNot},
    {"IMMDNewPath", KV_SLOT(NewPath), kRequired, kRequired},
    {"IMMDMoveTo", KV_SLOT(MoveTo), kRequired, kRequired},
    {"IMMDMoveTo16", KV_SLOT(MoveTo16), kRequired, kRequired},
    {"IMMDLinesTo", KV_SLOT(LinesTo), kRequired, kRequired},
    {"IMMDLinesTo16", KV_SLOT(LinesTo16), kRequired, kRequired},
    {"IMMDBezier3To", KV_SLOT(Bezier3To), kRequired, kRequired},
    {"IMMDBezier3To16", KV_SLOT(Bezier3To16), kRequired, kRequired},
    {"IMMDGroupBezier3To", KV_SLOT(GroupBezier3To), kRequired, kRequired},
    {"IMMDGroupBezier3To16", KV_SLOT(GroupBezier3To16), kRequired, kRequired},
    {"IMMDArcTo", KV_SLOT(ArcTo), kRequired, kRequired},
    {"IMMDClosePath", KV_SLOT(ClosePath), kRequired, kRequired},
    {"IMMDRectPath", KV_SLOT(RectPath), kRequired, kRequired},
    {"IMMDRoundRectPath", KV_SLOT(RoundRectPath), kRequired, kRequired},
    {"IMMDEllipsePath", KV_SLOT(EllipsePath), kRequired, kRequired},
    {"IMMDFanPath", KV_SLOT(FanPath), kRequired, kRequired},
    {"IMMDBowPath", KV_SLOT(BowPath), kRequired, kRequired},
    {"IMMDScanLines", KV_SLOT(ScanLines), kRequired, kRequired},
    {"IMMDScanLines16", KV_SLOT(ScanLines16), kRequired, kRequired},
    {"IMMDSealedPath", KV_SLOT(SealedPath), kRequired, kRequired},
    {"IMMDSetLineWidth", KV_SLOT(SetLineWidth), kRequired, kRequired},
    {"IMMDSetLineDash", KV_SLOT(SetLineDash), kRequired, kRequired},
    {"IMMDSetLineCap", KV_SLOT(SetLineCap), kRequired, kRequired},
    {"IMMDSetLineJoin", KV_SLOT(SetLineJoin), kRequired, kRequired},
    {"IMMDSetMiterLimit", KV_SLOT(SetMiterLimit), kRequired, kRequired},
    {"IMMDSetColor", KV_SLOT(SetColor), kRequired, kRequired},
    {"IMMDSetScreen", KV_SLOT(SetScreen), kRequired, kRequired},
    {"IMMDSetBackground", KV_SLOT(SetBackground), kRequired, kRequired},
    {"IMMDSetLogicalFunc", KV_SLOT(SetLogicalFunc), kRequired, kRequired},
    {"IMMDSetLogicalFunc2", KV_SLOT(SetLogicalFunc2), kRequired, kRequired},
    {"IMMDPushGState", KV_SLOT(PushGState), kRequired, kRequired},
    {"IMMDPopGState", KV_SLOT(PopGState), kRequired, kRequired},
    {"IMMDColorAttribute", KV_SLOT(ColorAttribute), kRequired, kRequired},
    {"IMMDSetJpegCondition", KV_SLOT(SetJpegCondition), kNot, kRequired},
    {"IMMDSetMatrix", KV_SLOT(SetMatrix), kRequired, kRequired},
    {"IMMDSetTranslation", KV_SLOT(SetTranslation), kRequired, kRequired},
    {"IMMDSetScale", KV_SLOT(SetScale), kRequired, kRequired},
    {"IMMDClip", KV_SLOT(Clip), kRequired, kRequired},
    {"IMMDClearClip", KV_SLOT(ClearClip), kRequired, kRequired},
    {"IMMDPushClip", KV_SLOT(PushClip), kRequired, kRequired},
    {"IMMDPopClip", KV_SLOT(PopClip), kRequired, kRequired},
    {"IMMDStroke", KV_SLOT(Stroke), kRequired, kRequired},
    {"IMMDFill", KV_SLOT(Fill), kRequired, kRequired},
    {"IMMDDotPaint", KV_SLOT(DotPaint), kRequired, kRequired},
    {"IMMDPutImage", KV_SLOT(PutImage), kRequired, kRequired},
    {"IMMDPutImageMask", KV_SLOT(PutImageMask), kRequired, kRequired},
    {"IMMDSetImageTable", KV_SLOT(SetImageTable), kRequired, kRequired},
    {"IMMDGradientFill", KV_SLOT(GradientFill), kRequired, kRequired},
    {"IMMDSetImageCacheInfo", KV_SLOT(SetImageCacheInfo), kRequired, kRequired},
    {"IMMDSetImageCache", KV_SLOT(SetImageCache), kRequired, kRequired},
    {"IMMDPutImageCache", KV_SLOT(PutImageCache), kRequired, kRequired},
    {"IMMDClearImageCache", KV_SLOT(ClearImageCache), kRequired, kRequired},
    {"IMMDClearImageCacheAll", KV_SLOT(ClearImageCacheAll), kRequired, kRequired},
    {"IMMDAlphaBlend", KV_SLOT(AlphaBlend), kRequired, kRequired},
    {"IMMDSetConstAlphaBlend", KV_SLOT(SetConstAlphaBlend), kRequired, kRequired},
    {"IMMDSetAlphaBlendTable", KV_SLOT(SetAlphaBlendTable), kRequired, kRequired},
    {"IMMDSetBandLayer", KV_SLOT(SetBandLayer), kOptional, kNot},
    {"IMMDSetBandLayerEx", KV_SLOT(SetBandLayerEx), kOptional, kNot},
    {"IMMDColorAttributeEx", KV_SLOT(ColorAttributeEx), kOptional, kNot},
    {"IMMDGetPageInfo", KV_SLOT(GetPageInfo), kRequiredQuiet, kRequiredQuiet},
};

#undef KV_SLOT

}  // namespace

CIMMDLibrary::~CIMMDLibrary()
{
    // The unload needs a live reference, so it comes before the release. Afterwards the addresses
    // in mEntries must not be called.
    if (mBundle != nullptr) {
        CFBundleUnloadExecutable(mBundle);
        CFRelease(mBundle);
        mBundle = nullptr;
    }
}

uint32_t CIMMDLibrary::getPrinterMode() const
{
    // Exactly 1 selects mode 3; 0, 2 or any other value gives mode 2.
    return mOwnLibrary == 1 ? 3 : 2;
}

void* CIMMDLibrary::getFunctionPointerForName(CFStringRef name) const
{
    // A failed load therefore looks like a missing name to the binding loop, and the system call
    // is not made with a null bundle.
    if (mBundle == nullptr) {
        return nullptr;
    }
    return CFBundleGetFunctionPointerForName(mBundle, name);
}

void CIMMDLibrary::initIMMDFunction()
{
    // Sets every slot to null, so an optional entry that is not found reads as empty instead of
    // keeping an address from an earlier library.
    mEntries = SIMMDEntryTable{};
}

void* CIMMDLibrary::getIMMDSetBandLayerExProc() const
{
    return reinterpret_cast<void*>(mEntries.SetBandLayerEx);
}

OSStatus CIMMDLibrary::loadIMMDLibrary(CPTKPDataManager*)
{
    CCFString folder;
    OSStatus status = UPath::GetPath(UPath::EPathID(17), nullptr, &folder);
    if (status != 0) {
        return status;
    }
    char path[1025];
    // GetCString counts 0 as success here, the reverse of the Boolean that CFStringGetCString
    // returns. The -50 is the system's paramErr.
    if (folder.GetCString(path, kCFStringEncodingUTF8, sizeof path) != 0) {
        return -50;
    }
    // With mOwnLibrary 1 the folder is followed by /KQPPageS04.framework, otherwise by
    // /KQPPageDrvC3.framework. InitializeParamter builds the same names again for its failure
    // text, so change both together.
    std::string location = std::string(path) + "/" +
                           (mOwnLibrary == 1 ? std::string("KQPPageS04")
                                             : std::string("KQPPageDrvC") + std::to_string(3)) +
                           ".framework";
    CCFString text;
    if (text.Create(location.c_str()) != 0) {
        return -50;
    }
    // The result goes into a local first, so mBundle changes only after a successful load.
    CFBundleRef bundle = nullptr;
    status = LoadFrameworkBundle(&bundle, text);
    if (status != 0) {
        return status;
    }
    mBundle = bundle;
    return 0;
}

OSStatus CIMMDLibrary::loadIMMDFunctionForUnified()
{
    for (const SLookup& lookup : kLookups) {
        const ELookup kind = mPrinterMode == 3 ? lookup.ownMode : lookup.backMode;
        if (kind == kNot) {
            continue;
        }
        // The created string is owned here and is released right after the lookup, before any of
        // the exits below, so no path leaks it.
        CFStringRef name = CFStringCreateWithCString(nullptr, lookup.name, kCFStringEncodingUTF8);
        void* entry = getFunctionPointerForName(name);
        CFRelease(name);
        if (entry == nullptr) {
            if (kind == kOptional) {
                // The slot keeps the null from initIMMDFunction, which the wrapper for an optional
                // entry tests.
                continue;
            }
            // IMMDGetPageInfo has two rows. In mode 3 the first one logs if the name is missing;
            // in mode 2 that row is skipped and the quiet last row fails without this line.
            if (kind == kRequired) {
                LogMessageWithCFString("DEBUG", CFSTR("CFBundleGetFunctionPointerForName(%s) error"),
                                       lookup.name);
            }
            // Points at the literal in kLookups, so it stays valid without a copy. Rows before
            // this one may already be bound and those after it are not, so the table must not be
            // used.
            mMissingEntry = lookup.name;
            return kBindingFailed;
        }
        // The offset counts bytes, hence the step through char*. The write relies on function and
        // data pointers having the same size.
        auto* slot = reinterpret_cast<void**>(reinterpret_cast<char*>(&mEntries) + lookup.slot);
        *slot = entry;
    }
    return 0;
}

OSStatus CIMMDLibrary::loadIMMDFunction()
{
    return loadIMMDFunctionForUnified();
}

OSStatus CIMMDLibrary::InitializeParamter(CPTKPDataManager* data, unsigned char,
                                          unsigned char ownLibrary, unsigned char, ImmdInfoParam*)
{
    // A repeated call starts over: the old reference is dropped before another bundle is loaded,
    // so the object holds one at most.
    if (mBundle != nullptr) {
        CFRelease(mBundle);
        mBundle = nullptr;
    }
    initIMMDFunction();
    mOwnLibrary = ownLibrary;
    // getPrinterMode reads mOwnLibrary, so the assignment above must come first.
    mPrinterMode = getPrinterMode();
    mUnifiedList = 1;
    // Cleared so that a name from an earlier attempt cannot appear in this one's failure text.
    mMissingEntry = nullptr;
    // The binder's own lines are detail for the log; the job's one error line says what failed.
    const bool loaded = loadIMMDLibrary(data) == 0;
    // A failed load does not return here. With mBundle null the first row, IMMDInit, is required
    // in both modes and fails, so the caller gets kBindingFailed instead of the loader's own
    // status.
    if (!loaded) {
        fputs("DEBUG: loadIMMDLibrary error\n", stderr);
        mBundle = nullptr;
    }
    OSStatus status = loadIMMDFunction();
    if (status != 0) {
        fputs("DEBUG: loadIMMDFunction error\n", stderr);
        // Without a data manager the failure is still reported through the status and the debug
        // lines.
        if (data != nullptr) {
            const std::string name = ownLibrary == 1 ? std::string("KQPPageS04")
                                                     : std::string("KQPPageDrvC") + std::to_string(3);
            const std::string which =
                ownLibrary == 1 ? "the rendering library " + name
                                : "the alternative rendering back end " + name +
                                      " (\"CommandType\" 5)";
            // The load result is tested first, because after a failed load mMissingEntry holds
            // IMMDInit and would wrongly blame the library's contents. With ownLibrary 1 and no
            // framework the text reads "the rendering library KQPPageS04 is not installed"; other
            // load failures give the same words.
            data->SetFailureReason(
                !loaded ? which + " is not installed"
                        : which + " lacks the entry point " +
                              (mMissingEntry != nullptr ? mMissingEntry : "IMMDGetPageInfo"));
        }
    }
    // A 0 means that every entry required in this mode is bound; optional slots may still be null.
    return status;
}

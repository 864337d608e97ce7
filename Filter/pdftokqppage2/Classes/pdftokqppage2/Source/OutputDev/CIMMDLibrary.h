// Binding of the rendering library: its bundle in the driver's library folder, loaded, and every
// IMMD entry point fetched by its exported name into a table. "CommandType" 5 binds the
// alternative back end instead (printer mode 2); every other value binds KQPPageS04 (mode 3).
// The library stays loaded until the binder is destroyed; the owner ends an open IMMD context
// before that, since every entry point dies with the unload.
#pragma once

#include "IMMDTypes.h"

#include <CoreFoundation/CoreFoundation.h>

// Only a pointer to this class appears below, so the forward declaration is enough here.
class CPTKPDataManager;

// One slot for each entry-point form a wrapper calls; empty until bound.
struct SIMMDEntryTable {
    // Init is the one entry that returns a context; each of the others takes that context and
    // returns a 16-bit result. The types must match the library's exported functions exactly:
    // entries are fetched by name as untyped pointers, so a wrong parameter list here still
    // compiles and fails only when called.
    IMMDContext (*Init)(JobInfo*, PageInfo*);
    uint16_t (*End)(IMMDContext);
    uint16_t (*NewPage)(IMMDPageMode, IMMDContext);
    uint16_t (*ClosePage)(IMMDContext);
    uint16_t (*DisposePage)(IMMDContext);
    uint16_t (*NextBand)(short, IMMDContext);
    uint16_t (*SelectSpace)(unsigned short, IMMDContext);
    // This form and GetPageInfo at the end of the table fill different structures, so the two
    // slots cannot stand in for each other.
    uint16_t (*GetPageInfoPlain)(IMMDReturnPageInfo*, IMMDContext);
    uint16_t (*GetPageResource)(int*, int*, IMMDContext);
    uint16_t (*SetReverseSide)(IMMDContext);
    uint16_t (*SetQuantization)(IMMDContext);
    uint16_t (*NewPath)(IMMDContext);
    uint16_t (*MoveTo)(int, int, IMMDContext);
    // The forms ending in 16 take short coordinates. A caller must check that values lie within
    // -32768 to 32767 first: 40000 passed as a short arrives as -25536.
    uint16_t (*MoveTo16)(short, short, IMMDContext);
    // The count is a short even in the wide form, so one call carries at most 32767 points and
    // longer chains have to be split.
    uint16_t (*LinesTo)(IMMDPoint*, short, IMMDContext);
    uint16_t (*LinesTo16)(IMMDPoint16*, short, IMMDContext);
    uint16_t (*Bezier3To)(IMMDPoint*, IMMDContext);
    uint16_t (*Bezier3To16)(IMMDPoint16*, IMMDContext);
    uint16_t (*GroupBezier3To)(IMMDPoint*, unsigned short, IMMDContext);
    uint16_t (*GroupBezier3To16)(IMMDPoint16*, unsigned short, IMMDContext);
    uint16_t (*ArcTo)(IMMDPoint*, IMMDContext);
    uint16_t (*ClosePath)(IMMDContext);
    uint16_t (*RectPath)(int, int, int, int, IMMDContext);
    uint16_t (*RoundRectPath)(int, int, int, int, int, int, IMMDContext);
    uint16_t (*EllipsePath)(IMMDPoint*, IMMDContext);
    uint16_t (*FanPath)(IMMDPoint*, IMMDContext);
    uint16_t (*BowPath)(IMMDPoint*, IMMDContext);
    uint16_t (*ScanLines)(IMMDXPoint*, int, short, IMMDContext);
    uint16_t (*ScanLines16)(IMMDXPoint16*, short, short, IMMDContext);
    uint16_t (*SealedPath)(IMMDContext);
    uint16_t (*SetLineWidth)(int, IMMDContext);
    uint16_t (*SetLineDash)(int*, unsigned short, int, IMMDContext);
    uint16_t (*SetLineCap)(unsigned short, IMMDContext);
    uint16_t (*SetLineJoin)(unsigned short, IMMDContext);
    uint16_t (*SetMiterLimit)(int, IMMDContext);
    uint16_t (*SetColor)(IMMDColor*, unsigned short, IMMDContext);
    uint16_t (*SetScreen)(IMMDImage*, unsigned char, IMMDContext);
    uint16_t (*SetBackground)(int, IMMDContext);
    uint16_t (*SetLogicalFunc)(unsigned short, IMMDContext);
    uint16_t (*SetLogicalFunc2)(unsigned short, IMMDContext);
    uint16_t (*PushGState)(IMMDContext);
    uint16_t (*PopGState)(IMMDContext);
    uint16_t (*ColorAttribute)(short, short, short, IMMDContext);
    uint16_t (*SetJpegCondition)(IMMDJpegCondition, IMMDContext);
    uint16_t (*SetMatrix)(IMMDMatrix*, IMMDContext);
    uint16_t (*SetTranslation)(int, int, IMMDContext);
    uint16_t (*SetScale)(float, IMMDContext);
    uint16_t (*Clip)(unsigned short, unsigned short, IMMDContext);
    uint16_t (*ClearClip)(IMMDContext);
    uint16_t (*PushClip)(IMMDContext);
    uint16_t (*PopClip)(IMMDContext);
    uint16_t (*Stroke)(IMMDContext);
    uint16_t (*Fill)(unsigned short, IMMDContext);
    uint16_t (*DotPaint)(int, int, IMMDContext);
    uint16_t (*PutImage)(IMMDImage*, int, int, int, int, IMMDContext);
    uint16_t (*PutImageMask)(IMMDImage*, int, int, unsigned short, IMMDContext);
    uint16_t (*SetImageTable)(unsigned short, IMMDColor*, void*, IMMDContext);
    uint16_t (*GradientFill)(IMMDPoint*, IMMDColor*, IMMDPoint*, IMMDColor*, int, IMMDContext);
    uint16_t (*SetImageCacheInfo)(unsigned short, IMMDContext);
    uint16_t (*SetImageCache)(unsigned short, short, short, unsigned short, unsigned char*,
                              unsigned short, IMMDContext);
    uint16_t (*PutImageCache)(int, int, unsigned short, IMMDContext);
    uint16_t (*ClearImageCache)(unsigned short, IMMDContext);
    uint16_t (*ClearImageCacheAll)(IMMDContext);
    uint16_t (*AlphaBlend)(unsigned char, IMMDContext);
    uint16_t (*SetConstAlphaBlend)(int, IMMDContext);
    uint16_t (*SetAlphaBlendTable)(IMMDColorMask*, int, unsigned short, IMMDContext);
    uint16_t (*SetBandLayer)(IMMDImage*, IMMDColor*, unsigned char, unsigned char, IMMDContext);
    // Here the context is not the last argument: two ints follow it. A wrapper that appends the
    // context to its arguments cannot be used for this entry.
    uint16_t (*SetBandLayerEx)(IMMDImage*, IMMDColor*, unsigned short, unsigned char, IMMDContext,
                               int, int);
    uint16_t (*ColorAttributeEx)(short, short, short, short, IMMDContext);
    uint16_t (*GetPageInfo)(IMMDReturnColorPageInfo*, IMMDContext);
};

class CIMMDLibrary {
public:
    // The failure code that InitializeParamter reports when the library cannot be bound.
    static constexpr OSStatus kBindingFailed = -2802;

    CIMMDLibrary() = default;
    // Unloads the library when one is held.
    virtual ~CIMMDLibrary();
    // A copy would hold the same bundle, and both destructors would then unload it.
    CIMMDLibrary(const CIMMDLibrary&) = delete;
    CIMMDLibrary& operator=(const CIMMDLibrary&) = delete;

    virtual uint32_t getPrinterMode() const;
    // The result is untyped and has to be cast to the matching slot type. Being const, this lookup
    // cannot record the failing name in mMissingEntry; that is left to its callers.
    virtual void* getFunctionPointerForName(CFStringRef name) const;
    virtual void initIMMDFunction();
    virtual OSStatus loadIMMDLibrary(CPTKPDataManager* data);
    virtual OSStatus loadIMMDFunction();
    virtual OSStatus loadIMMDFunctionForUnified();
    virtual void* getIMMDSetBandLayerExProc() const;
    // Binds the library: 0 or -2802. Only the own-library flag changes what is bound.
    virtual OSStatus InitializeParamter(CPTKPDataManager* data, unsigned char, unsigned char ownLibrary,
                                        unsigned char, ImmdInfoParam* info);

    // The reference points into this object. Neither it nor a function pointer copied from it may
    // be used after the binder is gone.
    const SIMMDEntryTable& GetEntries() const { return mEntries; }

protected:
    // Value initialisation makes every slot null, so an unbound entry can be told from a bound
    // one.
    SIMMDEntryTable mEntries{};
    // Starts at 0, which is neither of the two printer modes, 2 and 3, until a back end has been
    // chosen.
    uint32_t mPrinterMode = 0;
    uint8_t mOwnLibrary = 1;
    uint8_t mUnifiedList = 0;
    // Null means no library is held and there is nothing to unload.
    CFBundleRef mBundle = nullptr;
    // A plain pointer without ownership: the name must outlive the binder, as a string literal
    // does.
    const char* mMissingEntry = nullptr;  // the name whose lookup ended the binding
};

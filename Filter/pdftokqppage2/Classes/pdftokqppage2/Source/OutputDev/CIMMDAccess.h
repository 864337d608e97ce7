// One member per bound IMMD entry point, with the entry's arguments (the context word last) and
// its result unchanged. With a debug manager present every call goes through the tracer, which
// changes neither arguments nor results. Four wrappers cover entries a library may lack.
#pragma once

#include "CIMMDLibrary.h"
#include "CIMMDLog.h"

// The bound table comes from CIMMDLibrary and the tracer from CIMMDLog, so a wrapper needs no
// lookup: it tests mTrace and calls a pointer in mEntries. Wrappers for required entries do not
// test their slot for null, so InitializeParamter must have returned 0 before they are used. A
// failed binding can leave some slots filled and the rest empty.
class CIMMDAccess : public CIMMDLibrary, public CIMMDLog {
public:
    CIMMDAccess() = default;
    // The base destructor unloads the framework, so an entry pointer copied out of mEntries must
    // not outlive this object.
    ~CIMMDAccess() override = default;

    // Being an override, it also sets the trace flags when the caller holds the object as a
    // CIMMDLibrary. It may be called again, which rebinds the table and reads the debug manager
    // anew.
    OSStatus InitializeParamter(CPTKPDataManager* data, unsigned char a, unsigned char ownLibrary,
                                unsigned char b, ImmdInfoParam* info) override;

    // Written by hand because the result is a context and not the uint16_t that the macro below
    // returns. Later calls take this context as an argument.
    virtual IMMDContext IMMD_Init(JobInfo* job, PageInfo* page);

// Name serves three times: pasted into the method name, turned into the traced text, and used to
// pick the slot, so it must equal the member's name in the table. Params and Args keep their
// parentheses so that their commas do not split the macro arguments. For example, (MoveTo, (int x,
// int y, IMMDContext c), (x, y, c)) makes IMMD_MoveTo, which calls mEntries.MoveTo(x, y, c), or
// IMMDLog_Call("IMMDMoveTo", mEntries.MoveTo, x, y, c) when tracing.
#define KV_IMMD_WRAPPER(Name, Params, Args)                                  \
    virtual uint16_t IMMD_##Name Params                                      \
    {                                                                        \
        return mTrace != 0 ? IMMDLog_Call("IMMD" #Name, mEntries.Name, KV_UNPAREN Args) \
                           : mEntries.Name(KV_UNPAREN Args);                 \
    }
// Strips the parentheses around Args: KV_UNPAREN (x, y, c) becomes x, y, c. It may follow the
// macro that uses it, since macros are expanded where they are used, not where they are defined.
#define KV_UNPAREN(...) __VA_ARGS__

    // A new entry needs a table member, a row in kLookups and a wrapper that uses the same member
    // name. Without the row the slot stays null and the wrapper would call through it.
    KV_IMMD_WRAPPER(End, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(NewPage, (IMMDPageMode mode, IMMDContext c), (mode, c))
    KV_IMMD_WRAPPER(ClosePage, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(DisposePage, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(NextBand, (short count, IMMDContext c), (count, c))
    KV_IMMD_WRAPPER(SelectSpace, (unsigned short space, IMMDContext c), (space, c))
    virtual uint16_t IMMD_GetPageInfo(IMMDReturnColorPageInfo* info, IMMDContext c)
    {
        // The type of info picks the overload at compile time, so a bare nullptr would be
        // ambiguous. This slot is filled in both printer modes, by the last row of kLookups.
        return mTrace != 0 ? IMMDLog_Call("IMMDGetPageInfo", mEntries.GetPageInfo, info, c)
                           : mEntries.GetPageInfo(info, c);
    }
    // The slot for the plain record is looked up in printer mode 3 alone. In mode 2 it stays null,
    // so this overload must not be called there.
    virtual uint16_t IMMD_GetPageInfo(IMMDReturnPageInfo* info, IMMDContext c)
    {
        // The slot name differs from the method name, which the macro cannot express. Both
        // overloads trace as IMMDGetPageInfo, and both slots are looked up under that one exported
        // name.
        return mTrace != 0 ? IMMDLog_Call("IMMDGetPageInfo", mEntries.GetPageInfoPlain, info, c)
                           : mEntries.GetPageInfoPlain(info, c);
    }
    KV_IMMD_WRAPPER(GetPageResource, (int* width, int* height, IMMDContext c), (width, height, c))
    KV_IMMD_WRAPPER(SetReverseSide, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(SetQuantization, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(NewPath, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(MoveTo, (int x, int y, IMMDContext c), (x, y, c))
    KV_IMMD_WRAPPER(MoveTo16, (short x, short y, IMMDContext c), (x, y, c))
    KV_IMMD_WRAPPER(LinesTo, (IMMDPoint* points, short count, IMMDContext c), (points, count, c))
    KV_IMMD_WRAPPER(LinesTo16, (IMMDPoint16* points, short count, IMMDContext c), (points, count, c))
    KV_IMMD_WRAPPER(Bezier3To, (IMMDPoint* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(Bezier3To16, (IMMDPoint16* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(GroupBezier3To, (IMMDPoint* points, unsigned short count, IMMDContext c),
                    (points, count, c))
    KV_IMMD_WRAPPER(GroupBezier3To16, (IMMDPoint16* points, unsigned short count, IMMDContext c),
                    (points, count, c))
    KV_IMMD_WRAPPER(ArcTo, (IMMDPoint* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(ClosePath, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(RectPath, (int x, int y, int width, int height, IMMDContext c),
                    (x, y, width, height, c))
    KV_IMMD_WRAPPER(RoundRectPath,
                    (int x, int y, int width, int height, int rx, int ry, IMMDContext c),
                    (x, y, width, height, rx, ry, c))
    KV_IMMD_WRAPPER(EllipsePath, (IMMDPoint* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(FanPath, (IMMDPoint* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(BowPath, (IMMDPoint* points, IMMDContext c), (points, c))
    KV_IMMD_WRAPPER(ScanLines, (IMMDXPoint* spans, int y, short count, IMMDContext c),
                    (spans, y, count, c))
    KV_IMMD_WRAPPER(ScanLines16, (IMMDXPoint16* spans, short y, short count, IMMDContext c),
                    (spans, y, count, c))
    KV_IMMD_WRAPPER(SealedPath, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(SetLineWidth, (int width, IMMDContext c), (width, c))
    KV_IMMD_WRAPPER(SetLineDash, (int* lengths, unsigned short count, int offset, IMMDContext c),
                    (lengths, count, offset, c))
    KV_IMMD_WRAPPER(SetLineCap, (unsigned short cap, IMMDContext c), (cap, c))
    KV_IMMD_WRAPPER(SetLineJoin, (unsigned short join, IMMDContext c), (join, c))
    KV_IMMD_WRAPPER(SetMiterLimit, (int limit, IMMDContext c), (limit, c))
    KV_IMMD_WRAPPER(SetColor, (IMMDColor* colour, unsigned short slot, IMMDContext c),
                    (colour, slot, c))
    KV_IMMD_WRAPPER(SetScreen, (IMMDImage* tile, unsigned char mode, IMMDContext c),
                    (tile, mode, c))
    virtual uint16_t IMMD_SetBackground(unsigned char mode, IMMDContext c)
    {
        // The cast widens mode for the tracer; values 0 to 255 all fit an int, so nothing is lost.
        return mTrace != 0 ? IMMDLog_Call("IMMDSetBackground", mEntries.SetBackground, int(mode), c)
                           : mEntries.SetBackground(mode, c);
    }
    KV_IMMD_WRAPPER(SetLogicalFunc, (unsigned short rop, IMMDContext c), (rop, c))
    KV_IMMD_WRAPPER(SetLogicalFunc2, (unsigned short rop, IMMDContext c), (rop, c))
    KV_IMMD_WRAPPER(PushGState, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(PopGState, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(ColorAttribute, (short image, short graphics, short text, IMMDContext c),
                    (image, graphics, text, c))
    KV_IMMD_WRAPPER(SetJpegCondition, (IMMDJpegCondition condition, IMMDContext c),
                    (condition, c))
    KV_IMMD_WRAPPER(SetMatrix, (IMMDMatrix* matrix, IMMDContext c), (matrix, c))
    KV_IMMD_WRAPPER(SetTranslation, (int tx, int ty, IMMDContext c), (tx, ty, c))
    KV_IMMD_WRAPPER(SetScale, (float scale, IMMDContext c), (scale, c))
    KV_IMMD_WRAPPER(Clip, (unsigned short rule, unsigned short kind, IMMDContext c),
                    (rule, kind, c))
    virtual uint16_t IMMD_ClearClip(IMMDContext c);
    // The three clip members are defined out of line because they call NoteClip before the traced
    // entry, a step the macro has no room for.
    virtual uint16_t IMMD_PushClip(IMMDContext c);
    virtual uint16_t IMMD_PopClip(IMMDContext c);
    KV_IMMD_WRAPPER(Stroke, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(Fill, (unsigned short rule, IMMDContext c), (rule, c))
    KV_IMMD_WRAPPER(DotPaint, (int x, int y, IMMDContext c), (x, y, c))
    KV_IMMD_WRAPPER(PutImage, (IMMDImage* image, int x, int y, int width, int height, IMMDContext c),
                    (image, x, y, width, height, c))
    KV_IMMD_WRAPPER(PutImageMask, (IMMDImage* mask, int x, int y, unsigned short flag, IMMDContext c),
                    (mask, x, y, flag, c))
    virtual uint16_t IMMD_SetImageTable(short count, IMMDColor* table, unsigned int* indexes,
                                        IMMDContext c)
    {
        // Both branches turn the signed count into an unsigned short, so -1 would reach the entry
        // as 65535; callers must pass a count that is not negative. The traced name is
        // IMMDImageTable, while the exported entry is IMMDSetImageTable, which matters when
        // searching a log.
        return mTrace != 0 ? IMMDLog_Call("IMMDImageTable", mEntries.SetImageTable,
                                          static_cast<unsigned short>(count), table,
                                          static_cast<void*>(indexes), c)
                           : mEntries.SetImageTable(static_cast<unsigned short>(count), table,
                                                    indexes, c);
    }
    KV_IMMD_WRAPPER(GradientFill,
                    (IMMDPoint* from, IMMDColor* fromColour, IMMDPoint* to, IMMDColor* toColour,
                     int mode, IMMDContext c),
                    (from, fromColour, to, toColour, mode, c))
    KV_IMMD_WRAPPER(SetImageCacheInfo, (unsigned short slots, IMMDContext c), (slots, c))
    KV_IMMD_WRAPPER(SetImageCache,
                    (unsigned short unused, short width, short height, unsigned short bytes,
                     unsigned char* bits, unsigned short id, IMMDContext c),
                    (unused, width, height, bytes, bits, id, c))
    KV_IMMD_WRAPPER(PutImageCache, (int x, int y, unsigned short id, IMMDContext c), (x, y, id, c))
    KV_IMMD_WRAPPER(ClearImageCache, (unsigned short id, IMMDContext c), (id, c))
    KV_IMMD_WRAPPER(ClearImageCacheAll, (IMMDContext c), (c))
    KV_IMMD_WRAPPER(AlphaBlend, (unsigned char mode, IMMDContext c), (mode, c))
    KV_IMMD_WRAPPER(SetConstAlphaBlend, (int alpha, IMMDContext c), (alpha, c))
    virtual uint16_t IMMD_SetAlphaBlendTable(IMMDColorMask* ranges, unsigned char alpha,
                                             unsigned short target, IMMDContext c)
    {
        // Alpha is widened for the tracer in the same way as the mode of IMMD_SetBackground; the
        // direct call passes it as it is.
        return mTrace != 0 ? IMMDLog_Call("IMMDSetAlphaBlendTable", mEntries.SetAlphaBlendTable,
                                          ranges, int(alpha), target, c)
                           : mEntries.SetAlphaBlendTable(ranges, alpha, target, c);
    }

#undef KV_IMMD_WRAPPER
#undef KV_UNPAREN

    // Optional entries: an empty slot answers without calling anything.
    virtual uint16_t IMMD_SetBandLayer(IMMDImage* image, IMMDColor* colours, unsigned char mode,
                                       unsigned char threshold, IMMDContext c);
    // Gives the same call and the same traced name as IMMD_SetScreen(image, mode, c), so a log
    // cannot tell the two apart.
    virtual uint16_t IMMD_SetTintBlock(IMMDImage* image, int x, int y, unsigned char mode,
                                       IMMDContext c);
    // The context is not the last argument here: a and b follow it. Since an empty slot answers 0,
    // use getIMMDSetBandLayerExProc to learn whether the entry was bound.
    virtual uint16_t IMMD_SetBandLayerEx(IMMDImage* image, IMMDColor* colours, unsigned short mode,
                                         unsigned char threshold, IMMDContext c, int a, int b);
    // Takes a fourth value, lineArt, beyond those of IMMD_ColorAttribute. The entry is not looked
    // up in printer mode 2, so there the answer is kIMMDNoEntry.
    virtual uint16_t IMMD_ColorAttributeEx(short image, short graphics, short text, short lineArt,
                                           IMMDContext c);

    bool IsTracing() const { return mTrace != 0; }

protected:
    // Stays 0 until InitializeParamter runs. It is set there together with the access and return
    // log modes, and the three should be kept in step.
    uint8_t mTrace = 0;
};

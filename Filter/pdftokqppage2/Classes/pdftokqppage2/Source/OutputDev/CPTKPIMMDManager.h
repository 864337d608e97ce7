// The filter's one door to the rendering library. OnInitialize binds the library for the job;
// each copy opens an IMMD context with Init (job and page records from the job's settings) and
// closes it with End. Every facade operation passes the open context last and turns any non-zero
// library result into -50; calling one with no open context is a caller error.
#pragma once

#include "CIMMDAccess.h"

class COutputDev;
class CPTKPDataManager;
class CPTKPKQPPLibManager;
class CPTKPProxyManager;

class CPTKPIMMDManager : public CIMMDAccess {
public:
    CPTKPIMMDManager() = default;
    // Ends an open context before the library is unloaded.
    ~CPTKPIMMDManager() override;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* data, CPTKPProxyManager* proxy,
                                        CPTKPKQPPLibManager* encoder, COutputDev* device);
    // -108 for a null device; takes effect at the next Init.
    [[nodiscard]] OSStatus SetOutputDev(COutputDev* device);
    COutputDev* GetOutputDev() const { return mOutputDev; }
    [[nodiscard]] OSStatus Init(IMMDOutputProc callback);
    OSStatus End();
    IMMDContext GetContext() const { return mContext; }
    // A further context of width x height dots, for offscreen windows: its bands go to callback
    // with the context word pointing at cell. The job's settings as for Init otherwise.
    [[nodiscard]] OSStatus InitContext(IMMDOutputProc callback, COutputDev** cell, int32_t width,
                                       int32_t height, IMMDContext* context);
    // Makes context the one every facade operation draws into; answers the one it replaces.
    IMMDContext SwapContext(IMMDContext context)
    {
        const IMMDContext replaced = mContext;
        mContext = context;
        return replaced;
    }
    // Ends a context made by InitContext.
    void EndContext(IMMDContext context)
    {
        if (context != 0) {
            (void)IMMD_End(context);
        }
    }

    [[nodiscard]] OSStatus GetJobInfo(IMMDOutputProc callback, JobInfo* out);
    [[nodiscard]] OSStatus GetIMMDContext(unsigned long* word);
    [[nodiscard]] OSStatus GetIMMDPrintMode(uint32_t* mode);
    [[nodiscard]] OSStatus GetCapabilities(unsigned int* flags);
    [[nodiscard]] OSStatus GetKQPPageS04Capabilities(unsigned int* flags);
    [[nodiscard]] OSStatus GetPageInfo(PageInfo* out);
    // Both records IMMD_Init takes; fails when the library has no entry for it.
    [[nodiscard]] OSStatus GetInitRecords(IMMDOutputProc callback, JobInfo* job, PageInfo* page);

    OSStatus NewPage(IMMDPageMode mode) { return Check(IMMD_NewPage(mode, mContext)); }
    OSStatus SetQuantization() { return Check(IMMD_SetQuantization(mContext)); }
    OSStatus SelectSpace(unsigned short space) { return Check(IMMD_SelectSpace(space, mContext)); }
    OSStatus SetReverseSide() { return Check(IMMD_SetReverseSide(mContext)); }
    OSStatus GetPageInfo(IMMDReturnColorPageInfo* info)
    {
        return Check(IMMD_GetPageInfo(info, mContext));
    }
    OSStatus ColorAttributeEx(short image, short graphics, short text, short lineArt)
    {
        return Check(IMMD_ColorAttributeEx(image, graphics, text, lineArt, mContext));
    }
    OSStatus ClosePage() { return Check(IMMD_ClosePage(mContext)); }
    OSStatus DisposePage() { return Check(IMMD_DisposePage(mContext)); }
    OSStatus SetImageCacheInfo(unsigned short slots)
    {
        return Check(IMMD_SetImageCacheInfo(slots, mContext));
    }
    OSStatus SetBandLayer(IMMDImage* image, IMMDColor* colours, unsigned char mode,
                          unsigned char threshold)
    {
        return Check(IMMD_SetBandLayer(image, colours, mode, threshold, mContext));
    }
    OSStatus SetBandLayerEx(IMMDImage* image, IMMDColor* colours, unsigned short mode,
                            unsigned char threshold, int a, int b)
    {
        return Check(IMMD_SetBandLayerEx(image, colours, mode, threshold, mContext, a, b));
    }
    OSStatus SetJpegCondition(IMMDJpegCondition condition)
    {
        return Check(IMMD_SetJpegCondition(condition, mContext));
    }
    OSStatus SetMatrix(IMMDMatrix* matrix) { return Check(IMMD_SetMatrix(matrix, mContext)); }
    OSStatus NewPath() { return Check(IMMD_NewPath(mContext)); }
    OSStatus MoveTo(int x, int y) { return Check(IMMD_MoveTo(x, y, mContext)); }
    OSStatus LinesTo(IMMDPoint* points, short count)
    {
        return Check(IMMD_LinesTo(points, count, mContext));
    }
    OSStatus Bezier3To(IMMDPoint* points) { return Check(IMMD_Bezier3To(points, mContext)); }
    OSStatus ClosePath() { return Check(IMMD_ClosePath(mContext)); }
    OSStatus RectPath(int x, int y, int width, int height)
    {
        return Check(IMMD_RectPath(x, y, width, height, mContext));
    }
    OSStatus Fill(unsigned short rule) { return Check(IMMD_Fill(rule, mContext)); }
    OSStatus Stroke() { return Check(IMMD_Stroke(mContext)); }
    OSStatus Clip(unsigned short rule, unsigned short kind)
    {
        return Check(IMMD_Clip(rule, kind, mContext));
    }
    OSStatus ClearClip() { return Check(IMMD_ClearClip(mContext)); }
    OSStatus PushClip() { return Check(IMMD_PushClip(mContext)); }
    OSStatus PopClip() { return Check(IMMD_PopClip(mContext)); }
    OSStatus SetLineWidth(int width) { return Check(IMMD_SetLineWidth(width, mContext)); }
    OSStatus SetLineCap(unsigned short cap) { return Check(IMMD_SetLineCap(cap, mContext)); }
    OSStatus SetLineJoin(unsigned short join) { return Check(IMMD_SetLineJoin(join, mContext)); }
    OSStatus SetMiterLimit(int limit) { return Check(IMMD_SetMiterLimit(limit, mContext)); }
    OSStatus SetLineDash(int* lengths, unsigned short count, int offset)
    {
        return Check(IMMD_SetLineDash(lengths, count, offset, mContext));
    }
    OSStatus SetColor(IMMDColor* colour, unsigned short slot)
    {
        return Check(IMMD_SetColor(colour, slot, mContext));
    }
    OSStatus SetLogicalFunc(unsigned short rop) { return Check(IMMD_SetLogicalFunc(rop, mContext)); }
    OSStatus SetScreen(IMMDImage* tile, unsigned char mode)
    {
        return Check(IMMD_SetScreen(tile, mode, mContext));
    }
    OSStatus SetTintBlock(IMMDImage* image, int x, int y, unsigned char mode)
    {
        return Check(IMMD_SetTintBlock(image, x, y, mode, mContext));
    }
    OSStatus AlphaBlend(unsigned char mode) { return Check(IMMD_AlphaBlend(mode, mContext)); }
    OSStatus SetConstAlphaBlend(int alpha) { return Check(IMMD_SetConstAlphaBlend(alpha, mContext)); }
    OSStatus SetAlphaBlendTable(IMMDColorMask* ranges, unsigned char alpha, unsigned short target)
    {
        return Check(IMMD_SetAlphaBlendTable(ranges, alpha, target, mContext));
    }
    OSStatus PutImage(IMMDImage* image, int x, int y, int width, int height)
    {
        return Check(IMMD_PutImage(image, x, y, width, height, mContext));
    }
    OSStatus PutImageMask(IMMDImage* mask, int x, int y, unsigned short flag)
    {
        return Check(IMMD_PutImageMask(mask, x, y, flag, mContext));
    }
    OSStatus SetImageCache(unsigned short unused, short width, short height, unsigned short bytes,
                           unsigned char* bits, unsigned short id)
    {
        return Check(IMMD_SetImageCache(unused, width, height, bytes, bits, id, mContext));
    }
    OSStatus PutImageCache(int x, int y, unsigned short id)
    {
        return Check(IMMD_PutImageCache(x, y, id, mContext));
    }

private:
    static OSStatus Check(uint16_t result) { return result == 0 ? 0 : -50; }
    OSStatus InitializeIMMD();

    CPTKPDataManager* mDataManager = nullptr;
    COutputDev* mOutputDev = nullptr;
    COutputDev* mContextCell = nullptr;  // the band callback's context word points here
    IMMDContext mContext = 0;
};

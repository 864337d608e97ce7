/*
 * Adds the trace switch to the binding done by the base class, then forwards calls through the
 * bound entry table, straight when mTrace is 0 and through IMMDLog_Call otherwise.
 * InitializeParamter has to succeed first, because it fills mEntries and settles mTrace. The clip
 * calls also report to NoteClip while tracing, and the entries that a library may lack are tested
 * for an empty slot before use.
 */
#include "CIMMDAccess.h"

#include "CPTKPDataManager.h"

OSStatus CIMMDAccess::InitializeParamter(CPTKPDataManager* data, unsigned char a,
                                         unsigned char ownLibrary, unsigned char b,
                                         ImmdInfoParam* info)
{
    OSStatus status = CIMMDLibrary::InitializeParamter(data, a, ownLibrary, b, info);
    // Sampled once: a debug manager that appears later changes nothing until the next
    // InitializeParamter. The flags are set even when the binding failed.
    mTrace = data != nullptr && data->GetDebugManager() != nullptr ? 1 : 0;
    setAccessLogMode(mTrace);
    setReturnLogMode(mTrace);
    return status;
}

IMMDContext CIMMDAccess::IMMD_Init(JobInfo* job, PageInfo* page)
{
    const IMMDContext context = mEntries.Init(job, page);
    if (mTrace != 0) {
        std::snprintf(mText, sizeof mText, "<++ %s() %s = %ld\n\n", "IMMDInit", "JobID",
                      long(context));
    }
    return context;
}

uint16_t CIMMDAccess::IMMD_ClearClip(IMMDContext c)
{
    if (mTrace == 0) {
        return mEntries.ClearClip(c);
    }
    // Clearing notes 0, a push +1 and a pop -1, each before the entry runs, so the note does not
    // depend on the entry's result.
    NoteClip(0);
    return IMMDLog_Call("IMMDClearClip", mEntries.ClearClip, c);
}

uint16_t CIMMDAccess::IMMD_PushClip(IMMDContext c)
{
    if (mTrace == 0) {
        return mEntries.PushClip(c);
    }
    NoteClip(+1);
    return IMMDLog_Call("IMMDPushClip", mEntries.PushClip, c);
}

uint16_t CIMMDAccess::IMMD_PopClip(IMMDContext c)
{
    if (mTrace == 0) {
        return mEntries.PopClip(c);
    }
    NoteClip(-1);
    return IMMDLog_Call("IMMDPopClip", mEntries.PopClip, c);
}

uint16_t CIMMDAccess::IMMD_SetBandLayer(IMMDImage* image, IMMDColor* colours, unsigned char mode,
                                        unsigned char threshold, IMMDContext c)
{
    // This entry is looked up in printer mode 3 alone, so in mode 2 the slot is empty and the
    // answer is 0.
    if (mEntries.SetBandLayer == nullptr) {
        return 0;
    }
    return mTrace != 0 ? IMMDLog_Call("IMMDSetBandLayer", mEntries.SetBandLayer, image, colours,
                                      mode, threshold, c)
                       : mEntries.SetBandLayer(image, colours, mode, threshold, c);
}

// No tint-block entry is bound: the image becomes the fill pattern and the position is dropped.
uint16_t CIMMDAccess::IMMD_SetTintBlock(IMMDImage* image, int, int, unsigned char mode,
                                        IMMDContext c)
{
    // SetScreen is a required entry in both printer modes, so its slot is not tested here.
    return mTrace != 0 ? IMMDLog_Call("IMMDSetScreen", mEntries.SetScreen, image, mode, c)
                       : mEntries.SetScreen(image, mode, c);
}

uint16_t CIMMDAccess::IMMD_SetBandLayerEx(IMMDImage* image, IMMDColor* colours,
                                          unsigned short mode, unsigned char threshold,
                                          IMMDContext c, int a, int b)
{
    if (mEntries.SetBandLayerEx == nullptr) {
        return 0;
    }
    return mTrace != 0 ? IMMDLog_Call("IMMDSetBandLayerEx", mEntries.SetBandLayerEx, image,
                                      colours, mode, threshold, c, a, b)
                       : mEntries.SetBandLayerEx(image, colours, mode, threshold, c, a, b);
}

uint16_t CIMMDAccess::IMMD_ColorAttributeEx(short image, short graphics, short text,
                                            short lineArt, IMMDContext c)
{
    // An empty slot answers kIMMDNoEntry here, where the two band layer calls answer 0.
    if (mEntries.ColorAttributeEx == nullptr) {
        return kIMMDNoEntry;
    }
    return mTrace != 0 ? IMMDLog_Call("IMMDColorAttributeEx", mEntries.ColorAttributeEx, image,
                                      graphics, text, lineArt, c)
                       : mEntries.ColorAttributeEx(image, graphics, text, lineArt, c);
}

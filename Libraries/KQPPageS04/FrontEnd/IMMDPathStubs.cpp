// Paths, fills and clips answer "not supported" until their code lands; the few internal clip
// and path operations the page life cycle calls are empty placeholders here. This file goes
// away as a whole when the path, fill and clip code replaces it.
#include "KQPPageS04/IMMDDevice.h"

extern "C" {
// The entry points in this block look at neither their arguments nor the context, so a null
// pointer or a bad context also gets kIMMDNotSupported rather than kIMMDBadArgument.
unsigned short IMMDNewPath(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDMoveTo(int, int, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDMoveTo16(short, short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDLinesTo(IMMDPoint*, short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDLinesTo16(IMMDPoint16*, short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDBezier3To(IMMDPoint*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDBezier3To16(IMMDPoint16*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDGroupBezier3To(IMMDPoint*, unsigned short, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDGroupBezier3To16(IMMDPoint16*, unsigned short, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDClosePath(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDScanLines(IMMDXPoint*, int, short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDScanLines16(IMMDXPoint16*, short, short, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDRectPath(int, int, int, int, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDRoundRectPath(int, int, int, int, int, int, unsigned long)
{
    return kIMMDNotSupported;
}
unsigned short IMMDArcTo(IMMDPoint*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDEllipsePath(IMMDPoint*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDFanPath(IMMDPoint*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDBowPath(IMMDPoint*, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDFill(unsigned short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDDotPaint(int, int, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDClip(unsigned short, unsigned short, unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDClearClip(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDPushClip(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDPopClip(unsigned long) { return kIMMDNotSupported; }
unsigned short IMMDVoidPushClip(unsigned long) { return kIMMDNotSupported; }
}

// Placeholders of the clip and path internals.
uint16_t RectClip(gstate*, device*) { return 0; }
// The 0 matters: IMMDNextBand goes on to RectClip and reports success because of it.
uint16_t DefaultClip(device*) { return 0; }
void DisposeDefaultClip(gglobal*) {}
// DisposeGState calls this for pushed copies too, whose clip was copied byte by byte. Since
// nothing is released here, a shared clip cannot be freed twice.
void gReleaseClip(GClip*) {}
// Writes *stack in both cases, so after a failure the caller holds null. IMMDNewPage then gives up
// the page.
uint16_t newCClip(_CClip** stack)
{
    *stack = static_cast<_CClip*>(IMMDMem_Alloc(sizeof(_CClip), 1));
    return *stack != nullptr ? 0 : kIMMDNoMemory;
}
void deleteCClip(_CClip* stack) { IMMDMem_Free(stack); }
void InitCClip(_CClip*) {}
// Null makes IMMDPopGState keep the clip saved in the uncovered state.
GClip* CClip_back(_CClip*) { return nullptr; }
// IMMDNewPage takes null as out of memory, so even this placeholder must return a real block.
// gFreePath gives it back.
GPath* gInitPath()
{
    return static_cast<GPath*>(IMMDMem_Alloc(16, 1));
}
void gFreePath(GPath* path) { IMMDMem_Free(path); }
// Returns 1 when a lies outside b, 0 when it lies wholly inside and 2 when it is cut. Edges are
// inclusive: against 0 to 99 both ways, a box from 10 to 20 gives 0, from 90 to 120 gives 2 and
// from 100 to 120 gives 1.
int32_t gIsVisible(GBox a, GBox b)
{
    if (a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom) return 1;
    return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom ? 0 : 2;
}
GDVisibility dIsVisible(GDBox a, GDBox b, uint8_t rectangular)
{
    if (a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom) return 1;
    const bool inside = a.left >= b.left && a.right <= b.right && a.top >= b.top &&
                        a.bottom <= b.bottom;
    // Being inside the box proves full visibility just for a rectangular clip; for another shape
    // the answer stays 2, so the caller still has to clip.
    return inside && rectangular != 0 ? 0 : 2;
}

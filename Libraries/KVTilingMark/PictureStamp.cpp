// Picture stamps and the camouflage list lookup. The platform layer decodes no picture files
// yet (no images in its graphics contexts), so a picture stamp reports its picture unreadable.
#include "MarkText.h"

#include <cstdio>

int32_t drawStampImage(CGContextRef /*ctx*/, _TilingSecurityInfo* info)
{
    switch (info->markKind) {
    case 4:
    case 5:
    case 6:
        return -100;
    default:
        return 0;  // other kinds draw nothing
    }
}

// Attribute names of attributed strings that text lines read.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CTFont.h>

CG_EXTERN_C_BEGIN

CT_EXPORT const CFStringRef kCTFontAttributeName;             // CTFontRef
CT_EXPORT const CFStringRef kCTForegroundColorAttributeName;  // kept, not read
CT_EXPORT const CFStringRef kCTLigatureAttributeName;         // kept, not read
CT_EXPORT const CFStringRef kCTUnderlineStyleAttributeName;   // kept, not read

CG_EXTERN_C_END

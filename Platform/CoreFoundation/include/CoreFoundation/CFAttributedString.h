/* Attributed strings: a string with attribute dictionaries over ranges of it (enough for laying
 * out one line of text). */
#ifndef KV_CF_ATTRIBUTED_STRING_H
#define KV_CF_ATTRIBUTED_STRING_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>

/* Declares the C interface for text whose character ranges carry dictionaries of attributes. A
   string is either created whole with one dictionary or created mutable and then filled and styled
   range by range. Lookups take one location and can also report the run around it, so a caller can
   walk the text by jumping from the end of one run to the next. */
KVCF_EXTERN_C_BEGIN

typedef const struct __CFAttributedString* CFAttributedStringRef;
typedef struct __CFAttributedString* CFMutableAttributedStringRef;

KVCF_EXPORT CFTypeID CFAttributedStringGetTypeID(void);
/* One dictionary is given for the whole string; styling parts of it needs the mutable form. */
KVCF_EXPORT CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef alloc, CFStringRef str,
                                                           CFDictionaryRef attributes);
KVCF_EXPORT CFAttributedStringRef CFAttributedStringCreateCopy(CFAllocatorRef alloc,
                                                               CFAttributedStringRef aStr);
KVCF_EXPORT CFMutableAttributedStringRef CFAttributedStringCreateMutable(CFAllocatorRef alloc,
                                                                         CFIndex maxLength);
/* A Get call, so the caller must not release the string. */
KVCF_EXPORT CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr);
KVCF_EXPORT CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr);
/* The attributes at loc (not retained) and the run they cover. */
KVCF_EXPORT CFDictionaryRef CFAttributedStringGetAttributes(CFAttributedStringRef aStr, CFIndex loc,
                                                            CFRange* effectiveRange);
KVCF_EXPORT CFTypeRef CFAttributedStringGetAttribute(CFAttributedStringRef aStr, CFIndex loc,
                                                     CFStringRef attrName, CFRange* effectiveRange);
/* The replacement may differ in length from the range, so locations after it that were worked out
   earlier can shift. */
KVCF_EXPORT void CFAttributedStringReplaceString(CFMutableAttributedStringRef aStr, CFRange range,
                                                 CFStringRef replacement);
/* The last argument chooses between dropping the range's existing attributes and merging the new
   ones into them. */
KVCF_EXPORT void CFAttributedStringSetAttributes(CFMutableAttributedStringRef aStr, CFRange range,
                                                 CFDictionaryRef replacement,
                                                 Boolean clearOtherAttributes);
KVCF_EXPORT void CFAttributedStringSetAttribute(CFMutableAttributedStringRef aStr, CFRange range,
                                                CFStringRef attrName, CFTypeRef value);

KVCF_EXTERN_C_END

#endif

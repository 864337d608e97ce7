/* Error objects as returned by the property-list and stream calls: a domain, a code and a
 * description. */
#ifndef KV_CF_ERROR_H
#define KV_CF_ERROR_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>

KVCF_EXTERN_C_BEGIN

typedef struct __CFError* CFErrorRef;
typedef CFStringRef CFErrorDomain;

KVCF_EXPORT const CFStringRef kCFErrorDomainPOSIX;
KVCF_EXPORT const CFStringRef kCFErrorDomainOSStatus;
/* Errors of the property-list and bundle calls. */
KVCF_EXPORT const CFStringRef kKVCFErrorDomainObjectLayer;
KVCF_EXPORT const CFStringRef kCFErrorLocalizedDescriptionKey;
KVCF_EXPORT const CFStringRef kCFErrorDescriptionKey;

KVCF_EXPORT CFTypeID CFErrorGetTypeID(void);
KVCF_EXPORT CFErrorRef CFErrorCreate(CFAllocatorRef alloc, CFErrorDomain domain, CFIndex code,
                                     CFDictionaryRef userInfo);
KVCF_EXPORT CFErrorDomain CFErrorGetDomain(CFErrorRef err);
KVCF_EXPORT CFIndex CFErrorGetCode(CFErrorRef err);
KVCF_EXPORT CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
KVCF_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef err);

KVCF_EXTERN_C_END

#endif

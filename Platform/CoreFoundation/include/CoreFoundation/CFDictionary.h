/* Key-value collections with optional key and value callbacks (hashing and equality of keys). */
#ifndef KV_CF_DICTIONARY_H
#define KV_CF_DICTIONARY_H

#include <CoreFoundation/CFBase.h>

/* Declares a map from pointer-sized keys to pointer-sized values whose behaviour comes from two
   callback tables given at creation. The key table decides how keys are kept, hashed and matched,
   and the value table how values are kept and compared. Lookups take the const handle, edits the
   mutable one, and both name the same struct, so a dictionary under construction can be queried at
   any point. */
KVCF_EXTERN_C_BEGIN

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
/* Answers true when the two are the same for the dictionary's purposes; for keys it must agree
   with the hash callback. */
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
/* A NULL member switches that behaviour off: without retain and release the caller must keep the
   keys alive, and without equal they match by pointer value. */
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    /* Keys that compare equal must hash equal, and a key's hash must not change while it is
       stored, or lookups can miss the entry. */
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
/* There is no hash here because entries are found by key; equal serves the searches by value. */
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;
typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);

typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;

KVCF_EXPORT const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
/* As kCFTypeDictionaryKeyCallBacks, but string keys are copied (a mutable key cannot change
 * under the dictionary). */
KVCF_EXPORT const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
KVCF_EXPORT const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

KVCF_EXPORT CFTypeID CFDictionaryGetTypeID(void);
/* keys and values are parallel arrays: keys[i] goes with values[i] for i below numValues. */
KVCF_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys,
                                               const void** values, CFIndex numValues,
                                               const CFDictionaryKeyCallBacks* keyCallBacks,
                                               const CFDictionaryValueCallBacks* valueCallBacks);
KVCF_EXPORT CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict);
KVCF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef alloc, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks);
KVCF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc,
                                                                 CFIndex capacity,
                                                                 CFDictionaryRef dict);
KVCF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
/* Keys are unique, so the answer is 0 or 1; the count by value can be higher. */
KVCF_EXPORT CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef dict, const void* key);
KVCF_EXPORT CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef dict, const void* value);
KVCF_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key);
KVCF_EXPORT Boolean CFDictionaryContainsValue(CFDictionaryRef dict, const void* value);
KVCF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
/* Tells a stored NULL from a missing key, which CFDictionaryGetValue answers alike. */
KVCF_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key,
                                                  const void** value);
/* Keys and values in insertion order; either array may be NULL. */
KVCF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys,
                                              const void** values);
/* The applier must not add or remove entries of the dictionary being walked. */
KVCF_EXPORT void CFDictionaryApplyFunction(CFDictionaryRef dict,
                                           CFDictionaryApplierFunction applier, void* context);
/* Keeps the old value when the key is present. With a=1 stored, adding a=2 leaves 1, while setting
   or replacing gives 2. */
KVCF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key,
                                      const void* value);
KVCF_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key,
                                      const void* value);
/* Does nothing when the key is absent, where CFDictionarySetValue would insert it. */
KVCF_EXPORT void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key,
                                          const void* value);
KVCF_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
KVCF_EXPORT void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict);

KVCF_EXTERN_C_END

#endif

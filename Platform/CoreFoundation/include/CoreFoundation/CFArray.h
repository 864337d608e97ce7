/* Ordered collections of values with optional retain/release/equal callbacks. */
#ifndef KV_CF_ARRAY_H
#define KV_CF_ARRAY_H

#include <CoreFoundation/CFBase.h>

/* Declares the C interface to an ordered collection of untyped pointers, whose ownership and
   equality rules come from a callback table given at creation. Reading calls take CFArrayRef and
   editing calls take CFMutableArrayRef, so the compiler rejects an edit through a read-only
   reference. Calls that work on part of an array take a CFRange, which is a start index and a
   count, not an end index. */
KVCF_EXTERN_C_BEGIN

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
/* Tables are usually initialised by position, so the field order is part of the interface. A
   description callback hands its string over to the caller, as Copy calls do. */
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;
typedef void (*CFArrayApplierFunction)(const void* value, void* context);

typedef const struct __CFArray* CFArrayRef;
/* Points to the same struct as CFArrayRef but without const, so a mutable array can be passed to
   the reading calls without a cast. */
typedef struct __CFArray* CFMutableArrayRef;

/* Retains and releases CF objects, compares them with CFEqual. NULL callbacks store the bare
 * pointers and compare them by identity. */
KVCF_EXPORT const CFArrayCallBacks kCFTypeArrayCallBacks;

KVCF_EXPORT CFTypeID CFArrayGetTypeID(void);
/* values is a C array of numValues pointers, not a pointer to one value. The caller owns the
   returned array and must release it. */
KVCF_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                     const CFArrayCallBacks* callBacks);
KVCF_EXPORT CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array);
KVCF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                   const CFArrayCallBacks* callBacks);
KVCF_EXPORT CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                       CFArrayRef array);
KVCF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
/* The value isn't retained for the caller, so retain it if it must outlive its place in the array. */
KVCF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);
/* The caller supplies the output buffer, with room for range.length pointers. */
KVCF_EXPORT void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values);
KVCF_EXPORT Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value);
KVCF_EXPORT CFIndex CFArrayGetCountOfValue(CFArrayRef array, CFRange range, const void* value);
KVCF_EXPORT CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range,
                                                const void* value);
KVCF_EXPORT CFIndex CFArrayGetLastIndexOfValue(CFArrayRef array, CFRange range,
                                               const void* value);
KVCF_EXPORT void CFArrayApplyFunction(CFArrayRef array, CFRange range,
                                      CFArrayApplierFunction applier, void* context);
KVCF_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
KVCF_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx,
                                           const void* value);
KVCF_EXPORT void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value);
KVCF_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx);
KVCF_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef array);
KVCF_EXPORT void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange range);
KVCF_EXPORT void CFArrayExchangeValuesAtIndices(CFMutableArrayRef array, CFIndex idx1,
                                                CFIndex idx2);
/* The comparator returns a negative result when its first argument sorts first. CFNumberCompare
   and CFDateCompare have this shape apart from their typed parameters, so passing them needs a
   cast. */
KVCF_EXPORT void CFArraySortValues(CFMutableArrayRef array, CFRange range,
                                   CFComparatorFunction comparator, void* context);

KVCF_EXTERN_C_END

#endif

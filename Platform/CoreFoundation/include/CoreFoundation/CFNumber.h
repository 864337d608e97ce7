/* Numbers (integers up to 64 bits, doubles) and the two boolean singletons. */
#ifndef KV_CF_NUMBER_H
#define KV_CF_NUMBER_H

#include <CoreFoundation/CFBase.h>

KVCF_EXTERN_C_BEGIN

typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFNumber* CFNumberRef;

KVCF_EXPORT const CFBooleanRef kCFBooleanTrue;
KVCF_EXPORT const CFBooleanRef kCFBooleanFalse;
KVCF_EXPORT CFTypeID CFBooleanGetTypeID(void);
KVCF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

typedef enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
} CFNumberType;

KVCF_EXPORT const CFNumberRef kCFNumberPositiveInfinity;
KVCF_EXPORT const CFNumberRef kCFNumberNegativeInfinity;
KVCF_EXPORT const CFNumberRef kCFNumberNaN;

KVCF_EXPORT CFTypeID CFNumberGetTypeID(void);
KVCF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType,
                                       const void* valuePtr);
/* The storage type: kCFNumberSInt64Type for every integer, kCFNumberFloat64Type for reals,
 * the narrower SInt8/16/32 and Float32 types when created from those. */
KVCF_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
KVCF_EXPORT CFIndex CFNumberGetByteSize(CFNumberRef number);
KVCF_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
/* Converts to the requested type; false when the conversion was lossy (fraction dropped) or out
 * of range (the value then holds the truncated or wrapped approximation). */
KVCF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
KVCF_EXPORT CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void* context);

KVCF_EXTERN_C_END

#endif

/* Base types of the reference-counted object layer: scalar types, ranges, allocators, the
 * polymorphic retain/release/equality calls. Every object of the layer (and of the other
 * platform stand-ins that link it) is a CFTypeRef and obeys one rule: whatever a Create or Copy
 * call returns carries one retain count that the caller owns; Get calls transfer nothing. */
#ifndef KV_CF_BASE_H
#define KV_CF_BASE_H

#include <stdint.h>
#include <stddef.h>
#include <stdbool.h>
#include <stdarg.h>

#ifdef __cplusplus
#define KVCF_EXTERN_C_BEGIN extern "C" {
#define KVCF_EXTERN_C_END }
#else
#define KVCF_EXTERN_C_BEGIN
#define KVCF_EXTERN_C_END
#endif

#define KVCF_EXPORT extern __attribute__((visibility("default")))

KVCF_EXTERN_C_BEGIN

/* Scalar types of the platform, at their macOS widths (LP64). */
#ifndef KV_MAC_TYPES_DEFINED
#define KV_MAC_TYPES_DEFINED
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
typedef uint16_t UniChar;
typedef uint16_t UTF16Char;
typedef uint32_t UTF32Char;
typedef uint8_t UTF8Char;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;
typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;
typedef UInt32 TextEncoding;
typedef SInt16 ResFileRefNum;
typedef SInt32 Fixed;
enum { noErr = 0, paramErr = -50, memFullErr = -108, fnfErr = -43 };
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef const void* CFTypeRef;

typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFNull* CFNullRef;
typedef CFTypeRef CFPropertyListRef;

typedef enum {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1
} CFComparisonResult;
typedef CFComparisonResult (*CFComparatorFunction)(const void* a, const void* b, void* context);

enum { kCFNotFound = -1 };

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    CFRange range = {location, length};
    return range;
}

/* Allocators are accepted everywhere and ignored, except kCFAllocatorNull as the deallocator of a
 * no-copy call (the bytes stay the caller's). */
KVCF_EXPORT const CFAllocatorRef kCFAllocatorDefault; /* NULL */
KVCF_EXPORT const CFAllocatorRef kCFAllocatorSystemDefault;
KVCF_EXPORT const CFAllocatorRef kCFAllocatorMalloc;
KVCF_EXPORT const CFAllocatorRef kCFAllocatorMallocZone;
KVCF_EXPORT const CFAllocatorRef kCFAllocatorNull;
KVCF_EXPORT const CFAllocatorRef kCFAllocatorUseContext;
KVCF_EXPORT CFAllocatorRef CFAllocatorGetDefault(void);
KVCF_EXPORT void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags hint);
KVCF_EXPORT void* CFAllocatorReallocate(CFAllocatorRef allocator, void* ptr, CFIndex newsize,
                                        CFOptionFlags hint);
KVCF_EXPORT void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr);

KVCF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
KVCF_EXPORT void CFRelease(CFTypeRef cf);
KVCF_EXPORT CFTypeRef CFAutorelease(CFTypeRef cf);
KVCF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
KVCF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
KVCF_EXPORT CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
KVCF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
KVCF_EXPORT CFHashCode CFHash(CFTypeRef cf);
KVCF_EXPORT CFStringRef CFCopyDescription(CFTypeRef cf);
KVCF_EXPORT CFAllocatorRef CFGetAllocator(CFTypeRef cf);
KVCF_EXPORT CFTypeRef CFMakeCollectable(CFTypeRef cf);
/* Writes the object's description to standard error. */
KVCF_EXPORT void CFShow(CFTypeRef cf);

KVCF_EXPORT const CFNullRef kCFNull;
KVCF_EXPORT CFTypeID CFNullGetTypeID(void);

KVCF_EXTERN_C_END

#endif

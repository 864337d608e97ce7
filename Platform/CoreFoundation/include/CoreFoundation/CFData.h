/* Byte blocks, immutable and mutable. */
#ifndef KV_CF_DATA_H
#define KV_CF_DATA_H

#include <CoreFoundation/CFBase.h>

/* Declares a byte block behind two handles to one struct, a const pointer for reading and a plain
   one for editing, so the reading calls accept both. Content enters through a create call or the
   append and replace calls and is read in place or copied out. */
KVCF_EXTERN_C_BEGIN

typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;

KVCF_EXPORT CFTypeID CFDataGetTypeID(void);
KVCF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
/* The bytes are copied; a deallocator other than kCFAllocatorNull then frees the caller's
 * block with free(), as if it had been adopted. */
KVCF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                                  CFIndex length,
                                                  CFAllocatorRef bytesDeallocator);
KVCF_EXPORT CFDataRef CFDataCreateCopy(CFAllocatorRef alloc, CFDataRef data);
KVCF_EXPORT CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
KVCF_EXPORT CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFDataRef data);
KVCF_EXPORT CFIndex CFDataGetLength(CFDataRef data);
/* Points into the object's own storage, so fetch it again after a call that changes the length. */
KVCF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef data);
KVCF_EXPORT UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data);
/* The caller's buffer needs room for range.length bytes, and the range must lie inside the data. */
KVCF_EXPORT void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
KVCF_EXPORT void CFDataSetLength(CFMutableDataRef data, CFIndex length);
KVCF_EXPORT void CFDataIncreaseLength(CFMutableDataRef data, CFIndex extraLength);
KVCF_EXPORT void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
/* The two lengths may differ: putting 5 bytes over range {2, 3} of a 10-byte block moves the tail
   up by 2 and leaves 12 bytes. */
KVCF_EXPORT void CFDataReplaceBytes(CFMutableDataRef data, CFRange range, const UInt8* newBytes,
                                    CFIndex newLength);
KVCF_EXPORT void CFDataDeleteBytes(CFMutableDataRef data, CFRange range);

KVCF_EXTERN_C_END

#endif

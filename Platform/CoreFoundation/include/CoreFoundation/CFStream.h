/* Read and write streams over files (synchronous; no run loop). */
#ifndef KV_CF_STREAM_H
#define KV_CF_STREAM_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFURL.h>

KVCF_EXTERN_C_BEGIN

typedef struct __CFReadStream* CFReadStreamRef;
typedef struct __CFWriteStream* CFWriteStreamRef;
typedef CFStringRef CFStreamPropertyKey;

typedef enum {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7
} CFStreamStatus;

typedef struct {
    CFIndex domain; /* 1: POSIX errno */
    SInt32 error;
} CFStreamError;

/* Set to kCFBooleanTrue before opening a file write stream: writes go to the end of the file. */
KVCF_EXPORT const CFStringRef kCFStreamPropertyAppendToFile;
KVCF_EXPORT const CFStringRef kCFStreamPropertyFileCurrentOffset;

KVCF_EXPORT CFTypeID CFReadStreamGetTypeID(void);
KVCF_EXPORT CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
/* A stream over the caller's bytes, which must outlive it. */
KVCF_EXPORT CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef alloc,
                                                              const UInt8* bytes, CFIndex length,
                                                              CFAllocatorRef bytesDeallocator);
KVCF_EXPORT Boolean CFReadStreamOpen(CFReadStreamRef stream);
KVCF_EXPORT void CFReadStreamClose(CFReadStreamRef stream);
/* Bytes read, 0 at the end, -1 on error or when the stream is not open. */
KVCF_EXPORT CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
KVCF_EXPORT Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);
KVCF_EXPORT CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
KVCF_EXPORT CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
KVCF_EXPORT CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream,
                                               CFStreamPropertyKey propertyName);
KVCF_EXPORT Boolean CFReadStreamSetProperty(CFReadStreamRef stream,
                                            CFStreamPropertyKey propertyName,
                                            CFTypeRef propertyValue);

KVCF_EXPORT CFTypeID CFWriteStreamGetTypeID(void);
KVCF_EXPORT CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef alloc, CFURLRef fileURL);
/* A stream into memory; its bytes are the property kCFStreamPropertyDataWritten. */
KVCF_EXPORT CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef alloc,
                                                                     CFAllocatorRef bufferAllocator);
KVCF_EXPORT const CFStringRef kCFStreamPropertyDataWritten;
KVCF_EXPORT Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
KVCF_EXPORT void CFWriteStreamClose(CFWriteStreamRef stream);
/* Bytes written, -1 on error or when the stream is not open. */
KVCF_EXPORT CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer,
                                       CFIndex bufferLength);
KVCF_EXPORT Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);
KVCF_EXPORT CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
KVCF_EXPORT CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream);
KVCF_EXPORT CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream,
                                                CFStreamPropertyKey propertyName);
KVCF_EXPORT Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream,
                                             CFStreamPropertyKey propertyName,
                                             CFTypeRef propertyValue);

KVCF_EXTERN_C_END

#endif

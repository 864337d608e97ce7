/* Locations: file URLs made from POSIX paths (kept as the system writes them, the root mapping
 * below happens at the system-call level), path components, percent escapes. */
#ifndef KV_CF_URL_H
#define KV_CF_URL_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

KVCF_EXTERN_C_BEGIN

typedef const struct __CFURL* CFURLRef;

typedef enum {
    kCFURLPOSIXPathStyle = 0,
    kCFURLHFSPathStyle = 1,
    kCFURLWindowsPathStyle = 2
} CFURLPathStyle;

KVCF_EXPORT CFTypeID CFURLGetTypeID(void);
KVCF_EXPORT CFURLRef CFURLCreateWithString(CFAllocatorRef alloc, CFStringRef urlString,
                                           CFURLRef baseURL);
KVCF_EXPORT CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                          CFIndex length, CFStringEncoding encoding,
                                          CFURLRef baseURL);
KVCF_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                   CFURLPathStyle pathStyle,
                                                   Boolean isDirectory);
KVCF_EXPORT CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef alloc,
                                                                 CFStringRef filePath,
                                                                 CFURLPathStyle pathStyle,
                                                                 Boolean isDirectory,
                                                                 CFURLRef baseURL);
KVCF_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc,
                                                             const UInt8* buffer, CFIndex bufLen,
                                                             Boolean isDirectory);
KVCF_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentationRelativeToBase(
    CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory,
    CFURLRef baseURL);
KVCF_EXPORT CFURLRef CFURLCopyAbsoluteURL(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLGetString(CFURLRef url);
KVCF_EXPORT CFURLRef CFURLGetBaseURL(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLCopyScheme(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLCopyPath(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
/* The path as NUL-terminated bytes (UTF-8); false when it does not fit maxBufLen. */
KVCF_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                     UInt8* buffer, CFIndex maxBufLen);
KVCF_EXPORT Boolean CFURLHasDirectoryPath(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLCopyLastPathComponent(CFURLRef url);
KVCF_EXPORT CFStringRef CFURLCopyPathExtension(CFURLRef url);
KVCF_EXPORT CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url,
                                                           CFStringRef pathComponent,
                                                           Boolean isDirectory);
KVCF_EXPORT CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef alloc, CFURLRef url);
KVCF_EXPORT CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef alloc, CFURLRef url,
                                                           CFStringRef extension);
KVCF_EXPORT CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef alloc, CFURLRef url);
/* Whether something exists at a file URL. */
KVCF_EXPORT Boolean CFURLResourceIsReachable(CFURLRef url, void* error);

/* Percent escapes: characters outside the URL-legal set, plus those in legalURLCharactersToBeEscaped,
 * are written as %XX of their bytes in the encoding; those in charactersToLeaveUnescaped never. */
KVCF_EXPORT CFStringRef CFURLCreateStringByAddingPercentEscapes(
    CFAllocatorRef alloc, CFStringRef originalString, CFStringRef charactersToLeaveUnescaped,
    CFStringRef legalURLCharactersToBeEscaped, CFStringEncoding encoding);
/* Replaces every %XX sequence except those naming a character in charactersToLeaveEscaped
 * (NULL: replace none, "": replace all); the bytes are read as UTF-8. NULL for a malformed escape. */
KVCF_EXPORT CFStringRef CFURLCreateStringByReplacingPercentEscapes(
    CFAllocatorRef alloc, CFStringRef originalString, CFStringRef charactersToLeaveEscaped);
KVCF_EXPORT CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
    CFAllocatorRef alloc, CFStringRef origString, CFStringRef charsToLeaveEscaped,
    CFStringEncoding encoding);

/* Folder enumeration. */
typedef const struct __CFURLEnumerator* CFURLEnumeratorRef;
typedef CFOptionFlags CFURLEnumeratorOptions;
enum {
    kCFURLEnumeratorDefaultBehavior = 0,
    kCFURLEnumeratorDescendRecursively = 1UL << 0,
    kCFURLEnumeratorSkipInvisibles = 1UL << 1,
    kCFURLEnumeratorGenerateFileReferenceURLs = 1UL << 2,
    kCFURLEnumeratorSkipPackageContents = 1UL << 3,
    kCFURLEnumeratorIncludeDirectoriesPreOrder = 1UL << 4,
    kCFURLEnumeratorIncludeDirectoriesPostOrder = 1UL << 5
};
typedef CFIndex CFURLEnumeratorResult;
enum {
    kCFURLEnumeratorSuccess = 1,
    kCFURLEnumeratorEnd = 2,
    kCFURLEnumeratorError = 3,
    kCFURLEnumeratorDirectoryPostOrderSuccess = 4
};
typedef struct __CFError* CFErrorRef;

KVCF_EXPORT CFTypeID CFURLEnumeratorGetTypeID(void);
/* Lists the folder's items in name order ("." and ".." left out); invisible items are those whose
 * name starts with a dot. The property keys are accepted and ignored. */
KVCF_EXPORT CFURLEnumeratorRef CFURLEnumeratorCreateForDirectoryURL(
    CFAllocatorRef alloc, CFURLRef directoryURL, CFURLEnumeratorOptions option,
    CFArrayRef propertyKeys);
/* The URL belongs to the enumerator (valid until the next call). */
KVCF_EXPORT CFURLEnumeratorResult CFURLEnumeratorGetNextURL(CFURLEnumeratorRef enumerator,
                                                            CFURLRef* url, CFErrorRef* error);
KVCF_EXPORT void CFURLEnumeratorSkipDescendents(CFURLEnumeratorRef enumerator);
KVCF_EXPORT CFIndex CFURLEnumeratorGetDescendentLevel(CFURLEnumeratorRef enumerator);

KVCF_EXTERN_C_END

#endif

/* Property lists (strings, data, numbers, booleans, dates, arrays and dictionaries with string
 * keys) read from and written to XML and binary form. */
#ifndef KV_CF_PROPERTY_LIST_H
#define KV_CF_PROPERTY_LIST_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFError.h>
#include <CoreFoundation/CFStream.h>

/* Declares the conversion between trees of objects and their serialised bytes. Parsing takes a
   data block or a read stream and gives back a root object, with mutability chosen by option flags
   and the detected format reported through a pointer. Writing takes a root object and a format and
   fills a data block or a write stream. Several calls come in two forms that differ in reporting
   failure by string or by error object. */
KVCF_EXTERN_C_BEGIN

typedef CFOptionFlags CFPropertyListMutabilityOptions;
/* With 1 the arrays and dictionaries can be edited but the strings and data inside them cannot; 2
   makes those editable too. */
enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

typedef CFIndex CFPropertyListFormat;
/* These are plain enum constants while the format type is a CFIndex, so a variable whose address
   is passed for format must be declared as CFPropertyListFormat, not int. */
enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

/* Codes carried by the error objects: 3840 to 3842 belong to reading, 3851 to writing. */
enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851
};

/* The result is NULL on failure, and an error object handed back then belongs to the caller, who
   releases it. The root can be any property-list type, so check its type ID before treating it as
   a dictionary. */
KVCF_EXPORT CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                                           CFOptionFlags options,
                                                           CFPropertyListFormat* format,
                                                           CFErrorRef* error);
/* Reads XML or binary data despite the name; the error text (+1) when it fails. */
KVCF_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                              CFOptionFlags mutabilityOption,
                                                              CFStringRef* errorString);
/* streamLength 0 reads to the end of the stream. */
KVCF_EXPORT CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef alloc,
                                                             CFReadStreamRef stream,
                                                             CFIndex streamLength,
                                                             CFOptionFlags mutabilityOption,
                                                             CFPropertyListFormat* format,
                                                             CFStringRef* errorString);
/* Open the stream first, since reading an unopened one answers -1. */
KVCF_EXPORT CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef alloc,
                                                             CFReadStreamRef stream,
                                                             CFIndex streamLength,
                                                             CFOptionFlags options,
                                                             CFPropertyListFormat* format,
                                                             CFErrorRef* error);
/* The caller releases the returned data; NULL means the tree could not be written in that format. */
KVCF_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef propertyList,
                                               CFPropertyListFormat format, CFOptionFlags options,
                                               CFErrorRef* error);
KVCF_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc,
                                                  CFPropertyListRef propertyList);
/* Bytes written, 0 on failure (with the error text when asked for). */
KVCF_EXPORT CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList,
                                                CFWriteStreamRef stream,
                                                CFPropertyListFormat format,
                                                CFStringRef* errorString);
/* The stream must already be open, as for reading. */
KVCF_EXPORT CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                        CFPropertyListFormat format, CFOptionFlags options,
                                        CFErrorRef* error);
/* Copies nested containers as well, so editing a mutable copy leaves the source tree unchanged. */
KVCF_EXPORT CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc,
                                                           CFPropertyListRef propertyList,
                                                           CFOptionFlags mutabilityOption);
/* Validity depends on the format as well as on the object types in the tree. */
KVCF_EXPORT Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

KVCF_EXTERN_C_END

#endif

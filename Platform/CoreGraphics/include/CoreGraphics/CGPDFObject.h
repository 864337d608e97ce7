// The values of a parsed PDF document. Every handle belongs to its document and stays valid and
// unchanged while the document lives; callers never free one. A given object of the file always
// answers the same handle, so handles may be compared to find shared or cyclic structures.
// References are resolved inside: no value handed out is an indirect reference. Null handles are
// accepted everywhere: they read as null, empty or absent.
#pragma once

#include <CoreGraphics/CGBase.h>

CG_EXTERN_C_BEGIN

typedef struct CGPDFObject* CGPDFObjectRef;
typedef struct CGPDFArray* CGPDFArrayRef;
typedef struct CGPDFDictionary* CGPDFDictionaryRef;
typedef struct CGPDFStream* CGPDFStreamRef;
typedef struct CGPDFString* CGPDFStringRef;

typedef unsigned char CGPDFBoolean;
typedef long CGPDFInteger;
typedef CGFloat CGPDFReal;

typedef int32_t CGPDFObjectType;
enum {
    kCGPDFObjectTypeNull = 1,
    kCGPDFObjectTypeBoolean = 2,
    kCGPDFObjectTypeInteger = 3,
    kCGPDFObjectTypeReal = 4,
    kCGPDFObjectTypeName = 5,
    kCGPDFObjectTypeString = 6,
    kCGPDFObjectTypeArray = 7,
    kCGPDFObjectTypeDictionary = 8,
    kCGPDFObjectTypeStream = 9
};

// What CGPDFStreamCopyData hands back: fully decoded bytes, or image data whose last filter was
// left for an image decoder.
typedef int32_t CGPDFDataFormat;
enum {
    CGPDFDataFormatRaw = 0,
    CGPDFDataFormatJPEGEncoded = 1,
    CGPDFDataFormatJPEG2000 = 2
};

typedef void (*CGPDFDictionaryApplierFunction)(const char* key, CGPDFObjectRef value, void* info);

CG_EXPORT CGPDFObjectType CGPDFObjectGetType(CGPDFObjectRef object);
// value points at: CGPDFBoolean, CGPDFInteger, CGPDFReal (integers are widened), const char*
// (names), CGPDFStringRef, CGPDFArrayRef, CGPDFDictionaryRef or CGPDFStreamRef.
CG_EXPORT bool CGPDFObjectGetValue(CGPDFObjectRef object, CGPDFObjectType type, void* value);

CG_EXPORT size_t CGPDFArrayGetCount(CGPDFArrayRef array);
CG_EXPORT bool CGPDFArrayGetObject(CGPDFArrayRef array, size_t index, CGPDFObjectRef* value);
CG_EXPORT bool CGPDFArrayGetNull(CGPDFArrayRef array, size_t index);
CG_EXPORT bool CGPDFArrayGetBoolean(CGPDFArrayRef array, size_t index, CGPDFBoolean* value);
CG_EXPORT bool CGPDFArrayGetInteger(CGPDFArrayRef array, size_t index, CGPDFInteger* value);
CG_EXPORT bool CGPDFArrayGetNumber(CGPDFArrayRef array, size_t index, CGPDFReal* value);
CG_EXPORT bool CGPDFArrayGetName(CGPDFArrayRef array, size_t index, const char** value);
CG_EXPORT bool CGPDFArrayGetString(CGPDFArrayRef array, size_t index, CGPDFStringRef* value);
CG_EXPORT bool CGPDFArrayGetArray(CGPDFArrayRef array, size_t index, CGPDFArrayRef* value);
CG_EXPORT bool CGPDFArrayGetDictionary(CGPDFArrayRef array, size_t index,
                                       CGPDFDictionaryRef* value);
CG_EXPORT bool CGPDFArrayGetStream(CGPDFArrayRef array, size_t index, CGPDFStreamRef* value);

// Entries with a null value count as absent, as the file format says.
CG_EXPORT size_t CGPDFDictionaryGetCount(CGPDFDictionaryRef dict);
CG_EXPORT void CGPDFDictionaryApplyFunction(CGPDFDictionaryRef dict,
                                            CGPDFDictionaryApplierFunction function, void* info);
CG_EXPORT bool CGPDFDictionaryGetObject(CGPDFDictionaryRef dict, const char* key,
                                        CGPDFObjectRef* value);
CG_EXPORT bool CGPDFDictionaryGetBoolean(CGPDFDictionaryRef dict, const char* key,
                                         CGPDFBoolean* value);
CG_EXPORT bool CGPDFDictionaryGetInteger(CGPDFDictionaryRef dict, const char* key,
                                         CGPDFInteger* value);
CG_EXPORT bool CGPDFDictionaryGetNumber(CGPDFDictionaryRef dict, const char* key,
                                        CGPDFReal* value);
CG_EXPORT bool CGPDFDictionaryGetName(CGPDFDictionaryRef dict, const char* key,
                                      const char** value);
CG_EXPORT bool CGPDFDictionaryGetString(CGPDFDictionaryRef dict, const char* key,
                                        CGPDFStringRef* value);
CG_EXPORT bool CGPDFDictionaryGetArray(CGPDFDictionaryRef dict, const char* key,
                                       CGPDFArrayRef* value);
CG_EXPORT bool CGPDFDictionaryGetDictionary(CGPDFDictionaryRef dict, const char* key,
                                            CGPDFDictionaryRef* value);
CG_EXPORT bool CGPDFDictionaryGetStream(CGPDFDictionaryRef dict, const char* key,
                                        CGPDFStreamRef* value);

// A string's bytes may hold NUL; they are followed by one NUL that is not counted.
CG_EXPORT size_t CGPDFStringGetLength(CGPDFStringRef string);
CG_EXPORT const unsigned char* CGPDFStringGetBytePtr(CGPDFStringRef string);

CG_EXPORT CGPDFDictionaryRef CGPDFStreamGetDictionary(CGPDFStreamRef stream);

CG_EXTERN_C_END

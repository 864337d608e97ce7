/* Strings: immutable and mutable sequences of UTF-16 units, with conversion from and to byte
 * encodings (Mac OS Roman is the system encoding), comparison, search and printf-style
 * formatting where "%@" inserts any object's description. */
#ifndef KV_CF_STRING_H
#define KV_CF_STRING_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>

/* Gives C callers strings counted in UTF-16 units: they are built from C strings, Pascal strings,
   raw bytes, unit arrays or a format, read back in a chosen encoding, compared, searched and, for
   the mutable kind, edited in place. By the CoreFoundation naming rule, a reference from a Create
   function belongs to the caller, who gives it back with CFRelease, while pointers from Get
   functions are only borrowed. Lengths, indexes and CFRange values count UTF-16 units, whereas
   bufferSize, numBytes and maxBufLen count bytes. An encoding number travels beside any byte text,
   since the bytes alone do not say how to read them. */
KVCF_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;

/* Encoding numbers as the platform fixes them. */
enum {
    /* Mac Roman is zero, so a zeroed encoding field selects it instead of meaning "none"; the mark
       for no encoding is kCFStringEncodingInvalidId. */
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingMacJapanese = 1,
    kCFStringEncodingMacChineseTrad = 2,
    kCFStringEncodingMacKorean = 3,
    kCFStringEncodingMacChineseSimp = 25,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    /* The same number as kCFStringEncodingUTF16 below, so a switch cannot have a case for both
       names. */
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100,
    /* The Unicode forms share the low half 0x0100 and differ in the high bits: 0x08000100,
       0x10000100 and 0x14000100 all give 0x0100 under a 16-bit mask. Keep and compare the full 32
       bits, or UTF-8 and the UTF-16 variants fall together. */
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100,
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
    kCFStringEncodingISOLatin2 = 0x0202,
    kCFStringEncodingISOLatin9 = 0x020F,
    kCFStringEncodingWindowsLatin2 = 0x0501,
    kCFStringEncodingWindowsCyrillic = 0x0502,
    kCFStringEncodingDOSLatinUS = 0x0400,
    kCFStringEncodingDOSJapanese = 0x0421,
    kCFStringEncodingShiftJIS = 0x0A01,
    kCFStringEncodingShiftJIS_X0213 = 0x0628,
    kCFStringEncodingEUC_JP = 0x0920,
    kCFStringEncodingISO_2022_JP = 0x0820,
    kCFStringEncodingGB_18030_2000 = 0x0632,
    kCFStringEncodingEUC_CN = 0x0930,
    kCFStringEncodingEUC_KR = 0x0940,
    kCFStringEncodingBig5 = 0x0A03,
    /* All bits set in the unsigned CFStringEncoding, so test for equality; a check for a negative
       number would not find it. */
    kCFStringEncodingInvalidId = 0xffffffffU
};

typedef CFOptionFlags CFStringCompareFlags;
enum {
    /* The options are single bits to be joined with "or": ignoring case while ordering digits by
       value is 1 | 64 = 65. */
    kCFCompareCaseInsensitive = 1,
    kCFCompareBackwards = 4,
    /* In a search, an anchored match has to lie at the start of the range, or at its end together
       with kCFCompareBackwards. */
    kCFCompareAnchored = 8,
    kCFCompareNonliteral = 16,
    kCFCompareLocalized = 32,
    /* Runs of digits compare by their value, so "file2" sorts before "file10"; plain unit order
       would put "file10" first. */
    kCFCompareNumerically = 64,
    kCFCompareDiacriticInsensitive = 128,
    kCFCompareWidthInsensitive = 256,
    kCFCompareForcedOrdering = 512
};

/* A constant string made from a literal: never freed, retain and release do nothing.
 * Literals are read as UTF-8. */
KVCF_EXPORT CFStringRef KVCFStringMakeConstant(const char* cStr);
#ifdef __cplusplus
/* Each place that expands the macro has its own lambda and so its own static, which makes the
   constant on the first pass and returns the same reference afterwards. The empty literals pasted
   around s make anything but a string literal a compile error. */
#define CFSTR(s) ([]() -> CFStringRef { static const CFStringRef kvStr = KVCFStringMakeConstant("" s ""); return kvStr; }())
#else
/* C does not let a static start from a function call, so here KVCFStringMakeConstant is called
   each time the expression is evaluated. */
#define CFSTR(s) KVCFStringMakeConstant("" s "")
#endif

/* Compare this with CFGetTypeID of an untyped reference before casting it to CFStringRef. */
KVCF_EXPORT CFTypeID CFStringGetTypeID(void);

/* Creation. */
KVCF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                  CFStringEncoding encoding);
/* The buffer may be used in place, so it has to outlive the string. By CoreFoundation's convention
   contentsDeallocator frees it at the end: kCFAllocatorNull leaves it with the caller, and NULL
   means the default allocator. */
KVCF_EXPORT CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef alloc, const char* cStr,
                                                        CFStringEncoding encoding,
                                                        CFAllocatorRef contentsDeallocator);
/* A Pascal string holds its length in the first byte, so it carries at most 255 bytes of text and
   needs no NUL. */
KVCF_EXPORT CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr,
                                                       CFStringEncoding encoding);
/* numChars counts UTF-16 units, not characters: U+1F600 is the pair D83D DE00 and counts as 2. */
KVCF_EXPORT CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                                     CFIndex numChars);
KVCF_EXPORT CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef alloc,
                                                           const UniChar* chars, CFIndex numChars,
                                                           CFAllocatorRef contentsDeallocator);
/* numBytes is a byte count, so three UTF-16 units are 6. isExternalRepresentation says that the
   bytes may begin with a byte order mark. */
KVCF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                                CFIndex numBytes, CFStringEncoding encoding,
                                                Boolean isExternalRepresentation);
KVCF_EXPORT CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                                      CFIndex numBytes, CFStringEncoding encoding,
                                                      Boolean isExternalRepresentation,
                                                      CFAllocatorRef contentsDeallocator);
/* The way back from CFStringCreateExternalRepresentation; pass the same encoding to both. */
KVCF_EXPORT CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc,
                                                                 CFDataRef data,
                                                                 CFStringEncoding encoding);
/* The range is in UTF-16 units, so a badly chosen edge can cut a surrogate pair in two. */
KVCF_EXPORT CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str,
                                                    CFRange range);
KVCF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
/* The arguments are variadic, so each must have the very type its specifier names; "%@" takes an
   object reference. */
KVCF_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc,
                                                 CFDictionaryRef formatOptions,
                                                 CFStringRef format, ...);
/* After the call the value of the va_list is indeterminate; the caller may only end it with
   va_end, or work on a va_copy. */
KVCF_EXPORT CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                             CFDictionaryRef formatOptions,
                                                             CFStringRef format,
                                                             va_list arguments);
KVCF_EXPORT CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef alloc, CFArrayRef strings,
                                                         CFStringRef separator);
/* The reverse of CFStringCreateByCombiningStrings: two separators in a row enclose an empty item,
   so "a,,b" split at "," gives three strings. */
KVCF_EXPORT CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc,
                                                              CFStringRef str,
                                                              CFStringRef separator);
/* The bytes of the string in the encoding; with a non-zero loss byte, characters that do not
 * convert become that byte, else the conversion fails (NULL). */
KVCF_EXPORT CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef str,
                                                           CFStringEncoding encoding,
                                                           UInt8 lossByte);

/* maxLength is a limit in UTF-16 units, and 0 means no limit. */
KVCF_EXPORT CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
KVCF_EXPORT CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                                         CFStringRef str);

/* Access. */
KVCF_EXPORT CFIndex CFStringGetLength(CFStringRef str);
/* idx runs from 0 to length - 1. The result is one unit, which may be half of a surrogate pair. */
KVCF_EXPORT UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);
/* No buffer size is passed, so the caller must provide range.length units: 10 units take 20 bytes. */
KVCF_EXPORT void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
/* May be NULL when the string has no UTF-16 array to show; callers then copy with
   CFStringGetCharacters. */
KVCF_EXPORT const UniChar* CFStringGetCharactersPtr(CFStringRef str);
/* False when the text does not convert or does not fit bufferSize bytes with its NUL. */
KVCF_EXPORT Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                                       CFStringEncoding encoding);
/* A pointer valid while the string lives, or NULL (callers then use CFStringGetCString). */
KVCF_EXPORT const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
/* The length byte comes first, so bufferSize must cover the text bytes plus one. */
KVCF_EXPORT Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize,
                                            CFStringEncoding encoding);
/* Like CFStringGetCStringPtr this may give NULL, and CFStringGetPascalString is then the way to
   the text. */
KVCF_EXPORT ConstStringPtr CFStringGetPascalStringPtr(CFStringRef str, CFStringEncoding encoding);
/* Converts characters of the range until one does not convert (lossByte 0) or the buffer is
 * full; a NULL buffer measures. Returns the number of characters converted. */
KVCF_EXPORT CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding,
                                     UInt8 lossByte, Boolean isExternalRepresentation,
                                     UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
/* A worst-case size for allocating before a conversion. In UTF-8 a unit needs up to 3 bytes, so 10
   units can need 30; add one for the NUL of CFStringGetCString. */
KVCF_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
KVCF_EXPORT CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef str);
KVCF_EXPORT Boolean CFStringGetFileSystemRepresentation(CFStringRef str, char* buffer,
                                                        CFIndex maxBufLen);
/* Text without a leading number gives 0, which cannot be told from a real "0". */
KVCF_EXPORT SInt32 CFStringGetIntValue(CFStringRef str);
KVCF_EXPORT double CFStringGetDoubleValue(CFStringRef str);

/* Encodings. */
KVCF_EXPORT CFStringEncoding CFStringGetSystemEncoding(void);
KVCF_EXPORT CFStringEncoding CFStringGetFastestEncoding(CFStringRef str);
KVCF_EXPORT CFStringEncoding CFStringGetSmallestEncoding(CFStringRef str);
KVCF_EXPORT Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);
KVCF_EXPORT CFStringRef CFStringGetNameOfEncoding(CFStringEncoding encoding);
/* Maps charset names such as "utf-8" to encoding numbers; an unknown name gives
   kCFStringEncodingInvalidId. The next function but zero goes the other way. */
KVCF_EXPORT CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name);
KVCF_EXPORT CFStringRef CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding);

/* Comparison and search. */
KVCF_EXPORT CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b,
                                               CFStringCompareFlags options);
/* rangeToCompare selects a part of a only; b takes part whole. */
KVCF_EXPORT CFComparisonResult CFStringCompareWithOptions(CFStringRef a, CFStringRef b,
                                                          CFRange rangeToCompare,
                                                          CFStringCompareFlags options);
/* A miss is reported as location kCFNotFound with length 0, so test the location before using the
   range. */
KVCF_EXPORT CFRange CFStringFind(CFStringRef str, CFStringRef find, CFStringCompareFlags options);
KVCF_EXPORT Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef find, CFRange range,
                                            CFStringCompareFlags options, CFRange* result);
KVCF_EXPORT Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);
KVCF_EXPORT Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix);

/* Editing of mutable strings. */
KVCF_EXPORT void CFStringAppend(CFMutableStringRef str, CFStringRef appended);
KVCF_EXPORT void CFStringAppendCharacters(CFMutableStringRef str, const UniChar* chars,
                                          CFIndex numChars);
KVCF_EXPORT void CFStringAppendCString(CFMutableStringRef str, const char* cStr,
                                       CFStringEncoding encoding);
KVCF_EXPORT void CFStringAppendPascalString(CFMutableStringRef str, ConstStr255Param pStr,
                                            CFStringEncoding encoding);
KVCF_EXPORT void CFStringAppendFormat(CFMutableStringRef str, CFDictionaryRef formatOptions,
                                      CFStringRef format, ...);
KVCF_EXPORT void CFStringAppendFormatAndArguments(CFMutableStringRef str,
                                                  CFDictionaryRef formatOptions,
                                                  CFStringRef format, va_list arguments);
KVCF_EXPORT void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef inserted);
KVCF_EXPORT void CFStringDelete(CFMutableStringRef str, CFRange range);
/* The replacement may differ in length from the range, so indexes behind it that were worked out
   earlier shift by the difference. */
KVCF_EXPORT void CFStringReplace(CFMutableStringRef str, CFRange range, CFStringRef replacement);
KVCF_EXPORT void CFStringReplaceAll(CFMutableStringRef str, CFStringRef replacement);
/* Returns how many replacements were made. */
KVCF_EXPORT CFIndex CFStringFindAndReplace(CFMutableStringRef str, CFStringRef find,
                                           CFStringRef replacement, CFRange rangeToSearch,
                                           CFStringCompareFlags options);
KVCF_EXPORT void CFStringTrim(CFMutableStringRef str, CFStringRef trimString);
KVCF_EXPORT void CFStringTrimWhitespace(CFMutableStringRef str);
/* The locale is an untyped pointer here, so the compiler does not check what is passed. */
KVCF_EXPORT void CFStringUppercase(CFMutableStringRef str, const void* locale);
KVCF_EXPORT void CFStringLowercase(CFMutableStringRef str, const void* locale);

KVCF_EXTERN_C_END

#endif

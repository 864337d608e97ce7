/* The legacy file manager (references to items, folder iteration with catalog information),
 * relocatable memory blocks and the resource-file calls, as a small layer over POSIX. There
 * are no resource forks here: no block is ever a resource and the resource calls change only
 * which file counts as current. */
#ifndef KV_CORE_SERVICES_H
#define KV_CORE_SERVICES_H

#include <CoreFoundation/CoreFoundation.h>

KVCF_EXTERN_C_BEGIN

/* Status codes of these calls. */
enum {
    errFSNoMoreItems = -1417,
    errFSBadItemCount = -1418,
    errFSBadIteratorFlags = -1419,
    errFSBadIterator = -1420,
    nsvErr = -35,
    ioErr = -36,
    bdNamErr = -37,
    dirNFErr = -120,
    nilHandleErr = -109,
    memWZErr = -111,
    resNotFound = -192
};

typedef struct {
    SInt16 v;
    SInt16 h;
} Point;

typedef struct {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
} Rect;

/* A reference to an existing item; the bytes are private to this layer. */
typedef struct {
    UInt8 hidden[80];
} FSRef;
typedef FSRef* FSRefPtr;

typedef struct {
    SInt16 vRefNum;
    SInt32 parID;
    Str63 name;   /* Mac OS Roman, lossy */
} FSSpec;
typedef FSSpec* FSSpecPtr;

typedef struct {
    UInt16 length;
    UniChar unicode[255];
} HFSUniStr255;

typedef struct {
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
} FileInfo;

typedef struct {
    Rect windowBounds;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
} FolderInfo;

enum {
    kIsInvisible = 0x4000,
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010
};

typedef UInt32 FSCatalogInfoBitmap;
enum {
    kFSCatInfoNone = 0x00000000,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoGettableInfo = 0x0003FFFF
};

typedef struct {
    UInt16 nodeFlags;          /* kFSNodeIsDirectoryMask for folders */
    SInt16 volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt32 permissions[4];     /* owner, group, mode, special */
    UInt8 finderInfo[16];      /* a FileInfo or FolderInfo; kIsInvisible for dot names */
    UInt8 extFinderInfo[16];
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt32 textEncodingHint;
} FSCatalogInfo;
typedef FSCatalogInfo* FSCatalogInfoPtr;

typedef struct OpaqueFSIterator* FSIterator;
typedef UInt32 FSIteratorFlags;
enum {
    kFSIterateFlat = 0,
    kFSIterateSubtree = 1,
    kFSIterateDelete = 2
};

KVCF_EXPORT OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
KVCF_EXPORT OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 pathBufferSize);
KVCF_EXPORT OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);
KVCF_EXPORT Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);
KVCF_EXPORT CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef);
/* Items of the folder in name order; only flat iteration is offered. */
KVCF_EXPORT OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags,
                                 FSIterator* iterator);
KVCF_EXPORT OSErr FSCloseIterator(FSIterator iterator);
/* errFSNoMoreItems when the folder holds no further item (actualObjects 0). */
KVCF_EXPORT OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects,
                                       ItemCount* actualObjects, Boolean* containerChanged,
                                       FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfos,
                                       FSRef* refs, FSSpecPtr specs, HFSUniStr255* names);
KVCF_EXPORT OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                                   FSCatalogInfo* catalogInfo, HFSUniStr255* outName,
                                   FSSpecPtr fsSpec, FSRef* parentRef);

/* Relocatable memory blocks. */
KVCF_EXPORT Handle NewHandle(Size byteCount);
KVCF_EXPORT Handle NewHandleClear(Size byteCount);
KVCF_EXPORT void DisposeHandle(Handle h);
KVCF_EXPORT Size GetHandleSize(Handle h);
KVCF_EXPORT void SetHandleSize(Handle h, Size newSize);
KVCF_EXPORT void HLock(Handle h);
KVCF_EXPORT void HUnlock(Handle h);
/* Bit 0x80: locked. */
KVCF_EXPORT SInt8 HGetState(Handle h);
KVCF_EXPORT void HSetState(Handle h, SInt8 flags);
KVCF_EXPORT OSErr MemError(void);
KVCF_EXPORT Ptr NewPtr(Size byteCount);
KVCF_EXPORT Ptr NewPtrClear(Size byteCount);
KVCF_EXPORT void DisposePtr(Ptr p);
KVCF_EXPORT Size GetPtrSize(Ptr p);

/* Resource files: none is ever opened; UseResFile only remembers the current number (-1: none). */
KVCF_EXPORT ResFileRefNum CurResFile(void);
KVCF_EXPORT void UseResFile(ResFileRefNum refNum);
KVCF_EXPORT void CloseResFile(ResFileRefNum refNum);
KVCF_EXPORT OSErr ResError(void);
KVCF_EXPORT ResFileRefNum HomeResFile(Handle theResource);
KVCF_EXPORT void ReleaseResource(Handle theResource);

/* The text encoding of the application's texts: Mac OS Roman. */
KVCF_EXPORT TextEncoding GetApplicationTextEncoding(void);

KVCF_EXTERN_C_END

#endif

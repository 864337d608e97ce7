// Flat walk over a folder with the legacy file manager of older systems, item by item, with an
// optional filter by kind, visibility, creator, type and name extension.
#ifndef KV_CFSREFITERATOR_H
#define KV_CFSREFITERATOR_H

#include <CoreServices/CoreServices.h>

#include "BaseStatus.h"

class CCFURL;

struct SFileIterateFilter {
    enum : SInt32 {
        kAcceptFolders = 1 << 0,
        kAcceptFiles = 1 << 1,
        kRejectInvisible = 1 << 2
    };
    SInt32 flags = 0;           // 0 accepts everything
    OSType creator = 0;         // 0: any; a folder counts as 0
    OSType type = 0;            // 0: any; a folder counts as 0
    CFStringRef extension = nullptr;  // NULL: any; compared without regard to case
};

class CFSRefIterator {
public:
    CFSRefIterator() noexcept = default;
    // A flat iterator over the folder, no filter; throws the platform's code.
    explicit CFSRefIterator(CFURLRef folder);
    virtual ~CFSRefIterator();

    CFSRefIterator(const CFSRefIterator&) = delete;
    CFSRefIterator& operator=(const CFSRefIterator&) = delete;

    // Closes an open iterator, remembers root and filter (copied; NULL for none), opens anew.
    [[nodiscard]] OSStatus CreateIterator(const FSRef& root, const SFileIterateFilter* filter);
    // The next item that passes the filter; false at the end or when a fetch fails (the
    // reference is then emptied).
    virtual bool Next(FSRef* ref, FSSpec* fileSpec, HFSUniStr255* name);
    virtual bool Next(CCFURL* url);

private:
    bool Passes(const FSRef& ref) const;
    void CloseIterator() noexcept;

    bool mHasFilter = false;
    SFileIterateFilter mFilter;
    FSRef mRoot = {};
    FSIterator mIterator = nullptr;
    UInt16 mNodeFlags = 0;
    UInt8 mFinderInfo[16] = {};
};

#endif

// Flat folder walks with the legacy file manager.
#include "CFSRefIterator.h"

#include <cstring>

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "UFSRef.h"

// Opens the walk without a filter, so Passes accepts each item. A null URL, or one that yields no
// file reference, throws before an iterator exists.
CFSRefIterator::CFSRefIterator(CFURLRef folder)
{
    FSRef root;
    if (folder == nullptr || !CFURLGetFSRef(folder, &root)) {
        CException::Throw(kStatusBadParameter);
    }
    OSStatus status = CreateIterator(root, nullptr);
    if (status != 0) {
        CException::Throw(status);
    }
}

CFSRefIterator::~CFSRefIterator()
{
    CloseIterator();
    // CreateIterator retained the extension string, so the last filter's reference is dropped
    // here.
    if (mHasFilter && mFilter.extension != nullptr) {
        CFRelease(mFilter.extension);
    }
}

// Clearing the pointer makes a repeated call harmless, and Next answers false until CreateIterator
// runs again.
void CFSRefIterator::CloseIterator() noexcept
{
    if (mIterator != nullptr) {
        FSCloseIterator(mIterator);
        mIterator = nullptr;
    }
}

OSStatus CFSRefIterator::CreateIterator(const FSRef& root, const SFileIterateFilter* filter)
{
    CloseIterator();
    if (mHasFilter && mFilter.extension != nullptr) {
        CFRelease(mFilter.extension);
    }
    mHasFilter = filter != nullptr;
    mFilter = filter != nullptr ? *filter : SFileIterateFilter();
    // The structure copy above copies just the pointer; the retain keeps the string alive after
    // the caller lets go of it.
    if (mFilter.extension != nullptr) {
        CFRetain(mFilter.extension);
    }
    mRoot = root;
    return FSOpenIterator(&mRoot, kFSIterateFlat, &mIterator);
}

// Judges the item by mNodeFlags and mFinderInfo, which Next must have filled for this same item
// just before.
bool CFSRefIterator::Passes(const FSRef& ref) const
{
    if (!mHasFilter) {
        return true;
    }
    const bool isFolder = (mNodeFlags & kFSNodeIsDirectoryMask) != 0;
    // The Finder flags sit at byte 8 of both the file and the folder record.
    UInt16 finderFlags = 0;
    std::memcpy(&finderFlags, mFinderInfo + 8, sizeof finderFlags);
    // With flags set, an item needs the accept bit of its kind: kAcceptFolders | kRejectInvisible
    // (1 + 4 = 5) passes visible folders only, and kRejectInvisible alone passes nothing.
    if (mFilter.flags != 0) {
        if (isFolder ? (mFilter.flags & SFileIterateFilter::kAcceptFolders) == 0
                     : (mFilter.flags & SFileIterateFilter::kAcceptFiles) == 0) {
            return false;
        }
        if ((mFilter.flags & SFileIterateFilter::kRejectInvisible) != 0 &&
            (finderFlags & kIsInvisible) != 0) {
            return false;
        }
    }
    // A folder keeps 0 in both, so a filter with a nonzero creator or type turns folders away.
    OSType type = 0;
    OSType creator = 0;
    if (!isFolder) {
        FileInfo info;
        std::memcpy(&info, mFinderInfo, sizeof info);
        type = info.fileType;
        creator = info.fileCreator;
    }
    if ((mFilter.creator != 0 && mFilter.creator != creator) ||
        (mFilter.type != 0 && mFilter.type != type)) {
        return false;
    }
    // Left to the end because it builds a URL for the item; when the URL or its extension cannot
    // be had, the item is rejected.
    if (mFilter.extension != nullptr) {
        CCFURL url;
        CCFString extension;
        if (url.Create(ref) != 0 || url.CopyPathExtension(&extension) != 0 ||
            !extension.IsEqual(mFilter.extension, nullptr, kCFCompareCaseInsensitive)) {
            return false;
        }
    }
    return true;
}

bool CFSRefIterator::Next(FSRef* ref, FSSpec* fileSpec, HFSUniStr255* name)
{
    if (mIterator == nullptr) {
        return false;
    }
    for (;;) {
        FSRef item;
        FSSpec itemSpec;
        HFSUniStr255 itemName;
        FSCatalogInfo info;
        ItemCount count = 0;
        // Fetches one item per call, so the stored flags and Finder information belong to the item
        // being judged.
        const OSErr error =
            FSGetCatalogInfoBulk(mIterator, 1, &count, nullptr,
                                 kFSCatInfoNodeFlags | kFSCatInfoFinderInfo, &info, &item,
                                 &itemSpec, &itemName);
        if (error != noErr || count != 1) {
            UFSRef::SetEmpty(ref);
            return false;
        }
        mNodeFlags = info.nodeFlags;
        std::memcpy(mFinderInfo, info.finderInfo, sizeof mFinderInfo);
        if (Passes(item)) {
            if (ref != nullptr) {
                *ref = item;
            }
            if (fileSpec != nullptr) {
                *fileSpec = itemSpec;
            }
            if (name != nullptr) {
                *name = itemName;
            }
            return true;
        }
    }
}

bool CFSRefIterator::Next(CCFURL* url)
{
    FSRef item;
    if (url == nullptr || !Next(&item, nullptr, nullptr)) {
        return false;
    }
    // The walk has already moved past the item, so false here can also mean that its URL could not
    // be made.
    return url->Create(item) == 0;
}

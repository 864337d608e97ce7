// The shared cache folders.
#include "UKolvaCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include "CCFString.h"
#include "CCFURL.h"
#include "UFileManager.h"
#include "UPath.h"

// Finds the nested cache folders one level at a time and creates them on request. GetPrintCache
// asks GetIJPrinter, which asks GetKolva, which starts from the caches folder that UPath resolves;
// each hands its folder as the parent to GetSubFolder. There an existing level is checked, and a
// missing one is either created or reported as an empty URL.
OSStatus UKolvaCache::GetSubFolder(CFURLRef parent, CFStringRef name, CCFURL* url, bool create)
{
    if (url == nullptr) {
        return kStatusNoMemory;
    }
    if (parent == nullptr || name == nullptr) {
        return kStatusBadParameter;
    }
    CCFURL item;
    OSStatus status = item.CreateFromFileSystem(name, parent, true);
    FilePath path;
    if (status != 0 ||
        item.GetFileSystemRepresentation(reinterpret_cast<UInt8*>(path), sizeof path, true) != 0) {
        return kStatusBadParameter;
    }
    // lstat examines the item itself, so a link fails the directory test below instead of passing
    // as the folder it points to.
    struct stat state;
    if (::lstat(path, &state) == 0) {
        // The caches may lie in a folder shared with others (the job's TMPDIR): a level that
        // someone else owns or may write into could be swapped for a link under our feet.
        const bool ours = state.st_uid == ::geteuid() || state.st_uid == 0;
        if (!S_ISDIR(state.st_mode) || !ours || (state.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return kStatusBadParameter;
        }
        url->Attach(item.Detach(), false);
        return kStatusNoError;
    }
    if (!create) {
        url->Release();
        return kStatusNoError;
    }
    return UFileManager::CreateFolder(parent, name, url);
}

OSStatus UKolvaCache::GetKolva(CCFURL* url, bool create)
{
    CCFURL caches;
    OSStatus status = UPath::GetPath(UPath::kSystemCachesFolder, nullptr, &caches);
    return status != 0 ? status : GetSubFolder(caches, CFSTR("Kolva"), url, create);
}

OSStatus UKolvaCache::GetIJPrinter(CCFURL* url, bool create)
{
    CCFURL kolva;
    OSStatus status = GetKolva(&kolva, create);
    return status != 0 ? status : GetSubFolder(kolva, CFSTR("IJPrinter"), url, create);
}

OSStatus UKolvaCache::GetPrintCache(CCFURL* url, bool create)
{
    CCFURL ijPrinter;
    OSStatus status = GetIJPrinter(&ijPrinter, create);
    return status != 0 ? status : GetSubFolder(ijPrinter, CFSTR("PrintCache"), url, create);
}

OSStatus UKolvaCache::GetPDFToKQPPage2Log(CCFURL* url)
{
    if (url == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL ijPrinter;
    OSStatus status = GetIJPrinter(&ijPrinter, true);
    // Filled first, so that url keeps its content unless the whole lookup succeeds.
    CCFURL log;
    if (status == 0) {
        status = GetSubFolder(ijPrinter, CFSTR("pdftokqppage2log"), &log, false);
    }
    // GetSubFolder answers 0 with an empty URL for a missing folder, which has to become an error
    // here.
    if (status == 0 && !log.IsValid()) {
        status = kStatusBadParameter;
    }
    if (status == 0) {
        url->Attach(log.Detach(), false);
    }
    return status;
}

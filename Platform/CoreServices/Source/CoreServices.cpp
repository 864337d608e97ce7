// The legacy file, memory and resource calls over POSIX. An FSRef carries the number of an
// entry in a process-wide table of absolute paths (kept as the system writes them; the root
// mapping happens below, in the file-system calls).
#include <CoreServices/CoreServices.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Written at the front of each FSRef and checked again on the way back, so that a zero-filled
// FSRef, whose number would read as entry 0, is told from a real one.
constexpr uint32_t kRefMagic = 0x4B564653;   // "KVFS"

// Guards the path table and its index together. make_ref and path_of take it themselves and it is
// not recursive, so calling either with it held would deadlock.
std::mutex gLock;

// Entries are appended and never removed or reordered: a number inside an FSRef is a position here
// and must keep its meaning for the life of the process. The table is allocated once and never
// destroyed, so it can still be used while static objects are torn down.
std::vector<std::string>& path_table()
{
    static auto* table = new std::vector<std::string>();
    return *table;
}

// The reverse of path_table, from path to position. It keeps repeated listings of one folder from
// adding the same paths again; both must change under one hold of gLock.
std::map<std::string, uint64_t>& path_index()
{
    static auto* index = new std::map<std::string, uint64_t>();
    return *index;
}

// Collapses runs of slashes and drops trailing ones, so "/a//b/" becomes "/a/b" and "///" becomes
// "/". This is purely textual: dot components and symbolic links stay, so two such spellings of
// one item get different table entries.
std::string normalise(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// Expects a path that is already normalised, as the text itself is the key. Nothing here checks
// that the item exists; callers do that first.
void make_ref(const std::string& path, FSRef* ref)
{
    std::lock_guard<std::mutex> guard(gLock);
    auto& index = path_index();
    auto found = index.find(path);
    uint64_t number;
    if (found != index.end()) {
        number = found->second;
    } else {
        number = path_table().size();
        path_table().push_back(path);
        index.emplace(path, number);
    }
    // Clearing all 80 bytes first gives equal paths byte-identical references. The magic then
    // fills bytes 0 to 3 and the number bytes 8 to 15; path_of reads the same offsets.
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->hidden, &kRefMagic, sizeof kRefMagic);
    std::memcpy(ref->hidden + 8, &number, sizeof number);
}

// Succeeds for any reference made in this process, even when the item has since been deleted,
// because only the table is consulted. Callers that need the item must still stat it.
bool path_of(const FSRef* ref, std::string& path)
{
    if (ref == nullptr) {
        return false;
    }
    uint32_t magic = 0;
    uint64_t number = 0;
    std::memcpy(&magic, ref->hidden, sizeof magic);
    std::memcpy(&number, ref->hidden + 8, sizeof number);
    std::lock_guard<std::mutex> guard(gLock);
    if (magic != kRefMagic || number >= path_table().size()) {
        return false;   // a zero-filled or foreign reference
    }
    // Copied out while the lock is held, since a later push_back in another thread may move the
    // strings.
    path = path_table()[number];
    return true;
}

// The root already ends in a slash; joining it plainly would give "//name", a different key from
// the "/name" that normalise produces.
std::string child_path(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Fields that were not asked for, or that have no counterpart here, read as zero because the
// record is cleared first. Callers pass lstat results, so a link to a folder is described as a
// link and gets no directory flag.
void fill_info(const std::string& path, const std::string& name, const struct stat& info,
               FSCatalogInfoBitmap which, FSCatalogInfo* out)
{
    std::memset(out, 0, sizeof *out);
    const bool folder = S_ISDIR(info.st_mode);
    if ((which & kFSCatInfoNodeFlags) != 0) {
        out->nodeFlags = folder ? kFSNodeIsDirectoryMask : 0;
    }
    if ((which & kFSCatInfoFinderInfo) != 0 && !name.empty() && name[0] == '.') {
        // Dot names are the invisible items of this file system; type and creator stay 0.
        const UInt16 flags = kIsInvisible;
        // The flags lie at a different member of each record, so the offset follows the kind of
        // item. The bytes are copied because finderInfo is a plain byte array.
        const size_t offset = folder ? offsetof(FolderInfo, finderFlags)
                                     : offsetof(FileInfo, finderFlags);
        std::memcpy(out->finderInfo + offset, &flags, sizeof flags);
    }
    if ((which & kFSCatInfoPermissions) != 0) {
        out->permissions[0] = UInt32(info.st_uid);
        out->permissions[1] = UInt32(info.st_gid);
        // Keeps the permission, set-id and sticky bits and drops the file type: a regular file's
        // mode 0100644 is stored as 0644.
        out->permissions[2] = UInt32(info.st_mode & 07777);
    }
    if ((which & kFSCatInfoNodeID) != 0) {
        out->nodeID = UInt32(info.st_ino);
    }
    if ((which & kFSCatInfoDataSizes) != 0 && !folder) {
        out->dataLogicalSize = UInt64(info.st_size);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks
        // give 4096 bytes. A sparse file can therefore have a physical size below its logical one.
        out->dataPhysicalSize = UInt64(info.st_blocks) * 512u;
    }
    (void)path;
}

void fill_name(const std::string& name, HFSUniStr255* out)
{
    CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                               CFIndex(name.size()), kCFStringEncodingUTF8, false);
    // File names are arbitrary bytes to POSIX. One that is not valid UTF-8 is read as Latin-1,
    // where each byte is a character, so the item still gets a name.
    if (text == nullptr) {
        text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                       CFIndex(name.size()), kCFStringEncodingISOLatin1, false);
    }
    // The record holds 255 UTF-16 units and no terminator; longer names are cut, and length tells
    // how many units count.
    const CFIndex length = std::min<CFIndex>(CFStringGetLength(text), 255);
    CFStringGetCharacters(text, CFRangeMake(0, length), out->unicode);
    out->length = UInt16(length);
    CFRelease(text);
}

void fill_spec(const std::string& name, FSSpec* out)
{
    std::memset(out, 0, sizeof *out);
    CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                               CFIndex(name.size()), kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        return;
    }
    CFIndex used = 0;
    // The name is a Pascal string: its length goes in byte 0 and at most 63 bytes follow.
    // Characters outside Mac Roman become '?', so different names may give the same text and the
    // spec cannot serve to find the item again.
    CFStringGetBytes(text, CFRangeMake(0, CFStringGetLength(text)), kCFStringEncodingMacRoman, '?',
                     false, out->name + 1, 63, &used);
    out->name[0] = UInt8(used);
    CFRelease(text);
}

}  // namespace

// A snapshot of the folder's names taken at opening, with next as the first one not yet handed
// out. Items added later are not seen; removed ones are noticed when their turn comes.
struct OpaqueFSIterator {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

namespace {

// A relocatable block: the handle points at mPointer, the first member.
struct HandleBlock {
    char* mPointer;
    Size mSize;
    SInt8 mState;
};

// Works because NewHandle returns the address of mPointer, which as first member shares the
// block's address. A handle from anywhere else must not be passed.
HandleBlock* block_of(Handle h)
{
    return reinterpret_cast<HandleBlock*>(h);
}

// Result of the latest memory call. Successful calls reset it to noErr, so it must be read through
// MemError before the next one.
OSErr gMemError = noErr;
ResFileRefNum gCurrentResFile = -1;

// NewPtr blocks carry their size in front of the bytes; 16 bytes keep the bytes aligned.
constexpr size_t kPtrHeader = 16;

}  // namespace

extern "C" {

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory)
{
    if (path == nullptr || ref == nullptr || path[0] != '/') {
        return paramErr;
    }
    const std::string text = normalise(reinterpret_cast<const char*>(path));
    struct stat info;
    // stat follows links, so a dangling link gives fnfErr here, although FSGetCatalogInfoBulk,
    // which uses lstat, does make references to such links. The stored path remains that of the
    // link.
    if (stat(text.c_str(), &info) != 0) {
        return fnfErr;
    }
    make_ref(text, ref);
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(info.st_mode);
    }
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 pathBufferSize)
{
    std::string text;
    if (path == nullptr || !path_of(ref, text)) {
        return paramErr;
    }
    // The terminating NUL needs room too: "/tmp" takes a buffer of at least 5 bytes. Nothing is
    // written when it does not fit.
    if (text.size() + 1 > pathBufferSize) {
        return bdNamErr;
    }
    std::memcpy(path, text.c_str(), text.size() + 1);
    return noErr;
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2)
{
    std::string a, b;
    if (!path_of(ref1, a) || !path_of(ref2, b)) {
        return paramErr;
    }
    return a == b ? OSErr(noErr) : OSErr(-1424);   // diffVolErr stands for "not the same item"
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef)
{
    UInt8 path[4096];
    // The flag true resolves a relative URL against its base, as FSPathMakeRef accepts absolute
    // paths only.
    if (url == nullptr || fsRef == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) {
        return false;
    }
    return FSPathMakeRef(path, fsRef, nullptr) == noErr;
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef)
{
    std::string path;
    if (!path_of(fsRef, path)) {
        return nullptr;
    }
    struct stat info;
    // An item that has vanished still gives a URL, only without the directory mark. The caller
    // releases the result.
    const bool folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return CFURLCreateFromFileSystemRepresentation(
        allocator, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), folder);
}

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator)
{
    if (iterator == nullptr) {
        return paramErr;
    }
    *iterator = nullptr;
    if (iteratorFlags != kFSIterateFlat) {
        return errFSBadIteratorFlags;
    }
    std::string folder;
    if (!path_of(container, folder)) {
        return paramErr;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return dirNFErr;
    }
    // Belongs to the caller from here on and is freed by FSCloseIterator.
    auto* it = new OpaqueFSIterator();
    it->folder = folder;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            it->names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // readdir promises no order. The comparison is by bytes, so "B" comes before "a".
    std::sort(it->names.begin(), it->names.end());
    *iterator = it;
    return noErr;
}

OSErr FSCloseIterator(FSIterator iterator)
{
    if (iterator == nullptr) {
        return errFSBadIterator;
    }
    delete iterator;
    return noErr;
}

// Hands out the next batch and fills whichever output arrays are not null, each needing room for
// maximumObjects entries. With 5 names and a maximum of 2, successive calls give 2, 2 and 1 items
// with noErr, then 0 with errFSNoMoreItems.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpecPtr specs,
                           HFSUniStr255* names)
{
    if (actualObjects != nullptr) {
        *actualObjects = 0;
    }
    if (containerChanged != nullptr) {
        *containerChanged = false;
    }
    if (iterator == nullptr) {
        return errFSBadIterator;
    }
    if (maximumObjects == 0) {
        return errFSBadItemCount;
    }
    ItemCount done = 0;
    while (done < maximumObjects && iterator->next < iterator->names.size()) {
        // next moves on before the item is examined, so a vanished one is passed over for good. It
        // takes no output slot, as done grows only at the end of the loop, which keeps the arrays
        // dense and aligned with each other.
        const std::string& name = iterator->names[iterator->next++];
        const std::string path = child_path(iterator->folder, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            continue;   // removed since the folder was listed
        }
        if (catalogInfos != nullptr) {
            fill_info(path, name, info, whichInfo, &catalogInfos[done]);
        }
        if (refs != nullptr) {
            make_ref(path, &refs[done]);
        }
        if (specs != nullptr) {
            fill_spec(name, &specs[done]);
        }
        if (names != nullptr) {
            fill_name(name, &names[done]);
        }
        ++done;
    }
    if (actualObjects != nullptr) {
        *actualObjects = done;
    }
    return done == 0 ? OSErr(errFSNoMoreItems) : OSErr(noErr);
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpecPtr fsSpec, FSRef* parentRef)
{
    std::string path;
    if (!path_of(ref, path)) {
        return paramErr;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return fnfErr;
    }
    // For "/usr/lib" the slash is at 4, giving the name "lib" and the parent "/usr". For "/usr" it
    // is at 0, where the text before it would be empty, so the parent is given as "/"; the root is
    // its own parent.
    const size_t slash = path.rfind('/');
    const std::string name = path == "/" ? "/" : path.substr(slash + 1);
    if (catalogInfo != nullptr) {
        fill_info(path, name, info, whichInfo, catalogInfo);
    }
    if (outName != nullptr) {
        fill_name(name, outName);
    }
    if (fsSpec != nullptr) {
        fill_spec(name, fsSpec);
    }
    if (parentRef != nullptr) {
        make_ref(slash == 0 ? "/" : path.substr(0, slash), parentRef);
    }
    return noErr;
}

Handle NewHandle(Size byteCount)
{
    if (byteCount < 0) {
        gMemError = paramErr;
        return nullptr;
    }
    auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock)));
    // An empty block still gets one byte, because malloc(0) may return null and would look like a
    // lack of memory.
    char* bytes = static_cast<char*>(std::malloc(byteCount > 0 ? size_t(byteCount) : 1));
    if (block == nullptr || bytes == nullptr) {
        std::free(block);
        std::free(bytes);
        gMemError = memFullErr;
        return nullptr;
    }
    block->mPointer = bytes;
    block->mSize = byteCount;
    block->mState = 0;
    gMemError = noErr;
    // The caller holds the address of the pointer, not the pointer, so SetHandleSize can move the
    // bytes while the handle stays the same.
    return &block->mPointer;
}

Handle NewHandleClear(Size byteCount)
{
    Handle h = NewHandle(byteCount);
    if (h != nullptr && byteCount > 0) {
        std::memset(*h, 0, size_t(byteCount));
    }
    return h;
}

void DisposeHandle(Handle h)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    HandleBlock* block = block_of(h);
    std::free(block->mPointer);
    std::free(block);
    gMemError = noErr;
}

// Returns 0 both for a null handle and for an empty block; MemError tells them apart.
Size GetHandleSize(Handle h)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return 0;
    }
    gMemError = noErr;
    return block_of(h)->mSize;
}

void SetHandleSize(Handle h, Size newSize)
{
    if (h == nullptr || newSize < 0) {
        gMemError = h == nullptr ? OSErr(nilHandleErr) : OSErr(paramErr);
        return;
    }
    HandleBlock* block = block_of(h);
    if ((block->mState & 0x80) != 0 && newSize > block->mSize) {
        gMemError = memFullErr;   // a locked block cannot move
        return;
    }
    // On failure realloc leaves the old bytes in place, so the block is unchanged. On success they
    // may have moved: pointers taken from *h earlier are stale, and bytes added by growth are not
    // cleared.
    char* bytes = static_cast<char*>(std::realloc(block->mPointer, newSize > 0 ? size_t(newSize) : 1));
    if (bytes == nullptr) {
        gMemError = memFullErr;
        return;
    }
    block->mPointer = bytes;
    block->mSize = newSize;
    gMemError = noErr;
}

void HLock(Handle h)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    // The state is a signed byte, so a locked block reads as negative (0 becomes -128); tests must
    // mask with 0x80. Locks are not counted: one HUnlock undoes any number of HLock calls.
    block_of(h)->mState = SInt8(block_of(h)->mState | 0x80);
    gMemError = noErr;
}

void HUnlock(Handle h)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    block_of(h)->mState = SInt8(block_of(h)->mState & ~0x80);
    gMemError = noErr;
}

SInt8 HGetState(Handle h)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return 0;
    }
    gMemError = noErr;
    return block_of(h)->mState;
}

// Replaces the whole state, so a value saved with HGetState before HLock brings back the earlier
// lock, whether set or not.
void HSetState(Handle h, SInt8 flags)
{
    if (h == nullptr) {
        gMemError = nilHandleErr;
        return;
    }
    block_of(h)->mState = flags;
    gMemError = noErr;
}

OSErr MemError(void)
{
    return gMemError;
}

Ptr NewPtr(Size byteCount)
{
    if (byteCount < 0) {
        gMemError = paramErr;
        return nullptr;
    }
    auto* raw = static_cast<char*>(std::malloc(kPtrHeader + size_t(byteCount)));
    if (raw == nullptr) {
        gMemError = memFullErr;
        return nullptr;
    }
    // The size goes at the start of the header, where GetPtrSize reads it. The caller's pointer
    // lies 16 bytes further on, so it must be released with DisposePtr and not with free.
    std::memcpy(raw, &byteCount, sizeof byteCount);
    gMemError = noErr;
    return raw + kPtrHeader;
}

Ptr NewPtrClear(Size byteCount)
{
    Ptr p = NewPtr(byteCount);
    if (p != nullptr && byteCount > 0) {
        std::memset(p, 0, size_t(byteCount));
    }
    return p;
}

// Unlike DisposeHandle, a null pointer counts as success here.
void DisposePtr(Ptr p)
{
    if (p != nullptr) {
        std::free(p - kPtrHeader);
    }
    gMemError = noErr;
}

Size GetPtrSize(Ptr p)
{
    if (p == nullptr) {
        gMemError = paramErr;
        return 0;
    }
    Size size;
    std::memcpy(&size, p - kPtrHeader, sizeof size);
    gMemError = noErr;
    return size;
}

ResFileRefNum CurResFile(void)
{
    return gCurrentResFile;
}

void UseResFile(ResFileRefNum refNum)
{
    gCurrentResFile = refNum;
}

// Closing a file that is not current changes nothing.
void CloseResFile(ResFileRefNum refNum)
{
    if (gCurrentResFile == refNum) {
        gCurrentResFile = -1;
    }
}

OSErr ResError(void)
{
    return noErr;
}

ResFileRefNum HomeResFile(Handle)
{
    return -1;   // no block is a resource here
}

void ReleaseResource(Handle)
{
}

TextEncoding GetApplicationTextEncoding(void)
{
    return kCFStringEncodingMacRoman;
}

}  // extern "C"

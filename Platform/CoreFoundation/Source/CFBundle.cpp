// Bundles: layout detection, the Info.plist, the executable through dlopen/dlsym, resources, and
// lookup by identifier over the bundles already made and those found by one scan of the
// system's bundle folders.
#include "CFInternal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Fixed when a bundle is made. It decides where the executable and the resources are looked for
// and how load gets its handle. CFBundleCreate picks among the first three; the last two are given
// only to bundles this code makes for itself.
enum class Layout {
    kFramework,   // X.framework/X, X.framework/Resources/...
    kContents,    // X.bundle/Contents/{Info.plist,MacOS/X,Resources/}
    kFlat,        // the executable and Info.plist directly in the folder
    kMain,        // the running program
    kSelf,        // this library answering as a framework
};

// Uses stat, so a link to a folder counts as a folder, unlike in scan_folder. A path that cannot
// be examined counts as no folder.
bool is_folder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// "/a/Foo.framework" gives "Foo". Only the last extension goes, and a leading dot is no extension,
// so ".hidden" stays whole. Without a slash, rfind gives npos, and npos + 1 wraps to 0, which
// takes the whole string.
std::string name_without_extension(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

CFDictionaryRef read_info(const std::string& path)
{
    return kvcf::ReadDictionaryFile(path, kCFPropertyListImmutable);
}

// Reads an old-style strings table: "key" = "value"; with comments, in UTF-16 (with a mark) or
// UTF-8. Entries up to the first malformed one are kept.
CFDictionaryRef parse_strings_table(const std::vector<uint8_t>& bytes)
{
    std::u16string text;
    const bool utf16 = bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                             (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (!kvcf::Decode(bytes.data(), bytes.size(),
                      utf16 ? kCFStringEncodingUTF16 : kCFStringEncodingUTF8, true, text)) {
        // Null means that the bytes could not be decoded. Text without a single good entry still
        // gives an empty table, and that is enough to end the caller's search through the
        // languages.
        return nullptr;
    }
    CFMutableDictionaryRef table = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    size_t i = 0;
    // Moves the shared cursor i past white space, byte-order marks and both kinds of comment. A
    // block comment that is never closed swallows the rest of the text, which then ends the table
    // normally.
    auto skip = [&] {
        while (i < text.size()) {
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                text[i] == 0xFEFF) {
                ++i;
            } else if (text.compare(i, 2, u"/*") == 0) {
                size_t end = text.find(u"*/", i + 2);
                i = end == std::u16string::npos ? text.size() : end + 2;
            } else if (text.compare(i, 2, u"//") == 0) {
                size_t end = text.find(u'\n', i);
                i = end == std::u16string::npos ? text.size() : end + 1;
            } else {
                break;
            }
        }
    };
    // Reads one quoted string at i and leaves i after its closing quote. It fails when there is no
    // opening quote, which is also how the end of the text shows, or when the closing one is
    // missing.
    auto quoted = [&](std::u16string& out) -> bool {
        if (i >= text.size() || text[i] != '"') {
            return false;
        }
        ++i;
        out.clear();
        while (i < text.size() && text[i] != '"') {
            char16_t c = text[i++];
            if (c == '\\' && i < text.size()) {
                // The character after a backslash is consumed here, so an escaped quote never
                // reaches the loop's test and does not end the string. \U00e9 becomes the single
                // unit 0x00E9; an escape with no special meaning yields the character itself.
                c = text[i++];
                if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if ((c == 'U' || c == 'u') && i + 4 <= text.size()) {
                    c = char16_t(std::stoul(kvcf::EncodeUTF8(text.substr(i, 4)), nullptr, 16));
                    i += 4;
                }
            }
            out.push_back(c);
        }
        if (i >= text.size()) {
            return false;
        }
        ++i;
        return true;
    };
    // Leaving the loop is the normal end as well as the answer to a malformed entry. A pair is
    // stored only once both of its strings are complete.
    while (true) {
        skip();
        std::u16string key, value;
        if (!quoted(key)) {
            break;
        }
        skip();
        if (i >= text.size() || text[i] != '=') {
            break;
        }
        ++i;
        skip();
        if (!quoted(value)) {
            break;
        }
        skip();
        // The semicolon is optional, so an entry without it is kept and reading goes on.
        if (i < text.size() && text[i] == ';') {
            ++i;
        }
        CFStringRef k = kvcf::NewString(std::move(key));
        CFStringRef v = kvcf::NewString(std::move(value));
        // A repeated key takes the later value. The table holds its own references, so both
        // strings are released right after.
        CFDictionarySetValue(table, k, v);
        CFRelease(k);
        CFRelease(v);
    }
    return table;
}

}  // namespace

// The state behind a CFBundleRef. It owns mURL, mInfo and the dictionaries in mTables, and
// releases them when destroyed. Loading, unloading and the strings tables are handled under gLock.
struct __CFBundle final : KVCFObject {
    ~__CFBundle() override;
    CFTypeID TypeID() const override { return kvcf::kTypeBundle; }
    CFStringRef CopyDescription() const override
    {
        return kvcf::NewStringFromUTF8("CFBundle <" + mPath + ">");
    }

    // Takes the name from the Info.plist, or else from the folder: "/x/Foo.bundle" in the Contents
    // layout gives "/x/Foo.bundle/Contents/MacOS/Foo". The path is only put together here; whether
    // the file exists is left to the callers.
    std::string ExecutablePath() const
    {
        std::string name;
        CFTypeRef value = mInfo != nullptr ? CFDictionaryGetValue(mInfo, kCFBundleExecutableKey)
                                           : nullptr;
        // The plist comes from a file and may hold a value of any type under this key, so the type
        // is checked before the cast.
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
            name = kvcf::UTF8(static_cast<CFStringRef>(value));
        }
        if (name.empty() || name.find('/') != std::string::npos || name == "..") {
            name = name_without_extension(mPath);   // a name with separators could leave the bundle
        }
        switch (mLayout) {
        case Layout::kContents: return mPath + "/Contents/MacOS/" + name;
        default: return mPath + "/" + name;
        }
    }

    std::string ResourcesPath() const
    {
        switch (mLayout) {
        case Layout::kFramework: return mPath + "/Resources";
        case Layout::kContents: return mPath + "/Contents/Resources";
        default: return mPath;
        }
    }

    // Also the bundle's key in gByPath, which the destructor uses to find its entry, so it must
    // not change once the bundle is registered.
    std::string mPath;
    Layout mLayout = Layout::kFlat;
    CFURLRef mURL = nullptr;
    CFDictionaryRef mInfo = nullptr;
    // Non-null means loaded: load returns at once when it is set, and CFBundleIsExecutableLoaded
    // reports just this.
    void* mHandle = nullptr;
    bool mLoadedHere = false;   // mHandle came from our own dlopen
    // Text of the last failed dlopen, handed out by CFBundleLoadExecutableAndReturnError. A later
    // success does not clear it.
    std::string mLoadError;
    // A null dictionary records that no table was found, which saves searching the folders again
    // at each lookup.
    std::map<std::string, CFDictionaryRef> mTables;   // strings tables read so far (owned)
};

namespace {

// Guards the maps below and the load state of the bundles. It must be recursive:
// CFBundleGetBundleWithIdentifier calls CFBundleCreate while holding it, and a bundle destroyed
// under the lock takes it again in its destructor.
std::recursive_mutex gLock;
// Made once and never destroyed: bundles outlive every static destructor that may use them.
std::map<std::string, __CFBundle*>& gByPath = *new std::map<std::string, __CFBundle*>();
std::vector<CFBundleRef>& gResident = *new std::vector<CFBundleRef>();   // kept for the process
bool gScanned = false;
std::map<std::string, std::string>& gScannedIdentifiers =
    *new std::map<std::string, std::string>();   // identifier -> bundle folder

// Gives an empty string when there is no plist, no identifier or one that is not a string, so
// callers need only compare.
std::string identifier_of(const __CFBundle* bundle)
{
    if (bundle->mInfo == nullptr) {
        return std::string();
    }
    CFTypeRef value = CFDictionaryGetValue(bundle->mInfo, kCFBundleIdentifierKey);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return std::string();
    }
    return kvcf::UTF8(static_cast<CFStringRef>(value));
}

// The name must be longer than the extension, so a folder called just ".bundle" does not count.
// The comparison is case-sensitive.
bool is_bundle_name(const std::string& name)
{
    for (const char* extension : {".framework", ".bundle", ".plugin"}) {
        const size_t n = std::strlen(extension);
        if (name.size() > n && name.compare(name.size() - n, n, extension) == 0) {
            return true;
        }
    }
    return false;
}

// The first candidate that exists wins, so a Contents folder goes before Resources, and the bare
// folder comes last. An empty result means that the folder has no Info.plist.
std::string info_path_for(const std::string& folder)
{
    for (const char* candidate : {"/Contents/Info.plist", "/Resources/Info.plist", "/Info.plist"}) {
        std::string path = folder + candidate;
        if (exists(path)) {
            return path;
        }
    }
    return std::string();
}

// Records the identifier of each bundle found in the folder. A depth of 1 looks at the direct
// children only, and each further level costs one. Bundles are not descended into, so those nested
// in another bundle stay unlisted.
void scan_folder(const std::string& folder, int depthLeft)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    // The names are gathered and the folder closed before any recursion, so only one directory is
    // open at a time.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    // Sorting makes the scan independent of the order readdir happens to give, which matters
    // because the first bundle with an identifier is the one kept.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;   // links are not followed: a planted link cannot widen the scan
        }
        if (is_bundle_name(name)) {
            const std::string infoPath = info_path_for(path);
            if (infoPath.empty()) {
                continue;
            }
            CFDictionaryRef plist = read_info(infoPath);
            if (plist == nullptr) {
                continue;
            }
            CFTypeRef value = CFDictionaryGetValue(plist, kCFBundleIdentifierKey);
            if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
                // emplace leaves an existing entry alone, so a second bundle with the same
                // identifier is ignored.
                gScannedIdentifiers.emplace(kvcf::UTF8(static_cast<CFStringRef>(value)), path);
            }
            CFRelease(plist);
        } else if (depthLeft > 1) {
            scan_folder(path, depthLeft - 1);
        }
    }
}

// Called with gLock held. The scan happens at the first lookup that needs it and is not repeated,
// so bundles installed later in the life of the process are not found by identifier unless they
// have been created by path.
void scan_once()
{
    if (gScanned) {
        return;
    }
    gScanned = true;
    // The order decides ties: an identifier found under the printers folder beats the same one in
    // the framework folders. Printer bundles may lie several folders deep, hence the depth of 5,
    // while frameworks are expected directly in theirs.
    scan_folder("/Library/Printers", 5);
    scan_folder("/Library/Frameworks", 1);
    scan_folder("/System/Library/Frameworks", 1);
}

// Sets the path, layout and URL only. The caller adds the plist, and registers the bundle in a map
// where that is wanted.
__CFBundle* new_bundle(const std::string& path, Layout layout)
{
    auto* bundle = new __CFBundle();
    bundle->mPath = path;
    bundle->mLayout = layout;
    bundle->mURL = kvcf::NewFileURL(path, true);
    return bundle;
}

// A bundle for the loaded library holding address, answering under identifier.
__CFBundle* library_bundle(const char* identifier, const void* address)
{
    // dladdr names the file that the address was mapped from, so callers need not know where their
    // library is installed.
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path = info.dli_fname;
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this cannot
    // bring in a second copy under another path.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    const size_t slash = path.rfind('/');
    // The bundle's folder is the one holding the library: "/usr/lib/libx.so" gives "/usr/lib". A
    // library directly under the root gives "/" rather than an empty path.
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    __CFBundle* bundle = new_bundle(path, Layout::kSelf);
    bundle->mHandle = handle;
    CFStringRef identifierString = kvcf::NewStringFromUTF8(identifier);
    // The identifier is the whole info dictionary here, so lookups of the version or the name find
    // nothing in such a bundle.
    const void* keys[] = {kCFBundleIdentifierKey};
    const void* values[] = {identifierString};
    bundle->mInfo = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks);
    CFRelease(identifierString);
    // Callers are given this bundle without a reference of their own, and the pointers kept to it
    // are plain ones, so it has to last as long as the process.
    bundle->mImmortal = true;
    return bundle;
}

// Library bundles by the identifier they were registered under. Entries are never removed, which
// is what allows them to be returned without a retain.
std::map<std::string, __CFBundle*>& gLibraries = *new std::map<std::string, __CFBundle*>();

CFBundleRef self_bundle()
{
    static CFBundleRef self = [] {
        // The address of CFRetain serves as an address within this library. The static initialiser
        // runs once even when several threads arrive together.
        __CFBundle* bundle =
            library_bundle(KVCF_FRAMEWORK_IDENTIFIER, reinterpret_cast<const void*>(&CFRetain));
        if (bundle == nullptr) {
            bundle = new_bundle("/", Layout::kSelf);   // not reached: this code is loaded
            bundle->mImmortal = true;
        }
        return static_cast<CFBundleRef>(bundle);
    }();
    return self;
}

// Called with gLock held. It makes sure that mHandle is set, and calling it again is cheap. On a
// failure mHandle stays null, so the next call tries again.
bool load(__CFBundle* bundle)
{
    if (bundle->mHandle != nullptr) {
        return true;
    }
    if (bundle->mLayout == Layout::kMain) {
        // A null path gives the handle of the program itself, through which dlsym also reaches the
        // libraries loaded with it.
        bundle->mHandle = dlopen(nullptr, RTLD_NOW);
        return bundle->mHandle != nullptr;
    }
    if (bundle->mLayout == Layout::kSelf) {
        // A library bundle gets its handle when it is made, so one without a handle has no
        // executable that could be opened.
        return false;
    }
    const std::string executable = bundle->ExecutablePath();
    // Clears any older message, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes missing symbols fail here, where they can be reported, and not at the first
    // call into the code. RTLD_LOCAL keeps the bundle's symbols from serving libraries loaded
    // later; they are reached through the handle.
    bundle->mHandle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (bundle->mHandle == nullptr) {
        const char* message = dlerror();
        bundle->mLoadError = message != nullptr ? message : "cannot load " + executable;
        return false;
    }
    // Marks the handle as one that CFBundleUnloadExecutable may close.
    bundle->mLoadedHere = true;
    return true;
}

}  // namespace

__CFBundle::~__CFBundle()
{
    {
        std::lock_guard<std::recursive_mutex> guard(gLock);
        auto found = gByPath.find(mPath);
        // The pointer is compared because main and library bundles are not in this map, yet a
        // bundle made by CFBundleCreate for the same folder may be. Erasing by path alone would
        // drop that other bundle's entry.
        if (found != gByPath.end() && found->second == this) {
            gByPath.erase(found);
        }
    }
    // The code stays mapped: entry points fetched from it may outlive the bundle object.
    if (mURL != nullptr) {
        CFRelease(mURL);
    }
    if (mInfo != nullptr) {
        CFRelease(mInfo);
    }
    for (auto& entry : mTables) {
        // Null entries stand for tables that were searched for and not found.
        if (entry.second != nullptr) {
            CFRelease(entry.second);
        }
    }
}

extern "C" {

const CFStringRef kCFBundleInfoDictionaryVersionKey =
    KVCFStringMakeConstant("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = KVCFStringMakeConstant("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = KVCFStringMakeConstant("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = KVCFStringMakeConstant("CFBundleVersion");
const CFStringRef kCFBundleNameKey = KVCFStringMakeConstant("CFBundleName");
const CFStringRef kCFBundleDevelopmentRegionKey =
    KVCFStringMakeConstant("CFBundleDevelopmentRegion");

CFTypeID CFBundleGetTypeID(void)
{
    return kvcf::kTypeBundle;
}

// The main bundle is the folder holding the running executable, made at the first call and kept.
// Callers get it without a reference of their own. It is not entered in gByPath, so CFBundleCreate
// on the same folder makes a separate bundle.
CFBundleRef CFBundleGetMainBundle(void)
{
    static CFBundleRef mainBundle = [] {
        char path[4096];
        // readlink does not terminate the text, so one byte is held back for the zero written
        // below. If it fails, the folder stays "/".
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        std::string folder = "/";
        if (n > 0) {
            path[n] = '\0';
            folder = path;
            const size_t slash = folder.rfind('/');
            folder = slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
        }
        __CFBundle* bundle = new_bundle(folder, Layout::kMain);
        const std::string infoPath = info_path_for(folder);
        bundle->mInfo = infoPath.empty() ? nullptr : read_info(infoPath);
        bundle->mImmortal = true;
        return static_cast<CFBundleRef>(bundle);
    }();
    return mainBundle;
}

// Keeps one live bundle per path: a second call for the same path returns the same object with one
// more reference. A path that is empty or is not a folder gives null, but a folder without an
// Info.plist is accepted.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    const std::string path = kvcf::PathOfURL(bundleURL);
    if (path.empty() || !is_folder(path)) {
        return nullptr;
    }
    // Held from the lookup to the insertion, so two threads asking for the same path cannot each
    // make a bundle.
    std::lock_guard<std::recursive_mutex> guard(gLock);
    auto found = gByPath.find(path);
    if (found != gByPath.end()) {
        return static_cast<CFBundleRef>(const_cast<void*>(CFRetain(found->second)));
    }
    Layout layout = Layout::kFlat;
    // A Contents folder settles the layout before the framework tests. A name ending in
    // ".framework" is enough without a plist; 10 is the length of that extension.
    if (is_folder(path + "/Contents")) {
        layout = Layout::kContents;
    } else if (exists(path + "/Resources/Info.plist") ||
               (path.size() > 10 && path.compare(path.size() - 10, 10, ".framework") == 0)) {
        layout = Layout::kFramework;
    }
    __CFBundle* bundle = new_bundle(path, layout);
    const std::string infoPath = info_path_for(path);
    bundle->mInfo = infoPath.empty() ? nullptr : read_info(infoPath);
    // The map takes no reference of its own. The entry lasts until the destructor removes it, so
    // finding a bundle here means it has not been destroyed.
    gByPath[path] = bundle;
    return bundle;
}

// Goes from cheap to costly: this library, registered libraries, bundles already made, and only
// then the scan of the disk. The result is borrowed in all four cases.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID)
{
    if (bundleID == nullptr) {
        return nullptr;
    }
    const std::string wanted = kvcf::UTF8(bundleID);
    if (wanted == KVCF_FRAMEWORK_IDENTIFIER) {
        return self_bundle();
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    auto library = gLibraries.find(wanted);
    if (library != gLibraries.end()) {
        return library->second;
    }
    // The map is ordered by path, so among live bundles with the same identifier the one with the
    // lowest path is returned.
    for (const auto& entry : gByPath) {
        if (identifier_of(entry.second) == wanted) {
            return entry.second;
        }
    }
    scan_once();
    auto found = gScannedIdentifiers.find(wanted);
    if (found == gScannedIdentifiers.end()) {
        return nullptr;
    }
    CFURLRef url = kvcf::NewFileURL(found->second, true);
    // This takes gLock a second time. It gives null if the folder has gone since the scan.
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    if (bundle == nullptr) {
        return nullptr;
    }
    gResident.push_back(bundle);   // the Get rule: the bundle stays alive for the process
    return bundle;
}

// Lets a library without a bundle folder be found by identifier. True means that the identifier is
// registered: on a repeat the first registration stays, even if the new address lies in another
// library.
Boolean KVCFBundleRegisterLibrary(const char* identifier, const void* addressInLibrary)
{
    if (identifier == nullptr || *identifier == '\0' || addressInLibrary == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    if (gLibraries.count(identifier) != 0) {
        return true;
    }
    __CFBundle* bundle = library_bundle(identifier, addressInLibrary);
    if (bundle == nullptr) {
        return false;
    }
    gLibraries.emplace(identifier, bundle);
    return true;
}

// Lists the bundles made by CFBundleCreate that are still alive; the main bundle and the library
// bundles are not among them. One array serves all calls and is refilled by each, so its contents
// last only until the next call.
CFArrayRef CFBundleGetAllBundles(void)
{
    std::lock_guard<std::recursive_mutex> guard(gLock);
    static CFMutableArrayRef all = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Emptied before the loop and not during it: dropping the last reference to a bundle runs its
    // destructor, which erases from gByPath and would disturb the iteration.
    CFArrayRemoveAllValues(all);
    for (const auto& entry : gByPath) {
        CFArrayAppendValue(all, entry.second);
    }
    return all;
}

// The string is borrowed from the info dictionary and lives as long as that does.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleIdentifierKey);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
               ? static_cast<CFStringRef>(value)
               : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    if (object->mInfo == nullptr) {
        // A bundle without a plist gets an empty dictionary, kept in mInfo, so callers with a
        // valid bundle have a dictionary to read and need not release it.
        object->mInfo = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                           &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    }
    return object->mInfo;
}

CFDictionaryRef CFBundleGetLocalInfoDictionary(CFBundleRef)
{
    return nullptr;
}

// Returns a borrowed value of whatever type the plist holds, so callers check the type before
// casting.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key)
{
    if (bundle == nullptr || key == nullptr) {
        return nullptr;
    }
    const __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    return object->mInfo == nullptr ? nullptr : CFDictionaryGetValue(object->mInfo, key);
}

UInt32 CFBundleGetVersionNumber(CFBundleRef bundle)
{
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleVersionKey);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return 0;
    }
    // Parts missing from the text stay zero. "12.3.1" gives 0x12318000 and "7" gives 0x07008000.
    // Minor and bug have a single nibble each, so "10.15" does not fit and gives 0, as does text
    // that does not start with a number.
    unsigned major = 0, minor = 0, bug = 0;
    if (std::sscanf(kvcf::UTF8(static_cast<CFStringRef>(value)).c_str(), "%u.%u.%u", &major,
                    &minor, &bug) < 1 ||
        major > 99 || minor > 9 || bug > 9) {
        return 0;
    }
    // Major in BCD in the top byte, minor and bug in the next nibbles, release stage final.
    return UInt32(((major / 10) << 28) | ((major % 10) << 24) | (minor << 20) | (bug << 16) |
                  (0x80u << 8));
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    // The stored URL is shared, and the retain gives the caller a reference to release.
    return static_cast<CFURLRef>(CFRetain(kvcf::Obj<__CFBundle>(bundle)->mURL));
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    const __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    // These bundles stand for a folder that merely holds the program or library, so a name worked
    // out from it would mislead: "/usr/lib" would give "/usr/lib/lib".
    if (object->mLayout == Layout::kMain || object->mLayout == Layout::kSelf) {
        return nullptr;
    }
    const std::string path = object->ExecutablePath();
    // The path may rest on a guess from the folder's name, so a URL is returned only for a file
    // that is there.
    return exists(path) ? kvcf::NewFileURL(path, false) : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    // Built from the layout alone, so the folder need not exist. The same goes for the support
    // files and plug-ins URLs below.
    return kvcf::NewFileURL(kvcf::Obj<__CFBundle>(bundle)->ResourcesPath(), true);
}

CFURLRef CFBundleCopySupportFilesDirectoryURL(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    const __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    return kvcf::NewFileURL(object->mLayout == Layout::kContents ? object->mPath + "/Contents"
                                                                 : object->mPath,
                            true);
}

CFURLRef CFBundleCopyBuiltInPlugInsURL(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    const __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    return kvcf::NewFileURL(object->mLayout == Layout::kContents
                                ? object->mPath + "/Contents/PlugIns"
                                : object->mPath + "/PlugIns",
                            true);
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName)
{
    if (bundle == nullptr || resourceName == nullptr) {
        return nullptr;
    }
    std::string file = kvcf::UTF8(resourceName);
    const std::string type = kvcf::UTF8(resourceType);
    if (!type.empty()) {
        // The type may come with or without its dot: "icon" with "png" or with ".png" gives
        // "icon.png".
        file += (type[0] == '.' ? "" : ".") + type;
    }
    if (file.find("..") != std::string::npos) {
        return nullptr;   // names stay inside the bundle
    }
    std::string folder = kvcf::Obj<__CFBundle>(bundle)->ResourcesPath();
    const std::string sub = kvcf::UTF8(subDirName);
    if (!sub.empty()) {
        if (sub.find("..") != std::string::npos) {
            return nullptr;
        }
        folder += "/" + sub;
    }
    // The folder itself is tried first, then the base and English localisations, and the first
    // match wins. With a subfolder the localisation lies inside it, as in
    // "Resources/sub/en.lproj/icon.png". The user's languages play no part here, unlike in
    // CFBundleCopyLocalizedString.
    for (const char* localisation : {"", "/Base.lproj", "/en.lproj", "/English.lproj"}) {
        const std::string path = folder + localisation + "/" + file;
        if (exists(path)) {
            // A resource may itself be a folder, and the URL has to say so.
            return kvcf::NewFileURL(path, is_folder(path));
        }
    }
    return nullptr;
}

CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef resourceType,
                                          CFStringRef subDirName)
{
    if (bundle == nullptr) {
        return nullptr;
    }
    std::string folder = kvcf::Obj<__CFBundle>(bundle)->ResourcesPath();
    const std::string sub = kvcf::UTF8(subDirName);
    if (!sub.empty()) {
        folder += "/" + sub;
    }
    const std::string type = kvcf::UTF8(resourceType);
    CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // A folder that is missing or unreadable gives an empty array; only a null bundle gives
        // null.
        return result;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.') {
            continue;
        }
        // The type is given without its dot and must follow one. For "a.png" and "png" the size 5
        // exceeds 3 + 1, the ending matches and the character before it is the dot. An empty type
        // takes every name that does not start with a dot.
        if (type.empty() || (name.size() > type.size() + 1 &&
                             name.compare(name.size() - type.size(), type.size(), type) == 0 &&
                             name[name.size() - type.size() - 1] == '.')) {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir gives no fixed order, so sorting keeps the result the same from call to call.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        CFURLRef url = kvcf::NewFileURL(path, is_folder(path));
        CFArrayAppendValue(result, url);
        CFRelease(url);
    }
    return result;
}

namespace {

// The localisation folders to try, in order: those of the process's languages (the preference
// "AppleLanguages", each as given without its encoding, then its language alone), then English.
std::vector<std::string> localisation_folders()
{
    std::vector<std::string> folders;
    CFPropertyListRef languages = CFPreferencesCopyValue(
        CFSTR("AppleLanguages"), kCFPreferencesCurrentApplication, kCFPreferencesAnyUser,
        kCFPreferencesAnyHost);
    // The first lookup asks for one exact combination of application, user and host; the second is
    // the general lookup for the application.
    if (languages == nullptr) {
        languages = CFPreferencesCopyAppValue(CFSTR("AppleLanguages"),
                                              kCFPreferencesCurrentApplication);
    }
    if (languages != nullptr && CFGetTypeID(languages) == CFArrayGetTypeID()) {
        CFArrayRef list = static_cast<CFArrayRef>(languages);
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(list, i);
            if (CFGetTypeID(item) != CFStringGetTypeID()) {
                continue;
            }
            std::string name = kvcf::UTF8(static_cast<CFStringRef>(item));
            // Cuts the encoding or modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
            // With neither present find_first_of gives npos, and the whole name is kept.
            name = name.substr(0, name.find_first_of(".@"));
            // Only plain locale names: a language never leads out of the resources folder.
            const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
            });
            // "C" and "POSIX" name the neutral locale and have no folder of their own, so the
            // search moves on to the next language.
            if (!plain || name == "C" || name == "POSIX") {
                continue;
            }
            folders.push_back("/" + name + ".lproj");
            const size_t cut = name.find_first_of("_-");
            // "pt-BR" adds "/pt-BR.lproj" and then "/pt.lproj", so the regional form is tried
            // before the plain language.
            if (cut != std::string::npos) {
                folders.push_back("/" + name.substr(0, cut) + ".lproj");
            }
        }
    }
    if (languages != nullptr) {
        CFRelease(languages);
    }
    // Added whatever the preferences held, so the list is never empty and the caller may use
    // front() unchecked. The empty entry is the resources folder itself, tried last.
    for (const char* english : {"/en.lproj", "/English.lproj", "/Base.lproj", ""}) {
        folders.push_back(english);
    }
    return folders;
}

}  // namespace

// Looks for the key in the bundle's table, then falls back to a non-empty value, then to the key
// itself. Null comes back only for a null key; otherwise the caller gets a string to release.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef tableName)
{
    if (key == nullptr) {
        return nullptr;
    }
    if (bundle != nullptr) {
        // The preferences are read before the bundles' lock is taken.
        const std::vector<std::string> localisations = localisation_folders();
        std::lock_guard<std::recursive_mutex> guard(gLock);
        __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
        std::string table = kvcf::UTF8(tableName);
        if (table.empty()) {
            table = "Localizable";
        }
        // Tables are kept per language: the process may set its language after a lookup.
        const std::string cacheKey = localisations.front() + "|" + table;
        // The cache key joins the first language folder and the table name, as in
        // "/de.lproj|Localizable", so a changed first language leads to a new search while the
        // older tables stay cached.
        auto found = object->mTables.find(cacheKey);
        if (found == object->mTables.end()) {
            CFDictionaryRef strings = nullptr;
            const std::string folder = object->ResourcesPath();
            for (const std::string& localisation : localisations) {
                std::vector<uint8_t> bytes;
                // A table name with a slash opens no file in any language, so it ends as a table
                // not found.
                if (table.find('/') != std::string::npos ||
                    !kvcf::ReadFile(folder + localisation + "/" + table + ".strings", bytes)) {
                    continue;
                }
                // A strings file may be a property list or the older text form. The property list
                // is tried first, and anything but a dictionary is released and the bytes are read
                // as text.
                CFPropertyListRef plist = kvcf::ParsePropertyList(
                    bytes.data(), bytes.size(), kCFPropertyListImmutable, nullptr, nullptr);
                if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
                    strings = static_cast<CFDictionaryRef>(plist);
                } else {
                    if (plist != nullptr) {
                        CFRelease(plist);
                    }
                    strings = parse_strings_table(bytes);
                }
                if (strings != nullptr) {
                    // The first language with a readable table supplies all the strings. A key
                    // missing from it is not looked up in the next language.
                    break;
                }
            }
            // Stored even when null, so a missing table costs the file search only once.
            found = object->mTables.emplace(cacheKey, strings).first;
        }
        CFTypeRef text = found->second != nullptr ? CFDictionaryGetValue(found->second, key)
                                                  : nullptr;
        if (text != nullptr && CFGetTypeID(text) == CFStringGetTypeID()) {
            return static_cast<CFStringRef>(CFRetain(text));
        }
    }
    if (value != nullptr && CFStringGetLength(value) > 0) {
        return static_cast<CFStringRef>(CFRetain(value));
    }
    return static_cast<CFStringRef>(CFRetain(key));
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    return load(kvcf::Obj<__CFBundle>(bundle));
}

Boolean CFBundleLoadExecutableAndReturnError(CFBundleRef bundle, CFErrorRef* error)
{
    // Cleared at the start, so after a success the caller does not find a stale error.
    if (error != nullptr) {
        *error = nullptr;
    }
    if (CFBundleLoadExecutable(bundle)) {
        return true;
    }
    if (error != nullptr) {
        const std::string text =
            bundle != nullptr ? kvcf::Obj<__CFBundle>(bundle)->mLoadError : "no bundle";
        *error = kvcf::NewError(kKVCFErrorDomainObjectLayer, 3587, text);
    }
    return false;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle)
{
    return bundle != nullptr && kvcf::Obj<__CFBundle>(bundle)->mHandle != nullptr;
}

// Closes only what load opened by path; the handles of the main and library bundles stay. Pointers
// fetched from the bundle must not be used after this, as the code may be unmapped. A later lookup
// loads the executable again.
void CFBundleUnloadExecutable(CFBundleRef bundle)
{
    if (bundle == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    if (object->mHandle != nullptr && object->mLoadedHere) {
        dlclose(object->mHandle);
        object->mHandle = nullptr;
        object->mLoadedHere = false;
    }
}

// Loads the executable when needed, so a lookup can run the initialisers of the bundle's code.
// Null means either that loading failed or that the symbol is not there.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    if (bundle == nullptr || functionName == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(gLock);
    __CFBundle* object = kvcf::Obj<__CFBundle>(bundle);
    if (!load(object)) {
        return nullptr;
    }
    return dlsym(object->mHandle, kvcf::UTF8(functionName).c_str());
}

void* CFBundleGetDataPointerForName(CFBundleRef bundle, CFStringRef symbolName)
{
    // dlsym finds functions and data alike, so one lookup serves both.
    return CFBundleGetFunctionPointerForName(bundle, symbolName);
}

void CFBundleGetFunctionPointersForNames(CFBundleRef bundle, CFArrayRef functionNames,
                                         void* ftbl[])
{
    if (ftbl == nullptr) {
        return;
    }
    // Each name fills the slot with its own index, and one that is not found leaves null there, so
    // the caller's table needs as many slots as there are names.
    for (CFIndex i = 0; i < CFArrayGetCount(functionNames); ++i) {
        ftbl[i] = CFBundleGetFunctionPointerForName(
            bundle, static_cast<CFStringRef>(CFArrayGetValueAtIndex(functionNames, i)));
    }
}

CFBundleRefNum CFBundleOpenBundleResourceMap(CFBundleRef)
{
    return 1;   // a fixed number: there is no resource map to open
}

void CFBundleCloseBundleResourceMap(CFBundleRef, CFBundleRefNum)
{
}

}  // extern "C"

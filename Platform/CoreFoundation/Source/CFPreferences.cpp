// Preferences: one dictionary per (application, user, host) domain, read from its file on first
// use and written back when synchronised. Files are replaced through a new file and a rename,
// created without following links, and never writable by everyone.
#include "CFInternal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Keeps preference values in memory per domain and moves them to and from property-list files. The
// three selectors are resolved by location_of to a file path, and that path picks the Domain,
// which domain_for fills from disk on first use. Reads and changes work on the cached dictionary;
// a change only marks the domain dirty, and CFPreferencesSynchronize writes dirty domains out. The
// exported functions that reach the table hold gLock from resolving the location to the end of
// their work, so the helpers take no lock themselves. The App variants fix the user to the current
// one and the host to any host.
struct Domain {
    CFMutableDictionaryRef values = nullptr;
    bool dirty = false;
};

// Not recursive, so code that holds it must not call back into the exported functions that lock
// it.
std::mutex gLock;

// The map keeps its elements in place, so a Domain reference stays valid while other domains are
// added. Callers must hold gLock.
std::map<std::string, Domain>& domains()
{
    static auto* table = new std::map<std::string, Domain>();   // lives until exit
    return *table;
}

std::string home_folder()
{
    const char* home = std::getenv("HOME");
    // A relative HOME is passed over, since the preference files would then move with the working
    // directory.
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd* entry = getpwuid(getuid());
    // getpwuid returns storage the library owns and may reuse, so the folder is copied into the
    // returned string at once.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/tmp";
}

std::string host_name()
{
    // The array starts zeroed and its last byte is not offered to gethostname, so a name cut to
    // fit still ends in NUL.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// Gives the file name stem for an application. A null ID means the current application: the main
// bundle's identifier, then the executable's own name, then a fixed word.
std::string application_name(CFStringRef applicationID)
{
    if (applicationID == nullptr || CFEqual(applicationID, kCFPreferencesCurrentApplication)) {
        CFStringRef identifier = CFBundleGetIdentifier(CFBundleGetMainBundle());
        if (identifier != nullptr) {
            return kvcf::UTF8(identifier);
        }
        char path[4096];
        // readlink adds no terminator; asking for one byte less than the array leaves room for the
        // NUL written below.
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            const char* slash = std::strrchr(path, '/');
            return slash != nullptr ? slash + 1 : path;
        }
        return "application";
    }
    if (CFEqual(applicationID, kCFPreferencesAnyApplication)) {
        return ".GlobalPreferences";
    }
    std::string name = kvcf::UTF8(applicationID);
    for (char& c : name) {
        if (c == '/') {
            c = '_';   // an identifier never names a folder
        }
    }
    // These names would stand for no file or for a folder entry, so they are replaced by a plain
    // stem.
    if (name.empty() || name == "." || name == "..") {
        name = "_";
    }
    return name;
}

// Where a domain is stored: the folder to create, the full file path inside it, and the permission
// bits for the file.
struct Location {
    std::string folder;
    std::string file;
    mode_t mode;
};

// Null arguments are not treated alike: a null host means any host, while a null user resolves to
// the home folder. With HOME=/home/u, ID "org.app" and a specific host on a machine called "box",
// the file is /home/u/Library/Preferences/ByHost/org.app.box.plist; with any host it is
// /home/u/Library/Preferences/org.app.plist.
Location location_of(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    const bool anyUser = userName != nullptr && CFEqual(userName, kCFPreferencesAnyUser);
    const bool anyHost = hostName == nullptr || CFEqual(hostName, kCFPreferencesAnyHost);
    Location where;
    where.folder = anyUser ? "/Library/Preferences" : home_folder() + "/Library/Preferences";
    where.mode = anyUser ? 0644 : 0600;
    std::string name = application_name(applicationID);
    if (!anyHost) {
        where.folder += "/ByHost";
        name += "." + host_name();
    }
    where.file = where.folder + "/" + name + ".plist";
    return where;
}

// Using the path as key makes argument sets that resolve to one file share one Domain, such as a
// null application ID and kCFPreferencesCurrentApplication. Two caches for one file would
// overwrite each other's changes.
std::string domain_key(const Location& where)
{
    return where.file;
}

// Returns the cached domain, loading it if needed; values is non-null afterwards and owned by the
// table. Callers must hold gLock.
Domain& domain_for(const Location& where)
{
    Domain& domain = domains()[domain_key(where)];
    if (domain.values != nullptr) {
        return domain;
    }
    // Mutable containers are asked for because this dictionary becomes the live cache that
    // CFPreferencesSetValue edits; the const_cast below relies on it.
    CFDictionaryRef stored = kvcf::ReadDictionaryFile(where.file, kCFPropertyListMutableContainers);
    if (stored != nullptr) {
        domain.values = const_cast<CFMutableDictionaryRef>(stored);
    }
    // A file that is absent, unreadable or not a dictionary gives an empty domain. It stays clean,
    // so the file is not replaced until something is set.
    if (domain.values == nullptr) {
        domain.values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    }
    return domain;
}

// Creates the missing folders of path with mode 0755 (links followed only as the system makes
// them; the folders are never writable by everyone).
bool make_folders(const std::string& path)
{
    std::string partial;
    // Starting at 1 skips the leading slash. For "/a/b" the loop makes "/a", then "/a/b", and
    // stops when start reaches 5, past the length of 4.
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        partial = path.substr(0, slash);
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        start = slash + 1;
    }
    // EEXIST is also reported when the name belongs to something other than a folder, so the final
    // path is checked once more.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Serialises first, so values that cannot be written leave the disk untouched. Until the rename
// the old file stays whole, and each later failure removes the temporary file.
bool write_domain(const Location& where, CFDictionaryRef values)
{
    std::vector<uint8_t> bytes;
    if (!kvcf::WritePropertyList(values, kCFPropertyListXMLFormat_v1_0, bytes, nullptr) ||
        !make_folders(where.folder)) {
        return false;
    }
    // The temporary file sits in the target's folder because rename cannot cross file systems. The
    // process ID keeps processes apart, and gLock keeps threads apart.
    const std::string temporary = where.file + ".tmp." + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          where.mode);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, where.mode);   // the mode as asked, whatever the umask
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so done advances by what was accepted and the
        // loop offers the rest.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += size_t(n);
    }
    // close can report a delayed write error; testing it first keeps such a file from replacing
    // the good one.
    if (::close(fd) != 0 || std::rename(temporary.c_str(), where.file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// These constants are selectors recognised through CFEqual in application_name and location_of,
// not values that get stored.
const CFStringRef kCFPreferencesAnyApplication =
    KVCFStringMakeConstant("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication =
    KVCFStringMakeConstant("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = KVCFStringMakeConstant("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = KVCFStringMakeConstant("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = KVCFStringMakeConstant("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = KVCFStringMakeConstant("kCFPreferencesCurrentUser");

// Returns a +1 reference, or null when the key is null or has no value.
CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName)
{
    if (key == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(gLock);
    Domain& domain = domain_for(location_of(applicationID, userName, hostName));
    CFTypeRef value = CFDictionaryGetValue(domain.values, key);
    // The retain happens under the lock; otherwise another thread could replace the value and free
    // it before the caller owns it.
    return value != nullptr ? CFRetain(value) : nullptr;
}

// A null value removes the key. Only memory changes here; the file follows at the next
// synchronise.
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName)
{
    if (key == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(gLock);
    Domain& domain = domain_for(location_of(applicationID, userName, hostName));
    if (value == nullptr) {
        CFDictionaryRemoveValue(domain.values, key);
    } else {
        // The immutable deep copy cuts the stored value off from the caller, who may go on
        // changing the containers passed in.
        CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, value,
                                                              kCFPropertyListImmutable);
        if (copy == nullptr) {
            return;   // not a property-list value
        }
        CFDictionarySetValue(domain.values, key, copy);
        // The dictionary holds its own reference through its value callbacks, so the one from the
        // copy is given up.
        CFRelease(copy);
    }
    domain.dirty = true;
}

// Returns true without writing when nothing was set or removed since the last successful write.
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                 CFStringRef hostName)
{
    std::lock_guard<std::mutex> guard(gLock);
    const Location where = location_of(applicationID, userName, hostName);
    Domain& domain = domain_for(where);
    if (!domain.dirty) {
        return true;
    }
    if (!write_domain(where, domain.values)) {
        // The dirty mark is kept on failure, so a later call tries the write again.
        return false;
    }
    domain.dirty = false;
    return true;
}

// Returns a +1 array of the keys, or null rather than an empty array when the domain holds none.
CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName,
                                    CFStringRef hostName)
{
    std::lock_guard<std::mutex> guard(gLock);
    Domain& domain = domain_for(location_of(applicationID, userName, hostName));
    const CFIndex count = CFDictionaryGetCount(domain.values);
    if (count == 0) {
        return nullptr;
    }
    std::vector<const void*> keys(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(domain.values, keys.data(), nullptr);
    // The array retains the keys while the lock is still held, so it outlives later removals.
    return CFArrayCreate(nullptr, keys.data(), count, &kCFTypeArrayCallBacks);
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    return CFPreferencesCopyValue(key, applicationID, kCFPreferencesCurrentUser,
                                  kCFPreferencesAnyHost);
}

// Accepts booleans and numbers, where a number is true unless zero: 7 gives true, 0 gives false,
// both valid. Other kinds and absent keys give false and are reported as not valid.
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat)
{
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
    bool valid = false;
    bool result = false;
    if (value != nullptr) {
        if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
            valid = true;
            result = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        } else if (CFGetTypeID(value) == CFNumberGetTypeID()) {
            int64_t n = 0;
            valid = CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &n);
            result = n != 0;
        }
        CFRelease(value);
    }
    if (keyExistsAndHasValidFormat != nullptr) {
        *keyExistsAndHasValidFormat = valid;
    }
    return result;
}

// Accepts numbers and strings. A stored boolean or an absent key gives 0 with the valid flag
// false, which is how a caller tells it from a stored 0.
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                        Boolean* keyExistsAndHasValidFormat)
{
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, applicationID);
    bool valid = false;
    CFIndex result = 0;
    if (value != nullptr) {
        if (CFGetTypeID(value) == CFNumberGetTypeID()) {
            valid = CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberCFIndexType, &result);
        } else if (CFGetTypeID(value) == CFStringGetTypeID()) {
            result = CFStringGetIntValue(static_cast<CFStringRef>(value));
            valid = true;
        }
        CFRelease(value);
    }
    if (keyExistsAndHasValidFormat != nullptr) {
        *keyExistsAndHasValidFormat = valid;
    }
    return result;
}

// The change reaches the file only after CFPreferencesAppSynchronize, which names the same user
// and host.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    CFPreferencesSetValue(key, value, applicationID, kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    return CFPreferencesSynchronize(applicationID, kCFPreferencesCurrentUser,
                                    kCFPreferencesAnyHost);
}

}  // extern "C"

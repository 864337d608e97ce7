// File URLs and their paths, percent escapes, and folder enumeration. A file URL keeps its
// absolute decoded path; relative paths are resolved when the URL is made (against the base, or
// the current folder), so every URL here is absolute and has no base.
#include "CFEncoding.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvcf {
namespace {

bool is_unreserved_path_char(unsigned char c)
{
    // strchr also matches the terminating NUL, so a zero byte would count as unreserved;
    // escape_path tests for zero before calling.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: C3 A9 gives "%C3%A9". '%'
// is not in the unreserved set and becomes "%25", which lets unescape_bytes restore the exact
// path.
std::string escape_path(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would give a bad index into kHex.
    for (unsigned char c : path) {
        if (c != 0 && is_unreserved_path_char(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Takes a UTF-16 unit so that it serves both byte strings and CFString text. It accepts either
// letter case and returns -1 for anything else.
int hex_value(char16_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decodes ASCII text into bytes; false for a malformed escape.
bool unescape_bytes(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be present: "%4" at the end of the text is malformed.
        if (i + 2 >= text.size()) {
            return false;
        }
        int hi = hex_value(char16_t(uint8_t(text[i + 1])));
        int lo = hex_value(char16_t(uint8_t(text[i + 2])));
        if (hi < 0 || lo < 0) {
            return false;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment plus the two below
        // pass over the whole escape.
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Collapses repeated separators and drops a trailing one ("/" stays).
std::string normalise(std::string path)
{
    // "//a///b/" becomes "/a/b". Segments "." and ".." are kept, because removing ".." textually
    // can change the meaning of a path that goes through a symbolic link.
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

std::string current_folder()
{
    char buffer[4096];
    // getcwd fails when the folder has been removed or its path does not fit the buffer; relative
    // paths then start from the root.
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return "/";
    }
    return buffer;
}

std::string join(const std::string& folder, const std::string& relative)
{
    // The root already ends in a separator, so a plain join would give "//name".
    if (folder.empty() || folder == "/") {
        return "/" + relative;
    }
    return folder + "/" + relative;
}

// "." and ".." segments of a relative reference resolved against its base, as URLs do.
std::string remove_dot_segments(const std::string& path)
{
    // Builds a stack of segments in which ".." removes the one before it: "/a/b/../c/./d" gives
    // "/a/c/d". A ".." at the root has nothing to remove and is ignored.
    std::vector<std::string> parts;
    // The path is expected to begin with '/', as join produces, so scanning starts after it.
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (part != "." && !part.empty()) {
            // Empty segments are dropped along with ".", so a trailing slash is lost; the caller
            // has to carry the directory flag separately.
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

// Callers test for null before they use this.
__CFURL* url_object(CFURLRef url)
{
    return Obj<__CFURL>(url);
}

// Relies on normalised paths: without a trailing separator, the text after the last '/' is the
// name. The root is its own last component.
std::string last_component(const std::string& path)
{
    if (path == "/") {
        return "/";
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    // The parent of "/a" is "/", and the root is its own parent.
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Position of the extension's dot in the last component, or npos.
size_t extension_dot(const std::string& path)
{
    // The dot must lie inside the last component. In "/a.b/c" the last dot is at 2 but the
    // component starts at 5, so there is no extension; in "/x/.profile" the dot is the component's
    // first character and does not count.
    const size_t start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start || dot + 1 == path.size()) {
        return std::string::npos;   // none, a leading dot only, or a trailing dot
    }
    return dot;
}

CFStringRef make_url_string(const __CFURL* url)
{
    std::string text = "file://" + escape_path(url->mPath);
    // mPath never carries a trailing slash except for the root, so the one that marks a folder is
    // added back from mIsDirectory.
    if (url->mIsDirectory && url->mPath != "/") {
        text.push_back('/');
    }
    return NewStringFromUTF8(text);
}

}  // namespace

// File URLs made here hold an absolute path with single separators and no trailing one, which the
// path helpers above depend on. An empty path gives null. isDirectory is taken from the caller;
// the disk is not consulted, and a trailing slash in the path does not set it.
CFURLRef NewFileURL(const std::string& path, bool isDirectory)
{
    if (path.empty()) {
        return nullptr;
    }
    // mString is not filled in here; CFURLGetString builds it on first use.
    auto* url = new __CFURL();
    url->mIsFile = true;
    url->mPath = normalise(path[0] == '/' ? path : join(current_folder(), path));
    url->mIsDirectory = isDirectory || url->mPath == "/";
    return url;
}

std::string PathOfURL(CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        // An empty result means "no file path", since NewFileURL refuses empty paths.
        return std::string();
    }
    return url_object(url)->mPath;
}

}  // namespace kvcf

using namespace kvcf;

__CFURL::~__CFURL()
{
    if (mString != nullptr) {
        CFRelease(mString);
    }
}

bool __CFURL::Equal(const KVCFObject& other) const
{
    const auto& o = static_cast<const __CFURL&>(other);
    // File URLs are compared by path and folder flag because their mString may not have been built
    // yet. Other URLs have just their text to compare.
    if (mIsFile != o.mIsFile) {
        return false;
    }
    if (mIsFile) {
        return mPath == o.mPath && mIsDirectory == o.mIsDirectory;
    }
    return CFEqual(mString, o.mString);
}

CFHashCode __CFURL::Hash() const
{
    // The folder flag is left out of the hash. Equal URLs still hash alike; URLs that differ in
    // the flag alone merely share a hash.
    return mIsFile ? CFHashCode(std::hash<std::string>()(mPath)) : CFHash(mString);
}

CFStringRef __CFURL::CopyDescription() const
{
    // CFURLGetString returns a string the URL owns, so a retain is needed to give the caller a
    // reference.
    return static_cast<CFStringRef>(CFRetain(CFURLGetString(this)));
}

extern "C" {

CFTypeID CFURLGetTypeID(void)
{
    return kTypeURL;
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef urlString, CFURLRef baseURL)
{
    if (urlString == nullptr) {
        return nullptr;
    }
    const std::string text = UTF8(urlString);
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            return nullptr;   // a URL string holds escaped ASCII only
        }
    }
    std::string bytes;
    const size_t colon = text.find(':');
    const size_t firstSlash = text.find('/');
    // A colon marks a scheme only when it comes before the first slash and is not the first
    // character: "file:/tmp" has one, "a/b:c" is a relative path.
    const bool hasScheme = colon != std::string::npos && colon > 0 &&
                           (firstSlash == std::string::npos || colon < firstSlash);
    if (hasScheme) {
        std::string scheme = text.substr(0, colon);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
        if (scheme != "file") {
            // Any other scheme is kept as its text alone. The base is ignored and the percent
            // escapes are not checked.
            auto* url = new __CFURL();
            url->mString = CFStringCreateCopy(nullptr, urlString);
            return url;
        }
        std::string rest = text.substr(colon + 1);
        if (rest.compare(0, 2, "//") == 0) {
            const size_t pathStart = rest.find('/', 2);
            const std::string host =
                rest.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
            // A file on another host cannot be expressed as a local path, so the URL is refused.
            if (!host.empty() && host != "localhost") {
                return nullptr;
            }
            rest = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
        }
        // Decoding comes after the host is split off, so an escaped slash cannot end the host.
        if (!unescape_bytes(rest, bytes) || bytes.empty() || bytes[0] != '/') {
            return nullptr;
        }
        // The trailing slash has to be read here, because NewFileURL strips it from the path.
        return NewFileURL(bytes, bytes.back() == '/');
    }
    if (!unescape_bytes(text, bytes)) {
        return nullptr;
    }
    const bool isDirectory = !bytes.empty() && bytes.back() == '/';
    if (!bytes.empty() && bytes[0] == '/') {
        return NewFileURL(bytes, isDirectory);
    }
    // A relative reference needs a file URL as its base; unlike the path functions below, this one
    // does not fall back to the current folder.
    if (baseURL == nullptr || !url_object(baseURL)->mIsFile) {
        return nullptr;
    }
    const __CFURL* base = url_object(baseURL);
    // A base that is not a folder counts through its parent. With base "/a/b" as a file and the
    // text "../c", folder is "/a", the join gives "/a/../c" and the result is "/c".
    const std::string folder = base->mIsDirectory ? base->mPath : parent_of(base->mPath);
    // An empty reference stands for the folder itself, so it is marked as a directory.
    return NewFileURL(bytes.empty() ? folder : remove_dot_segments(join(folder, bytes)),
                      bytes.empty() || isDirectory);
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL)
{
    // The text is a temporary of this function, released once the URL has been made from it.
    CFStringRef text = CFStringCreateWithBytes(alloc, bytes, length, encoding, false);
    if (text == nullptr) {
        return nullptr;
    }
    CFURLRef url = CFURLCreateWithString(alloc, text, baseURL);
    CFRelease(text);
    return url;
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory)
{
    if (filePath == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    // The path is taken literally: a '%' in it is an ordinary character, not an escape.
    return NewFileURL(UTF8(filePath), isDirectory);
}

CFURLRef CFURLCreateWithFileSystemPathRelativeToBase(CFAllocatorRef, CFStringRef filePath,
                                                     CFURLPathStyle pathStyle,
                                                     Boolean isDirectory, CFURLRef baseURL)
{
    if (filePath == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    std::string path = UTF8(filePath);
    if (!path.empty() && path[0] != '/' && baseURL != nullptr && url_object(baseURL)->mIsFile) {
        const __CFURL* base = url_object(baseURL);
        // Joined without resolving dot segments, so "../x" stays in the stored path, unlike in
        // CFURLCreateWithString. An absolute path ignores the base, and without a file URL as base
        // NewFileURL starts from the current folder.
        path = join(base->mIsDirectory ? base->mPath : parent_of(base->mPath), path);
    }
    return NewFileURL(path, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory)
{
    if (buffer == nullptr || bufLen <= 0) {
        return nullptr;
    }
    std::string path(reinterpret_cast<const char*>(buffer), size_t(bufLen));
    path.resize(std::strlen(path.c_str()));   // a counted length may include the NUL
    return NewFileURL(path, isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentationRelativeToBase(CFAllocatorRef alloc,
                                                               const UInt8* buffer,
                                                               CFIndex bufLen,
                                                               Boolean isDirectory,
                                                               CFURLRef baseURL)
{
    if (buffer == nullptr || bufLen <= 0) {
        return nullptr;
    }
    std::string path(reinterpret_cast<const char*>(buffer), size_t(bufLen));
    // Cuts the text at its first NUL, before the path is tested and joined.
    path.resize(std::strlen(path.c_str()));
    if (!path.empty() && path[0] != '/' && baseURL != nullptr && url_object(baseURL)->mIsFile) {
        const __CFURL* base = url_object(baseURL);
        path = join(base->mIsDirectory ? base->mPath : parent_of(base->mPath), path);
    }
    // If nothing is left before the NUL, the size is 0 and the call returns null.
    return CFURLCreateFromFileSystemRepresentation(alloc, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   CFIndex(path.size()), isDirectory);
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef url)
{
    // The URL is already absolute, so the copy is the same object with one more reference.
    return url == nullptr ? nullptr : static_cast<CFURLRef>(CFRetain(url));
}

CFStringRef CFURLGetString(CFURLRef url)
{
    if (url == nullptr) {
        return nullptr;
    }
    __CFURL* object = url_object(url);
    // The string is built once and cached in the object, so this getter writes to the URL on the
    // first call. The URL keeps ownership; callers must retain the string to keep it longer than
    // the URL.
    if (object->mString == nullptr) {
        object->mString = make_url_string(object);
    }
    return object->mString;
}

CFURLRef CFURLGetBaseURL(CFURLRef)
{
    return nullptr;
}

CFStringRef CFURLCopyScheme(CFURLRef url)
{
    if (url == nullptr) {
        return nullptr;
    }
    if (url_object(url)->mIsFile) {
        return KVCFStringMakeConstant("file");
    }
    const std::string text = UTF8(url_object(url)->mString);
    const size_t colon = text.find(':');
    // The scheme keeps the letter case it was written in.
    return colon == std::string::npos ? nullptr : NewStringFromUTF8(text.substr(0, colon));
}

CFStringRef CFURLCopyPath(CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    const __CFURL* object = url_object(url);
    // Returns the escaped form with a folder's trailing slash, whereas CFURLCopyFileSystemPath
    // returns the decoded path without it.
    std::string text = escape_path(object->mPath);
    if (object->mIsDirectory && object->mPath != "/") {
        text.push_back('/');
    }
    return NewStringFromUTF8(text);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle)
{
    if (url == nullptr || !url_object(url)->mIsFile || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    return NewStringFromUTF8(url_object(url)->mPath);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen)
{
    if (url == nullptr || buffer == nullptr || !url_object(url)->mIsFile) {
        return false;
    }
    const std::string& path = url_object(url)->mPath;
    // The extra byte is for the NUL: "/tmp" needs a buffer of 5. When the space is too small,
    // nothing is written.
    if (CFIndex(path.size()) + 1 > maxBufLen) {
        return false;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

Boolean CFURLHasDirectoryPath(CFURLRef url)
{
    // Reports the flag given when the URL was made, whatever is on the disk now.
    return url != nullptr && url_object(url)->mIsDirectory;
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    return NewStringFromUTF8(last_component(url_object(url)->mPath));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    const std::string& path = url_object(url)->mPath;
    const size_t dot = extension_dot(path);
    // "/x/a.tar.gz" gives "gz". A name without an extension gives null rather than an empty
    // string.
    return dot == std::string::npos ? nullptr : NewStringFromUTF8(path.substr(dot + 1));
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef pathComponent, Boolean isDirectory)
{
    if (url == nullptr || pathComponent == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    // The component is plain text, not escaped, and may hold several segments. NewFileURL tidies
    // the separators, but ".." is kept.
    return NewFileURL(join(url_object(url)->mPath, UTF8(pathComponent)), isDirectory);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    // A parent is by nature a folder, so the flag is set whatever the original URL said. For the
    // root the result is the root again.
    return NewFileURL(parent_of(url_object(url)->mPath), true);
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef url, CFStringRef extension)
{
    // The root has no name to extend; appending would give "/.ext", a different item.
    if (url == nullptr || extension == nullptr || !url_object(url)->mIsFile ||
        url_object(url)->mPath == "/") {
        return nullptr;
    }
    return NewFileURL(url_object(url)->mPath + "." + UTF8(extension),
                      url_object(url)->mIsDirectory);
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef url)
{
    if (url == nullptr || !url_object(url)->mIsFile) {
        return nullptr;
    }
    const std::string& path = url_object(url)->mPath;
    const size_t dot = extension_dot(path);
    // Removes one extension: "/x/a.tar.gz" becomes "/x/a.tar". Without an extension the result is
    // a new URL with the same path.
    return NewFileURL(dot == std::string::npos ? path : path.substr(0, dot),
                      url_object(url)->mIsDirectory);
}

Boolean CFURLResourceIsReachable(CFURLRef url, void*)
{
    struct stat info;
    // stat follows symbolic links, so a link whose target is gone counts as unreachable.
    return url != nullptr && url_object(url)->mIsFile &&
           stat(url_object(url)->mPath.c_str(), &info) == 0;
}

CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef, CFStringRef originalString,
                                                    CFStringRef charactersToLeaveUnescaped,
                                                    CFStringRef legalURLCharactersToBeEscaped,
                                                    CFStringEncoding encoding)
{
    if (originalString == nullptr) {
        return nullptr;
    }
    static const char kHex[] = "0123456789ABCDEF";
    const std::u16string& text = Chars(originalString);
    const std::u16string& keep = Chars(charactersToLeaveUnescaped);
    const std::u16string& force = Chars(legalURLCharactersToBeEscaped);
    std::u16string out;
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // The range test comes first because the cast to char would fold a larger unit onto an
        // unrelated ASCII character.
        const bool legal = c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                        (c >= '0' && c <= '9') ||
                                        std::strchr("-_.!~*'();/?:@&=+$,", char(c)) != nullptr);
        // `keep` has the highest priority, then `force`, then the legal set. A '&' passes
        // unchanged unless it is in `force`, and a character in both lists stays unescaped.
        if (keep.find(c) != std::u16string::npos ||
            (legal && force.find(c) == std::u16string::npos)) {
            out.push_back(c);
            continue;
        }
        // Both halves of a surrogate pair must be encoded together. In UTF-8, U+1F600 takes two
        // units and becomes "%F0%9F%98%80".
        const size_t units = IsSurrogatePair(text, i) ? 2 : 1;
        // One character that the encoding cannot express makes the whole call fail, rather than
        // leave a gap in the result.
        if (!EncodeChar(&text[i], units, encoding, bytes)) {
            return nullptr;
        }
        for (unsigned char b : bytes) {
            out.push_back(u'%');
            out.push_back(char16_t(kHex[b >> 4]));
            out.push_back(char16_t(kHex[b & 15]));
        }
        i += units - 1;
    }
    return NewString(std::move(out));
}

CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(CFAllocatorRef,
                                                                    CFStringRef origString,
                                                                    CFStringRef charsToLeaveEscaped,
                                                                    CFStringEncoding encoding)
{
    if (origString == nullptr) {
        return nullptr;
    }
    // A null list means that no escape is replaced; an empty list means that all of them are.
    if (charsToLeaveEscaped == nullptr) {
        return CFStringCreateCopy(nullptr, origString);
    }
    const std::u16string& text = Chars(origString);
    const std::u16string& keep = Chars(charsToLeaveEscaped);
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        // A run of escapes decodes as one byte sequence (a character may take several bytes).
        std::string bytes;
        size_t j = i;
        while (j < text.size() && text[j] == '%') {
            // One malformed escape anywhere in the text makes the whole call return null.
            if (j + 2 >= text.size()) {
                return nullptr;
            }
            int hi = hex_value(text[j + 1]);
            int lo = hex_value(text[j + 2]);
            if (hi < 0 || lo < 0) {
                return nullptr;
            }
            bytes.push_back(char(hi * 16 + lo));
            j += 3;
        }
        std::u16string decoded;
        // The bytes of the run must decode in the given encoding, or the call returns null.
        if (!Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), encoding, false,
                    decoded)) {
            return nullptr;
        }
        if (keep.empty()) {
            out += decoded;
        } else {
            // Characters to leave escaped keep their original escape text.
            size_t source = i;
            // `source` marks where the current character's escapes begin in the original text.
            // Encoding the character again gives its byte count, and each byte took three
            // characters there. With '/' in `keep`, "%C3%A9%2F" first yields 6 characters for the
            // decoded é, then copies "%2F" as it stands.
            std::string one;
            for (size_t k = 0; k < decoded.size(); ++k) {
                const size_t units = IsSurrogatePair(decoded, k) ? 2 : 1;
                EncodeChar(&decoded[k], units, encoding, one);
                const size_t escapeLength = one.size() * 3;
                // `keep` is searched by single units, so a character made of a surrogate pair is
                // always decoded.
                if (units == 1 && keep.find(decoded[k]) != std::u16string::npos) {
                    out.append(text, source, escapeLength);
                } else {
                    out.append(decoded, k, units);
                }
                source += escapeLength;
                k += units - 1;
            }
        }
        i = j;
    }
    return NewString(std::move(out));
}

CFStringRef CFURLCreateStringByReplacingPercentEscapes(CFAllocatorRef alloc,
                                                       CFStringRef originalString,
                                                       CFStringRef charactersToLeaveEscaped)
{
    return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
        alloc, originalString, charactersToLeaveEscaped, kCFStringEncodingUTF8);
}

}  // extern "C"

// ---- folder enumeration ----

struct __CFURLEnumerator final : KVCFObject {
    ~__CFURLEnumerator() override
    {
        if (mLast != nullptr) {
            CFRelease(mLast);
        }
    }
    CFTypeID TypeID() const override { return kTypeURLEnumerator; }

    // One folder on the current branch of the walk. `next` is the index in `names` of the entry to
    // return next.
    struct Level {
        std::string folder;
        std::vector<std::string> names;
        size_t next = 0;
    };

    // Reads the whole folder at once and closes it, so a deep walk holds no directory handles open
    // between calls. On failure the stack is unchanged and the reason is in mErrno.
    bool Push(const std::string& folder)
    {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) {
            // Saved at once, since later library calls may overwrite errno.
            mErrno = errno;
            return false;
        }
        Level level;
        level.folder = folder;
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            // Entering these would walk the same folder again without end, or leave the tree.
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            // A skipped folder is never returned, so its contents are left out as well.
            if ((mOptions & kCFURLEnumeratorSkipInvisibles) != 0 && name[0] == '.') {
                continue;
            }
            level.names.push_back(name);
        }
        closedir(dir);
        // readdir gives no defined order; sorting makes the walk repeatable. The comparison is by
        // bytes, so "B" comes before "a".
        std::sort(level.names.begin(), level.names.end());
        mStack.push_back(std::move(level));
        return true;
    }

    std::vector<Level> mStack;
    CFURLEnumeratorOptions mOptions = 0;
    CFURLRef mLast = nullptr;   // owned; handed out under the Get rule
    bool mStarted = false;
    // Set by CFURLEnumeratorSkipDescendents and cleared by the next CFURLEnumeratorGetNextURL
    // call.
    bool mSkipDescent = false;
    std::string mRoot;
    std::string mPendingFolder;   // the last folder returned, entered on the next call
    int mErrno = 0;
};

extern "C" {

CFTypeID CFURLEnumeratorGetTypeID(void)
{
    return kTypeURLEnumerator;
}

CFURLEnumeratorRef CFURLEnumeratorCreateForDirectoryURL(CFAllocatorRef, CFURLRef directoryURL,
                                                        CFURLEnumeratorOptions option, CFArrayRef)
{
    if (directoryURL == nullptr || !url_object(directoryURL)->mIsFile) {
        return nullptr;
    }
    auto* enumerator = new __CFURLEnumerator();
    enumerator->mOptions = option;
    // The folder is not opened yet, so a missing or unreadable one is reported by the first
    // CFURLEnumeratorGetNextURL call.
    enumerator->mRoot = url_object(directoryURL)->mPath;
    return enumerator;
}

CFURLEnumeratorResult CFURLEnumeratorGetNextURL(CFURLEnumeratorRef enumeratorRef, CFURLRef* url,
                                                CFErrorRef* error)
{
    if (url != nullptr) {
        *url = nullptr;
    }
    if (error != nullptr) {
        *error = nullptr;
    }
    if (enumeratorRef == nullptr) {
        return kCFURLEnumeratorError;
    }
    auto* e = Obj<__CFURLEnumerator>(enumeratorRef);
    // The URL handed out last time is released here, so callers must retain it if they need it
    // after the next call.
    if (e->mLast != nullptr) {
        CFRelease(e->mLast);
        e->mLast = nullptr;
    }
    if (!e->mStarted) {
        // Set before the folder is opened, so a failure is reported once; later calls find an
        // empty stack and return the end result.
        e->mStarted = true;
        if (!e->Push(e->mRoot)) {
            if (error != nullptr) {
                *error = NewError(kCFErrorDomainPOSIX, e->mErrno, std::strerror(e->mErrno));
            }
            return kCFURLEnumeratorError;
        }
    }
    // A folder is returned first and entered one call later, which gives the caller a chance to
    // skip it. With folder "a" holding "b" beside a file "c", a recursive walk returns a, a/b, c.
    if (!e->mPendingFolder.empty()) {
        std::string folder;
        // The swap also clears mPendingFolder, so the folder is entered at most once.
        folder.swap(e->mPendingFolder);
        if (!e->mSkipDescent) {
            e->Push(folder);   // an unreadable sub-folder is passed over
        }
    }
    // Cleared even when no folder was pending, so a skip request does not reach a later folder.
    e->mSkipDescent = false;
    // Runs after the push, so an empty sub-folder is dropped in the same call. Several levels can
    // end together, hence the loop.
    while (!e->mStack.empty() && e->mStack.back().next >= e->mStack.back().names.size()) {
        e->mStack.pop_back();
    }
    if (e->mStack.empty()) {
        return kCFURLEnumeratorEnd;
    }
    __CFURLEnumerator::Level& level = e->mStack.back();
    const std::string path = level.folder == "/" ? "/" + level.names[level.next]
                                                 : level.folder + "/" + level.names[level.next];
    ++level.next;
    struct stat info;
    // lstat does not follow links, so a link to a folder is returned as a non-folder and not
    // entered, which avoids cycles. An entry that has vanished since the folder was read is still
    // returned, as a non-folder.
    const bool isFolder = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    e->mLast = NewFileURL(path, isFolder);
    if (isFolder && (e->mOptions & kCFURLEnumeratorDescendRecursively) != 0) {
        e->mPendingFolder = path;
    }
    // No retain: the enumerator keeps the reference in mLast.
    if (url != nullptr) {
        *url = e->mLast;
    }
    return kCFURLEnumeratorSuccess;
}

void CFURLEnumeratorSkipDescendents(CFURLEnumeratorRef enumeratorRef)
{
    if (enumeratorRef != nullptr) {
        // Applies to the folder returned most recently, so it must be called before the next URL
        // is fetched.
        Obj<__CFURLEnumerator>(enumeratorRef)->mSkipDescent = true;
    }
}

CFIndex CFURLEnumeratorGetDescendentLevel(CFURLEnumeratorRef enumeratorRef)
{
    if (enumeratorRef == nullptr) {
        return 0;
    }
    // Entries directly in the starting folder have level 1, those one folder down level 2. A
    // folder just returned has not been entered yet, so it does not count itself. The level is 0
    // before the first call and after the end.
    return CFIndex(Obj<__CFURLEnumerator>(enumeratorRef)->mStack.size());
}

}  // extern "C"

// Property lists in XML and binary form, parsed and written by libplist; this file maps its nodes
// to our objects and back. Integers travel as signed 64-bit values.
#include "CFBinaryPlist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kvcf {
namespace {

// Converts property lists between bytes and object trees, and copies and checks such trees.
// Reading goes through ParsePropertyList, which hands binary data to ReadBinaryPropertyList and
// screens XML before libplist builds nodes that from_node turns into objects. Writing goes through
// WritePropertyList, where to_node builds the libplist tree and the library produces the bytes.
// The exported functions wrap these two, adding stream input and output and turning error text
// into the caller's error object or string. The recursive walks stop at a fixed depth, and a
// failure anywhere in a tree fails the whole conversion.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistFree>;

constexpr int kMaxDepth = 512;   // nesting beyond this is refused rather than recursed into

// Returns a new node tree owned by the caller, or null. One unsupported value anywhere makes the
// whole result null, and the innermost failure sets the error text.
plist_t to_node(CFTypeRef value, int depth, std::string* error)
{
    // The root has depth 0, so values at depth 512 are still converted and those at 513 are
    // refused. This also ends the walk for a container that holds itself.
    if (value == nullptr || depth > kMaxDepth) {
        if (error != nullptr) {
            *error = "Invalid property list value";
        }
        return nullptr;
    }
    const CFTypeID type = CFGetTypeID(value);
    if (type == kTypeString) {
        return plist_new_string(UTF8(static_cast<CFStringRef>(value)).c_str());
    }
    if (type == kTypeBoolean) {
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0);
    }
    if (type == kTypeNumber) {
        const __CFNumber* n = Obj<__CFNumber>(value);
        return n->mIsFloat ? plist_new_real(n->mDouble) : plist_new_uint(uint64_t(n->mInt));
    }
    if (type == kTypeData) {
        CFDataRef data = static_cast<CFDataRef>(value);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                              uint64_t(CFDataGetLength(data)));
    }
    if (type == kTypeDate) {
        const double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(value));
        // Rounding down keeps the fraction from going negative for dates before the reference
        // date: -1.25 becomes -2 seconds and 750000 microseconds.
        const double whole = std::floor(t);
        return plist_new_date(int32_t(whole), int32_t((t - whole) * 1e6));
    }
    if (type == kTypeArray) {
        // The holder frees the array and the items already attached when a later item fails.
        PlistHolder array(plist_new_array());
        CFArrayRef source = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(source); ++i) {
            plist_t item = to_node(CFArrayGetValueAtIndex(source, i), depth + 1, error);
            if (item == nullptr) {
                return nullptr;
            }
            // The array takes ownership of the item, so it must not be freed separately.
            plist_array_append_item(array.get(), item);
        }
        return array.release();
    }
    if (type == kTypeDictionary) {
        PlistHolder dict(plist_new_dict());
        // Reads the parallel key and value vectors directly, so entries are written in insertion
        // order.
        const __CFDictionary* source = Obj<__CFDictionary>(value);
        for (size_t i = 0; i < source->mKeys.size(); ++i) {
            // A dictionary object may hold keys of other kinds or null, while the format allows
            // only strings, so each key is checked before use.
            if (source->mKeys[i] == nullptr || CFGetTypeID(source->mKeys[i]) != kTypeString) {
                if (error != nullptr) {
                    *error = "Property list dictionaries may only have keys which are CFStrings";
                }
                return nullptr;
            }
            plist_t item = to_node(source->mValues[i], depth + 1, error);
            if (item == nullptr) {
                return nullptr;
            }
            // The dictionary node takes over the item; the temporary UTF-8 key only has to last
            // for this call.
            plist_dict_set_item(dict.get(), UTF8(static_cast<CFStringRef>(source->mKeys[i])).c_str(),
                                item);
        }
        return dict.release();
    }
    if (error != nullptr) {
        *error = "Property lists cannot contain objects of this type";
    }
    return nullptr;
}

// Returns a +1 object, or null if the node or anything below it cannot be represented. The node
// tree is only read and still belongs to the caller. The options apply at every level.
CFTypeRef from_node(plist_t node, CFOptionFlags options, int depth)
{
    if (node == nullptr || depth > kMaxDepth) {
        return nullptr;
    }
    // Any option other than immutable makes containers mutable; strings and data become mutable
    // only with the containers-and-leaves option.
    const bool mutableContainers = options != kCFPropertyListImmutable;
    const bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::u16string chars;
        // A node without text gives an empty string, while text that fails to decode fails the
        // whole list.
        if (text != nullptr &&
            !DecodeUTF8(reinterpret_cast<const uint8_t*>(text), size_t(length), chars)) {
            return nullptr;   // text that is no UTF-8
        }
        return mutableLeaves ? static_cast<CFTypeRef>(NewMutableString(std::move(chars)))
                             : static_cast<CFTypeRef>(NewString(std::move(chars)));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // The shared boolean objects mark themselves immortal, so they can be returned without a
        // retain even though callers release each item.
        return value != 0 ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT:
    case PLIST_UID: {
        uint64_t value = 0;
        // A UID has its own accessor but ends up as an ordinary number, so the distinction does
        // not survive reading.
        if (plist_get_node_type(node) == PLIST_UID) {
            plist_get_uid_val(node, &value);
        } else {
            plist_get_uint_val(node, &value);
        }
        // The 64 bits are reinterpreted as signed: 18446744073709551615 becomes -1.
        const int64_t signedValue = int64_t(value);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &signedValue);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const UInt8* bytes = reinterpret_cast<const UInt8*>(plist_get_data_ptr(node, &length));
        // Without a pointer the length is forced to 0, so the calls below get a null pointer only
        // together with a zero count.
        if (bytes == nullptr) {
            length = 0;
        }
        if (mutableLeaves) {
            CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(data, bytes, CFIndex(length));
            return data;
        }
        return CFDataCreate(nullptr, bytes, CFIndex(length));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        // Reverses the split made in to_node: -2 seconds and 750000 microseconds give -1.25.
        return CFDateCreate(nullptr, double(seconds) + double(micro) * 1e-6);
    }
    case PLIST_ARRAY: {
        // Created mutable so that items can be appended; the flag is cleared at the end when the
        // caller asked for immutable containers.
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            CFTypeRef item = from_node(plist_array_get_item(node, i), options, depth + 1);
            if (item == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, item);
            // The array has retained the item, so the reference from from_node is dropped.
            CFRelease(item);
        }
        if (!mutableContainers) {
            // Cleared only after the last append, since filling goes through the mutable-array
            // call.
            Obj<__CFArray>(array)->mMutable = false;
        }
        return array;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        while (iter != nullptr) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // The library signals the end of the entries with a null key.
            if (key == nullptr) {
                break;
            }
            CFStringRef keyString = NewStringFromUTF8(key);
            // The library allocates each key for the caller, and the object made above no longer
            // needs the text.
            std::free(key);
            CFTypeRef item = from_node(value, options, depth + 1);
            if (item == nullptr) {
                CFRelease(keyString);
                CFRelease(dict);
                // The iterator was allocated by the library and belongs to this function, so it is
                // freed on the failure path as well as after the loop.
                std::free(iter);
                return nullptr;
            }
            CFDictionarySetValue(dict, keyString, item);
            CFRelease(keyString);
            CFRelease(item);
        }
        std::free(iter);
        if (!mutableContainers) {
            Obj<__CFDictionary>(dict)->mMutable = false;
        }
        return dict;
    }
    // Node kinds with no counterpart among the objects fail the conversion.
    default: return nullptr;
    }
}

// Decides by the first significant byte alone; whether the rest is well formed is left to the
// parser.
bool looks_like_xml(const uint8_t* bytes, size_t count)
{
    size_t i = 0;
    // These three bytes are the UTF-8 byte order mark, which may come before the first tag.
    if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;
    }
    while (i < count && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
        ++i;
    }
    return i < count && bytes[i] == '<';
}

// Input the XML reader must not see: NUL characters (raw or as character references), which
// it cannot represent in keys, and nesting deeper than the reader's own recursion should go.
const char* xml_refusal(const uint8_t* bytes, size_t count)
{
    // Counts the dict and array elements currently open, in a single pass over the raw bytes with
    // no recursion.
    int depth = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c == 0) {
            return "Encountered a NUL character in an XML property list";
        }
        if (c == '&' && i + 2 < count && bytes[i + 1] == '#') {
            size_t j = i + 2;
            const bool hex = j < count && (bytes[j] == 'x' || bytes[j] == 'X');
            j += hex ? 1 : 0;
            uint64_t value = 0;
            bool digits = false;
            // The limit in the condition stops the loop as soon as the value leaves the Unicode
            // range, so a long run of digits cannot overflow the 64-bit value.
            for (; j < count && bytes[j] != ';' && value <= 0x10FFFF; ++j) {
                const uint8_t d = bytes[j];
                int v = -1;
                if (d >= '0' && d <= '9') {
                    v = d - '0';
                } else if (hex && d >= 'a' && d <= 'f') {
                    v = d - 'a' + 10;
                } else if (hex && d >= 'A' && d <= 'F') {
                    v = d - 'A' + 10;
                }
                if (v < 0) {
                    break;
                }
                digits = true;
                // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65; for "&#65;" it goes 6, then
                // 6 * 10 + 5 = 65.
                value = value * (hex ? 16 : 10) + uint64_t(v);
            }
            // Refuses references without digits, the NUL character, values above the last Unicode
            // code point, and surrogates, which are not characters on their own.
            if (!digits || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
                return "Encountered an invalid character reference in an XML property list";
            }
        }
        if (c == '<' && i + 1 < count) {
            const bool closing = bytes[i + 1] == '/';
            const size_t nameStart = i + (closing ? 2 : 1);
            // Tests for a whole tag name. The byte after it must be a delimiter, so "<dictionary>"
            // does not count as "dict", and the bounds test guarantees that this byte exists.
            auto starts = [&](const char* tag) {
                const size_t n = std::strlen(tag);
                return nameStart + n < count && std::memcmp(bytes + nameStart, tag, n) == 0 &&
                       (bytes[nameStart + n] == '>' || bytes[nameStart + n] == ' ' ||
                        bytes[nameStart + n] == '/' || bytes[nameStart + n] == '\t' ||
                        bytes[nameStart + n] == '\n' || bytes[nameStart + n] == '\r');
            };
            if (starts("dict") || starts("array")) {
                const size_t close = [&] {
                    size_t k = nameStart;
                    while (k < count && bytes[k] != '>') {
                        ++k;
                    }
                    return k;
                }();
                // A self-closing tag such as "<dict/>" has a slash just before its ">" and opens
                // no level.
                const bool empty = close < count && close > 0 && bytes[close - 1] == '/';
                if (closing) {
                    --depth;
                } else if (!empty && ++depth > kMaxDepth) {
                    return "Property list nesting is too deep";
                }
            }
        }
    }
    return nullptr;
}

}  // namespace

// Returns a +1 object, or null with the reason in error if that is given. The format is stored
// only on success, so the caller's variable keeps its value after a failure.
CFPropertyListRef ParsePropertyList(const uint8_t* bytes, size_t count, CFOptionFlags options,
                                    CFPropertyListFormat* format, std::string* error)
{
    if (bytes == nullptr || count == 0) {
        if (error != nullptr) {
            *error = "Cannot parse a NULL or zero-length data";
        }
        return nullptr;
    }
    // The XML parser takes a 32-bit length, and a larger count would be cut short by the cast
    // below.
    if (count > UINT32_MAX) {
        if (error != nullptr) {
            *error = "Property list data too large";
        }
        return nullptr;
    }
    // The binary form is recognised by its leading signature and takes its own reader; the XML
    // screening below does not apply to it.
    if (count >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        CFPropertyListRef result = ReadBinaryPropertyList(bytes, count, options, error);
        if (result != nullptr && format != nullptr) {
            *format = kCFPropertyListBinaryFormat_v1_0;
        }
        return result;
    }
    if (!looks_like_xml(bytes, count)) {
        if (error != nullptr) {
            *error = "Unexpected character at start of property list data (only XML and binary "
                     "forms are read)";
        }
        return nullptr;
    }
    // Must run before plist_from_xml, because its purpose is to keep such input from reaching that
    // parser.
    const char* refusal = xml_refusal(bytes, count);
    if (refusal != nullptr) {
        if (error != nullptr) {
            *error = refusal;
        }
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(bytes), uint32_t(count), &root);
    // Takes ownership before any return, so the tree is freed on each path below; a null root is
    // simply not freed.
    PlistHolder holder(root);
    if (root == nullptr) {
        if (error != nullptr) {
            *error = "Encountered a malformed XML property list";
        }
        return nullptr;
    }
    const CFPropertyListFormat found = kCFPropertyListXMLFormat_v1_0;
    // The objects are built from copies or own their content, so the result stays usable after the
    // holder frees the nodes.
    CFPropertyListRef result = from_node(root, options, 0);
    if (result == nullptr) {
        if (error != nullptr) {
            *error = "Property list holds a value of an unsupported kind";
        }
        return nullptr;
    }
    if (format != nullptr) {
        *format = found;
    }
    return result;
}

// Replaces the contents of out on success and leaves them alone on failure.
bool WritePropertyList(CFPropertyListRef plist, CFPropertyListFormat format,
                       std::vector<uint8_t>& out, std::string* error)
{
    // Checked before the tree is built, so an unsupported format costs no conversion.
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        if (error != nullptr) {
            *error = "Property list format not supported for writing";
        }
        return false;
    }
    // to_node has already stored the reason when it refuses a value, so nothing is added here.
    PlistHolder root(to_node(plist, 0, error));
    if (root == nullptr) {
        return false;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml(root.get(), &bytes, &length);
    } else {
        plist_to_bin(root.get(), &bytes, &length);
    }
    if (bytes == nullptr) {
        if (error != nullptr) {
            *error = "Property list could not be written";
        }
        return false;
    }
    // The bytes are copied out because the buffer belongs to the library and is released just
    // below.
    out.assign(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    // Each output form has its own release function, and the choice must match the call that made
    // the buffer.
    if (format == kCFPropertyListXMLFormat_v1_0) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    return true;
}

// Appends to bytes rather than replacing them, and what is already there counts towards the limit.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t chunk[8192];
    size_t n;
    // With an empty vector and full chunks the limit is met exactly: 2048 reads of 8192 bytes are
    // 16777216 bytes.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (16u << 20)) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(file);
    return true;
}

// An empty file also gives null, since the parser refuses zero-length data. The options decide
// whether the returned dictionary can be edited, which the preferences code depends on.
CFDictionaryRef ReadDictionaryFile(const std::string& path, CFOptionFlags options)
{
    std::vector<uint8_t> bytes;
    if (!ReadFile(path, bytes)) {
        return nullptr;
    }
    CFPropertyListRef plist = ParsePropertyList(bytes.data(), bytes.size(), options, nullptr,
                                                nullptr);
    // A valid list with another root, such as an array, is released here because the caller never
    // sees it.
    if (plist != nullptr && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

}  // namespace kvcf

using namespace kvcf;

namespace {

// The caller receives a +1 string and must release it; with a null pointer no string is created.
void set_error_string(CFStringRef* errorString, const std::string& text)
{
    if (errorString != nullptr) {
        *errorString = NewStringFromUTF8(text);
    }
}

// Creates the error object only when the caller wants one, and the caller then owns it.
void set_error(CFErrorRef* error, CFIndex code, const std::string& text)
{
    if (error != nullptr) {
        *error = NewError(kKVCFErrorDomainObjectLayer, code, text);
    }
}

// The whole remaining stream, or up to length bytes when length > 0; false on a read error.
bool read_all(CFReadStreamRef stream, CFIndex length, std::vector<uint8_t>& out)
{
    UInt8 chunk[65536];
    // A length of 0 or less means no limit, so the loop then ends only at the end of the stream or
    // on an error.
    while (length <= 0 || CFIndex(out.size()) < length) {
        CFIndex want = sizeof chunk;
        if (length > 0) {
            // Keeps the read from taking bytes beyond the requested length, which may belong to
            // whatever follows in the stream. For 100000 bytes a full first read takes 65536 and
            // the next asks for 34464.
            want = std::min<CFIndex>(want, length - CFIndex(out.size()));
        }
        CFIndex n = CFReadStreamRead(stream, chunk, want);
        if (n < 0) {
            return false;
        }
        // A stream that ends before length bytes still counts as success; the parser then judges
        // what arrived.
        if (n == 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    return true;
}

// Returns a +1 copy whose mutability follows options, or null if the tree holds an unsupported
// value, a null or more than 512 levels of nesting. The options are compared as in from_node.
CFTypeRef deep_copy(CFTypeRef value, CFOptionFlags options, int depth)
{
    if (value == nullptr || depth > 512) {
        return nullptr;
    }
    const CFTypeID type = CFGetTypeID(value);
    const bool mutableContainers = options != kCFPropertyListImmutable;
    const bool mutableLeaves = options == kCFPropertyListMutableContainersAndLeaves;
    if (type == kTypeString) {
        // The 0 is the maximum length and means no limit.
        return mutableLeaves ? static_cast<CFTypeRef>(CFStringCreateMutableCopy(
                                   nullptr, 0, static_cast<CFStringRef>(value)))
                             : static_cast<CFTypeRef>(NewString(Chars(static_cast<CFStringRef>(value))));
    }
    if (type == kTypeData) {
        return mutableLeaves ? static_cast<CFTypeRef>(CFDataCreateMutableCopy(
                                   nullptr, 0, static_cast<CFDataRef>(value)))
                             : static_cast<CFTypeRef>(CFDataCreate(
                                   nullptr, CFDataGetBytePtr(static_cast<CFDataRef>(value)),
                                   CFDataGetLength(static_cast<CFDataRef>(value))));
    }
    if (type == kTypeNumber || type == kTypeBoolean || type == kTypeDate) {
        return CFRetain(value);   // immutable values are shared
    }
    if (type == kTypeArray) {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayRef source = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(source); ++i) {
            CFTypeRef item = deep_copy(CFArrayGetValueAtIndex(source, i), options, depth + 1);
            // One failed item abandons the copy; releasing the array also releases the items
            // already added.
            if (item == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            CFArrayAppendValue(array, item);
            CFRelease(item);
        }
        // Set last because the array must accept appends while it is being filled.
        Obj<__CFArray>(array)->mMutable = mutableContainers;
        return array;
    }
    if (type == kTypeDictionary) {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const __CFDictionary* source = Obj<__CFDictionary>(value);
        for (size_t i = 0; i < source->mKeys.size(); ++i) {
            // Keys are copied as immutable whatever the options say. The dictionary finds entries
            // by key hash, and a key whose text changed later would no longer be found under its
            // old hash.
            CFTypeRef key = deep_copy(source->mKeys[i], kCFPropertyListImmutable, depth + 1);
            CFTypeRef item = deep_copy(source->mValues[i], options, depth + 1);
            // Either copy may have succeeded alone, so each one that exists is released before
            // giving up.
            if (key == nullptr || item == nullptr) {
                if (key != nullptr) {
                    CFRelease(key);
                }
                if (item != nullptr) {
                    CFRelease(item);
                }
                CFRelease(dict);
                return nullptr;
            }
            CFDictionarySetValue(dict, key, item);
            CFRelease(key);
            CFRelease(item);
        }
        Obj<__CFDictionary>(dict)->mMutable = mutableContainers;
        return dict;
    }
    return nullptr;
}

// Accepts the same types, string-only keys and depth limit as to_node, but builds nothing and
// gives no reason for a refusal.
bool is_valid(CFTypeRef value, int depth)
{
    if (value == nullptr || depth > 512) {
        return false;
    }
    const CFTypeID type = CFGetTypeID(value);
    if (type == kTypeString || type == kTypeData || type == kTypeNumber || type == kTypeBoolean ||
        type == kTypeDate) {
        return true;
    }
    if (type == kTypeArray) {
        CFArrayRef array = static_cast<CFArrayRef>(value);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            if (!is_valid(CFArrayGetValueAtIndex(array, i), depth + 1)) {
                return false;
            }
        }
        // An empty array is valid, as is an empty dictionary below.
        return true;
    }
    if (type == kTypeDictionary) {
        const __CFDictionary* dict = Obj<__CFDictionary>(value);
        for (size_t i = 0; i < dict->mKeys.size(); ++i) {
            if (dict->mKeys[i] == nullptr || CFGetTypeID(dict->mKeys[i]) != kTypeString ||
                !is_valid(dict->mValues[i], depth + 1)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// The allocator is ignored. The error is cleared first, so a caller who passes one finds null
// there after success.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    std::string text;
    CFPropertyListRef result = ParsePropertyList(CFDataGetBytePtr(data),
                                                 size_t(CFDataGetLength(data)), options, format,
                                                 &text);
    if (result == nullptr) {
        set_error(error, kCFPropertyListReadCorruptError, text);
    }
    return result;
}

// Unlike its name suggests, binary data is read as well, because ParsePropertyList picks the form
// from the bytes. The form found is not reported.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString)
{
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    std::string text;
    CFPropertyListRef result = ParsePropertyList(CFDataGetBytePtr(xmlData),
                                                 size_t(CFDataGetLength(xmlData)),
                                                 mutabilityOption, nullptr, &text);
    if (result == nullptr) {
        set_error_string(errorString, text);
    }
    return result;
}

// Collects the stream's bytes in memory before parsing. With a streamLength of 0 or less it reads
// to the end of the stream. A failed read and bad content both return null and differ only in the
// error string.
CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef, CFReadStreamRef stream,
                                                 CFIndex streamLength,
                                                 CFOptionFlags mutabilityOption,
                                                 CFPropertyListFormat* format,
                                                 CFStringRef* errorString)
{
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    std::vector<uint8_t> bytes;
    if (stream == nullptr || !read_all(stream, streamLength, bytes)) {
        set_error_string(errorString, "Stream error while reading the property list");
        return nullptr;
    }
    std::string text;
    CFPropertyListRef result =
        ParsePropertyList(bytes.data(), bytes.size(), mutabilityOption, format, &text);
    if (result == nullptr) {
        set_error_string(errorString, text);
    }
    return result;
}

// Works like CFPropertyListCreateFromStream but reports an error object, whose code separates a
// failed read from content that could not be parsed.
CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat* format, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    std::vector<uint8_t> bytes;
    if (stream == nullptr || !read_all(stream, streamLength, bytes)) {
        set_error(error, kCFPropertyListReadStreamError,
                  "Stream error while reading the property list");
        return nullptr;
    }
    std::string text;
    CFPropertyListRef result = ParsePropertyList(bytes.data(), bytes.size(), options, format, &text);
    if (result == nullptr) {
        set_error(error, kCFPropertyListReadCorruptError, text);
    }
    return result;
}

// Returns +1 data, or null with an error. The allocator and the option flags are ignored.
CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    std::vector<uint8_t> bytes;
    std::string text;
    if (!WritePropertyList(propertyList, format, bytes, &text)) {
        // The write-stream code is used although no stream is involved; the text from
        // WritePropertyList carries the actual reason.
        set_error(error, kCFPropertyListWriteStreamError, text);
        return nullptr;
    }
    return CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
}

// Passes no error pointer, so a null result is the only sign of failure.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList)
{
    return CFPropertyListCreateData(alloc, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
}

// Returns the number of bytes written, or 0 on failure. The list is serialised completely first,
// so a value that cannot be written sends nothing to the stream.
CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef* errorString)
{
    if (errorString != nullptr) {
        *errorString = nullptr;
    }
    std::vector<uint8_t> bytes;
    std::string text;
    if (!WritePropertyList(propertyList, format, bytes, &text)) {
        set_error_string(errorString, text);
        return 0;
    }
    const CFIndex written = CFWriteStreamWrite(stream, bytes.data(), CFIndex(bytes.size()));
    // A single write call is made, and a short count is treated as failure. Part of the list may
    // then already be in the stream even though 0 is returned.
    if (written != CFIndex(bytes.size())) {
        set_error_string(errorString, "Stream error while writing the property list");
        return 0;
    }
    return written;
}

CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error)
{
    if (error != nullptr) {
        *error = nullptr;
    }
    CFStringRef text = nullptr;
    const CFIndex written = CFPropertyListWriteToStream(propertyList, stream, format, &text);
    // The string is set only on failure, so its presence is the failure signal. Its text is moved
    // into the error object and the +1 string is released.
    if (text != nullptr) {
        set_error(error, kCFPropertyListWriteStreamError, UTF8(text));
        CFRelease(text);
    }
    return written;
}

// A null list gives null. Numbers, dates and booleans in the copy are the same objects as in the
// source, because they cannot change.
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption)
{
    return deep_copy(propertyList, mutabilityOption, 0);
}

// Formats other than XML and binary give false without looking at the list, matching what
// WritePropertyList accepts.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    return (format == kCFPropertyListXMLFormat_v1_0 || format == kCFPropertyListBinaryFormat_v1_0) &&
           is_valid(plist, 0);
}

}  // extern "C"

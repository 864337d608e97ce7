// Typed access to the node graph. Every getter answers false for a null handle, a missing key,
// an index out of range or a value of another kind.
#include <CoreGraphics/CGPDFObject.h>

#include "CGPDFInternal.h"

#include <cstring>

namespace {

// Loads the array before looking at its size, because items stays empty until the first read. An
// index equal to the size is already out of range: with three items, 2 finds the last one and 3
// gives null. A non-null array must have its owner and that owner's doc set, as both are followed
// without a check.
CGPDFObject* array_item(CGPDFArrayRef array, size_t index)
{
    if (array == nullptr) {
        return nullptr;
    }
    array->owner->doc->Load(array);
    return index < array->items.size() ? array->items[index] : nullptr;
}

// Searches the loaded entries from the front and stops at the first match, so the cost grows with
// the number of entries. A null result means no such key, which is different from a key whose
// value is a node of the null type.
CGPDFObject* dict_value(CGPDFDictionaryRef dict, const char* key)
{
    if (dict == nullptr || key == nullptr) {
        return nullptr;
    }
    dict->owner->doc->Load(dict);
    for (auto& entry : dict->entries) {
        // The comparison ends at the first zero byte, so a stored key with a zero inside matches
        // on the part before it.
        if (std::strcmp(entry.first.c_str(), key) == 0) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace

// A null handle reads as the null type, in agreement with CGPDFObjectGetValue below.
CGPDFObjectType CGPDFObjectGetType(CGPDFObjectRef object)
{
    return object != nullptr ? object->type : kCGPDFObjectTypeNull;
}

// The shared end of the typed getters below. The caller's value must point to the type that
// belongs to the requested kind, such as const char* for a name or CGPDFStringRef for a string,
// since void* hides a mismatch. On a false result value is left untouched.
bool CGPDFObjectGetValue(CGPDFObjectRef object, CGPDFObjectType type, void* value)
{
    // Succeeds for the null type without writing to value.
    if (object == nullptr) {
        return type == kCGPDFObjectTypeNull;
    }
    // An integer may be read as a real, but not a real as an integer. The real case below then
    // reads object->real, so an integer node has to carry its value there too. This test also
    // keeps Array(), Dict() and Stream() from following box on a scalar node.
    if (object->type != type &&
        !(type == kCGPDFObjectTypeReal && object->type == kCGPDFObjectTypeInteger)) {
        return false;
    }
    // With no place to store the result, the call serves as a pure type test.
    if (value == nullptr) {
        return true;
    }
    switch (type) {
    case kCGPDFObjectTypeNull:
        break;
    case kCGPDFObjectTypeBoolean:
        *static_cast<CGPDFBoolean*>(value) = object->boolean ? 1 : 0;
        break;
    case kCGPDFObjectTypeInteger:
        *static_cast<CGPDFInteger*>(value) = CGPDFInteger(object->integer);
        break;
    case kCGPDFObjectTypeReal:
        *static_cast<CGPDFReal*>(value) = object->real;
        break;
    // The text and the string handed out in the next two cases point into the node, so they last
    // as long as the document and are not the caller's to free.
    case kCGPDFObjectTypeName:
        *static_cast<const char**>(value) = object->string.bytes.c_str();
        break;
    case kCGPDFObjectTypeString:
        *static_cast<CGPDFStringRef*>(value) = &object->string;
        break;
    case kCGPDFObjectTypeArray:
        *static_cast<CGPDFArrayRef*>(value) = object->Array();
        break;
    case kCGPDFObjectTypeDictionary:
        *static_cast<CGPDFDictionaryRef*>(value) = object->Dict();
        break;
    case kCGPDFObjectTypeStream:
        *static_cast<CGPDFStreamRef*>(value) = object->Stream();
        break;
    default:
        return false;
    }
    return true;
}

// Counting loads the array too; without that, an array not yet read would report zero.
size_t CGPDFArrayGetCount(CGPDFArrayRef array)
{
    if (array == nullptr) {
        return 0;
    }
    array->owner->doc->Load(array);
    return array->items.size();
}

// Hands out the node whatever its type; the typed getters below go through CGPDFObjectGetValue
// instead.
bool CGPDFArrayGetObject(CGPDFArrayRef array, size_t index, CGPDFObjectRef* value)
{
    CGPDFObject* item = array_item(array, index);
    if (item == nullptr) {
        return false;
    }
    if (value != nullptr) {
        *value = item;
    }
    return true;
}

// An index past the end gives false here, not null, so a caller can tell a stored null from a
// missing item.
bool CGPDFArrayGetNull(CGPDFArrayRef array, size_t index)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && item->type == kCGPDFObjectTypeNull;
}

bool CGPDFArrayGetBoolean(CGPDFArrayRef array, size_t index, CGPDFBoolean* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeBoolean, value);
}

bool CGPDFArrayGetInteger(CGPDFArrayRef array, size_t index, CGPDFInteger* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeInteger, value);
}

// Asks for a real, which also accepts an integer: an item 7 comes back as 7.0, while
// CGPDFArrayGetInteger refuses an item 7.5.
bool CGPDFArrayGetNumber(CGPDFArrayRef array, size_t index, CGPDFReal* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeReal, value);
}

bool CGPDFArrayGetName(CGPDFArrayRef array, size_t index, const char** value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeName, value);
}

bool CGPDFArrayGetString(CGPDFArrayRef array, size_t index, CGPDFStringRef* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeString, value);
}

bool CGPDFArrayGetArray(CGPDFArrayRef array, size_t index, CGPDFArrayRef* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeArray, value);
}

bool CGPDFArrayGetDictionary(CGPDFArrayRef array, size_t index, CGPDFDictionaryRef* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeDictionary, value);
}

bool CGPDFArrayGetStream(CGPDFArrayRef array, size_t index, CGPDFStreamRef* value)
{
    CGPDFObject* item = array_item(array, index);
    return item != nullptr && CGPDFObjectGetValue(item, kCGPDFObjectTypeStream, value);
}

size_t CGPDFDictionaryGetCount(CGPDFDictionaryRef dict)
{
    if (dict == nullptr) {
        return 0;
    }
    dict->owner->doc->Load(dict);
    return dict->entries.size();
}

// Visits the entries in key order and offers no way to stop early. The key passed to function
// points into the entry itself, and info is handed through unread.
void CGPDFDictionaryApplyFunction(CGPDFDictionaryRef dict, CGPDFDictionaryApplierFunction function,
                                  void* info)
{
    if (dict == nullptr || function == nullptr) {
        return;
    }
    dict->owner->doc->Load(dict);
    for (auto& entry : dict->entries) {
        function(entry.first.c_str(), entry.second, info);
    }
}

bool CGPDFDictionaryGetObject(CGPDFDictionaryRef dict, const char* key, CGPDFObjectRef* value)
{
    CGPDFObject* v = dict_value(dict, key);
    if (v == nullptr) {
        return false;
    }
    if (value != nullptr) {
        *value = v;
    }
    return true;
}

bool CGPDFDictionaryGetBoolean(CGPDFDictionaryRef dict, const char* key, CGPDFBoolean* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeBoolean, value);
}

bool CGPDFDictionaryGetInteger(CGPDFDictionaryRef dict, const char* key, CGPDFInteger* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeInteger, value);
}

// Accepts integers as well as reals, like CGPDFArrayGetNumber.
bool CGPDFDictionaryGetNumber(CGPDFDictionaryRef dict, const char* key, CGPDFReal* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeReal, value);
}

bool CGPDFDictionaryGetName(CGPDFDictionaryRef dict, const char* key, const char** value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeName, value);
}

bool CGPDFDictionaryGetString(CGPDFDictionaryRef dict, const char* key, CGPDFStringRef* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeString, value);
}

bool CGPDFDictionaryGetArray(CGPDFDictionaryRef dict, const char* key, CGPDFArrayRef* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeArray, value);
}

// A stream value is refused here because its node has the stream type; its dictionary is reached
// through CGPDFStreamGetDictionary.
bool CGPDFDictionaryGetDictionary(CGPDFDictionaryRef dict, const char* key,
                                  CGPDFDictionaryRef* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeDictionary, value);
}

bool CGPDFDictionaryGetStream(CGPDFDictionaryRef dict, const char* key, CGPDFStreamRef* value)
{
    CGPDFObject* v = dict_value(dict, key);
    return v != nullptr && CGPDFObjectGetValue(v, kCGPDFObjectTypeStream, value);
}

// Counts stored bytes, so zero bytes inside the string are included and strlen on the pointer
// below could come out shorter.
size_t CGPDFStringGetLength(CGPDFStringRef string)
{
    return string != nullptr ? string->bytes.size() : 0;
}

// To be used together with CGPDFStringGetLength, as the bytes may hold zeros. An empty string
// still gives a pointer that is not null.
const unsigned char* CGPDFStringGetBytePtr(CGPDFStringRef string)
{
    return string != nullptr ? reinterpret_cast<const unsigned char*>(string->bytes.data())
                             : nullptr;
}

// Returns the handle without loading it; the entries are read when a dictionary getter first needs
// them.
CGPDFDictionaryRef CGPDFStreamGetDictionary(CGPDFStreamRef stream)
{
    return stream != nullptr ? stream->dict : nullptr;
}

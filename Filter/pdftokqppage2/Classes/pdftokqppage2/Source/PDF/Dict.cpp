// Dictionaries, and the bookkeeping that converts each shared platform value once.
#include "Dict.h"

#include "gmem.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Single-threaded, like the whole PDF layer. Entries are removed by the converted values'
// destructors, so a handle never answers a deleted conversion.
std::unordered_map<const void*, void*>& live_conversions()
{
    // Maps a platform handle to the Dict or Array made from it. The map holds no reference, so a
    // conversion lives only as long as its users keep it.
    static std::unordered_map<const void*, void*> live;
    return live;
}

std::unordered_set<const void*>& active_conversions()
{
    // Handles whose conversion has started but not ended. Conversions nest, so the size of this
    // set is also the current depth.
    static std::unordered_set<const void*> active;
    return active;
}

}  // namespace

// Tests the depth before inserting, so a refusal leaves the set unchanged. With 200 conversions
// under way, the next one is refused. Each true answer needs a matching EndConversion; after false
// there must be none, or the outer conversion of the same handle would lose its mark.
bool Dict::BeginConversion(const void* handle, void* converted)
{
    auto& active = active_conversions();
    if (active.size() >= size_t(kMaxConversionDepth) || !active.insert(handle).second) {
        return false;
    }
    live_conversions().emplace(handle, converted);  // keeps an existing one
    return true;
}

void Dict::EndConversion(const void* handle)
{
    active_conversions().erase(handle);
}

// Compares the object as well as the handle: a second object made directly from the same handle
// never entered the map, and its deletion must not remove the first one's entry.
void Dict::ForgetConversion(const void* handle, const void* converted)
{
    auto& live = live_conversions();
    auto it = live.find(handle);
    if (it != live.end() && it->second == converted) {
        live.erase(it);
    }
}

Dict* Dict::FromPlatform(CGPDFDictionary* dict)
{
    if (dict == nullptr) {
        return new Dict();
    }
    auto& active = active_conversions();
    // This test has to come before the search of live conversions. A dictionary under way is
    // already in that map, so searching first would hand out a half-filled Dict and let a
    // structure hold a reference to itself. At full depth even a finished conversion is answered
    // with null.
    if (active.count(dict) != 0 || active.size() >= size_t(kMaxConversionDepth)) {
        return nullptr;
    }
    auto& live = live_conversions();
    auto it = live.find(dict);
    if (it != live.end()) {
        // The cast holds because a dictionary handle is registered with the Dict made from it.
        Dict* shared = static_cast<Dict*>(it->second);
        shared->incRef();
        return shared;
    }
    return new Dict(dict);
}

Array* Dict::FromPlatform(CGPDFArray* array)
{
    if (array == nullptr) {
        return new Array();
    }
    auto& active = active_conversions();
    // Same order as for dictionaries, for the same reason: an array under way must answer null,
    // not its unfinished conversion.
    if (active.count(array) != 0 || active.size() >= size_t(kMaxConversionDepth)) {
        return nullptr;
    }
    auto& live = live_conversions();
    auto it = live.find(array);
    if (it != live.end()) {
        Array* shared = static_cast<Array*>(it->second);
        shared->incRef();
        return shared;
    }
    return new Array(array);
}

Dict::Dict() : mEntries(nullptr), mSize(0), mLength(0), mRef(1), mPlatform(nullptr)
{
}

Dict::Dict(CGPDFDictionary* dict)
    : mEntries(nullptr), mSize(0), mLength(0), mRef(1), mPlatform(dict)
{
    if (dict == nullptr) {
        return;
    }
    if (!BeginConversion(dict, this)) {
        return;  // made directly while already under way: stays empty
    }
    // Calls AddItem for each entry before returning. Nested values are converted inside this call,
    // while the handle is still marked as under way, which is how a way back to it is noticed.
    CGPDFDictionaryApplyFunction(dict, &Dict::AddItem, this);
    EndConversion(dict);
}

Dict::~Dict()
{
    for (int i = 0; i < mLength; ++i) {
        if (mEntries[i].ownsKey) {
            gfree(mEntries[i].key);
        }
        mEntries[i].val.free();
    }
    gfree(mEntries);
    // Also runs for an object whose conversion was refused; ForgetConversion then finds another
    // object, or none, under the handle and removes nothing.
    if (mPlatform != nullptr) {
        ForgetConversion(mPlatform, this);
    }
}

void Dict::AddItem(const char* key, CGPDFObject* value, void* dict)
{
    Dict* self = static_cast<Dict*>(dict);
    Object obj;
    // obj is not freed here, since add hands its value to the new entry.
    GetObject(value, &obj);
    self->add(const_cast<char*>(key), &obj);
    // add marks every key as owned; this undoes it, so the destructor does not free a text that
    // belongs to the platform.
    self->mEntries[self->mLength - 1].ownsKey = false;
}

Object* Dict::GetObject(CGPDFObject* value, Object* dest)
{
    switch (CGPDFObjectGetType(value)) {
    case kCGPDFObjectTypeBoolean: {
        CGPDFBoolean b = 0;
        CGPDFObjectGetValue(value, kCGPDFObjectTypeBoolean, &b);
        return dest->initBool(b != 0);
    }
    case kCGPDFObjectTypeInteger: {
        CGPDFInteger i = 0;
        CGPDFObjectGetValue(value, kCGPDFObjectTypeInteger, &i);
        // For example 4294967301 (2^32 + 5) becomes 5, and 2147483648 becomes -2147483648.
        return dest->initInt(int(uint32_t(uint64_t(i))));  // the low 32 bits
    }
    case kCGPDFObjectTypeReal: {
        CGPDFReal r = 0;
        CGPDFObjectGetValue(value, kCGPDFObjectTypeReal, &r);
        return dest->initReal(r);
    }
    case kCGPDFObjectTypeName: {
        const char* name = nullptr;
        if (!CGPDFObjectGetValue(value, kCGPDFObjectTypeName, &name) || name == nullptr) {
            return dest->initNull();
        }
        return dest->initName(name);
    }
    case kCGPDFObjectTypeString: {
        CGPDFStringRef s = nullptr;
        if (!CGPDFObjectGetValue(value, kCGPDFObjectTypeString, &s)) {
            return dest->initNull();
        }
        const size_t n = CGPDFStringGetLength(s);
        // Longer strings become null, which keeps the length within an int for the cast below.
        if (n > size_t(1) << 30) {
            return dest->initNull();
        }
        return dest->initString(new GString(reinterpret_cast<const char*>(
                                                CGPDFStringGetBytePtr(s)), int(n)));
    }
    case kCGPDFObjectTypeArray: {
        CGPDFArrayRef a = nullptr;
        // FromPlatform gives null for an array under way or too deep, and the entry then becomes a
        // null object instead of failing the whole conversion.
        Array* array = CGPDFObjectGetValue(value, kCGPDFObjectTypeArray, &a) ? FromPlatform(a)
                                                                           : nullptr;
        return array != nullptr ? dest->initArray(array) : dest->initNull();
    }
    case kCGPDFObjectTypeDictionary: {
        CGPDFDictionaryRef d = nullptr;
        Dict* converted = CGPDFObjectGetValue(value, kCGPDFObjectTypeDictionary, &d)
                              ? FromPlatform(d)
                              : nullptr;
        return converted != nullptr ? dest->initDict(converted) : dest->initNull();
    }
    case kCGPDFObjectTypeStream: {
        CGPDFStreamRef s = nullptr;
        if (!CGPDFObjectGetValue(value, kCGPDFObjectTypeStream, &s)) {
            return dest->initNull();
        }
        // A stream whose dictionary is being converted is a way back to an ancestor.
        CGPDFDictionaryRef sd = CGPDFStreamGetDictionary(s);
        if (sd != nullptr && (active_conversions().count(sd) != 0 ||
                              active_conversions().size() >= size_t(kMaxConversionDepth))) {
            return dest->initNull();
        }
        return dest->initStream(s);
    }
    default:
        return dest->initNull();
    }
}

void Dict::add(char* key, Object* val)
{
    // Room grows 8, 16, 32 and so on. Growing may move the entries, so a pointer from Find does
    // not stay valid across an add.
    if (mLength == mSize) {
        mSize = mSize == 0 ? 8 : 2 * mSize;
        mEntries = static_cast<DictEntry*>(greallocn(mEntries, mSize, int(sizeof(DictEntry))));
    }
    mEntries[mLength].key = key;
    mEntries[mLength].val = *val;
    mEntries[mLength].ownsKey = true;
    ++mLength;
}

// Searches in the order of adding. add does not look for duplicates, so with a repeated key the
// first entry answers and later ones are reached only by index.
DictEntry* Dict::Find(const char* key)
{
    for (int i = 0; i < mLength; ++i) {
        if (std::strcmp(mEntries[i].key, key) == 0) {
            return &mEntries[i];
        }
    }
    return nullptr;
}

bool Dict::is(const char* dictType)
{
    DictEntry* e = Find("Type");
    return e != nullptr && e->val.isName(dictType);
}

Object* Dict::lookup(const char* key, Object* dest)
{
    DictEntry* e = Find(key);
    // dest is set on both paths, to null when the key is missing, so callers can test its kind
    // without checking the key first.
    return e != nullptr ? e->val.fetch(nullptr, dest) : dest->initNull();
}

Object* Dict::lookupNF(const char* key, Object* dest)
{
    DictEntry* e = Find(key);
    return e != nullptr ? e->val.copy(dest) : dest->initNull();
}

Object* Dict::getVal(int i, Object* dest)
{
    // The index is not checked; it must be from 0 to getLength() - 1.
    return mEntries[i].val.fetch(nullptr, dest);
}

Object* Dict::getValNF(int i, Object* dest)
{
    return mEntries[i].val.copy(dest);
}

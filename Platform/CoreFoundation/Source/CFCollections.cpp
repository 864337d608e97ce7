// Arrays and dictionaries. Values are retained and released through the callbacks given at
// creation (NULL callbacks: bare pointers compared by identity). Dictionaries keep insertion
// order, so listings and written property lists are deterministic.
#include "CFInternal.h"

#include <algorithm>

namespace {

// Implements CFArray and CFDictionary on vectors of untyped pointers, with the callback tables
// stored in each object deciding how an element is retained, released, compared and hashed. A
// dictionary keeps its keys and values in two parallel vectors, and mIndex maps a key's hash to
// its position in them, so the three must change together. Calls that modify a collection first
// pass through mutable_array or mutable_dict, which turn away null and immutable objects. Lookups
// go through ValuesEqual or Find, and dictionary insertions go through Set. Removal detaches an
// element from the collection before releasing it.
const void* type_retain(CFAllocatorRef, const void* value)
{
    return CFRetain(value);
}

void type_release(CFAllocatorRef, const void* value)
{
    CFRelease(value);
}

// The result comes from a Copy call, so whoever invokes this callback owns the string and has to
// release it.
CFStringRef type_description(const void* value)
{
    return CFCopyDescription(value);
}

Boolean type_equal(const void* a, const void* b)
{
    return CFEqual(a, b);
}

CFHashCode type_hash(const void* value)
{
    return CFHash(value);
}

// Retain callback that may return a different pointer from the one passed in, so callers must
// store the result and not their argument. Copying a string key keeps later edits to the caller's
// string from changing the hash under which the key was filed. Keys of other types are only
// retained.
const void* copy_string_retain(CFAllocatorRef, const void* value)
{
    if (CFGetTypeID(value) == kvcf::kTypeString) {
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    }
    return CFRetain(value);
}

// Indents the continuation lines of nested text by one level; the caller has already indented the
// first line. A nested "(\n    a\n)" becomes "(\n        a\n    )", and each further level of
// nesting adds another four spaces.
void append_indented(std::u16string& out, const std::u16string& text)
{
    for (char16_t c : text) {
        out.push_back(c);
        if (c == '\n') {
            out += u"    ";
        }
    }
}

}  // namespace

extern "C" {

// The leading 0 is the version field of the callback structure, here and in the three tables
// below.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, type_retain, type_release, type_description,
                                                type_equal};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, type_retain, type_release, type_description, type_equal, type_hash};
// Differs from the table above only in its retain entry. The same release serves both, since a
// copied string and a retained object each leave one reference to give back.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, copy_string_retain, type_release, type_description, type_equal, type_hash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, type_retain, type_release, type_description, type_equal};

}  // extern "C"

// ---- arrays ----

__CFArray::~__CFArray()
{
    // Gives back the reference taken by RetainValue when each element was stored.
    for (const void* value : mValues) {
        ReleaseValue(value);
    }
}

// Returns the pointer to store, which can differ from the argument when the callback makes a copy.
// Without a callback the pointer is stored as it is and the array holds no reference to it.
const void* __CFArray::RetainValue(const void* value) const
{
    return mCallBacks.retain != nullptr ? mCallBacks.retain(nullptr, value) : value;
}

void __CFArray::ReleaseValue(const void* value) const
{
    if (mCallBacks.release != nullptr) {
        mCallBacks.release(nullptr, value);
    }
}

bool __CFArray::ValuesEqual(const void* a, const void* b) const
{
    // Identity is tested first, so a pointer always matches itself without a callback, and with no
    // equal callback identity is the whole test.
    return a == b || (mCallBacks.equal != nullptr && mCallBacks.equal(a, b));
}

// The cast is unchecked, so the caller must already know that other is an array. Order matters
// here, and elements are compared with this array's callbacks, not the other's.
bool __CFArray::Equal(const KVCFObject& other) const
{
    const auto& o = static_cast<const __CFArray&>(other);
    // Besides being a quick way out, this keeps the index into o.mValues within bounds in the loop
    // below.
    if (o.mValues.size() != mValues.size()) {
        return false;
    }
    for (size_t i = 0; i < mValues.size(); ++i) {
        if (!ValuesEqual(mValues[i], o.mValues[i])) {
            return false;
        }
    }
    return true;
}

CFHashCode __CFArray::Hash() const
{
    // Equal arrays have equal counts, so this agrees with Equal, and it needs no hash callback,
    // which arrays do not have. Different arrays of the same length share a hash, and the hash of
    // a mutable array changes as it grows or shrinks.
    return mValues.size();
}

CFStringRef __CFArray::CopyDescription() const
{
    std::u16string out = u"(";
    for (size_t i = 0; i < mValues.size(); ++i) {
        // The comma belongs to the element that follows it, so none trails the last one. Two
        // elements a and b give "(\n    a,\n    b\n)".
        out += i == 0 ? u"\n    " : u",\n    ";
        if (mCallBacks.copyDescription != nullptr) {
            append_indented(out, kvcf::Describe(mValues[i]));
        } else {
            // Elements without a description callback may not be objects at all, so only their
            // address is printed.
            char text[32];
            std::snprintf(text, sizeof text, "%p", mValues[i]);
            out += kvcf::Chars(KVCFStringMakeConstant(text));
        }
    }
    // An empty array prints as "()" on a single line.
    out += mValues.empty() ? u")" : u"\n)";
    return kvcf::NewString(std::move(out));
}

namespace {

// Copies the callback table into the array, so the caller's structure need not outlive this call.
// A null table leaves the callbacks as the constructor set them.
__CFArray* new_array(const CFArrayCallBacks* callBacks, bool isMutable)
{
    auto* array = new __CFArray();
    if (callBacks != nullptr) {
        array->mCallBacks = *callBacks;
    }
    array->mMutable = isMutable;
    return array;
}

__CFArray* array_object(CFArrayRef array)
{
    return kvcf::Obj<__CFArray>(array);
}

// Gate for the calls that modify an array. Null and immutable arrays both yield nullptr, which the
// callers treat as nothing to do; only the immutable case prints a message.
__CFArray* mutable_array(CFMutableArrayRef array)
{
    if (array == nullptr) {
        return nullptr;
    }
    __CFArray* object = array_object(array);
    if (!object->mMutable) {
        std::fprintf(stderr, "CFArray: attempt to change an immutable array\n");
        return nullptr;
    }
    return object;
}

// Accepts a range that lies wholly inside count elements, including an empty one at the very end:
// with count 3, location 3 and length 0 pass, while location 2 and length 2 fail. Negative parts
// are rejected first, because the casts would turn them into huge unsigned numbers. Adding as
// size_t leaves room for the sum of two large positive indexes.
bool valid_range(size_t count, CFRange range)
{
    return range.location >= 0 && range.length >= 0 &&
           size_t(range.location) + size_t(range.length) <= count;
}

}  // namespace

extern "C" {

CFTypeID CFArrayGetTypeID(void)
{
    return kvcf::kTypeArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks)
{
    // A null values pointer is accepted when numValues is 0 and gives an empty array.
    if (numValues < 0 || (values == nullptr && numValues > 0)) {
        return nullptr;
    }
    __CFArray* array = new_array(callBacks, false);
    array->mValues.reserve(size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i) {
        array->mValues.push_back(array->RetainValue(values[i]));
    }
    return array;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array)
{
    if (array == nullptr) {
        return nullptr;
    }
    // The copy takes over the source's callbacks, and each element is retained again, so the two
    // arrays can be released independently.
    const __CFArray* source = array_object(array);
    __CFArray* copy = new_array(&source->mCallBacks, false);
    for (const void* value : source->mValues) {
        copy->mValues.push_back(copy->RetainValue(value));
    }
    return copy;
}

// The CFIndex capacity argument is ignored; the array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks)
{
    return new_array(callBacks, true);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array)
{
    if (array == nullptr) {
        // A null source gives an empty mutable array for CF objects, unlike CFArrayCreateCopy,
        // which returns null.
        return new_array(&kCFTypeArrayCallBacks, true);
    }
    const __CFArray* source = array_object(array);
    __CFArray* copy = new_array(&source->mCallBacks, true);
    for (const void* value : source->mValues) {
        copy->mValues.push_back(copy->RetainValue(value));
    }
    return copy;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array == nullptr ? 0 : CFIndex(array_object(array)->mValues.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx)
{
    if (array == nullptr) {
        return nullptr;
    }
    const auto& values = array_object(array)->mValues;
    if (idx < 0 || size_t(idx) >= values.size()) {
        return nullptr;   // a caller error; answered with nothing rather than a wild read
    }
    // The array's reference is not passed on: a caller that needs the value beyond its stay in the
    // array must retain it.
    return values[size_t(idx)];
}

// The caller's buffer must have room for range.length pointers. They are copied without being
// retained, and a bad range leaves the buffer untouched.
void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values)
{
    if (array == nullptr || values == nullptr) {
        return;
    }
    const auto& v = array_object(array)->mValues;
    if (!valid_range(v.size(), range)) {
        return;
    }
    std::copy(v.begin() + range.location, v.begin() + range.location + range.length, values);
}

// Linear search using the array's equality rule. An invalid range is reported in the same way as a
// missing value, with kCFNotFound.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value)
{
    if (array == nullptr) {
        return kCFNotFound;
    }
    const __CFArray* object = array_object(array);
    if (!valid_range(object->mValues.size(), range)) {
        return kCFNotFound;
    }
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (object->ValuesEqual(object->mValues[size_t(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef array, CFRange range, const void* value)
{
    if (array == nullptr) {
        return kCFNotFound;
    }
    const __CFArray* object = array_object(array);
    if (!valid_range(object->mValues.size(), range)) {
        return kCFNotFound;
    }
    // The test compares i before the decrement and the body sees it after. With location 2 and
    // length 3, i starts at 5, the body visits 4, 3 and 2, and the loop ends when 2 > 2 fails. An
    // empty range never enters the body.
    for (CFIndex i = range.location + range.length; i-- > range.location;) {
        if (object->ValuesEqual(object->mValues[size_t(i)], value)) {
            return i;
        }
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value)
{
    return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef array, CFRange range, const void* value)
{
    if (array == nullptr) {
        return 0;
    }
    const __CFArray* object = array_object(array);
    if (!valid_range(object->mValues.size(), range)) {
        return 0;
    }
    CFIndex count = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        count += object->ValuesEqual(object->mValues[size_t(i)], value) ? 1 : 0;
    }
    return count;
}

void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier,
                          void* context)
{
    if (array == nullptr || applier == nullptr) {
        return;
    }
    const auto values = array_object(array)->mValues;   // a copy: the applier may change it
    // The range is checked against the snapshot, so elements the applier adds are not visited and
    // a shrinking array cannot invalidate the indexes.
    if (!valid_range(values.size(), range)) {
        return;
    }
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        applier(values[size_t(i)], context);
    }
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    if (__CFArray* object = mutable_array(array)) {
        object->mValues.push_back(object->RetainValue(value));
    }
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value)
{
    __CFArray* object = mutable_array(array);
    // An idx equal to the count is allowed and appends. The check comes before RetainValue, so a
    // rejected call takes no reference that would have to be undone.
    if (object == nullptr || idx < 0 || size_t(idx) > object->mValues.size()) {
        return;
    }
    object->mValues.insert(object->mValues.begin() + idx, object->RetainValue(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value)
{
    __CFArray* object = mutable_array(array);
    if (object == nullptr || idx < 0 || size_t(idx) > object->mValues.size()) {
        return;
    }
    // The new value is retained before the old one is released. If both are the same object and
    // the array holds its last reference, the opposite order would destroy it before it was stored
    // again.
    const void* retained = object->RetainValue(value);
    // Setting at the index just past the end appends, so no old value needs releasing.
    if (size_t(idx) == object->mValues.size()) {
        object->mValues.push_back(retained);
    } else {
        const void* old = object->mValues[size_t(idx)];
        object->mValues[size_t(idx)] = retained;
        object->ReleaseValue(old);
    }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx)
{
    __CFArray* object = mutable_array(array);
    if (object == nullptr || idx < 0 || size_t(idx) >= object->mValues.size()) {
        return;
    }
    // The pointer is saved before erase overwrites its slot, and released last, because a release
    // can destroy the object and run further code. By then the array no longer lists it.
    const void* old = object->mValues[size_t(idx)];
    object->mValues.erase(object->mValues.begin() + idx);
    object->ReleaseValue(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array)
{
    if (__CFArray* object = mutable_array(array)) {
        std::vector<const void*> old;
        // The array is already empty when the first release runs, so code reached from a release
        // callback does not find elements that are being given up.
        old.swap(object->mValues);
        for (const void* value : old) {
            object->ReleaseValue(value);
        }
    }
}

void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange range)
{
    __CFArray* object = mutable_array(array);
    if (object == nullptr || other == nullptr) {
        return;
    }
    // Appending to the vector being read could reallocate it in mid-loop, and the snapshot also
    // fixes the length. Appending all of [a, b] to itself gives [a, b, a, b].
    const auto values = array_object(other)->mValues;   // other may be the array itself
    if (!valid_range(values.size(), range)) {
        return;
    }
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        // Values are retained through the destination's callbacks, whatever those of the source
        // array are.
        object->mValues.push_back(object->RetainValue(values[size_t(i)]));
    }
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef array, CFIndex idx1, CFIndex idx2)
{
    __CFArray* object = mutable_array(array);
    if (object == nullptr || idx1 < 0 || idx2 < 0 || size_t(idx1) >= object->mValues.size() ||
        size_t(idx2) >= object->mValues.size()) {
        return;
    }
    // Both elements stay in the array, so no reference counts change. Equal indexes leave it as it
    // was.
    std::swap(object->mValues[size_t(idx1)], object->mValues[size_t(idx2)]);
}

void CFArraySortValues(CFMutableArrayRef array, CFRange range, CFComparatorFunction comparator,
                       void* context)
{
    __CFArray* object = mutable_array(array);
    if (object == nullptr || comparator == nullptr ||
        !valid_range(object->mValues.size(), range)) {
        return;
    }
    // Elements the comparator calls equal keep their relative order. Only kCFCompareLessThan
    // counts as before, as the algorithm requires a strict ordering. Pointers merely move within
    // the range, so nothing is retained or released.
    std::stable_sort(object->mValues.begin() + range.location,
                     object->mValues.begin() + range.location + range.length,
                     [&](const void* a, const void* b) {
                         return comparator(a, b, context) == kCFCompareLessThan;
                     });
}

}  // extern "C"

// ---- dictionaries ----

__CFDictionary::~__CFDictionary()
{
    for (size_t i = 0; i < mKeys.size(); ++i) {
        if (mKeyCallBacks.release != nullptr) {
            mKeyCallBacks.release(nullptr, mKeys[i]);
        }
        if (mValueCallBacks.release != nullptr) {
            mValueCallBacks.release(nullptr, mValues[i]);
        }
    }
}

// Must give equal keys equal hashes, or Find will look among the wrong entries. The hash callback
// therefore has to agree with the equal callback.
CFHashCode __CFDictionary::HashKey(const void* key) const
{
    if (mKeyCallBacks.hash != nullptr) {
        return mKeyCallBacks.hash(key);
    }
    // Drops the three low bits, which are zero in pointers aligned to 8 bytes: 0x1000 and 0x1008
    // give 0x200 and 0x201. Keys that collide, such as 1 and 2, which both give 0, are still told
    // apart by KeysEqual.
    return CFHashCode(reinterpret_cast<uintptr_t>(key) >> 3);
}

bool __CFDictionary::KeysEqual(const void* a, const void* b) const
{
    return a == b || (mKeyCallBacks.equal != nullptr && mKeyCallBacks.equal(a, b));
}

// Returns the key's position in mKeys and mValues, or -1. The position holds only until the next
// removal, which shifts the entries behind it.
CFIndex __CFDictionary::Find(const void* key) const
{
    // Different keys can share a hash, so every entry filed under it is compared by KeysEqual
    // until one matches.
    auto [first, last] = mIndex.equal_range(HashKey(key));
    for (auto it = first; it != last; ++it) {
        if (KeysEqual(mKeys[size_t(it->second)], key)) {
            return it->second;
        }
    }
    return -1;
}

// Single path for storing an entry: add permits a new key, replace permits overwriting an existing
// one. When the needed permission is absent, it returns before retaining anything.
void __CFDictionary::Set(const void* key, const void* value, bool add, bool replace)
{
    CFIndex at = Find(key);
    if (at >= 0) {
        if (!replace) {
            return;
        }
        // Only the value changes: the stored key object and its position stay, so mIndex needs no
        // update. Retaining before releasing also covers storing the same value again.
        const void* retained =
            mValueCallBacks.retain != nullptr ? mValueCallBacks.retain(nullptr, value) : value;
        const void* old = mValues[size_t(at)];
        mValues[size_t(at)] = retained;
        if (mValueCallBacks.release != nullptr) {
            mValueCallBacks.release(nullptr, old);
        }
        return;
    }
    if (!add) {
        return;
    }
    const void* k = mKeyCallBacks.retain != nullptr ? mKeyCallBacks.retain(nullptr, key) : key;
    const void* v =
        mValueCallBacks.retain != nullptr ? mValueCallBacks.retain(nullptr, value) : value;
    mKeys.push_back(k);
    mValues.push_back(v);
    // Hashes the stored key k, which may be a copy of the argument, just as Rehash does later. The
    // position is the last one, since both vectors have just grown by one.
    mIndex.emplace(HashKey(k), CFIndex(mKeys.size() - 1));
}

// The index must come from a successful Find; it is not checked here.
void __CFDictionary::Remove(CFIndex index)
{
    const void* key = mKeys[size_t(index)];
    const void* value = mValues[size_t(index)];
    mKeys.erase(mKeys.begin() + index);
    mValues.erase(mValues.begin() + index);
    // Erasing moves later entries down by one, so their recorded positions would be wrong: after
    // removing index 1 of 3, the entry at 2 sits at 1. Rebuilding the index makes each removal
    // linear in the dictionary's size, the price of keeping insertion order.
    Rehash();
    if (mKeyCallBacks.release != nullptr) {
        mKeyCallBacks.release(nullptr, key);
    }
    if (mValueCallBacks.release != nullptr) {
        mValueCallBacks.release(nullptr, value);
    }
}

void __CFDictionary::Rehash()
{
    mIndex.clear();
    for (size_t i = 0; i < mKeys.size(); ++i) {
        mIndex.emplace(HashKey(mKeys[i]), CFIndex(i));
    }
}

// Insertion order does not matter. Because keys are unique within a dictionary, equal counts plus
// finding each of these keys in the other one proves that the key sets match.
bool __CFDictionary::Equal(const KVCFObject& other) const
{
    const auto& o = static_cast<const __CFDictionary&>(other);
    if (o.mKeys.size() != mKeys.size()) {
        return false;
    }
    for (size_t i = 0; i < mKeys.size(); ++i) {
        // Keys are looked up with the other dictionary's callbacks, while values are compared with
        // this one's.
        CFIndex at = o.Find(mKeys[i]);
        if (at < 0) {
            return false;
        }
        const void* a = mValues[i];
        const void* b = o.mValues[size_t(at)];
        if (a != b && !(mValueCallBacks.equal != nullptr && mValueCallBacks.equal(a, b))) {
            return false;
        }
    }
    return true;
}

CFHashCode __CFDictionary::Hash() const
{
    // Depends only on the count, so dictionaries that are equal but were filled in a different
    // order hash alike.
    return mKeys.size();
}

// Lists entries in insertion order, each ended by a semicolon: one entry gives "{\n    k = v;\n}"
// and none gives "{}".
CFStringRef __CFDictionary::CopyDescription() const
{
    std::u16string out = u"{";
    for (size_t i = 0; i < mKeys.size(); ++i) {
        out += u"\n    ";
        append_indented(out, kvcf::Describe(mKeys[i]));
        out += u" = ";
        append_indented(out, kvcf::Describe(mValues[i]));
        out += u";";
    }
    out += mKeys.empty() ? u"}" : u"\n}";
    return kvcf::NewString(std::move(out));
}

namespace {

__CFDictionary* new_dictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                               const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable)
{
    auto* dict = new __CFDictionary();
    if (keyCallBacks != nullptr) {
        dict->mKeyCallBacks = *keyCallBacks;
    }
    if (valueCallBacks != nullptr) {
        dict->mValueCallBacks = *valueCallBacks;
    }
    dict->mMutable = isMutable;
    return dict;
}

__CFDictionary* dict_object(CFDictionaryRef dict)
{
    return kvcf::Obj<__CFDictionary>(dict);
}

// Counterpart of mutable_array: null and immutable dictionaries yield nullptr, and callers then do
// nothing.
__CFDictionary* mutable_dict(CFMutableDictionaryRef dict)
{
    if (dict == nullptr) {
        return nullptr;
    }
    __CFDictionary* object = dict_object(dict);
    if (!object->mMutable) {
        std::fprintf(stderr, "CFDictionary: attempt to change an immutable dictionary\n");
        return nullptr;
    }
    return object;
}

// Requires a non-null dict; both callers handle null themselves.
__CFDictionary* copy_dictionary(CFDictionaryRef dict, bool isMutable)
{
    const __CFDictionary* source = dict_object(dict);
    __CFDictionary* copy =
        new_dictionary(&source->mKeyCallBacks, &source->mValueCallBacks, isMutable);
    for (size_t i = 0; i < source->mKeys.size(); ++i) {
        // Going through Set retains each key and value for the copy and builds its index. Source
        // keys are visited in order, so the copy lists them in the same order.
        copy->Set(source->mKeys[i], source->mValues[i], true, true);
    }
    return copy;
}

}  // namespace

extern "C" {

CFTypeID CFDictionaryGetTypeID(void)
{
    return kvcf::kTypeDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks)
{
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) {
        return nullptr;
    }
    __CFDictionary* dict = new_dictionary(keyCallBacks, valueCallBacks, false);
    for (CFIndex i = 0; i < numValues; ++i) {
        // A repeated key overwrites the earlier value but keeps its first position. Keys a, b, a
        // with values 1, 2, 3 give a = 3, b = 2 and a count of 2, less than numValues.
        dict->Set(keys[i], values[i], true, true);
    }
    return dict;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict)
{
    return dict == nullptr ? nullptr : copy_dictionary(dict, false);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    return new_dictionary(keyCallBacks, valueCallBacks, true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict)
{
    if (dict == nullptr) {
        // A null source gives an empty mutable dictionary for CF objects, while
        // CFDictionaryCreateCopy returns null.
        return new_dictionary(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks,
                              true);
    }
    return copy_dictionary(dict, true);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    return dict == nullptr ? 0 : CFIndex(dict_object(dict)->mKeys.size());
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef dict, const void* key)
{
    // The && binds tighter than ?:, so the whole test selects 1 or 0. Set never stores a key
    // twice, hence no higher count.
    return dict != nullptr && dict_object(dict)->Find(key) >= 0 ? 1 : 0;
}

// Values are not indexed, so this scans them all. CFDictionaryContainsValue relies on it and costs
// the same even when the first value matches.
CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef dict, const void* value)
{
    if (dict == nullptr) {
        return 0;
    }
    const __CFDictionary* object = dict_object(dict);
    CFIndex count = 0;
    for (const void* v : object->mValues) {
        if (v == value ||
            (object->mValueCallBacks.equal != nullptr && object->mValueCallBacks.equal(v, value))) {
            ++count;
        }
    }
    return count;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key)
{
    return CFDictionaryGetCountOfKey(dict, key) > 0;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef dict, const void* value)
{
    return CFDictionaryGetCountOfValue(dict, value) > 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key)
{
    if (dict == nullptr) {
        return nullptr;
    }
    const __CFDictionary* object = dict_object(dict);
    CFIndex at = object->Find(key);
    // A missing key and a stored null value both return nullptr; CFDictionaryGetValueIfPresent
    // tells them apart. The returned value is not retained for the caller.
    return at < 0 ? nullptr : object->mValues[size_t(at)];
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value)
{
    if (dict == nullptr) {
        return false;
    }
    const __CFDictionary* object = dict_object(dict);
    CFIndex at = object->Find(key);
    if (at < 0) {
        return false;
    }
    // A null value pointer is allowed, which makes the call a plain test for the key.
    if (value != nullptr) {
        *value = object->mValues[size_t(at)];
    }
    return true;
}

// Each non-null buffer must hold CFDictionaryGetCount pointers. Keys and values at the same index
// belong together, in insertion order, and either buffer may be null to skip that half.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values)
{
    if (dict == nullptr) {
        return;
    }
    const __CFDictionary* object = dict_object(dict);
    if (keys != nullptr) {
        std::copy(object->mKeys.begin(), object->mKeys.end(), keys);
    }
    if (values != nullptr) {
        std::copy(object->mValues.begin(), object->mValues.end(), values);
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef dict, CFDictionaryApplierFunction applier,
                               void* context)
{
    if (dict == nullptr || applier == nullptr) {
        return;
    }
    const __CFDictionary* object = dict_object(dict);
    const auto keys = object->mKeys;   // copies: the applier may change the dictionary
    const auto values = object->mValues;
    for (size_t i = 0; i < keys.size(); ++i) {
        applier(keys[i], values[i], context);
    }
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    if (__CFDictionary* object = mutable_dict(dict)) {
        // Add only: an existing key keeps its present value.
        object->Set(key, value, true, false);
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    if (__CFDictionary* object = mutable_dict(dict)) {
        object->Set(key, value, true, true);
    }
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    if (__CFDictionary* object = mutable_dict(dict)) {
        // Replace only: a key that is not present is not added.
        object->Set(key, value, false, true);
    }
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key)
{
    __CFDictionary* object = mutable_dict(dict);
    if (object == nullptr) {
        return;
    }
    CFIndex at = object->Find(key);
    if (at >= 0) {
        object->Remove(at);
    }
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict)
{
    __CFDictionary* object = mutable_dict(dict);
    if (object == nullptr) {
        return;
    }
    std::vector<const void*> keys;
    std::vector<const void*> values;
    // The vectors are emptied and the index cleared before any callback runs, so a release that
    // leads back to this dictionary finds it consistently empty, with no index entry pointing past
    // the end of the vectors.
    keys.swap(object->mKeys);
    values.swap(object->mValues);
    object->mIndex.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (object->mKeyCallBacks.release != nullptr) {
            object->mKeyCallBacks.release(nullptr, keys[i]);
        }
        if (object->mValueCallBacks.release != nullptr) {
            object->mValueCallBacks.release(nullptr, values[i]);
        }
    }
}

}  // extern "C"

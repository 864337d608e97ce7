// Immutable dictionaries and their typed getters.
#include "CCFDictionary.h"

#include "StMalloc.h"

namespace {

// Builds immutable dictionaries and reads their values as wrappers, integers or groups of doubles.
// The typed getters start from the bare lookup, which returns a borrowed pointer or NULL, and then
// check the platform type before converting. Integer keys are turned into temporary decimal
// strings and follow the same path. The resolution and rectangle getters differ only in the list
// of field addresses they pass to the shared array reader.
CFDictionaryRef as_dictionary(CFTypeRef ref)
{
    return static_cast<CFDictionaryRef>(ref);
}

// The decimal text of a number as a +1 string.
CFStringRef copy_decimal_key(int key)
{
    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%d"), key);
}

// CFGetTypeID must not be given NULL, so the NULL test comes first. This lets callers pass a
// failed lookup straight in.
bool is_number(CFTypeRef value)
{
    return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID();
}

} // namespace

OSStatus CCFDictionary::CreateDictionary(CFIndex count, const void** keys, const void** values,
                                         const CFDictionaryKeyCallBacks* keyCallbacks,
                                         const CFDictionaryValueCallBacks* valueCallbacks)
{
    Release();
    SetTypeRef(CFDictionaryCreate(kCFAllocatorDefault, keys, values, count, keyCallbacks,
                                  valueCallbacks));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFDictionary::CreateDictionaryCopy(CFDictionaryRef dictionary)
{
    Release();
    if (dictionary != nullptr) {
        SetTypeRef(CFDictionaryCreateCopy(kCFAllocatorDefault, dictionary));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

CFIndex CCFDictionary::GetCount() const
{
    return mTypeRef != nullptr ? CFDictionaryGetCount(as_dictionary(mTypeRef)) : 0;
}

// Counts the key instead of fetching its value, so a key stored with a NULL value, possible with
// custom callbacks, still counts as present.
bool CCFDictionary::IsKeyExist(CFTypeRef key) const
{
    return mTypeRef != nullptr && key != nullptr &&
           CFDictionaryGetCountOfKey(as_dictionary(mTypeRef), key) > 0;
}

// 12 searches for the string "12"; with the standard callbacks a key stored as the number 12 does
// not match.
bool CCFDictionary::IsKeyExist(int key) const
{
    CFStringRef text = copy_decimal_key(key);
    if (text == nullptr) {
        return false;
    }
    const bool exists = IsKeyExist(text);
    // The temporary key is needed only during the lookup and is released whatever the answer.
    CFRelease(text);
    return exists;
}

OSStatus CCFDictionary::GetKeysAndValues(StMalloc* keys, StMalloc* values) const
{
    if (mTypeRef == nullptr) {
        return kStatusBadParameter;
    }
    const CFIndex count = GetCount();
    // The holders take a 32-bit byte size. With 8-byte pointers the limit is 536870911 entries,
    // and without this test the multiplication below could wrap and allocate too little.
    if (uint64_t(count) > UINT32_MAX / sizeof(void*)) {
        return kStatusNoMemory;
    }
    const uint32_t bytes = uint32_t(count) * uint32_t(sizeof(void*));
    if (keys != nullptr) {
        OSStatus status = keys->Allocate(bytes, true);
        if (status != 0) {
            return status;
        }
    }
    if (values != nullptr) {
        // If this allocation fails, the keys holder has already been reallocated and its former
        // contents are gone.
        OSStatus status = values->Allocate(bytes, true);
        if (status != 0) {
            return status;
        }
    }
    // A holder that was not asked for is passed as NULL, which the platform call accepts as a
    // request to skip that side.
    CFDictionaryGetKeysAndValues(
        as_dictionary(mTypeRef),
        keys != nullptr ? static_cast<const void**>(keys->GetPtr()) : nullptr,
        values != nullptr ? static_cast<const void**>(values->GetPtr()) : nullptr);
    return kStatusNoError;
}

// NULL can mean an absent key or a stored NULL; IsKeyExist tells them apart. The result must be
// retained to outlive its entry.
CFTypeRef CCFDictionary::GetValue(CFTypeRef key) const
{
    if (mTypeRef == nullptr || key == nullptr) {
        return nullptr;
    }
    return CFDictionaryGetValue(as_dictionary(mTypeRef), key);
}

OSStatus CCFDictionary::GetValue(CFTypeRef key, CCFObject* value) const
{
    if (value == nullptr) {
        return kStatusNoMemory;
    }
    CFTypeRef found = GetValue(key);
    if (found == nullptr) {
        return kStatusBadParameter;
    }
    // Attached only after a successful lookup, so a missing key leaves the caller's wrapper as it
    // was, unlike CCFArray::GetAt, which empties it.
    value->Attach(found, true);
    return kStatusNoError;
}

OSStatus CCFDictionary::GetValue(int key, CCFObject* value) const
{
    CFStringRef text = copy_decimal_key(key);
    if (text == nullptr) {
        return kStatusBadParameter;
    }
    OSStatus status = GetValue(text, value);
    CFRelease(text);
    return status;
}

OSStatus CCFDictionary::GetValue(CFTypeRef key, int* value) const
{
    if (value == nullptr) {
        return kStatusNoMemory;
    }
    CFTypeRef found = GetValue(key);
    if (!is_number(found)) {
        return kStatusBadParameter;
    }
    SInt32 number = 0;
    const bool exact =
        CFNumberGetValue(static_cast<CFNumberRef>(found), kCFNumberSInt32Type, &number);
    *value = number;
    return exact ? kStatusNoError : kStatusBadParameter;
}

// The caller supplies one valid double pointer for each of the count elements. Both the type and
// the exact length are checked before any field is written.
OSStatus CCFDictionary::GetDoubleArray(CFTypeRef key, CFIndex count, double* const* fields) const
{
    CFTypeRef found = GetValue(key);
    if (found == nullptr || CFGetTypeID(found) != CFArrayGetTypeID()) {
        return kStatusBadParameter;
    }
    CFArrayRef array = static_cast<CFArrayRef>(found);
    if (CFArrayGetCount(array) != count) {
        return kStatusBadParameter;
    }
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        // Elements are checked one at a time: an array holding 72 and then a string sets the first
        // field to 72, leaves the second alone and returns -50.
        if (!is_number(element)) {
            return kStatusBadParameter;
        }
        double number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(element), kCFNumberDoubleType, &number);
        *fields[i] = number;
    }
    return kStatusNoError;
}

OSStatus CCFDictionary::GetValue(CFTypeRef key, PMResolution* resolution) const
{
    if (resolution == nullptr) {
        return kStatusNoMemory;
    }
    double* const fields[] = {&resolution->hRes, &resolution->vRes};
    return GetDoubleArray(key, 2, fields);
}

OSStatus CCFDictionary::GetValue(CFTypeRef key, PMRect* rect) const
{
    if (rect == nullptr) {
        return kStatusNoMemory;
    }
    // This order defines the stored format: 0, 0, 792, 612 gives bottom 792 and right 612.
    // Reordering it would misread existing arrays.
    double* const fields[] = {&rect->top, &rect->left, &rect->bottom, &rect->right};
    return GetDoubleArray(key, 4, fields);
}

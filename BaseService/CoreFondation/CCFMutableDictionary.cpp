// Mutable dictionaries.
#include "CCFMutableDictionary.h"

#include "CException.h"
#include "StTMalloc.h"

// Creates mutable dictionaries, stores objects or integers in them and merges in other
// dictionaries. The integer setters wrap their value in a number object and pass it to the general
// setter, which holds the checks for an empty wrapper and NULL arguments. Merging reads its source
// through a temporary wrapper and writes through that same setter. A create call must succeed
// before anything can be stored.
OSStatus CCFMutableDictionary::CreateMutableDictionary(
    CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallbacks,
    const CFDictionaryValueCallBacks* valueCallbacks)
{
    Release();
    SetTypeRef(CFDictionaryCreateMutable(kCFAllocatorDefault, capacity, keyCallbacks,
                                         valueCallbacks));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableDictionary::CreateMutableDictionaryCopy(CFDictionaryRef dictionary,
                                                           CFIndex capacity)
{
    Release();
    // A NULL source leaves the wrapper empty and fails, whereas CCFMutableArray::CreateArray would
    // make an empty container.
    if (dictionary != nullptr) {
        SetTypeRef(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, capacity, dictionary));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableDictionary::SetValue(CFTypeRef key, CFTypeRef value)
{
    if (!IsValid() || key == nullptr || value == nullptr) {
        return kStatusBadParameter;
    }
    CFDictionarySetValue(*this, key, value);
    return kStatusNoError;
}

// An existing key keeps its old value and the result is still 0; SetValue replaces it instead.
OSStatus CCFMutableDictionary::AddValue(CFTypeRef key, CFTypeRef value)
{
    if (!IsValid() || key == nullptr || value == nullptr) {
        return kStatusBadParameter;
    }
    CFDictionaryAddValue(*this, key, value);
    return kStatusNoError;
}

OSStatus CCFMutableDictionary::SetValue(CFTypeRef key, int value)
{
    SInt32 number = value;
    CFNumberRef ref = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number);
    if (ref == nullptr) {
        return kStatusBadParameter;
    }
    OSStatus status = SetValue(key, static_cast<CFTypeRef>(ref));
    // Drops the creator's count. The number lives on only through the dictionary's own retain, so
    // the value callbacks must retain, as the standard ones do.
    CFRelease(ref);
    return status;
}

OSStatus CCFMutableDictionary::SetValue(CFTypeRef key, long long value)
{
    // Stored as 64 bits; reading it back through the int getter succeeds only if the value fits in
    // 32 bits.
    SInt64 number = value;
    CFNumberRef ref = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number);
    if (ref == nullptr) {
        return kStatusBadParameter;
    }
    OSStatus status = SetValue(key, static_cast<CFTypeRef>(ref));
    CFRelease(ref);
    return status;
}

// Copies the pairs of other into this dictionary; overwrite decides who wins on shared keys. With
// a=1, b=2 held and b=3, c=4 merged in, the result is a=1, b=3, c=4 with overwrite and a=1, b=2,
// c=4 without.
OSStatus CCFMutableDictionary::MergeKeyAndValues(CFDictionaryRef other, bool overwrite)
{
    try {
        if (!IsValid() || other == nullptr) {
            CException::Throw(kStatusBadParameter);
        }
        // Retained for the duration of the merge, because the keys and values fetched below are
        // borrowed from it.
        CCFDictionary source(other, true);
        const CFIndex count = source.GetCount();
        // An empty source is a success and needs no allocation.
        if (count == 0) {
            return kStatusNoError;
        }
        StTMalloc<const void*> keys;
        StTMalloc<const void*> values;
        // Takes all pairs before the first write, so the loop does not walk a dictionary while it
        // changes.
        OSStatus status = source.GetKeysAndValues(&keys, &values);
        if (status != 0) {
            CException::Throw(status);
        }
        for (CFIndex i = 0; i < count; ++i) {
            const void* key = keys.GetElements()[i];
            if (overwrite || !IsKeyExist(key)) {
                status = SetValue(key, values.GetElements()[i]);
                // Stops at the first pair that cannot be stored; pairs merged before it stay, as
                // nothing is rolled back.
                if (status != 0) {
                    CException::Throw(status);
                }
            }
        }
        return kStatusNoError;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

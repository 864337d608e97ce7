// Wrapper of an immutable platform dictionary with typed getters. Getters leave their
// out-argument as it was on failure, except that the array readers may have written the leading
// fields; they never throw out of the operation.
#ifndef KV_CCFDICTIONARY_H
#define KV_CCFDICTIONARY_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class StMalloc;

#ifndef KV_PM_TYPES_DEFINED
#define KV_PM_TYPES_DEFINED
// Printing resolution in dots per inch.
struct PMResolution {
    double hRes;
    double vRes;
};
// A rectangle in points.
struct PMRect {
    double top;
    double left;
    double bottom;
    double right;
};
#endif

class CCFDictionary : public CCFPropertyList {
public:
    CCFDictionary() noexcept = default;
    // Adopts the reference as Attach does.
    CCFDictionary(CFDictionaryRef dictionary, bool retain) { Attach(dictionary, retain); }

    // New immutable dictionary or copy; 0 or -50 (emptied).
    [[nodiscard]] OSStatus CreateDictionary(CFIndex count, const void** keys, const void** values,
                                            const CFDictionaryKeyCallBacks* keyCallbacks =
                                                &kCFTypeDictionaryKeyCallBacks,
                                            const CFDictionaryValueCallBacks* valueCallbacks =
                                                &kCFTypeDictionaryValueCallBacks);
    [[nodiscard]] OSStatus CreateDictionaryCopy(CFDictionaryRef dictionary);

    CFIndex GetCount() const;
    bool IsKeyExist(CFTypeRef key) const;
    // The key that is the decimal text of the number.
    bool IsKeyExist(int key) const;

    // Each given holder is reallocated zero-filled to count pointers and receives the keys or
    // the values in the platform's order.
    [[nodiscard]] OSStatus GetKeysAndValues(StMalloc* keys, StMalloc* values) const;

    // Attaches the value (retained); -50 when the key is absent.
    [[nodiscard]] OSStatus GetValue(CFTypeRef key, CCFObject* value) const;
    [[nodiscard]] OSStatus GetValue(int key, CCFObject* value) const;
    // A signed 32-bit number; -50 when absent (untouched), not a number, or lossy or out of
    // range (then the platform's approximate value).
    [[nodiscard]] OSStatus GetValue(CFTypeRef key, int* value) const;
    // An array of exactly 2 numbers: horizontal, vertical.
    [[nodiscard]] OSStatus GetValue(CFTypeRef key, PMResolution* resolution) const;
    // An array of exactly 4 numbers: top, left, bottom, right.
    [[nodiscard]] OSStatus GetValue(CFTypeRef key, PMRect* rect) const;

    // The bare value, no count; NULL when absent.
    CFTypeRef GetValue(CFTypeRef key) const;

    operator CFDictionaryRef() const noexcept { return static_cast<CFDictionaryRef>(mTypeRef); }

protected:
    // Reads count doubles from the array value of key into fields, stopping at the first failure.
    OSStatus GetDoubleArray(CFTypeRef key, CFIndex count, double* const* fields) const;
};

#endif

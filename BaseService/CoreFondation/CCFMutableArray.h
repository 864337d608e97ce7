// Wrapper of a mutable platform array.
#ifndef KV_CCFMUTABLEARRAY_H
#define KV_CCFMUTABLEARRAY_H

#include "CCFArray.h"

class CCFMutableArray : public CCFArray {
public:
    CCFMutableArray() noexcept = default;

    // A new empty mutable array; 0 or -50.
    [[nodiscard]] OSStatus CreateMutableArray(CFIndex capacity = 0,
                                              const CFArrayCallBacks* callbacks =
                                                  &kCFTypeArrayCallBacks);
    // A mutable copy; a NULL array makes a new empty one with the standard object callbacks.
    [[nodiscard]] OSStatus CreateArray(CFArrayRef array) override;
    // An immutable array of the values, then a mutable copy of it.
    [[nodiscard]] OSStatus CreateArray(const void** values, CFIndex count,
                                       const CFArrayCallBacks* callbacks =
                                           &kCFTypeArrayCallBacks) override;
    // Comparison hook for sorting: answers equal.
    virtual CFComparisonResult OnSortValues(const void* a, const void* b);

    // An index above the count appends.
    [[nodiscard]] OSStatus InsertValueAtIndex(CFIndex index, const void* value);
    [[nodiscard]] OSStatus RemoveValue(CFIndex index);
    // Appends the reference the other wrapper holds.
    [[nodiscard]] OSStatus AppendValue(const CCFObject& value);
    [[nodiscard]] OSStatus AppendValue(const void* value);

    operator CFMutableArrayRef() const noexcept
    {
        return static_cast<CFMutableArrayRef>(const_cast<void*>(mTypeRef));
    }
};

#endif

// Wrapper of an immutable platform array.
#ifndef KV_CCFARRAY_H
#define KV_CCFARRAY_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class CCFArray : public CCFPropertyList {
public:
    CCFArray() noexcept = default;

    // An immutable copy; 0 or -50 (emptied).
    [[nodiscard]] virtual OSStatus CreateArray(CFArrayRef array);
    // A new immutable array of the values; 0 or -50 (emptied).
    [[nodiscard]] virtual OSStatus CreateArray(const void** values, CFIndex count,
                                               const CFArrayCallBacks* callbacks =
                                                   &kCFTypeArrayCallBacks);

    CFIndex GetCount() const;
    CFIndex GetLastIndex() const { return GetCount() - 1; }
    // The value without a count; the index must lie inside the array.
    const void* GetAt(CFIndex index) const;
    // Attaches the value (retained) to the caller's wrapper; -50 when it is NULL (the caller's
    // wrapper is then empty).
    [[nodiscard]] OSStatus GetAt(CFIndex index, CCFObject* value) const;

    operator CFArrayRef() const noexcept { return static_cast<CFArrayRef>(mTypeRef); }
};

#endif

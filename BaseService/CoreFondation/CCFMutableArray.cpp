// Mutable arrays.
#include "CCFMutableArray.h"

namespace {

// Creates growable arrays and edits them in place. Both CreateArray overrides produce mutable
// copies, so code that fills the object through the base class still gets an array that can be
// changed. The editing methods cast the held reference without checking it, so whatever is
// attached must really be mutable. They refuse an empty wrapper or a NULL value.
CFMutableArrayRef mutable_array(CFTypeRef ref)
{
    return static_cast<CFMutableArrayRef>(const_cast<void*>(ref));
}

} // namespace

OSStatus CCFMutableArray::CreateMutableArray(CFIndex capacity, const CFArrayCallBacks* callbacks)
{
    Release();
    SetTypeRef(CFArrayCreateMutable(kCFAllocatorDefault, capacity, callbacks));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableArray::CreateArray(CFArrayRef array)
{
    // Unlike the base class, NULL is not an error here and yields an array ready for appending.
    if (array == nullptr) {
        return CreateMutableArray(0, &kCFTypeArrayCallBacks);
    }
    Release();
    // Capacity 0 sets no limit on growth.
    SetTypeRef(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, array));
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFMutableArray::CreateArray(const void** values, CFIndex count,
                                      const CFArrayCallBacks* callbacks)
{
    CCFArray immutable;
    OSStatus status = immutable.CreateArray(values, count, callbacks);
    if (status != 0) {
        // The temporary failed, not this object, so the old contents must be dropped explicitly to
        // leave the wrapper empty as after other failures.
        Release();
        return status;
    }
    return CreateArray(static_cast<CFArrayRef>(immutable));
}

CFComparisonResult CCFMutableArray::OnSortValues(const void*, const void*)
{
    return kCFCompareEqualTo;
}

OSStatus CCFMutableArray::InsertValueAtIndex(CFIndex index, const void* value)
{
    if (!IsValid() || value == nullptr) {
        return kStatusBadParameter;
    }
    const CFIndex count = GetCount();
    // Clamps the index into 0 to count: with 3 values, 7 becomes 3 and appends, while -2 becomes 0
    // and inserts at the front.
    const CFIndex at = index > count ? count : (index < 0 ? 0 : index);
    CFArrayInsertValueAtIndex(mutable_array(mTypeRef), at, value);
    return kStatusNoError;
}

OSStatus CCFMutableArray::RemoveValue(CFIndex index)
{
    // Not clamped as in insertion, since that would remove a different value from the one asked
    // for.
    if (!IsValid() || index < 0 || index >= GetCount()) {
        return kStatusBadParameter;
    }
    CFArrayRemoveValueAtIndex(mutable_array(mTypeRef), index);
    return kStatusNoError;
}

OSStatus CCFMutableArray::AppendValue(const CCFObject& value)
{
    return AppendValue(value.GetTypeRef());
}

OSStatus CCFMutableArray::AppendValue(const void* value)
{
    if (!IsValid() || value == nullptr) {
        return kStatusBadParameter;
    }
    CFArrayAppendValue(mutable_array(mTypeRef), value);
    return kStatusNoError;
}

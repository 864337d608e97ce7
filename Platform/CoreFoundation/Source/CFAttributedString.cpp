// Attributed strings: the text plus one attribute dictionary per character (shared between the
// characters of a run). Texts here are one line long, so per-character storage is cheap.
#include "CFInternal.h"

#include <map>

// Holds a text and a parallel vector of dictionary pointers, where entry i belongs to UTF-16 unit
// i of the text, so both must keep the same length. The create functions fill the two together,
// and ReplaceString is the one edit that changes their length. The attribute setters go through
// change_attributes, which swaps dictionaries and leaves the text alone. Each entry owns one
// reference, even when many entries point to one dictionary, so every store needs its own retain.
// Runs are not stored: the getters find them by comparing neighbours on request.
struct __CFAttributedString final : KVCFObject {
    ~__CFAttributedString() override
    {
        CFRelease(mString);
        for (CFDictionaryRef attributes : mAttributes) {
            CFRelease(attributes);
        }
    }
    CFTypeID TypeID() const override { return kvcf::kTypeAttributedString; }
    bool Equal(const KVCFObject& other) const override
    {
        const auto& o = static_cast<const __CFAttributedString&>(other);
        // The sizes are compared before the loop because it indexes both vectors with the same i.
        if (!CFEqual(mString, o.mString) || mAttributes.size() != o.mAttributes.size()) {
            return false;
        }
        for (size_t i = 0; i < mAttributes.size(); ++i) {
            // Dictionaries are compared by content, so two strings can be equal without sharing
            // any dictionary.
            if (!CFEqual(mAttributes[i], o.mAttributes[i])) {
                return false;
            }
        }
        return true;
    }
    CFStringRef CopyDescription() const override { return CFCopyDescription(mString); }

    // The text is stored in a mutable string even when the object is immutable; mMutable is what
    // decides whether edits are accepted.
    CFMutableStringRef mString = nullptr;
    std::vector<CFDictionaryRef> mAttributes;   // one retained dictionary per character
    bool mMutable = false;
};

namespace {

// Returns a new dictionary that the caller must release. Characters without attributes get one of
// these rather than null, so the other functions can compare, copy and release entries without a
// null test.
CFDictionaryRef empty_attributes()
{
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

__CFAttributedString* object_of(CFAttributedStringRef aStr)
{
    return kvcf::Obj<__CFAttributedString>(aStr);
}

// Gate for the editing functions: null for a null reference or an immutable object, which they
// answer by doing nothing. The flag is checked at run time because a caller can cast an immutable
// reference to the mutable type.
__CFAttributedString* mutable_object(CFMutableAttributedStringRef aStr)
{
    if (aStr == nullptr || !object_of(aStr)->mMutable) {
        return nullptr;
    }
    return object_of(aStr);
}

// The end of a range is exclusive and may equal the length. With 5 characters, {3, 2} passes, {4,
// 2} does not, and the empty range {5, 0} passes, which lets ReplaceString append.
bool valid_range(const __CFAttributedString* object, CFRange range)
{
    return range.location >= 0 && range.length >= 0 &&
           size_t(range.location + range.length) <= object->mAttributes.size();
}

// Applies change to the attribute dictionaries of range; characters that shared one dictionary
// share the changed one too.
template <class Change>
void change_attributes(__CFAttributedString* object, CFRange range, Change change)
{
    // Maps each old dictionary to its replacement, so change runs once per distinct dictionary.
    // For entries A A B it runs twice and gives A' A' B'. Keys are compared by address only and
    // are not retained; entries still to be visited were alive together with every key, so their
    // addresses cannot be confused.
    std::map<CFDictionaryRef, CFDictionaryRef> made;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        CFDictionaryRef old = object->mAttributes[size_t(i)];
        auto found = made.find(old);
        CFDictionaryRef next;
        if (found != made.end()) {
            // A reused replacement needs a further reference for this entry, while a fresh one
            // from change already brings the reference that its first entry keeps. So change must
            // return an owned dictionary.
            next = static_cast<CFDictionaryRef>(CFRetain(found->second));
        } else {
            next = change(old);
            made[old] = next;
        }
        object->mAttributes[size_t(i)] = next;
        // Released only after change has read the old dictionary and the entry has been
        // overwritten, since this may be the last reference to it.
        CFRelease(old);
    }
}

}  // namespace

extern "C" {

CFTypeID CFAttributedStringGetTypeID(void)
{
    return kvcf::kTypeAttributedString;
}

CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef, CFStringRef str,
                                               CFDictionaryRef attributes)
{
    if (str == nullptr) {
        return nullptr;
    }
    auto* object = new __CFAttributedString();
    object->mString = CFStringCreateMutableCopy(nullptr, 0, str);
    // The attributes are copied once, so later changes to the caller's dictionary do not reach
    // this string.
    CFDictionaryRef shared = attributes != nullptr ? CFDictionaryCreateCopy(nullptr, attributes)
                                                   : empty_attributes();
    const size_t length = size_t(CFStringGetLength(str));
    object->mAttributes.assign(length, shared);
    // One reference per character is added to the one from creation, which is dropped after the
    // loop. For 3 characters the count goes 1, 4, 3; for an empty text it goes from 1 to 0 and the
    // dictionary is freed.
    for (size_t i = 0; i < length; ++i) {
        CFRetain(shared);
    }
    CFRelease(shared);
    return object;
}

CFAttributedStringRef CFAttributedStringCreateCopy(CFAllocatorRef, CFAttributedStringRef aStr)
{
    if (aStr == nullptr) {
        return nullptr;
    }
    const __CFAttributedString* source = object_of(aStr);
    auto* object = new __CFAttributedString();
    object->mString = CFStringCreateMutableCopy(nullptr, 0, source->mString);
    // The vector copy duplicates pointers only, so the loop below adds the references that the new
    // object will release. The text is copied, the dictionaries are shared, and mMutable stays
    // false even when the source is mutable.
    object->mAttributes = source->mAttributes;
    for (CFDictionaryRef attributes : object->mAttributes) {
        CFRetain(attributes);
    }
    return object;
}

CFMutableAttributedStringRef CFAttributedStringCreateMutable(CFAllocatorRef, CFIndex)
{
    auto* object = new __CFAttributedString();
    object->mString = CFStringCreateMutable(nullptr, 0);
    object->mMutable = true;
    return object;
}

// Returns the object's own string without a retain. On a mutable object it is the live text, so a
// later ReplaceString shows through it.
CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr)
{
    return aStr == nullptr ? nullptr : object_of(aStr)->mString;
}

CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr)
{
    return aStr == nullptr ? 0 : CFIndex(object_of(aStr)->mAttributes.size());
}

// Returns a borrowed dictionary, or null when loc lies outside the text; in that case
// effectiveRange is not written.
CFDictionaryRef CFAttributedStringGetAttributes(CFAttributedStringRef aStr, CFIndex loc,
                                                CFRange* effectiveRange)
{
    if (aStr == nullptr) {
        return nullptr;
    }
    const __CFAttributedString* object = object_of(aStr);
    const auto& attributes = object->mAttributes;
    if (loc < 0 || size_t(loc) >= attributes.size()) {
        return nullptr;
    }
    CFDictionaryRef here = attributes[size_t(loc)];
    if (effectiveRange != nullptr) {
        // The run grows both ways from loc while neighbours have equal content, even if they are
        // different objects. For entries A A B B and loc 2, start stays 2 and end reaches 4,
        // giving {2, 2}.
        CFIndex start = loc;
        while (start > 0 && CFEqual(attributes[size_t(start - 1)], here)) {
            --start;
        }
        CFIndex end = loc + 1;
        while (size_t(end) < attributes.size() && CFEqual(attributes[size_t(end)], here)) {
            ++end;
        }
        *effectiveRange = CFRangeMake(start, end - start);
    }
    return here;
}

CFTypeRef CFAttributedStringGetAttribute(CFAttributedStringRef aStr, CFIndex loc,
                                         CFStringRef attrName, CFRange* effectiveRange)
{
    // The lookup also checks loc, so the indexing below relies on it. Null is passed for the range
    // because the run wanted here is that of one attribute, which can be longer than the run of
    // whole dictionaries: if only the colour changes midway, the font's run continues across.
    CFDictionaryRef attributes = CFAttributedStringGetAttributes(aStr, loc, nullptr);
    if (attributes == nullptr) {
        return nullptr;
    }
    CFTypeRef value = CFDictionaryGetValue(attributes, attrName);
    if (effectiveRange != nullptr) {
        const auto& all = object_of(aStr)->mAttributes;
        CFIndex start = loc;
        while (start > 0 && CFEqual(CFDictionaryGetValue(all[size_t(start - 1)], attrName), value)) {
            --start;
        }
        CFIndex end = loc + 1;
        while (size_t(end) < all.size() &&
               CFEqual(CFDictionaryGetValue(all[size_t(end)], attrName), value)) {
            ++end;
        }
        *effectiveRange = CFRangeMake(start, end - start);
    }
    return value;
}

void CFAttributedStringReplaceString(CFMutableAttributedStringRef aStr, CFRange range,
                                     CFStringRef replacement)
{
    __CFAttributedString* object = mutable_object(aStr);
    if (object == nullptr || !valid_range(object, range)) {
        return;
    }
    // New characters take the attributes of the first replaced character, else of the one
    // before the range, else none.
    CFDictionaryRef inherit;
    if (range.length > 0) {
        inherit = object->mAttributes[size_t(range.location)];
    } else if (range.location > 0) {
        inherit = object->mAttributes[size_t(range.location - 1)];
    } else if (!object->mAttributes.empty()) {
        // An insertion at the very start of a text that is not empty takes the dictionary of the
        // character it is placed before.
        inherit = object->mAttributes[0];
    } else {
        inherit = nullptr;
    }
    // The inherited dictionary is retained before the replaced entries are released, because one
    // of them may hold its last reference.
    CFDictionaryRef shared = inherit != nullptr ? static_cast<CFDictionaryRef>(CFRetain(inherit))
                                                : empty_attributes();
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        CFRelease(object->mAttributes[size_t(i)]);
    }
    object->mAttributes.erase(object->mAttributes.begin() + range.location,
                              object->mAttributes.begin() + range.location + range.length);
    const CFIndex added = CFStringGetLength(replacement);
    // The new entries are bare pointers until the loop below gives each its reference; the extra
    // one held since the retain above is then dropped. Replacing {1, 2} of a 5-character text with
    // 4 characters leaves 7 entries.
    object->mAttributes.insert(object->mAttributes.begin() + range.location, size_t(added), shared);
    for (CFIndex i = 0; i < added; ++i) {
        CFRetain(shared);
    }
    CFRelease(shared);
    // The text changes by the same range and length as the vector, which keeps the two aligned.
    CFStringReplace(object->mString, range, replacement != nullptr ? replacement : CFSTR(""));
}

void CFAttributedStringSetAttributes(CFMutableAttributedStringRef aStr, CFRange range,
                                     CFDictionaryRef replacement, Boolean clearOtherAttributes)
{
    __CFAttributedString* object = mutable_object(aStr);
    if (object == nullptr || !valid_range(object, range)) {
        return;
    }
    // When clearing, the old dictionary is ignored and each distinct one in the range is replaced
    // by a copy of replacement. Otherwise the new pairs are laid over a copy of the old: {font: F,
    // colour: red} with {colour: blue} gives {font: F, colour: blue}.
    change_attributes(object, range, [&](CFDictionaryRef old) -> CFDictionaryRef {
        if (clearOtherAttributes) {
            return replacement != nullptr ? CFDictionaryCreateCopy(nullptr, replacement)
                                          : empty_attributes();
        }
        CFMutableDictionaryRef merged = CFDictionaryCreateMutableCopy(nullptr, 0, old);
        const CFIndex count = CFDictionaryGetCount(replacement);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(replacement, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            CFDictionarySetValue(merged, keys[size_t(i)], values[size_t(i)]);
        }
        return merged;
    });
}

void CFAttributedStringSetAttribute(CFMutableAttributedStringRef aStr, CFRange range,
                                    CFStringRef attrName, CFTypeRef value)
{
    __CFAttributedString* object = mutable_object(aStr);
    if (object == nullptr || attrName == nullptr || !valid_range(object, range)) {
        return;
    }
    // Works on a copy because the old dictionary may also serve characters outside the range or
    // another attributed string. A null value removes the attribute, and removing one that is
    // absent leaves the content as it was.
    change_attributes(object, range, [&](CFDictionaryRef old) -> CFDictionaryRef {
        CFMutableDictionaryRef changed = CFDictionaryCreateMutableCopy(nullptr, 0, old);
        if (value != nullptr) {
            CFDictionarySetValue(changed, attrName, value);
        } else {
            CFDictionaryRemoveValue(changed, attrName);
        }
        return changed;
    });
}

}  // extern "C"

// Walks a text match by match. It holds the text (as its string), the remainder still to be
// searched, the part before the last match and the last match ((-1, 0) when none).
#ifndef KV_CCFSTRINGSEARCHER_H
#define KV_CCFSTRINGSEARCHER_H

#include "CCFString.h"

class CCFStringSearcher : public CCFString {
public:
    // Holds a copy of the text; throws on failure.
    explicit CCFStringSearcher(CFStringRef text);

    // Replaces the text by a copy and resets the remainder to the whole text.
    [[nodiscard]] OSStatus SetSearchString(CFStringRef text);

    // Searches the remainder forward.
    bool FindNext(CFStringRef pattern, CFRange* found = nullptr, CFStringCompareFlags options = 0);
    // Searches the whole text forward.
    bool FindFront(CFStringRef pattern, CFRange* found = nullptr,
                   CFStringCompareFlags options = 0);
    // Searches the whole text backward.
    bool FindBack(CFStringRef pattern, CFRange* found = nullptr, CFStringCompareFlags options = 0);

    // The remainder's text; -50 when it is empty and lies at the end of the text.
    [[nodiscard]] OSStatus CreateNextSearchRangeString(CCFString* out) const;

    CFRange GetRemainRange() const noexcept { return mRemain; }
    CFRange GetBeforeRange() const noexcept { return mBefore; }
    CFRange GetFoundRange() const noexcept { return mFound; }

private:
    void ResetRemainder();
    bool Search(CFStringRef pattern, CFStringCompareFlags options, CFRange* found);

    CFRange mRemain = {0, 0};
    CFRange mBefore = {0, 0};
    CFRange mFound = {kCFNotFound, 0};
};

#endif

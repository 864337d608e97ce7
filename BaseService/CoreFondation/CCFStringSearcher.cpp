// Match-by-match text search.
#include "CCFStringSearcher.h"

#include "CException.h"

// Walks a text from match to match by keeping three ranges over one held string: what is left to
// search, what lies before the last match, and the match itself. Search moves all three together.
// FindFront and FindBack first reset the remainder to the whole text, while FindNext goes on from
// where the last search stopped. A failed search uses the remainder up, so FindNext then keeps
// failing until a reset.
CCFStringSearcher::CCFStringSearcher(CFStringRef text)
{
    OSStatus status = SetSearchString(text);
    if (status != 0) {
        CException::Throw(status);
    }
    mBefore = mRemain;
}

OSStatus CCFStringSearcher::SetSearchString(CFStringRef text)
{
    OSStatus status = Create(text, nullptr);
    ResetRemainder();
    return status;
}

void CCFStringSearcher::ResetRemainder()
{
    mRemain = CFRangeMake(0, GetLength());
}

bool CCFStringSearcher::Search(CFStringRef pattern, CFStringCompareFlags options, CFRange* found)
{
    const CFIndex length = GetLength();
    CFRange match = CFRangeMake(kCFNotFound, 0);
    bool ok = false;
    if (!(mRemain.length == 0 && mRemain.location >= length)) {
        ok = FindWithOptions(pattern, mRemain, options, &match);
    }
    // With "a,b,c" and a comma, the first match (1,1) leaves (2,3) to search and (0,1) before it;
    // the second, (3,1), leaves (4,1) and (0,3), so the part before counts from the start of the
    // text.
    if (ok) {
        const CFIndex end = match.location + match.length;
        mRemain = CFRangeMake(end, length - end);
        mBefore = CFRangeMake(0, match.location);
    } else {
        match = CFRangeMake(kCFNotFound, 0);
        mRemain = CFRangeMake(length, 0);
        mBefore = CFRangeMake(0, 0);
    }
    mFound = match;
    if (found != nullptr) {
        *found = match;
    }
    return ok;
}

bool CCFStringSearcher::FindNext(CFStringRef pattern, CFRange* found, CFStringCompareFlags options)
{
    // A backward search would take the last match in the remainder and skip the ones before it.
    return Search(pattern, options & ~CFStringCompareFlags(kCFCompareBackwards), found);
}

bool CCFStringSearcher::FindFront(CFStringRef pattern, CFRange* found,
                                  CFStringCompareFlags options)
{
    ResetRemainder();
    return FindNext(pattern, found, options);
}

bool CCFStringSearcher::FindBack(CFStringRef pattern, CFRange* found, CFStringCompareFlags options)
{
    ResetRemainder();
    return Search(pattern, options | kCFCompareBackwards, found);
}

OSStatus CCFStringSearcher::CreateNextSearchRangeString(CCFString* out) const
{
    if (out == nullptr) {
        return kStatusNoMemory;
    }
    if (mRemain.length == 0 && mRemain.location >= GetLength()) {
        return kStatusBadParameter;
    }
    return out->Create(static_cast<CFStringRef>(*this), &mRemain);
}

// Wrapper of a mutable platform byte block.
#ifndef KV_CCFMUTABLEDATA_H
#define KV_CCFMUTABLEDATA_H

#include "CCFData.h"

class CCFMutableData : public CCFData {
public:
    CCFMutableData() noexcept = default;

    [[nodiscard]] OSStatus CreateMutableData(CFIndex capacity = 0);
    // -50 for NULL bytes or no block held (the block is then released); nothing is appended for
    // a length of 0 or less.
    [[nodiscard]] OSStatus Append(const UInt8* bytes, CFIndex length);

    operator CFMutableDataRef() const noexcept
    {
        return static_cast<CFMutableDataRef>(const_cast<void*>(mTypeRef));
    }
};

#endif

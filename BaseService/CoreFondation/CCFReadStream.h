// Wrapper of a platform read stream open on a file; the destructor closes it before releasing.
#ifndef KV_CCFREADSTREAM_H
#define KV_CCFREADSTREAM_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFData;

class CCFReadStream : public CCFObject {
public:
    static constexpr CFIndex kChunkBytes = 1048576;

    CCFReadStream() noexcept = default;
    ~CCFReadStream() override;

    // Creates and opens a read stream on the file; -50 (emptied) when either fails.
    [[nodiscard]] OSStatus CreateWithFile(CFURLRef url);
    [[nodiscard]] OSStatus Open();
    bool HasBytesAvailable() const;
    // The whole remaining stream as a new byte block adopted by data; on failure data is
    // untouched.
    [[nodiscard]] OSStatus Read(CCFData* data);

    operator CFReadStreamRef() const noexcept
    {
        return static_cast<CFReadStreamRef>(const_cast<void*>(mTypeRef));
    }
};

#endif

// Holder of a relocatable memory handle of older systems, optionally disposing of it.
#ifndef KV_STHANDLEBLOCK_H
#define KV_STHANDLEBLOCK_H

#include <CoreServices/CoreServices.h>

class StHandleBlock {
public:
    // With dispose set the holder releases the handle when it ends.
    StHandleBlock(Handle handle, bool dispose) noexcept : mHandle(handle), mDispose(dispose) {}
    virtual ~StHandleBlock();

    StHandleBlock(const StHandleBlock&) = delete;
    StHandleBlock& operator=(const StHandleBlock&) = delete;

    Ptr GetPtr() const noexcept { return mHandle != nullptr ? *mHandle : nullptr; }
    Size GetHandleSize() const noexcept;
    Handle GetHandle() const noexcept { return mHandle; }

private:
    Handle mHandle;
    bool mDispose;
};

#endif

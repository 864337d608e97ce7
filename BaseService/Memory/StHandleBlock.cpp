// Relocatable memory handles.
#include "StHandleBlock.h"

StHandleBlock::~StHandleBlock()
{
    if (mDispose && mHandle != nullptr) {
        // A handle the resource manager knows is released as a resource.
        if (HomeResFile(mHandle) != -1) {
            ReleaseResource(mHandle);
        } else {
            DisposeHandle(mHandle);
        }
    }
}

Size StHandleBlock::GetHandleSize() const noexcept
{
    return mHandle != nullptr ? ::GetHandleSize(mHandle) : 0;
}

// Scoped handle locks.
#include "StHandleLocker.h"

#include "CException.h"

namespace {

// The top bit of the state byte from HGetState, set while the handle is locked.
constexpr SInt8 kHandleLockedBit = SInt8(0x80);

} // namespace

StHandleLocker::StHandleLocker(Handle handle)
{
    Adopt(handle);
}

StHandleLocker::~StHandleLocker()
{
    Unlock();
}

void StHandleLocker::Unlock() noexcept
{
    if (mLocked && mHandle != nullptr) {
        HUnlock(mHandle);
    }
    mLocked = false;
}

void StHandleLocker::Adopt(Handle handle)
{
    Unlock();
    mHandle = handle;
    if (handle == nullptr) {
        return;
    }
    const SInt8 state = HGetState(handle);
    OSErr error = MemError();
    // A handle that is already locked belongs to whoever locked it: mLocked stays false, so Unlock
    // leaves it alone.
    if (error == noErr && (state & kHandleLockedBit) == 0) {
        HLock(handle);
        error = MemError();
        mLocked = error == noErr;
    }
    if (error != noErr) {
        // No lock is held at this point, which matters in the constructor, where a throw means the
        // destructor never runs.
        CException::Throw(error);
    }
}

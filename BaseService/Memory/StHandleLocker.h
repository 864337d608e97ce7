// Locks a handle that is not locked yet and unlocks it again when the locker ends.
#ifndef KV_STHANDLELOCKER_H
#define KV_STHANDLELOCKER_H

#include <CoreServices/CoreServices.h>

class StHandleLocker {
public:
    // Throws the memory manager's error as a CException.
    explicit StHandleLocker(Handle handle);
    virtual ~StHandleLocker();

    StHandleLocker(const StHandleLocker&) = delete;
    StHandleLocker& operator=(const StHandleLocker&) = delete;

    // Unlocks the previous handle (when this locker locked it), then locks the new one.
    void Adopt(Handle handle);

private:
    void Unlock() noexcept;

    Handle mHandle = nullptr;
    bool mLocked = false;
};

#endif

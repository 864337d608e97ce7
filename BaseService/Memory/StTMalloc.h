// A scoped array of pointer-sized elements (keys and values when a dictionary is walked). Each
// element is the size of a pointer, whatever T is.
#ifndef KV_STTMALLOC_H
#define KV_STTMALLOC_H

#include <cstdint>
#include <cstdlib>

#include "CException.h"
#include "StMalloc.h"

template <class T>
class StTMalloc : public StMalloc {
public:
    static constexpr uint32_t kElementBytes = sizeof(void*);

    StTMalloc() noexcept = default;
    // Count 0 holds nothing and does not fail; else throws the allocation's code.
    StTMalloc(uint32_t count, bool zero)
    {
        if (count != 0) {
            OSStatus status = AllocateElement(count, zero);
            if (status != 0) {
                CException::Throw(status);
            }
        }
    }

    [[nodiscard]] OSStatus AllocateElement(uint32_t count, bool zero) noexcept
    {
        if (count > UINT32_MAX / kElementBytes) {
            std::free(mPtr);
            mPtr = nullptr;
            return kStatusNoMemory;
        }
        return Allocate(count * kElementBytes, zero);
    }

    T* GetElements() const noexcept { return static_cast<T*>(mPtr); }
    operator T*() const noexcept { return static_cast<T*>(mPtr); }
};

#endif

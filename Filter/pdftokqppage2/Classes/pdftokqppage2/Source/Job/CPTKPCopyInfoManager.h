// Total and current copy number of the job. The current number is 0 before the first copy and
// 1-based while a copy is printed.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPCopyInfoManager {
public:
    CPTKPCopyInfoManager() = default;
    virtual ~CPTKPCopyInfoManager() = default;

    // The total from "CopyNumber"; a missing key leaves it at 1 and fails.
    [[nodiscard]] OSStatus OnInitialize(CFDictionaryRef printSetting);

    void SetFirstCopy() { mCurrent = 0; }
    OSStatus SetNextCopy()
    {
        if (mCurrent < mTotal) {
            ++mCurrent;
        }
        return 0;
    }
    bool HasNextCopy() const { return mCurrent < mTotal; }
    int32_t GetCurrentCopyNumber() const { return mCurrent; }
    int32_t GetTotalCopyNumber() const { return mTotal; }
    bool IsMultiCopy() const { return mTotal > 1; }

private:
    int32_t mTotal = 1;
    int32_t mCurrent = 0;
};

// The job's colour manager as the data manager drives it: initialise, open, initialise the
// library, read the table version; terminate and close at shut-down. The colour conversion
// itself comes with the output devices; until then the calls succeed and the version is 0.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CPTKPDataManager;

class CKVLPColorManager {
public:
    CKVLPColorManager() = default;
    virtual ~CKVLPColorManager() = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager)
    {
        mDataManager = dataManager;
        return 0;
    }
    [[nodiscard]] OSStatus Open() { return 0; }
    [[nodiscard]] OSStatus Initialize() { return 0; }
    [[nodiscard]] OSStatus GetDataVersion(uint32_t* version) const
    {
        if (version == nullptr) {
            return -108;
        }
        *version = 0;
        return 0;
    }
    [[nodiscard]] OSStatus Terminate() { return 0; }
    [[nodiscard]] OSStatus Close() { return 0; }

private:
    CPTKPDataManager* mDataManager = nullptr;
};

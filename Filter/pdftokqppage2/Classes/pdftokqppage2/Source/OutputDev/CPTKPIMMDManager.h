// The rendering-library binding the driver creates last at start-up and the devices draw
// through. This is the job loop's side of it: the binding itself comes with the output devices.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

class CPTKPDataManager;
class CPTKPProxyManager;
class CPTKPKQPPLibManager;
class COutputDev;

class CPTKPIMMDManager {
public:
    CPTKPIMMDManager() = default;
    virtual ~CPTKPIMMDManager() = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager, CPTKPProxyManager* proxy,
                                        CPTKPKQPPLibManager* library, COutputDev* device)
    {
        mDataManager = dataManager;
        mProxy = proxy;
        mLibrary = library;
        mDevice = device;
        return 0;
    }
    // The device of the current copy; -108 when there is none.
    [[nodiscard]] OSStatus SetOutputDev(COutputDev* device)
    {
        if (device == nullptr) {
            return -108;
        }
        mDevice = device;
        return 0;
    }
    COutputDev* GetOutputDev() const { return mDevice; }

private:
    CPTKPDataManager* mDataManager = nullptr;
    CPTKPProxyManager* mProxy = nullptr;
    CPTKPKQPPLibManager* mLibrary = nullptr;
    COutputDev* mDevice = nullptr;
};

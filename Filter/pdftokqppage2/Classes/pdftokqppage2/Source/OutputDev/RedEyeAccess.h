// The red-eye functions of the driver's photo-enhancement framework, bound by name for one
// page's red-eye pass. The framework corrects the pre-scan copies in place.
#pragma once

#include "CCFBundle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPTKPDataManager;
struct pm_image_param;

class RedEyeAccess {
public:
    RedEyeAccess() = default;
    RedEyeAccess(const RedEyeAccess&) = delete;
    RedEyeAccess& operator=(const RedEyeAccess&) = delete;

    // -50 without a data manager or folder or PPD name; -2802 when a name is missing.
    [[nodiscard]] OSStatus Initialize(CPTKPDataManager* dataManager);
    OSStatus DoProcessRedEye(std::vector<std::unique_ptr<pm_image_param>>& groups);
    OSStatus Terminate();

    // The framework as the PPD names it: one plain file name inside the photo-enhancement
    // folder; anything that could lead elsewhere is refused.
    static bool IsPlainFrameworkName(const std::string& name);
    // The framework's location for the job, or -50.
    [[nodiscard]] static OSStatus GetFrameworkPath(CPTKPDataManager* dataManager,
                                                   std::string* path);

private:
    using InitializeJobProc = int32_t (*)(int32_t);
    using TerminateJobProc = int32_t (*)(int32_t);
    using StartProc = int32_t (*)(void**, uint64_t, uint64_t, int32_t, int32_t);
    using EndProc = int32_t (*)(void**);
    using SetImageProc = int32_t (*)(void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint8_t*);
    using AutoRemoveProc = int32_t (*)(void*);

    InitializeJobProc mInitializeJob = nullptr;
    TerminateJobProc mTerminateJob = nullptr;
    StartProc mStart = nullptr;
    EndProc mEnd = nullptr;
    SetImageProc mSetImage = nullptr;
    AutoRemoveProc mAutoRemove = nullptr;
    CPTKPDataManager* mDataManager = nullptr;
    uint8_t mBound = 0;
    CCFBundle mBundle;
};

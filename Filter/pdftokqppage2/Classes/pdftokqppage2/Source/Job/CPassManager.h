// One feature bit mask for each of three passes over a page: pass 2 is the pre-scan, pass 3 the
// drawing pass. The pre-scan record may clear bits later, so readers see what is really on.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CSettingManager;

enum : uint32_t {
    kPassPhotoCorrection = 0x1,
    kPassRedEye = 0x4,
    kPassSkipBlankPrescan = 0x8,     // pass 2
    kPassObjectDistinction = 0x8,    // pass 3
    kPassSkipBlankDraw = 0x10,       // pass 3
};

class CPassManager {
public:
    CPassManager() = default;
    virtual ~CPassManager() = default;

    [[nodiscard]] OSStatus OnInitialize(CSettingManager* settings);
    uint32_t GetNPassMode(int pass) const;
    // kind 1 sets the bits, 2 clears them, 3 assigns the mask.
    void SetNPassMode(int pass, int kind, uint32_t bits);

    [[nodiscard]] OSStatus GetSkipBlankPage(int32_t* out) const;
    [[nodiscard]] OSStatus GetColorManagement(int32_t* out) const;
    [[nodiscard]] OSStatus GetRedEye(int32_t* out) const;
    [[nodiscard]] OSStatus GetObjectDistinction(int32_t* out) const;

private:
    CSettingManager* mSettings = nullptr;
    uint32_t mMasks[3] = {0, 0, 0};
};

// Pass masks from the print setting.
#include "CPassManager.h"

#include "CSettingManager.h"

// Reads all four settings before touching a mask, so a failed read leaves the masks as they were.
// With only red eye and skip blank on, pass 2 gets 0x4 | 0x8 = 0xC and pass 3 gets 0x4 | 0x10 =
// 0x14.
OSStatus CPassManager::OnInitialize(CSettingManager* settings)
{
    if (settings == nullptr) {
        return -108;
    }
    mSettings = settings;
    int32_t objectDistinction = 0;
    int32_t redEye = 0;
    int32_t colorManagement = 0;
    int32_t skipBlank = 0;
    OSStatus status = settings->GetData("ObjectDistinction", &objectDistinction, 0);
    if (status == 0) {
        status = settings->GetData("FixRedEye", &redEye);
    }
    if (status == 0) {
        status = settings->GetData("ColorManagement", &colorManagement);
    }
    if (status == 0) {
        status = settings->GetData("SkipBlankPage", &skipBlank);
    }
    if (status != 0) {
        return status;
    }
    // The index is the pass number less one. Bit 0x8 means object distinction here but the
    // blank-page pre-scan in pass 2, so a bit has meaning only together with its pass.
    if (objectDistinction == 1) {
        mMasks[2] |= kPassObjectDistinction;
    }
    if (redEye == 1) {
        mMasks[1] |= kPassRedEye;
        mMasks[2] |= kPassRedEye;
    }
    if (colorManagement == 1) {
        mMasks[1] |= kPassPhotoCorrection;
        mMasks[2] |= kPassPhotoCorrection;
    }
    if (skipBlank == 1) {
        mMasks[1] |= kPassSkipBlankPrescan;
        mMasks[2] |= kPassSkipBlankDraw;
    }
    return 0;
}

uint32_t CPassManager::GetNPassMode(int pass) const
{
    // A pass outside 1 to 3 reads as having no feature on.
    return (pass >= 1 && pass <= 3) ? mMasks[pass - 1] : 0;
}

void CPassManager::SetNPassMode(int pass, int kind, uint32_t bits)
{
    if (pass < 1 || pass > 3) {
        return;
    }
    uint32_t& mask = mMasks[pass - 1];
    if (kind == 1) {
        mask |= bits;
    } else if (kind == 2) {
        // Clearing 0x8 from 0xC leaves 0x4. An unknown kind changes nothing.
        mask &= ~bits;
    } else if (kind == 3) {
        mask = bits;
    }
}

// This getter and the three below read the setting itself, so they do not show bits changed
// through SetNPassMode.
OSStatus CPassManager::GetSkipBlankPage(int32_t* out) const
{
    return mSettings != nullptr ? mSettings->GetData("SkipBlankPage", out) : -108;
}

OSStatus CPassManager::GetColorManagement(int32_t* out) const
{
    return mSettings != nullptr ? mSettings->GetData("ColorManagement", out) : -108;
}

OSStatus CPassManager::GetRedEye(int32_t* out) const
{
    return mSettings != nullptr ? mSettings->GetData("FixRedEye", out) : -108;
}

OSStatus CPassManager::GetObjectDistinction(int32_t* out) const
{
    return mSettings != nullptr ? mSettings->GetData("ObjectDistinction", out) : -108;
}

// Resolution reads and ratios.
#include "CPTKPResolution.h"

#include "CSettingManager.h"

// Keeps the pointer without owning it; the later getters read through it. When the read fails, the
// base resolution keeps its earlier value.
OSStatus CPTKPResolution::OnInitialize(CSettingManager* settings)
{
    if (settings == nullptr) {
        return -108;
    }
    mSettings = settings;
    int32_t base = 0;
    const OSStatus status = settings->GetData("BaseResolution", &base, 600);
    if (status != 0) {
        return status;
    }
    mBaseResolution = base;
    return 0;
}

// Both values are read before either is stored, so a failure leaves the outputs untouched. A
// caller may pass null for the one it does not need.
OSStatus CPTKPResolution::GetInputResolution(int32_t* horizontal, int32_t* vertical) const
{
    if (mSettings == nullptr) {
        return -108;
    }
    int32_t h = 0;
    int32_t v = 0;
    OSStatus status = mSettings->GetData("InputResolutionH", &h);
    if (status == 0) {
        status = mSettings->GetData("InputResolutionV", &v);
    }
    if (status != 0) {
        return status;
    }
    if (horizontal != nullptr) {
        *horizontal = h;
    }
    if (vertical != nullptr) {
        *vertical = v;
    }
    return 0;
}

OSStatus CPTKPResolution::GetBaseResolutionToInputResolutionRatio(double* out, uint8_t flag) const
{
    if (out == nullptr) {
        return -108;
    }
    // The base is the divisor below, so zero is refused first.
    if (mBaseResolution == 0) {
        return -50;
    }
    int32_t h = 0;
    int32_t v = 0;
    const OSStatus status = GetInputResolution(&h, &v);
    if (status != 0) {
        return status;
    }
    *out = double(flag == 1 ? h : v) / double(mBaseResolution);
    return 0;
}

// Converts in place and drops the fraction: with base 600 and input 360 the ratio is 0.6, and 101
// becomes 60. On failure the value stays as it was.
OSStatus CPTKPResolution::ChangeBaseResolutionToInputResolution(uint32_t* value, uint8_t flag) const
{
    if (value == nullptr) {
        return -108;
    }
    double ratio = 0.0;
    const OSStatus status = GetBaseResolutionToInputResolutionRatio(&ratio, flag);
    if (status != 0) {
        return status;
    }
    *value = static_cast<uint32_t>(double(*value) * ratio);
    return 0;
}

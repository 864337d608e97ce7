// The job's resolutions: the base resolution of the settings' units, the input resolution of
// the page raster (read from the print setting on every call) and the resolution at which the
// current page content is drawn.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class CSettingManager;

class CPTKPResolution {
public:
    CPTKPResolution() = default;
    virtual ~CPTKPResolution() = default;

    // "BaseResolution", 600 when absent; a present value that cannot be read fails.
    [[nodiscard]] OSStatus OnInitialize(CSettingManager* settings);
    [[nodiscard]] OSStatus GetInputResolution(int32_t* horizontal, int32_t* vertical) const;
    // flag 1: horizontal input / base; otherwise vertical input / base.
    [[nodiscard]] OSStatus GetBaseResolutionToInputResolutionRatio(double* out, uint8_t flag) const;
    [[nodiscard]] OSStatus ChangeBaseResolutionToInputResolution(uint32_t* value, uint8_t flag) const;
    int32_t GetBaseResolution() const { return mBaseResolution; }

    void SetDrawContentResolution(double resolution) { mDrawContentResolution = resolution; }
    double GetDrawContentResolution() const { return mDrawContentResolution; }

private:
    CSettingManager* mSettings = nullptr;
    int32_t mBaseResolution = 360;
    double mDrawContentResolution = 360.0;
};

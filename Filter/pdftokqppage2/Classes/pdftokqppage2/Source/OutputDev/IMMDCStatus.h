// The graphic-state tracker of a device: sends a line attribute, dash, logical function,
// colour or screen to the rendering library only when it differs from what the library holds
// for the current page, and converts the interpreter's values into device terms on the way.
// The cache is right only while every change goes through it; Reset brings it back to the
// library's page defaults and runs after every new library page. The IMMD manager is borrowed;
// the tracker lives from a copy's start to its end and its destructor calls nothing.
#pragma once

#include "CStatus.h"

class CPTKPIMMDManager;

class IMMDCStatus : public CStatus {
public:
    IMMDCStatus() = default;
    ~IMMDCStatus() override = default;

    [[nodiscard]] OSStatus OnInitialize(CPTKPIMMDManager* manager, unsigned resolution,
                                        int emphasis, uint8_t colourJob, uint8_t alphaBlend);
    // Under the automatic colour decision a sheet is drawn as the job it was decided for (a
    // mono sheet as the grey job draws it): the device hands each sheet's verdict over before
    // the sheet's Reset.
    void SetColorJob(uint8_t colourJob) { mColorJob = colourJob; }

    // Throws -50 for an emphasis level or resolution the thin-line rule does not know.
    void LineStatus(GfxState* state) override;
    void SetColor(RGBColor colour, int kind, int patternMode, uint8_t flag) override;
    void Reset() override;
    float GetLastGrayColor() const override { return static_cast<float>(mLastGray); }
    void SetLastGrayColor(float grey) override { mLastGray = static_cast<uint8_t>(grey); }
    void SetMiterLimit(int16_t limit) override;
    bool SetLineDash(GfxState* state, const double* lengths, int count, double phase) override;
    void SetWriteFunction(int a, int function) override;
    void SetOpacity(const uint8_t* row, int kind, int level) override;
    void SetAlphaBlend(double opacity) override;

    void ResetOpacity();
    // Scale and offset of the state's matrix along its dominant axis, and its rounded origin.
    static void getScale(GfxState* state, double* scale, double* offset, int* x, int* y);

    // The thinnest line in device pixels for an emphasis level at a resolution; -50 thrown
    // for levels other than 0..2 and resolutions other than 300, 600 and 1200.
    static int16_t ThinLineMinimum(int emphasis, unsigned resolution);

private:
    CPTKPIMMDManager* mManager = nullptr;
    int32_t mEmphasis = 0;        // "EmphasizeThinLine"
    uint16_t mLastRed = 0;        // 0..255
    uint16_t mLastGreen = 0;
    uint16_t mLastBlue = 0;
    uint8_t mLastGray = 0;
    int32_t mLogicalFunction = 204;
};

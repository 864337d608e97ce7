// The base of the graphic-state tracker: the values last sent to the rendering library for the
// current page, and the operations whose bodies do not need the library. IMMDCStatus adds the
// library side. A tracker belongs to one device; it holds no library resource.
#pragma once

#include "GfxColor.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <vector>

class GfxState;

// Three 8-bit components held in 16 bits each, 0..255.
struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

class CStatus {
public:
    CStatus() = default;
    virtual ~CStatus() = default;
    CStatus(const CStatus&) = delete;
    CStatus& operator=(const CStatus&) = delete;

    virtual void LineStatus(GfxState* /*state*/) {}
    virtual void MiterLimit(GfxState* state);
    virtual uint8_t LineDash(GfxState* state);
    virtual void LineDash();
    virtual OSStatus Clip() { return 0; }
    virtual void SetColor(RGBColor colour, int kind, int patternMode, uint8_t flag) = 0;
    virtual void Color(GfxState* state, int kind, uint8_t flag);
    virtual void WriteFunction(GfxState* state, int a, int b, int function);
    virtual OSStatus Pattern() { return 0; }
    virtual void SetMaskPattern(uint8_t pattern) { mMaskPattern = pattern; }
    virtual void SetStrokeColor(const GfxRGB* rgb);
    virtual void Opacity(double opacity, int kind);
    virtual void Reset() = 0;
    // The halftone of a grey level at a device pixel: 0 ink, 255 paper.
    virtual uint8_t GetBit(uint8_t grey, int x, int y) const;
    virtual float GetLastGrayColor() const = 0;
    virtual void SetLastGrayColor(float grey) = 0;
    virtual void SetMiterLimit(int16_t limit) = 0;
    virtual bool SetLineDash(GfxState* state, const double* lengths, int count, double phase)
    {
        (void)state, (void)lengths, (void)count, (void)phase;
        return true;
    }
    virtual OSStatus SetClip() { return 0; }
    virtual void SetWriteFunction(int a, int function) = 0;
    virtual OSStatus SetPattern() { return 0; }
    virtual void SetOpacity(const uint8_t* row, int kind, int level) = 0;
    virtual void SetAlphaBlend(double opacity) = 0;

    // The 8 rows of screen level 0..64 of the table in use (300 dpi colour: the first table).
    const uint8_t* ScreenRow(int level) const;

    // The two screen tables, 65 levels of 8 one-bit rows, level 0 first.
    static const uint8_t* ScreenTable300();
    static const uint8_t* ScreenTable600();

protected:
    int16_t mLineWidth = 0;   // device pixels
    int16_t mLineJoin = 0;    // the interpreter's join value
    int16_t mLineCap = 0;
    int16_t mMiterLimit = 0;
    std::vector<double> mDash;  // user-space lengths as the interpreter holds them
    int32_t mDashCount = 0;
    double mDashPhase = 0.0;
    int32_t mPatternMode = 0;   // of the last colour sent
    uint8_t mMaskPattern = 0;
    GfxRGB mPatternStrokeColor = {0, 0, 0};  // 16.16
    int32_t mScreenLevel = 0;   // 0..64
    uint8_t mDashAccepted = 1;
    uint8_t mAlphaBlend = 0;
    uint32_t mResolution = 0;   // dots per inch
    uint8_t mColorJob = 0;
};

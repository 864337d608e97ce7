// The tracker's library side: every send goes through the IMMD manager, whose answers are not
// looked at (a refused value stays cached as sent).
#include "IMMDCStatus.h"

#include "UFarGeometry.h"

#include "CPTKPIMMDManager.h"
#include "GfxState.h"

#include "CException.h"

#include <cmath>
#include <vector>

OSStatus IMMDCStatus::OnInitialize(CPTKPIMMDManager* manager, unsigned resolution, int emphasis,
                                   uint8_t colourJob, uint8_t alphaBlend)
{
    // Nothing is sent or checked here. Reset has to follow to bring cache and library together,
    // and an unknown resolution or emphasis shows only when LineStatus throws.
    mManager = manager;
    mResolution = resolution;
    mEmphasis = emphasis;
    mColorJob = colourJob;
    mAlphaBlend = alphaBlend;
    return 0;
}

int16_t IMMDCStatus::ThinLineMinimum(int emphasis, unsigned resolution)
{
    static constexpr int16_t kMinimum[3][3] = {{1, 1, 2}, {1, 2, 2}, {2, 3, 4}};
    int column = -1;
    if (resolution == 300) {
        column = 0;
    } else if (resolution == 600) {
        column = 1;
    } else if (resolution == 1200) {
        column = 2;
    }
    // The row is the emphasis and the column the resolution: emphasis 1 at 600 dpi gives 2. The
    // throw keeps column -1 from being used as an index.
    if (emphasis < 0 || emphasis > 2 || column < 0) {
        CException::Throw(-50);
    }
    return kMinimum[emphasis][column];
}

void IMMDCStatus::LineStatus(GfxState* state)
{
    // Widths beyond 16 bits are held at the largest rather than wrapped to a negative value.
    const float width = ceilf(fabsf(static_cast<float>(state->transformWidth(state->lineWidth))));
    // A width of 1.2 has become 2 by now; a width of 0 is raised to the minimum below.
    int16_t w = (width < 32767.0f) ? static_cast<int16_t>(static_cast<int>(width)) : int16_t(32767);
    const int16_t minimum = ThinLineMinimum(mEmphasis, mResolution);
    if (w < minimum) {
        w = minimum;
    }
    bool widthChanged = false;
    if (w != mLineWidth) {
        mLineWidth = w;
        (void)mManager->SetLineWidth(w);
        widthChanged = true;
    }
    if (state->lineCap != mLineCap) {
        mLineCap = static_cast<int16_t>(state->lineCap);
        (void)mManager->SetLineCap(static_cast<unsigned short>(mLineCap));
    }
    // The library numbers joins differently: miter 2, round 0, bevel 1.
    mLineJoin = static_cast<int16_t>(state->lineJoin);
    // Sent each time without a comparison: Reset leaves the library's 2 (miter) in mLineJoin,
    // while a 2 from the interpreter ends up as bevel.
    const unsigned short join = mLineJoin == 0 ? 2 : mLineJoin == 1 ? 0 : 1;
    (void)mManager->SetLineJoin(join);
    // Sends the dash again at the next dash update.
    if (widthChanged && !mDash.empty()) {
        // The library draws solid lines from here on, so LineDash(state) has to run after
        // LineStatus and before a dashed stroke.
        CStatus::LineDash();
    }
}

void IMMDCStatus::SetColor(RGBColor colour, int /*kind*/, int patternMode, uint8_t /*flag*/)
{
    if (mColorJob != 0) {
        if (colour.red != mLastRed || colour.green != mLastGreen || colour.blue != mLastBlue) {
            mLastRed = colour.red;
            mLastGreen = colour.green;
            mLastBlue = colour.blue;
            IMMDColor c = {static_cast<uint8_t>(colour.red), static_cast<uint8_t>(colour.green),
                           static_cast<uint8_t>(colour.blue), 255};
            (void)mManager->SetColor(&c, 0);
        }
    } else {
        // Weights the components into one grey and drops the fraction: pure red 255 gives 76.245
        // and so 76. It is sent each time, since SetLastGrayColor can change mLastGray without a
        // send.
        const int grey = static_cast<int>(colour.red * 0.299 + colour.green * 0.587 +
                                          colour.blue * 0.114);
        mLastGray = static_cast<uint8_t>(grey);
        IMMDColor c = {mLastGray, mLastGray, mLastGray, 255};
        (void)mManager->SetColor(&c, 0);
    }
    if (patternMode != mPatternMode) {
        mPatternMode = patternMode;
        // Drops a fill pattern left in the library by a pattern fill.
        if (patternMode == 0 || patternMode == 2) {
            (void)mManager->SetScreen(nullptr, 1);
        }
    }
}

// Sends without comparing, since the cache may still describe the previous page, and stores the
// same values so that later comparisons hold. Only the dash is skipped when none is set.
void IMMDCStatus::Reset()
{
    mLineWidth = 1;
    (void)mManager->SetLineWidth(1);
    mLineCap = 0;
    (void)mManager->SetLineCap(0);
    mLineJoin = 2;
    (void)mManager->SetLineJoin(2);
    mMiterLimit = 10;
    (void)mManager->SetMiterLimit(10);
    CStatus::LineDash();
    mPatternMode = 0;
    ResetOpacity();
    mLogicalFunction = 168;
    (void)mManager->SetLogicalFunc(168);
    mLastRed = mLastGreen = mLastBlue = 0;
    IMMDColor black = {0, 0, 0, 255};
    (void)mManager->SetColor(&black, 0);
}

// Leaves mMiterLimit alone: CStatus::MiterLimit stores the value before calling here, and a direct
// call bypasses the cache.
void IMMDCStatus::SetMiterLimit(int16_t limit)
{
    (void)mManager->SetMiterLimit(limit);
}

void IMMDCStatus::getScale(GfxState* state, double* scale, double* offset, int* x, int* y)
{
    const double a = state->ctm[0], b = state->ctm[1], c = state->ctm[2], d = state->ctm[3];
    // The branch also keeps the divisor from being zero: b is nonzero in the first, a is tested in
    // the second. A plain 2x matrix gives scale 2 and offset -2. The point returned is where (0,
    // 1) lands, plus a half.
    if (std::fabs(b) > std::fabs(a)) {
        *scale = -b;
        *offset = a * d / b - c;
    } else {
        *scale = a;
        *offset = a != 0.0 ? b * c / a - d : -d;
    }
    *x = UFarGeometry::Saturate(c + state->ctm[4] + 0.5);
    *y = UFarGeometry::Saturate(d + state->ctm[5] + 0.5);
}

bool IMMDCStatus::SetLineDash(GfxState* state, const double* lengths, int count, double phase)
{
    if (count <= 0 || lengths == nullptr || state == nullptr) {
        (void)mManager->SetLineDash(nullptr, 0, 0);
        return true;
    }
    double scale = 0, offset = 0;
    int x = 0, y = 0;
    getScale(state, &scale, &offset, &x, &y);
    const double s = std::fabs(scale);
    const double r = static_cast<double>(mResolution);
    // With a nonzero resolution each length ends up multiplied by s: at 600 dpi and scale 4, k is
    // 0.48 and a length of 3 gives 0.48 * 3 * 600 / 72 = 12.
    const double k = (s == r / 72.0 || r == 0.0) ? 1.0 : s * 72.0 / r;
    // The count is sent as an unsigned short, where 65536 would wrap to 0.
    const int n = count > 0xFFFF ? 0xFFFF : count;
    std::vector<int> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A dash passes through float before rounding up, so 12.0000000001 gives 12 and not 13.
        const double v = k * lengths[i] * r / 72.0;
        // Dashes round up so that a short dash still marks; gaps truncate.
        // Lengths and phase saturate: a far dash is a long one, never a wrapped negative one.
        values[static_cast<size_t>(i)] =
            (i % 2 == 0) ? UFarGeometry::Saturate(std::ceil(double(static_cast<float>(v))))
                         : UFarGeometry::Saturate(v);
    }
    const int p = phase == 0.0 ? 0 : UFarGeometry::Saturate(r * (phase * k) / 72.0);
    (void)mManager->SetLineDash(values.data(), static_cast<unsigned short>(n), p);
    return true;
}

void IMMDCStatus::SetWriteFunction(int /*a*/, int function)
{
    if (function != mLogicalFunction) {
        mLogicalFunction = function;
        (void)mManager->SetLogicalFunc(static_cast<unsigned short>(function));
    }
}

void IMMDCStatus::SetOpacity(const uint8_t* row, int /*kind*/, int level)
{
    // The level is recorded but not compared, so each call sends the tile. row must point at 8
    // bytes, one for each tile row, as ScreenRow returns them.
    mScreenLevel = level;
    IMMDImage tile = {};
    tile.data = const_cast<uint8_t*>(row);  // the library keeps its own copy of the tile
    tile.width = 8;
    tile.height = 8;
    tile.rowBytes = 1;
    tile.kind = 1;
    (void)mManager->SetScreen(&tile, 0);
}

void IMMDCStatus::SetAlphaBlend(double opacity)
{
    // The fraction is dropped, so 0.5 gives 127; the clamp covers opacities outside 0..1.
    int alpha = static_cast<int>(opacity * 255);
    alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    (void)mManager->AlphaBlend(1);
    (void)mManager->SetConstAlphaBlend(alpha);
}

void IMMDCStatus::ResetOpacity()
{
    // Branches on mAlphaBlend as Opacity does, so that it undoes the kind of opacity that was
    // sent.
    if (mAlphaBlend != 0) {
        (void)mManager->AlphaBlend(0);
    } else {
        (void)mManager->SetScreen(nullptr, 1);
    }
}

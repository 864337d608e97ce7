// The tracker's comparisons and conversions that need no library call of their own.
#include "CStatus.h"

#include "GfxColorSpace.h"
#include "GfxState.h"

#include <array>
#include <cmath>

namespace {

using ScreenOrder = std::array<std::array<uint8_t, 8>, 8>;

// Threshold order of the two 8 x 8 screens: a cell bit is set from the level that reaches it.
constexpr ScreenOrder kOrder300 = {{
    {1, 17, 33, 49, 3, 19, 35, 51},
    {9, 25, 41, 57, 11, 27, 43, 59},
    {37, 53, 5, 21, 39, 55, 7, 23},
    {45, 61, 13, 29, 47, 63, 15, 31},
    {2, 20, 36, 52, 4, 18, 34, 50},
    {12, 28, 44, 60, 10, 26, 42, 58},
    {40, 56, 8, 24, 38, 54, 6, 22},
    {48, 64, 16, 32, 46, 62, 14, 30},
}};
// Each number from 1 to 64 stands once in a table, so one level more adds exactly one dot to the
// cell. Here the low numbers sit side by side round two centres, where kOrder300 scatters them.
constexpr ScreenOrder kOrder600 = {{
    {19, 21, 23, 25, 51, 53, 55, 57},
    {9, 1, 3, 27, 41, 33, 35, 59},
    {11, 7, 5, 29, 43, 39, 37, 61},
    {13, 15, 17, 31, 45, 47, 49, 63},
    {52, 54, 56, 58, 20, 22, 24, 26},
    {42, 34, 36, 60, 10, 2, 4, 28},
    {44, 40, 38, 62, 12, 8, 6, 30},
    {46, 48, 50, 64, 14, 16, 18, 32},
}};

using ScreenTable = std::array<uint8_t, 65 * 8>;

// Runs at compile time and lays out 8 bytes a level. Level 0 stays blank because the lowest order
// is 1; level 64 is solid. In kOrder300, level 3 reaches the 1 and the 3 of row 0, so byte 24 is
// 0x80 | 0x08 = 0x88.
constexpr ScreenTable make_screen(const ScreenOrder& order)
{
    ScreenTable table{};
    for (int level = 0; level <= 64; ++level) {
        for (int y = 0; y < 8; ++y) {
            uint8_t row = 0;
            for (int x = 0; x < 8; ++x) {
                if (order[y][x] <= level) {
                    row = static_cast<uint8_t>(row | (0x80 >> x));
                }
            }
            table[level * 8 + y] = row;
        }
    }
    return table;
}

constexpr ScreenTable kScreen300 = make_screen(kOrder300);
constexpr ScreenTable kScreen600 = make_screen(kOrder600);

// Components are 16.16: one half, 0x8000, gives 8388608 >> 16 = 128. The product is 64 bits wide
// because a component far out of range would overflow 32 bits before the clamp.
uint16_t to_byte(GfxColorComp v)
{
    // (v * 255 + 0x8000) >> 16, held inside 0..255 for components slightly out of range.
    const int64_t byte = (static_cast<int64_t>(v) * 255 + 0x8000) >> 16;
    return static_cast<uint16_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
}

}  // namespace

const uint8_t* CStatus::ScreenTable300()
{
    return kScreen300.data();
}

const uint8_t* CStatus::ScreenTable600()
{
    return kScreen600.data();
}

const uint8_t* CStatus::ScreenRow(int level) const
{
    // The clamp keeps the 8 returned rows inside the 520-byte table. The choice follows mColorJob,
    // so a mono sheet at 300 dpi takes the second table.
    level = level < 0 ? 0 : level > 64 ? 64 : level;
    const uint8_t* table = (mResolution == 300 && mColorJob != 0) ? ScreenTable300()
                                                                  : ScreenTable600();
    return table + level * 8;
}

void CStatus::MiterLimit(GfxState* state)
{
    if (state->miterLimit != static_cast<double>(mMiterLimit)) {
        const double limit = state->miterLimit;
        // The range is tested before the cast because converting an out-of-range double to int is
        // undefined; NaN fails the first test and becomes 32767.
        mMiterLimit = limit < 32767.0 ? (limit > -32768.0 ? static_cast<int16_t>(static_cast<int>(limit))
                                                          : int16_t(-32768))
                                      : int16_t(32767);
        SetMiterLimit(mMiterLimit);
    }
}

uint8_t CStatus::LineDash(GfxState* state)
{
    const int count = state->lineDash != nullptr ? state->lineDashLength : 0;
    // A new count, phase or length stores and sends the whole dash; otherwise the answer to the
    // last send is returned again.
    bool same = count == mDashCount && state->lineDashStart == mDashPhase;
    for (int i = 0; same && i < count; ++i) {
        same = static_cast<size_t>(i) < mDash.size() && state->lineDash[i] == mDash[i];
    }
    if (!same) {
        mDash.assign(state->lineDash, state->lineDash + count);
        mDashCount = count;
        mDashPhase = state->lineDashStart;
        mDashAccepted = SetLineDash(state, mDash.data(), mDashCount, mDashPhase) ? 1 : 0;
    }
    return mDashAccepted;
}

void CStatus::LineDash()
{
    if (mDashCount != 0) {
        // mDash keeps its lengths; the zero count alone makes the next dashed state compare as
        // different and be sent again.
        mDashCount = 0;
        (void)SetLineDash(nullptr, nullptr, 0, 0.0);
    }
}

void CStatus::Color(GfxState* state, int kind, uint8_t flag)
{
    GfxRGB rgb = {0, 0, 0};
    // Pattern mode 1 takes the colour left by SetStrokeColor, whatever the state's own colours
    // are.
    if (state->patternMode == 1) {
        rgb = mPatternStrokeColor;
    } else {
        GfxColorSpace* space = kind == 2 ? state->strokeColorSpace : state->fillColorSpace;
        GfxColor* colour = kind == 2 ? &state->strokeColor : &state->fillColor;
        if (space != nullptr) {
            switch (space->getMode()) {
            case csDeviceCMYK: {
                GfxCMYK cmyk;
                space->getCMYK(colour, &cmyk);
                GfxColor four = {};
                four.c[0] = cmyk.c;
                four.c[1] = cmyk.m;
                four.c[2] = cmyk.y;
                four.c[3] = cmyk.k;
                space->getRGB(&four, &rgb);
                break;
            }
            case csDeviceGray: {
                GfxGray grey = 0;
                space->getGray(colour, &grey);
                rgb = {grey, grey, grey};
                break;
            }
            // The components of a pattern space are taken directly as red, green and blue, without
            // a conversion.
            case csPattern:
                rgb = {colour->c[0], colour->c[1], colour->c[2]};
                break;
            default:
                space->getRGB(colour, &rgb);
                break;
            }
        }
    }
    SetColor(RGBColor{to_byte(rgb.r), to_byte(rgb.g), to_byte(rgb.b)}, kind, state->patternMode,
             flag);
}

void CStatus::WriteFunction(GfxState* /*state*/, int a, int /*b*/, int function)
{
    SetWriteFunction(a, function);
}

void CStatus::SetStrokeColor(const GfxRGB* rgb)
{
    if (rgb != nullptr) {
        mPatternStrokeColor = *rgb;
    }
}

void CStatus::Opacity(double opacity, int kind)
{
    if (mAlphaBlend != 0) {
        SetAlphaBlend(opacity);
        return;
    }
    // Opacities outside 0..1 take the nearest of the 65 levels.
    int level = static_cast<int>(opacity * 64);
    level = level < 0 ? 0 : level > 64 ? 64 : level;
    SetOpacity(ScreenRow(level), kind, level);
}

uint8_t CStatus::GetBit(uint8_t grey, int x, int y) const
{
    // Grey 255 gives 64 - (256 >> 2) = level 0, no ink; grey 0 gives level 64, all ink. The sum is
    // an int, so 255 + 1 does not wrap.
    const int level = 64 - ((grey + 1) >> 2);
    const uint8_t* rows = ScreenRow(level);
    // A negative x or y takes column or row 0, as % would leave a negative remainder and so a
    // negative shift or index.
    const int column = x < 0 ? 0 : x % 8;
    const int row = y < 0 ? 0 : y % 8;
    return (rows[row] & (0x80 >> column)) != 0 ? 0 : 255;
}

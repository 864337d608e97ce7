// Small arithmetic helpers.
#include "UMath.h"

#include <cmath>

// Thin arithmetic wrappers; a zero resolution gives infinity or NaN, and the square root of a
// negative number gives NaN.
double UMath::PixelToInch(double pixels, double resolution) noexcept
{
    return pixels / resolution;
}

double UMath::AbsoluteValue(double value) noexcept
{
    return std::fabs(value);
}

int64_t UMath::AbsoluteValue(int64_t value) noexcept
{
    return value < 0 ? -value : value;
}

double UMath::SquareRoot(double value) noexcept
{
    return std::sqrt(value);
}

// Small arithmetic helpers.
#ifndef KV_UMATH_H
#define KV_UMATH_H

#include <cstdint>

class UMath {
public:
    // pixels / resolution, the resolution in pixels per inch.
    static double PixelToInch(double pixels, double resolution) noexcept;
    static double AbsoluteValue(double value) noexcept;
    static int64_t AbsoluteValue(int64_t value) noexcept;
    static double SquareRoot(double value) noexcept;
};

#endif

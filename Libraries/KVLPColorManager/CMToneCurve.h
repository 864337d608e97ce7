// Tone curves: input gamma to the tables' gamma 1.8, brightness, contrast and strengths for the
// R, G, B tone tables, and the C, M, Y, K output curves (a K curve from the grey diagonal for
// grey intents). Integer arithmetic throughout, except one step of the brightness curve; every
// division truncates toward zero.
#ifndef KVLP_CM_TONE_CURVE_H
#define KVLP_CM_TONE_CURVE_H

#include "CMControl.h"

#include <cstdint>

// 5000 x ln p, rounded, for the first 97 primes 2..509.
extern const int16_t LogTable[97];
// 255 x (x/255)^(1.5/1.8) and 255 x (x/255)^(2.2/1.8), rounded.
extern const uint8_t g15to18[256];
extern const uint8_t g22to18[256];

// 5000 x ln x from the prime factors of x, for x >= 1; factors above 509, or two factors of 29
// or more, are left out.
int LogInt(short x) noexcept;
// 255 x (x/255)^(p/100) for x in 0..255.
short IPower(short x, short p) noexcept;
short IBrightness(short x, int b) noexcept;
short IContrast(short x, int c) noexcept;
// Input gamma g/100 corrected to gamma 1.8.
short calcGamma(unsigned char x, int g) noexcept;

// The R, G, B tone tables; grey intents leave them as they are.
unsigned int CMCalculateGamma1Table___(CMControl* control) noexcept;
// The four output curves, from the LUT block in place. Returns 2 when a grey intent meets node
// levels that do not rise strictly from 0 to 255.
unsigned int CMCalculateGamma2Table___(CMControl* control) noexcept;

#endif

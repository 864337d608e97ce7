// Tone-curve functions and the tables built from them once per enabling.
#include "CMToneCurve.h"

#include <algorithm>

// Builds byte lookup tables from a control's gamma, brightness, contrast and strength settings,
// working with integer logarithms instead of floating powers. LogInt adds up table logs of prime
// factors, IPower searches for the value whose log fits, and calcGamma chooses between a ready
// table and IPower. The two CMCalculate functions run calcGamma, IBrightness and IContrast over
// the 256 inputs: the first fills the R, G, B tables for colour intents, the second the output
// curves, which for grey intents start from K values in the LUT block.
const int16_t LogTable[97] = {
    3466, 5493, 8047, 9730, 11989, 12825, 14166, 14722, 15677, 16836, 17170, 18055,
    18568, 18806, 19251, 19851, 20388, 20554, 21023, 21313, 21452, 21847, 22094, 22443,
    22874, 23076, 23174, 23364, 23457, 23637, 24221, 24376, 24600, 24672, 25020, 25086,
    25281, 25469, 25590, 25766, 25937, 25992, 26261, 26313, 26416, 26467, 26759, 27036,
    27125, 27169, 27255, 27382, 27424, 27627, 27745, 27861, 27974, 28011, 28120, 28192,
    28227, 28401, 28634, 28699, 28731, 28795, 29011, 29100, 29247, 29275, 29332, 29417,
    29527, 29608, 29688, 29740, 29818, 29920, 29970, 30069, 30189, 30213, 30331, 30354,
    30422, 30468, 30535, 30623, 30667, 30689, 30732, 30859, 30941, 30982, 31063, 31103,
    31162,
};

// Lifts the midtones, as its exponent is below 1: 128 gives 144.
const uint8_t g15to18[256] = {
    0, 3, 4, 6, 8, 10, 11, 13, 14, 16, 17, 19, 20, 21, 23, 24,
    25, 27, 28, 29, 31, 32, 33, 34, 36, 37, 38, 39, 40, 42, 43, 44,
    45, 46, 48, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62,
    63, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 80,
    81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96,
    97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 157,
    158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 168, 169, 170, 171, 172,
    173, 174, 175, 176, 177, 177, 178, 179, 180, 181, 182, 183, 184, 185, 185, 186,
    187, 188, 189, 190, 191, 192, 193, 193, 194, 195, 196, 197, 198, 199, 200, 200,
    201, 202, 203, 204, 205, 206, 207, 207, 208, 209, 210, 211, 212, 213, 213, 214,
    215, 216, 217, 218, 219, 219, 220, 221, 222, 223, 224, 225, 225, 226, 227, 228,
    229, 230, 231, 231, 232, 233, 234, 235, 236, 237, 237, 238, 239, 240, 241, 242,
    242, 243, 244, 245, 246, 247, 247, 248, 249, 250, 251, 252, 252, 253, 254, 255,
};

// Lowers the midtones, as its exponent is above 1: 128 gives 110.
const uint8_t g22to18[256] = {
    0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 8,
    9, 9, 10, 11, 11, 12, 13, 13, 14, 15, 16, 16, 17, 18, 19, 19,
    20, 21, 22, 23, 23, 24, 25, 26, 27, 27, 28, 29, 30, 31, 31, 32,
    33, 34, 35, 36, 37, 37, 38, 39, 40, 41, 42, 43, 44, 44, 45, 46,
    47, 48, 49, 50, 51, 52, 53, 53, 54, 55, 56, 57, 58, 59, 60, 61,
    62, 63, 64, 65, 66, 67, 68, 69, 69, 70, 71, 72, 73, 74, 75, 76,
    77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92,
    93, 94, 95, 96, 97, 98, 99, 100, 101, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 123, 124, 125, 126,
    127, 128, 129, 130, 131, 132, 133, 134, 135, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 148, 149, 150, 151, 152, 153, 154, 155, 156, 158, 159, 160, 161,
    162, 163, 164, 165, 167, 168, 169, 170, 171, 172, 173, 175, 176, 177, 178, 179,
    180, 181, 183, 184, 185, 186, 187, 188, 189, 191, 192, 193, 194, 195, 196, 198,
    199, 200, 201, 202, 203, 205, 206, 207, 208, 209, 211, 212, 213, 214, 215, 216,
    218, 219, 220, 221, 222, 224, 225, 226, 227, 228, 230, 231, 232, 233, 234, 236,
    237, 238, 239, 240, 242, 243, 244, 245, 246, 248, 249, 250, 251, 253, 254, 255,
};

namespace {

// Primes 29..509 in LogTable order, from index 9 on.
constexpr int kFirstLargePrimeIndex = 9;
// The position of a prime here is also its LogTable index, so LogInt needs one counter for both.
constexpr int kSmallPrimes[kFirstLargePrimeIndex] = {2, 3, 5, 7, 11, 13, 17, 19, 23};

bool is_prime(int x) noexcept
{
    if (x < 2) {
        return false;
    }
    for (int d = 2; d * d <= x; ++d) {
        if (x % d == 0) {
            return false;
        }
    }
    return true;
}

// Index of a prime 29..509 in LogTable, or -1.
int large_prime_index(int x) noexcept
{
    if (x < 29 || x > 509 || !is_prime(x)) {
        return -1;
    }
    // Counts primes upward from 29, so 29 gives 9, 31 gives 10 and 509 gives 96, the last entry.
    int index = kFirstLargePrimeIndex;
    for (int p = 29; p < x; ++p) {
        if (is_prime(p)) {
            ++index;
        }
    }
    return index;
}

int clamp_byte(int v) noexcept
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// v = x * (adjust + 100); v / 100, with v above 25599 giving 255 and below -99 giving 0.
int scale_percent(int x, int adjust) noexcept
{
    // 25599 is the largest v whose quotient is still 255. x 200 with adjust 28 gives 25600 and is
    // held at 255; x 128 with adjust 10 gives 14080 and so 140.
    const int v = x * (adjust + 100);
    if (v > 25599) {
        return 255;
    }
    if (v < -99) {
        return 0;
    }
    return v / 100;
}

}  // namespace

// Divides out the small primes, repeats included, then looks up the remainder as one large prime.
// 12 gives 3466 + 3466 + 5493 = 12425.
int LogInt(short x) noexcept
{
    int v = x;
    int sum = 0;
    if (v < 1) {
        return 0;
    }
    for (int i = 0; i < kFirstLargePrimeIndex; ++i) {
        while (v % kSmallPrimes[i] == 0) {
            sum += LogTable[i];
            v /= kSmallPrimes[i];
        }
    }
    if (v == 1) {
        return sum;
    }
    const int index = large_prime_index(v);
    return index >= 0 ? sum + LogTable[index] : sum;
}

// Compares scaled logs instead of raising to a power; 27706 is LogInt(255). Only odd i are tried,
// so i / 2 moves through the results one at a time. IPower(1, 33) has f 675, L 0 and base
// -45153706: i = 81 still passes, i = 83 does not, and 83 / 2 gives 41.
short IPower(short x, short p) noexcept
{
    if (p == 100) {
        return x;
    }
    if (x == 0) {
        return 0;
    }
    if (x == 255) {
        return 255;
    }
    const int f = (p * 2048) / 100;
    const int base = f * 27706 - 63855256;
    const int L = f * LogInt(x);
    if (base > L) {
        return 0;
    }
    // Every i from 513 on clamps to 255, so the search may stop there with the same result.
    int i = 3;
    // LogInt leaves no factor out for these i: two factors of 29 or more need at least 841, and no
    // prime lies between 509 and 513.
    while (i < 513 && L >= 2048 * LogInt(short(i)) + base) {
        i += 2;
    }
    return short(std::clamp(i / 2, 0, 255));
}

// Joins a straight line and a cubic at t, keeping 0 and 255 fixed. Brightening starts on the line,
// darkening ends on it. b must lie strictly between -100 and 100, because k divides by 100 - b or
// 100 + b.
short IBrightness(short x, int b) noexcept
{
    if (x == 0 || x == 255 || b == 0) {
        return x;
    }
    if (x < 0 || x > 255) {
        return x;
    }
    if (b > 0) {
        // k is the line's slope in thousandths: b = 50 gives k 2000 and t 63, so x 50 becomes 100
        // and x 100 takes the cubic to 188.
        const int k = 100000 / (100 - b);
        const int t = 255 * (3000 - k) / (2 * k);
        if (x < t) {
            return short((x * k) / 1000);
        }
        // The cube is divided by 1000 before the multiplication to stay within 32 bits: for b 50
        // and x 63, 7077888 x 2000 would not fit.
        const int d = x - 255;
        return short(255 + (k * ((d * d * d) / 1000)) / ((3 * t - 765) * (t - 255)));
    }
    const int k = 100000 / (100 + b);
    const int t = (765 * k - 765000) / (2 * k);
    if (x < t) {
        const double v = double(k) * double(x) * double(x) * double(x) /
                         (3000.0 * double(t) * double(t));
        return short(v);
    }
    return short(((x - 255) * k + 255000) / 1000);
}

// A line through 128 with a curved piece at either end, meeting it at lo and hi. Positive c
// steepens the line, negative c flattens it; c must lie strictly between -100 and 100.
short IContrast(short x, int c) noexcept
{
    if (x == 0 || x == 255 || c == 0) {
        return x;
    }
    if (x < 0 || x > 255) {
        return x;
    }
    if (c > 0) {
        // c = 50 gives k 2000, lo 96 and hi 160; line and cubics agree there, on 64 and 192.
        const int64_t k = 100000 / (100 - c);
        const int64_t lo = (384 * k - 384000) / (2 * k);
        const int64_t hi = (128 * k + 384000) / (2 * k);
        if (x < lo) {
            // x < lo <= 96 keeps x^3 * k below 2^31.
            const int32_t cube = int32_t(x) * x * x * int32_t(k);
            return short((cube / (3 * lo * lo)) / 1000);
        }
        if (x < hi) {
            return short(((x - 128) * k) / 1000 + 128);
        }
        const int64_t d = x - 255;
        return short(255 + (((d * d * d) / 1000) * k) / ((3 * hi - 765) * (hi - 255)));
    }
    const int d = 1000 + 10 * c;
    const int lo = (-1280 * c) / (2 * d);
    const int hi = (640 * d - 128000) / (2 * d);
    if (x < lo) {
        // IPower(v, 33) is close to 41 times the cube root of v, and 68921 is 41 cubed, so the
        // quotient removes that scale. At x = lo both arguments equal the line's value, 96 for c =
        // -50, which joins the pieces.
        const int g = IPower(short((-3840 * c) / 2000), 33);
        const int h = IPower(short((3 * x * d) / 1000), 33);
        return short((g * g * h) / 68921);
    }
    if (x < hi) {
        return short(((x - 128) * d) / 1000 + 128);
    }
    const int g = IPower(short(255 - (384 * d + 128000) / 2000), 33);
    const int h = IPower(short((int64_t(255 - x) * 3 * d) / 1000), 33);
    return short(255 - (g * g * h) / 68921);
}

// Gammas without a table use g / 180 as a rounded percentage: g 200 gives 20090 / 180 = 111.
short calcGamma(unsigned char x, int g) noexcept
{
    switch (g) {
    case 150:
        return g15to18[x];
    case 180:
        return x;
    case 220:
        return g22to18[x];
    default:
        return IPower(x, short((g * 100 + 90) / 180));
    }
}

unsigned int CMCalculateGamma1Table___(CMControl* control) noexcept
{
    if (control == nullptr) {
        return 3;
    }
    CMControl& c = *control;
    if (kvcm::IsGreyIntent(c.intent)) {
        return 0;
    }
    const int gamma = int(c.inputGamma);
    // A shortcut only: with these settings at 0 the full path would return g unchanged too.
    const bool plain = c.brightness == 0 && c.contrast == 0 && c.redStrength == 0 &&
                       c.greenStrength == 0 && c.blueStrength == 0;
    for (int x = 0; x < 256; ++x) {
        const int g = calcGamma(uint8_t(x), gamma);
        if (plain) {
            c.toneR[x] = c.toneG[x] = c.toneB[x] = uint8_t(clamp_byte(g));
            continue;
        }
        const int v = IContrast(IBrightness(short(g), c.brightness), c.contrast);
        // The end points skip the strengths, so black stays 0 and white 255 in the three channels.
        if (x == 0 || x == 255) {
            c.toneR[x] = c.toneG[x] = c.toneB[x] = uint8_t(clamp_byte(v));
        } else {
            c.toneR[x] = uint8_t(clamp_byte(v + c.redStrength));
            c.toneG[x] = uint8_t(clamp_byte(v + c.greenStrength));
            c.toneB[x] = uint8_t(clamp_byte(v + c.blueStrength));
        }
    }
    return 0;
}

unsigned int CMCalculateGamma2Table___(CMControl* control) noexcept
{
    if (control == nullptr) {
        return 3;
    }
    CMControl& c = *control;
    if (!kvcm::IsGreyIntent(c.intent)) {
        for (int p = 0; p < 4; ++p) {
            for (int x = 0; x < 256; ++x) {
                c.outCurve[p][x] = uint8_t(scale_percent(x, c.planeAdjust[p]));
            }
        }
        return 0;
    }

    const int n = kvcm::GridSize(c);
    if (n != 9 && n != 17) {
        return 2;
    }
    const uint8_t* L = c.lutBlock + 3;
    // The ramp divides by level steps and must cover 0..255: levels from the file are checked.
    if (L[0] != 0 || L[n - 1] != 255) {
        return 2;
    }
    for (int i = 0; i + 1 < n; ++i) {
        if (L[i + 1] <= L[i]) {
            return 2;
        }
    }
    const uint8_t* K = kvcm::LutPlanes(c).plane[3];
    // For n = 9 the step is 81 + 9 + 1 = 91, one node further along the three axes at once.
    const int a = n * n + n + 1;  // step between nodes of the grey diagonal
    int curve[256];
    for (int i = 0; i + 1 < n; ++i) {
        const int d = K[a * i];
        const int e = K[a * (i + 1)];
        // Slope in thousandths: from 10 at level 0 to 20 at level 31 it is 322, and x = 10 gives
        // 10 + 3720 / 1000 = 13.
        const int s = (e - d) * 1000 / (L[i + 1] - L[i]);
        curve[L[i]] = d;
        for (int x = L[i] + 1; x < L[i + 1]; ++x) {
            curve[x] = d + (500 + s * (x - L[i])) / 1000;
        }
    }
    curve[L[n - 1]] = K[a * (n - 1)];

    const int gamma = int(c.inputGamma);
    uint8_t u[256];
    for (int x = 0; x < 256; ++x) {
        const int g = calcGamma(uint8_t(clamp_byte(curve[x])), gamma);
        if (c.brightness == 0 && c.contrast == 0) {
            u[x] = uint8_t(clamp_byte(g));
        } else {
            // The curve holds ink amounts, where more is darker, so brightness enters with its
            // sign turned.
            const int v = IContrast(IBrightness(short(g), -c.brightness), c.contrast);
            u[x] = uint8_t(scale_percent(v, c.planeAdjust[3]));
        }
    }
    for (int p = 0; p < 4; ++p) {
        for (int x = 0; x < 256; ++x) {
            // u is indexed by grey level and outCurve by its complement: entry 0 takes the value
            // for level 255.
            c.outCurve[p][x] = u[255 - x];
        }
    }
    return 0;
}

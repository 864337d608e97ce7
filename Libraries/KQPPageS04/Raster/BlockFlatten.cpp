// Block flattening of a painted image area at 300 and 600 dpi: 2 x 2 (or 4 x 4) blocks whose
// brightness differs little from their top-left pixel take that pixel's value. One template over
// the pixel format; the grid starts at the area's first row and column.
#include "Raster/ImageSpread.h"

#include <cstdlib>
#include <cstring>

namespace {

// Brightness: 16.16 luma for RGBX words, the byte itself for grey.
inline int luma(uint32_t p)
{
    return int(19595u * (p & 0xFFu) + 38470u * ((p >> 8) & 0xFFu) + 7471u * ((p >> 16) & 0xFFu));
}
inline int luma(uint8_t p)
{
    return p;
}

// 1 uniform, 2 flat within the tolerance, 0 otherwise. The last three terms compare the
// differences from the top-left value with each other, not the values.
int quarter_test(int a, int b, int c, int d, int tol)
{
    const int d1 = std::abs(b - a), d2 = std::abs(c - a), d3 = std::abs(d - a);
    if (d1 == 0 && d2 == 0 && d3 == 0) {
        return 1;
    }
    if (d1 <= tol && d2 <= tol && d3 <= tol && std::abs(d2 - d1) <= tol &&
        std::abs(d3 - d1) <= tol && std::abs(d3 - d2) <= tol) {
        return 2;
    }
    return 0;
}

template <class Px>
void reduce2x2(int w, int h, int pitch, Px* area, int tol)
{
    if (h < 2 || w < 2) {
        return;
    }
    for (int i = 0; i + 1 < h; i += 2) {
        Px* top = area + size_t(i) * size_t(pitch);
        Px* bottom = top + pitch;
        for (int j = 0; j + 1 < w; j += 2) {
            if (quarter_test(luma(top[j]), luma(top[j + 1]), luma(bottom[j]), luma(bottom[j + 1]),
                             tol) != 0) {
                top[j + 1] = bottom[j] = bottom[j + 1] = top[j];
            }
        }
    }
}

template <class Px>
void reduce4x4(int w, int h, int pitch, Px* area, int tol)
{
    if (h < 4 || w < 4) {
        return;
    }
    for (int i = 0; i + 3 < h; i += 4) {
        Px* r[4];
        for (int k = 0; k < 4; ++k) {
            r[k] = area + size_t(i + k) * size_t(pitch);
        }
        for (int j = 0; j + 3 < w; j += 4) {
            int q[4];
            for (int k = 0; k < 4; ++k) {
                const int row = (k / 2) * 2, col = j + (k % 2) * 2;
                q[k] = quarter_test(luma(r[row][col]), luma(r[row][col + 1]),
                                    luma(r[row + 1][col]), luma(r[row + 1][col + 1]), tol);
            }
            // The corner test reads the corners before any quarter changes them (they never do).
            const int corners = quarter_test(luma(r[0][j]), luma(r[0][j + 2]), luma(r[2][j]),
                                             luma(r[2][j + 2]), tol);
            for (int k = 0; k < 4; ++k) {
                if (q[k] == 2) {
                    const int row = (k / 2) * 2, col = j + (k % 2) * 2;
                    r[row][col + 1] = r[row + 1][col] = r[row + 1][col + 1] = r[row][col];
                }
            }
            if (q[0] != 0 && q[1] != 0 && q[2] != 0 && q[3] != 0 && corners == 2) {
                r[0][j + 2] = r[0][j + 3] = r[0][j];
                for (int k = 1; k < 4; ++k) {
                    std::memcpy(r[k] + j, r[0] + j, 4 * sizeof(Px));
                }
            }
        }
    }
}

}  // namespace

int Check2x2(int* top, int* bottom, int tolerance)
{
    return quarter_test(top[0], top[1], bottom[0], bottom[1], tolerance);
}

int gCheck2x2(unsigned char* top, unsigned char* bottom, int tolerance)
{
    return quarter_test(top[0], top[1], bottom[0], bottom[1], tolerance);
}

void BR_Reduction2x2inBand(int w, int h, int pitch, unsigned int* area, int tolerance)
{
    reduce2x2<uint32_t>(w, h, pitch, area, tolerance);
}

void BR_Reduction4x4inBand(int w, int h, int pitch, unsigned int* area, int tolerance)
{
    reduce4x4<uint32_t>(w, h, pitch, area, tolerance);
}

void BR_Reduction2x2GrayinBand(int w, int h, int pitch, unsigned char* area, int tolerance)
{
    reduce2x2<uint8_t>(w, h, pitch, area, tolerance);
}

void BR_Reduction4x4GrayinBand(int w, int h, int pitch, unsigned char* area, int tolerance)
{
    reduce4x4<uint8_t>(w, h, pitch, area, tolerance);
}

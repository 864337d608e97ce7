// Choice of the per-band worker and the single-pixel entry points.
#include "CMInterpolate.h"

namespace kvcm {

namespace {

// Chooses the conversion function for a control, packs its grid and converts single pixels. A
// worker binds the control, its packed grid and a function instantiated for grid size and mode, so
// these choices are made once and not per pixel. The packed grid must be rebuilt whenever the
// block's planes change, as the worker reads only that copy. Single-pixel calls build a worker
// each time, and use it unless the caller supplies planes.
template <int N>
Worker::Fn pick_fn(bool tone, bool grey) noexcept
{
    if (grey) {
        return tone ? &ConvertColour<N, Mode::GreyTone> : &ConvertColour<N, Mode::Grey>;
    }
    return tone ? &ConvertColour<N, Mode::TableTone> : &ConvertColour<N, Mode::Table>;
}

}  // namespace

bool MakeWorker(const CMControl& c, Worker* worker) noexcept
{
    const int n = GridSize(c);
    if (n != 9 && n != 17) {
        return false;
    }
    const bool tone = c.enableBits != 0;
    const bool grey = IsGreyIntent(c.intent);
    worker->control = &c;
    worker->nodes = PackedGrid(c);
    worker->fn = n == 9 ? pick_fn<9>(tone, grey) : pick_fn<17>(tone, grey);
    worker->shortcuts = !tone;
    // For table intents this is the grid origin; computing it keeps grey intents consistent.
    worker->black = (*worker)(0);
    return true;
}

void PackGrid(CMControl* c) noexcept
{
    const int n = GridSize(*c);
    if (n != 9 && n != 17) {
        return;
    }
    // The reserved area must hold the larger grid: 4 * 4,913 = 19,652 bytes.
    static_assert(sizeof(CMControl::reserved0) >= 4 * 17 * 17 * 17);
    const LUTDATA lut = LutPlanes(*c);
    for (int i = 0; i < n * n * n; ++i) {
        // One node's four inks become one word: 1, 2, 3, 4 pack to 0x04030201.
        const uint32_t v = Pack(lut.plane[0][i], lut.plane[1][i], lut.plane[2][i],
                                lut.plane[3][i]);
        std::memcpy(c->reserved0 + 4 * i, &v, 4);
    }
}

}  // namespace kvcm

namespace {

unsigned int transform(CMControl* control, uint32_t rgb, unsigned char* c, unsigned char* m,
                       unsigned char* y, unsigned char* k, const LUTDATA* lut) noexcept
{
    if (control == nullptr || c == nullptr || m == nullptr || y == nullptr || k == nullptr) {
        return 2;
    }
    kvcm::Worker worker;
    // Also required when the caller supplies planes, because it guarantees a grid size of 9 or 17
    // for the choice below.
    if (!kvcm::MakeWorker(*control, &worker)) {
        return 2;
    }
    uint32_t out;
    if (lut == nullptr) {
        out = worker(rgb);
    } else {
        // Planes other than the control's own: interpolate in them directly.
        if (control->enableBits != 0) {
            rgb = kvcm::ToneAdjust(*control, rgb);
        }
        const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
        // Grey intents ignore the supplied planes: 10, 20, 40 average to 23, giving K = 232.
        // Otherwise the planes must have the control's own grid size.
        out = kvcm::IsGreyIntent(control->intent) ? kvcm::Pack(0, 0, 0, 255 - (r + g + b) / 3)
              : kvcm::GridSize(*control) == 9     ? kvcm::InterpolateGrid<9>(*lut, r, g, b)
                                                  : kvcm::InterpolateGrid<17>(*lut, r, g, b);
    }
    *c = uint8_t(out), *m = uint8_t(out >> 8), *y = uint8_t(out >> 16), *k = uint8_t(out >> 24);
    return 0;
}

}  // namespace

unsigned int CMTransformRGBtoCMYK___(CMControl* control, unsigned int pixel, unsigned char* c,
                                     unsigned char* m, unsigned char* y, unsigned char* k,
                                     LUTDATA* lut) noexcept
{
    return transform(control, pixel & kvcm::kWhite, c, m, y, k, lut);
}

unsigned int CMTransformXRGBtoCMYK___(CMControl* control, unsigned int pixel, unsigned char* c,
                                      unsigned char* m, unsigned char* y, unsigned char* k,
                                      LUTDATA* lut) noexcept
{
    // Drops the unused low byte, so 0x30201000 becomes R 0x10, G 0x20, B 0x30.
    return transform(control, pixel >> 8, c, m, y, k, lut);
}

// Runs the tone tables and saturation without consulting the enable bits or needing a LUT block.
// At saturation 50 the factor is 1500, so tone values 100, 50, 50 become 125, 50, 50.
unsigned int CMRGBControl___(CMControl* control, unsigned char r, unsigned char g,
                             unsigned char b, unsigned char* outR, unsigned char* outG,
                             unsigned char* outB) noexcept
{
    if (control == nullptr || outR == nullptr || outG == nullptr || outB == nullptr) {
        return 3;
    }
    const uint32_t v = kvcm::ToneAdjust(*control, uint32_t(r) | uint32_t(g) << 8 |
                                                      uint32_t(b) << 16);
    *outR = uint8_t(v), *outG = uint8_t(v >> 8), *outB = uint8_t(v >> 16);
    return 0;
}

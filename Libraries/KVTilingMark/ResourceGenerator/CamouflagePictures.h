// The camouflage pictures the driver ships: 8-bit grey, rows top to bottom, no header. Each is
// a smooth pattern of mid greys, so that screened through the High matrix it reads as a quiet
// background texture.
#ifndef KV_CAMOUFLAGE_PICTURES_H
#define KV_CAMOUFLAGE_PICTURES_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tm_resources {

struct Camouflage {
    int menuID;
    std::string fileName;
    uint32_t width, height;
    std::vector<uint8_t> grey;
};

inline std::vector<Camouflage> CamouflagePictures()
{
    std::vector<Camouflage> out;
    const double pi = 3.14159265358979323846;
    auto make = [&](int id, const char* name, uint32_t w, uint32_t h, auto shade) {
        Camouflage c{id, name, w, h, {}};
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const double v = shade(double(x) / w, double(y) / h);  // 0..1
                c.grey.push_back(uint8_t(std::lround(60 + 140 * std::fmin(1, std::fmax(0, v)))));
            }
        }
        out.push_back(std::move(c));
    };
    // Concentric rings.
    make(1, "Camouflage1.raw", 256, 256, [&](double u, double v) {
        const double r = std::hypot(u - 0.5, v - 0.5);
        return 0.5 + 0.5 * std::cos(r * 2 * pi * 6);
    });
    // A diagonal weave.
    make(2, "Camouflage2.raw", 256, 256, [&](double u, double v) {
        return 0.5 + 0.25 * std::sin((u + v) * 2 * pi * 4) + 0.25 * std::sin((u - v) * 2 * pi * 4);
    });
    // Soft waves, wider than high.
    make(3, "Camouflage3.raw", 320, 160, [&](double u, double v) {
        return 0.5 + 0.5 * std::sin(u * 2 * pi * 3 + std::sin(v * 2 * pi * 2) * 1.5);
    });
    return out;
}

}  // namespace tm_resources

#endif

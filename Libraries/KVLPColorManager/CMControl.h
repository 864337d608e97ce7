// The control block and the decision-table layout, as the library keeps them in memory. The
// filter reads the attribute byte of a control in place, so the block stays packed and every
// offset is pinned below.
#ifndef KVLP_CM_CONTROL_H
#define KVLP_CM_CONTROL_H

#include "KVLPColorManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sizes of the table's records.
inline constexpr uint32_t kCMLutBlockBytes = 19672;   // 20 header bytes + 4 planes of 17^3
inline constexpr uint32_t kCMLutBlockPlanes = 20;     // offset of plane C inside a LUT block
inline constexpr uint32_t kCMToneCurveBytes = 1024;   // curves C, M, Y, K of 256 bytes
inline constexpr uint32_t kCMHeaderBytes = 20;
inline constexpr uint32_t kCMLutSectionBytes = 16;

// Enable bits.
inline constexpr uint8_t kCMEnableBrightness = 0x01;
inline constexpr uint8_t kCMEnableContrast = 0x02;
inline constexpr uint8_t kCMEnableSaturation = 0x04;
inline constexpr uint8_t kCMEnableRed = 0x08;
inline constexpr uint8_t kCMEnableGreen = 0x10;
inline constexpr uint8_t kCMEnableBlue = 0x20;
inline constexpr uint8_t kCMEnableGamma = 0x40;

inline constexpr uint8_t kCMIntentKeepBlock = 0xFF;

#pragma pack(push, 1)
struct CMControl {
    int8_t brightness;          // -50..50
    int8_t contrast;            // -50..50
    int8_t saturation;          // -50..50
    int8_t redStrength;         // -50..50
    int8_t greenStrength;
    int8_t blueStrength;
    int8_t planeAdjust[4];      // C, M, Y, K output adjustments in percent; no setter, always 0
    uint8_t pad0[2];
    uint32_t inputGamma;        // gamma x 100, 1..900
    uint8_t media;
    uint8_t intent;             // 0x00-0x7F table, 0x80-0xFE grey, 0xFF keep the block
    uint8_t halftone;
    uint8_t transformMethod;    // always 0
    uint8_t pad1[4];
    uint8_t reserved0[4096 * 8];  // the library's: the LUT grid interleaved, one word a node
    uint8_t enableBits;
    uint8_t pad2[3];
    const uint8_t* lutSection;  // inside the caller's decision table
    uint8_t lutBlock[kCMLutBlockBytes];  // private copy: [1] grid size, [2] attribute, [3..] levels
    uint8_t pad3[512];
    uint8_t toneR[256];
    uint8_t toneG[256];
    uint8_t toneB[256];
    uint8_t outCurve[4][256];   // C, M, Y, K
    uint8_t toneCurves[4][256]; // of the media and halftone current at initialisation
    uint8_t reserved1[1024];
    uint8_t reserved2[6];
    uint8_t pad4[2];
    uint32_t lutOffset;         // bytes from the table start to the LUT section
    uint8_t lutOutRate;         // percent, 80..120
    uint8_t pad5[3];
};
#pragma pack(pop)

static_assert(offsetof(CMControl, contrast) == 1);
static_assert(offsetof(CMControl, redStrength) == 3);
static_assert(offsetof(CMControl, planeAdjust) == 6);
static_assert(offsetof(CMControl, inputGamma) == 12);
static_assert(offsetof(CMControl, media) == 16);
static_assert(offsetof(CMControl, intent) == 17);
static_assert(offsetof(CMControl, halftone) == 18);
static_assert(offsetof(CMControl, transformMethod) == 19);
static_assert(offsetof(CMControl, reserved0) == 24);
static_assert(offsetof(CMControl, enableBits) == 32792);
static_assert(offsetof(CMControl, lutSection) == 32796);
static_assert(offsetof(CMControl, lutBlock) == 32804);
static_assert(offsetof(CMControl, lutBlock) + 2 == kCMControlAttributeOffset);
static_assert(offsetof(CMControl, toneR) == 52988);
static_assert(offsetof(CMControl, toneG) == 53244);
static_assert(offsetof(CMControl, toneB) == 53500);
static_assert(offsetof(CMControl, outCurve) == 53756);
static_assert(offsetof(CMControl, toneCurves) == 54780);
static_assert(offsetof(CMControl, reserved1) == 55804);
static_assert(offsetof(CMControl, reserved2) == 56828);
static_assert(offsetof(CMControl, lutOffset) == 56836);
static_assert(offsetof(CMControl, lutOutRate) == 56840);
static_assert(sizeof(CMControl) == 56844);
static_assert(kCMLutBlockPlanes + 4 * 17 * 17 * 17 == kCMLutBlockBytes);

// Pointers to the four planes of the LUT block in use.
struct LUTDATA {
    const uint8_t* plane[4];    // C, M, Y, K; n^3 bytes each
};

namespace kvcm {

inline uint32_t ReadU32(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline bool IsGreyIntent(uint8_t intent) noexcept
{
    return intent >= 0x80 && intent <= 0xFE;
}

inline int GridSize(const CMControl& c) noexcept
{
    return c.lutBlock[1];
}

inline LUTDATA LutPlanes(const CMControl& c) noexcept
{
    const int n = GridSize(c);
    const uint8_t* base = c.lutBlock + kCMLutBlockPlanes;
    return {{base, base + n * n * n, base + 2 * n * n * n, base + 3 * n * n * n}};
}

// Enabling that the four-control form repeats for each control.
[[nodiscard]] unsigned int SettingEnable(CMControl* control) noexcept;

}  // namespace kvcm

#endif

// The CM interface apart from the band converters: the decision table, the control block's life
// cycle, the setters and the enabling that prepares a control for conversion.
#include "KVLPColorManager.h"

#include "CMControl.h"
#include "CMInterpolate.h"
#include "CMToneCurve.h"

#include <cstdlib>
#include <cstring>

namespace {

using kvcm::ReadU32;

// Opens a decision table, builds controls on it, stores their settings and prepares them for
// conversion. Opening checks the table against the caller's size and moves the caller's pointer to
// the LUT section; that pointer and the returned offset go on to initialization, and section minus
// offset leads back to the table start. The setters validate and store choices, while enabling
// copies the chosen LUT block into the control, rescales it and packs its grid. A new media or
// halftone therefore reaches the block only at the next enabling. Controls keep pointing into the
// table, so it must outlive them.
struct LutSection {
    uint8_t defaultMedia;
    uint8_t mediaCount;
    uint8_t defaultHalftone;
    uint8_t halftoneCount;
    uint8_t defaultIntent;
    uint8_t intentCount;
    uint32_t lutTable;   // offset from the table start of the LUT-block offsets
    uint32_t toneTable;  // offset from the table start of the tone-curve offsets
};

// Bytes 3 and 7 are passed over. The initializer is positional, so its order must follow the field
// order of LutSection.
LutSection read_section(const uint8_t* s) noexcept
{
    return {s[0], s[1], s[2], s[4], s[5], s[6], ReadU32(s + 8), ReadU32(s + 12)};
}

// Undoes the step made on opening: with an offset of 32, a section at address 1032 leads back to
// 1000. Offsets stored in the table count from this start, not from the section.
const uint8_t* table_start(const CMControl& c) noexcept
{
    return c.lutSection - c.lutOffset;
}

// Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
// overflow. With offset 90, bytes 20 and size 100, 20 exceeds the remaining 10 and the range is
// refused.
bool fits(uint64_t offset, uint64_t bytes, uint64_t size) noexcept
{
    return offset <= size && bytes <= size - offset;
}

// Every offset and block the library will ever read, against the caller's block size.
bool table_fits(const uint8_t* start, uint64_t size) noexcept
{
    // Must come first, as the section offset is itself read from the header.
    if (size < kCMHeaderBytes) {
        return false;
    }
    const uint32_t sectionOffset = ReadU32(start + 16);
    if (!fits(sectionOffset, kCMLutSectionBytes, size)) {
        return false;
    }
    const LutSection s = read_section(start + sectionOffset);
    // Zero counts would leave nothing to select, and the defaults become a new control's indexes
    // without another check there. Bit 7 of the intent is not part of the index, so it is masked
    // off before comparing.
    if (s.mediaCount == 0 || s.halftoneCount == 0 || s.intentCount == 0 ||
        s.defaultMedia >= s.mediaCount || s.defaultHalftone >= s.halftoneCount ||
        (s.defaultIntent & 0x7F) >= s.intentCount) {
        return false;
    }
    // Widened to 64 bits before multiplying; three counts of 255 give 16,581,375 blocks, and the
    // offset list takes four bytes for each.
    const uint64_t blocks = uint64_t(s.mediaCount) * s.intentCount * s.halftoneCount;
    if (!fits(s.lutTable, blocks * 4, size)) {
        return false;
    }
    for (uint64_t i = 0; i < blocks; ++i) {
        const uint32_t at = ReadU32(start + s.lutTable + 4 * i);
        if (!fits(at, kCMLutBlockBytes, size)) {
            return false;
        }
        // Byte 1 of a block is its number of grid nodes per axis; interpolation exists only for 9
        // and 17.
        const uint8_t n = start[at + 1];
        if (n != 9 && n != 17) {
            return false;
        }
    }
    // Tone curves depend on media and halftone but not on intent, so 2 media and 3 halftones need
    // 6 entries.
    const uint64_t curves = uint64_t(s.mediaCount) * s.halftoneCount;
    if (!fits(s.toneTable, curves * 4, size)) {
        return false;
    }
    for (uint64_t i = 0; i < curves; ++i) {
        if (!fits(ReadU32(start + s.toneTable + 4 * i), kCMToneCurveBytes, size)) {
            return false;
        }
    }
    return true;
}

// Shared by the six strength setters. Zero is neutral and clears the field's bit, so once all bits
// are clear the worker skips tone adjustment altogether. A refused value leaves both the field and
// the bit as they were.
unsigned int set_strength(CMControl* control, int value, int8_t CMControl::*field,
                          uint8_t bit) noexcept
{
    if (control == nullptr || value < -50 || value > 50) {
        return 3;
    }
    control->*field = int8_t(value);
    if (value != 0) {
        control->enableBits |= bit;
    } else {
        control->enableBits &= uint8_t(~bit);
    }
    return 0;
}

bool is_even_halftone(uint8_t h) noexcept
{
    return h <= 8 && h % 2 == 0;
}

// Odd types run up to 9 and even ones up to 8, so a value of 10 or more belongs to neither group.
bool is_odd_halftone(uint8_t h) noexcept
{
    return h <= 9 && h % 2 == 1;
}

}  // namespace

namespace kvcm {

unsigned int SettingEnable(CMControl* control) noexcept
{
    if (control == nullptr) {
        return 3;
    }
    CMControl& c = *control;
    if (CMCalculateGamma1Table___(control) != 0) {
        return 2;
    }
    // The keep-block intent is no index into the table: it skips the copy and goes on with the
    // block already in the control.
    if (c.intent != kCMIntentKeepBlock) {
        if (c.transformMethod != 0) {
            return 2;
        }
        const LutSection s = read_section(c.lutSection);
        if (c.media >= s.mediaCount || (c.intent & 0x7F) >= s.intentCount ||
            c.halftone >= s.halftoneCount) {
            return 2;
        }
        // Halftone varies fastest, then intent, then media. With 3 intents and 4 halftones, media
        // 1, intent 2, halftone 3 gives (1 * 3 + 2) * 4 + 3 = 23.
        const uint32_t entry =
            (uint32_t(c.media) * s.intentCount + (c.intent & 0x7F)) * s.halftoneCount +
            c.halftone;
        const uint8_t* block = table_start(c) + ReadU32(table_start(c) + s.lutTable + 4 * entry);
        if (block[1] != 9 && block[1] != 17) {
            return 2;  // keep the block we have rather than one we cannot interpolate in
        }
        std::memcpy(c.lutBlock, block, kCMLutBlockBytes);
    }
    // At rate 120, input 212 maps to 254 and 213 to 255; from 214 on the product passes 255 and
    // would wrap in a byte without the saturation flag. At rate 80, input 255 maps to 204. Rate
    // 100 would change nothing and is skipped.
    if (c.lutOutRate != 100) {
        // m[j] = floor(j * r / 100); the first value above 254 and all later ones become 255.
        uint8_t map[256];
        map[0] = 0;
        bool saturated = false;
        for (int j = 1; j < 256; ++j) {
            const int v = j * c.lutOutRate / 100;
            saturated = saturated || v > 254;
            map[j] = saturated ? 255 : uint8_t(v);
        }
        const int n = GridSize(c);
        if (n == 9 || n == 17) {
            uint8_t* planes = c.lutBlock + kCMLutBlockPlanes;
            // The four planes lie one after another, so a single loop covers them: 2,916 bytes for
            // 9 nodes per axis, 19,652 for 17.
            for (int i = 0; i < 4 * n * n * n; ++i) {
                planes[i] = map[planes[i]];
            }
        }
    }
    // Has to follow the rescaling, because band workers read the packed copy and not the planes.
    kvcm::PackGrid(control);
    return CMCalculateGamma2Table___(control) == 0 ? 0 : 2;
}

}  // namespace kvcm

extern "C" {

// The table is not copied: the caller's pointer is redirected into the same memory. A null or zero
// size skips the bounds check, so the caller then vouches for the table.
unsigned int CMOpen___(CMDecisionTable** table, unsigned int* sizeOfTable, unsigned int*,
                       unsigned int* offset)
{
    if (table == nullptr || *table == nullptr || offset == nullptr) {
        return 3;
    }
    const uint8_t* start = reinterpret_cast<const uint8_t*>(*table);
    if (sizeOfTable != nullptr && *sizeOfTable != 0 && !table_fits(start, *sizeOfTable)) {
        return 3;
    }
    const uint32_t sectionOffset = ReadU32(start + 16);
    *offset = sectionOffset;
    *table = reinterpret_cast<CMDecisionTable*>(const_cast<uint8_t*>(start + sectionOffset));
    return 0;
}

unsigned int CMClose___(CMDecisionTable** table)
{
    if (table == nullptr) {
        return 3;
    }
    *table = nullptr;
    return 0;
}

// Section and offset must come from the same opening call. The zeroed allocation starts strengths
// and enable bits at neutral; the LUT block is filled in only by enabling. On failure the caller's
// pointer is not written.
unsigned int CMInitialize___(CMControl** control, CMDecisionTable* lutSection,
                             unsigned int offset)
{
    if (control == nullptr || lutSection == nullptr) {
        return 3;
    }
    auto* c = static_cast<CMControl*>(std::calloc(1, sizeof(CMControl)));
    if (c == nullptr) {
        return 1;
    }
    const uint8_t* section = reinterpret_cast<const uint8_t*>(lutSection);
    const LutSection s = read_section(section);
    c->lutSection = section;
    c->lutOffset = offset;
    c->media = s.defaultMedia;
    c->intent = s.defaultIntent;
    c->halftone = s.defaultHalftone;
    c->inputGamma = 180;
    c->transformMethod = 0;
    c->lutOutRate = 100;
    const uint8_t* start = section - offset;
    // Same layout as the LUT entries but without intent: 4 halftones, media 1 and halftone 3 give
    // entry 7.
    const uint32_t entry = uint32_t(s.halftoneCount) * s.defaultMedia + s.defaultHalftone;
    std::memcpy(c->toneCurves, start + ReadU32(start + s.toneTable + 4 * entry),
                kCMToneCurveBytes);
    *control = c;
    return 0;
}

unsigned int CMEnd___(CMControl** control)
{
    if (control == nullptr || *control == nullptr) {
        return 3;
    }
    std::free(*control);
    return 0;
}

unsigned int CMGetDataVersion___(unsigned int* version, CMDecisionTable* lutSection,
                                 unsigned int offset)
{
    if (version == nullptr || lutSection == nullptr) {
        return 3;
    }
    *version = ReadU32(reinterpret_cast<const uint8_t*>(lutSection) - offset + 8);
    return 0;
}

// Only the low byte counts, so 0x102 selects intent 2. Bit 7 is stored but left out of the range
// check, and the keep-block value is accepted although it is no index.
unsigned int CMSetColorMatchIntent___(CMControl* control, int intent)
{
    if (control == nullptr) {
        return 3;
    }
    const uint8_t low = uint8_t(intent & 0xFF);
    const uint8_t intents = read_section(control->lutSection).intentCount;
    if (low != kCMIntentKeepBlock && (intent & 0x7F) >= intents) {
        return 3;
    }
    control->intent = low;
    return 0;
}

unsigned int CMSetHalftoneType___(CMControl* control, int halftone)
{
    if (control == nullptr) {
        return 3;
    }
    const uint8_t low = uint8_t(halftone & 0xFF);
    if (low >= read_section(control->lutSection).halftoneCount) {
        return 3;
    }
    control->halftone = low;
    return 0;
}

unsigned int CMSetMediaType___(CMControl* control, int media)
{
    if (control == nullptr) {
        return 3;
    }
    const uint8_t low = uint8_t(media & 0xFF);
    if (low >= read_section(control->lutSection).mediaCount) {
        return 3;
    }
    control->media = low;
    return 0;
}

unsigned int CMSetBrightness___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::brightness, kCMEnableBrightness);
}

unsigned int CMSetContrast___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::contrast, kCMEnableContrast);
}

unsigned int CMSetSaturation___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::saturation, kCMEnableSaturation);
}

unsigned int CMSetRedStrength___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::redStrength, kCMEnableRed);
}

unsigned int CMSetGreenStrength___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::greenStrength, kCMEnableGreen);
}

unsigned int CMSetBlueStrength___(CMControl* control, int value)
{
    return set_strength(control, value, &CMControl::blueStrength, kCMEnableBlue);
}

// 180 is the neutral gamma and clears the bit, just as zero does for the strengths.
unsigned int CMSetInputGamma___(CMControl* control, unsigned int gamma)
{
    if (control == nullptr || gamma < 1 || gamma > 900) {
        return 3;
    }
    control->inputGamma = gamma;
    if (gamma != 180) {
        control->enableBits |= kCMEnableGamma;
    } else {
        control->enableBits &= uint8_t(~kCMEnableGamma);
    }
    return 0;
}

unsigned int CMSetTransformMethod___(CMControl* control, int method)
{
    if (control == nullptr || method != 0) {
        return 3;
    }
    control->transformMethod = 0;
    return 0;
}

unsigned int CMSetLutOutRate___(CMControl* control, unsigned char rate)
{
    if (control == nullptr || rate < 80 || rate > 120) {
        return 3;
    }
    control->lutOutRate = rate;
    return 0;
}

unsigned int CMSettingEnable___(CMControl* control)
{
    return kvcm::SettingEnable(control);
}

// Enabling can copy a whole block, attribute byte included, so all four controls are enabled
// before any attribute is edited. A null control ends the first loop with 3 and never reaches the
// later ones. After a failure, controls enabled earlier keep their new state.
unsigned int CMSettingEnableForXNbit___(CMControl* a, CMControl* b, CMControl* c, CMControl* d)
{
    CMControl* const all[4] = {a, b, c, d};
    for (CMControl* control : all) {
        const unsigned int status = kvcm::SettingEnable(control);
        if (status != 0) {
            return status;
        }
    }
    int k = 0;
    for (const CMControl* control : all) {
        k += is_even_halftone(control->halftone) ? 1 : 0;
    }
    auto attribute = [](CMControl* control) -> uint8_t& { return control->lutBlock[2]; };
    // k counts even halftones. With k = 2, b and d get bit 0x02; with 0 or 4, a and d; with 1 or
    // 3, b alone.
    if (k == 0 || k == 4) {
        attribute(a) |= 0x02;
    }
    if (k >= 1 && k <= 3) {
        attribute(b) |= 0x02;
    }
    if (k == 0 || k == 2 || k == 4) {
        attribute(d) |= 0x02;
    }
    for (CMControl* control : all) {
        if (control->intent != 4) {
            continue;
        }
        // The count is the same for each control, since the edit below keeps the low four bits.
        int withBit0 = 0;
        for (CMControl* other : all) {
            withBit0 += attribute(other) & 0x01;
        }
        // Applies when the controls disagree on bit 0. The high nibble is replaced, so 0x23
        // becomes 0x83.
        if (withBit0 >= 1 && withBit0 <= 3 && is_odd_halftone(control->halftone)) {
            attribute(control) = uint8_t((attribute(control) & 0x0F) | 0x80);
        }
    }
    return 0;
}

unsigned int CMGetAttributeX___(CMControl* control, unsigned char* attribute)
{
    if (control == nullptr || attribute == nullptr) {
        return 3;
    }
    *attribute = control->lutBlock[2];
    return 0;
}

unsigned int CMGetGrayTable___(CMControl* control, unsigned char* grayTable)
{
    if (control == nullptr || grayTable == nullptr) {
        return 3;
    }
    std::memcpy(grayTable, control->outCurve[3], 256);
    return 0;
}

}  // extern "C"

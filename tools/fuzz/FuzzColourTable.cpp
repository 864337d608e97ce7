// Fuzz target: a colour table as the job reads it, opened with its size (so that every offset
// is checked), each control it offers set up, and a band converted through it.
#include "KVLPColorManager.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The job always knows the file's size; a size of 0 would ask the reader not to check.
    if (size == 0 || size > (1u << 24)) {
        return 0;
    }
    // Aligned and owned, as the job's copy of the file is.
    std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
    std::memcpy(words.data(), data, size);
    CMDecisionTable* table = reinterpret_cast<CMDecisionTable*>(words.data());
    unsigned int bytes = static_cast<unsigned int>(size);
    unsigned int offset = 0;
    if (CMOpen___(&table, &bytes, nullptr, &offset) != 0) {
        return 0;
    }
    CMControl* control = nullptr;
    if (CMInitialize___(&control, table, offset) == 0 && control != nullptr) {
        (void)CMSetBrightness___(control, 10);
        (void)CMSetContrast___(control, -10);
        (void)CMSetSaturation___(control, 5);
        if (CMSettingEnable___(control) == 0) {
            uint32_t pixels[16];
            for (int i = 0; i < 16; ++i) {
                pixels[i] = 0x01020304u * uint32_t(i * 17);
            }
            std::vector<uint8_t> plane(5 * 64);
            unsigned char* planes[5];
            for (int p = 0; p < 5; ++p) {
                planes[p] = plane.data() + 64 * p;
            }
            int flags[4] = {};
            (void)CMinteporatRGBXtoCMYKX___(control, 1, 16, pixels, planes, flags);
        }
        (void)CMEnd___(&control);
    }
    (void)CMClose___(&table);
    return 0;
}

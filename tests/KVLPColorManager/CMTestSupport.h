// Fixtures for the colour-manager tests: small decision tables built in memory, controls made
// from them, run-marked bands, and a plain per-pixel reference conversion written apart from
// the library's own code.
#ifndef KVLP_CM_TEST_SUPPORT_H
#define KVLP_CM_TEST_SUPPORT_H

#include "CMControl.h"
#include "KVLPColorManager.h"

#include <cstdint>
#include <random>
#include <vector>

namespace cmtest {

struct TableShape {
    int media = 2;
    int intents = 5;
    int halftones = 6;
    int defaultMedia = 0;
    int defaultIntent = 0;
    int defaultHalftone = 4;
    std::vector<int> grids = {17, 9, 9, 9, 17};                   // per intent
    std::vector<uint8_t> attributes = {0x00, 0xC1, 0x40, 0x41, 0x80};  // per intent
    uint32_t seed = 1;
    uint32_t version = 7;
};

// A table whose nodes are random except white, which holds no ink. Every (media, intent,
// halftone) has its own block; block contents depend on all three.
struct Table {
    std::vector<uint8_t> bytes;
    uint32_t lutTableAt = 0;
    uint32_t toneTableAt = 0;
    uint32_t sectionAt = 32;

    explicit Table(const TableShape& shape = {});
    uint8_t* Start() { return bytes.data(); }
    CMDecisionTable* Section()
    {
        return reinterpret_cast<CMDecisionTable*>(bytes.data() + sectionAt);
    }
    uint32_t BlockOffset(int media, int intent, int halftone, const TableShape& shape) const;
};

// Owns a control; frees it at the end.
struct Control {
    CMControl* c = nullptr;
    Control(CMDecisionTable* section, uint32_t offset);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
};

uint32_t pad8(uint32_t w);

// The reference: weights and corners straight from their definitions, per pixel.
uint32_t RefInterpolate(const CMControl& c, uint32_t r, uint32_t g, uint32_t b);
uint32_t RefConvert(const CMControl& c, uint32_t rgb);

// Random run-marked rows: repeated colours, random tags, blank rows, long runs, rows that
// repeat the row above whole or in part.
struct BandShape {
    int rows = 24;
    int width = 61;
    std::vector<uint8_t> tags = {0x00, 0xC1, 0x40, 0x41, 0x80, 0xC3, 0x82};
};
std::vector<uint32_t> MakeRunMarkedBand(const BandShape& shape, std::mt19937& rng);
// Plain pixels with repeats, white, black and rows like the row above; random X bytes.
std::vector<uint32_t> MakePlainBand(int rows, int width, std::mt19937& rng);

struct Planes {
    std::vector<uint8_t> p[5];
    unsigned char* ptr[5];
    uint8_t fillByte;
    static constexpr size_t kGuard = 64;  // bytes past each plane that must stay untouched
    Planes(size_t colourBytes, size_t xBytes, uint8_t fill = 0xAB);
    bool GuardsIntact() const;
    unsigned char** Get() { return ptr; }
};

}  // namespace cmtest

#endif

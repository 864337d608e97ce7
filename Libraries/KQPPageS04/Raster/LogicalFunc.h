// The 256 ternary raster operations for RGBX words and for grey bytes. Bit k of a code is the
// result for the operand bits p = bit 2 of k, s = bit 1, d = bit 0. The RGBX forms also choose the
// tag byte: the painting object's (X) or, for the 28 codes that leave the destination's colour
// alone when one operand is neutral, the destination's own.
// One template (RopRGBX / RopGray) does all codes; the named functions and the two tables are
// generated from the list of standard names below.
#pragma once

#include <cstdint>

using RopFunc = uint32_t (*)(uint32_t S, uint32_t P, uint32_t D, uint32_t X);
using GrayRopFunc = uint8_t (*)(uint8_t S, uint8_t P, uint8_t D);

// Indexed directly by the operation code, so entry 0xCC is ROP_S. The initialiser takes the names
// in list order and ignores the code written beside each, so KV_ROP_LIST has to stay complete and
// ascending. This extern declaration also gives the const array external linkage; without it the
// definition would be local to its own source file.
extern const RopFunc logicalFuncTable[256];
// Same index as the RGBX table, since both are filled from the one list. The grey functions take
// no X because a grey byte has no room for a tag.
extern const GrayRopFunc graylogicalFuncTable[256];

// The standard reverse-Polish names, by code (BLACKNESS and WHITENESS at the ends).
#define KV_ROP_LIST(X) \
    X(0x00, BLACKNESS) X(0x01, DPSoon) X(0x02, DPSona) X(0x03, PSon) X(0x04, SDPona) \
    X(0x05, DPon) X(0x06, PDSxnon) X(0x07, PDSaon) X(0x08, SDPnaa) X(0x09, PDSxon) \
    X(0x0A, DPna) X(0x0B, PSDnaon) X(0x0C, SPna) X(0x0D, PDSnaon) X(0x0E, PDSonon) \
    X(0x0F, Pn) X(0x10, PDSona) X(0x11, DSon) X(0x12, SDPxnon) X(0x13, SDPaon) \
    X(0x14, DPSxnon) X(0x15, DPSaon) X(0x16, PSDPSanaxx) X(0x17, SSPxDSxaxn) \
    X(0x18, SPxPDxa) X(0x19, SDPSanaxn) X(0x1A, PDSPaox) X(0x1B, SDPSxaxn) \
    X(0x1C, PSDPaox) X(0x1D, DSPDxaxn) X(0x1E, PDSox) X(0x1F, PDSoan) X(0x20, DPSnaa) \
    X(0x21, SDPxon) X(0x22, DSna) X(0x23, SPDnaon) X(0x24, SPxDSxa) X(0x25, PDSPanaxn) \
    X(0x26, SDPSaox) X(0x27, SDPSxnox) X(0x28, DPSxa) X(0x29, PSDPSaoxxn) X(0x2A, DPSana) \
    X(0x2B, SSPxPDxaxn) X(0x2C, SPDSoax) X(0x2D, PSDnox) X(0x2E, PSDPxox) X(0x2F, PSDnoan) \
    X(0x30, PSna) X(0x31, SDPnaon) X(0x32, SDPSoox) X(0x33, Sn) X(0x34, SPDSaox) \
    X(0x35, SPDSxnox) X(0x36, SDPox) X(0x37, SDPoan) X(0x38, PSDPoax) X(0x39, SPDnox) \
    X(0x3A, SPDSxox) X(0x3B, SPDnoan) X(0x3C, PSx) X(0x3D, SPDSonox) X(0x3E, SPDSnaox) \
    X(0x3F, PSan) X(0x40, PSDnaa) X(0x41, DPSxon) X(0x42, SDxPDxa) X(0x43, SPDSanaxn) \
    X(0x44, SDna) X(0x45, DPSnaon) X(0x46, DSPDaox) X(0x47, PSDPxaxn) X(0x48, SDPxa) \
    X(0x49, PDSPDaoxxn) X(0x4A, DPSDoax) X(0x4B, PDSnox) X(0x4C, SDPana) \
    X(0x4D, SSPxDSxoxn) X(0x4E, PDSPxox) X(0x4F, PDSnoan) X(0x50, PDna) X(0x51, DSPnaon) \
    X(0x52, DPSDaox) X(0x53, SPDSxaxn) X(0x54, DPSonon) X(0x55, Dn) X(0x56, DPSox) \
    X(0x57, DPSoan) X(0x58, PDSPoax) X(0x59, DPSnox) X(0x5A, DPx) X(0x5B, DPSDonox) \
    X(0x5C, DPSDxox) X(0x5D, DPSnoan) X(0x5E, DPSDnaox) X(0x5F, DPan) X(0x60, PDSxa) \
    X(0x61, DSPDSaoxxn) X(0x62, DSPDoax) X(0x63, SDPnox) X(0x64, SDPSoax) X(0x65, DSPnox) \
    X(0x66, DSx) X(0x67, SDPSonox) X(0x68, DSPDSonoxxn) X(0x69, PDSxxn) X(0x6A, DPSax) \
    X(0x6B, PSDPSoaxxn) X(0x6C, SDPax) X(0x6D, PDSPDoaxxn) X(0x6E, SDPSnoax) \
    X(0x6F, PDSxnan) X(0x70, PDSana) X(0x71, SSDxPDxaxn) X(0x72, SDPSxox) X(0x73, SDPnoan) \
    X(0x74, DSPDxox) X(0x75, DSPnoan) X(0x76, SDPSnaox) X(0x77, DSan) X(0x78, PDSax) \
    X(0x79, DSPDSoaxxn) X(0x7A, DPSDnoax) X(0x7B, SDPxnan) X(0x7C, SPDSnoax) \
    X(0x7D, DPSxnan) X(0x7E, SPxDSxo) X(0x7F, DPSaan) X(0x80, DPSaa) X(0x81, SPxDSxon) \
    X(0x82, DPSxna) X(0x83, SPDSnoaxn) X(0x84, SDPxna) X(0x85, PDSPnoaxn) \
    X(0x86, DSPDSoaxx) X(0x87, PDSaxn) X(0x88, DSa) X(0x89, SDPSnaoxn) X(0x8A, DSPnoa) \
    X(0x8B, DSPDxoxn) X(0x8C, SDPnoa) X(0x8D, SDPSxoxn) X(0x8E, SSDxPDxax) X(0x8F, PDSanan) \
    X(0x90, PDSxna) X(0x91, SDPSnoaxn) X(0x92, DPSDPoaxx) X(0x93, SPDaxn) \
    X(0x94, PSDPSoaxx) X(0x95, DPSaxn) X(0x96, DPSxx) X(0x97, PSDPSonoxx) \
    X(0x98, SDPSonoxn) X(0x99, DSxn) X(0x9A, DPSnax) X(0x9B, SDPSoaxn) X(0x9C, SPDnax) \
    X(0x9D, DSPDoaxn) X(0x9E, DSPDSaoxx) X(0x9F, PDSxan) X(0xA0, DPa) X(0xA1, PDSPnaoxn) \
    X(0xA2, DPSnoa) X(0xA3, DPSDxoxn) X(0xA4, PDSPonoxn) X(0xA5, PDxn) X(0xA6, DSPnax) \
    X(0xA7, PDSPoaxn) X(0xA8, DPSoa) X(0xA9, DPSoxn) X(0xAA, D) X(0xAB, DPSono) \
    X(0xAC, SPDSxax) X(0xAD, DPSDaoxn) X(0xAE, DSPnao) X(0xAF, DPno) X(0xB0, PDSnoa) \
    X(0xB1, PDSPxoxn) X(0xB2, SSPxDSxox) X(0xB3, SDPanan) X(0xB4, PSDnax) \
    X(0xB5, DPSDoaxn) X(0xB6, DPSDPaoxx) X(0xB7, SDPxan) X(0xB8, PSDPxax) \
    X(0xB9, DSPDaoxn) X(0xBA, DPSnao) X(0xBB, DSno) X(0xBC, SPDSanax) X(0xBD, SDxPDxan) \
    X(0xBE, DPSxo) X(0xBF, DPSano) X(0xC0, PSa) X(0xC1, SPDSnaoxn) X(0xC2, SPDSonoxn) \
    X(0xC3, PSxn) X(0xC4, SPDnoa) X(0xC5, SPDSxoxn) X(0xC6, SDPnax) X(0xC7, PSDPoaxn) \
    X(0xC8, SDPoa) X(0xC9, SPDoxn) X(0xCA, DPSDxax) X(0xCB, SPDSaoxn) X(0xCC, S) \
    X(0xCD, SDPono) X(0xCE, SDPnao) X(0xCF, SPno) X(0xD0, PSDnoa) X(0xD1, PSDPxoxn) \
    X(0xD2, PDSnax) X(0xD3, SPDSoaxn) X(0xD4, SSPxPDxax) X(0xD5, DPSanan) \
    X(0xD6, PSDPSaoxx) X(0xD7, DPSxan) X(0xD8, PDSPxax) X(0xD9, SDPSaoxn) \
    X(0xDA, DPSDanax) X(0xDB, SPxDSxan) X(0xDC, SPDnao) X(0xDD, SDno) X(0xDE, SDPxo) \
    X(0xDF, SDPano) X(0xE0, PDSoa) X(0xE1, PDSoxn) X(0xE2, DSPDxax) X(0xE3, PSDPaoxn) \
    X(0xE4, SDPSxax) X(0xE5, PDSPaoxn) X(0xE6, SDPSanax) X(0xE7, SPxPDxan) \
    X(0xE8, SSPxDSxax) X(0xE9, DSPDSanaxxn) X(0xEA, DPSao) X(0xEB, DPSxno) X(0xEC, SDPao) \
    X(0xED, SDPxno) X(0xEE, DSo) X(0xEF, SDPnoo) X(0xF0, P) X(0xF1, PDSono) \
    X(0xF2, PDSnao) X(0xF3, PSno) X(0xF4, PSDnao) X(0xF5, PDno) X(0xF6, PDSxo) \
    X(0xF7, PDSano) X(0xF8, PDSao) X(0xF9, PDSxno) X(0xFA, DPo) X(0xFB, DPSnoo) \
    X(0xFC, PSo) X(0xFD, PSDnoo) X(0xFE, DPSoo) X(0xFF, WHITENESS)

// Only the name goes into the declarations, so each name in the list must be unique; a repeated
// one would end in two definitions of the same function.
#define KV_ROP_DECLARE(code, name) \
    uint32_t ROP_##name(uint32_t S, uint32_t P, uint32_t D, uint32_t X); \
    uint8_t GROP_##name(uint8_t S, uint8_t P, uint8_t D);
// Expands to one ROP_ and one GROP_ prototype per code, which the table initialisers need in order
// to take the addresses.
KV_ROP_LIST(KV_ROP_DECLARE)
#undef KV_ROP_DECLARE

// Bitwise ternary function of code C, built by Shannon expansion on P, then S, then D so that
// operands a code does not depend on drop out at compile time.
template <unsigned B, class T>
constexpr T TernaryByD(T D) noexcept
{
    // Only two bits of B matter here: bit 0 is the result where d = 0 and bit 1 the result where d
    // = 1. Equal bits give a constant and D is not read.
    if constexpr ((B & 3u) == 0) {
        return T(0);
    } else if constexpr ((B & 3u) == 1) {
        // The cast matters for bytes: ~ promotes uint8_t to int, so ~0x0F is negative until it is
        // cut back to 0xF0.
        return T(~D);
    } else if constexpr ((B & 3u) == 2) {
        return D;
    } else {
        return T(~T(0));
    }
}

// Takes a four-bit truth table: the upper pair of bits holds for s = 1, the lower pair for s = 0.
// For B = 0x6 the pairs are 1 and 2, giving (S & ~D) | (~S & D), which is S ^ D.
template <unsigned B, class T>
constexpr T TernaryBySD(T S, T D) noexcept
{
    constexpr unsigned hi = (B >> 2) & 3u, lo = B & 3u;
    // Equal pairs mean that S cannot change the result, so it drops out; B = 0xA is plain D.
    if constexpr (hi == lo) {
        return TernaryByD<lo, T>(D);
    } else {
        // S works as a bit mask that picks one of the two halves separately for each bit position,
        // so no carries or channel borders are involved.
        return T((S & TernaryByD<hi, T>(D)) | (T(~S) & TernaryByD<lo, T>(D)));
    }
}

// The top step splits the code into nibbles: high for p = 1, low for p = 0. For 0xB8 they are 0xB,
// giving (S & D) | ~S, and 0x8, giving S & D. Together they yield D where S is set and P where it
// is clear.
template <uint8_t C, class T>
constexpr T TernaryOf(T S, T P, T D) noexcept
{
    constexpr unsigned hi = (C >> 4) & 0xFu, lo = C & 0xFu;
    if constexpr (hi == lo) {
        return TernaryBySD<lo, T>(S, D);
    } else {
        return T((P & TernaryBySD<hi, T>(S, D)) | (T(~P) & TernaryBySD<lo, T>(S, D)));
    }
}

// Which operand, when neutral, keeps the destination's tag byte.
enum class TagRule { kPaint, kAlways, kPatternZero, kPatternWhite, kSourceZero, kSourceWhite };

// Sorts a code by the operand value that reduces it to D or ~D; inverting counts as keeping. With
// S = 0, for example, 0xE2 gives D and 0x11 gives ~D. Membership is a fixed list and is not
// computed from the code, so a changed list changes which tag a pixel ends up with.
constexpr TagRule TagRuleOf(uint8_t c) noexcept
{
    switch (c) {
    // These codes are D, ~D, or an XOR or XNOR of D with one operand, so they need no test of an
    // operand's value.
    case 0x55: case 0x5A: case 0x66: case 0x99: case 0xA5: case 0xAA:
        return TagRule::kAlways;
    case 0x05: case 0x0A: case 0xF5: case 0xFA:
        return TagRule::kPatternZero;
    case 0x50: case 0x5F: case 0xA0: case 0xAF:
        return TagRule::kPatternWhite;
    case 0x11: case 0x15: case 0x1D: case 0x22: case 0xDD: case 0xE2: case 0xEA: case 0xEE:
        return TagRule::kSourceZero;
    case 0x44: case 0x47: case 0x77: case 0x88: case 0xB8: case 0xBB:
        return TagRule::kSourceWhite;
    // Everything else takes the painter's tag, including codes that ignore D, such as 0xCC and
    // 0xF0.
    default:
        return TagRule::kPaint;
    }
}

template <uint8_t C>
inline uint32_t RopRGBX(uint32_t S, uint32_t P, uint32_t D, uint32_t X) noexcept
{
    // The operation also runs over the tag bytes of the operands; the mask discards that result so
    // that the OR at the end can insert a whole tag.
    const uint32_t colour = TernaryOf<C, uint32_t>(S, P, D) & 0xFFFFFFu;
    constexpr TagRule rule = TagRuleOf(C);
    // Stays false for kPaint, which matches none of the branches below.
    bool keep = false;
    if constexpr (rule == TagRule::kAlways) {
        keep = true;
    } else if constexpr (rule == TagRule::kPatternZero) {
        // The operand's own tag is masked off first, so a P of 0x40000000 still counts as zero.
        keep = (P & 0xFFFFFFu) == 0;
    } else if constexpr (rule == TagRule::kPatternWhite) {
        keep = (P & 0xFFFFFFu) == 0xFFFFFFu;
    } else if constexpr (rule == TagRule::kSourceZero) {
        // The operand is tested, not whether the colour changed. Take 0xEE with D = 0x02112233 and
        // X = 0x01000000: S = 0 returns 0x02112233, while S = 0x000001 leaves the same colour but
        // returns 0x01112233.
        keep = (S & 0xFFFFFFu) == 0;
    } else if constexpr (rule == TagRule::kSourceWhite) {
        keep = (S & 0xFFFFFFu) == 0xFFFFFFu;
    }
    // The tag is chosen once for the whole pixel: a single non-neutral channel in the tested
    // operand is enough to take it from X.
    return colour | (keep ? (D & 0xFF000000u) : (X & 0xFF000000u));
}

template <uint8_t C>
inline uint8_t RopGray(uint8_t S, uint8_t P, uint8_t D) noexcept
{
    // All eight bits are colour, so the result needs neither mask nor tag rule.
    return TernaryOf<C, uint8_t>(S, P, D);
}

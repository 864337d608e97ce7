// The 256 raster operations of both tables against a plain per-bit evaluation of the ternary
// code, the tag rule of the RGBX forms, and the standard names against their codes.
#include "Raster/LogicalFunc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Bit by bit: the result bit is bit (p*4 + s*2 + d) of the code.
uint32_t per_bit(uint8_t code, uint32_t S, uint32_t P, uint32_t D, int bits)
{
    // Bits from `bits` upwards stay 0, so the 24-bit use leaves the top byte free for the tag to
    // be ORed in.
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) {
        // For code 0xA0, which has bits 5 and 7 set, P=1, S=0, D=1 gives k = 5 and a result bit of
        // 1, while P=0, S=1, D=1 gives k = 3 and 0.
        const unsigned k = ((P >> i) & 1u) * 4 + ((S >> i) & 1u) * 2 + ((D >> i) & 1u);
        r |= ((code >> k) & 1u) << i;
    }
    return r;
}

struct TagCase {
    std::vector<int> codes;
    int operand;   // 0 always, 1 P, 2 S
    bool zero;     // neutral is colour 0 (else white)
};

bool keeps_destination_tag(uint8_t code, uint32_t S, uint32_t P)
{
    // With the neutral operand, each code of the last four rows reduces to D or its complement:
    // 0xFA is D OR P, which is D when P is 0, and 0xA0 is D AND P, which is D when P is white. No
    // code stands in two rows, so the first match decides.
    static const TagCase kCases[] = {
        {{0x55, 0x5A, 0x66, 0x99, 0xA5, 0xAA}, 0, false},
        {{0x05, 0x0A, 0xF5, 0xFA}, 1, true},
        {{0x50, 0x5F, 0xA0, 0xAF}, 1, false},
        {{0x11, 0x15, 0x1D, 0x22, 0xDD, 0xE2, 0xEA, 0xEE}, 2, true},
        {{0x44, 0x47, 0x77, 0x88, 0xB8, 0xBB}, 2, false},
    };
    for (const TagCase& c : kCases) {
        for (int k : c.codes) {
            if (k != code) continue;
            if (c.operand == 0) return true;
            // The operand's own top byte is ignored: 0xAB000000 counts as colour 0 and 0x7FFFFFFF
            // as white.
            const uint32_t v = (c.operand == 1 ? P : S) & 0xFFFFFF;
            return c.zero ? v == 0 : v == 0xFFFFFF;
        }
    }
    return false;
}

// Evaluates a reverse-Polish name on the standard operand bytes.
int evaluate_name(const std::string& name)
{
    if (name == "BLACKNESS") return 0x00;
    if (name == "WHITENESS") return 0xFF;
    // Bit k of each operand byte is that operand's value in combination k, so the formula's result
    // is the code itself. For DPSoa, F0 OR CC is FC, and AA AND FC is A8.
    std::vector<int> stack;
    for (char ch : name) {
        switch (ch) {
        case 'P': stack.push_back(0xF0); break;
        case 'S': stack.push_back(0xCC); break;
        case 'D': stack.push_back(0xAA); break;
        case 'n': stack.back() = ~stack.back() & 0xFF; break;
        default: {
            if (stack.size() < 2) return -1;
            const int b = stack.back();
            stack.pop_back();
            int& a = stack.back();
            a = ch == 'a' ? (a & b) : ch == 'o' ? (a | b) : ch == 'x' ? (a ^ b) : -1000;
        }
        }
    }
    // Operands left over mean a malformed name; -1 then matches no code from 0 to 255.
    return stack.size() == 1 ? stack[0] : -1;
}

struct Named {
    int code;
    const char* name;
    RopFunc rgbx;
    GrayRopFunc grey;
};

// One list entry supplies the code, its name as text and both functions, so the four cannot drift
// apart.
#define KV_ROP_NAMED(code, name) {code, #name, ROP_##name, GROP_##name},
const Named kNamed[] = {KV_ROP_LIST(KV_ROP_NAMED)};
#undef KV_ROP_NAMED

}  // namespace

TEST(LogicalFunc, NamesAreTheStandardFormulaOfTheirCode)
{
    ASSERT_EQ(sizeof(kNamed) / sizeof(kNamed[0]), 256u);
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(kNamed[c].name);
        EXPECT_EQ(kNamed[c].code, c);
        EXPECT_EQ(evaluate_name(kNamed[c].name), c);
        EXPECT_EQ(logicalFuncTable[c], kNamed[c].rgbx);
        EXPECT_EQ(graylogicalFuncTable[c], kNamed[c].grey);
    }
}

TEST(LogicalFunc, EveryGreyCodeMatchesThePerBitFormula)
{
    std::mt19937 rng(1);
    for (int c = 0; c < 256; ++c) {
        // The standard operand bytes cover all eight bit combinations at once.
        ASSERT_EQ(graylogicalFuncTable[c](0xCC, 0xF0, 0xAA), c);
        for (int i = 0; i < 200; ++i) {
            const uint8_t S = uint8_t(rng()), P = uint8_t(rng()), D = uint8_t(rng());
            ASSERT_EQ(graylogicalFuncTable[c](S, P, D), per_bit(uint8_t(c), S, P, D, 8))
                << c << " " << int(S) << " " << int(P) << " " << int(D);
        }
    }
    EXPECT_EQ(GROP_DPSoa(0x0F, 0xF0, 0xFF), 0xFF);
}

TEST(LogicalFunc, EveryRgbxCodeMatchesThePerBitFormulaAndTagRule)
{
    std::mt19937 rng(2);
    const uint32_t specials[] = {0x00000000, 0xAB000000, 0x00FFFFFF, 0x7FFFFFFF, 0x12345678};
    for (int c = 0; c < 256; ++c) {
        for (int i = 0; i < 400; ++i) {
            uint32_t S = rng(), P = rng(), D = rng();
            const uint32_t X = (rng() & 0xFF) << 24;
            // Random operands would hardly ever be colour 0 or white, so the first 25 rounds pair
            // every special S with every special P: i = 7 takes S = 0x00FFFFFF and P = 0xAB000000.
            if (i < 25) {
                S = specials[i % 5];
                P = specials[i / 5];
            }
            const uint32_t got = logicalFuncTable[c](S, P, D, X);
            const uint32_t colour = per_bit(uint8_t(c), S, P, D, 24);
            const uint32_t tag = keeps_destination_tag(uint8_t(c), S, P) ? (D & 0xFF000000u) : X;
            ASSERT_EQ(got, colour | tag) << std::hex << c << " S " << S << " P " << P << " D " << D;
        }
    }
}

TEST(LogicalFunc, TagEdgeCases)
{
    const uint32_t D = 0x33445566, X = 0x0A000000;
    EXPECT_EQ(ROP_D(0x123456, 0x654321, D, X), D);
    EXPECT_EQ(ROP_DPo(0, 0, D, X), D) << "P of colour 0 keeps D";
    EXPECT_EQ(ROP_DPo(0, 0x000001, D, X), ((D | 1) & 0xFFFFFF) | X);
    EXPECT_EQ(ROP_DPx(0, 0x808080, D, X) >> 24, D >> 24);
    EXPECT_EQ(ROP_DPSao(0, 0x808080, D, X), D) << "S of colour 0";
    // P of 0 also leaves the colour of D unchanged here, yet the tag comes from X.
    EXPECT_EQ(ROP_DPSao(0x01, 0, D, X), (D & 0xFFFFFF) | X) << "only S is tested";
    EXPECT_EQ(ROP_DPSxx(0, 0, D, X), (D & 0xFFFFFF) | X);
    EXPECT_EQ(ROP_BLACKNESS(0xFFFFFFFF, 0xFFFFFFFF, D, X), X);
    EXPECT_EQ(ROP_WHITENESS(0, 0, D, X), X | 0xFFFFFF);
    EXPECT_EQ(ROP_P(0, 0xFF123456, D, X), X | 0x123456) << "top byte of P never shows";
}

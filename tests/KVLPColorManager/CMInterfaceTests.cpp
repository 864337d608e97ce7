// The CM interface: the decision table, the control's life cycle, setters and enabling.
#include "CMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using cmtest::Control;
using cmtest::Table;
using cmtest::TableShape;

TEST(CMInterface, OpenAdvancesToTheLutSection)
{
    Table table;
    auto* t = reinterpret_cast<CMDecisionTable*>(table.Start());
    unsigned int offset = 0;
    // A null size pointer is accepted, in which case opening has no block length to check offsets
    // against. The tests for damaged tables pass the real size instead.
    ASSERT_EQ(CMOpen___(&t, nullptr, nullptr, &offset), 0u);
    EXPECT_EQ(offset, 32u);
    // The pointer moves by exactly the reported offset, so a caller can get back to the start of
    // the table by subtracting it.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t), table.Start() + 32);
    unsigned int version = 0;
    ASSERT_EQ(CMGetDataVersion___(&version, t, offset), 0u);
    EXPECT_EQ(version, 7u);
    ASSERT_EQ(CMClose___(&t), 0u);
    EXPECT_EQ(t, nullptr);
}

TEST(CMInterface, InitializeAppliesDefaultsAndCopiesToneCurves)
{
    TableShape shape;
    // The defaults differ from zero and from one another, so a field left cleared or filled from
    // the wrong byte cannot pass.
    shape.defaultMedia = 1, shape.defaultHalftone = 3, shape.defaultIntent = 2;
    Table table(shape);
    Control control(table.Section(), table.sectionAt);
    ASSERT_NE(control.c, nullptr);
    const CMControl& c = *control.c;
    EXPECT_EQ(c.media, 1);
    EXPECT_EQ(c.halftone, 3);
    EXPECT_EQ(c.intent, 2);
    EXPECT_EQ(c.inputGamma, 180u);
    EXPECT_EQ(c.lutOutRate, 100);
    EXPECT_EQ(c.enableBits, 0);
    EXPECT_EQ(c.lutOffset, 32u);
    // Tone-curve entry: halftones x media + halftone.
    const uint8_t* entry = table.Start() + table.toneTableAt + 4 * (6 * 1 + 3);
    // For media 1 and halftone 3 with six halftones the index is 6 * 1 + 3 = 9, so the entry lies
    // 36 bytes into the offset table. Its value counts from the start of the table, not from the
    // LUT section.
    const uint32_t at = kvcm::ReadU32(entry);
    EXPECT_EQ(0, std::memcmp(c.toneCurves, table.Start() + at, 1024));

    CMControl* none = nullptr;
    EXPECT_EQ(CMInitialize___(nullptr, table.Section(), 32), 3u);
    EXPECT_EQ(CMInitialize___(&none, nullptr, 32), 3u);
    EXPECT_EQ(CMEnd___(&none), 3u) << "a pointer to a null control frees nothing";
    EXPECT_EQ(CMEnd___(nullptr), 3u);
}

// Each setter: accepted and refused values, and what the enable bits become.
TEST(CMInterface, SettersCheckRangesAndEnableBits)
{
    using Setter = unsigned int (*)(CMControl*, int);
    // The pointer to member lets one loop read back the field that belongs to each setter.
    struct Case { Setter set; int8_t CMControl::*field; uint8_t bit; const char* name; };
    const Case cases[] = {
        {CMSetBrightness___, &CMControl::brightness, kCMEnableBrightness, "brightness"},
        {CMSetContrast___, &CMControl::contrast, kCMEnableContrast, "contrast"},
        {CMSetSaturation___, &CMControl::saturation, kCMEnableSaturation, "saturation"},
        {CMSetRedStrength___, &CMControl::redStrength, kCMEnableRed, "red"},
        {CMSetGreenStrength___, &CMControl::greenStrength, kCMEnableGreen, "green"},
        {CMSetBlueStrength___, &CMControl::blueStrength, kCMEnableBlue, "blue"},
    };
    Table table;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case starts with a fresh control, so the enable bits can be compared for equality
        // with the one bit this setter owns.
        Control control(table.Section(), table.sectionAt);
        CMControl& c = *control.c;
        EXPECT_EQ(k.set(&c, -50), 0u);
        EXPECT_EQ(c.*k.field, -50);
        EXPECT_EQ(c.enableBits, k.bit);
        // 51 and -51 lie just outside the accepted range, whose ends -50 and 50 are both tried as
        // well.
        EXPECT_EQ(k.set(&c, 51), 3u);
        EXPECT_EQ(k.set(&c, -51), 3u);
        EXPECT_EQ(c.*k.field, -50) << "a refused value leaves the block as it was";
        EXPECT_EQ(c.enableBits, k.bit);
        EXPECT_EQ(k.set(&c, 50), 0u);
        EXPECT_EQ(c.*k.field, 50);
        EXPECT_EQ(k.set(&c, 0), 0u);
        EXPECT_EQ(c.enableBits, 0) << "zero clears the bit";
        EXPECT_EQ(k.set(nullptr, 1), 3u);
    }

    Control control(table.Section(), table.sectionAt);
    CMControl& c = *control.c;
    struct Value { unsigned int gamma; unsigned int want; uint8_t bits; };
    // The order matters because the control is shared between entries. 0 and 901 are refused while
    // the bit is still clear, 180 clears the bit that 900 set, and 220 sets it again. A gamma of
    // 180 is the default and needs no correction, hence no bit.
    for (const Value& v : {Value{0, 3, 0}, Value{901, 3, 0}, Value{1, 0, 0x40},
                           Value{900, 0, 0x40}, Value{180, 0, 0}, Value{220, 0, 0x40}}) {
        EXPECT_EQ(CMSetInputGamma___(&c, v.gamma), v.want) << v.gamma;
        EXPECT_EQ(c.enableBits, v.bits) << v.gamma;
    }
    // 79 and 121 are the nearest values outside the accepted range of 80 to 120; 0 and 255 are the
    // ends of the byte.
    for (int rate : {79, 121, 0, 255}) {
        EXPECT_EQ(CMSetLutOutRate___(&c, uint8_t(rate)), 3u) << rate;
    }
    EXPECT_EQ(CMSetLutOutRate___(&c, 80), 0u);
    EXPECT_EQ(CMSetLutOutRate___(&c, 120), 0u);
    EXPECT_EQ(CMSetTransformMethod___(&c, 0), 0u);
    EXPECT_EQ(CMSetTransformMethod___(&c, 1), 3u);

    // Intents: the low seven bits against the number of intents (5), or exactly 0xFF.
    struct Intent { int value; unsigned int want; };
    // 0x85 has low bits 5, which is not below the five intents, so it is refused, while 0x84
    // passes. 0x1FF is cut to its low byte 0xFF and accepted as the keep value. 0x7F is 127 and is
    // refused.
    for (const Intent& i : {Intent{0xFF, 0}, Intent{0x81, 0}, Intent{0x84, 0}, Intent{0x85, 3},
                            Intent{4, 0}, Intent{5, 3}, Intent{0x1FF, 0}, Intent{0x7F, 3}}) {
        EXPECT_EQ(CMSetColorMatchIntent___(&c, i.value), i.want) << i.value;
        if (i.want == 0) {
            EXPECT_EQ(c.intent, uint8_t(i.value));
        }
    }
    EXPECT_EQ(CMSetHalftoneType___(&c, 5), 0u);
    EXPECT_EQ(CMSetHalftoneType___(&c, 6), 3u);
    EXPECT_EQ(CMSetHalftoneType___(&c, 0x105), 0u) << "the low byte counts";
    EXPECT_EQ(CMSetMediaType___(&c, 1), 0u);
    EXPECT_EQ(CMSetMediaType___(&c, 2), 3u);
    // The refused media 2 must leave the accepted 1 in place.
    EXPECT_EQ(c.media, 1);
    EXPECT_EQ(c.halftone, 5);
}

// The grey bit is no way round the range check. With a single intent, 0x81 has low bits 1 and is
// refused, 0x80 has low bits 0 and is accepted, and 0xFF is let through as the special value.
TEST(CMInterface, GreyIntentOfAOneIntentTableIsRefused)
{
    TableShape shape;
    shape.intents = 1;
    Table table(shape);
    Control control(table.Section(), table.sectionAt);
    EXPECT_EQ(CMSetColorMatchIntent___(control.c, 0x81), 3u);
    EXPECT_EQ(CMSetColorMatchIntent___(control.c, 0x80), 0u);
    EXPECT_EQ(CMSetColorMatchIntent___(control.c, 0xFF), 0u);
}

TEST(CMInterface, EnablingTakesTheBlockOfMediaIntentAndHalftone)
{
    TableShape shape;
    Table table(shape);
    Control control(table.Section(), table.sectionAt);
    CMControl& c = *control.c;
    ASSERT_EQ(CMSetMediaType___(&c, 1), 0u);
    ASSERT_EQ(CMSetColorMatchIntent___(&c, 0x83), 0u);
    ASSERT_EQ(CMSetHalftoneType___(&c, 2), 0u);
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    // Intent 0x83 takes the block of intent 3, because the grey bit plays no part in locating it.
    // The output rate is still 100, so the block must arrive byte for byte unchanged.
    const uint32_t at = table.BlockOffset(1, 3, 2, shape);
    EXPECT_EQ(0, std::memcmp(c.lutBlock, table.Start() + at, kCMLutBlockBytes));

    // 0xFF keeps the block, even after the table changed under it.
    ASSERT_EQ(CMSetColorMatchIntent___(&c, 0xFF), 0u);
    // Media 0 would select another block, so an unchanged block shows that enabling with 0xFF
    // loads nothing.
    ASSERT_EQ(CMSetMediaType___(&c, 0), 0u);
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    EXPECT_EQ(0, std::memcmp(c.lutBlock, table.Start() + at, kCMLutBlockBytes));
}

TEST(CMInterface, LutOutRateScalesEveryPlaneValue)
{
    Table table;
    Control control(table.Section(), table.sectionAt);
    CMControl& c = *control.c;
    ASSERT_EQ(CMSettingEnable___(&c), 0u);
    // The reference copy is taken at rate 100, before any scaling.
    std::vector<uint8_t> before(c.lutBlock, c.lutBlock + kCMLutBlockBytes);
    // Each rate is compared with that same copy, so enabling has to start again from the table's
    // values; scaling the block already scaled by 120 would fail at 80.
    for (int rate : {120, 80, 101}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(CMSetLutOutRate___(&c, uint8_t(rate)), 0u);
        ASSERT_EQ(CMSettingEnable___(&c), 0u);
        const int n = c.lutBlock[1];
        for (int i = 0; i < 4 * n * n * n; ++i) {
            const int v = before[kCMLutBlockPlanes + i];
            // Integer division drops the fraction: at rate 101 the value 252 gives 254 and 253
            // gives 255, while at rate 80 the value 255 gives 204.
            const int scaled = v * rate / 100;
            // At 120 every value from 213 up becomes 255 (212 x 1.2 = 254.4 stays 254).
            const int want = v == 0 ? 0 : (v * rate / 100 > 254 || (rate == 120 && v >= 213)
                                               ? 255 : scaled);
            // Products can exceed a byte, as 255 at rate 120 gives 306, so the expected value is
            // held at 255.
            ASSERT_EQ(c.lutBlock[kCMLutBlockPlanes + i], want) << "value " << v;
        }
    }
}

TEST(CMInterface, XNbitAdjustsAttributesByHalftoneCount)
{
    TableShape shape;
    // One attribute for each intent from 0 to 4, so in the cases below intent 1 starts from 0xC1
    // and intent 4 from 0x40.
    shape.attributes = {0x00, 0xC1, 0x40, 0x41, 0x40};
    Table table(shape);
    struct Case {
        int halftone[4];   // a, b, c, d
        int intent[4];
        uint8_t want[4];
        const char* why;
    };
    // In the reasons, k is the number of controls with an even halftone. With k at 0 or 4, a and d
    // gain bit 0x02; at 2, b and d do; at 1 or 3, only b does. In addition, b with intent 4 on an
    // odd halftone goes from 0x40 to 0x80, provided some control's attribute holds bit 0. For
    // halftones 5, 5, 4, 5, k is 1, so b goes from 0x40 through 0x80 to 0x82.
    const Case cases[] = {
        {{4, 4, 4, 4}, {1, 4, 0, 1}, {0xC3, 0x40, 0x00, 0xC3}, "k = 4: a and d only"},
        {{5, 5, 5, 5}, {1, 4, 0, 1}, {0xC3, 0x80, 0x00, 0xC3}, "k = 0: a and d; odd intent 4"},
        {{5, 4, 4, 5}, {1, 4, 0, 1}, {0xC1, 0x42, 0x00, 0xC3}, "k = 2: b and d"},
        {{5, 5, 4, 5}, {1, 4, 0, 1}, {0xC1, 0x82, 0x00, 0xC1}, "k = 1: b only; odd intent 4"},
        {{5, 5, 4, 5}, {3, 4, 2, 0}, {0x41, 0x82, 0x40, 0x00}, "one control holding bit 0"},
        {{4, 3, 4, 4}, {1, 4, 1, 1}, {0xC1, 0x82, 0xC1, 0xC1}, "three controls holding bit 0"},
        {{5, 5, 5, 5}, {0, 4, 0, 0}, {0x02, 0x40, 0x00, 0x02}, "none holding bit 0"},
        {{5, 4, 5, 5}, {1, 4, 1, 1}, {0xC1, 0x42, 0xC1, 0xC1}, "intent 4 on an even halftone"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        Control a(table.Section(), 32), b(table.Section(), 32), c(table.Section(), 32),
            d(table.Section(), 32);
        // Index order matches the argument order of the call below, on which the expected
        // attributes depend.
        Control* all[4] = {&a, &b, &c, &d};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(CMSetHalftoneType___(all[i]->c, k.halftone[i]), 0u);
            ASSERT_EQ(CMSetColorMatchIntent___(all[i]->c, k.intent[i]), 0u);
        }
        // This call enables the four controls itself, so no separate enabling comes before it.
        ASSERT_EQ(CMSettingEnableForXNbit___(a.c, b.c, c.c, d.c), 0u);
        for (int i = 0; i < 4; ++i) {
            uint8_t attribute = 0;
            ASSERT_EQ(CMGetAttributeX___(all[i]->c, &attribute), 0u);
            EXPECT_EQ(attribute, k.want[i]) << "control " << i;
            // Callers may read the attribute straight from the control's memory, as the bundle
            // test does, so the fixed offset must agree with the getter.
            EXPECT_EQ(reinterpret_cast<uint8_t*>(all[i]->c)[kCMControlAttributeOffset], attribute);
        }
    }
}

TEST(CMInterface, XNbitReturnsTheFirstFailure)
{
    Table table;
    Control a(table.Section(), 32), b(table.Section(), 32);
    // The first control is valid and the second is null, so the status of the second has to reach
    // the caller.
    EXPECT_EQ(CMSettingEnableForXNbit___(a.c, nullptr, b.c, b.c), 3u);
}

// The table's offsets come from a file: each one pointing outside the block is refused when the
// caller gives the block's size.
TEST(CMInterface, OpenRefusesTablesThatDoNotFitTheirSize)
{
    Table good;
    const uint32_t size = uint32_t(good.bytes.size());
    // A size of 0 tells the loop to pass the table's real length; any other value is passed as it
    // stands.
    struct Case { const char* why; void (*spoil)(Table&); uint32_t size; };
    // Writes a 32-bit value at any byte position, low byte first, with no need for alignment.
    auto put = [](Table& t, size_t at, uint32_t v) {
        t.bytes[at] = uint8_t(v), t.bytes[at + 1] = uint8_t(v >> 8);
        t.bytes[at + 2] = uint8_t(v >> 16), t.bytes[at + 3] = uint8_t(v >> 24);
    };
    // A lambda may use a static variable without capturing it, and only lambdas without captures
    // convert to the plain function pointer that Case holds.
    static decltype(put) sput = put;
    // The values sit close to the limits. The header's last offset field ends at byte 20, so 19 is
    // too short. 0xFFFFFFF0 would wrap round if added to in 32 bits. A 17-point grid needs 4 *
    // 4913 = 19652 bytes for its planes, so a start 19000 bytes before the end cannot hold it. A
    // tone curve takes 1024 bytes, 24 more than the 1000 left.
    const Case cases[] = {
        {"shorter than the header", [](Table&) {}, 19},
        {"LUT section past the end", [](Table& t) { sput(t, 16, uint32_t(t.bytes.size()) - 8); },
         0},
        {"LUT-block offset table past the end",
         [](Table& t) { sput(t, 32 + 8, uint32_t(t.bytes.size()) - 100); }, 0},
        {"tone-curve offset table past the end",
         [](Table& t) { sput(t, 32 + 12, 0xFFFFFFF0u); }, 0},
        {"a LUT block running past the end",
         [](Table& t) { sput(t, t.lutTableAt + 4 * 17, uint32_t(t.bytes.size()) - 19000); }, 0},
        {"a tone curve running past the end",
         [](Table& t) { sput(t, t.toneTableAt + 4 * 3, uint32_t(t.bytes.size()) - 1000); }, 0},
        {"no media", [](Table& t) { t.bytes[32 + 1] = 0; }, 0},
        {"default halftone beyond the count", [](Table& t) { t.bytes[32 + 2] = 6; }, 0},
        {"a grid size neither 9 nor 17",
         [](Table& t) { t.bytes[t.BlockOffset(1, 2, 3, {}) + 1] = 12; }, 0},
        {"the file cut short", [](Table&) {}, size - 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // Each case spoils a table of its own, so damage does not add up from one case to the
        // next.
        Table table;
        k.spoil(table);
        unsigned int bytes = k.size != 0 ? k.size : uint32_t(table.bytes.size());
        auto* t = reinterpret_cast<CMDecisionTable*>(table.Start());
        unsigned int offset = 12345;
        EXPECT_EQ(CMOpen___(&t, &bytes, nullptr, &offset), 3u);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(t), table.Start()) << "left unchanged";
    }
    // The same table without damage, given its exact size, must open; otherwise the refusals above
    // would prove nothing.
    unsigned int bytes = size;
    auto* t = reinterpret_cast<CMDecisionTable*>(good.Start());
    unsigned int offset = 0;
    EXPECT_EQ(CMOpen___(&t, &bytes, nullptr, &offset), 0u);
    EXPECT_EQ(offset, 32u);
}

TEST(CMInterface, SettersRefuseNullControls)
{
    using Setter = unsigned int (*)(CMControl*, int);
    // These four share one signature and can be looped over; the functions below differ in their
    // parameters and are called one by one.
    for (Setter s : {CMSetColorMatchIntent___, CMSetHalftoneType___, CMSetMediaType___,
                     CMSetTransformMethod___}) {
        EXPECT_EQ(s(nullptr, 0), 3u);
    }
    uint8_t byte = 0;
    uint8_t grey[256];
    EXPECT_EQ(CMSetInputGamma___(nullptr, 180), 3u);
    EXPECT_EQ(CMSetLutOutRate___(nullptr, 100), 3u);
    EXPECT_EQ(CMSettingEnable___(nullptr), 3u);
    EXPECT_EQ(CMGetAttributeX___(nullptr, &byte), 3u);
    EXPECT_EQ(CMGetGrayTable___(nullptr, grey), 3u);
}

}  // namespace

namespace {

// Corrupted tables: whatever CMOpen___ accepts against the true size must then initialise,
// enable under every setting and convert without reading outside the table (checked by the
// sanitizer builds); whatever it refuses leaves the pointer alone.
TEST(CMInterface, CorruptedTablesGiveAStatusOrWork)
{
    // One medium, two intents and two halftones make only four blocks, which keeps 400 rounds
    // under every setting quick while both grid sizes still occur.
    TableShape shape;
    shape.media = 1, shape.intents = 2, shape.halftones = 2;
    shape.defaultHalftone = 1, shape.grids = {9, 17}, shape.attributes = {0x00, 0xC1};
    const Table good(shape);
    std::mt19937 rng(77);
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        // The damage goes into a copy, so every round starts from the sound table, and the
        // positions taken from it stay valid.
        Table table = good;
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header, section and offset tables, sometimes a block header.
            const size_t at = rng() % 3 == 0 ? good.BlockOffset(0, int(rng() % 2), 0, shape) +
                                                   rng() % 20
                                             : rng() % (good.toneTableAt + 8);
            table.bytes[at] = uint8_t(rng());
        }
        auto* t = reinterpret_cast<CMDecisionTable*>(table.Start());
        unsigned int size = unsigned(table.bytes.size()), offset = 0;
        if (CMOpen___(&t, &size, nullptr, &offset) != 0) {
            ASSERT_EQ(reinterpret_cast<uint8_t*>(t), table.Start());
            continue;
        }
        ++accepted;
        CMControl* c = nullptr;
        ASSERT_EQ(CMInitialize___(&c, t, offset), 0u);
        // The loop limits come from the table that was accepted, since a changed byte may have
        // altered the counts.
        const uint8_t* section = reinterpret_cast<uint8_t*>(t);
        for (int m = 0; m < section[1]; ++m) {
            for (int i = 0; i < section[6]; ++i) {
                for (int h = 0; h < section[4]; ++h) {
                    for (int grey : {0, 0x80}) {
                        ASSERT_EQ(CMSetMediaType___(c, m), 0u);
                        ASSERT_EQ(CMSetHalftoneType___(c, h), 0u);
                        ASSERT_EQ(CMSetColorMatchIntent___(c, i | grey), 0u);
                        const unsigned int status = CMSettingEnable___(c);
                        // Either the setting is enabled or it reports 2; a 3 would mean that a
                        // setting within the table's own counts was treated as a bad argument.
                        ASSERT_TRUE(status == 0 || status == 2) << status;
                        // The first word is a long-run mark and the second its length, 0x00010203
                        // or 66051, which is cut to the row's eight pixels.
                        uint32_t band[8] = {0x10FF8040, 0x00010203, 0x04000000 | 0xFFFFFF,
                                            0x0C123456, 0, 0, 0, 0};
                        std::vector<uint8_t> planes[5];
                        unsigned char* p[5];
                        for (int k = 0; k < 5; ++k) {
                            planes[k].assign(8, 0);
                            p[k] = planes[k].data();
                        }
                        int flags[4];
                        const unsigned int r = CMinteporatRGBXtoCMYKX_C___(c, 1, 8, band, p, flags);
                        ASSERT_TRUE(r == 0 || r == 2);
                    }
                }
            }
        }
        EXPECT_EQ(CMEnd___(&c), 0u);
    }
    // Without a lower bound, a CMOpen___ that refused everything would pass, since the code after
    // the refusal branch would never run.
    EXPECT_GT(accepted, 40) << "some corruptions are harmless and must still be accepted";
}

}  // namespace

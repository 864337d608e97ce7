// The band converters against a plain per-pixel reference: for random run-marked and plain
// bands, under several control configurations, every shortcut must give the reference's planes
// and flags, write nothing past a row or plane, and stop on any marking.
#include "CMInterpolate.h"
#include "CMTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using cmtest::Control;
using cmtest::pad8;
using cmtest::Planes;
using cmtest::Table;

// One way to set up a control. The apply function runs on a freshly initialised control, before
// enabling, so it only has to call setters.
struct Config {
    const char* name;
    std::function<void(CMControl*)> apply;
};

// Later tests pick entries by index: 0 to 3 serve as the four different controls, and 0 to 2 are
// used alone, so new entries belong at the end. The setters' statuses are discarded, and a refused
// value would leave the control unchanged, so the values must stay in range: -50 to 50 for tone
// and strengths, 1 to 900 for gamma, 80 to 120 for the output rate.
const Config kConfigs[] = {
    {"defaults, 17-point grid", [](CMControl*) {}},
    {"9-point grid", [](CMControl* c) { (void)CMSetColorMatchIntent___(c, 1); }},
    {"tone and saturation, 17-point grid",
     [](CMControl* c) {
         (void)CMSetBrightness___(c, 20);
         (void)CMSetContrast___(c, -10);
         (void)CMSetSaturation___(c, 30);
         (void)CMSetRedStrength___(c, -7);
         (void)CMSetGreenStrength___(c, 5);
         (void)CMSetInputGamma___(c, 150);
     }},
    {"gamma 2.2, 9-point grid, media 1",
     [](CMControl* c) {
         (void)CMSetColorMatchIntent___(c, 3);
         (void)CMSetMediaType___(c, 1);
         (void)CMSetInputGamma___(c, 220);
     }},
    {"saturation only, negative", [](CMControl* c) { (void)CMSetSaturation___(c, -50); }},
    {"grey intent", [](CMControl* c) { (void)CMSetColorMatchIntent___(c, 0x81); }},
    {"grey intent with contrast",
     [](CMControl* c) {
         (void)CMSetColorMatchIntent___(c, 0x84);
         (void)CMSetContrast___(c, 40);
     }},
    {"LUT output rate 120", [](CMControl* c) { (void)CMSetLutOutRate___(c, 120); }},
};

// The expected output of one conversion: planes C, M, Y, K and X plus the four ink flags. It
// starts in the state an untouched output should have, so whatever the reference does not write
// must also be left alone by the converter.
struct RefBand {
    std::vector<uint8_t> p[5];
    int flags[4] = {-1, -1, -1, -1};  // Y, M, C, K
    // The X plane has its own size because the one-control run converter packs X rows at the exact
    // width while it pads colour rows to a multiple of eight.
    RefBand(size_t colourBytes, size_t xBytes)
    {
        for (int i = 0; i < 5; ++i) {
            // The fill must equal the one Planes uses, since expect_same compares whole vectors.
            // Row padding and the guard bytes at the end are thereby checked along with the
            // pixels.
            p[i].assign((i < 4 ? colourBytes : xBytes) + Planes::kGuard, 0xAB);
        }
    }
    // Stores one converted pixel, packed with C in the low byte, then M, Y and K. The flags run
    // the other way for colour, Y, M, C, K: a result of 0xFF000000 writes 255 to the K plane and
    // clears only flags[3]. A pixel without ink leaves every flag at -1.
    void Put(size_t at, uint32_t r)
    {
        for (int i = 0; i < 4; ++i) {
            p[i][at] = uint8_t(r >> (8 * i));
        }
        if (r & 0x00FF0000) flags[0] = 0;
        if (r & 0x0000FF00) flags[1] = 0;
        if (r & 0x000000FF) flags[2] = 0;
        if (r & 0xFF000000) flags[3] = 0;
    }
};

// Gives the number of pixels covered by the run that starts at x, which must lie inside the row.
// Tag bit 0x10 says that the next word holds the length; otherwise bits 2 and 3 of the tag hold
// it. With width 8, a long run at x = 2 that claims 1000000 pixels is cut to 6.
size_t ref_run_length(const uint32_t* row, size_t x, size_t width)
{
    const uint32_t tag = row[x] >> 24;
    // A long mark on the last pixel has no following word in its row, so it counts as length 1 and
    // the next row is not read.
    uint64_t len = (tag & 0x10) ? (x + 1 < width ? row[x + 1] : 1) : (tag >> 2) & 3;
    // The lower bound of one turns a zero length into a single pixel, which keeps the callers'
    // loops moving forward.
    return size_t(std::max<uint64_t>(1, std::min<uint64_t>(len, width - x)));
}

// Expected result of the one-control run converter. Input rows and X rows are packed at the exact
// width, while C, M, Y and K rows start at multiples of eight; the padding bytes of the colour
// rows keep their fill.
RefBand ref_runs_one(const CMControl& c, int rows, int width, const uint32_t* pixels)
{
    const size_t pitch = pad8(uint32_t(width));
    RefBand ref(rows * pitch, size_t(rows) * width);
    for (int y = 0; y < rows; ++y) {
        const uint32_t* row = pixels + size_t(y) * width;
        // Bit 0x20 on a row's first pixel marks the whole row blank. The zeros are stored directly
        // and not through Put, and X takes the low two bits of that first tag for every pixel.
        if (width > 0 && (row[0] >> 24) & 0x20) {
            for (int x = 0; x < width; ++x) {
                for (int i = 0; i < 4; ++i) ref.p[i][y * pitch + x] = 0;
                ref.p[4][size_t(y) * width + x] = uint8_t((row[0] >> 24) & 3);
            }
            continue;
        }
        for (size_t x = 0; x < size_t(width);) {
            const size_t len = ref_run_length(row, x, size_t(width));
            // Only the first word of a run supplies colour and tag. The words after it are not
            // read as pixels, since the first of them may be a length.
            const uint32_t r = cmtest::RefConvert(c, row[x] & 0xFFFFFF);
            for (size_t i = 0; i < len; ++i) {
                ref.Put(y * pitch + x + i, r);
                ref.p[4][size_t(y) * width + x + i] = uint8_t((row[x] >> 24) & 3);
            }
            x += len;
        }
    }
    return ref;
}

// Expected result of the four-control converter. Unlike the one-control reference, it treats width
// as rounded up to a multiple of eight everywhere: input rows have that many words, the padding
// pixels are converted too, and X uses the same pitch as the colours.
RefBand ref_block(CMControl* const c[4], int rows, int width, const uint32_t* pixels)
{
    const size_t w = pad8(uint32_t(width));
    RefBand ref(rows * w, rows * w);
    for (int y = 0; y < rows; ++y) {
        const uint32_t* row = pixels + y * w;
        if (w > 0 && (row[0] >> 24) & 0x20) {
            for (size_t x = 0; x < w; ++x) {
                for (int i = 0; i < 4; ++i) ref.p[i][y * w + x] = 0;
                // A blank row takes the second control's whole attribute byte, not the low two
                // bits of the tag as a row of runs does.
                ref.p[4][y * w + x] = c[1]->lutBlock[2];
            }
            continue;
        }
        for (size_t x = 0; x < w;) {
            const size_t len = ref_run_length(row, x, w);
            // The mask removes the length, long-run and blank bits, so that 0xC5 is compared as
            // 0xC1.
            const uint32_t t = (row[x] >> 24) & 0xC3;
            const CMControl* use = c[0];
            // Counting down lets the lowest index win when several controls hold the same
            // attribute. If none matches, the first control stays chosen.
            for (int i = 3; i >= 0; --i) {
                if (c[i]->lutBlock[2] == t) use = c[i];
            }
            const uint32_t r = cmtest::RefConvert(*use, row[x] & 0xFFFFFF);
            for (size_t i = 0; i < len; ++i) {
                ref.Put(y * w + x + i, r);
                ref.p[4][y * w + x + i] = uint8_t((row[x] >> 24) & 3);
            }
            x += len;
        }
    }
    return ref;
}

// Expected result of the converters that take one colour per word and no run marks. Input is
// packed at the exact width, colour rows are padded to eight, and colour padding is left
// untouched.
RefBand ref_plain(const CMControl& c, int rows, int width, const uint32_t* pixels, bool xrgb)
{
    const size_t pitch = pad8(uint32_t(width));
    RefBand ref(rows * pitch, rows * pitch);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t word = pixels[size_t(y) * width + x];
            // In the XRGB layout the colour fills the upper three bytes and a shift drops the
            // spare low byte; in RGBX the spare byte is on top and is masked off.
            ref.Put(y * pitch + x, cmtest::RefConvert(c, xrgb ? word >> 8 : word & 0xFFFFFF));
        }
    }
    // X does not depend on the pixels here: the whole plane, padding included, holds bit 0 of the
    // control's attribute. The guard bytes after it are left out of the fill.
    std::fill(ref.p[4].begin(), ref.p[4].begin() + rows * pitch, c.lutBlock[2] & 1);
    return ref;
}

// Compares every byte, so a write into row padding or guard bytes fails just as a wrong colour
// does. A failed assertion leaves only this helper; the calling test goes on with its next band.
void expect_same(const RefBand& ref, const Planes& got, const int flags[4])
{
    const char* names[5] = {"C", "M", "Y", "K", "X"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(ref.p[i].size(), got.p[i].size());
        for (size_t j = 0; j < ref.p[i].size(); ++j) {
            // The casts to int make a failure print numbers instead of characters.
            ASSERT_EQ(int(got.p[i][j]), int(ref.p[i][j])) << "plane " << names[i] << " byte " << j;
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(flags[i], ref.flags[i]) << "flag " << i;
    }
}

// googletest builds a new fixture for every test, so changes to the table or to a control do not
// carry over.
struct Fixture : ::testing::Test {
    Table table;
    std::unique_ptr<Control> Make(const Config& config)
    {
        // Settings come before enabling, because enabling is the step that loads the LUT block
        // which both the converters and the reference rely on.
        auto control = std::make_unique<Control>(table.Section(), table.sectionAt);
        config.apply(control->c);
        // EXPECT is needed here because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(CMSettingEnable___(control->c), 0u) << config.name;
        return control;
    }
};

TEST_F(Fixture, RunMarkedOneControlEqualsReference)
{
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(config.name);
        auto control = Make(config);
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(seed);
            // The output of mt19937 is fixed by the C++ standard, and the sizes are taken from it
            // by remainder, so a failing seed gives the same dimensions on every platform.
            std::mt19937 rng(seed);
            cmtest::BandShape shape;
            shape.width = int(1 + rng() % 90);
            shape.rows = int(1 + rng() % 30);
            const auto band = cmtest::MakeRunMarkedBand(shape, rng);
            const size_t pitch = pad8(uint32_t(shape.width));
            Planes planes(shape.rows * pitch, size_t(shape.rows) * shape.width);
            // 7 is neither of the results a converter leaves, -1 for no ink and 0 for ink, so a
            // flag that was never written shows up.
            int flags[4] = {7, 7, 7, 7};
            ASSERT_EQ(CMinteporatRGBXtoCMYKX_C___(control->c, shape.rows, shape.width,
                                                  const_cast<uint32_t*>(band.data()),
                                                  planes.Get(), flags),
                      0u);
            expect_same(ref_runs_one(*control->c, shape.rows, shape.width, band.data()), planes,
                        flags);
        }
    }
}

TEST_F(Fixture, FourControlsEqualReference)
{
    // Four different configurations, so a run converted with the wrong control shows.
    std::unique_ptr<Control> owned[4] = {Make(kConfigs[0]), Make(kConfigs[1]), Make(kConfigs[2]),
                                         Make(kConfigs[3])};
    CMControl* c[4] = {owned[0]->c, owned[1]->c, owned[2]->c, owned[3]->c};
    // The second pass exchanges the first and third controls. This changes which control serves
    // tags that match none, since that role always falls to the first.
    for (int order = 0; order < 2; ++order) {
        if (order == 1) {
            std::swap(c[0], c[2]);  // the image control with tone adjustments
        }
        cmtest::BandShape shape;
        // The band uses the four controls' attributes plus two further values, which fall back to
        // the first control whenever no control holds them.
        shape.tags = {c[0]->lutBlock[2], c[1]->lutBlock[2], c[2]->lutBlock[2], c[3]->lutBlock[2],
                     0x03, 0xC2};
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(seed);
            // Multiplying by 7 and adding the pass number gives the two passes different bands for
            // every seed.
            std::mt19937 rng(seed * 7 + order);
            shape.width = int(1 + rng() % 70);
            shape.rows = int(1 + rng() % 30);
            const uint32_t w = pad8(uint32_t(shape.width));
            // The converter reads rows of w words although it is told the unrounded width, so the
            // band has to be built at w. For a width of 13 that means 16 words a row.
            cmtest::BandShape padded = shape;
            padded.width = int(w);
            const auto band = cmtest::MakeRunMarkedBand(padded, rng);
            Planes planes(shape.rows * w, shape.rows * w);
            int flags[4] = {7, 7, 7, 7};
            ASSERT_EQ(CMBlockTransformRGBXtoCMYKX64___(c[0], c[1], c[2], c[3], shape.rows,
                                                       shape.width,
                                                       const_cast<uint32_t*>(band.data()),
                                                       planes.Get(), flags),
                      0u);
            expect_same(ref_block(c, shape.rows, shape.width, band.data()), planes, flags);
        }
    }
}

TEST_F(Fixture, PlainConvertersEqualReference)
{
    for (const Config& config : kConfigs) {
        SCOPED_TRACE(config.name);
        auto control = Make(config);
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            std::mt19937 rng(seed);
            const int width = int(1 + rng() % 50), rows = int(1 + rng() % 20);
            auto band = cmtest::MakePlainBand(rows, width, rng);
            const size_t pitch = pad8(uint32_t(width));
            // Both layouts read the same random words, so a converter that took the wrong three
            // bytes would differ from its reference.
            for (bool xrgb : {false, true}) {
                SCOPED_TRACE(xrgb ? "XRGB" : "RGBX");
                Planes planes(rows * pitch, rows * pitch);
                int flags[4] = {7, 7, 7, 7};
                const auto fn = xrgb ? CMinteporatXRGBtoCMYKX___ : CMinteporatRGBXtoCMYKX___;
                ASSERT_EQ(fn(control->c, rows, width, band.data(), planes.Get(), flags), 0u);
                expect_same(ref_plain(*control->c, rows, width, band.data(), xrgb), planes,
                            flags);
            }
        }
    }
}

// Marks no run marker writes: a run start without a length, lengths past the row, a long-run
// mark on the row's last pixel, a zero length word, stray bits. Each run is clamped to its row
// and counts at least one pixel.
TEST_F(Fixture, BadRunMarksAreClampedToTheRow)
{
    auto control = Make(kConfigs[0]);
    const int width = 8, rows = 3;  // width already a multiple of 8: both converters alike
    const uint32_t red = 0x0000FF, blue = 0xFF0000, grey = 0x606060;
    // In row 0 the two zero lengths count as one pixel each, then the length 1000000 is cut to the
    // six pixels left. In row 1 the red run has length word 0 and covers only its own pixel, so
    // the word 0 after it is converted as a black pixel. In row 2 the length 0xFFFFFFFF is cut to
    // eight.
    std::vector<uint32_t> band = {
        red | 0x00u << 24, blue | 0x00u << 24, grey | 0x10u << 24, 1000000, grey, grey, grey,
        red | 0x10u << 24,                                           // long mark on the last pixel
        blue | 0x0Cu << 24, blue, blue, red | 0x10u << 24, 0, grey | 0x0Cu << 24, grey,
        red | 0xDCu << 24,                                           // length 3 on the last pixel
        grey | 0x10u << 24, 0xFFFFFFFF, 1, 2, 3, 4, 5, 6,            // long run past the end
    };
    const size_t pitch = 8;
    {
        Planes planes(rows * pitch, rows * width);
        int flags[4];
        ASSERT_EQ(CMinteporatRGBXtoCMYKX_C___(control->c, rows, width, band.data(), planes.Get(),
                                              flags),
                  0u);
        expect_same(ref_runs_one(*control->c, rows, width, band.data()), planes, flags);
        EXPECT_TRUE(planes.GuardsIntact());
    }
    {
        // Using one control four times takes the choice of control out of the comparison, leaving
        // only the run handling under test.
        CMControl* c[4] = {control->c, control->c, control->c, control->c};
        Planes planes(rows * pitch, rows * pitch);
        int flags[4];
        ASSERT_EQ(CMBlockTransformRGBXtoCMYKX64___(c[0], c[1], c[2], c[3], rows, width,
                                                   band.data(), planes.Get(), flags),
                  0u);
        expect_same(ref_block(c, rows, width, band.data()), planes, flags);
        EXPECT_TRUE(planes.GuardsIntact());
    }
}

TEST_F(Fixture, RandomWordsNeverOverrunOrStall)
{
    auto control = Make(kConfigs[2]);
    CMControl* c[4] = {control->c, control->c, control->c, control->c};
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const int width = int(1 + rng() % 40), rows = int(1 + rng() % 6);
        const uint32_t w = pad8(uint32_t(width));
        // Sized for the four-control converter, which reads padded rows; the one-control converter
        // reads only rows * width words of it.
        std::vector<uint32_t> band(rows * w);
        for (auto& v : band) {
            // About a third of the words are below 64, which makes short, plausible lengths when
            // they follow a long-run mark. The others set tag bits at random, including blank rows
            // and huge lengths.
            v = rng() % 3 == 0 ? rng() % 64 : rng();
        }
        int flags[4];
        // No reference is computed here. The test asks only that each call returns with success
        // and leaves the guard bytes after every plane alone.
        Planes one(rows * w, size_t(rows) * width);
        ASSERT_EQ(CMinteporatRGBXtoCMYKX_C___(control->c, rows, width, band.data(), one.Get(),
                                              flags),
                  0u);
        EXPECT_TRUE(one.GuardsIntact()) << seed;
        Planes four(rows * w, rows * w);
        ASSERT_EQ(CMBlockTransformRGBXtoCMYKX64___(c[0], c[1], c[2], c[3], rows, width,
                                                   band.data(), four.Get(), flags),
                  0u);
        EXPECT_TRUE(four.GuardsIntact()) << seed;
    }
}

// The colour below a long run's first pixel is its length word, not a colour: a pixel whose
// colour equals that word must still be converted.
TEST_F(Fixture, LengthWordAboveIsNotTakenForAColour)
{
    auto control = Make(kConfigs[0]);
    const int width = 8, rows = 2;
    const uint32_t dark = 0x000005;  // reads like the length word 5
    // At x = 1 the first row holds the length word 5 and the second row a pixel of colour 5. The
    // mark 0x18 in the second row also sets a length bit, but 0x10 takes precedence, so the run is
    // six pixels long as the next word says.
    std::vector<uint32_t> band = {
        0x00FFFF | 0x10u << 24, 5, 0x00FFFF, 0x00FFFF, 0x00FFFF, 0x123456 | 0x0Cu << 24,
        0x123456, 0x123456,
        0x00FFFF | 0x04u << 24, dark | 0x04u << 24, 0x111111 | 0x18u << 24, 6, 0x111111,
        0x111111, 0x111111, 0x111111,
    };
    Planes planes(rows * 8, rows * width);
    int flags[4];
    ASSERT_EQ(CMinteporatRGBXtoCMYKX_C___(control->c, rows, width, band.data(), planes.Get(),
                                          flags),
              0u);
    expect_same(ref_runs_one(*control->c, rows, width, band.data()), planes, flags);
}

TEST_F(Fixture, BlankRowsAndWhiteBandsLeaveFlags)
{
    auto control = Make(kConfigs[0]);
    // With five pixels to a row, colour rows start every eight bytes and X rows every five, so the
    // checks below index the planes differently.
    const int width = 5, rows = 2;
    // A blank row with tag 0xC3, then a white row of runs.
    std::vector<uint32_t> band = {
        0xFFFFFF | 0xF3u << 24, 5, 0xC3FFFFFF, 0xC3FFFFFF, 0xC3FFFFFF,
        0xFFFFFF | 0x0Cu << 24, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF | 0x08u << 24, 0xFFFFFF,
    };
    Planes planes(rows * 8, rows * width);
    // The preset 5 must be replaced by -1: the call resets the flags itself, and neither a blank
    // row nor white pixels may then clear them to 0.
    int flags[4] = {5, 5, 5, 5};
    ASSERT_EQ(CMinteporatRGBXtoCMYKX_C___(control->c, rows, width, band.data(), planes.Get(),
                                          flags),
              0u);
    for (int f : flags) {
        EXPECT_EQ(f, -1);
    }
    for (int x = 0; x < width; ++x) {
        EXPECT_EQ(planes.p[0][x], 0);
        EXPECT_EQ(planes.p[3][8 + x], 0);
        EXPECT_EQ(planes.p[4][x], 3) << "blank row: X is the tag's low bits";
    }
    EXPECT_EQ(planes.p[0][5], 0xAB) << "bytes that round a row up are not written";
}

TEST_F(Fixture, FourControlsChooseByTag)
{
    auto a = Make(kConfigs[0]);
    auto b = Make(kConfigs[1]);
    auto d = Make(kConfigs[2]);
    CMControl* c[4] = {a->c, b->c, d->c, b->c};
    // The attributes are written straight into the loaded blocks so that the tags below are known
    // exactly. This has to follow Make, because enabling would load the block again over them.
    a->c->lutBlock[2] = 0x00;
    b->c->lutBlock[2] = 0xC1;
    d->c->lutBlock[2] = 0xC3;
    // One colour under tags 0xC1, 0xC3 and 0x41 (no control has it), then a blank row.
    const uint32_t colour = 0x3060A0;
    // Without length bits, 0xC5 becomes 0xC1 and selects b, and 0xC7 becomes 0xC3 and selects d.
    // 0x51 becomes 0x41, which matches nothing, so its run of six uses a. In the second row 0xA2
    // carries the blank bit 0x20.
    std::vector<uint32_t> band = {
        colour | 0xC5u << 24, colour | 0xC7u << 24, colour | 0x51u << 24, 6, 0, 0, 0, 0,
        0xFFFFFF | 0xA2u << 24, 0, 0, 0, 0, 0, 0, 0,
    };
    Planes planes(16, 16);
    int flags[4];
    ASSERT_EQ(CMBlockTransformRGBXtoCMYKX64___(c[0], c[1], c[2], c[3], 2, 8, band.data(),
                                               planes.Get(), flags),
              0u);
    const uint32_t viaA = cmtest::RefConvert(*a->c, colour);
    const uint32_t viaB = cmtest::RefConvert(*b->c, colour);
    const uint32_t viaD = cmtest::RefConvert(*d->c, colour);
    // If two controls gave the same result for this colour, the plane checks could not tell which
    // of them had been used.
    ASSERT_TRUE(viaA != viaB && viaB != viaD && viaA != viaD);
    const uint32_t want[8] = {viaB, viaD, viaA, viaA, viaA, viaA, viaA, viaA};
    for (int x = 0; x < 8; ++x) {
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(planes.p[p][x], uint8_t(want[x] >> (8 * p))) << x << " plane " << p;
        }
    }
    // X keeps the low two bits of the pixel's tag: 0xC5 gives 1 and 0xC7 gives 3.
    EXPECT_EQ(planes.p[4][0], 1);
    EXPECT_EQ(planes.p[4][1], 3);
    EXPECT_EQ(planes.p[4][8], 0xC1) << "blank rows carry the second control's attribute";
    EXPECT_EQ(planes.p[0][8], 0);
}

TEST_F(Fixture, PseudoInvertsGreyIntoK)
{
    const int rows = 2, width = 5;  // rows of 8 bytes
    std::vector<uint8_t> grey(rows * 8);
    // Sixteen bytes in steps of 17 run from 0 to exactly 255, covering both ends of the range
    // without wrapping.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i * 17);
    Planes planes(rows * 8, rows * 8);
    int flags[4] = {1, 1, 1, 1};
    ASSERT_EQ(CMinteporatRGBXtoCMYKX_PSEUDO___(rows, width, grey.data(), planes.Get(), 1, flags),
              0u);
    // All sixteen bytes are checked although the width is 5, since this converter also inverts the
    // bytes that pad a row to eight. Grey 0 becomes K 255, and grey 255 becomes 0.
    for (size_t i = 0; i < grey.size(); ++i) {
        EXPECT_EQ(planes.p[3][i], 255 - grey[i]);
        EXPECT_EQ(planes.p[4][i], 1);
        EXPECT_EQ(planes.p[0][i], 0xAB) << "C, M, Y untouched";
    }
    EXPECT_EQ(flags[0], -1);
    EXPECT_EQ(flags[2], -1);
    EXPECT_EQ(flags[3], 0);
    EXPECT_TRUE(planes.GuardsIntact());
}

TEST_F(Fixture, BadArgumentsReturnBeforeOutput)
{
    auto control = Make(kConfigs[0]);
    uint32_t pixels[8] = {};
    Planes planes(8, 8);
    int flags[4] = {9, 9, 9, 9};
    // One null plane in the middle of the array must be enough for refusal, even though the other
    // four are usable.
    unsigned char* missing[5] = {planes.ptr[0], planes.ptr[1], nullptr, planes.ptr[3],
                                 planes.ptr[4]};
    using One = unsigned int (*)(CMControl*, int, int, unsigned int*, unsigned char**, int*);
    for (One fn : {One(CMinteporatRGBXtoCMYKX_C___), One(CMinteporatRGBXtoCMYKX___),
                   One(CMinteporatXRGBtoCMYKX___)}) {
        EXPECT_EQ(fn(nullptr, 1, 8, pixels, planes.Get(), flags), 3u);
        EXPECT_EQ(fn(control->c, 1, 8, pixels, missing, flags), 3u);
        EXPECT_EQ(fn(control->c, 1, 8, nullptr, planes.Get(), flags), 3u);
        EXPECT_EQ(fn(control->c, -1, 8, pixels, planes.Get(), flags), 3u);
        EXPECT_EQ(fn(control->c, 1, -8, pixels, planes.Get(), flags), 3u);
    }
    EXPECT_EQ(CMBlockTransformRGBXtoCMYKX64___(control->c, control->c, nullptr, control->c, 1, 8,
                                               pixels, planes.Get(), flags),
              3u);
    EXPECT_EQ(CMBlockTransformRGBXtoCMYKX64___(control->c, control->c, control->c, control->c, 1,
                                               8, pixels, missing, flags),
              3u);
    EXPECT_EQ(CMinteporatRGBXtoCMYKX_PSEUDO___(1, 8, nullptr, planes.Get(), 0, flags), 3u);
    // The refused calls must return before they reset the flags or clear a plane, so both still
    // hold what they held at the start.
    EXPECT_EQ(flags[0], 9) << "nothing written";
    EXPECT_EQ(planes.p[0][0], 0xAB);

    // A control never enabled holds no LUT block: conversion fails instead of reading it.
    Control fresh(table.Section(), table.sectionAt);
    // Status 2 says that the control has no usable LUT block, as distinct from 3 for bad
    // arguments.
    EXPECT_EQ(CMinteporatRGBXtoCMYKX_C___(fresh.c, 1, 8, pixels, planes.Get(), flags), 2u);
    // Intent 0xFF means keep the block already loaded. Here there is none, so enabling succeeds
    // and the conversion still reports 2.
    ASSERT_EQ(CMSetColorMatchIntent___(fresh.c, 0xFF), 0u);
    ASSERT_EQ(CMSettingEnable___(fresh.c), 0u) << "keeping no block is no failure";
    EXPECT_EQ(CMinteporatRGBXtoCMYKX___(fresh.c, 1, 8, pixels, planes.Get(), flags), 2u);
}

}  // namespace

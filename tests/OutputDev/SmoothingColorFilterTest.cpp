// The colour smoothing filter: segments by threshold and length, the averaging, the channels it
// leaves alone, the refusals (in their order, writing nothing) and the wrapper's codes.
#include "USmoothingColorFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

// One RGBX row whose red samples are given; green = red + 1, blue = red + 2, X = 0xC3 + index.
std::vector<unsigned char> rgbx_row(const std::vector<int>& red)
{
    // The channels differ by a constant, so a step between two pixels is the same in all three and
    // they split alike. Red values must stay at or below 253 to keep blue from wrapping. The X
    // byte changes from pixel to pixel, so a tag that was averaged or moved would show.
    std::vector<unsigned char> row;
    for (size_t i = 0; i < red.size(); ++i) {
        row.push_back(static_cast<unsigned char>(red[i]));
        row.push_back(static_cast<unsigned char>(red[i] + 1));
        row.push_back(static_cast<unsigned char>(red[i] + 2));
        row.push_back(static_cast<unsigned char>(0xC3 + i));
    }
    return row;
}

std::vector<int> channel(const std::vector<unsigned char>& data, size_t bpp, size_t j)
{
    // Takes byte j of each pixel by stepping bpp bytes through the whole buffer, which works for
    // rows without an offset or padding.
    std::vector<int> out;
    for (size_t i = j; i < data.size(); i += bpp) {
        out.push_back(data[i]);
    }
    return out;
}

std::vector<int> repeat(std::initializer_list<std::pair<int, int>> runs)
{
    // Each pair is a value followed by how often it occurs, so {105, 31} is thirty-one samples of
    // 105.
    std::vector<int> out;
    for (const auto& run : runs) {
        out.insert(out.end(), static_cast<size_t>(run.second), run.first);
    }
    return out;
}

std::vector<int> alternating(int a, int b, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(i % 2 == 0 ? a : b);
    }
    return out;
}

// Both vectors hold red samples and have the same length; the test derives the expected green from
// the red.
struct RowCase {
    const char* why;
    std::vector<int> in;
    std::vector<int> want;
};

const std::vector<RowCase>& row_cases()
{
    // A step is compared with a threshold that depends on the segment's length so far: 12 still
    // joins at length 1, and 2 already ends a segment at length 9. The change count decides in the
    // cases of six samples, where L/4 + 2 is 6/4 + 2 = 3 in whole numbers. {50, 52, 52, 52, 52,
    // 50, 90} has exactly 3 changes with the step to 90 and stays, whereas at the row end 3 are
    // enough. Shorter segments such as {100, 101, 101} average with a single change.
    static const std::vector<RowCase> cases = {
        {"a step larger than the threshold of length 4 ends the segment; 4 samples average",
         {100, 104, 100, 104, 200}, {102, 102, 102, 102, 200}},
        {"a segment that reaches 32 samples stays as it is", repeat({{100, 1}, {105, 31}}),
         repeat({{100, 1}, {105, 31}})},
        {"alternating 100/102: segments of 9, 9 and 2, all become 101", alternating(100, 102, 20),
         repeat({{101, 20}})},
        {"a step of 13 at length 1 is an edge: both lone samples stay", {100, 113}, {100, 113}},
        {"a step of 12 at length 1 joins the segment", {100, 112}, {106, 106}},
        {"the average rounds to nearest", {100, 101, 101}, {101, 101, 101}},
        {"six samples ended with exactly L/4 + 2 changes (the ending one counted) stay",
         {50, 52, 52, 52, 52, 50, 90}, {50, 52, 52, 52, 52, 50, 90}},
        {"six samples ended with more than L/4 + 2 changes average",
         {50, 52, 50, 52, 50, 52, 90}, {51, 51, 51, 51, 51, 51, 90}},
        {"at the row end L/4 + 2 changes already suffice", {50, 52, 50, 52, 52, 52},
         {51, 51, 51, 51, 51, 51}},
        {"at the row end fewer changes leave six samples alone", {50, 52, 52, 52, 52, 50},
         {50, 52, 52, 52, 52, 50}},
        {"a lone last sample after an edge stays", {10, 10, 10, 200}, {10, 10, 10, 200}},
    };
    return cases;
}

TEST(SmoothingColorFilter, RowsOfTheDefaultTable)
{
    for (const RowCase& c : row_cases()) {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> data = rgbx_row(c.in);
        // The filter runs in place below, so the tag bytes need a copy to be compared with.
        const std::vector<unsigned char> before = data;
        const unsigned int width = static_cast<unsigned int>(c.in.size());
        // The arguments are pitch, offset, width, rows, data type (0 for four bytes a pixel),
        // resolution, quality, threshold table, source, destination and a reserved value. Quality
        // 0 with a null table selects the built-in thresholds.
        ASSERT_EQ(SCF_SmoothingColorFilter(4 * width, 0, width, 1, 0, 600, 0, nullptr,
                                           data.data(), data.data(), 0),
                  0u);
        EXPECT_EQ(channel(data, 4, 0), c.want);
        // Green and blue are the red samples shifted: they split into the same segments.
        std::vector<int> green = c.want;
        // Adding 1 to all samples of a segment adds its length to the sum, so the rounded average
        // rises by exactly 1 as well.
        for (int& v : green) {
            v += 1;
        }
        EXPECT_EQ(channel(data, 4, 1), green);
        EXPECT_EQ(channel(data, 4, 3), channel(before, 4, 3)) << "the tag byte never changes";
    }
}

TEST(SmoothingColorFilter, EveryRowAndTheThreeByteLayout)
{
    // Two rows of 3-byte pixels with padding bytes after each row and a start offset: only the
    // pixels move, every row is smoothed on its own.
    const std::vector<int> first = {100, 104, 100, 104, 200};
    const std::vector<int> second = {7, 7, 9, 9, 9};
    const unsigned int width = 5;
    const unsigned int offset = 2;
    // 2 + 15 + 3 = 20 bytes a row. The trailing 3 bytes are as wide as a pixel, so a loop running
    // one pixel too far would alter the 0xEE filler.
    const unsigned int pitch = offset + 3 * width + 3;
    std::vector<unsigned char> data(2 * pitch, 0xEE);
    for (unsigned int i = 0; i < width; ++i) {
        for (unsigned int j = 0; j < 3; ++j) {
            data[offset + 3 * i + j] = static_cast<unsigned char>(first[i] + j);
            data[pitch + offset + 3 * i + j] = static_cast<unsigned char>(second[i] + j);
        }
    }
    // Data type 1 selects three bytes a pixel, and 300 is the lowest resolution accepted, as 299
    // is refused.
    ASSERT_EQ(SCF_SmoothingColorFilter(pitch, offset, width, 2, 1, 300, 0, nullptr, data.data(),
                                       data.data(), 0),
              0u);
    for (unsigned int i = 0; i < width; ++i) {
        // The first four samples sum to 408 and average to 102; the step to 200 is an edge and
        // leaves the last pixel alone. Had the rows been joined, that 200 would also have met the
        // 7 that starts the second row.
        EXPECT_EQ(data[offset + 3 * i], i < 4 ? 102 : 200) << i;
        EXPECT_EQ(data[offset + 3 * i + 2], i < 4 ? 104 : 202) << i;
        EXPECT_EQ(data[pitch + offset + 3 * i], 8) << i;   // 41 / 5 rounds to 8
    }
    // These are the start offset of the first row (0, 1), its padding (17 to 19) and the start
    // offset of the second row (20, 21).
    for (unsigned int k : {0u, 1u, pitch - 3, pitch - 2, pitch - 1, pitch, pitch + 1}) {
        EXPECT_EQ(data[k], 0xEE) << "byte " << k << " lies outside the pixels";
    }
}

TEST(SmoothingColorFilter, AverageIsRoundedDivisionForEveryLengthAndSum)
{
    // Lengths stop at 31 because a segment that reaches 32 samples is not averaged, and 255 *
    // length is the largest sum that byte samples can give.
    for (uint32_t length = 1; length < 32; ++length) {
        for (uint32_t sum = 0; sum <= 255 * length; ++sum) {
            // The table holds reciprocals scaled by 2 to the 19th, and 0x40000 is half of that,
            // which turns the truncating shift into rounding. The largest product, about 255 *
            // 2^19, fits in 32 bits. For 302 / 3 both sides give 101, the right one as (604 + 3) /
            // 6.
            const uint32_t got = (sum * F_RECIPROCAL_NUM_TABLE[length] + 0x40000u) >> 19;
            ASSERT_EQ(got, (2 * sum + length) / (2 * length)) << sum << " / " << length;
        }
    }
}

TEST(SmoothingColorFilter, CallersThresholdTable)
{
    // N = 1: one threshold for every length. With 0 every change is an edge: the staircase
    // that the default table turns into 11s stays as it is.
    const unsigned char strict[] = {1, 0};
    // Equal neighbours still join under threshold 0, but averaging a pair of equal samples changes
    // nothing. Under the default table the five samples form one segment, and 54 / 5 rounds to 11.
    std::vector<unsigned char> data = rgbx_row({10, 10, 11, 11, 12});
    ASSERT_EQ(SCF_SmoothingColorFilter(20, 0, 5, 1, 0, 600, -1, strict, data.data(), data.data(),
                                       0),
              0u);
    EXPECT_EQ(channel(data, 4, 0), (std::vector<int>{10, 10, 11, 11, 12}));

    // The first byte is the count. The step of 40 from 10 to 50 joins at length 1, so the 0 behind
    // the count does not govern that length. The three samples average to 70 / 3, rounded to 23,
    // and the step of 190 is an edge.
    const unsigned char loose[] = {2, 0, 50, 50};   // 50 from length 1 on
    data = rgbx_row({10, 50, 10, 200});
    // A caller's table goes with quality -1; quality 0 together with a table is refused with code
    // 8.
    ASSERT_EQ(SCF_SmoothingColorFilter(16, 0, 4, 1, 0, 600, -1, loose, data.data(), data.data(),
                                       0),
              0u);
    EXPECT_EQ(channel(data, 4, 0), (std::vector<int>{23, 23, 23, 200}));
}

TEST(SmoothingColorFilter, SeparateSourceIsCopiedFirst)
{
    std::vector<unsigned char> source = rgbx_row({100, 104, 100, 104, 200});
    std::vector<unsigned char> target(source.size(), 0);
    ASSERT_EQ(SCF_SmoothingColorFilter(20, 0, 5, 1, 0, 600, 0, nullptr, source.data(),
                                       target.data(), 0),
              0u);
    EXPECT_EQ(channel(target, 4, 0), (std::vector<int>{102, 102, 102, 102, 200}));
    EXPECT_EQ(channel(source, 4, 0), (std::vector<int>{100, 104, 100, 104, 200}));

    // A width of 1 only copies.
    std::vector<unsigned char> one = {1, 2, 3, 4};
    // A lone pixel has no neighbour to average with, yet the destination must still receive all
    // four bytes, the tag included.
    std::vector<unsigned char> copy(4, 0);
    ASSERT_EQ(SCF_SmoothingColorFilter(4, 0, 1, 1, 0, 600, 0, nullptr, one.data(), copy.data(), 0),
              0u);
    EXPECT_EQ(copy, one);
}

// The fields follow the filter's argument order. The three flags say whether a real pointer or
// null is passed, so the table of cases needs no buffers of its own.
struct RefusalCase {
    const char* why;
    unsigned int pitch, offset, width, rows, type, resolution;
    int quality;
    bool table, source, destination;
    uintptr_t reserved;
    unsigned int want;
};

// The base case is valid: four pixels of four bytes fill a pitch of 16. Most rows break a single
// rule, so the code names that rule. Two rows break more to fix the order of the checks: pitch 3
// with offset 4 is also too short for the pixels but gives 4, and resolution 100 with quality 5
// gives 9, not 7.
constexpr RefusalCase kRefusals[] = {
    {"data type 2", 16, 0, 4, 1, 2, 600, 0, false, true, true, 0, 2},
    {"pitch below the offset (checked before the row length)", 3, 4, 4, 1, 0, 600, 0, false,
     true, true, 0, 4},
    {"pitch too short for the pixels", 15, 0, 4, 1, 0, 600, 0, false, true, true, 0, 3},
    {"pitch too short for offset and pixels", 16, 1, 4, 1, 0, 600, 0, false, true, true, 0, 3},
    {"width 0", 16, 0, 0, 1, 0, 600, 0, false, true, true, 0, 5},
    {"no rows", 16, 0, 4, 0, 0, 600, 0, false, true, true, 0, 6},
    {"no source", 16, 0, 4, 1, 0, 600, 0, false, false, true, 0, 10},
    {"no destination", 16, 0, 4, 1, 0, 600, 0, false, true, false, 0, 11},
    {"reserved argument", 16, 0, 4, 1, 0, 600, 0, false, true, true, 1, 12},
    {"resolution 299", 16, 0, 4, 1, 0, 299, 0, false, true, true, 0, 9},
    {"quality -1 without a table", 16, 0, 4, 1, 0, 600, -1, false, true, true, 0, 8},
    {"quality 0 with a table", 16, 0, 4, 1, 0, 600, 0, true, true, true, 0, 8},
    {"quality 1", 16, 0, 4, 1, 0, 600, 1, false, true, true, 0, 7},
    {"the resolution is checked before the quality", 16, 0, 4, 1, 0, 100, 5, false, true, true,
     0, 9},
};

TEST(SmoothingColorFilter, RefusalsWriteNothing)
{
    // The table is valid in itself, so the refusal of quality 0 comes from the combination and not
    // from the table's content.
    const unsigned char table[] = {1, 0};
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> source = rgbx_row({100, 104, 100, 104});
        // The filler 0x55 differs from the source bytes, so even the initial copy into the
        // destination would be noticed.
        std::vector<unsigned char> target(source.size(), 0x55);
        EXPECT_EQ(SCF_SmoothingColorFilter(c.pitch, c.offset, c.width, c.rows, c.type,
                                           c.resolution, c.quality, c.table ? table : nullptr,
                                           c.source ? source.data() : nullptr,
                                           c.destination ? target.data() : nullptr, c.reserved),
                  c.want);
        EXPECT_EQ(target, std::vector<unsigned char>(source.size(), 0x55));
        EXPECT_EQ(source, rgbx_row({100, 104, 100, 104}));
    }
}

TEST(SmoothingColorFilter, ThresholdCountMustLieInOneToThirtyTwo)
{
    for (unsigned char count : {0, 33, 255}) {
        // With 256 bytes, even a count of 255 has all its thresholds behind it. The counts tried
        // are the values just outside the range and the largest a byte can hold.
        std::vector<unsigned char> table(256, 0);
        table[0] = count;
        std::vector<unsigned char> data = rgbx_row({100, 104});
        EXPECT_EQ(SCF_SmoothingColorFilter(8, 0, 2, 1, 0, 600, -1, table.data(), data.data(),
                                           data.data(), 0),
                  8u)
            << int(count);
    }
}

TEST(SmoothingColorFilter, WrapperSmoothsInPlaceAndMapsEveryRefusal)
{
    std::vector<unsigned char> band = rgbx_row({100, 104, 100, 104, 200});
    // The wrapper takes buffer, pitch, width, rows, resolution, the RGBX flag and quality, and
    // works on the one buffer. Success is 0, as in the filter itself.
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(band.data(), 20, 5, 1, 300, 1, 0), 0);
    EXPECT_EQ(channel(band, 4, 0), (std::vector<int>{102, 102, 102, 102, 200}));

    // isRGBX 0 reads 3 bytes a pixel.
    std::vector<unsigned char> rgb = {100, 0, 0, 104, 0, 0, 100, 0, 0};
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(rgb.data(), 9, 3, 1, 600, 0, 0), 0);
    // 100 + 104 + 100 = 304, and 304 / 3 rounds to 101.
    EXPECT_EQ(channel(rgb, 3, 0), (std::vector<int>{101, 101, 101}));

    std::vector<unsigned char> kept = rgbx_row({100, 104, 100, 104, 200});
    const std::vector<unsigned char> original = kept;
    // A null buffer has its own code, -108. Pitch 0, resolution 299 and quality 3 share -50, so a
    // caller cannot tell these apart from the result. The same buffer serves all the refusals, and
    // one comparison at the end shows that none of them wrote to it.
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(nullptr, 20, 5, 1, 600, 1, 0), -108);
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(kept.data(), 0, 5, 1, 600, 1, 0), -50);
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(kept.data(), 20, 5, 1, 299, 1, 0),
              -50);
    EXPECT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(kept.data(), 20, 5, 1, 600, 1, 3),
              -50);
    EXPECT_EQ(kept, original);
}

TEST(SmoothingColorFilter, RandomBandsKeepTheirTagsAndStayWithinEachRowsRange)
{
    // A fixed seed gives the same bands on each run, so a failure can be repeated.
    std::mt19937 random(20261227);
    for (int round = 0; round < 50; ++round) {
        // Widths from 1 to 70 cover the copy-only row as well as rows long enough for segments to
        // reach the limit of 32 samples.
        const unsigned int width = 1 + random() % 70;
        const unsigned int rows = 1 + random() % 4;
        std::vector<unsigned char> band(4 * width * rows);
        for (unsigned char& b : band) {
            b = static_cast<unsigned char>(120 + random() % 9);   // flat area with small noise
        }
        const std::vector<unsigned char> before = band;
        ASSERT_EQ(USmoothingColorFilter::DoSmoothingColorFilter(band.data(), 4 * width, width,
                                                                rows, 600, 1, 0),
                  0);
        // Rows have no padding here, so i % 4 == 3 finds the tag in all of them. A rounded average
        // cannot leave the range of its samples, so colours stay within 120 to 128; a sample mixed
        // in from outside the band could break that.
        for (size_t i = 0; i < band.size(); ++i) {
            if (i % 4 == 3) {
                ASSERT_EQ(band[i], before[i]);
            } else {
                ASSERT_GE(band[i], 120);
                ASSERT_LE(band[i], 128);
            }
        }
    }
}

}  // namespace

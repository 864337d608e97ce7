// Band output: run marks in the tag byte, the band callback and the three plane writers.
#include "CContinuity2Bit.h"
#include "CKVLPColorManager.h"
#include "DeviceRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using device_test::DeviceRig;

// Each word holds red in its low byte, then green, blue and the tag on top. 0x82 has none of the
// mark bits 0x3C set, so expected marks can simply be OR-ed onto it.
constexpr uint32_t kTag = 0x82;  // graphics
constexpr uint32_t kWhite = kTag << 24 | 0xFFFFFF;
constexpr uint32_t kRed = kTag << 24 | 0x0000FF;
constexpr uint32_t kBlue = kTag << 24 | 0xFF0000;

uint8_t x_of(uint32_t word)
{
    return static_cast<uint8_t>(word >> 24);
}

// Marks one row with the box covering all of it. The row is taken by value, so the shared test
// data stays unmarked.
std::vector<uint32_t> mark(std::vector<uint32_t> row)
{
    CContinuity2Bit marker;
    const int width = static_cast<int>(row.size());
    marker.CountContiLen(width, 1, row.data(), kTag, 0, 0, 0, width - 1);
    return row;
}

// Fixes the coding of the marks: a run below four puts its length times four into the tag of its
// first pixel, so three gives 0x0C, while a longer run sets 0x10 there and stores its length
// elsewhere.
TEST(RunMarks, ShortLongAndWhiteRuns)
{
    struct Case {
        std::vector<uint32_t> row;
        // The pixel after the start of a long run holds the length instead of a colour, so its top
        // byte is not a tag.
        std::vector<uint8_t> wantX;  // expected tag bytes, 0xFF for "not checked"
        const char* why;
    };
    const Case cases[] = {
        {{kWhite, kWhite, kWhite, kWhite, kWhite},
         {kTag | 0x20, kTag, kTag, kTag, kTag},
         "a white row: the blank mark on its first pixel, no counts"},
        {{kRed, kRed, kRed, kBlue},
         {kTag | 0x0C, kTag, kTag, kTag | 0x04},
         "a run of three, then one"},
        {{kRed, kRed, kRed, kRed, kBlue, kBlue},
         {kTag | 0x10, 0xFF, kTag, kTag, kTag | 0x08, kTag},
         "a run of four is long: its length over the next pixel"},
        {{kWhite, kWhite, kRed, kRed},
         {kTag | 0x08, kTag, kTag | 0x08, kTag},
         "white before the first ink is a run of its own"},
        {{kRed, kWhite, kWhite},
         {kTag | 0x04, kTag | 0x08, kTag},
         "white after ink is an ordinary run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint32_t> marked = mark(c.row);
        for (size_t i = 0; i < marked.size(); ++i) {
            if (c.wantX[i] != 0xFF) {
                EXPECT_EQ(x_of(marked[i]), c.wantX[i]) << i;
            }
        }
    }
    const std::vector<uint32_t> longRun = mark({kRed, kRed, kRed, kRed, kRed, kRed, kRed, kBlue});
    uint32_t stored = 0;
    // Byte 4 is the start of the second pixel; the length fills that whole 32-bit word.
    std::memcpy(&stored, reinterpret_cast<const uint8_t*>(longRun.data()) + 4, 4);
    EXPECT_EQ(stored, 7u);
}

// The marker must clear the 0x3C bits before it writes. If 0x0C were merely OR-ed onto 0x96, the
// leftover 0x10 would turn a run of three into a long one whose length is read from a red pixel.
TEST(RunMarks, AStrayTagBitCannotChangeARunLength)
{
    // A tag from the colour table with bits in the marks' place: 0x82 | 0x14.
    constexpr uint32_t kStray = 0x96;
    std::vector<uint32_t> row(5, kStray << 24 | 0x0000FF);
    row[3] = row[4] = kStray << 24 | 0xFF0000;
    CContinuity2Bit marker;
    marker.CountContiLen(5, 1, row.data(), kStray, 0, 0, 0, 4);
    EXPECT_EQ(x_of(row[0]), 0x82 | 0x0C) << "a run of three, whatever the tag held";
    EXPECT_EQ(x_of(row[3]), 0x82 | 0x08);
    // White is recognised together with the tag passed to the marker, so this row carries the
    // stray tag in both places.
    std::vector<uint32_t> white(3, kStray << 24 | 0xFFFFFF);
    marker.CountContiLen(3, 1, white.data(), kStray, 0, 0, 0, 2);
    EXPECT_EQ(x_of(white[0]), 0x82 | 0x20);
}

// The red run of row two continues in colour into row three. A marker that ignored row ends would
// store 8 at index 7 instead of 6 and leave index 12 unmarked.
TEST(RunMarks, EveryRowIsMarkedOnItsOwn)
{
    // Three rows of 6: white, red x6 (long), red red blue blue blue blue.
    std::vector<uint32_t> band = {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite,
                                  kRed,   kRed,   kRed,   kRed,   kRed,   kRed,
                                  kRed,   kRed,   kBlue,  kBlue,  kBlue,  kBlue};
    CContinuity2Bit marker;
    marker.CountContiLen(6, 3, band.data(), kTag, 0, 2, 0, 5);
    EXPECT_EQ(x_of(band[0]), kTag | 0x20);
    EXPECT_EQ(x_of(band[6]), kTag | 0x10);
    uint32_t stored = 0;
    std::memcpy(&stored, &band[7], 4);
    EXPECT_EQ(stored, 6u);
    EXPECT_EQ(x_of(band[12]), kTag | 0x08);
    EXPECT_EQ(x_of(band[14]), kTag | 0x10);
}

// The marks as plain per-pixel code, one pixel at a time, for the fast marker to agree with.
void reference_marks(int width, int lines, uint32_t* pixels, uint8_t tag, int top, int bottom,
                     int left, int right)
{
    // White means this colour with exactly this tag; white pixels with another tag count as ink.
    const uint32_t white = uint32_t(tag) << 24 | 0xFFFFFF;
    auto x_byte = [](uint32_t* p) { return reinterpret_cast<uint8_t*>(p) + 3; };
    auto blank = [](uint8_t* x) { *x = uint8_t((*x & ~0x3C) | 0x20); };
    // Takes the address of a tag byte, the fourth of its pixel, so x + 1 is where the next pixel
    // begins. A long length overwrites that pixel, which is only possible because the run has at
    // least four.
    auto write = [](uint8_t* x, int n) {
        const uint8_t t = uint8_t(*x & ~0x3C);
        if (n < 4) {
            *x = uint8_t(t | n * 4);
        } else {
            *x = uint8_t(t | 0x10);
            const uint32_t word = uint32_t(n);
            std::memcpy(x + 1, &word, 4);
        }
    };
    // The box may reach past the band or be inverted. Clamping handles the first; an inverted box
    // leaves every row blank through the test below.
    top = std::max(top, 0);
    bottom = std::min(bottom, lines - 1);
    left = std::max(left, 0);
    right = std::min(right, width - 1);
    for (int y = 0; y < lines; ++y) {
        uint32_t* row = pixels + y * width;
        // The row's pixels are not looked at here: outside the box it counts as blank whatever it
        // holds.
        if (y < top || y > bottom || left > right) {
            blank(x_byte(row));
            continue;
        }
        uint8_t* start = x_byte(row);
        // The colour is kept in a variable because marking changes the tag in the row, and a
        // marked word would no longer equal its neighbours.
        uint32_t value = row[0];
        // Pixels left of the box are counted into the first run unseen. With left 2 and two white
        // pixels from there, n reaches 4 before the first ink, and the run is written as long.
        int n = left;
        bool white_so_far = true;
        for (int x = left; x <= right; ++x) {
            // Holds until the first ink inside the box. Until then pixels extend the first run
            // even if row[0], outside the box, has another colour.
            white_so_far = white_so_far && row[x] == white;
            if (row[x] == value || white_so_far) {
                ++n;
            } else {
                write(start, n);
                start = x_byte(row + x);
                value = row[x];
                n = 1;
            }
        }
        // The part right of the box is taken as white: with width 10 and right 6, three pixels. It
        // joins the last run if that is white, otherwise it becomes a run of its own.
        if (width - right - 1 > 0) {
            if (value == white) {
                n += width - right - 1;
            } else {
                write(start, n);
                start = x_byte(row + right + 1);
                n = width - right - 1;
            }
        }
        // No ink was met in the box, so the pending run gets the blank mark in place of a length.
        if (white_so_far) {
            blank(start);
        } else {
            write(start, n);
        }
    }
}

// Compares three ways of marking the same band: the plain code above, the fast marker, and the
// same object called through its base class. The generator has a fixed seed, so a failing trial
// comes back on the next run.
TEST(RunMarks, FastMarkerAgreesWithPlainMarkingOverRandomBands)
{
    // Few colours and runs of every length, white rows, stray tags; boxes inside the band and
    // beyond it, and rows that begin with ink while the box starts further right.
    std::mt19937 random(1515);
    // White is listed twice to make it more frequent. 0x03FFFFFF is white with another tag and
    // kWhite ^ 1 is one bit off; neither may be taken for white.
    const uint32_t inks[] = {kWhite, kWhite, kRed, kBlue, kTag << 24, 0x03FFFFFFu, kWhite ^ 1};
    for (int trial = 0; trial < 400; ++trial) {
        const int width = 1 + int(random() % 70);
        const int lines = 1 + int(random() % 5);
        std::vector<uint32_t> band(size_t(width * lines));
        // Fills the band as one stretch without regard to rows, so many runs cross a row end and
        // must be split there.
        for (size_t i = 0; i < band.size();) {
            const uint32_t ink = inks[random() % 7];
            for (size_t n = 1 + random() % 20; n > 0 && i < band.size(); --n) {
                band[i++] = ink;
            }
        }
        if (trial % 5 == 0) {
            std::fill(band.begin(), band.begin() + width, kWhite);
        }
        int top = 0, bottom = lines - 1, left = 0, right = width - 1;
        if (trial % 2 == 1) {
            // Gives -1 to lines, one step outside the band on either side; top and bottom are
            // drawn separately and may come out inverted. The columns below work the same way.
            top = int(random() % (lines + 2)) - 1;
            bottom = int(random() % (lines + 2)) - 1;
            left = int(random() % (width + 2)) - 1;
            right = int(random() % (width + 2)) - 1;
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << " " << width << "x" << lines
                                        << " box " << top << "," << left << "," << bottom << ","
                                        << right);
        std::vector<uint32_t> want = band;
        reference_marks(width, lines, want.data(), kTag, top, bottom, left, right);
        std::vector<uint32_t> fast = band;
        CContinuity2Bit marker;
        marker.CountContiLen(width, lines, fast.data(), kTag, top, bottom, left, right);
        EXPECT_EQ(fast, want);
        std::vector<uint32_t> base = band;
        CContinuity2Bit other;
        CContinuity& generic = other;  // the base road, through the virtual writer
        generic.CountContiLen(width, lines, base.data(), kTag, top, bottom, left, right);
        EXPECT_EQ(base, want);
        if (HasFailure()) {
            break;
        }
    }
}

// The least a COutputDev needs to be created here. It is not the page device, so the callback has
// to tell the two apart.
class OtherDevice : public COutputDev {
public:
    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
};

// The context is the address of a cell that holds a device pointer, not the device itself. Three
// bad contexts are tried: a null pointer in the cell, a foreign device in it, and no cell at all.
TEST(BandCallback, AnEmptyCellOrAnotherDeviceWritesNothing)
{
    DeviceRig rig({});
    rig.device.SetColorOrder(0);
    rig.device.SetBandHeight(4);
    uint32_t band[4] = {kWhite, kWhite, kWhite, kWhite};
    // The order is top, left, bottom, right: one line of four pixels, which makes the 16 bytes
    // passed below.
    IMMDRect rect = {0, 0, 0, 3};
    auto deliver = [&](unsigned long context) {
        return CKQPPageS04OutputDev::ImmdImgDataut(0x500, 0, reinterpret_cast<uint8_t*>(band), 16,
                                                   context, &rect);
    };
    OtherDevice other;
    COutputDev* cells[] = {nullptr, &other};
    for (COutputDev*& cell : cells) {
        EXPECT_EQ(deliver(reinterpret_cast<unsigned long>(&cell)), 0u);
    }
    EXPECT_EQ(deliver(0), 0u);
    EXPECT_TRUE(rig.device.rasters.empty());
    EXPECT_EQ(rig.device.mBandFailure, 0) << "no failure is charged to a device not reached";
    // The same band through a cell that holds the page device is written.
    COutputDev* cell = &rig.device;
    // The answer is 0 here as well as for the refused calls, so only the recorded message shows
    // that the band arrived.
    EXPECT_EQ(deliver(reinterpret_cast<unsigned long>(&cell)), 0u);
    EXPECT_EQ(rig.device.rasters.size(), 1u);
}

// A page device with band height 4 and a red band of 8 x 4 pixels, delivered through the static
// callback as the library would do it. The constructor's order selects the writer: 0 for RGBX, 1
// for CMYKX, 2 for KX.
struct BandRig {
    explicit BandRig(int order) : rig({})
    {
        rig.device.SetColorOrder(order);
        rig.device.SetBandHeight(4);
        cell = &rig.device;
    }
    // A library page, so that the plane buffers get the page's band width.
    void OpenSheet() { rig.device.startPage(1, state.get()); }
    unsigned int Deliver(unsigned short kind, unsigned short number)
    {
        // 8 pixels x 4 lines; the library's second rectangle, the drawn area, covers it all.
        IMMDRect rect[2] = {{0, 0, 3, 7}, {0, 0, 3, 7}};
        return CKQPPageS04OutputDev::ImmdImgDataut(kind, number,
                                                   reinterpret_cast<uint8_t*>(band.data()),
                                                   static_cast<unsigned>(band.size() * 4),
                                                   reinterpret_cast<unsigned long>(&cell), rect);
    }
    DeviceRig rig;
    // Points into this object's own rig, and its address is the callback's context. A copied
    // BandRig would still deliver to the device of the first one.
    COutputDev* cell;
    std::unique_ptr<GfxState> state = device_test::MakeState(600);
    std::vector<uint32_t> band = std::vector<uint32_t>(32, kRed);
};

TEST(BandCallback, RGBXBandIsOneMessageOfTheWholeBand)
{
    BandRig b(0);
    EXPECT_EQ(b.Deliver(0x700, 3), 0u);
    ASSERT_EQ(b.rig.device.rasters.size(), 1u);
    const auto& m = b.rig.device.rasters[0];
    EXPECT_EQ(m.plane, -1);
    EXPECT_EQ(m.band, 3u);
    // Band number times band height: 3 * 4 = 12.
    EXPECT_EQ(m.firstLine, 12u);
    EXPECT_EQ(m.width, 8u);
    EXPECT_EQ(m.lines, 4u);
    // Counted in pixels, 8 * 4, although the band has 128 bytes.
    EXPECT_EQ(m.count, 32u);
    EXPECT_EQ(m.bytes[0], 0xFF);  // red
    EXPECT_EQ(m.bytes[3], kTag) << "no run marks in an RGBX band";
}

TEST(BandCallback, KXBandIsSentAsPlaneFourThenThree)
{
    BandRig b(2);
    EXPECT_EQ(b.Deliver(0x500, 1), 0u);
    ASSERT_EQ(b.rig.device.rasters.size(), 2u);
    EXPECT_EQ(b.rig.device.rasters[0].plane, 4);
    EXPECT_EQ(b.rig.device.rasters[1].plane, 3);
    EXPECT_EQ(b.rig.device.rasters[1].firstLine, 4u);
    // Both planes carry the same bytes; only the plane number differs.
    EXPECT_EQ(b.rig.device.rasters[0].bytes, b.rig.device.rasters[1].bytes);

    BandRig failing(2);
    // Plane 4 goes first, so its failure must keep plane 3 from being sent: one message is
    // recorded instead of two.
    failing.rig.device.failPlane = 4;
    EXPECT_EQ(failing.Deliver(0x500, 0), 0u) << "a failure stays with the band";
    EXPECT_EQ(failing.rig.device.rasters.size(), 1u) << "the first failing plane ends the band";
}

TEST(BandCallback, CMYKXBandFailsCleanlyWithoutAColourConversion)
{
    BandRig b(1);  // no plane buffers and, until it is bound, no converter
    // The callback answers 0 even though nothing could be converted, so the failure shows only in
    // the empty message list.
    EXPECT_EQ(b.Deliver(0x500, 0), 0u);
    EXPECT_TRUE(b.rig.device.rasters.empty());
    EXPECT_EQ(b.Deliver(0x500, 1), 0u) << "the next band is still taken";
}

// The filter works in place, so comparing the data with the untouched copy tells whether it ran.
// 300 dpi is itself still accepted. In both cases the band must be written without an error.
TEST(BandCallback, SmoothingRefusedBelow300DpiLeavesTheBandAsItIs)
{
    // Red alternating 100, 104 along each row: a flat area that the filter evens out.
    std::vector<uint8_t> band(8 * 4 * 4, 0);
    for (int i = 0; i < 32; ++i) {
        band[4 * i] = (i % 2 == 0) ? 100 : 104;
    }
    struct Case {
        int dpi;
        bool smoothed;
    };
    for (const Case c : {Case{300, true}, Case{200, false}}) {
        SCOPED_TRACE(c.dpi);
        DeviceRig rig({{"SmoothingColorFilter", 1},
                       {"InputResolutionH", c.dpi},
                       {"InputResolutionV", c.dpi}});
        rig.device.SetColorOrder(0);
        rig.device.SetBandHeight(4);
        std::vector<uint8_t> data = band;
        IMMDRect rect = {0, 0, 3, 7};
        EXPECT_EQ(rig.device.WriteRasterData(0x500, 0, data.data(), 128, &rect), 0);
        EXPECT_EQ(data != band, c.smoothed);
        if (c.smoothed) {
            // The mean of 100 and 104.
            EXPECT_EQ(data[0], 102) << "the stretch's average";
        }
        ASSERT_EQ(rig.device.rasters.size(), 1u) << "the band goes on either way";
        // A null band is refused with the same code at either resolution.
        EXPECT_EQ(rig.device.DoSmoothingColorFilter(nullptr, &rect), -108);
    }
}

// A converter that writes magenta = red and yellow 0x40, no cyan or black, and the X plane from
// the tag byte with its run bits; it records which converter and control the band took.
class FakeColourManager : public CKVLPColorManager {
public:
    std::vector<std::string> calls;
    // Any value but 0 makes Convert return it before it touches planes or flags.
    OSStatus answer = 0;

    OSStatus GetAttributeX(unsigned int index, unsigned char* attribute) override
    {
        // None of these tags uses the mark bits 0x3C, and their low two bits, 0, 2, 1 and 3, are
        // all different. The index must stay below 4.
        static constexpr unsigned char kTags[4] = {0x00, 0x82, 0xC1, 0xC3};
        *attribute = kTags[index];
        return 0;
    }
    OSStatus InterpolateRGBXtoCMYKX_C(unsigned int index, unsigned int rows, unsigned int width,
                                      unsigned char* data, unsigned char** planes,
                                      int* flags) override
    {
        calls.push_back("control " + std::to_string(index) + " width " + std::to_string(width));
        return Convert(rows, width, data, planes, flags);
    }
    OSStatus BlockTransformRGBXtoCMYKX64(unsigned int rows, unsigned int width, unsigned char* data,
                                         unsigned char** planes, int* flags) override
    {
        calls.push_back("block width " + std::to_string(width));
        return Convert(rows, width, data, planes, flags);
    }

private:
    OSStatus Convert(unsigned int rows, unsigned int width, unsigned char* data,
                     unsigned char** planes, int* flags)
    {
        if (answer != 0) {
            return answer;
        }
        // -1 says that a plane is empty. Cyan and black keep it here, which is what lets the test
        // expect those planes without data.
        for (int i = 0; i < 4; ++i) {
            flags[i] = -1;
        }
        // Colour planes have rows rounded up to eight bytes, the X plane has rows of exactly width
        // bytes. A width of 12 would give 16 and 12.
        const unsigned int pitch = (width + 7) / 8 * 8;
        for (unsigned int y = 0; y < rows; ++y) {
            for (unsigned int x = 0; x < width; ++x) {
                const uint8_t* p = data + (y * width + x) * 4;
                planes[1][y * pitch + x] = p[0];
                planes[2][y * pitch + x] = 0x40;
                planes[4][y * width + x] = p[3];
                // The flags of Y, M, C and K, in this order.
                flags[1] = p[0] != 0 ? 0 : flags[1];
                flags[0] = 0;
            }
        }
        return 0;
    }
};

// Follows one band from the chosen converter to the five messages, then a band of another kind,
// then a failed conversion. The sheet must be open and the working buffers made before the first
// band, since the converter writes into those planes.
TEST(BandCallback, CMYKXBandSendsItsPlanesAndEmptyOnesWithoutData)
{
    BandRig b(1);
    FakeColourManager colours;
    b.rig.device.colourManager = &colours;
    b.OpenSheet();
    ASSERT_EQ(b.rig.device.InitializeWorkingBuffer(), 0);  // a colour sheet: five planes
    b.rig.device.SetColorOrder(1);
    EXPECT_EQ(b.Deliver(0x700, 2), 0u);
    // Kind 0x700 takes the interpolating converter with control 1; kind 0x500 further down takes
    // the block converter.
    EXPECT_EQ(colours.calls, std::vector<std::string>{"control 1 width 8"});
    const auto& r = b.rig.device.rasters;
    ASSERT_EQ(r.size(), 5u);
    std::vector<int32_t> planes;
    for (const auto& m : r) {
        planes.push_back(m.plane);
        EXPECT_EQ(m.firstLine, 8u);
        EXPECT_EQ(m.width, 8u);
        EXPECT_EQ(m.lines, 4u);
    }
    // X goes first, then yellow, magenta, cyan and black. The indexes into r below follow this
    // order, not the plane numbers.
    EXPECT_EQ(planes, (std::vector<int32_t>{4, 2, 1, 0, 3}));
    // X: the run bits are gone, the 2-bit tag stays (0x82 & 3).
    EXPECT_TRUE(r[0].hasData);
    EXPECT_EQ(r[0].bytes[0], 2);
    EXPECT_EQ(r[0].bytes[31], 2);
    EXPECT_TRUE(r[1].hasData);
    EXPECT_EQ(r[1].bytes[0], 0x40);
    EXPECT_EQ(r[2].bytes[0], 0xFF) << "magenta from red";
    EXPECT_FALSE(r[3].hasData) << "no cyan: the plane goes without data";
    EXPECT_EQ(r[3].count, 0u);
    EXPECT_FALSE(r[4].hasData);

    b.rig.device.rasters.clear();
    colours.calls.clear();
    EXPECT_EQ(b.Deliver(0x500, 0), 0u);
    EXPECT_EQ(colours.calls, std::vector<std::string>{"block width 8"}) << "a mixed band";
    b.rig.device.rasters.clear();
    // The converter now fails, yet the callback still answers 0; the proof is that no plane goes
    // out.
    colours.answer = 3;
    EXPECT_EQ(b.Deliver(0x800, 1), 0u);
    EXPECT_TRUE(b.rig.device.rasters.empty()) << "a failed conversion sends nothing";
}

// Converts by the run marks as the colour manager's converters do: a blank row is zero with
// X = tag & 3, other rows run by run from each run's first pixel. Wrong marks show in the planes.
class RunWalkingColourManager : public CKVLPColorManager {
public:
    OSStatus GetAttributeX(unsigned int index, unsigned char* attribute) override
    {
        static constexpr unsigned char kTags[4] = {0x00, 0x82, 0xC1, 0xC3};
        *attribute = kTags[index];
        return 0;
    }
    OSStatus InterpolateRGBXtoCMYKX_C(unsigned int, unsigned int rows, unsigned int width,
                                      unsigned char* data, unsigned char** planes,
                                      int* flags) override
    {
        return Convert(rows, width, width, data, planes, flags);
    }
    OSStatus BlockTransformRGBXtoCMYKX64(unsigned int rows, unsigned int width, unsigned char* data,
                                         unsigned char** planes, int* flags) override
    {
        return Convert(rows, width, (width + 7) / 8 * 8, data, planes, flags);
    }

    // Static, so that the test can also convert a whole band by itself and compare. The X plane
    // has its own row length because the two converters above lay it out differently; for widths
    // that are multiples of eight they agree.
    static OSStatus Convert(unsigned int rows, unsigned int width, unsigned int xPitch,
                            unsigned char* data, unsigned char** planes, int* flags)
    {
        for (int i = 0; i < 4; ++i) {
            flags[i] = -1;
        }
        const unsigned int pitch = (width + 7) / 8 * 8;
        const auto* words = reinterpret_cast<const uint32_t*>(data);
        for (unsigned int y = 0; y < rows; ++y) {
            const uint32_t* row = words + size_t(y) * width;
            // Writes one pixel into all five planes. The colours are the word's red, green and
            // blue bytes and red xor green, so kRed gives FF, 00, 00, FF and an error in any plane
            // can be seen.
            auto put = [&](unsigned int x, uint32_t word) {
                const uint8_t c[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                      uint8_t((word ^ (word >> 8)) & 0xFF)};
                for (int i = 0; i < 4; ++i) {
                    planes[i][y * pitch + x] = c[i];
                    // Maps a plane to its flag: planes run C, M, Y, K while flags run Y, M, C, K.
                    static constexpr int kFlag[4] = {2, 1, 0, 3};
                    flags[kFlag[i]] = c[i] != 0 ? 0 : flags[kFlag[i]];
                }
                planes[4][y * xPitch + x] = uint8_t((word >> 24) & 3);
            };
            // Only the first pixel is asked. A row wrongly marked blank loses its ink here, and a
            // blank row without the mark is converted as white ink.
            if ((row[0] >> 24) & 0x20) {
                for (unsigned int x = 0; x < width; ++x) {
                    put(x, 0);
                    // put(x, 0) has just cleared the X byte as well, so the row's tag is written
                    // after it.
                    planes[4][y * xPitch + x] = uint8_t((row[0] >> 24) & 3);
                }
                continue;
            }
            for (unsigned int x = 0; x < width;) {
                const uint8_t mark = uint8_t(row[x] >> 24);
                // A long run has its length in the next word; a short one in bits 2 and 3 of the
                // tag: 0x8E >> 2 is 0x23, and & 3 gives 3.
                unsigned int n = (mark & 0x10) ? (x + 1 < width ? row[x + 1] : 1) : (mark >> 2) & 3;
                // At least one pixel, so that an unmarked pixel cannot stall the loop, and at most
                // the rest of the row, so that a bad length cannot write past it.
                n = std::clamp(n, 1u, width - x);
                for (unsigned int i = 0; i < n; ++i) {
                    // The colour comes from the run's first pixel throughout, because the second
                    // may hold the length.
                    put(x + i, row[x] & 0xC3FFFFFF);
                }
                x += n;
            }
        }
        return 0;
    }
};

TEST(BandCallback, DrawnAreaGivesThePlanesOfTheWholeBand)
{
    // Ink inside a drawn area that the library may report larger than the ink, on the
    // marker's white or (a grey page's tags) on another background, which must not be trusted.
    // Both roads (strips handed over row by row, with and without the drawn area) send what
    // the whole band marked and converted at once gives.
    std::mt19937 random(3707);
    const uint32_t inks[] = {kRed, kBlue, 0xC1000000u, 0x00FFFFFFu, 0xC3123456u, kWhite};
    for (int trial = 0; trial < 300; ++trial) {
        const int width = 8 * (1 + int(random() % 6));
        const int lines = 1 + int(random() % 40);
        // This background is white with tag 0x02, not the marker's 0x82, so it is converted as
        // ink. A device that skipped everything outside the drawn area would send zeros there.
        const uint32_t background = trial % 7 == 3 ? 0x02FFFFFFu : kWhite;
        std::vector<uint32_t> band(size_t(width) * lines, background);
        // The drawn area starts inverted, which means empty, and grows with each box of ink. The
        // width is at least 8, so a trial without ink keeps left greater than right.
        IMMDRect rects[2] = {{0, 0, int16_t(lines - 1), int16_t(width - 1)},
                             {int16_t(lines - 1), int16_t(width - 1), 0, 0}};
        IMMDRect& area = rects[1];
        for (int n = int(random() % 4); n > 0; --n) {
            const int t = int(random() % lines), l = int(random() % width);
            const int b = std::min(lines - 1, t + int(random() % 20));
            const int r = std::min(width - 1, l + int(random() % 30));
            const uint32_t ink = inks[random() % 6];
            for (int y = t; y <= b; ++y) {
                for (int x = l; x <= r; ++x) {
                    // About one pixel in nine turns blue, which breaks the runs and mixes short
                    // with long ones.
                    band[size_t(y) * width + x] = random() % 9 == 0 ? kBlue : ink;
                }
            }
            area.top = int16_t(std::min<int>(area.top, t));
            area.left = int16_t(std::min<int>(area.left, l));
            area.bottom = int16_t(std::max<int>(area.bottom, b));
            area.right = int16_t(std::max<int>(area.right, r));
        }
        if (random() % 3 == 0) {  // an area wider than the ink, or one reaching past the band
            area.top = int16_t(std::max(0, area.top - int(random() % 3)) - (trial % 11 == 0));
            area.right = int16_t(area.right + int(random() % 3));
        }
        // Alternates the kinds so that both converter entries are used.
        const unsigned short kind = trial % 2 == 0 ? 0x700 : 0x500;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " " << width << "x" << lines
                                        << " area " << area.top << "," << area.left << ","
                                        << area.bottom << "," << area.right);
        std::vector<device_test::RasterMessage> sent[2];
        // Each road gets a new rig and a new copy of the band, so marks or planes left by the
        // first cannot help the second.
        for (int given = 0; given < 2; ++given) {
            BandRig b(1);
            RunWalkingColourManager colours;
            b.rig.device.colourManager = &colours;
            b.rig.device.keepAllBytes = true;
            b.rig.device.SetBandHeight(lines);
            b.OpenSheet();
            ASSERT_EQ(b.rig.device.InitializeWorkingBuffer(), 0);
            b.rig.device.SetColorOrder(1);
            b.rig.device.SetDrawnAreaGiven(given == 1);
            std::vector<uint32_t> copy = band;
            EXPECT_EQ(b.rig.device.WriteRasterData(kind, 0, reinterpret_cast<uint8_t*>(copy.data()),
                                                   unsigned(copy.size() * 4), rects),
                      0);
            sent[given] = b.rig.device.rasters;
        }
        // The plain road: the whole band marked, converted and its tags masked.
        std::vector<uint32_t> whole = band;
        // Marks with a box over the whole band, so the result does not depend on the reported
        // area.
        CContinuity2Bit marker;
        marker.CountContiLen(width, lines, whole.data(), kTag, 0, lines - 1, 0, width - 1);
        const size_t pitch = size_t(width + 7) / 8 * 8;
        std::vector<uint8_t> planes[5];
        unsigned char* pointers[5];
        for (int i = 0; i < 5; ++i) {
            planes[i].assign((i == 4 ? size_t(width) : pitch) * lines, 0);
            pointers[i] = planes[i].data();
        }
        int flags[4] = {};
        RunWalkingColourManager::Convert(unsigned(lines), unsigned(width), unsigned(width),
                                         reinterpret_cast<uint8_t*>(whole.data()), pointers,
                                         flags);
        // Pairs of plane and flag index in sending order. X has no flag, hence -1, and must always
        // come with data.
        static constexpr int kOrder[5][2] = {{4, -1}, {2, 0}, {1, 1}, {0, 2}, {3, 3}};
        ASSERT_EQ(sent[1].size(), 5u);
        for (int i = 0; i < 5; ++i) {
            const auto& m = sent[1][i];
            EXPECT_EQ(m.plane, kOrder[i][0]);
            const bool empty = kOrder[i][1] >= 0 && flags[kOrder[i][1]] == -1;
            EXPECT_EQ(m.hasData, !empty) << "plane " << m.plane;
            // Widths here are multiples of eight, so the plane rows have no padding and this many
            // bytes cover the whole plane.
            const size_t bytes = size_t(width) * lines;  // the count the device sends
            if (!empty) {
                EXPECT_EQ(m.bytes, std::vector<uint8_t>(planes[m.plane].begin(),
                                                        planes[m.plane].begin() + bytes))
                    << "plane " << m.plane;
            }
        }
        // Only the road with the drawn area was held against the plain conversion; equality here
        // carries that over to the other.
        ASSERT_EQ(sent[0].size(), sent[1].size());
        for (size_t i = 0; i < sent[0].size(); ++i) {
            EXPECT_EQ(sent[0][i].hasData, sent[1][i].hasData) << "plane " << sent[0][i].plane;
            EXPECT_EQ(sent[0][i].bytes, sent[1][i].bytes) << "plane " << sent[0][i].plane;
        }
        if (HasFailure()) {
            break;
        }
    }
}

TEST(BandCallback, CMYKXBandLargerThanThePlanesIsRefused)
{
    BandRig b(1);
    FakeColourManager colours;
    b.rig.device.colourManager = &colours;
    b.rig.immd.rowBytes = 16;  // planes for a band 8 pixels wide at most
    b.OpenSheet();
    ASSERT_EQ(b.rig.device.InitializeWorkingBuffer(), 0);
    // 64 pixels by 4 lines, 1024 bytes, eight times as wide as the planes allow. The refusal must
    // come before the converter is called, as it would write past them.
    std::vector<uint32_t> wide(64 * 4, kRed);
    IMMDRect rect = {0, 0, 3, 63};
    // Called on the device directly, because the callback answers 0 for a failed band too and
    // would hide the code.
    EXPECT_EQ(b.rig.device.WriteRasterData(0x700, 0, reinterpret_cast<uint8_t*>(wide.data()),
                                           1024, &rect),
              -50);
    EXPECT_TRUE(colours.calls.empty());
    EXPECT_TRUE(b.rig.device.rasters.empty());
}

TEST(BandCallback, UnknownColourOrderIsRefused)
{
    BandRig b(7);
    IMMDRect rect = {0, 0, 3, 7};
    EXPECT_EQ(b.rig.device.WriteRasterData(0x500, 0, reinterpret_cast<uint8_t*>(b.band.data()),
                                           128, &rect),
              -50);
    // The order is still unknown here, yet the answer is -108 and not -50: missing data is noticed
    // before the order is looked at.
    EXPECT_EQ(b.rig.device.WriteRasterData(0x500, 0, nullptr, 0, &rect), -108);
    EXPECT_TRUE(b.rig.device.rasters.empty());
}

}  // namespace

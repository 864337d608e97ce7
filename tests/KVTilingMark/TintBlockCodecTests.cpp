// The row codec against its bit strings and in round trips, the predictive decoder on streams
// written bit by bit, and the container reader on containers built here, broken ones included.
#include "ContainerWriter.h"
#include "TMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tm_test;

namespace {

// The stream's bits in stream order: bytes in order, each from its least significant bit.
std::string Bits(const std::vector<uint8_t>& bytes, size_t count)
{
    // A byte 0x1D reads as "10111000". The caller makes sure that count is not more than 8 times
    // the number of bytes.
    std::string s;
    for (size_t k = 0; k < count; ++k) {
        s += ((bytes[k / 8] >> (k % 8)) & 1) ? '1' : '0';
    }
    return s;
}

// Writes bit strings and n-bit numbers (least significant bit first).
struct BitStream {
    // Code, Number and Align return the stream itself so that calls can be chained on a temporary.
    // The result has to be copied within the same expression, as the case tables and the uses of
    // .bytes do.
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    BitStream& Code(const char* s)
    {
        for (; *s; ++s) Bit(*s == '1');
        return *this;
    }
    BitStream& Number(uint32_t v, int n)
    {
        // Number(10, 4) appends 0101.
        for (int k = 0; k < n; ++k) Bit((v >> k) & 1);
        return *this;
    }
    BitStream& Align()
    {
        // Rounds up to a byte boundary: 11 becomes 16, and 16 stays. The skipped bits read as 0
        // because bytes are added as 0.
        bits = (bits + 7) / 8 * 8;
        return *this;
    }
    void Bit(bool b)
    {
        // Align goes no further than the end of the last byte, so one new byte is always enough
        // here.
        if (bits / 8 >= bytes.size()) bytes.push_back(0);
        if (b) bytes[bits / 8] |= uint8_t(1 << (bits % 8));
        ++bits;
    }
};

// Width is in bytes, while the codec takes the row length in bits, hence the factor 8. A refusal
// gives an empty vector.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& rows, uint32_t width, uint32_t count,
                              int32_t* status = nullptr)
{
    // The compressor refuses a destination that lacks room for a row's worst case. The extra 64
    // bytes matter for tiny pictures, where twice the input would be only a few bytes.
    std::vector<uint8_t> out(rows.size() * 2 + 64);
    uint32_t produced = 0;
    const int32_t s = p4_rep3_compress(rows.data(), width * 8, count, out.data(),
                                       uint32_t(out.size()), &produced);
    if (status) *status = s;
    out.resize(s == 0 ? produced : 0);
    return out;
}

// The output starts as 0xEE, so bytes the decoder leaves alone show up in a comparison. The return
// value must be the full size even for a stream that ends early, since the rows it does not reach
// are zero filled and counted.
std::vector<uint8_t> Decompress(const std::vector<uint8_t>& stream, uint32_t width, uint32_t rows)
{
    std::vector<uint8_t> out(size_t(width) * rows, 0xEE), row(width);
    EXPECT_EQ(decompress5(stream.data(), uint32_t(stream.size()), width * 8, rows, out.data(),
                          uint32_t(out.size()), row.data()),
              width * rows);
    return out;
}

}  // namespace

// The row count is taken as rows.size() / width, so rows must hold whole rows.
struct RowCodeCase {
    std::vector<uint8_t> rows;
    uint32_t width;
    const char* bits;  // the stream's first bits
    const char* why;
};

TEST(RowCodec, CompressorBitStrings)
{
    // The strings are split by code: 00 and 4 bits is a cached literal, 01 and 8 bits a new one,
    // 10 a run from the row above, 110 from the left, 1110 from two back and 1111 from three back.
    // Numbers run from the least significant bit, so 200 is 00010011. The first row has zeros
    // above it, and small values such as 7 are cached from the start under their own number.
    const RowCodeCase cases[] = {
        {std::vector<uint8_t>(10, 0), 10, "1011100000000",
         "zero row: run above to the row end, chunked with the single chunk 0"},
        {{7, 7, 7}, 3, "001110" "110" "10", "cached literal 7, then a left run of 2"},
        {{200, 1, 2, 7, 0, 9}, 3,
         "01" "00010011" "00" "1000" "00" "0100"   // 200 new (slot 0), 1 and 2 cached
         "00" "1110" "01" "00000000" "00" "1001",  // 7 cached, 0 evicted: new, 9 cached
         "a value above 15 takes slot 0, so a later 0 is new"},
        {{5, 6, 5, 6, 5}, 5, "00" "1010" "00" "0110" "1110" "1100",
         "period-2 run of 3"},
        {{5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6, 7}, 12,
         "00" "1010" "00" "0110" "00" "1110" "1111" "1110" "0000000",
         "period-3 run of 9 to the row end"},
        {[] { std::vector<uint8_t> v(300, 9); v.push_back(1); return v; }(), 301,
         "00" "1001" "110" "1110" "1111111" "1111111" "1011010" "00" "1000",
         "left run of 299: chunks 127 + 127 + 45"},
    };
    for (const RowCodeCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint8_t> out = Compress(c.rows, c.width, uint32_t(c.rows.size() / c.width));
        const size_t n = std::strlen(c.bits);
        ASSERT_GE(out.size() * 8, n);
        // The stream length is a whole number of 16-bit units: the 13 bits of the zero row need at
        // least 2 bytes.
        EXPECT_EQ(out.size() % 2, 0u);
        // Only the listed bits are compared; what follows them is left to the round trip below.
        EXPECT_EQ(Bits(out, n), c.bits);
        EXPECT_EQ(Decompress(out, c.width, uint32_t(c.rows.size() / c.width)), c.rows);
    }
}

TEST(RowCodec, RoundTripsStructuredRows)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const uint32_t width = std::uniform_int_distribution<uint32_t>(1, 400)(rng);
        const uint32_t rows = std::uniform_int_distribution<uint32_t>(1, 12)(rng);
        std::vector<uint8_t> data(size_t(width) * rows);
        // Values up to 20 lie on both sides of 15, the last number a literal can be cached under
        // at the start.
        std::uniform_int_distribution<int> pick(0, 9), value(0, 255), small(0, 20);
        for (size_t k = 0; k < data.size(); ++k) {
            const int p = pick(rng);
            // A choice that has nothing to copy falls through to the next one. In the first row,
            // picks 0 to 2 therefore copy the left neighbour, and at k = 0 picks 0 to 7 all give a
            // small value.
            if (p < 3 && k >= width) data[k] = data[k - width];   // like the row above
            else if (p < 5 && k >= 1) data[k] = data[k - 1];
            else if (p < 6 && k >= 3) data[k] = data[k - 3];
            else if (p < 8) data[k] = uint8_t(small(rng));
            else data[k] = uint8_t(value(rng));
        }
        SCOPED_TRACE(round);
        ASSERT_EQ(Decompress(Compress(data, width, rows), width, rows), data);
    }
}

TEST(RowCodec, RefusalsAndTruncatedStreams)
{
    std::vector<uint8_t> rows(64, 0x5A), out(8);
    // A marker that a refused call has to leave as it is.
    uint32_t produced = 1234;
    // Under 8 bits a row, and a destination without room for the worst case of a row.
    EXPECT_EQ(p4_rep3_compress(rows.data(), 7, 1, out.data(), 8, &produced), 1);
    EXPECT_EQ(p4_rep3_compress(rows.data(), 64 * 8, 1, out.data(), 8, &produced), 1);
    EXPECT_EQ(produced, 1234u);

    // A stream that ends inside row 2 of 4: the rest of that row and every later row are 0.
    std::vector<uint8_t> data;
    // 37 is odd, so the 64 values are all different modulo 256 and offer no runs. None of them is
    // 0, so a 0 in the output cannot be data.
    for (int k = 0; k < 4 * 16; ++k) data.push_back(uint8_t(k * 37 + 11));
    std::vector<uint8_t> stream = Compress(data, 16, 4);
    // Nearly every value costs 10 bits, about 78 bytes in all. A third, 26 bytes, holds some 21
    // values: past the 16 of the first row and short of the 32 that end the second.
    stream.resize(stream.size() / 3);
    std::vector<uint8_t> got = Decompress(stream, 16, 4);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, got.begin()));
    // Row 1 is already checked, so the search starts at 16 and stops at the first byte that
    // differs from the input; from there on everything must be 0.
    size_t firstZero = 16;
    while (firstZero < got.size() && got[firstZero] == data[firstZero]) ++firstZero;
    EXPECT_LT(firstZero, size_t(32));
    EXPECT_TRUE(std::all_of(got.begin() + long(firstZero), got.end(), [](uint8_t v) { return v == 0; }));

    // The destination bounds the rows written.
    std::vector<uint8_t> small(20), row(16);
    // 20 bytes hold one whole row of 16. The second row would need 32, so it is not begun and the
    // answer is 16.
    EXPECT_EQ(decompress5(stream.data(), uint32_t(stream.size()), 128, 4, small.data(), 20,
                          row.data()),
              16u);
}

// width and height are in pixels, and want holds the decoded bytes with the channels of a pixel
// side by side.
struct PredictiveCase {
    const char* why;
    BitStream stream;
    uint32_t width, height, bytesPerPixel;
    std::vector<uint8_t> want;  // empty: -1
};

TEST(PredictiveCodec, DecodesHandWrittenStreams)
{
    // 255 zeros and 45 fives fill the 300 pixels, so a run that is one too long or too short moves
    // the step and fails the comparison.
    std::vector<uint8_t> ramp(300, 0);
    for (size_t k = 255; k < 300; ++k) ramp[k] = 5;
    // Literals are differences from a prediction, and the number bits also carry the sign: 2 in
    // two bits adds 2, turning 10 into 12, while 0 in two bits takes away 3, turning 12 into 9 in
    // the three-channel case.
    const PredictiveCase cases[] = {
        {"literal sequence, end code, then a run of last",
         BitStream().Code("11110").Code("110").Number(10, 4).Code("01").Number(2, 2)
             .Code("101").Code("1111111").Code("101"),
         4, 1, 1, {10, 12, 12, 12}},
        {"a run length of 255 followed by the code for 128 is exactly 255",
         BitStream().Code("0").Code("111110").Number(127, 7).Code("1111110")
             .Code("1110").Code("100").Number(5, 3).Code("1111110"),
         300, 1, 1, {}},
        {"three channels: each channel row byte aligned, later rows predicted from above",
         BitStream().Code("1110").Code("110").Number(10, 4).Align()
             .Code("1110").Code("110").Number(11, 4).Align()
             .Code("1110").Code("110").Number(12, 4).Align()
             .Code("10").Code("100").Number(7, 3).Align()
             .Code("10").Code("100").Number(7, 3).Align()
             .Code("10").Code("01").Number(0, 2).Align(),
         1, 2, 3, {10, 11, 12, 17, 18, 9}},
        {"a run past the row end", BitStream().Code("0").Code("01").Number(3, 2), 4, 1, 1, {}},
        {"the end code outside a literal sequence", BitStream().Code("1110").Code("1111111"),
         4, 1, 1, {}},
        {"a stream that ends early", BitStream().Code("11110").Code("110"), 4, 1, 1, {}},
    };
    for (const PredictiveCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> want = c.want;
        // The ramp case leaves want empty in the table and is recognised by its width, so no other
        // case may be 300 wide; otherwise an empty want means failure.
        if (c.width == 300) want = ramp;
        // Both buffers are sized from the channel count: a row buffer needs width times channels
        // bytes.
        const uint32_t channels = c.bytesPerPixel == 3 ? 3 : 1;
        std::vector<uint8_t> out(c.width * channels * c.height), row(c.width * channels);
        const int32_t n = decompress30(c.stream.bytes.data(), uint32_t(c.stream.bytes.size()),
                                       c.width, c.height, out.data(), uint32_t(out.size()),
                                       row.data(), uint32_t(row.size()), c.bytesPerPixel);
        if (want.empty()) {
            // After a failure only the return value is checked; the output bytes may hold
            // anything.
            EXPECT_EQ(n, -1);
        } else {
            EXPECT_EQ(n, int32_t(out.size()));
            EXPECT_EQ(out, want);
        }
    }
    // Buffers smaller than the picture are refused, not overrun.
    const BitStream s = BitStream().Code("0").Code("1111110");
    std::vector<uint8_t> out(8), row(8);
    EXPECT_EQ(decompress30(s.bytes.data(), 1, 8, 1, out.data(), 8, row.data(), 7, 1), -1);
    EXPECT_EQ(decompress30(s.bytes.data(), 1, 8, 2, out.data(), 8, row.data(), 8, 1), -1);
    EXPECT_EQ(decompress30(s.bytes.data(), 1, 8, 1, out.data(), 8, row.data(), 8, 1), 8);
}

namespace {

// Keys 2 to 4 are fixed to what Read asks for, so key1 alone tells entries apart. rowBytes is
// separate from width because packed pixels need fewer bytes: 20 one-bit pixels take 3. The bits
// per pixel keep their default unless the caller sets them.
tm_resources::ContainerEntry Entry5(uint16_t key1, uint32_t width, uint32_t height,
                                    const std::vector<uint8_t>& pixels, uint32_t rowBytes)
{
    tm_resources::ContainerEntry e;
    e.key1 = key1;
    e.key2 = 2;
    e.key3 = 3;
    e.key4 = 4;
    e.width = width;
    e.height = height;
    e.compression = 5;
    e.decodedSize = uint32_t(pixels.size());
    e.code = Compress(pixels, rowBytes, height);
    return e;
}

// A length of 0 stands for the whole container. A smaller one makes the reader see a cut container
// without copying it.
int32_t Read(const std::vector<uint8_t>& container, uint32_t key1, uint32_t type,
             TintBlockDataImage** image, uint32_t length = 0)
{
    TintBlockDataRequest req{};
    // With inMemory set, data points to the container bytes; left at 0, as in the file test, data
    // is a path.
    req.inMemory = 1;
    req.data = container.data();
    req.length = length != 0 ? length : uint32_t(container.size());
    req.key1 = key1;
    req.key2 = 2;
    req.key3 = 3;
    req.key4 = 4;
    return getTintBlockDataForCompress(&req, image, type);
}

}  // namespace

TEST(TintBlockData, ReadsEntriesDecodedAndStored)
{
    std::mt19937 rng(1);
    const std::vector<uint8_t> grey = RandomPicture(rng, 12, 5, false).grey;
    std::vector<uint8_t> bits(3 * 6);  // 1-bit pixels, 20 wide: 3 bytes a row
    // All 24 bits of a row are random, also the 4 behind its 20 pixels, and the comparison below
    // covers them.
    for (auto& b : bits) b = uint8_t(rng());
    tm_resources::ContainerEntry g = Entry5(4, 12, 5, grey, 12);
    g.palette = {1, 2, 3, 4, 5, 6, 7, 8};  // a stored palette the grey kind ignores
    tm_resources::ContainerEntry b = Entry5(1, 20, 6, bits, 3);
    b.bitsPerPixel = 1;
    b.palette = {0, 0, 0, 0, 255, 255, 255, 0};
    const std::vector<uint8_t> c = tm_resources::BuildContainer({g, b});

    TintBlockDataImage* img = nullptr;
    ASSERT_EQ(Read(c, 4, 0, &img), 0);
    // 12 x 5 pixels of one byte.
    EXPECT_EQ(img->dataSize, 60u);
    EXPECT_EQ(img->width, 12u);
    EXPECT_EQ(img->paletteOffset, 32u);
    // The 32-byte header is followed by 256 palette entries of 4 bytes: 32 + 1024 = 1056. The grey
    // kind fills them itself, so entry 200 holds 200 and not a stored value.
    EXPECT_EQ(img->dataOffset, 1056u);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(img);
    EXPECT_EQ(base[32 + 4 * 200], 200);
    EXPECT_EQ(base[32 + 4 * 200 + 3], 0);
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), base + 1056));
    EXPECT_EQ(delTintBlockData(img), 0);

    ASSERT_EQ(Read(c, 1, 0, &img), 0);
    base = reinterpret_cast<const uint8_t*>(img);
    // A one-bit picture has 2 palette entries, so the data starts at 32 + 8 = 40, and the second
    // entry is the stored white.
    EXPECT_EQ(img->dataOffset, 40u);
    EXPECT_EQ(base[32 + 4], 255);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), base + 40));
    EXPECT_EQ(delTintBlockData(img), 0);

    // Stored data: type 5 asks for this compression, any other non-zero type for none.
    for (uint32_t type : {5u, 1u}) {
        ASSERT_EQ(Read(c, 1, type, &img), 0);
        EXPECT_EQ(img->dataSize, uint32_t(b.code.size()));
        EXPECT_TRUE(std::equal(b.code.begin(), b.code.end(),
                               reinterpret_cast<const uint8_t*>(img) + img->dataOffset));
        delTintBlockData(img);
    }
    // The code -3 stands for two cases: the entry exists but its compression is 5 and not 30, and
    // no entry has key 9.
    EXPECT_EQ(Read(c, 1, 30, &img), -3);
    EXPECT_EQ(Read(c, 9, 0, &img), -3);
    // A null result pointer is accepted and still answers 0.
    EXPECT_EQ(Read(c, 1, 0, nullptr), 0);
    EXPECT_EQ(delTintBlockData(nullptr), 1);

    // From a file; a missing file.
    TempDir dir;
    const std::string path = dir.Path("TintBlock.dat");
    tm_resources::WriteFile(path, c.data(), c.size());
    // inMemory stays 0, so the reader opens the path itself; the length is still that of the
    // container.
    TintBlockDataRequest req{};
    req.data = path.c_str();
    req.length = uint32_t(c.size());
    req.key1 = 4;
    req.key2 = 2;
    req.key3 = 3;
    req.key4 = 4;
    ASSERT_EQ(getTintBlockDataForCompress(&req, &img, 0), 0);
    delTintBlockData(img);
    // Kept in a named string because req.data holds only its pointer, which has to stay valid
    // during the call.
    const std::string missing = dir.Path("none.dat");
    req.data = missing.c_str();
    EXPECT_EQ(getTintBlockDataForCompress(&req, &img, 0), -1);
}

TEST(TintBlockData, BrokenContainers)
{
    std::mt19937 rng(2);
    const std::vector<uint8_t> grey = RandomPicture(rng, 8, 4, false).grey;
    const tm_resources::ContainerEntry good = Entry5(5, 8, 4, grey, 8);
    TintBlockDataImage* img = nullptr;

    std::vector<uint8_t> c = tm_resources::BuildContainer({good});
    c[0] ^= 0;
    // Changing one byte of a finished container is enough for -2, so the entry cases below edit
    // the entry before building instead.
    c[3] += 1;  // checksum off by one
    EXPECT_EQ(Read(c, 5, 0, &img), -2);
    c = tm_resources::BuildContainer({good});
    EXPECT_EQ(Read(c, 5, 0, &img, 100), -2);  // shorter than its header
    EXPECT_EQ(Read(c, 5, 0, &img, 300), -2);  // entry table past the end (checksum too)

    using Edit = void (*)(tm_resources::ContainerEntry&);
    struct Case { const char* why; Edit edit; int32_t want; };
    // The good entry decodes to 8 x 4 = 32 bytes. Claims of 33 and of 24 are both refused, the
    // latter although it is three whole rows.
    const Case cases[] = {
        {"data beyond the container",
         [](tm_resources::ContainerEntry& e) { e.overrideOffset = true; e.dataOffset = 5000; }, -5},
        {"stored size beyond the container",
         [](tm_resources::ContainerEntry& e) { e.overrideStored = true; e.storedSize = 1u << 30; }, -5},
        {"decoded size larger than the rows", [](tm_resources::ContainerEntry& e) { e.decodedSize += 1; }, -5},
        {"decoded size smaller than the rows", [](tm_resources::ContainerEntry& e) { e.decodedSize -= 8; }, -5},
        {"unknown compression", [](tm_resources::ContainerEntry& e) { e.compression = 7; }, -5},
        {"a code-30 stream that does not decode",
         [](tm_resources::ContainerEntry& e) { e.compression = 30; }, -5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // A fresh copy for each case keeps the faults from adding up.
        tm_resources::ContainerEntry e = good;
        k.edit(e);
        // Built after the edit, so the checksum matches the broken entry and the answer is -5 from
        // the entry checks, not -2.
        c = tm_resources::BuildContainer({e});
        EXPECT_EQ(Read(c, 5, 0, &img), k.want);
        EXPECT_EQ(Read(c, 5, 3, &img), k.want);  // decoded for every type
    }

    // A code-30 entry below 8 bits a pixel decodes one byte a pixel into a row buffer of its
    // own width.
    tm_resources::ContainerEntry p;
    p.key1 = 1;
    p.key2 = 2;
    p.key3 = 3;
    p.key4 = 4;
    p.width = 4;
    p.height = 1;
    p.bitsPerPixel = 1;
    p.compression = 30;
    // One byte for each of the 4 pixels, although packed one-bit pixels would fit in a single
    // byte.
    p.decodedSize = 4;
    p.code = BitStream().Code("11110").Code("110").Number(10, 4).Code("01").Number(2, 2)
                 .Code("101").Code("1111111").Code("101").bytes;
    c = tm_resources::BuildContainer({p});
    ASSERT_EQ(Read(c, 1, 0, &img), 0);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(img) + img->dataOffset;
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{10, 12, 12, 12}));
    delTintBlockData(img);
    // Type 30 is the compression of this entry, so the request succeeds where the code-5 entry
    // above answered -3.
    ASSERT_EQ(Read(c, 1, 30, &img), 0);
    delTintBlockData(img);
}

namespace {

// Peak resident memory, in MB, of a child process that reads key 1 of the container; the
// child's exit code says whether the reader answered `want`.
long ReadInChild(const std::vector<uint8_t>& container, int32_t want, bool* answered)
{
    // A peak never goes down again, so measured in this process it would include whatever earlier
    // tests used. The child gives a fresh figure.
    const pid_t child = fork();
    if (child == 0) {
        TintBlockDataImage* img = nullptr;
        // _exit skips exit handlers and does not flush the output buffers inherited from the
        // parent, which would otherwise be printed twice.
        _exit(Read(container, 1, 0, &img) == want ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, not a maximum over all children so far.
    wait4(child, &status, 0, &usage);
    *answered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Linux gives ru_maxrss in kilobytes.
    return usage.ru_maxrss / 1024;
}

}  // namespace

TEST(TintBlockData, HugeBitsPerPixelCostNoMemory)
{
    // The row buffer would be 65536 x 8191 x 3 bytes for a picture the decoder reads one byte a
    // pixel.
    tm_resources::ContainerEntry e;
    e.key1 = 1;
    e.key2 = 2;
    e.key3 = 3;
    e.key4 = 4;
    e.compression = 30;
    e.width = 65536;
    e.height = 1;
    e.decodedSize = 65536;
    // 0xfff8 is 65528 bits or 8191 bytes a pixel. Times 65536 pixels and 3 that is about 1.6 GB,
    // far above the limit of 256 MB below.
    e.bitsPerPixel = 0xfff8;
    e.code = {0xff, 0x00, 0xff};  // does not decode
    bool answered = false;
    EXPECT_LT(ReadInChild(tm_resources::BuildContainer({e}), -5, &answered), 256);
    // A child that crashed early would also stay under the limit, so its answer has to be checked
    // as well.
    EXPECT_TRUE(answered);

    // Such a claim still decodes, one byte a pixel.
    e.width = 4;
    e.height = 1;
    e.decodedSize = 4;
    e.bitsPerPixel = 0xfff8;
    e.code = BitStream().Code("11110").Code("110").Number(10, 4).Code("01").Number(2, 2)
                 .Code("101").Code("1111111").Code("101").bytes;
    TintBlockDataImage* img = nullptr;
    // The container is a temporary that is gone after this statement; the checks below read only
    // the block that img points to.
    ASSERT_EQ(Read(tm_resources::BuildContainer({e}), 1, 0, &img), 0);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(img) + img->dataOffset;
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{10, 12, 12, 12}));
    delTintBlockData(img);
}

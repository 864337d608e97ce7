// The stand-in encoder's stream: packing round trips and malformed streams are refused.
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// The generator is seeded by the caller, so a failing size and kind produce the same bytes on the
// next run.
std::vector<uint8_t> Pattern(size_t size, int kind, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        switch (kind) {
        case 0: bytes[i] = uint8_t(random()); break;                  // no runs
        case 1: bytes[i] = 0xFF; break;                                // one long run
        case 2: bytes[i] = uint8_t((i / 3) & 1 ? 0 : random()); break; // short runs and literals
        default: bytes[i] = uint8_t(random() % 3); break;              // pairs and triples
        }
    }
    return bytes;
}

TEST(KQPPStream, PackBitsRoundTrips)
{
    // The sizes sit around the places where a code has to end: nothing, too short for a run, and
    // just below, at and above 128 and twice that.
    for (size_t size : {0u, 1u, 2u, 3u, 127u, 128u, 129u, 130u, 257u, 1000u, 65536u}) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << "size " << size << " kind " << kind);
            std::vector<uint8_t> data = Pattern(size, kind, uint32_t(size * 7 + kind));
            std::vector<uint8_t> packed;
            kqpp::PackBits(data.data(), data.size(), &packed);
            // Steps from code to code. A code below 128 is followed by code + 1 literal bytes, so
            // the next one is code + 2 further on. A larger code is followed by the one byte it
            // repeats, so it takes two.
            for (size_t i = 0; i < packed.size();) {
                ASSERT_NE(packed[i], 128) << "128 is never written as a code";
                i += packed[i] < 128 ? packed[i] + 2u : 2u;
            }
            std::vector<uint8_t> unpacked;
            // The unpacker is told the size to expect and has to hit it exactly, which for size 0
            // means accepting no input.
            ASSERT_TRUE(kqpp::UnpackBits(packed.data(), packed.size(), data.size(), &unpacked));
            EXPECT_EQ(unpacked, data);
        }
    }
    // RGBX planes pack by pixel: a band of white pixels with their tag byte collapses.
    for (size_t pixels : {1u, 2u, 3u, 127u, 128u, 129u, 1000u}) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << "pixels " << pixels << " kind " << kind);
            std::vector<uint8_t> data = Pattern(pixels * 4, kind, uint32_t(pixels + kind));
            std::vector<uint8_t> packed;
            kqpp::PackBits(data.data(), data.size(), &packed, 4);
            std::vector<uint8_t> unpacked;
            ASSERT_TRUE(kqpp::UnpackBits(packed.data(), packed.size(), data.size(), &unpacked, 4));
            EXPECT_EQ(unpacked, data);
        }
    }
    // These are 76,288 pixels, or 596 runs of 128. A run takes a code and four bytes, so 2,980
    // bytes in all, just under the limit of 3,051. Packed by byte, each pixel would cost a run of
    // three and a literal of one, four bytes again and no gain.
    std::vector<uint8_t> band(4768 * 4 * 16);
    for (size_t i = 0; i < band.size(); i += 4) {
        band[i] = band[i + 1] = band[i + 2] = 0xFF;
        band[i + 3] = 0x82;
    }
    std::vector<uint8_t> pixelPacked;
    kqpp::PackBits(band.data(), band.size(), &pixelPacked, 4);
    EXPECT_LT(pixelPacked.size(), band.size() / 100) << "white RGBX pixels collapse by pixel";

    std::vector<uint8_t> white(4096, 0xFF);
    std::vector<uint8_t> packed;
    kqpp::PackBits(white.data(), white.size(), &packed);
    // 4096 / 128 = 32 runs of two bytes each.
    EXPECT_EQ(packed.size(), 64u) << "a white plane packs to two bytes a 128-byte run";
}

// Greedy packing as plain code, one element at a time, for the fast packer to agree with.
std::vector<uint8_t> reference_pack(const std::vector<uint8_t>& data, size_t element)
{
    // Everything below counts in elements of one or four bytes, and positions are multiplied out
    // only when data is touched.
    const size_t count = data.size() / element;
    auto same = [&](size_t a, size_t b) {
        return std::memcmp(&data[a * element], &data[b * element], element) == 0;
    };
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) {
            ++run;
        }
        // Two equal elements are left to the literal. With single bytes a run of two would save
        // nothing over the two bytes it replaces, and it would cut a literal in half.
        if (run >= 3) {
            // A run of 3 gives 254 and one of 128 gives 129, so the value 128 cannot come out
            // here.
            out.push_back(uint8_t(257 - run));
            out.insert(out.end(), &data[i * element], &data[i * element] + element);
            i += run;
            continue;
        }
        const size_t start = i;
        // The literal ends at 128 elements or where three equal ones begin. The run test above has
        // just failed at this position, so the first pass moves i on by at least one and the code
        // below cannot fall under zero.
        while (i < count && i - start < 128 &&
               !(i + 2 < count && same(i, i + 1) && same(i, i + 2))) {
            ++i;
        }
        // One element gives code 0 and 128 elements give 127, which keeps literals below the run
        // codes.
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), &data[start * element], &data[i * element]);
    }
    return out;
}

TEST(KQPPStream, FastPackingAgreesWithPlainPacking)
{
    // Runs of every length around the 128 limit and its multiples, literals cut at 128, runs
    // that differ only in one byte of a pixel.
    std::mt19937 random(15);
    // The draw below takes random() % 23, which has to match the number of entries here.
    const size_t lengths[] = {1, 2, 3, 4, 7, 8, 9, 31, 33, 127, 128, 129, 130, 131, 255, 256,
                              257, 258, 259, 384, 385, 386, 1000};
    for (size_t element : {size_t(1), size_t(4)}) {
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<uint8_t> data;
            const size_t pieces = 1 + random() % 12;
            for (size_t p = 0; p < pieces; ++p) {
                // The first and last bytes vary and the middle ones do not, so two neighbouring
                // pixels may differ in the last byte alone. With one-byte elements just the first
                // counts. Neighbouring pieces may also draw the same value and join into a longer
                // run.
                uint8_t value[4] = {uint8_t(random() % 3), 0x7F, 0x7F, uint8_t(random() % 2)};
                // One trial in three uses pieces of 1 to 6 elements, which puts many short runs
                // and literals side by side. The others draw lengths near the limits.
                const size_t n = trial % 3 == 0 ? 1 + random() % 6 : lengths[random() % 23];
                for (size_t k = 0; k < n; ++k) {
                    if (trial % 4 == 1) {
                        value[0] = uint8_t(random() % 4);  // literal stretches
                    }
                    data.insert(data.end(), value, value + element);
                }
            }
            SCOPED_TRACE(testing::Message() << "element " << element << " trial " << trial);
            const std::vector<uint8_t> want = reference_pack(data, element);
            std::vector<uint8_t> got;
            kqpp::PackBits(data.data(), data.size(), &got, element);
            // Equal bytes are asked for, not just a round trip, because a packer that splits runs
            // differently would still unpack correctly.
            ASSERT_EQ(got, want);
            EXPECT_LE(got.size(), kqpp::PackBitsBound(data.size(), element));
        }
    }
}

TEST(KQPPStream, StreamedPackingGivesTheBytesOfTheWholeBlock)
{
    // The same data cut into pieces of every size, some given as repeats, packed as they come:
    // the bytes of the whole block packed at once, whatever the cuts.
    std::mt19937 random(3737);
    // The draw below takes random() % 17, the number of entries here.
    const size_t lengths[] = {1, 2, 3, 4, 126, 127, 128, 129, 130, 131, 132, 255, 256, 257,
                              258, 300, 1000};
    for (size_t element : {size_t(1), size_t(4)}) {
        // One object serves all trials of an element size, so anything that Reset fails to clear
        // would spoil the next result.
        kqpp::PackStream stream;
        for (int trial = 0; trial < 400; ++trial) {
            // Describes how the bytes are handed over. A repeated piece still stores all its
            // elements, so that whole can be built the same way for both kinds.
            struct Piece {
                std::vector<uint8_t> bytes;
                bool repeat;
            };
            std::vector<Piece> pieces;
            std::vector<uint8_t> whole;
            for (size_t p = 1 + random() % 10; p > 0; --p) {
                uint8_t value[4] = {uint8_t(random() % 3), 0x7F, 0x7F, uint8_t(random() % 2)};
                const size_t n = trial % 3 == 0 ? 1 + random() % 6 : lengths[random() % 17];
                // Repeats occur in even trials only. The lines that change the value inside a
                // piece act in odd ones, so a repeated piece really holds equal elements.
                Piece piece{{}, trial % 2 == 0 && random() % 2 == 0};
                for (size_t k = 0; k < n; ++k) {
                    if (!piece.repeat && trial % 4 == 1) {
                        value[0] = uint8_t(random() % 4);  // literal stretches
                    }
                    // Literals of pairs that never hold three equal: cut only by their 128.
                    const size_t at = whole.size() + piece.bytes.size();
                    // Draws again while the last two elements of this piece equal the new one. The
                    // test on at comes first because the subtraction after it is unsigned and
                    // would wrap near the start. Earlier pieces are not looked at, so three equal
                    // elements can still meet across a border.
                    while (!piece.repeat && trial % 4 == 3 && at >= 2 * element &&
                           whole.size() <= at - 2 * element &&
                           value[0] == piece.bytes[at - whole.size() - element] &&
                           value[0] == piece.bytes[at - whole.size() - 2 * element]) {
                        value[0] = uint8_t(random() % 3);
                    }
                    piece.bytes.insert(piece.bytes.end(), value, value + element);
                    if (trial % 4 == 3 && random() % 3 == 0) {
                        value[0] = uint8_t(random() % 3);
                    }
                }
                whole.insert(whole.end(), piece.bytes.begin(), piece.bytes.end());
                pieces.push_back(std::move(piece));
            }
            SCOPED_TRACE(testing::Message() << "element " << element << " trial " << trial);
            std::vector<uint8_t> want;
            kqpp::PackBits(whole.data(), whole.size(), &want, element);
            stream.Reset(element);
            for (const Piece& piece : pieces) {
                if (piece.repeat) {
                    // AppendRepeat takes one element and a count of elements, while Append below
                    // takes a size in bytes.
                    ASSERT_TRUE(stream.AppendRepeat(piece.bytes.data(),
                                                    piece.bytes.size() / element));
                    continue;
                }
                // Cut further at random places, on element boundaries.
                for (size_t at = 0; at < piece.bytes.size();) {
                    // Both sides of the minimum are multiples of the element size, so no cut falls
                    // inside a pixel. One trial in five uses cuts of at most three elements, which
                    // makes runs and literals cross many calls.
                    const size_t n = std::min(piece.bytes.size() - at,
                                              element * (1 + random() % (trial % 5 == 0 ? 3 : 200)));
                    ASSERT_TRUE(stream.Append(piece.bytes.data() + at, n));
                    at += n;
                }
            }
            // This counts the bytes given before packing, with repeats at their full length.
            EXPECT_EQ(stream.Appended(), whole.size());
            size_t size = 0;
            const uint8_t* packed = stream.Finish(&size);
            ASSERT_NE(packed, nullptr);
            // The packed bytes are copied and compared before the stream is reset for the next
            // trial.
            ASSERT_EQ(std::vector<uint8_t>(packed, packed + size), want);
        }
        // A long repeat after a few elements: thousands of codes of 128 at once.
        const std::vector<uint8_t> head(3 * element, 9), tail(2 * element, 7);
        std::vector<uint8_t> whole = head;
        whole.resize(whole.size() + 1000000 * element, 0);
        whole.insert(whole.end(), tail.begin(), tail.end());
        std::vector<uint8_t> want;
        kqpp::PackBits(whole.data(), whole.size(), &want, element);
        stream.Reset(element);
        // Four bytes are enough for either element size, and the stream reads as many as Reset was
        // told.
        const uint8_t zero[4] = {};
        ASSERT_TRUE(stream.Append(head.data(), head.size()));
        ASSERT_TRUE(stream.AppendRepeat(zero, 1000000));
        ASSERT_TRUE(stream.Append(tail.data(), tail.size()));
        size_t size = 0;
        const uint8_t* packed = stream.Finish(&size);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(packed, packed + size), want);
    }
}

TEST(KQPPStream, PackedSizeKeepsToItsBound)
{
    // The worst cases for the bound: no runs at all, and a literal of one before each triple.
    for (size_t element : {size_t(1), size_t(4)}) {
        for (size_t count : {1u, 2u, 127u, 128u, 129u, 256u, 4097u}) {
            std::vector<uint8_t> noRuns(count * element);
            std::vector<uint8_t> ones(count * element);
            for (size_t i = 0; i < count; ++i) {
                // Neighbours differ in the first byte, so nothing but literals comes out. With
                // one-byte elements, 4,097 of them take 32 full literals and one of a single byte,
                // 4,097 + 33 = 4,130 bytes.
                noRuns[i * element] = uint8_t(i);
                // The sequence is 1, 0, 0, 0, 3, 0, 0, 0 and so on. Each four single bytes become
                // a literal of one and a run of three, two bytes each, so packing gains nothing.
                ones[i * element] = uint8_t(i % 4 == 0 ? 1 + (i / 4) % 2 * 2 : 0);
            }
            for (const std::vector<uint8_t>* data : {&noRuns, &ones}) {
                std::vector<uint8_t> packed;
                kqpp::PackBits(data->data(), data->size(), &packed, element);
                EXPECT_LE(packed.size(), kqpp::PackBitsBound(data->size(), element))
                    << element << " " << count;
                // The bound alone would also accept output that is too short, so the bytes are
                // compared as well.
                EXPECT_EQ(packed, reference_pack(*data, element));
            }
        }
    }
}

TEST(KQPPStream, UnpackBitsRefusesBadData)
{
    std::vector<uint8_t> out;
    const uint8_t tooLong[] = {0x81, 7};  // 128 copies into a 10-byte plane
    EXPECT_FALSE(kqpp::UnpackBits(tooLong, sizeof tooLong, 10, &out));
    // Code 5 announces six literal bytes and two follow. The expected size of 6 fits the code, so
    // the missing input is the sole reason to refuse.
    const uint8_t truncatedLiteral[] = {5, 1, 2};
    EXPECT_FALSE(kqpp::UnpackBits(truncatedLiteral, sizeof truncatedLiteral, 6, &out));
    // With an expected size of 0 no output is missing, so the refusal has to come from the code
    // itself.
    const uint8_t reserved[] = {128};
    EXPECT_FALSE(kqpp::UnpackBits(reserved, sizeof reserved, 0, &out));
    const uint8_t shortData[] = {0xFE, 9};
    EXPECT_FALSE(kqpp::UnpackBits(shortData, sizeof shortData, 4, &out)) << "3 bytes for 4";
}

// A record is a tag, the length of the payload and the payload. The length leaves out these first
// eight bytes.
std::vector<uint8_t> Record(uint32_t tag, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    kqpp::AppendU32(&out, tag);
    kqpp::AppendU32(&out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The payload is the format version alone, which makes a valid start of a job without settings.
std::vector<uint8_t> JobHeader()
{
    std::vector<uint8_t> payload;
    kqpp::AppendU32(&payload, kqpp::kFormatVersion);
    return Record(kqpp::kTagJobStart, payload);
}

// The fields have to be appended in the order in which ReadJob takes them. pixelCount is passed in
// and not worked out from width and lines, so an empty plane can state 0 while it keeps its
// dimensions. Row bytes come from PlaneRowBytes, the library's own rule, and the packed size comes
// last before the data.
std::vector<uint8_t> RasterPayload(int32_t plane, uint32_t width, uint32_t lines,
                                   const std::vector<uint8_t>& packed, uint32_t pixelCount)
{
    std::vector<uint8_t> p;
    kqpp::AppendU32(&p, uint32_t(plane));
    kqpp::AppendU32(&p, 0);
    kqpp::AppendU32(&p, 0);
    kqpp::AppendU32(&p, width);
    kqpp::AppendU32(&p, lines);
    kqpp::AppendU32(&p, pixelCount);
    kqpp::AppendU32(&p, kqpp::PlaneRowBytes(plane, width));
    kqpp::AppendU32(&p, uint32_t(packed.size()));
    p.insert(p.end(), packed.begin(), packed.end());
    return p;
}

TEST(KQPPStream, ReadsAWellFormedJob)
{
    std::vector<uint8_t> plane(16, 0x40);  // K plane 8 x 2, rows already a multiple of 8
    std::vector<uint8_t> packed;
    kqpp::PackBits(plane.data(), plane.size(), &packed);
    std::vector<uint8_t> stream = JobHeader();
    // The order matters: rasters count only between the start and end of a page, and the job end
    // comes after the last page. The second raster has no data and a count of 0, the form of an
    // empty plane.
    for (auto& r : {Record(kqpp::kTagPageStart, {'a', '=', '1', '\n'}),
                    Record(kqpp::kTagRaster, RasterPayload(3, 8, 2, packed, 16)),
                    Record(kqpp::kTagRaster, RasterPayload(0, 8, 2, {}, 0)),
                    Record(kqpp::kTagPageEnd, {}), Record(kqpp::kTagJobEnd, {})}) {
        stream.insert(stream.end(), r.begin(), r.end());
    }
    kqpp::Job job;
    std::string error;
    ASSERT_TRUE(kqpp::ReadJob(stream, &job, &error)) << error;
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].values, "a=1\n");
    ASSERT_EQ(job.pages[0].rasters.size(), 2u);
    EXPECT_EQ(job.pages[0].rasters[0].bytes, plane);
    EXPECT_TRUE(job.pages[0].rasters[1].bytes.empty());
    EXPECT_TRUE(job.ended);
}

// Each stream breaks one rule and is otherwise well formed, so that it is refused for the reason
// named beside it. Parts built by the same helpers as in the accepted job above keep the two tests
// comparable.
TEST(KQPPStream, RefusesMalformedJobs)
{
    std::vector<uint8_t> header = JobHeader();
    auto join = [&](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> packed;
    const uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight different bytes pack to one literal of nine bytes. That is right for a plane of 8 x 1,
    // and the case that claims 8 x 2 needs 16 bytes and so runs short.
    kqpp::PackBits(row, 8, &packed);
    struct Case {
        std::vector<uint8_t> stream;
        const char* why;
    };
    std::vector<Case> cases = {
        {{}, "empty stream"},
        {Record(kqpp::kTagPageStart, {}), "no job header"},
        {join({header, header}), "two job headers"},
        {join({header, Record(kqpp::kTagRaster, RasterPayload(3, 8, 1, packed, 8))}),
         "raster outside a page"},
        {join({header, Record(kqpp::kTagPageStart, {}),
               Record(kqpp::kTagRaster, RasterPayload(3, 8, 2, packed, 16))}),
         "data shorter than the plane"},
        {join({header, Record(kqpp::FourCC("XXXX"), {})}), "unknown tag"},
        {std::vector<uint8_t>(header.begin(), header.end() - 1), "truncated record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        kqpp::Job job;
        std::string error;
        EXPECT_FALSE(kqpp::ReadJob(c.stream, &job, &error));
        // A refusal has to say why, since callers print this text when reading fails.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

// The decoder turns a side only where the library sent it last band first: on the first face of a
// sheet whose binding suits the feed edge and N-up orientation, or in a booklet's own rhythm.
TEST(KQPPStream, SideTurnedFollowsTheLibrarysCondition)
{
    // firstFace is the answer expected for a page with ReverseSide=1 and secondFace the one for
    // ReverseSide=0, under the same job settings.
    struct Case {
        const char* settings;
        bool firstFace, secondFace;
    };
    // The plain duplex rows change one value at a time. Binding 2 turns the first face with feed
    // edge 0 and N-up 0, and binding 3 does not until N-up becomes 1. No duplex row turns the
    // second face, and a job that leaves out the other keys turns nothing.
    const Case cases[] = {
        {"DuplexPrint=0\nDoubleSideBinding=2\nFeedEdge=0\nNupedLandscape=0\n", false, false},
        {"DuplexPrint=1\nDoubleSideBinding=2\nFeedEdge=0\nNupedLandscape=0\n", true, false},
        {"DuplexPrint=1\nDoubleSideBinding=4\nFeedEdge=1\nNupedLandscape=1\n", true, false},
        {"DuplexPrint=1\nDoubleSideBinding=3\nFeedEdge=0\nNupedLandscape=0\n", false, false},
        {"DuplexPrint=1\nDoubleSideBinding=3\nFeedEdge=0\nNupedLandscape=1\n", true, false},
        {"DuplexPrint=1\nDoubleSideBinding=2\nFeedEdge=1\nNupedLandscape=0\n", false, false},
        {"DuplexPrint=1\nDoubleSideBinding=2\nFeedEdge=2\nNupedLandscape=2\n", false, false},
        {"DuplexPrint=1\n", false, false},
        // Booklets turn nothing on short-edge feed; on long-edge feed the binding position
        // decides which face the flag falls on.
        {"DuplexPrint=2\nDoubleSideBinding=2\nFeedEdge=0\nNupedLandscape=0\n"
         "BookletBindingPosition=1\n",
         false, false},
        {"DuplexPrint=2\nDoubleSideBinding=2\nFeedEdge=1\nNupedLandscape=1\n"
         "BookletBindingPosition=1\n",
         false, true},
        {"DuplexPrint=2\nDoubleSideBinding=2\nFeedEdge=1\nNupedLandscape=1\n"
         "BookletBindingPosition=2\n",
         true, false},
        {"DuplexPrint=2\nDoubleSideBinding=3\nFeedEdge=1\nNupedLandscape=1\n"
         "BookletBindingPosition=3\n",
         true, false},
        {"DuplexPrint=2\nDoubleSideBinding=2\nFeedEdge=1\nNupedLandscape=1\n"
         "BookletBindingPosition=0\n",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Both faces are asked with the same orientation, so ReverseSide is the one page value
        // that can change the answer.
        EXPECT_EQ(kqpp::SideTurned(c.settings, "PageOrientation=0\nReverseSide=1\n"), c.firstFace);
        EXPECT_EQ(kqpp::SideTurned(c.settings, "PageOrientation=0\nReverseSide=0\n"), c.secondFace);
    }
    // A key that only ends like another is not it.
    EXPECT_FALSE(kqpp::SideTurned("DuplexPrint=1\nXDoubleSideBinding=2\nFeedEdge=0\n"
                                  "NupedLandscape=0\n",
                                  "ReverseSide=1\n"));
}

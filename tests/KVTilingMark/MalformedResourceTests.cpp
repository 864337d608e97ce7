// Malformed mark resources give a status, never a fault: containers with random damage, random
// predictive streams, and tickets whose numbers and tables are bent at random (a ticket the
// engine accepts is then run in full; the sanitizer build checks every access).
#include "ContainerWriter.h"
#include "TMTestSupport.h"

#include <gtest/gtest.h>

using namespace tm_test;
using tb_reference::Picture;

// Builds valid or random input, bends it with a generator of fixed seed, and feeds it to the
// container reader, the two stream decoders and the ticket engine. The calls must come back with a
// status or size from a narrow set. Input that happens to stay valid is a legitimate outcome, so
// success is accepted too, and whatever it produced is then released or run.
TEST(MalformedResources, DamagedContainersGiveAStatus)
{
    std::mt19937 rng(31);
    std::vector<tm_resources::ContainerEntry> entries;
    for (uint16_t k = 0; k < 3; ++k) {
        const tb_reference::Picture p = RandomPicture(rng, 9 + k, 5, k == 1);
        tm_resources::ContainerEntry e;
        e.key1 = uint16_t(4 + k);
        e.width = p.width;
        e.height = p.height;
        e.decodedSize = uint32_t(p.grey.size());
        // Twice the picture plus 64 bytes gives the compressor ample room, even for a tiny
        // picture; the vector is cut to the produced length afterwards.
        e.code.resize(p.grey.size() * 2 + 64);
        uint32_t produced = 0;
        ASSERT_EQ(p4_rep3_compress(p.grey.data(), p.width * 8, p.height, e.code.data(),
                                   uint32_t(e.code.size()), &produced), 0);
        e.code.resize(produced);
        // The palettes are 0, 4 and 8 bytes long, so an entry without a palette is covered as
        // well.
        e.palette.assign(size_t(k) * 4, uint8_t(k));
        entries.push_back(e);
    }
    const std::vector<uint8_t> good = tm_resources::BuildContainer(entries);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> c = good;
        const int damage = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int d = 0; d < damage; ++d) {
            const size_t at = std::uniform_int_distribution<size_t>(0, c.size() - 1)(rng);
            c[at] = uint8_t(rng());
        }
        // The cut may leave any length down to zero, which is why the checksum step below needs
        // its size test.
        if (round % 3 == 0) {
            c.resize(std::uniform_int_distribution<size_t>(0, c.size())(rng));
        }
        // Keep the checksum right half of the time, so that the entries are looked at.
        if (round % 2 == 0 && c.size() >= 4) {
            // This has to follow both the damage and the cut, because the sum must match the final
            // bytes.
            tm_resources::put_be32(c, 0, tm_resources::ContainerChecksum(c));
        }
        TintBlockDataRequest req{};
        req.inMemory = 1;
        req.data = c.data();
        req.length = uint32_t(c.size());
        // The keys 4, 5 and 6 are asked for in turn, matching the three entries built above.
        req.key1 = uint32_t(4 + round % 3);
        TintBlockDataImage* img = nullptr;
        const int32_t status = getTintBlockDataForCompress(&req, &img, uint32_t(round % 4) * 5);
        ASSERT_TRUE(status == 0 || status == -2 || status == -3 || status == -5) << status;
        // An image is released only on status 0; the other statuses leave nothing for this test to
        // free.
        if (status == 0) {
            delTintBlockData(img);
        }
    }
}

TEST(MalformedResources, RandomPredictiveStreams)
{
    std::mt19937 rng(37);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> stream(std::uniform_int_distribution<size_t>(0, 64)(rng));
        for (uint8_t& b : stream) b = uint8_t(rng());
        const uint32_t width = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
        const uint32_t height = std::uniform_int_distribution<uint32_t>(1, 5)(rng);
        const uint32_t bpp = std::uniform_int_distribution<uint32_t>(0, 5)(rng);
        const uint32_t channels = bpp == 3 ? 3 : bpp == 4 ? 4 : 1;
        // Both buffers have exactly the size the arguments imply, so one byte too many is already
        // out of bounds for the sanitizer. Width 40, height 5 and bpp 4 give 800 bytes of output
        // and a 160-byte row.
        std::vector<uint8_t> out(width * channels * height), row(width * channels);
        const int32_t n = decompress30(stream.data(), uint32_t(stream.size()), width, height,
                                       out.data(), uint32_t(out.size()), row.data(),
                                       uint32_t(row.size()), bpp);
        // A partial decode is not a valid result: it is -1 or the whole output size.
        ASSERT_TRUE(n == -1 || n == int32_t(out.size())) << n;
        std::vector<uint8_t> rows(width * height), buffer(width);
        // The width goes in as bits, hence the 8, while rows and buffer count bytes.
        EXPECT_LE(decompress5(stream.data(), uint32_t(stream.size()), width * 8, height,
                              rows.data(), uint32_t(rows.size()), buffer.data()),
                  rows.size());
    }
}

TEST(MalformedResources, BentTicketsAreRefusedOrRunSafely)
{
    std::mt19937 rng(41);
    TempDir dir;
    const Picture mask = RandomPicture(rng, 30, 24, false);
    const Picture camo = RandomPicture(rng, 12, 12, false);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int accepted = 0;
    for (int round = 0; round < 150; ++round) {
        // A fresh ink each round means that bends never add up: a refusal stems from the one case
        // chosen below.
        tm_resources::TicketInk t = RandomInk(rng, "K", 4, 4);
        switch (round % 8) {
        case 0: t.pixelNum = pick(-3, 20); break;
        case 1: t.offsetX = pick(-10, 10); t.offsetY = pick(-10, 10); break;
        case 2: t.num = pick(-2, 6); break;
        case 3: t.core[0] = int8_t(pick(-12, 12)); t.core[1] = int8_t(pick(-12, 12)); break;
        // The index hits the first value of a group of three, and pixelNum is still unbent here,
        // so the write stays inside the groups in use.
        case 4: t.relative[3 * size_t(pick(0, t.pixelNum - 1))] = int8_t(pick(-9, 9)); break;
        case 5: t.search[0][size_t(pick(0, 2 * t.pixelNum - 1))] = int8_t(pick(-12, 12)); break;
        case 6: t.region = pick(-1, 8); break;
        case 7: t.regions[0][0] = uint8_t(pick(0, 20)); t.lowX = pick(0, 5); break;
        }
        const std::string ticket = WriteTicket(dir, {t});
        // Loading must succeed even for a bent ticket; a refusal is expected from init_TintBlock,
        // as a status from 1000 to 2003.
        ASSERT_EQ(alloc_TintBlock(ticket.c_str()), 0);
        Capture cap;
        cap.mask = &mask;
        cap.camo = &camo;
        const _t_TBcallbackFunctions cb = Callbacks(&cap);
        _t_TBConfig cfg = Config(mask, camo);
        cfg.screeningMode = uint8_t(round % 2);
        const int32_t status = init_TintBlock(&cfg, &cb);
        ASSERT_TRUE(status == 0 || (status >= 1000 && status <= 2003)) << status;
        if (status == 0) {
            ++accepted;
            EXPECT_EQ(start_TintBlock(), 0);
        }
        // Both calls run after a refused init too, so that the next round can load its own ticket.
        free_TintBlock();
        release_TintBlock();
    }
    // Without this floor the test would also pass if every ticket were refused and start_TintBlock
    // never ran.
    EXPECT_GT(accepted, 10) << "some bent tickets are still good tickets";
}

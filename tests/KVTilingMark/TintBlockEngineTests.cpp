// The tint-block engine through its exported functions: whole images against the plain
// whole-picture reference, the output modes, the band sequence, and every refusal of a bad
// ticket or configuration.
#include "TMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tm_test;
using tb_reference::Picture;

namespace {

// The -1 defaults mark steps that never happened: when init is refused, run stays -1, so a test
// that asserts only run == 0 still catches a failed init.
struct EngineRun {
    int32_t init = -1, run = -1;
    _t_TBinfo info{};
    uint32_t produced = 0;
    std::vector<uint8_t> image;  // streaming: the bands joined; buffered: the caller's buffer
    Capture capture;
};

// Runs one full cycle: load the ticket, init, run, free, release. The capture keeps pointers to
// mask and camo, so both pictures must outlive the returned EngineRun's use of them. Checks here
// are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
EngineRun RunEngine(const std::string& ticket, _t_TBConfig cfg, const Picture& mask,
                    const Picture& camo)
{
    EngineRun r;
    r.capture.mask = &mask;
    r.capture.camo = &camo;
    EXPECT_EQ(alloc_TintBlock(ticket.c_str()), 0);
    const _t_TBcallbackFunctions cb = Callbacks(&r.capture);
    r.init = init_TintBlock(&cfg, &cb);
    if (r.init == 0) {
        // The info must be read before the run, because imageBytes sizes the caller's buffer
        // below. The call both fills the struct and returns the byte count, and the two must
        // agree.
        EXPECT_EQ(getImageInfo_TintBlock(&r.info), r.info.imageBytes);
        // Bit 1 of outputFlags picks the destination: values 2 and 3 write into the caller's
        // buffer through run_TintBlock, while 0 and 1 go out through the write callback from
        // start_TintBlock.
        if ((cfg.outputFlags & 2) != 0) {
            // The non-zero fill makes bytes that the engine leaves unwritten show up in a
            // comparison, where a zeroed buffer could pass for blank image data.
            r.image.assign(r.info.imageBytes, 0xAA);
            r.run = run_TintBlock(r.image.data());
        } else {
            r.run = start_TintBlock();
            r.image = r.capture.bytes;
        }
        // The size has to be read before the free, since without an engine getImageSize_TintBlock
        // returns 0.
        r.produced = getImageSize_TintBlock();
    }
    // Free and release run even after a refused init, so each call leaves neither an engine nor a
    // ticket behind for the next one.
    EXPECT_EQ(free_TintBlock(), 0);
    release_TintBlock();
    return r;
}

// Expands a compressed image for comparison with the packed reference. The length is passed as
// produced rather than stream.size(), because in buffered mode the vector keeps its full
// imageBytes length and the stream fills only the front. The width is rowBytes * 8, so row padding
// is decoded too; row is scratch space for one line.
std::vector<uint8_t> Decode5(const std::vector<uint8_t>& stream, uint32_t produced,
                             const _t_TBinfo& info)
{
    std::vector<uint8_t> out(info.imageBytes), row(info.rowBytes);
    EXPECT_EQ(decompress5(stream.data(), produced, info.rowBytes * 8, info.height, out.data(),
                          uint32_t(out.size()), row.data()),
              info.imageBytes);
    return out;
}

}  // namespace

// Random tickets, pictures and configurations: every output mode gives the reference's image.
TEST(TintBlockEngine, EqualsWholePictureReference)
{
    // The fixed seed repeats the same cases on a given standard library. All draws share this
    // generator, so adding or reordering one changes every later picture and ticket.
    std::mt19937 rng(20261227);
    TempDir dir;
    const uint8_t levels[] = {0, 50, 100, 200, 137};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t Lx = std::uniform_int_distribution<int>(0, 1)(rng) ? 4 : 8;
        const int32_t Ly = std::uniform_int_distribution<int>(0, 1)(rng) ? 4 : 6;
        const tm_resources::TicketInk ink = RandomInk(rng, "K", Lx, Ly);
        const std::string ticket = WriteTicket(dir, {ink});
        const uint32_t mw = std::uniform_int_distribution<uint32_t>(5, 70)(rng);
        // The lower bound of two cell heights matters in the exactSize rounds, where init refuses
        // a mask shorter than two bands. With Ly = 6 the smallest height is 12.
        const uint32_t mh = std::uniform_int_distribution<uint32_t>(2 * Ly, 60)(rng);
        const uint32_t cw = std::uniform_int_distribution<uint32_t>(9, 30)(rng);
        const uint32_t ch = std::uniform_int_distribution<uint32_t>(9, 30)(rng);
        const Picture mask = RandomPicture(rng, mw, mh, round % 3 == 0);
        const Picture camo = RandomPicture(rng, cw, ch, false);
        _t_TBConfig cfg = Config(mask, camo);
        // The two switches run through their four combinations every four rounds: rounds 0 to 3
        // give (0,0), (1,0), (0,1), (1,1). With the five levels that makes a cycle of 20 rounds,
        // so 60 rounds cover each combination of the three settings three times.
        cfg.maskReverse = uint8_t(round % 2);
        cfg.screeningMode = uint8_t((round / 2) % 2);
        cfg.dataLevel = levels[round % 5];
        // True in rounds 3, 10, 17 and so on up to 59, nine in all.
        cfg.exactSize = uint8_t(round % 7 == 3);
        cfg.inkIndex = 3;
        // The reference is computed once and serves all four output modes below: outputFlags may
        // change how the image is delivered, but not its pixels.
        const tb_reference::Result want = tb_reference::Screen(ink, cfg, mask, camo);

        const EngineRun streamed = RunEngine(ticket, cfg, mask, camo);
        ASSERT_EQ(streamed.init, 0);
        ASSERT_EQ(streamed.run, 0);
        EXPECT_EQ(streamed.info.width, want.width);
        EXPECT_EQ(streamed.info.height, want.height);
        EXPECT_EQ(streamed.info.rowBytes, want.rowBytes);
        EXPECT_EQ(streamed.produced, want.packed.size());
        ASSERT_EQ(streamed.image, want.packed);
        EXPECT_EQ(streamed.capture.opens, 1);
        EXPECT_EQ(streamed.capture.closes, 1);

        // Uncompressed into the caller's buffer; the write callback must not be called.
        cfg.outputFlags = 2;
        const EngineRun buffered = RunEngine(ticket, cfg, mask, camo);
        ASSERT_EQ(buffered.run, 0);
        EXPECT_EQ(buffered.image, want.packed);
        EXPECT_TRUE(buffered.capture.bandRows.empty());

        // Compressed into the caller's buffer, which is only imageBytes long, so a stream that
        // would not fit has to be reported instead of written past the end.
        cfg.outputFlags = 3;
        const EngineRun packedCompressed = RunEngine(ticket, cfg, mask, camo);
        if (packedCompressed.run == 0) {
            EXPECT_EQ(Decode5(packedCompressed.image, packedCompressed.produced,
                              packedCompressed.info),
                      want.packed);
        } else {
            // An image that does not compress into its own size reports it and hands no size.
            EXPECT_EQ(packedCompressed.run, 1);
            EXPECT_EQ(packedCompressed.produced, 0u);
        }

        // Compressed through the callback. The stream arrives as one piece labelled with the full
        // image height, not as bands of Ly rows.
        cfg.outputFlags = 1;
        const EngineRun compressed = RunEngine(ticket, cfg, mask, camo);
        if (compressed.run == 0) {
            ASSERT_EQ(compressed.capture.bandRows.size(), 1u);
            EXPECT_EQ(compressed.capture.bandRows[0], compressed.info.height);
            EXPECT_EQ(compressed.image.size(), compressed.produced);
            EXPECT_EQ(Decode5(compressed.image, compressed.produced, compressed.info),
                      want.packed);
        } else {
            EXPECT_TRUE(compressed.capture.bandRows.empty());
        }
    }
}

// The worked sizes: a 100 x 50 camouflage with an 8 x 8 minimum period tiles as 96 x 48, and a
// 1000 x 800 mask then makes a 1056 x 816 image with the mask centred.
TEST(TintBlockEngine, BackgroundPeriodAndOutputSize)
{
    std::mt19937 rng(7);
    TempDir dir;
    tm_resources::TicketInk ink = RandomInk(rng, "K", 8, 8);
    // The minimum period sets the rounding: 100 goes down to 12 * 8 = 96 and 50 to 6 * 8 = 48. The
    // output then takes whole tiles that cover the mask: 11 * 96 = 1056 for 1000 and 17 * 48 = 816
    // for 800.
    ink.lowMinX = ink.lowMinY = 8;
    const std::string ticket = WriteTicket(dir, {ink});
    Picture mask = RandomPicture(rng, 1000, 800, true);
    Picture camo = RandomPicture(rng, 100, 50, false);
    _t_TBConfig cfg = Config(mask, camo);
    const tb_reference::Result want = tb_reference::Screen(ink, cfg, mask, camo);
    EXPECT_EQ(want.backWidth, 96u);
    EXPECT_EQ(want.backHeight, 48u);
    const EngineRun r = RunEngine(ticket, cfg, mask, camo);
    ASSERT_EQ(r.init, 0);
    EXPECT_EQ(r.info.width, 1056u);
    EXPECT_EQ(r.info.height, 816u);
    // One bit per pixel: 1056 / 8 = 132 bytes, with no padding needed at this width.
    EXPECT_EQ(r.info.rowBytes, 132u);
    EXPECT_EQ(r.info.imageBytes, 132u * 816u);
    EXPECT_EQ(r.image, want.packed);
}

// Streaming hands out Ly rows at a time in order, the last band with the remainder.
TEST(TintBlockEngine, StreamingBandsAndWriteFailures)
{
    std::mt19937 rng(11);
    TempDir dir;
    const tm_resources::TicketInk ink = RandomInk(rng, "K", 4, 4);
    const std::string ticket = WriteTicket(dir, {ink});
    const Picture mask = RandomPicture(rng, 40, 23, false);  // H = 5 Ly + 3 with exactSize
    const Picture camo = RandomPicture(rng, 20, 20, false);
    _t_TBConfig cfg = Config(mask, camo);
    // Exact size keeps the image at the mask's 23 rows, which gives five bands of 4 and one of 3.
    // Without it the height would follow the tiled background instead.
    cfg.exactSize = 1;
    const EngineRun r = RunEngine(ticket, cfg, mask, camo);
    ASSERT_EQ(r.run, 0);
    EXPECT_EQ(r.capture.bandRows, (std::vector<uint32_t>{4, 4, 4, 4, 4, 3}));
    EXPECT_EQ(r.produced, r.info.imageBytes);

    // A write result other than 0 during the band loop ends the run at once, without a close.
    for (int failAt : {0, 5}) {
        // The image has six bands, numbered 0 to 5, so the two values make the first and the last
        // write fail.
        SCOPED_TRACE(failAt);
        Capture c;
        c.mask = &mask;
        c.camo = &camo;
        c.writeResult = 7;
        c.writeFailAt = failAt;
        ASSERT_EQ(alloc_TintBlock(ticket.c_str()), 0);
        const _t_TBcallbackFunctions cb = Callbacks(&c);
        ASSERT_EQ(init_TintBlock(&cfg, &cb), 0);
        // The callback's own result, 7, comes back unchanged as the result of the run.
        EXPECT_EQ(start_TintBlock(), 7);
        // The refused band is recorded as well, so the counts are 1 and 6. A larger count would
        // mean writing went on after the failure.
        EXPECT_EQ(c.bandRows.size(), size_t(failAt + 1));
        // In the final two bands the close still comes.
        EXPECT_EQ(c.closes, failAt == 0 ? 0 : 1);
        free_TintBlock();
        release_TintBlock();
    }
}

// The steps build on each other: the first checks need a process with no live engine, and cfg and
// the capture are shared, so edits and callback counts carry over from one step to the next.
TEST(TintBlockEngine, CallOrderMistakesAreRefused)
{
    std::mt19937 rng(3);
    TempDir dir;
    const std::string ticket = WriteTicket(dir, {RandomInk(rng, "K", 4, 4)});
    const Picture mask = RandomPicture(rng, 16, 16, false);
    const Picture camo = RandomPicture(rng, 16, 16, false);
    _t_TBConfig cfg = Config(mask, camo);
    Capture c;
    c.mask = &mask;
    c.camo = &camo;
    const _t_TBcallbackFunctions cb = Callbacks(&c);

    // No engine yet.
    EXPECT_EQ(start_TintBlock(), 1000);
    EXPECT_EQ(run_TintBlock(nullptr), 1000);
    EXPECT_EQ(getImageSize_TintBlock(), 0u);
    EXPECT_EQ(getMemorySize_TintBlock(), 0u);
    // Freeing without an engine succeeds, which lets cleanup code call it unconditionally.
    EXPECT_EQ(free_TintBlock(), 0);

    // run_TintBlock without bit 1 calls nothing.
    ASSERT_EQ(alloc_TintBlock(ticket.c_str()), 0);
    ASSERT_EQ(init_TintBlock(&cfg, &cb), 0);
    EXPECT_GT(getMemorySize_TintBlock(), 0u);
    // A null info pointer is accepted here, and the byte count is still returned.
    std::vector<uint8_t> buffer(getImageInfo_TintBlock(nullptr));
    EXPECT_EQ(run_TintBlock(buffer.data()), 1000);
    EXPECT_EQ(c.opens + c.maskCalls + c.camoCalls, 0);
    // Buffered mode started without its buffer, and a null buffer.
    cfg.outputFlags = 2;
    ASSERT_EQ(init_TintBlock(&cfg, &cb), 0);  // the unfreed engine is replaced
    EXPECT_EQ(start_TintBlock(), 1000);
    EXPECT_EQ(run_TintBlock(nullptr), 1000);
    free_TintBlock();

    // After a failed init the runs report the failure and call nothing.
    cfg.maskWidth = 0;
    // The ticket is still loaded, so the 1000 comes from the zero mask width and not from a
    // missing ticket.
    EXPECT_EQ(init_TintBlock(&cfg, &cb), 1000);
    EXPECT_EQ(start_TintBlock(), 1000);
    EXPECT_EQ(c.opens, 0);
    free_TintBlock();

    // A released ticket serves no more inits; a loaded one serves several.
    cfg.maskWidth = 16;
    ASSERT_EQ(init_TintBlock(&cfg, &cb), 0);
    free_TintBlock();
    // No new alloc is needed: free_TintBlock drops the engine only, and the ticket stays until
    // release_TintBlock.
    ASSERT_EQ(init_TintBlock(&cfg, &cb), 0);
    free_TintBlock();
    release_TintBlock();
    EXPECT_EQ(init_TintBlock(&cfg, &cb), 2000);
    free_TintBlock();
}

// Inks: 0 C, 1 M, anything else K; a missing ink falls back to K.
TEST(TintBlockEngine, InkSelection)
{
    std::mt19937 rng(5);
    TempDir dir;
    // The two inks have different cell sizes, 4 x 4 and 8 x 6, so choosing the wrong one is likely
    // to change the image.
    tm_resources::TicketInk c = RandomInk(rng, "C", 4, 4);
    tm_resources::TicketInk k = RandomInk(rng, "K", 8, 6);
    const std::string ticket = WriteTicket(dir, {c, k});
    const Picture mask = RandomPicture(rng, 30, 30, false);
    const Picture camo = RandomPicture(rng, 20, 20, false);
    struct InkCase { uint8_t index; const tm_resources::TicketInk* ink; };
    // Index 1 asks for M, which this ticket lacks, so it expects K like the indices 2, 3 and 9.
    // Only index 0 finds its own ink.
    const InkCase cases[] = {{0, &c}, {1, &k}, {2, &k}, {3, &k}, {9, &k}};
    for (const InkCase& ic : cases) {
        SCOPED_TRACE(int(ic.index));
        _t_TBConfig cfg = Config(mask, camo);
        cfg.inkIndex = ic.index;
        cfg.screeningMode = 1;
        const EngineRun r = RunEngine(ticket, cfg, mask, camo);
        ASSERT_EQ(r.run, 0);
        EXPECT_EQ(r.image, tb_reference::Screen(*ic.ink, cfg, mask, camo).packed);
    }
}

// Broken tickets and configurations give their codes at init, never a crash; the engine can
// always be freed afterwards.
TEST(TintBlockEngine, BadTicketsAndConfigurations)
{
    std::mt19937 rng(13);
    TempDir dir;
    const tm_resources::TicketInk good = RandomInk(rng, "K", 4, 4);
    const Picture mask = RandomPicture(rng, 20, 20, false);
    const Picture camo = RandomPicture(rng, 12, 12, false);
    Capture cap;
    cap.mask = &mask;
    cap.camo = &camo;
    const _t_TBcallbackFunctions cb = Callbacks(&cap);

    using Edit = void (*)(tm_resources::TicketInk&);
    struct TicketCase { const char* why; Edit edit; int32_t want; };
    // The code tells which part was refused: 2001 for the base cell and its tables, 2002 for the
    // Low matrix, 2003 for the High matrix, and 2000 for no usable ink or a zero level. Region
    // values must lie in 1 to pixelNum, so both 0 and pixelNum + 1 are tried.
    const TicketCase cases[] = {
        {"no High_matrix", [](tm_resources::TicketInk& t) { t.withHigh = false; }, 2003},
        {"no Low_matrix", [](tm_resources::TicketInk& t) { t.withLow = false; }, 2002},
        {"no Base_cell", [](tm_resources::TicketInk& t) { t.withBaseCell = false; }, 2001},
        {"no usable ink", [](tm_resources::TicketInk& t) { t.name = "Y"; }, 2000},
        {"region value 0", [](tm_resources::TicketInk& t) { t.regions[1][2] = 0; }, 2001},
        {"region value above P",
         [](tm_resources::TicketInk& t) { t.regions[0][0] = uint8_t(t.pixelNum + 1); }, 2001},
        {"region table too small", [](tm_resources::TicketInk& t) { t.region = 2; }, 2001},
        {"short region row", [](tm_resources::TicketInk& t) { t.regions[0].pop_back(); }, 2001},
        {"short core list", [](tm_resources::TicketInk& t) { t.num += 1; }, 2001},
        {"pixel count 0", [](tm_resources::TicketInk& t) { t.pixelNum = 0; }, 2001},
        {"missing search row", [](tm_resources::TicketInk& t) { t.search.pop_back(); }, 2001},
        {"cell beyond its margin",
         [](tm_resources::TicketInk& t) { t.relative[0] = 40; }, 2001},
        {"search beyond the margin",
         [](tm_resources::TicketInk& t) { t.search[0][0] = -60; }, 2001},
        {"1 x 1 Low matrix",
         [](tm_resources::TicketInk& t) { t.lowX = t.lowY = 1; t.low = {0}; }, 2002},
        {"Low min 0", [](tm_resources::TicketInk& t) { t.lowMinX = 0; }, 2002},
        {"short Low row", [](tm_resources::TicketInk& t) { t.low.pop_back(); }, 2002},
        {"Th_max 0", [](tm_resources::TicketInk& t) { t.thMax = 0; }, 2003},
        {"High min 0", [](tm_resources::TicketInk& t) { t.highMinY = 0; }, 2003},
        {"short High row", [](tm_resources::TicketInk& t) { t.high.pop_back(); }, 2003},
        {"level 0", [](tm_resources::TicketInk& t) { t.levelMin = 0; }, 2000},
    };
    for (const TicketCase& tc : cases) {
        SCOPED_TRACE(tc.why);
        // Each case edits a fresh copy, so the ticket has exactly one defect and the code can be
        // traced to it.
        tm_resources::TicketInk ink = good;
        tc.edit(ink);
        const std::string ticket = WriteTicket(dir, {ink});
        ASSERT_EQ(alloc_TintBlock(ticket.c_str()), 0);
        _t_TBConfig cfg = Config(mask, camo);
        cfg.dataLevel = 0;
        EXPECT_EQ(init_TintBlock(&cfg, &cb), tc.want);
        // The engine remembers why init failed, and a later start returns that same code.
        EXPECT_EQ(start_TintBlock(), tc.want);
        EXPECT_EQ(free_TintBlock(), 0);
        release_TintBlock();
    }
    // One capture serves all the cases, so a zero sum shows that none of them reached the open,
    // mask or camouflage callbacks.
    EXPECT_EQ(cap.opens + cap.maskCalls + cap.camoCalls, 0);

    // Configurations.
    const std::string ticket = WriteTicket(dir, {good});
    ASSERT_EQ(alloc_TintBlock(ticket.c_str()), 0);
    EXPECT_EQ(init_TintBlock(nullptr, &cb), 1000);
    _t_TBConfig cfg = Config(mask, camo);
    EXPECT_EQ(init_TintBlock(&cfg, nullptr), 1001);
    for (int k = 0; k < 5; ++k) {
        _t_TBcallbackFunctions broken = cb;
        // Treats the struct as an array of five pointers and clears one per pass. This relies on
        // the callbacks being its first five members with nothing between them; a new callback
        // needs the loop bound raised.
        void** slot = reinterpret_cast<void**>(&broken) + k;
        *slot = nullptr;
        EXPECT_EQ(init_TintBlock(&cfg, &broken), 1001) << k;
    }
    using CfgEdit = void (*)(_t_TBConfig&);
    struct ConfigCase { const char* why; CfgEdit edit; };
    // The ticket has Ly = 4, so exact size needs at least 8 rows and 7 is one short. The huge
    // width lies 15 below the 32-bit maximum, so rounding it up to whole tiles could wrap to a
    // small number.
    const ConfigCase configs[] = {
        {"zero mask height", [](_t_TBConfig& c) { c.maskHeight = 0; }},
        {"zero camouflage width", [](_t_TBConfig& c) { c.camouflageWidth = 0; }},
        {"camouflage below the minimum period",
         [](_t_TBConfig& c) { c.camouflageWidth = 2; }},
        {"exact size under two bands",
         [](_t_TBConfig& c) { c.exactSize = 1; c.maskHeight = 7; }},
        {"huge mask", [](_t_TBConfig& c) { c.maskWidth = 0xfffffff0u; }},
    };
    for (const ConfigCase& cc : configs) {
        SCOPED_TRACE(cc.why);
        // A new configuration per case keeps one edit from hiding the next. The same loaded ticket
        // serves them all, and the single free after the loop covers the last engine.
        _t_TBConfig bad = Config(mask, camo);
        cc.edit(bad);
        EXPECT_EQ(init_TintBlock(&bad, &cb), 1000);
    }
    free_TintBlock();
    release_TintBlock();
    EXPECT_EQ(cap.opens + cap.maskCalls + cap.camoCalls, 0);
}

// Loading: unreadable and unparseable tickets are refused; a new ticket replaces the old one.
TEST(TintBlockEngine, TicketLoading)
{
    std::mt19937 rng(17);
    TempDir dir;
    EXPECT_EQ(alloc_TintBlock(nullptr), 2000);
    EXPECT_EQ(alloc_TintBlock(dir.Path("missing.plist").c_str()), 2000);
    const std::string junk = dir.Path("junk.plist");
    // The length 10 is the text without its terminating zero.
    tm_resources::WriteFile(junk, "not a list", 10);
    EXPECT_EQ(alloc_TintBlock(junk.c_str()), 2000);

    const Picture mask = RandomPicture(rng, 20, 20, false);
    const Picture camo = RandomPicture(rng, 12, 12, false);
    Capture cap;
    cap.mask = &mask;
    cap.camo = &camo;
    const _t_TBcallbackFunctions cb = Callbacks(&cap);
    _t_TBConfig cfg = Config(mask, camo);
    // The failed loads above left no ticket, so a valid configuration with valid callbacks still
    // gets 2000.
    EXPECT_EQ(init_TintBlock(&cfg, &cb), 2000);
    free_TintBlock();

    // Loading a good ticket, then a broken one, leaves no ticket.
    const std::string good = WriteTicket(dir, {RandomInk(rng, "K", 4, 4)}, "good.plist");
    ASSERT_EQ(alloc_TintBlock(good.c_str()), 0);
    // A failed load must also drop the ticket loaded before it; otherwise the init below would
    // succeed with good.plist and screen with the wrong ticket unnoticed.
    ASSERT_EQ(alloc_TintBlock(junk.c_str()), 2000);
    EXPECT_EQ(init_TintBlock(&cfg, &cb), 2000);
    free_TintBlock();
    release_TintBlock();
}

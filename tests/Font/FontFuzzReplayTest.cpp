// Replays the font readers' fuzz entries over seeds (small programs made here and Debian's
// installed fonts) and over fixed-seed mutations of them: byte changes, cuts, runs of 0xFF
// and 0x00, and copies of one region over another. Under the sanitizer build any read outside
// the data fails the run.
#include "CffFixture.h"
#include "FontFuzzTargets.h"

#include <gtest/gtest.h>

#include <random>

using namespace fontfix;

namespace {

using Target = int (*)(const uint8_t*, size_t);

// Drives the font readers with bytes held in memory. Each test gathers seeds and hands them to
// replay, which passes every seed to the target unchanged and then as a series of copies altered
// by mutate. Results are ignored: a test fails by crashing, by a sanitizer report or because an
// installed font could not be read. One random generator serves a whole replay call, so adding a
// seed or changing a count alters the mutations that follow it.
Bytes mutate(const Bytes& seed, std::mt19937* rng)
{
    Bytes b = seed;
    if (b.empty()) {
        return b;
    }
    std::uniform_int_distribution<int> kind(0, 5);
    // Draws an index from 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest
    // size_t.
    auto at = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(*rng); };
    const int changes = 1 + static_cast<int>(at(6));
    for (int c = 0; c < changes && !b.empty(); ++c) {
        switch (kind(*rng)) {
        case 0:
            b[at(b.size())] = static_cast<unsigned char>(at(256));
            break;
        case 1:
            // Keeps between 1 byte and the full length, so a cut never empties the data and later
            // changes still have a byte to pick.
            b.resize(at(b.size()) + 1);
            break;
        case 2: {
            const size_t p = at(b.size());
            // The run covers four bytes, or fewer at the end: starting at the last byte it sets
            // just that one.
            for (size_t i = p; i < b.size() && i < p + 4; ++i) {
                b[i] = 0xFF;
            }
            break;
        }
        case 3: {
            const size_t p = at(b.size());
            for (size_t i = p; i < b.size() && i < p + 4; ++i) {
                b[i] = 0x00;
            }
            break;
        }
        case 4: {
            const size_t from = at(b.size());
            const size_t to = at(b.size());
            // Copies forward within the same buffer, so overlapping regions repeat themselves:
            // with to one past from, a single byte is spread over the following ones.
            for (size_t i = 0; i < 16 && from + i < b.size() && to + i < b.size(); ++i) {
                b[to + i] = b[from + i];
            }
            break;
        }
        default:
            // Flipping one bit always changes the byte, whereas the random value of case 0 may
            // equal the old one.
            b[at(b.size())] ^= static_cast<unsigned char>(1u << at(8));
            break;
        }
    }
    return b;
}

void replay(Target target, const std::vector<Bytes>& seeds, int mutations)
{
    // The standard fixes the engine's number sequence but not how the distributions use it, so a
    // failure repeats exactly only with the same standard library.
    std::mt19937 rng(20261227);
    for (const Bytes& seed : seeds) {
        target(seed.data(), seed.size());
        for (int i = 0; i < mutations; ++i) {
            const Bytes b = mutate(seed, &rng);
            target(b.data(), b.size());
        }
    }
    // Empty input arrives as a null pointer with length 0, which a target must accept without
    // reading.
    target(nullptr, 0);
}

Bytes prefix(const Bytes& b, size_t n)
{
    // Limiting n keeps the end iterator inside the data when the seed is shorter.
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

Bytes small_ttf()
{
    // Glyph 0 is empty and glyph 2 is stored before glyph 1, so the seed already takes the reader
    // off the plain path before any mutation.
    const Glyf g = glyf_tables({Bytes{}, Bytes{1, 2, 3, 4, 5, 6}, Bytes{7, 8, 9}}, {0, 2, 1},
                               false);
    return make_ttf({{"cmap", cmap_format4(0x41, 0x43, -0x40)}, {"glyf", g.glyf},
                     {"head", head_table(0)}, {"hhea", hhea_table(3)}, {"hmtx", hmtx_table(3)},
                     {"loca", g.loca}, {"maxp", maxp_table(3)}, {"name", be16({0, 1, 18, 1, 0, 0,
                     1, 2, 4})}, {"post", post_v1()}});
}

Bytes small_cff()
{
    CffLayout layout;
    layout.strings = {str_bytes("custom")};
    layout.nGsubrs = 3;
    // The 9 is an offset from the start of this dictionary to the local subroutines, which are
    // laid out right behind it. It has to change with the dictionary's length.
    const Bytes privateDict = dict({op_small(10), op_small(20), op(6), op_int(9), op(19)});
    layout.tables = {{"charset", Bytes{0, 0, 34, 1, 0x87}}, {"encoding", Bytes{0x80, 2, 0x41,
                     0x42, 1, 0x20, 0, 35}}, {"charstrings", cff_index({Bytes{14}, Bytes{14},
                     Bytes{14}})}, {"private", privateDict}, {"subrs", cff_index({Bytes{11}})}};
    // The top dictionary holds the offsets of the other tables, so it is built through a callback
    // that looks up each table's position by name.
    layout.topDict = [&](const std::function<int(const std::string&)>& at) {
        return dict({op_int(at("charset")), op(15), op_int(at("encoding")), op(16),
                     op_int(at("charstrings")), op(17), op_small(-5), op_small(-5), op_int(900),
                     op_int(800), op(5), op_int(static_cast<int>(privateDict.size())),
                     op_int(at("private")), op(18)});
    };
    return make_cff(layout);
}

Bytes text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

}  // namespace

TEST(FontFuzzReplay, TrueType)
{
    std::vector<Bytes> seeds = {small_ttf()};
    const Bytes dejavu = read_file(kDejaVuMono);
    ASSERT_FALSE(dejavu.empty());
    seeds.push_back(dejavu);
    // The small program gets 1500 mutations and the installed font 40, because each round copies
    // and reads the whole seed.
    replay(fontfuzz::FuzzTrueType, {seeds[0]}, 1500);
    replay(fontfuzz::FuzzTrueType, {seeds[1]}, 40);
}

TEST(FontFuzzReplay, Type1)
{
    const Bytes urw = read_file(kUrwSymbolType1);
    ASSERT_FALSE(urw.empty());
    // Only the first 4096 bytes of the installed font are used, so this seed is itself a truncated
    // program.
    replay(fontfuzz::FuzzType1,
           {prefix(urw, 4096), text("/FontName /A def\n/Encoding 256 array\ndup 65 /A put\n"
                                     "dup 66 /B put readonly def\n")},
           800);
}

TEST(FontFuzzReplay, CompactFormat)
{
    const Bytes otf = read_file(kUrwOpenType);
    const Bytes urwCff = cff_of_otf(otf);
    ASSERT_FALSE(urwCff.empty());
    // The same bytes go to two entries, as a reader may handle damage that the other does not.
    replay(fontfuzz::FuzzType1C, {small_cff()}, 1500);
    replay(fontfuzz::FuzzCff, {small_cff()}, 1500);
    replay(fontfuzz::FuzzType1C, {urwCff}, 60);
    replay(fontfuzz::FuzzCff, {urwCff}, 60);
}

TEST(FontFuzzReplay, CMapsAndToUnicode)
{
    // Covers the forms a mapping can take: single codes, a range with one start value and a range
    // with an array. <D835DC00> is a surrogate pair for the single character U+1D400.
    const std::vector<Bytes> toUnicode = {
        text("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
             "2 beginbfchar <0041> <0041> <0042> <D835DC00> endbfchar\n"
             "1 beginbfrange <0050> <0055> <0030> endbfrange\n"
             "1 beginbfrange <41> <43> [<0061> <0062> <0063>] endbfrange\n"
             "/Other usecmap endcmap\n")};
    replay(fontfuzz::FuzzToUnicode, toUnicode, 1500);
    // The CMap names itself in usecmap, so the reader must end even when a program refers back to
    // itself. The first range is two bytes wide and runs from 633 at 8140 to 695 at 817E.
    const std::vector<Bytes> cmaps = {
        text("/CMapName /Fuzz-H def /WMode 1 def\n"
             "2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
             "2 begincidrange <8140> <817E> 633 <41> <42> 7 endcidrange\n"
             "/Fuzz-H usecmap\n")};
    replay(fontfuzz::FuzzCMap, cmaps, 600);
}

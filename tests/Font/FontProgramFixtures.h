// Small font programs made in the tests: a TrueType writer over a list of tables, a CFF
// writer over INDEX and DICT pieces, and the installed Debian fonts the readers must read.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fontfix {

using Bytes = std::vector<unsigned char>;

// Writes the high byte first, as font files store numbers. Bits above the low 16 are dropped, so
// 0x12345 is stored as 23 45.
inline void put16(Bytes* b, uint32_t v)
{
    b->push_back(static_cast<unsigned char>(v >> 8));
    b->push_back(static_cast<unsigned char>(v));
}

// Writes the upper half, then the lower: 0x00010000 becomes 00 01 00 00.
inline void put32(Bytes* b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

inline Bytes be16(std::initializer_list<uint32_t> values)
{
    Bytes b;
    for (uint32_t v : values) {
        put16(&b, v);
    }
    return b;
}

struct Table {
    std::string tag;
    Bytes data;
};

// Tables in the given order, each on a 4-byte boundary; checksums 0.
inline Bytes make_ttf(const std::vector<Table>& tables)
{
    Bytes out;
    put32(&out, 0x00010000);
    put16(&out, static_cast<uint32_t>(tables.size()));
    // The three binary search fields of the header stay 0.
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, 0);
    // Table data starts behind the 12-byte header and the 16-byte records: at 172 for ten tables.
    uint32_t pos = 12 + 16 * static_cast<uint32_t>(tables.size());
    for (const Table& t : tables) {
        // The tag goes in without padding, so it must be exactly four characters or the later
        // fields shift.
        out.insert(out.end(), t.tag.begin(), t.tag.end());
        put32(&out, 0);
        put32(&out, pos);
        // The record holds the unpadded length while pos moves by the padded one: 6 bytes are
        // recorded as 6 but take 8.
        put32(&out, static_cast<uint32_t>(t.data.size()));
        pos += (static_cast<uint32_t>(t.data.size()) + 3) & ~3u;
    }
    for (const Table& t : tables) {
        out.insert(out.end(), t.data.begin(), t.data.end());
        // The data area starts at a multiple of 4, so padding the whole output gives the offsets
        // computed above.
        while (out.size() % 4 != 0) {
            out.push_back(0);
        }
    }
    return out;
}

inline Bytes head_table(int locaFormat)
{
    Bytes b(54, 0);
    b[0] = 0x00; b[1] = 0x01;                                  // version 1.0
    b[12] = 0x5F; b[13] = 0x0F; b[14] = 0x3C; b[15] = 0xF5;   // magic
    b[18] = 0x03; b[19] = 0xE8;                                // 1000 units per em
    // 0 means loca holds 16-bit halved offsets, 1 means 32-bit offsets.
    b[51] = static_cast<unsigned char>(locaFormat);
    return b;
}

inline Bytes hhea_table(int nGlyphs)
{
    Bytes b(36, 0);
    b[1] = 0x01;
    // The metrics count equals the glyph count, so hmtx needs a full pair for each glyph.
    b[34] = static_cast<unsigned char>(nGlyphs >> 8);
    b[35] = static_cast<unsigned char>(nGlyphs);
    return b;
}

inline Bytes maxp_table(int nGlyphs)
{
    // Version 0.5 has just the version and the glyph count.
    Bytes b = be16({0x0000, 0x5000});
    put16(&b, static_cast<uint32_t>(nGlyphs));
    return b;
}

inline Bytes hmtx_table(int nGlyphs)
{
    Bytes b;
    for (int i = 0; i < nGlyphs; ++i) {
        put16(&b, 500);
        put16(&b, 0);
    }
    return b;
}

// A format 4 subtable mapping [start, end] to start + delta, plus the closing segment.
inline Bytes cmap_format4(uint16_t start, uint16_t end, int16_t delta)
{
    Bytes sub;
    const uint32_t segCount = 2;
    put16(&sub, 4);
    // 16 fixed bytes and four 2-byte arrays: 32 bytes for two segments.
    put16(&sub, 16 + 8 * segCount);
    put16(&sub, 0);
    put16(&sub, 2 * segCount);
    put16(&sub, 4);
    put16(&sub, 1);
    put16(&sub, 0);
    put16(&sub, end);
    put16(&sub, 0xFFFF);
    put16(&sub, 0);
    put16(&sub, start);
    put16(&sub, 0xFFFF);
    // The glyph is code plus delta modulo 65536: with delta -0x40, 0x41 gives 1.
    put16(&sub, static_cast<uint16_t>(delta));
    // Delta 1 wraps 0xFFFF to glyph 0.
    put16(&sub, 1);
    put16(&sub, 0);
    put16(&sub, 0);
    Bytes cmap = be16({0, 1, 3, 1});
    // The subtable follows the 4-byte header and one 8-byte record.
    put32(&cmap, 12);
    cmap.insert(cmap.end(), sub.begin(), sub.end());
    return cmap;
}

// Glyphs given as byte strings, laid out in the order given by 'order' (glyph ids).
struct Glyf {
    Bytes loca;
    Bytes glyf;
};

inline Glyf glyf_tables(const std::vector<Bytes>& glyphs, const std::vector<int>& order,
                        bool longLoca)
{
    // Indexed by glyph id, with one more entry for the end. Order {0, 2, 1} gives unsorted offsets
    // when glyph 2 has data.
    std::vector<uint32_t> offsets(glyphs.size() + 1, 0);
    Glyf out;
    for (int id : order) {
        offsets[id] = static_cast<uint32_t>(out.glyf.size());
        out.glyf.insert(out.glyf.end(), glyphs[id].begin(), glyphs[id].end());
        while (out.glyf.size() % 4 != 0) {
            out.glyf.push_back(0);
        }
    }
    offsets[glyphs.size()] = static_cast<uint32_t>(out.glyf.size());
    for (uint32_t o : offsets) {
        if (longLoca) {
            put32(&out.loca, o);
        } else {
            // Halving loses nothing, since the padding keeps offsets even.
            put16(&out.loca, o / 2);
        }
    }
    return out;
}

// Version 1.0 carries no names; it stands for the standard 258.
inline Bytes post_v1()
{
    Bytes b(32, 0);
    b[1] = 0x01;
    return b;
}

// Reads a whole file; empty when it does not exist.
inline Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a failed open yields an empty range.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kUrwType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
constexpr const char* kUrwSymbolType1 = "/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1";
constexpr const char* kUrwOpenType = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
constexpr const char* kUrwRomanOpenType =
    "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";

// The CFF table of an OpenType program, empty when there is none.
inline Bytes cff_of_otf(const Bytes& otf)
{
    if (otf.size() < 12) {
        return {};
    }
    const int n = (otf[4] << 8) | otf[5];
    for (int i = 0; i < n; ++i) {
        const size_t rec = 12 + 16 * static_cast<size_t>(i);
        // A directory cut short ends the search.
        if (rec + 16 > otf.size()) {
            break;
        }
        if (std::string(otf.begin() + rec, otf.begin() + rec + 4) == "CFF ") {
            auto get = [&](size_t at) {
                return (uint32_t(otf[at]) << 24) | (uint32_t(otf[at + 1]) << 16) |
                       (uint32_t(otf[at + 2]) << 8) | otf[at + 3];
            };
            const uint32_t offset = get(rec + 8);
            const uint32_t length = get(rec + 12);
            // The 64-bit sum cannot wrap for a huge offset.
            if (uint64_t(offset) + length <= otf.size()) {
                return Bytes(otf.begin() + offset, otf.begin() + offset + length);
            }
        }
    }
    return {};
}

}  // namespace fontfix

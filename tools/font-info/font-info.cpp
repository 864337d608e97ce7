// font-info: what the font layer reads from a font program, for people debugging a job's
// fonts. Reads TrueType, OpenType with compact-format outlines, bare compact-format programs
// and Type 1 programs (with or without segment headers).
//
//   font-info [-o repaired.ttf] program
//
// Exit status 0 when the program was read and is usable, 1 otherwise, 2 for a usage error.
#include "GString.h"
#include "TrueTypeFontFile.h"
#include "Type1CFontFile.h"
#include "Type1FontFile.h"
#include "cff.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Gives 0 when fewer than four bytes are left, so a read past the end cannot happen here. The
// casts through uint8_t stop a negative char, such as the byte 0xFF, from setting all the higher
// bits.
uint32_t be32(const Bytes& b, size_t at)
{
    if (at + 4 > b.size()) {
        return 0;
    }
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// `encoding` holds 256 glyph names indexed by code, null where a code has none. It is walked twice
// because the count is printed ahead of the list.
void print_encoding(char** encoding)
{
    if (encoding == nullptr) {
        std::printf("encoding: none\n");
        return;
    }
    int n = 0;
    for (int code = 0; code < 256; ++code) {
        n += encoding[code] != nullptr;
    }
    std::printf("encoding: %d codes\n", n);
    for (int code = 0; code < 256; ++code) {
        if (encoding[code] != nullptr) {
            std::printf("  %3d 0x%02X %s\n", code, code, encoding[code]);
        }
    }
}

// Two readers go over the same bytes. Type1CFontFile decides whether the program is usable and
// gives name and encoding; Cff adds the structure. When Cff fails its checks, that is printed but
// the result stays true.
bool show_cff(const Bytes& data)
{
    Type1CFontFile font(data.data(), static_cast<int>(data.size()));
    std::printf("usable: %s\n", font.isOk() ? "yes" : "no");
    if (!font.isOk()) {
        return false;
    }
    std::printf("name: %s\n", font.getName());
    Cff cff(data.data(), static_cast<int>(data.size()));
    if (cff.initialCffRead()) {
        const CffGlobal& g = cff.getGlobal();
        std::printf("cid-keyed: %s\n", g.cidKeyed ? "yes" : "no");
        std::printf("glyphs: %d\n", g.charStringsCount);
        std::printf("offsets: charset %d, encoding %d, charstrings %d, string index %d, "
                    "fdarray %d, fdselect %d\n",
                    cff.getCharsetBase(), cff.getEncodingBase(), cff.getCharStrBase(),
                    cff.getStringIdxBase(), cff.getFontDictBase(), cff.getFDSelectBase());
        std::printf("font dicts: %d, global subrs: %d (bias %d)\n", g.nFontDicts, g.gsubrCount,
                    g.gsubrBias);
        double box[4];
        if (cff.getFontBBox(box)) {
            std::printf("box: %g %g %g %g\n", box[0], box[1], box[2], box[3]);
        } else {
            std::printf("box: none\n");
        }
    } else {
        std::printf("structure: fails the checks (unusable for CID-keyed use)\n");
    }
    print_encoding(font.getEncoding());
    return true;
}

// The repaired copy is written only when `outPath` is given and the program is usable. A failed
// write makes the result false, so the tool then ends with 1.
bool show_truetype(const Bytes& data, const char* outPath)
{
    TrueTypeFontFile ttf(data.data(), static_cast<int>(data.size()));
    std::printf("usable: %s\n", ttf.isOk() ? "yes" : "no");
    if (!ttf.isOk()) {
        return false;
    }
    std::printf("bitmap only: %s\n", ttf.isBitMap() ? "yes" : "no");
    std::printf("cmaps: %d\n", ttf.getNumCmaps());
    for (int i = 0; i < ttf.getNumCmaps(); ++i) {
        // A Microsoft symbol cmap (platform 3, encoding 0) conventionally keeps its characters
        // from 0xF000 up, so 'A' is looked up as 0xF041 there and as 0x41 elsewhere.
        std::printf("  %d: platform %d encoding %d, 'A' -> glyph %d\n", i, ttf.getCmapPlatform(i),
                    ttf.getCmapEncoding(i),
                    ttf.mapCodeToGID(i, ttf.getCmapPlatform(i) == 3 &&
                                                ttf.getCmapEncoding(i) == 0
                                            ? 0xF041
                                            : 0x41));
    }
    if (outPath != nullptr) {
        GString out;
        ttf.writeTTF(&out);
        FILE* file = std::fopen(outPath, "wb");
        // fclose is part of the test because buffered bytes may be written only then, and that can
        // still fail.
        if (file == nullptr ||
            std::fwrite(out.getCString(), 1, static_cast<size_t>(out.getLength()), file) !=
                static_cast<size_t>(out.getLength()) ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "font-info: cannot write %s\n", outPath);
            return false;
        }
        // The lengths are compared first, so memcmp runs only on programs of equal size.
        std::printf("repaired: %d bytes written to %s (%s)\n", out.getLength(), outPath,
                    out.getLength() == ttf.getLength() &&
                            std::memcmp(out.getCString(), ttf.getData(),
                                        static_cast<size_t>(out.getLength())) == 0
                        ? "unchanged"
                        : "rewritten");
    }
    return true;
}

// The CFF table of an OpenType program, empty when there is none.
Bytes cff_table(const Bytes& otf)
{
    // The table count is the big-endian number at byte 4. The caller must pass at least the
    // 12-byte header, which main checks.
    const int n = (uint8_t(otf[4]) << 8) | uint8_t(otf[5]);
    for (int i = 0; i < n; ++i) {
        // Directory records of 16 bytes follow the 12-byte header, so record 2 starts at 12 + 32 =
        // 44. A record cut off by the end of the file stops the search.
        const size_t rec = 12 + 16 * static_cast<size_t>(i);
        if (rec + 16 > otf.size()) {
            break;
        }
        if (std::memcmp(otf.data() + rec, "CFF ", 4) == 0) {
            // Held in 64 bits so that the sum of two 32-bit values cannot wrap and pass the bounds
            // test. A record that points outside the file is passed over.
            const uint64_t offset = be32(otf, rec + 8);
            const uint64_t length = be32(otf, rec + 12);
            if (offset + length <= otf.size()) {
                return Bytes(otf.begin() + static_cast<long>(offset),
                             otf.begin() + static_cast<long>(offset + length));
            }
        }
    }
    return {};
}

// The clear text of a Type 1 program: its first segment when it has segment headers.
Bytes type1_text(const Bytes& data)
{
    if (data.size() >= 6 && uint8_t(data[0]) == 0x80 && data[1] == 1) {
        // The length is little-endian, unlike the numbers in the OpenType directory: 10 02 00 00
        // is 0x210 = 528, which makes the text bytes 6 to 533.
        const uint32_t length = uint8_t(data[2]) | (uint8_t(data[3]) << 8) |
                                (uint8_t(data[4]) << 16) | (uint32_t(uint8_t(data[5])) << 24);
        // A length that reaches beyond the data is cut to what is there.
        const size_t end = std::min<size_t>(data.size(), 6 + size_t(length));
        return Bytes(data.begin() + 6, data.begin() + static_cast<long>(end));
    }
    return data;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* outPath = nullptr;
    const char* path = nullptr;
    // A second path, an unknown option or -o without a value clears `path`, which leads to the
    // usage message below.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: font-info [-o repaired.ttf] program\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "font-info: cannot read %s\n", path);
        return 1;
    }
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ok = false;
    // This test has to come before the compact-format one: a TrueType program starts with 00 01 00
    // 00, whose second byte is 1 and would match there as well.
    if (data.size() >= 4 && (be32(data, 0) == 0x00010000 || std::memcmp(data.data(), "true", 4) == 0)) {
        std::printf("kind: TrueType\n");
        ok = show_truetype(data, outPath);
    } else if (data.size() >= 12 && std::memcmp(data.data(), "OTTO", 4) == 0) {
        std::printf("kind: OpenType with compact-format outlines\n");
        const Bytes table = cff_table(data);
        // A missing table counts as a failure without show_cff being tried.
        ok = !table.empty() && show_cff(table);
    } else if (!data.empty() && (data[0] == 1 || (data.size() > 1 && data[1] == 1))) {
        std::printf("kind: compact font format\n");
        ok = show_cff(data);
    } else {
        const Bytes text = type1_text(data);
        std::printf("kind: Type 1\n");
        Type1FontFile font(text.data(), static_cast<int>(text.size()));
        std::printf("name: %s\n", font.getName() != nullptr ? font.getName() : "(none)");
        print_encoding(font.getEncoding());
        // For Type 1, having found a font name is what counts as usable; an absent encoding is
        // only printed.
        ok = font.getName() != nullptr;
    }
    if (outPath != nullptr && !ok) {
        std::fprintf(stderr, "font-info: nothing written\n");
    }
    return ok ? 0 : 1;
}

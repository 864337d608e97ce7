// A small CID-keyed compact font program made for tests: glyph g (from 1) is a filled
// rectangle 100 * g units wide and 500 high, so that a glyph can be told by its box. CIDs are
// given per glyph from glyph 1 on; glyph 0 is .notdef. The FDArray holds `fontDicts`
// dictionaries, those whose bit is set in `namedMask` with a FontName (string 393); every
// glyph uses dictionary `glyphDict`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv_test {

inline std::vector<uint8_t> MakeCidCff(const std::vector<uint16_t>& cids, int fontDicts = 1,
                                       unsigned namedMask = 1, int glyphDict = 0)
{
    using Bytes = std::vector<uint8_t>;
    auto int5 = [](Bytes& b, int32_t v) {   // DICT operand, always 5 bytes
        b.push_back(29);
        for (int s = 24; s >= 0; s -= 8) {
            b.push_back(uint8_t(uint32_t(v) >> s));
        }
    };
    auto short3 = [](Bytes& b, int v) {   // charstring operand
        b.push_back(28);
        b.push_back(uint8_t(uint16_t(v) >> 8));
        b.push_back(uint8_t(v));
    };
    auto index = [](const std::vector<Bytes>& items) {
        Bytes b{uint8_t(items.size() >> 8), uint8_t(items.size())};
        if (items.empty()) {
            return b;
        }
        b.push_back(2);   // 2-byte offsets
        uint32_t offset = 1;
        auto put = [&](uint32_t v) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        };
        put(offset);
        for (const Bytes& item : items) {
            offset += uint32_t(item.size());
            put(offset);
        }
        for (const Bytes& item : items) {
            b.insert(b.end(), item.begin(), item.end());
        }
        return b;
    };
    auto str = [](const std::string& s) { return Bytes(s.begin(), s.end()); };

    const size_t glyphs = cids.size() + 1;
    std::vector<Bytes> charStrings;
    charStrings.push_back(Bytes{14});   // endchar
    for (size_t g = 1; g < glyphs; ++g) {
        Bytes cs;
        short3(cs, 0);
        short3(cs, 0);
        cs.push_back(21);   // rmoveto
        short3(cs, int(100 * g));
        cs.push_back(6);    // hlineto
        short3(cs, 500);
        cs.push_back(7);    // vlineto
        short3(cs, -int(100 * g));
        cs.push_back(6);
        cs.push_back(14);
        charStrings.push_back(cs);
    }
    const Bytes header{1, 0, 4, 1};
    const Bytes names = index({str("TestCID")});
    const Bytes strings = index({str("Adobe"), str("Identity"), str("TestCID-FD")});
    const Bytes globalSubrs = index({});
    Bytes charset{0};
    for (uint16_t cid : cids) {
        charset.push_back(uint8_t(cid >> 8));
        charset.push_back(uint8_t(cid));
    }
    const Bytes fdSelect = [&] {
        Bytes b{0};
        b.insert(b.end(), glyphs, uint8_t(glyphDict));
        return b;
    }();
    const Bytes charStringIndex = index(charStrings);
    const Bytes privateDict{139, 20};   // defaultWidthX 0

    // Top DICT with fixed-size operands, so its size is known before the offsets are.
    auto top_dict = [&](int32_t charsetAt, int32_t charStringsAt, int32_t fdArrayAt,
                        int32_t fdSelectAt) {
        Bytes d;
        int5(d, 391);
        int5(d, 392);
        int5(d, 0);
        d.push_back(12), d.push_back(30);   // ROS
        for (int v : {0, 0, 1000, 1000}) {
            int5(d, v);
        }
        d.push_back(5);   // FontBBox
        int5(d, charsetAt);
        d.push_back(15);
        int5(d, charStringsAt);
        d.push_back(17);
        int5(d, fdArrayAt);
        d.push_back(12), d.push_back(36);
        int5(d, fdSelectAt);
        d.push_back(12), d.push_back(37);
        return d;
    };
    const size_t topSize = index({top_dict(0, 0, 0, 0)}).size();
    const size_t charsetAt = header.size() + names.size() + topSize + strings.size() +
                             globalSubrs.size();
    const size_t fdSelectAt = charsetAt + charset.size();
    const size_t charStringsAt = fdSelectAt + fdSelect.size();
    const size_t fdArrayAt = charStringsAt + charStringIndex.size();
    auto font_dicts = [&](int32_t privateAt) {
        std::vector<Bytes> dicts;
        for (int i = 0; i < fontDicts; ++i) {
            Bytes d;
            if (i < 32 && (namedMask & (1u << i))) {
                int5(d, 393);
                d.push_back(12), d.push_back(38);   // FontName
            }
            int5(d, int32_t(privateDict.size()));
            int5(d, privateAt + int32_t(i * privateDict.size()));
            d.push_back(18);   // Private
            dicts.push_back(d);
        }
        return index(dicts);
    };
    const size_t privateAt = fdArrayAt + font_dicts(0).size();

    Bytes out = header;
    auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    append(names);
    append(index({top_dict(int32_t(charsetAt), int32_t(charStringsAt), int32_t(fdArrayAt),
                           int32_t(fdSelectAt))}));
    append(strings);
    append(globalSubrs);
    append(charset);
    append(fdSelect);
    append(charStringIndex);
    append(font_dicts(int32_t(privateAt)));
    for (int i = 0; i < fontDicts; ++i) {
        append(privateDict);   // one Private DICT per font dictionary, in their order
    }
    return out;
}

}  // namespace kv_test

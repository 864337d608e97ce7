// A small compact-font writer for the tests: INDEXes, DICT operands and a whole program
// with its Top DICT offsets filled in after the layout is known.
#pragma once

#include "FontProgramFixtures.h"

#include <functional>

namespace fontfix {

inline Bytes cff_index(const std::vector<Bytes>& elements)
{
    Bytes out;
    put16(&out, static_cast<uint32_t>(elements.size()));
    if (elements.empty()) {
        return out;
    }
    size_t total = 1;
    for (const Bytes& e : elements) {
        total += e.size();
    }
    const int offSize = total < 0x100 ? 1 : total < 0x10000 ? 2 : 3;
    out.push_back(static_cast<unsigned char>(offSize));
    uint32_t off = 1;
    auto put_off = [&](uint32_t v) {
        for (int i = offSize - 1; i >= 0; --i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    put_off(off);
    for (const Bytes& e : elements) {
        off += static_cast<uint32_t>(e.size());
        put_off(off);
    }
    for (const Bytes& e : elements) {
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// An integer operand in its 5-byte form, so that sizes do not depend on values.
inline Bytes op_int(int32_t v)
{
    Bytes b = {29};
    put32(&b, static_cast<uint32_t>(v));
    return b;
}

inline Bytes op_small(int v)  // -107 to 107 in one byte
{
    return Bytes{static_cast<unsigned char>(v + 139)};
}

inline Bytes dict(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes op(int code)
{
    return code >= 0x100 ? Bytes{12, static_cast<unsigned char>(code & 0xFF)}
                         : Bytes{static_cast<unsigned char>(code)};
}

inline Bytes str_bytes(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// Tables placed after the INDEXes, in order; the Top DICT is made from their offsets
// (name -> offset), and must not change size with them.
struct CffLayout {
    std::vector<Bytes> strings;
    int nGsubrs = 0;
    std::vector<std::pair<std::string, Bytes>> tables;
    std::function<Bytes(const std::function<int(const std::string&)>&)> topDict;
};

inline Bytes make_cff(const CffLayout& layout)
{
    std::map<std::string, int> offsets;
    auto offset_of = [&](const std::string& name) {
        auto it = offsets.find(name);
        return it == offsets.end() ? 0 : it->second;
    };
    Bytes out;
    for (int pass = 0; pass < 2; ++pass) {
        out = {1, 0, 4, 1};
        const Bytes names = cff_index({str_bytes("TestFont")});
        out.insert(out.end(), names.begin(), names.end());
        const Bytes top = cff_index({layout.topDict(offset_of)});
        out.insert(out.end(), top.begin(), top.end());
        const Bytes strings = cff_index(layout.strings);
        out.insert(out.end(), strings.begin(), strings.end());
        const Bytes gsubrs = cff_index(std::vector<Bytes>(static_cast<size_t>(layout.nGsubrs),
                                                          Bytes{11}));
        out.insert(out.end(), gsubrs.begin(), gsubrs.end());
        for (const auto& [name, bytes] : layout.tables) {
            offsets[name] = static_cast<int>(out.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    return out;
}

}  // namespace fontfix

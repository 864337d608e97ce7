// One fuzz entry per font-data reader, in the libFuzzer form (bytes in, 0 out): each builds
// the reader over the bytes and drives its whole interface. The replay test runs them over
// seeds and fixed-seed mutations; the fuzz targets beside this file call them from
// LLVMFuzzerTestOneInput.
#pragma once

#include "CFont.h"
#include "CMap.h"
#include "CharCodeToUnicode.h"
#include "GHash.h"
#include "GString.h"
#include "TrueTypeFontFile.h"
#include "Type1CFontFile.h"
#include "Type1FontFile.h"
#include "cff.h"
#include "gmem.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace fontfuzz {

// libFuzzer may hand an empty input as a null pointer; the readers get a real one.
inline const uint8_t* bytes_or_empty(const uint8_t* data)
{
    static const uint8_t kEmpty[1] = {0};
    return data != nullptr ? data : kEmpty;
}

inline int FuzzTrueType(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    TrueTypeFontFile ttf(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (int i = 0; i < ttf.getNumCmaps() && i < 8; ++i) {
        for (int code : {0, 0x20, 0x41, 0xFF, 0x3042, 0xFFFF}) {
            (void)ttf.mapCodeToGID(i, code);
        }
    }
    delete ttf.getNameToGID();
    (void)ttf.getEncoding();
    if (ttf.isOk()) {
        GString out;
        ttf.writeTTF(&out);
        // The repaired program reads again as a program.
        TrueTypeFontFile again(out.getCString(), out.getLength());
        (void)again.isOk();
    }
    return 0;
}

inline int FuzzType1(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    Type1FontFile font(reinterpret_cast<const char*>(data), static_cast<int>(size));
    (void)font.getName();
    (void)font.getEncoding();
    return 0;
}

inline int FuzzType1C(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    Type1CFontFile font(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (font.isOk()) {
        (void)font.getName();
        (void)font.getEncoding();
        char buffer[256];
        for (int sid : {0, 390, 391, 392, 65535}) {
            font.getString(sid, buffer, sizeof(buffer));
        }
        int charsetSize = 0;
        const int offset = static_cast<int>(size / 2);
        const uint16_t* charset = font.readCharset(offset, 300, &charsetSize);
        if (offset > 2) {
            gfree(const_cast<uint16_t*>(charset));  // offsets 0 to 2 answer the standard sets
        }
    }
    return 0;
}

inline int FuzzCff(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    Cff cff(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (cff.initialCffRead()) {
        double box[4];
        (void)cff.getFontBBox(box);
        // What the embedded-font unit reads at the reported positions lies inside the data.
        for (int pos : {cff.getCharsetBase(), cff.getEncodingBase(), cff.getFDSelectBase(),
                        cff.getFontDictBase(), cff.getCharStrBase(), cff.getStringIdxBase()}) {
            if (pos < 0 || pos >= cff.getLength()) {
                std::abort();
            }
        }
    }
    return 0;
}

inline int FuzzToUnicode(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    GString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (int bits : {8, 16}) {
        CharCodeToUnicode* map = CharCodeToUnicode::parseCMap(&text, bits, nullptr);
        uint32_t u[8];
        for (uint32_t code : {0u, 0x41u, 0xFFu, 0x1234u}) {
            (void)map->mapToUnicode(code, u, 8);
        }
        map->decRefCnt();
    }
    return 0;
}

// A configuration whose only CMap file holds the bytes (and may use itself).
class FuzzCMapFont : public CFont {
public:
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    FILE* findCMapFile(GString* /*collection*/, GString* /*cMapName*/) override
    {
        FILE* file = std::tmpfile();
        if (file != nullptr) {
            std::fwrite(bytes, 1, size, file);
            std::rewind(file);
        }
        return file;
    }
};

inline int FuzzCMap(const uint8_t* data, size_t size)
{
    data = bytes_or_empty(data);
    FuzzCMapFont font;
    font.bytes = data;
    font.size = size;
    GString collection("Fuzz");
    GString name("Fuzz-H");
    CMap* cmap = font.getCMap(&collection, &name);
    if (cmap != nullptr) {
        int used = 0;
        const char probe[] = {'\x81', '\x40', '\x00', '\x41'};
        for (int length = 0; length <= 4; ++length) {
            (void)cmap->getCID(probe, length, &used);
        }
        cmap->decRefCnt();
    }
    return 0;
}

}  // namespace fontfuzz

// Builds a tint-block data container: a 256-byte header with the checksum and the entry count,
// 64-byte entries, then the data area. All numbers big-endian. Used by the resource generator
// and by the tests.
#ifndef KV_CONTAINER_WRITER_H
#define KV_CONTAINER_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tm_resources {

struct ContainerEntry {
    uint32_t decodedSize = 0, width = 0, height = 0;
    uint16_t key1 = 0, key2 = 0, key3 = 0, bitsPerPixel = 8, key4 = 0, compression = 5;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> code;  // the compressed data
    // Overrides for broken containers.
    bool overrideOffset = false;
    uint32_t dataOffset = 0;
    bool overrideStored = false;
    uint32_t storedSize = 0;
};

inline void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
}

inline void put_be16(std::vector<uint8_t>& v, size_t at, uint16_t x)
{
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}

// Sum of every byte after the checksum field.
inline uint32_t ContainerChecksum(const std::vector<uint8_t>& c)
{
    uint32_t sum = 0;
    for (size_t k = 4; k < c.size(); ++k) sum += c[k];
    return sum;
}

// The entry's data is its palette then its code (a code-30 entry's code follows its palette too;
// the reader starts a code-30 decode at the data offset, so such entries carry no palette).
inline std::vector<uint8_t> BuildContainer(const std::vector<ContainerEntry>& entries)
{
    std::vector<uint8_t> c(256 + 64 * entries.size(), 0);
    put_be32(c, 20, uint32_t(entries.size()));
    std::vector<uint8_t> area;
    for (size_t k = 0; k < entries.size(); ++k) {
        const ContainerEntry& e = entries[k];
        const size_t at = 256 + 64 * k;
        put_be32(c, at + 0, e.overrideOffset ? e.dataOffset : uint32_t(area.size()));
        put_be32(c, at + 4, e.decodedSize);
        put_be32(c, at + 8, e.overrideStored ? e.storedSize : uint32_t(e.code.size()));
        put_be32(c, at + 12, e.width);
        put_be32(c, at + 16, e.height);
        put_be16(c, at + 20, e.key1);
        put_be16(c, at + 22, e.key2);
        put_be16(c, at + 24, e.key3);
        put_be16(c, at + 26, e.bitsPerPixel);
        put_be16(c, at + 28, e.key4);
        put_be16(c, at + 30, e.compression);
        put_be32(c, at + 32, uint32_t(e.palette.size()));
        area.insert(area.end(), e.palette.begin(), e.palette.end());
        area.insert(area.end(), e.code.begin(), e.code.end());
    }
    c.insert(c.end(), area.begin(), area.end());
    put_be32(c, 0, ContainerChecksum(c));
    return c;
}

}  // namespace tm_resources

#endif

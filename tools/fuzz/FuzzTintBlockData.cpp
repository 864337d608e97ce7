// Fuzz target: a tint-block data container read from memory, each of its first entries asked
// for by its keys, decoded and stored, and the two decoders called directly over the entry's
// bytes with buffers of the sizes the entry claims.
#include "KVTilingMark.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 256;
constexpr size_t kEntryBytes = 64;
// Larger pictures only test the allocator; the library's own containers are far smaller.
constexpr uint64_t kMaxDecoded = 1u << 24;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

void ask(const std::vector<uint8_t>& container, const uint8_t* keys)
{
    TintBlockDataRequest request{};
    request.inMemory = 1;
    request.data = container.data();
    request.length = uint32_t(container.size());
    request.key1 = be16(keys + 0);
    request.key2 = be16(keys + 2);
    request.key3 = be16(keys + 4);
    request.key4 = be16(keys + 8);
    for (uint32_t type : {0u, 5u, 30u}) {
        TintBlockDataImage* image = nullptr;
        if (getTintBlockDataForCompress(&request, &image, type) == 0 && image != nullptr) {
            // Touch what the header promises, as a caller would.
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image);
            volatile uint8_t sink = 0;
            if (image->dataSize != 0) {
                sink = sink + bytes[image->dataOffset] + bytes[image->dataOffset + image->dataSize - 1];
            }
            (void)sink;
            (void)delTintBlockData(image);
        }
    }
}

void decode_directly(const uint8_t* data, size_t size, const uint8_t* e)
{
    const uint32_t width = std::min<uint32_t>(be32(e + 12), 4096);
    const uint32_t height = std::min<uint32_t>(be32(e + 16), 4096);
    const uint32_t depth = be16(e + 26) / 8u;
    const uint32_t streamBytes = uint32_t(std::min<size_t>(size, be32(e + 8)));
    const uint64_t want = uint64_t(width) * std::max<uint32_t>(depth, 1) * height;
    if (want > kMaxDecoded) {
        return;
    }
    // Destination and row buffer sized by the entry's bytes, often too small on purpose.
    const uint32_t destinationBytes = uint32_t(std::min<uint64_t>(want, be32(e + 4)));
    const uint32_t rowBytes = std::min<uint32_t>(be32(e + 32), 1u << 16);
    std::vector<uint8_t> destination(destinationBytes + 1), row(rowBytes + 1);
    (void)decompress30(data, streamBytes, width, height, destination.data(), destinationBytes,
                       row.data(), rowBytes, depth);
    const uint32_t widthBits = std::min<uint32_t>(be32(e + 12), 1u << 15);
    if ((uint64_t(widthBits) + 7) / 8 <= rowBytes) {
        (void)decompress5(data, streamBytes, widthBits, height, destination.data(),
                          destinationBytes, row.data());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes || size > (1u << 22)) {
        return 0;
    }
    std::vector<uint8_t> container(data, data + size);
    const uint32_t count = be32(container.data() + 20);
    const size_t entries = std::min<size_t>({count, 8, (size - kHeaderBytes) / kEntryBytes});
    // As stored first, so that the checksum is checked; then with a checksum that holds, so that
    // the mutations reach the table and the decoders.
    if (entries != 0) {
        ask(container, container.data() + kHeaderBytes + 20);
    }
    uint32_t sum = 0;
    for (size_t k = 4; k < size; ++k) {
        sum += container[k];
    }
    container[0] = uint8_t(sum >> 24);
    container[1] = uint8_t(sum >> 16);
    container[2] = uint8_t(sum >> 8);
    container[3] = uint8_t(sum);
    for (size_t k = 0; k < entries; ++k) {
        const uint8_t* e = container.data() + kHeaderBytes + kEntryBytes * k;
        // The reader takes the first entry with these keys.
        const uint8_t* found = e;
        for (size_t j = 0; j < k; ++j) {
            const uint8_t* f = container.data() + kHeaderBytes + kEntryBytes * j;
            if (std::memcmp(f + 20, e + 20, 6) == 0 && std::memcmp(f + 28, e + 28, 2) == 0) {
                found = f;
                break;
            }
        }
        if (be32(found + 4) <= kMaxDecoded) {
            ask(container, e + 20);
        }
        const size_t tableEnd = kHeaderBytes + kEntryBytes * std::min<size_t>(count, (size - kHeaderBytes) / kEntryBytes);
        const size_t offset = be32(e + 0);
        if (tableEnd + offset < size) {
            decode_directly(container.data() + tableEnd + offset, size - tableEnd - offset, e);
        }
    }
    return 0;
}

// The tint-block data container reader: a checksummed block of pictures, each chosen by four
// keys and handed out decoded or still compressed, with its palette. Every offset and size in
// the container is checked against its length before it is used.
#include "KVTilingMark.h"
#include "TintBlockData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Looks up one picture in a big-endian container and returns it with its palette in a single new
// block. GetTintBlockData borrows or reads the container, tests its byte sum, walks the entry
// table for the four keys and has decode_entry unpack the match, even when the caller wants the
// stored bytes, so damaged data is refused either way. Header, entry table and data area follow
// one another, and entry offsets count from the data area. Errors run from -1 for bad input and -2
// for a bad container to -3 for no match, -4 for memory and -5 for bad entry data.
constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kEntryBytes = 64;

uint32_t be32(const uint8_t* p)
{
    // The casts come before the shifts, so a top byte of 0x80 or more never reaches the sign bit
    // of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

struct mem_deleter {
    void operator()(void* block) const { MemFree(block); }
};
using mem_block = std::unique_ptr<uint8_t, mem_deleter>;

struct entry {
    uint32_t dataOffset, decodedSize, storedSize, width, height;
    uint16_t key1, key2, key3, bitsPerPixel, key4, compression;
    uint32_t paletteBytes;
};

// Takes the first 36 bytes of a 64-byte entry; the other 28 are not looked at.
entry read_entry(const uint8_t* e)
{
    entry r;
    r.dataOffset = be32(e + 0);
    r.decodedSize = be32(e + 4);
    r.storedSize = be32(e + 8);
    r.width = be32(e + 12);
    r.height = be32(e + 16);
    r.key1 = be16(e + 20);
    r.key2 = be16(e + 22);
    r.key3 = be16(e + 24);
    r.bitsPerPixel = be16(e + 26);
    r.key4 = be16(e + 28);
    r.compression = be16(e + 30);
    r.paletteBytes = be32(e + 32);
    return r;
}

// Row width of a code-5 entry by its pixel kind (key 1).
uint64_t row_bits(const entry& e)
{
    // Key 1 sets the bits a pixel here, not bitsPerPixel. A width of 10 gives 80, 40, 20 or 10
    // bits, which decode_entry rounds up to 10, 5, 3 or 2 bytes a row.
    switch (e.key1) {
    case 4:
    case 5: return uint64_t(e.width) * 8;
    case 6: return uint64_t(e.width) * 4;
    case 7: return uint64_t(e.width) * 2;
    default: return e.width;
    }
}

int32_t decode_entry(const entry& e, const uint8_t* area, uint64_t areaBytes, mem_block* out)
{
    // The entry's palette and compressed data must lie inside the data area.
    const uint64_t start = e.dataOffset;
    // In a code-5 entry the compressed data follows the palette. The sums are 64-bit, so fields
    // near the 32-bit maximum can't wrap round and slip under areaBytes.
    const uint64_t codeStart = e.compression == 5 ? start + e.paletteBytes : start;
    if (start + e.paletteBytes > areaBytes || codeStart + e.storedSize > areaBytes) {
        return -5;
    }
    // Sizes are checked before anything is allocated, so that a claim the decoder would refuse
    // costs no memory.
    const uint8_t* code = area + codeStart;
    uint64_t produced = 0;
    mem_block decoded;
    if (e.compression == 30) {
        const uint32_t bytesPerPixel = e.bitsPerPixel / 8u;
        const uint32_t channels = bytesPerPixel == 3 ? 3 : bytesPerPixel == 4 ? 4 : 1;
        // Width x bytes a pixel x 3, and at least one row of the channels the decoder will use,
        // even below 8 bits a pixel. The decoder never uses more than four bytes a pixel, so a
        // larger claim does not make the buffer larger.
        uint64_t bufferBytes = uint64_t(e.width) * (bytesPerPixel < 4 ? bytesPerPixel : 4) * 3;
        // At 1 bit a pixel bytesPerPixel is 0 and so is the first figure; a width of 100 is then
        // raised to 100 bytes. At 24 bits the same width gives 900 and stays.
        if (bufferBytes < uint64_t(e.width) * channels) {
            bufferBytes = uint64_t(e.width) * channels;
        }
        // The order matters: once bufferBytes is known to be below 2^31, so is width times
        // channels, and the product with the height fits 64 bits.
        if (bufferBytes == 0 || bufferBytes > 0x7fffffffu || e.decodedSize > 0x7fffffffu ||
            uint64_t(e.width) * channels * e.height != e.decodedSize) {
            return -5;
        }
        decoded.reset(static_cast<uint8_t*>(MemAlloc(e.decodedSize, 1)));
        mem_block row(static_cast<uint8_t*>(MemAlloc(uint32_t(bufferBytes), 1)));
        if (!decoded || !row) {
            return -4;
        }
        const int32_t n = decompress30(code, e.storedSize, e.width, e.height, decoded.get(),
                                       e.decodedSize, row.get(), uint32_t(bufferBytes),
                                       bytesPerPixel);
        if (n < 0) {
            return -5;
        }
        produced = uint32_t(n);
    } else if (e.compression == 5) {
        const uint64_t bits = row_bits(e);
        const uint64_t rowBytes = (bits + 7) / 8;
        if (rowBytes == 0 || bits > 0xffffffffu || rowBytes * e.height != e.decodedSize) {
            return -5;
        }
        decoded.reset(static_cast<uint8_t*>(MemAlloc(e.decodedSize, 1)));
        mem_block row(static_cast<uint8_t*>(MemAlloc(uint32_t(rowBytes), 1)));
        if (!decoded || !row) {
            return -4;
        }
        produced = decompress5(code, e.storedSize, uint32_t(bits), e.height, decoded.get(),
                               e.decodedSize, row.get());
    } else {
        return -5;
    }
    if (produced != e.decodedSize) {
        return -5;
    }
    *out = std::move(decoded);
    return 0;
}

} // namespace

void* MemAlloc(uint32_t size, int zero)
{
    // calloc: a large zeroed block costs memory only where it is written.
    if (zero != 0) {
        // A size of 0 becomes 1, because calloc may answer null for 0 and callers read null as out
        // of memory.
        return std::calloc(size == 0 ? 1 : size, 1);
    }
    return std::malloc(size == 0 ? 1 : size);
}

int MemFree(void* block)
{
    if (block == nullptr) {
        return 0;
    }
    std::free(block);
    return 1;
}

int32_t GetTintBlockData(const TintBlockDataRequest* request, TintBlockDataImage** image,
                         uint32_t type)
{
    if (request == nullptr || request->data == nullptr) {
        return -1;
    }
    const uint32_t length = request->length;
    mem_block fileCopy;
    const uint8_t* container = static_cast<const uint8_t*>(request->data);
    if (request->inMemory == 0) {
        FILE* file = std::fopen(static_cast<const char*>(request->data), "rb");
        if (file == nullptr) {
            return -1;
        }
        fileCopy.reset(static_cast<uint8_t*>(MemAlloc(length, 1)));
        if (!fileCopy) {
            std::fclose(file);
            return -4;
        }
        // A short file leaves the rest zero; the checksum then tells.
        (void)std::fread(fileCopy.get(), 1, length, file);
        std::fclose(file);
        container = fileCopy.get();
    }
    if (length < kHeaderBytes) {
        return -2;
    }
    // A 32-bit sum of each byte after the first four, which hold the expected value; it wraps on
    // overflow.
    uint32_t sum = 0;
    for (uint32_t k = 4; k < length; ++k) {
        sum += container[k];
    }
    if (sum != be32(container)) {
        return -2;
    }
    const uint32_t count = be32(container + 20);
    // Three entries end the table at 256 + 3 * 64 = 448. The 64-bit product keeps a huge count
    // from wrapping below length.
    const uint64_t tableEnd = kHeaderBytes + uint64_t(kEntryBytes) * count;
    if (tableEnd > length) {
        return -2;
    }
    const uint8_t* found = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* e = container + kHeaderBytes + size_t(kEntryBytes) * k;
        // The first entry with all four keys wins, so a later duplicate is out of reach.
        if (be16(e + 20) == request->key1 && be16(e + 22) == request->key2 &&
            be16(e + 24) == request->key3 && be16(e + 28) == request->key4) {
            found = e;
            break;
        }
    }
    if (found == nullptr) {
        return -3;
    }
    // Without an image pointer the call only tells whether the picture exists.
    if (image == nullptr) {
        return 0;
    }
    const entry e = read_entry(found);
    const uint8_t* area = container + tableEnd;
    mem_block decoded;
    const int32_t status = decode_entry(e, area, length - tableEnd, &decoded);
    if (status != 0) {
        return status;
    }
    // Types 5 and 30 ask for stored bytes of just that code. Type 0 asks for decoded pixels, and
    // other values take the stored bytes whatever their code.
    if ((type == 5 || type == 30) && e.compression != type) {
        return -3;
    }
    const bool greyPalette = e.key1 == 4;
    const uint64_t payload = type == 0 ? e.decodedSize : e.storedSize;
    // Decoded grey pixels of 5000 bytes with no stored palette take 32 + 1024 + 5000 = 6056 bytes.
    // The 64-bit sum lets the next test see a total too large for MemAlloc.
    const uint64_t total = 32 + uint64_t(e.paletteBytes) + (greyPalette ? 1024 : 0) + payload;
    if (total > 0xffffffffu) {
        return -4;
    }
    // Zero-filled, so header fields not set below read as 0. The result holds copies only and
    // doesn't depend on fileCopy, which is freed on return.
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(uint32_t(total), 1));
    if (block == nullptr) {
        return -4;
    }
    TintBlockDataImage* result = reinterpret_cast<TintBlockDataImage*>(block);
    result->dataSize = uint32_t(payload);
    result->width = e.width;
    result->height = e.height;
    result->bitsPerPixel = e.bitsPerPixel;
    // Entries with key 1 of 4 get a generated ramp, four bytes a level with the last 0, in place
    // of a stored palette.
    if (greyPalette) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t* p = block + 32 + 4 * i;
            p[0] = p[1] = p[2] = uint8_t(i);
            p[3] = 0;
        }
        result->paletteOffset = 32;
        result->dataOffset = 32 + 1024;
    } else if (e.paletteBytes != 0) {
        std::memcpy(block + 32, area + e.dataOffset, e.paletteBytes);
        result->paletteOffset = 32;
        result->dataOffset = 32 + e.paletteBytes;
    } else {
        result->paletteOffset = 0;
        result->dataOffset = 32;
    }
    if (type == 0) {
        std::memcpy(block + result->dataOffset, decoded.get(), e.decodedSize);
    } else {
        const uint64_t codeStart = e.compression == 5 ? uint64_t(e.dataOffset) + e.paletteBytes
                                                      : e.dataOffset;
        std::memcpy(block + result->dataOffset, area + codeStart, e.storedSize);
    }
    *image = result;
    return 0;
}

int32_t DelTintBlockData(TintBlockDataImage* image)
{
    // Turns MemFree's answer round: 0 when a block was freed, 1 for null.
    return MemFree(image) != 0 ? 0 : 1;
}

extern "C" KVTM_EXPORT int32_t getTintBlockDataForCompress(const TintBlockDataRequest* request,
                                                           TintBlockDataImage** image,
                                                           uint32_t type)
{
    return GetTintBlockData(request, image, type);
}

extern "C" KVTM_EXPORT int32_t delTintBlockData(TintBlockDataImage* image)
{
    return DelTintBlockData(image);
}

// Pattern and index-table caches, and the two calls that fill them: IMMDSetScreen (fill tiles)
// and IMMDSetImageTable (palettes and the two colours of 1-bit images).
#include "FrontEnd/CPatternControl.h"

#include "FrontEnd/ImageRotate.h"

#include <cstring>

namespace {

// Equal tiles and equal palettes are stored once and referred to by number. IMMDSetScreen checks a
// tile, rotates it to the current matrix, widens 1-bit rows, may shift the phase, and passes the
// result to the context's pattern cache, where SearchPattern finds an equal tile or registers the
// new one. The number then goes to the device and the record to the graphics state, which shares
// the cached pixels. IMMDSetImageTable does the like for palettes of 16 and 256 colours, while a
// pair of colours goes straight into the state. Entries lie in chained blocks in order of
// registration, so a number leads back to its block and position.
bool same_size(const IMMDImage& a, const IMMDImage* b)
{
    return a.kind == b->kind && a.width == b->width && a.height == b->height;
}

uint64_t tile_bytes(const IMMDImage& im)
{
    // Both factors are widened first, so the product is formed in 64 bits. Padding at the row ends
    // is counted and therefore takes part in byte comparisons.
    return uint64_t(uint32_t(im.rowBytes)) * uint64_t(uint32_t(im.height));
}

// The first `bytes` of both tiles equal.
bool same_bytes(const IMMDImage& a, const IMMDImage* b, uint64_t bytes)
{
    // A record without pixels equals nothing, not even another one without pixels. The null tests
    // come first because memcmp must not be given a null pointer.
    return a.data != nullptr && b->data != nullptr &&
           std::memcmp(a.data, b->data, size_t(bytes)) == 0;
}

// Every 32-bit pixel equal in the bytes of `mask`.
bool same_words(const IMMDImage& a, const IMMDImage* b, uint32_t mask)
{
    if (a.data == nullptr || b->data == nullptr) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(a.data);
    const auto* q = static_cast<const uint8_t*>(b->data);
    // The walk counts pixels and uses no row pitch, so the rows of both tiles must follow each
    // other without gaps.
    const uint64_t n = uint64_t(uint32_t(a.width)) * uint64_t(uint32_t(a.height));
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t u, v;
        // Copying the four bytes out needs no particular alignment of the tile data.
        std::memcpy(&u, p + i * 4, 4);
        std::memcpy(&v, q + i * 4, 4);
        // The exclusive or leaves the differing bits and the mask drops those that do not count:
        // 0x00112233 and 0xFF112233 differ by 0xFF000000, which the mask 0x00FFFFFF clears, so the
        // pixels pass as equal.
        if (((u ^ v) & mask) != 0) {
            return false;
        }
    }
    return true;
}

// The top two bits mark the kind and the low 14 carry the index, which GetPattern masks out again.
// Index 5 becomes 0xC005 for kind 24, 0x8005 for 124 and 254, 0x4005 for 8, and stays 5 for kind
// 1. Kinds 124 and 254 can share a mark because a grey cache takes no 124 and a colour cache no
// 254.
uint16_t marked_number(bool grey, uint8_t kind, uint16_t index)
{
    switch (kind) {
    case 24: return uint16_t(index + 0xC000);
    case 124: return uint16_t(index + 0x8000);
    case 8: return uint16_t(index + 0x4000);
    case 254: return uint16_t(index + 0x8000);
    default: (void)grey; return index;
    }
}

}  // namespace

// The pixels go with the tile, so code that drops a tile whose pixels belong to someone else must
// clear image.data first.
CColorPattern::~CColorPattern()
{
    IMMDMem_Free(image.data);
}

// The byte count comes from the cached tile's pitch. This relies on equal widths having equal
// pitches, which widen_bits provides by making rowBytes the width divided by 8.
int CBitmap::Compare(const IMMDImage* c) const
{
    return same_size(image, c) && same_bytes(image, c, tile_bytes(image)) ? 1 : 0;
}

// The fourth byte of a pixel is masked out, so tiles that differ in nothing else share one number.
int CImage::Compare(const IMMDImage* c) const
{
    return same_size(image, c) && same_words(image, c, 0x00FFFFFFu) ? 1 : 0;
}

// All 32 bits count here: the same colours with a different alpha make a separate tile.
int CImageAlpha::Compare(const IMMDImage* c) const
{
    return same_size(image, c) && same_words(image, c, 0xFFFFFFFFu) ? 1 : 0;
}

// The candidate may still be in colour while the cached tile is grey, so the kinds are not
// required to match and same_size cannot be used. A kind 24 candidate is checked against the byte
// that ConvertRGBtoGRAY would keep, which finds the stored tile before any conversion is made.
int CGray::Compare(const IMMDImage* c) const
{
    if (c->width != image.width || c->height != image.height || c->data == nullptr ||
        image.data == nullptr) {
        return 0;
    }
    if (c->kind == 8) {
        return same_bytes(image, c, tile_bytes(image)) ? 1 : 0;
    }
    if (c->kind != 24) {
        return 0;
    }
    const auto* mine = static_cast<const uint8_t*>(image.data);
    const auto* theirs = static_cast<const uint8_t*>(c->data);
    const uint64_t n = uint64_t(uint32_t(image.width)) * uint64_t(uint32_t(image.height));
    for (uint64_t i = 0; i < n; ++i) {
        // Four candidate bytes stand against one cached byte: a pixel starting with 80 matches a
        // grey of 80, whatever its other three bytes hold.
        if (theirs[i * 4] != mine[i]) {
            return 0;
        }
    }
    return 1;
}

int CGrayAlpha::Compare(const IMMDImage* c) const
{
    return same_size(image, c) && same_bytes(image, c, tile_bytes(image)) ? 1 : 0;
}

// Frees the tiles of this block but does not follow next; the chain is taken down by
// DisposePattern.
CColorPatternBlock::~CColorPatternBlock()
{
    for (uint16_t i = 0; i < count; ++i) {
        delete tiles[i];
    }
}

uint16_t CColorPatternBlock::SearchPattern(const IMMDImage* tile) const
{
    for (uint16_t i = 0; i < count; ++i) {
        if (tiles[i]->Compare(tile) != 0) {
            return tiles[i]->number;
        }
    }
    return 0;
}

// Matches by address and reads no pixels. A record that came back from the cache's SearchPattern
// shares the cached data pointer, so the same pointer means the same tile.
uint16_t CColorPatternBlock::SearchCacheNumber(const IMMDImage* tile) const
{
    for (uint16_t i = 0; i < count; ++i) {
        if (tiles[i]->image.data == tile->data) {
            return tiles[i]->number;
        }
    }
    return kNoPatternNumber;
}

// During destruction a virtual call goes no further down than this class, so an override of
// DisposePattern in a derived class would not run from here.
CPatternControl::~CPatternControl()
{
    (void)DisposePattern();
}

// Walks the tiles in order of registration and stops at the first match. The placeholder in the
// first position cannot be hit, since its Compare returns 0.
CColorPattern* CPatternControl::Find(const IMMDImage* tile) const
{
    for (CColorPatternBlock* b = firstBlock; b != nullptr; b = b->next) {
        for (uint16_t i = 0; i < b->count; ++i) {
            if (b->tiles[i]->Compare(tile) != 0) {
                return b->tiles[i];
            }
        }
    }
    return nullptr;
}

// Takes over the candidate's pixels in all three outcomes: a hit frees them and lends the cached
// ones, a miss stores them, a refusal frees them and clears the pointer. The caller must therefore
// not free tile->data afterwards, and must not pass in pixels that the cache already holds,
// because a hit would free them.
uint16_t CPatternControl::SearchPattern(IMMDImage* tile)
{
    if (CColorPattern* hit = Find(tile)) {
        IMMDMem_Free(tile->data);
        tile->data = hit->image.data;
        return hit->number;
    }
    const uint16_t number = SetPattern(tile);
    if (number == 0) {
        IMMDMem_Free(tile->data);
        tile->data = nullptr;
    }
    return number;
}

// Taking over the pixels alone, as the base class does, would leave a kind 24 record with
// four-byte pixels pointing at one-byte data. Kind and pitch have to change together with the
// pointer.
uint16_t CGrayPatternControl::SearchPattern(IMMDImage* tile)
{
    // The cached tile may have been turned grey: the candidate takes the whole record.
    if (CColorPattern* hit = Find(tile)) {
        IMMDMem_Free(tile->data);
        *tile = hit->image;
        return hit->number;
    }
    // A number other than 0 has an index below count, so the GetPattern call that follows finds
    // the tile and its result needs no null test.
    const uint16_t number = SetPattern(tile);
    if (number == 0) {
        IMMDMem_Free(tile->data);
        tile->data = nullptr;
        return 0;
    }
    *tile = GetPattern(number)->image;
    return number;
}

// Registers without looking for an equal tile, so callers search first. The result is 0 when the
// cache is full, memory runs out or the cache does not take this kind. The pixels then stay with
// the caller, though a colour tile may already have been converted to grey.
uint16_t CPatternControl::SetPattern(IMMDImage* tile)
{
    // The first registration, also after DisposePattern, puts a placeholder at index 0. Real tiles
    // start at 1, which leaves 0 free to mean no tile.
    if (count == 0) {
        auto* block = new CColorPatternBlock();
        auto* placeholder = new CColorSolid();
        if (block == nullptr || placeholder == nullptr) {
            delete block;
            delete placeholder;
            return 0;
        }
        block->SetPattern(placeholder);
        firstBlock = currentBlock = block;
        count = 1;
    }
    // The limit counts the placeholder, so the highest index is 16382 or 0x3FFE. It fits the low
    // 14 bits, and even with the 0xC000 mark it gives 0xFFFE, which stays clear of
    // kNoPatternNumber.
    if (count >= kPatternCacheEntries) {
        return 0;
    }
    const bool grey = GreyCache();
    CColorPattern* made = nullptr;
    switch (tile->kind) {
    case 1: made = new CBitmap(); break;
    case 24:
        if (!grey) {
            made = new CImage();
        } else if (ConvertRGBtoGRAY(tile) != 0) {
            // The conversion has changed the tile itself to kind 8, so the record and the number
            // made below describe a grey tile: index 7 becomes 0x4007.
            made = new CGray();
        }
        break;
    case 124: made = grey ? nullptr : new CImageAlpha(); break;
    case 8: made = grey ? new CGray() : nullptr; break;
    case 254: made = grey ? new CGrayAlpha() : nullptr; break;
    default: break;
    }
    if (made == nullptr) {
        return 0;
    }
    // The chain grows before the record is copied, so a failure here still leaves the pixels with
    // the caller. The first block holds the placeholder and tiles 1 to 49; tile 50 opens the
    // second.
    if (currentBlock->count == kPatternBlockTiles) {
        auto* block = new CColorPatternBlock();
        if (block == nullptr) {
            made->image.data = nullptr;
            delete made;
            return 0;
        }
        currentBlock->next = block;
        currentBlock = block;
    }
    // From here on the cache owns the pixels: the record is copied, the data behind its pointer is
    // not.
    made->image = *tile;
    // The index is the count before it grows, which equals the tile's place in the chain.
    // GetPattern depends on this.
    made->number = marked_number(grey, tile->kind, count);
    ++count;
    currentBlock->SetPattern(made);
    return made->number;
}

// Undoes marked_number and then finds the place by division: 0xC07B gives index 123, which is
// position 23 of the third block. Number 0 yields the placeholder, or null while the cache is
// empty.
CColorPattern* CPatternControl::GetPattern(uint16_t number)
{
    const uint16_t index = number & 0x3FFF;
    if (index >= count) {
        return nullptr;
    }
    CColorPatternBlock* b = firstBlock;
    for (int n = index / kPatternBlockTiles; n > 0 && b != nullptr; --n) {
        b = b->next;
    }
    return b != nullptr ? b->GetPattern(index % kPatternBlockTiles) : nullptr;
}

uint16_t CPatternControl::SearchCacheNumber(const IMMDImage* tile)
{
    if (tile->data == nullptr) {
        return 0;   // the placeholder
    }
    for (CColorPatternBlock* b = firstBlock; b != nullptr; b = b->next) {
        const uint16_t n = b->SearchCacheNumber(tile);
        if (n != kNoPatternNumber) {
            return n;
        }
    }
    return kNoPatternNumber;
}

// Leaves the cache ready for use, as the next SetPattern builds a new first block. Numbers and
// shared pixel pointers handed out earlier are void afterwards.
uint16_t CPatternControl::DisposePattern()
{
    while (firstBlock != nullptr) {
        CColorPatternBlock* next = firstBlock->next;
        delete firstBlock;
        firstBlock = next;
    }
    currentBlock = nullptr;
    count = 0;
    return 0;
}

// Counts 8 bytes for each entry, the placeholder included, plus its pixels. A 32 x 32 bitmap comes
// to 128 + 8 = 136 bytes.
uint32_t CPatternControl::GetTotalSize()
{
    const bool grey = GreyCache();
    uint64_t total = 0;
    for (CColorPatternBlock* b = firstBlock; b != nullptr; b = b->next) {
        for (uint16_t i = 0; i < b->count; ++i) {
            CColorPattern* t = b->tiles[i];
            const uint64_t px = uint64_t(uint32_t(t->image.width)) * uint32_t(t->image.height);
            uint64_t bytes = 0;
            if (t->image.data != nullptr) {
                switch (t->image.kind) {
                case 24: case 124: bytes = grey ? 0 : px * 4; break;
                case 1: bytes = px / 8; break;
                // Grey sizes are rounded up to a multiple of four: a 5 x 5 tile takes 50 bytes and
                // counts 52 here, while with one byte a pixel its 25 count as 28.
                case 254: bytes = grey ? (px * 2 + 3) & ~uint64_t(3) : 0; break;
                case 8: bytes = grey ? (px + 3) & ~uint64_t(3) : 0; break;
                default: break;
                }
            }
            t->size = uint32_t(bytes + 8);
            total += t->size;
        }
    }
    return uint32_t(total);
}

// The first pixel decides what to look for and the first one that differs ends the search with 2.
// Kind 8 steps by rowBytes and so skips padding; the other branch expects four-byte pixels without
// gaps and ignores their fourth byte.
int SearchPatternType(const IMMDImage* tile)
{
    const uint64_t n = uint64_t(uint32_t(tile->width)) * uint64_t(uint32_t(tile->height));
    const auto* p = static_cast<const uint8_t*>(tile->data);
    if (p == nullptr || n == 0) {
        return 2;
    }
    if (tile->kind == 8) {
        const uint8_t g = p[0];
        if (g != 0 && g != 255) {
            return 2;
        }
        for (int32_t r = 0; r < tile->height; ++r) {
            const uint8_t* row = p + size_t(r) * size_t(tile->rowBytes);
            for (int32_t c = 0; c < tile->width; ++c) {
                if (row[c] != g) {
                    return 2;
                }
            }
        }
        return g == 0 ? 0 : 1;
    }
    const uint8_t r = p[0], g = p[1], b = p[2];
    if (r != g || g != b || (r != 0 && r != 255)) {
        return 2;
    }
    for (uint64_t i = 1; i < n; ++i) {
        if (p[i * 4] != r || p[i * 4 + 1] != r || p[i * 4 + 2] != r) {
            return 2;
        }
    }
    return r == 0 ? 0 : 1;
}

int ConvertRGBtoGRAY(IMMDImage* image)
{
    const uint64_t n = uint64_t(uint32_t(image->width)) * uint64_t(uint32_t(image->height));
    // The allocation below takes an unsigned size, so larger pixel counts are refused before the
    // cast could cut them.
    if (n == 0 || n > 0xFFFFFFFFu) {
        return 0;
    }
    auto* grey = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(n), 0));
    if (grey == nullptr) {
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(image->data);
    for (uint64_t i = 0; i < n; ++i) {
        grey[i] = p[i * 4];
    }
    // The old pixels are released only after the new ones are complete, which is why a failure
    // above leaves the image untouched.
    IMMDMem_Free(image->data);
    image->data = grey;
    // The grey rows are packed, one byte a pixel. CGray::Compare relies on that when it indexes by
    // pixel number.
    image->rowBytes = image->width;
    image->kind = 8;
    return 1;
}

// Moves pixel (x, y) to ((x + columnShift) % w, (y + rowShift) % h): in a tile 8 wide, a shift of
// 3 takes column 6 to column 1. The shifts must not be negative, as the remainder would then give
// an index before the row; positive_mod sees to that.
void RephaseTile(IMMDImage* tile, int32_t columnShift, int32_t rowShift)
{
    const int32_t w = tile->width, h = tile->height;
    if ((columnShift == 0 && rowShift == 0) || w <= 0 || h <= 0) {
        return;
    }
    const uint64_t bytes = uint64_t(uint32_t(tile->rowBytes)) * uint64_t(uint32_t(h));
    // The 1-bit branch sets bits and does not clear them, so this buffer has to start out as
    // zeros.
    auto* work = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(bytes), 1));
    if (work == nullptr) {
        return;
    }
    const auto* src = static_cast<const uint8_t*>(tile->data);
    const size_t pitch = size_t(tile->rowBytes);
    size_t pixel = 0;   // bytes a pixel; 0 for bits
    switch (tile->kind) {
    case 8: pixel = 1; break;
    case 254: pixel = 2; break;
    case 24: case 124: pixel = 4; break;
    default: break;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* from = src + size_t(y) * pitch;
        uint8_t* to = work + size_t((y + rowShift) % h) * pitch;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t nx = (x + columnShift) % w;
            if (pixel == 0) {
                // The leftmost pixel is the highest bit of a byte: column 10 is bit 0x20 of byte
                // 1.
                if ((from[x >> 3] >> (7 - (x & 7))) & 1) {
                    to[nx >> 3] = uint8_t(to[nx >> 3] | (0x80 >> (nx & 7)));
                }
            } else {
                std::memcpy(to + size_t(nx) * pixel, from + size_t(x) * pixel, pixel);
            }
        }
    }
    // Copying back keeps the tile's data pointer, so its ownership does not change.
    std::memcpy(tile->data, work, size_t(bytes));
    IMMDMem_Free(work);
}

CIndexTable::~CIndexTable()
{
    IMMDMem_Free(colours);
}

// Reads entryCount words from the candidate, so the caller must first make sure that it has as
// many.
int CIndexTable::Compare(const IMMDColor* c) const
{
    return std::memcmp(colours, c, size_t(entryCount) * 4) == 0 ? 1 : 0;
}

CIndexTableBlock::~CIndexTableBlock()
{
    for (uint16_t i = 0; i < count; ++i) {
        delete tables[i];
    }
}

uint16_t CIndexTableBlock::CheckIndexTable(uint16_t entries, const IMMDColor* colours) const
{
    for (uint16_t i = 0; i < count; ++i) {
        // The count test has to stand first: comparing a cached table of 256 with a candidate of
        // 16 would read past the candidate's end.
        if (tables[i]->entryCount == entries && tables[i]->Compare(colours) != 0) {
            return tables[i]->number;
        }
    }
    return 0xFFFF;
}

CIndexTableControl::~CIndexTableControl()
{
    while (firstBlock != nullptr) {
        CIndexTableBlock* next = firstBlock->next;
        delete firstBlock;
        firstBlock = next;
    }
}

uint16_t CIndexTableControl::CheckIndexTable(uint16_t entries, const IMMDColor* colours) const
{
    for (CIndexTableBlock* b = firstBlock; b != nullptr; b = b->next) {
        const uint16_t n = b->CheckIndexTable(entries, colours);
        if (n != 0xFFFF) {
            return n;
        }
    }
    return 0xFFFF;
}

// Appends without searching; entries must not exceed the 256 words of a stored palette. There is
// no placeholder here, so number 0 is a real table.
uint16_t CIndexTableControl::SetIndexTable(uint16_t entries, const IMMDColor* colours)
{
    if (count >= kIndexTableCacheEntries) {
        return kIMMDBadArgument;
    }
    // Covers the empty cache as well as the full block. If an allocation below fails, the new
    // block stays in the chain, empty, and the next call fills it.
    if (currentBlock == nullptr || currentBlock->count == kIndexTableBlockTables) {
        auto* block = new CIndexTableBlock();
        if (block == nullptr) {
            return kIMMDNoMemory;
        }
        if (currentBlock == nullptr) {
            firstBlock = block;
        } else {
            currentBlock->next = block;
        }
        currentBlock = block;
    }
    auto* table = new CIndexTable();
    auto* words = static_cast<uint32_t*>(IMMDMem_Alloc(kPaletteWords * 4, 1));
    if (table == nullptr || words == nullptr) {
        delete table;
        IMMDMem_Free(words);
        return kIMMDNoMemory;
    }
    std::memcpy(words, colours, size_t(entries) * 4);
    table->colours = words;
    table->entryCount = entries;
    table->number = count++;
    currentBlock->SetIndexTable(table);
    return table->number;
}

// Table 60 is position 10 of the third block, since a block holds 25.
const uint32_t* CIndexTableControl::GetIndexTable(uint16_t number)
{
    if (number >= count) {
        return nullptr;
    }
    CIndexTableBlock* b = firstBlock;
    for (int n = number / kIndexTableBlockTables; n > 0 && b != nullptr; --n) {
        b = b->next;
    }
    CIndexTable* t = b != nullptr ? b->GetIndexTable(number % kIndexTableBlockTables) : nullptr;
    return t != nullptr ? t->colours : nullptr;
}

namespace {

pageres* open_page(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

// Exact linear entries of the current matrix.
bool linear_is(const DRMatrix& m, float a, float b, float c, float d)
{
    return m.a == a && m.b == b && m.c == c && m.d == d;
}

// The remainder takes the sign of the dividend: -100 % 32 is -4, and adding 32 gives 28. The
// result lies in 0 to n - 1 for an n above 0.
int32_t positive_mod(int64_t v, int32_t n)
{
    int64_t r = v % n;
    while (r < 0) {
        r += n;
    }
    return int32_t(r);
}

// Chooses for each axis whether the phase counts from the near or the far page edge, by the eight
// exact quarter-turn and mirror matrices; other matrices keep -unit on both axes. At resolution
// 600 the unit is 100, so an upright 32 x 32 tile shifts by 28 and 28. With a = -1, d = 1 and a
// page width of 4800, the column is 4900, which leaves 4.
void rephase(IMMDImage* tile, const gglobal* g, const DRMatrix& m)
{
    const int64_t unit = g->resolution / 6;
    const int64_t W = g->pageWidth, H = g->pageHeight;
    int64_t column = -unit, rowBase = -unit;
    if (linear_is(m, 0, 1, -1, 0) || linear_is(m, -1, 0, 0, 1)) {
        column = W + unit;
    } else if (linear_is(m, -1, 0, 0, -1) || linear_is(m, 0, -1, -1, 0)) {
        column = W + unit;
        rowBase = H + unit;
    } else if (linear_is(m, 0, -1, 1, 0) || linear_is(m, 1, 0, 0, -1)) {
        rowBase = H + unit;
    }
    RephaseTile(tile, positive_mod(column, tile->width), positive_mod(rowBase, tile->height));
}

// Widens a 1-bit tile to whole 32-bit words: 32 x (width halved while even, at most five
// times) is the least common multiple of the width and 32.
IMMDImage* widen_bits(IMMDImage* turned)
{
    // Width 12 halves to 3 and gives 96 columns, eight copies of the row; width 64 stays 64.
    // CPcodePutPattern later divides the width by 32 to get a pitch, which needs this multiple.
    int32_t odd = turned->width;
    for (int i = 0; i < 5 && (odd & 1) == 0; ++i) {
        odd >>= 1;
    }
    const int64_t wide = int64_t(odd) * 32;
    const int32_t rowBytes = int32_t(wide / 8);
    const uint64_t bytes = uint64_t(rowBytes) * uint64_t(uint32_t(turned->height));
    auto* bits = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(bytes), 1));
    auto* record = static_cast<IMMDImage*>(IMMDMem_Alloc(sizeof(IMMDImage), 1));
    if (bits == nullptr || record == nullptr) {
        IMMDMem_Free(bits);
        IMMDMem_Free(record);
        return nullptr;
    }
    const auto* src = static_cast<const uint8_t*>(turned->data);
    const int32_t w = turned->width;
    for (int32_t y = 0; y < turned->height; ++y) {
        const uint8_t* from = src + size_t(y) * size_t(turned->rowBytes);
        uint8_t* to = bits + size_t(y) * size_t(rowBytes);
        // Rows of whole bytes can be repeated by copying: width 24 widens to 96, so its 3 bytes
        // are laid down four times in 12.
        if ((w & 7) == 0) {
            for (int32_t at = 0; at < rowBytes; at += w / 8) {
                std::memcpy(to + at, from, size_t(w / 8));
            }
            continue;
        }
        for (int64_t x = 0; x < wide; ++x) {
            // Other widths go bit by bit: with width 12, output column 30 takes source column 6.
            const int32_t c = int32_t(x % w);
            if ((from[c >> 3] >> (7 - (c & 7))) & 1) {
                to[x >> 3] = uint8_t(to[x >> 3] | (0x80 >> (x & 7)));
            }
        }
    }
    record->data = bits;
    record->width = int32_t(wide);
    record->height = turned->height;
    record->rowBytes = rowBytes;
    record->kind = 1;
    return record;
}

void free_record(IMMDImage* image)
{
    if (image != nullptr) {
        IMMDMem_Free(image->data);
        IMMDMem_Free(image);
    }
}

}  // namespace

extern "C" {

// State and device are written after the last step that can fail, so a call that returns an error
// leaves the former pattern in force.
IMMD_EXPORT unsigned short IMMDSetScreen(IMMDImage* tile, unsigned char mode,
                                         unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    gglobal* g = ContextOf(context);
    gstate* gs = page->gstateTop;
    device* dev = page->dev;
    // Number 0 makes a later CPcodePutPattern clear the pattern in the band's environment.
    if (tile == nullptr) {
        gs->pattern = IMMDImage{};
        gs->patternClass = 2;
        gs->patternOpaque = mode;
        dev->patternNumber = 0;
        return 0;
    }
    // A width of 0 would make every tiled spread take a modulo by zero.
    if (tile->height < 1 || tile->height > 16384 || tile->width < 1 || tile->width > 16384 ||
        tile->rowBytes < 1 || tile->data == nullptr) {
        return kIMMDBadArgument;
    }
    const uint8_t kind = tile->kind;
    if ((kind == 8 && dev->pageSpace == 0) ||
        ((kind == 124 || kind == 254) && dev->alphaMode == 0) ||
        (kind != 1 && kind != 8 && kind != 24 && kind != 124 && kind != 254)) {
        return kIMMDBadArgument;
    }
    IMMDImage* turned = nullptr;
    switch (kind) {
    case 1: turned = Rotate1bitImage(tile, &gs->matrix, 0); break;
    case 8: turned = RotateGrayImage(tile, &gs->matrix, 0); break;
    case 254: turned = RotateGrayplusImage(tile, &gs->matrix, 0); break;
    default: turned = RotateRGBImage(tile, &gs->matrix, 0); break;
    }
    if (turned == nullptr) {
        return kIMMDNoMemory;
    }
    if (kind == 1) {
        IMMDImage* wide = widen_bits(turned);
        free_record(turned);
        if (wide == nullptr) {
            return kIMMDNoMemory;
        }
        turned = wide;
    }
    // The shift must come before the cache search: the phase is part of the contents compared, and
    // once cached the pixels are shared and must not be moved.
    if ((g->capabilityFlags & kCapTileRephase) != 0) {
        rephase(turned, g, gs->matrix.ctm);
    }
    const uint16_t number = g->patternCache->SearchPattern(turned);
    if (number == 0) {
        IMMDMem_Free(turned);   // the pixels went with the refusal
        return kIMMDNoMemory;
    }
    if (turned->kind == 1) {
        gs->patternOpaque = dev->alphaMode != 0 ? 1 : mode;
    } else if (dev->alphaMode != 0) {
        gs->patternOpaque = 1;
        gs->patternClass = 2;
    } else {
        // Without alpha blending the alpha kinds were refused above, so the tile has one-byte or
        // four-byte pixels, the two layouts that SearchPatternType reads.
        gs->patternClass = uint8_t(SearchPatternType(turned));
    }
    // The state takes a copy of the record that points at the cached pixels, so just the record
    // itself is freed below.
    gs->pattern = *turned;
    dev->patternNumber = number;
    IMMDMem_Free(turned);
    return 0;
}

IMMD_EXPORT unsigned short IMMDSetImageTable(unsigned short count, IMMDColor* colours, void*,
                                             unsigned long context)
{
    pageres* page = open_page(context);
    if (page == nullptr) {
        return kIMMDBadArgument;
    }
    if ((count != 2 && count != 16 && count != 256) || colours == nullptr) {
        return kIMMDBadArgument;
    }
    // A pair is stored crosswise, entry 1 as imageColor0 and entry 0 as imageColor1, and leaves
    // the device's table number as it was.
    if (count == 2) {
        page->gstateTop->imageColor0 = colours[1];
        page->gstateTop->imageColor1 = colours[0];
        return 0;
    }
    CIndexTableControl* cache = ContextOf(context)->indexTableCache;
    uint16_t number = cache->CheckIndexTable(count, colours);
    if (number == 0xFFFF) {
        number = cache->SetIndexTable(count, colours);
        if (number == kIMMDNoMemory || number == kIMMDBadArgument) {
            return number;
        }
    }
    page->dev->indexTableNumber = number;
    return 0;
}

}  // extern "C"

// The pattern-tile and index-table caches of a context. Tiles and palettes are kept once and
// referred to by number: the paint set-up writes the number into a band's display list and the
// replay finds the tile again in constant time (block index arithmetic).
//
// Ownership: a cache owns its blocks, a block its tiles or tables, a tile its pixels. A state's
// `pattern` shares the cached pixels; numbers stay valid until the cache is disposed or replaced.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>

// A cached tile; Compare says whether a candidate tile has the same contents.
class CColorPattern : public CIMMDObject {
public:
    virtual ~CColorPattern();
    virtual int Compare(const IMMDImage* candidate) const = 0;
    uint16_t number = 0;
    uint32_t size = 0;   // bytes, written by GetTotalSize only
    IMMDImage image{};
};

class CColorSolid : public CColorPattern {
public:
    int Compare(const IMMDImage*) const override { return 0; }
};
class CBitmap : public CColorPattern {
public:
    int Compare(const IMMDImage* candidate) const override;
};
class CImage : public CColorPattern {
public:
    int Compare(const IMMDImage* candidate) const override;
};
class CImageAlpha : public CColorPattern {
public:
    int Compare(const IMMDImage* candidate) const override;
};
class CGray : public CColorPattern {
public:
    int Compare(const IMMDImage* candidate) const override;
};
class CGrayAlpha : public CColorPattern {
public:
    int Compare(const IMMDImage* candidate) const override;
};

inline constexpr int kPatternBlockTiles = 50;
inline constexpr uint16_t kPatternCacheEntries = 16383;   // the placeholder and 16382 tiles
inline constexpr uint16_t kNoPatternNumber = 0xFFFF;

class CPatternBlock : public CIMMDObject {
public:
    virtual ~CPatternBlock() = default;
};

class CColorPatternBlock : public CPatternBlock {
public:
    ~CColorPatternBlock() override;
    // Number of the tile that Compare finds equal, 0 when none.
    uint16_t SearchPattern(const IMMDImage* tile) const;
    void SetPattern(CColorPattern* tile) { tiles[count++] = tile; }
    CColorPattern* GetPattern(int position) const
    {
        return position < count ? tiles[position] : nullptr;
    }
    uint16_t SearchCacheNumber(const IMMDImage* tile) const;

    uint16_t count = 0;
    CColorPatternBlock* next = nullptr;
    CColorPattern* tiles[kPatternBlockTiles] = {};
};

class CPatternControl : public CIMMDObject {
public:
    virtual ~CPatternControl();
    // The tile's number after registering it (the cache keeps the pixels either way), 0 when
    // the tile cannot be kept (its pixels are then freed).
    virtual uint16_t SearchPattern(IMMDImage* tile);
    virtual CColorPattern* GetPattern(uint16_t number);
    virtual uint16_t SearchCacheNumber(const IMMDImage* tile);
    virtual uint16_t DisposePattern();
    virtual uint32_t GetTotalSize();
    virtual uint16_t SetPattern(IMMDImage* tile);

    uint16_t count = 0;   // tiles registered, the placeholder included; 0 while empty
    CColorPatternBlock* firstBlock = nullptr;
    CColorPatternBlock* currentBlock = nullptr;

protected:
    virtual bool GreyCache() const { return false; }
    CColorPattern* Find(const IMMDImage* tile) const;
};

class CColorPatternControl : public CPatternControl {};

class CGrayPatternControl : public CPatternControl {
public:
    uint16_t SearchPattern(IMMDImage* tile) override;

protected:
    bool GreyCache() const override { return true; }
};

// A cached palette. Its colours are always stored as 256 words (the entries beyond
// entryCount are 0), so that no index byte of an image can reach past them.
class CIndexTable : public CIMMDObject {
public:
    virtual ~CIndexTable();
    int Compare(const IMMDColor* colours) const;
    uint16_t number = 0;
    uint16_t entryCount = 0;
    uint32_t* colours = nullptr;   // 256 words, owned
};

inline constexpr int kIndexTableBlockTables = 25;
inline constexpr uint16_t kIndexTableCacheEntries = 32767;
inline constexpr int kPaletteWords = 256;

class CIndexTableBlock : public CIMMDObject {
public:
    virtual ~CIndexTableBlock();
    uint16_t CheckIndexTable(uint16_t count, const IMMDColor* colours) const;
    void SetIndexTable(CIndexTable* table) { tables[count++] = table; }
    CIndexTable* GetIndexTable(int position) const
    {
        return position < count ? tables[position] : nullptr;
    }

    uint16_t count = 0;
    CIndexTableBlock* next = nullptr;
    CIndexTable* tables[kIndexTableBlockTables] = {};
};

class CIndexTableControl : public CIMMDObject {
public:
    virtual ~CIndexTableControl();
    // The number of an equal table, else 0xFFFF.
    uint16_t CheckIndexTable(uint16_t entries, const IMMDColor* colours) const;
    // The new table's number, 0xFF01 or 0xFF02 (as results they cannot clash: at most 32767).
    uint16_t SetIndexTable(uint16_t entries, const IMMDColor* colours);
    // 256 colour words, or null for an unknown number.
    virtual const uint32_t* GetIndexTable(uint16_t number);

    uint16_t count = 0;
    CIndexTableBlock* firstBlock = nullptr;
    CIndexTableBlock* currentBlock = nullptr;
};

// 0 when every pixel of a 32-bit tile is black, 1 when every one is white, 2 otherwise; grey
// tiles (kind 8) are read from their bytes.
int SearchPatternType(const IMMDImage* tile);
// Kind 24 becomes kind 8 of its red bytes; 0 without memory (the image stays as it was).
int ConvertRGBtoGRAY(IMMDImage* image);
// Cyclic re-phasing of a device-oriented tile; unchanged when the work buffer is not available.
void RephaseTile(IMMDImage* tile, int32_t columnShift, int32_t rowShift);

// Which glyph images the rendering library already holds. The cache keeps no pixels: it hands
// out the identifiers 0, 1, 2, ... under which the owning device stores each new glyph image in
// the library's image cache, so a glyph drawn again is placed by its identifier. It only grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

class GList;
class GString;

class FontCacheUnit {
public:
    FontCacheUnit(uint32_t code, int16_t width, int16_t height, uint64_t size, int32_t id,
                  double shift, const void* font = nullptr, double scale = 0)
        : mCode(code), mWidth(width), mHeight(height), mSize(size), mID(id), mShift(shift),
          mFont(font), mScale(scale)
    {
    }
    virtual ~FontCacheUnit() = default;

    uint32_t mCode;   // whole: two-byte codes above 0x7FFF stay apart
    int16_t mWidth;   // pixels
    int16_t mHeight;  // pixels
    uint64_t mSize;   // bytes
    uint8_t mReserved = 0;
    int32_t mID;
    double mShift;    // device pixels
    // Two fonts under one tag and name, or one font at two sizes, never share an entry.
    const void* mFont;
    double mScale;    // device pixels per text-space unit
};

// The entries of one font, by tag and name as read.
class FontCacheSub {
public:
    FontCacheSub(const GString* tag, const GString* name);
    virtual ~FontCacheSub();
    FontCacheSub(const FontCacheSub&) = delete;
    FontCacheSub& operator=(const FontCacheSub&) = delete;

    bool Is(const GString* tag, const GString* name) const;

    GList* mUnits;
    GString* mName;
    GString* mTag;
};

// 1-bit glyph images the cache refused once it was full, kept by the filter alone so that a glyph
// shown again is copied rather than drawn again through the font rasteriser; the rendering
// library still receives it as an uncached image. The key holds everything the drawing reads, so
// a kept image is the image drawing would make. Bounded by bytes: once full it keeps nothing more.
class GlyphMemo {
public:
    struct Key {
        std::string font;        // tag and name as read
        const void* identity;    // the font dictionary
        const void* unit;        // the embedded program drawn from
        uint32_t code;
        uint32_t unicode;        // the first value, which picks the glyph of some fonts
        int32_t emphasis;
        int16_t width, height;
        uint16_t resolution;
        double draw[10];         // CTM and text matrix (2 x 4), x and y shift inside the frame

        bool operator==(const Key& o) const
        {
            return code == o.code && width == o.width && height == o.height &&
                   identity == o.identity && unit == o.unit && unicode == o.unicode &&
                   emphasis == o.emphasis && resolution == o.resolution &&
                   std::memcmp(draw, o.draw, sizeof draw) == 0 && font == o.font;
        }
    };

    explicit GlyphMemo(size_t mostBytes) : mMostBytes(mostBytes) {}

    // The kept image (height rows of the key's (width + 7) / 8 bytes), or null.
    const uint8_t* Find(const Key& key) const;
    // Keeps a copy of `bitmap` while the budget allows.
    void Keep(const Key& key, const uint8_t* bitmap, size_t size);

    size_t mMostBytes;
    size_t mBytes = 0;

private:
    struct Hash {
        size_t operator()(const Key& k) const;
    };
    std::unordered_map<Key, std::vector<uint8_t>, Hash> mKept;
};

class FontCache {
public:
    // An empty cache, disabled until its owner sets mEnabled.
    FontCache(int32_t largestWidth, int32_t largestHeight, uint32_t mostEntries, uint64_t mostBytes);
    virtual ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The cached entry of a glyph, or null.
    // `font` tells apart fonts that share a tag and name; `scale` the sizes of one font.
    FontCacheUnit* Lookup(const GString* tag, const GString* name, uint32_t code, int width,
                          int height, int mode, int noCache, const void* font = nullptr,
                          double scale = 0) const;
    // A new entry with the next identifier, or null when the glyph cannot be cached or the cache
    // is full. The bitmap is not kept.
    FontCacheUnit* Add(const GString* tag, const GString* name, uint32_t code, int width,
                       int height, int mode, int noCache, uint64_t size, const void* bitmap,
                       double shift, const void* font = nullptr, double scale = 0);

    // Whether Add refuses every glyph of this size, mode and transformation from now on (the
    // cache only grows, so a refusal stays a refusal).
    bool Refuses(int width, int height, int mode, int noCache) const
    {
        return mEnabled == 0 || width > mLargestWidth || height > mLargestHeight || mode != 0 ||
               noCache == 1 || uint32_t(mNextID) >= mMostEntries || mBytesInUse > mMostBytes ||
               width <= 0 || height <= 0;
    }

    GList* mGroups;
    int32_t mLargestWidth;
    int32_t mLargestHeight;
    uint64_t mMostBytes;
    uint32_t mMostEntries;
    int32_t mNextID = 0;
    uint64_t mBytesInUse = 0;
    uint8_t mEnabled = 0;
    GlyphMemo mMemo{16u << 20};  // refused glyphs, for the glyph imager

private:
    FontCacheSub* Group(const GString* tag, const GString* name) const;
};

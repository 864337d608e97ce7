// Which glyph images the rendering library already holds. The cache keeps no pixels: it hands
// out the identifiers 0, 1, 2, ... under which the owning device stores each new glyph image in
// the library's image cache, so a glyph drawn again is placed by its identifier. It only grows.
#pragma once

#include <cstdint>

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

    GList* mGroups;
    int32_t mLargestWidth;
    int32_t mLargestHeight;
    uint64_t mMostBytes;
    uint32_t mMostEntries;
    int32_t mNextID = 0;
    uint64_t mBytesInUse = 0;
    uint8_t mEnabled = 0;

private:
    FontCacheSub* Group(const GString* tag, const GString* name) const;
};

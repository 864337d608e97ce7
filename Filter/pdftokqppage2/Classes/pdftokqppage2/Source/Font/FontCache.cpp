/*
 * Gives glyph images the identifiers under which they are stored elsewhere, and separately keeps
 * copies of small bitmaps within a byte budget. FontCache holds one FontCacheSub for each tag and
 * name, and each of those holds the FontCacheUnit entries that Lookup scans. Add asks Refuses
 * first, creates the group when needed and numbers the entry, but does not search for an equal
 * one, so a caller has to try Lookup before it. Deleting the cache deletes its groups and they
 * delete their units, so an entry's pointer lasts as long as the cache. GlyphMemo keeps its own
 * map and shares no counters with the rest.
 */
#include "FontCache.h"

#include "GList.h"
#include "GString.h"

namespace {

bool same(const GString* a, const GString* b)
{
    // A missing string equals another missing one and nothing else, so a font without a name is
    // not mixed with one whose name is empty.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a->cmp(b) == 0;
}

}  // namespace

size_t GlyphMemo::Hash::operator()(const Key& k) const
{
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            h = (h ^ p[i]) * 0x100000001b3ull;
        }
    };
    // The unit, unicode, emphasis and resolution stay out of the hash. Keys that differ just there
    // share a bucket and operator== separates them. The doubles are hashed as raw bytes because
    // operator== compares them with memcmp.
    mix(&k.code, sizeof k.code);
    mix(&k.width, sizeof k.width);
    mix(&k.height, sizeof k.height);
    mix(&k.identity, sizeof k.identity);
    mix(k.draw, sizeof k.draw);
    mix(k.font.data(), k.font.size());
    return size_t(h);
}

const uint8_t* GlyphMemo::Find(const Key& key) const
{
    const auto found = mKept.find(key);
    return found != mKept.end() ? found->second.data() : nullptr;
}

void GlyphMemo::Keep(const Key& key, const uint8_t* bitmap, size_t size)
{
    // The entry's own cost beside its bytes, roughly: the key, the node and the bucket.
    const size_t cost = size + sizeof(Key) + key.font.size() + 64;
    // This test keeps mBytes at or below mMostBytes, so the unsigned subtraction cannot wrap
    // round.
    if (bitmap == nullptr || size == 0 || cost > mMostBytes - mBytes || mKept.count(key) != 0) {
        return;
    }
    mKept.emplace(key, std::vector<uint8_t>(bitmap, bitmap + size));
    mBytes += cost;
}

FontCacheSub::FontCacheSub(const GString* tag, const GString* name)
    : mUnits(new GList()),
      mName(name != nullptr ? new GString(const_cast<GString*>(name)) : nullptr),
      mTag(tag != nullptr ? new GString(const_cast<GString*>(tag)) : nullptr)
{
}

FontCacheSub::~FontCacheSub()
{
    for (int i = 0; i < mUnits->getLength(); ++i) {
        delete static_cast<FontCacheUnit*>(mUnits->get(i));
    }
    delete mUnits;
    delete mName;
    delete mTag;
}

bool FontCacheSub::Is(const GString* tag, const GString* name) const
{
    return same(mName, name) && same(mTag, tag);
}

FontCache::FontCache(int32_t largestWidth, int32_t largestHeight, uint32_t mostEntries,
                     uint64_t mostBytes)
    : mGroups(new GList()),
      mLargestWidth(largestWidth),
      mLargestHeight(largestHeight),
      mMostBytes(mostBytes),
      mMostEntries(mostEntries)
{
}

FontCache::~FontCache()
{
    for (int i = 0; i < mGroups->getLength(); ++i) {
        delete static_cast<FontCacheSub*>(mGroups->get(i));
    }
    delete mGroups;
}

FontCacheSub* FontCache::Group(const GString* tag, const GString* name) const
{
    for (int i = 0; i < mGroups->getLength(); ++i) {
        auto* group = static_cast<FontCacheSub*>(mGroups->get(i));
        if (group->Is(tag, name)) {
            return group;
        }
    }
    return nullptr;
}

FontCacheUnit* FontCache::Lookup(const GString* tag, const GString* name, uint32_t code,
                                 int width, int height, int mode, int noCache, const void* font,
                                 double scale) const
{
    // Neither mEnabled nor the fullness limits of Refuses are tested here, so entries made earlier
    // are still found once the cache is full.
    if (width > mLargestWidth || height > mLargestHeight || mode != 0 || noCache == 1 ||
        mGroups->getLength() == 0) {
        return nullptr;
    }
    FontCacheSub* group = Group(tag, name);
    if (group == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < group->mUnits->getLength(); ++i) {
        auto* unit = static_cast<FontCacheUnit*>(group->mUnits->get(i));
        if (unit->mCode == code && unit->mWidth == width && unit->mHeight == height &&
            unit->mReserved == 0 && unit->mFont == font && unit->mScale == scale) {
            return unit;
        }
    }
    return nullptr;
}

FontCacheUnit* FontCache::Add(const GString* tag, const GString* name, uint32_t code, int width,
                              int height, int mode, int noCache, uint64_t size, const void*,
                              double shift, const void* font, double scale)
{
    if (Refuses(width, height, mode, noCache)) {
        return nullptr;
    }
    FontCacheSub* group = Group(tag, name);
    if (group == nullptr) {
        group = new FontCacheSub(tag, name);
        mGroups->append(group);
    }
    auto* unit = new FontCacheUnit(code, static_cast<int16_t>(width),
                                   static_cast<int16_t>(height), size, mNextID, shift, font, scale);
    group->mUnits->append(unit);
    ++mNextID;
    mBytesInUse += size;
    return unit;
}

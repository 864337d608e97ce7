// The glyph cache: what it serves, what it refuses, and the identifiers it hands out.
#include "FontCache.h"
#include "GList.h"
#include "GString.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Holds a glyph cache to its contract through Add and Lookup alone, with no glyph images: Add gets
// a null pointer and a plain number of bytes. The fixture builds a fresh, enabled cache for each
// of its tests, so identifiers start at 0 and the byte budget is unspent whichever tests ran
// before. Both calls answer a refusal or a miss with null, so each test adds an entry, keeps the
// returned pointer and compares later lookups with it. The two tests outside the fixture make
// their own cache, one left disabled and one using the optional last arguments of the key.
class Cache : public ::testing::Test {
protected:
    // The limits are 248 for width and for height, 1000 identifiers and 4 x 1024 x 1024 bytes.
    // Without mEnabled set, Add and Lookup would return null for everything.
    Cache() : cache(248, 248, 1000, 4194304) { cache.mEnabled = 1; }
    FontCache cache;
    GString tag{"F1"};
    GString name{"Helvetica"};
};

// Each row departs from the cached glyph (10 x 10, mode 0, noCache 0) in one field, so a failing
// row points at a single rule.
struct Refusal {
    int width, height, mode, noCache;
    const char* why;
};

TEST_F(Cache, RefusesWhatCannotBeCached)
{
    // 249 is one above the limit of 248, which tests the edge itself.
    const Refusal cases[] = {
        {249, 10, 0, 0, "wider than the largest glyph"},
        {10, 249, 0, 0, "higher than the largest glyph"},
        {10, 10, 1, 0, "stroke-mode images"},
        {10, 10, 0, 1, "rotated or mirrored font transformations"},
        {0, 10, 0, 0, "an empty glyph"},
    };
    // The cache already holds the glyph 10 x 10: a refused variant must neither be added nor
    // be answered by that entry.
    FontCacheUnit* held = cache.Add(&tag, &name, 65, 10, 10, 0, 0, 100, nullptr, 0);
    ASSERT_NE(held, nullptr);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cache.Add(&tag, &name, 65, c.width, c.height, c.mode, c.noCache, 100, nullptr, 0),
                  nullptr);
        // The mode and noCache rows share tag, name, code and box with the held glyph, so Lookup
        // has to test those two arguments itself; the other rows would miss by size.
        EXPECT_EQ(cache.Lookup(&tag, &name, 65, c.width, c.height, c.mode, c.noCache), nullptr);
    }
    // The held glyph took identifier 0, so five refusals must leave the counter at 1.
    EXPECT_EQ(cache.mNextID, 1) << "no identifier spent on a refusal";
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 10, 10, 0, 0), held);
}

TEST_F(Cache, FindsWhatItAddedByFontCodeAndSize)
{
    FontCacheUnit* a = cache.Add(&tag, &name, 65, 20, 30, 0, 0, 600, nullptr, 0.25);
    ASSERT_NE(a, nullptr);
    // Zero is a valid identifier; failure shows only in a null pointer.
    EXPECT_EQ(a->mID, 0);
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 20, 30, 0, 0), a);
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 21, 30, 0, 0), nullptr) << "another size";
    EXPECT_EQ(cache.Lookup(&tag, &name, 66, 20, 30, 0, 0), nullptr) << "another code";
    GString otherName("Times");
    EXPECT_EQ(cache.Lookup(&tag, &otherName, 65, 20, 30, 0, 0), nullptr)
        << "the same tag with another name is another font";
    FontCacheUnit* b = cache.Add(&tag, &otherName, 65, 20, 30, 0, 0, 600, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mID, 1);
    // One group for each font added, Helvetica and Times, though both use the tag F1.
    EXPECT_EQ(cache.mGroups->getLength(), 2);
}

TEST_F(Cache, HandsOutExactlyAThousandIdentifiers)
{
    std::set<int> ids;
    for (int i = 0; i < 1000; ++i) {
        // Code and height together are new for each i: 255 gives code 255 at height 8, 256 gives
        // code 0 at height 9. At 64 bytes each, the thousand entries stay far below the byte
        // budget, so only the identifiers run out.
        FontCacheUnit* unit = cache.Add(&tag, &name, i % 256, 8, 8 + i / 256, 0, 0, 64, nullptr, 0);
        ASSERT_NE(unit, nullptr) << i;
        ids.insert(unit->mID);
    }
    // A thousand distinct values between 0 and 999 leave no gap and no repeat.
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(*ids.begin(), 0);
    EXPECT_EQ(*ids.rbegin(), 999);
    EXPECT_EQ(cache.Add(&tag, &name, 1, 9, 9, 0, 0, 64, nullptr, 0), nullptr) << "the 1001st";
}

TEST_F(Cache, TheByteBudgetIsTestedBeforeAdding)
{
    // This leaves 4 bytes of the budget. The next 100 bytes still go in, because only the bytes
    // already held are compared; they bring the total to 4194400, after which even 1 byte is
    // refused.
    ASSERT_NE(cache.Add(&tag, &name, 1, 10, 10, 0, 0, 4194300, nullptr, 0), nullptr);
    EXPECT_NE(cache.Add(&tag, &name, 2, 10, 10, 0, 0, 100, nullptr, 0), nullptr)
        << "the entry that passes 4 MiB is still added";
    EXPECT_EQ(cache.Add(&tag, &name, 3, 10, 10, 0, 0, 1, nullptr, 0), nullptr) << "then none";
}

TEST(FontCacheState, ANeverEnabledCacheAddsNothing)
{
    // The size and byte count would be accepted by an enabled cache, so the null results come from
    // mEnabled alone.
    FontCache cache(248, 248, 1000, 4194304);
    GString tag("F1");
    EXPECT_EQ(cache.Add(&tag, &tag, 65, 10, 10, 0, 0, 100, nullptr, 0), nullptr);
    EXPECT_EQ(cache.Lookup(&tag, &tag, 65, 10, 10, 0, 0), nullptr);
}

}  // namespace

// Two font objects under one tag and name (a form's font beside the page's), one font at two
// sizes and two-byte codes that differ above 16 bits each get entries of their own.
TEST(FontCacheKey, FontsSizesAndWideCodesStayApart)
{
    FontCache cache(248, 248, 1000, 4194304);
    cache.mEnabled = 1;
    GString tag("F1"), name("Helvetica");
    // Only the addresses matter: two objects alive together have different ones, though both hold
    // 0.
    const int pageFont = 0, formFont = 0;
    const void* a = &pageFont;
    const void* b = &formFont;
    FontCacheUnit* first = cache.Add(&tag, &name, 65, 10, 12, 0, 0, 120, nullptr, 0, a, 50.0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 10, 12, 0, 0, a, 50.0), first);
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 10, 12, 0, 0, b, 50.0), nullptr) << "another font";
    EXPECT_EQ(cache.Lookup(&tag, &name, 65, 10, 12, 0, 0, a, 50.5), nullptr)
        << "another size with the same box";
    // 0x10041 and 65 (0x41) agree in their low 16 bits, so a key cut to 16 bits would return the
    // first entry here.
    FontCacheUnit* wide = cache.Add(&tag, &name, 0x10041, 10, 12, 0, 0, 120, nullptr, 0, a, 50.0);
    ASSERT_NE(wide, nullptr);
    EXPECT_NE(wide->mID, first->mID);
    EXPECT_EQ(cache.Lookup(&tag, &name, 0x10041, 10, 12, 0, 0, a, 50.0), wide);
    EXPECT_EQ(cache.Lookup(&tag, &name, 0x41, 10, 12, 0, 0, a, 50.0), first);
}

// Memory functions, GString room, GList growth and GHash chaining.
#include "GHash.h"
#include "GList.h"
#include "GString.h"
#include "gmem.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

// A count of zero gives a null pointer, checked before the element size, so gmallocn(0, 0) passes
// while gmallocn(1, 0) ends the job. The exit checks run in a child process, which lets the test
// go on after each of them.
TEST(PDFMemory, CountedAllocationBounds)
{
    EXPECT_EQ(gmallocn(0, 0), nullptr);
    EXPECT_EQ(gmalloc(0), nullptr);
    void* p = gmallocn(4, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(greallocn(p, 0, 4), nullptr);  // frees
    // A request that cannot be met ends the job as a failure: an error line and status 206.
    EXPECT_EXIT(gmallocn(1, 0), testing::ExitedWithCode(206),
                "ERROR: pdftokqppage2: bogus memory allocation size");
    // The bound is strict: INT_MAX / 8 is 268435455, and times 8 that is 2147483640, which still
    // fits an int, yet the request is refused.
    EXPECT_EXIT(gmallocn(INT_MAX / 8, 8), testing::ExitedWithCode(206),
                "ERROR: pdftokqppage2: bogus memory allocation size");
    EXPECT_EXIT(gmallocn(-1, 8), testing::ExitedWithCode(206),
                "ERROR: pdftokqppage2: bogus memory allocation size");
    EXPECT_EXIT(greallocn(nullptr, INT_MAX / 2, 4), testing::ExitedWithCode(206),
                "ERROR: pdftokqppage2: bogus memory allocation size");
    EXPECT_EXIT(gmalloc(-5), testing::ExitedWithCode(206), "ERROR: pdftokqppage2: out of memory");
}

// The room includes the terminating NUL, so length 7 fits in 8 bytes and length 8 needs 16. It
// doubles up to 256 and then grows in steps of 256: 512 characters need 513 bytes and get 768, not
// 1024.
TEST(PDFMemory, StringRoomSteps)
{
    struct Case { int length, room; };
    const Case cases[] = {{0, 8}, {7, 8}, {8, 16}, {255, 256}, {256, 512}, {511, 512},
                          {512, 768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(GString::RoomFor(c.length), c.room);
    }
}

TEST(PDFMemory, StringKeepsNulAndDeletes)
{
    GString s("abc", 3);
    s.append('\0');
    s.append("def");
    ASSERT_EQ(s.getLength(), 7);
    EXPECT_EQ(std::string(s.getCString(), 7), std::string("abc\0def", 7));
    EXPECT_EQ(s.getCString()[7], '\0');
    // Takes out three bytes from index 1, the inner NUL among them: a b c NUL d e f becomes
    // "adef".
    s.del(1, 3);
    EXPECT_EQ(std::string(s.getCString(), size_t(s.getLength())), "adef");
    s.del(0, 0);
    EXPECT_EQ(s.getLength(), 4);
    s.append(&s);  // appending itself survives the buffer being replaced
    EXPECT_STREQ(s.getCString(), "adefadef");
    std::string big(300, 'x');
    s.append(big.c_str());
    s.clear();
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_STREQ(s.getCString(), "");
}

// Only the addresses of the items matter; their values are never read. Checking them after the
// last append shows that growth moved the earlier entries intact.
TEST(PDFMemory, ListDoublesRoom)
{
    GList list;
    int items[100];
    for (int i = 0; i < 100; ++i) {
        list.append(&items[i]);
    }
    ASSERT_EQ(list.getLength(), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(list.get(i), &items[i]);
    }
}

TEST(PDFMemory, HashGrowsAndKeepsDuplicates)
{
    GHash hash(true);
    int values[40];
    for (int i = 0; i < 7; ++i) {
        hash.add(new GString(std::to_string(i).c_str()), &values[i]);
    }
    EXPECT_EQ(hash.getSize(), 7);
    // The eighth entry finds seven buckets full and makes them 2 * 7 + 1 = 15; the sixteenth makes
    // them 2 * 15 + 1 = 31.
    hash.add(new GString("7"), &values[7]);
    EXPECT_EQ(hash.getSize(), 15);
    for (int i = 8; i < 16; ++i) {
        hash.add(new GString(std::to_string(i).c_str()), &values[i]);
    }
    EXPECT_EQ(hash.getSize(), 31);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(hash.lookup(std::to_string(i).c_str()), &values[i]);
    }
    hash.add(new GString("3"), &values[30]);
    EXPECT_EQ(hash.lookup("3"), &values[30]);  // the newer entry is found first
    EXPECT_EQ(hash.remove("3"), &values[30]);
    // Each removal takes one entry, so the older value comes back into view after the newer one is
    // gone.
    EXPECT_EQ(hash.remove("3"), &values[3]);
    EXPECT_EQ(hash.remove("3"), nullptr);

    int seen = 0;
    GHashIter* iter = nullptr;
    GString* key = nullptr;
    void* value = nullptr;
    hash.startIter(&iter);
    while (hash.getNext(&iter, &key, &value)) {
        ++seen;
    }
    EXPECT_EQ(iter, nullptr);
    // 16 keys plus one duplicate, less the two removed.
    EXPECT_EQ(seen, 15);
}

TEST(PDFMemory, EmptyHashIteration)
{
    GHash hash;
    GHashIter* iter = nullptr;
    GString* key = nullptr;
    void* value = nullptr;
    hash.startIter(&iter);
    EXPECT_FALSE(hash.getNext(&iter, &key, &value));
    EXPECT_EQ(iter, nullptr);
    // An iteration left before its end has to be given up through killIter; one that runs out
    // clears the pointer in getNext.
    hash.startIter(&iter);
    hash.killIter(&iter);
    EXPECT_EQ(iter, nullptr);
}

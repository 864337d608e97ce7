// Scoped blocks, owned buffers, exceptions and the plain memory helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "CBuffer.h"
#include "CException.h"
#include "StMalloc.h"
#include "StTMalloc.h"
#include "UMemory.h"

namespace {

// A nonzero code goes through CException::Throw and comes back out of the caught object, and zero
// skips the throw. The result therefore equals the argument on both paths: -50 in, -50 out, with
// no remapping on the way.
OSStatus ThrowingOperation(OSStatus inner)
{
    try {
        if (inner != 0) {
            CException::Throw(inner);
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

} // namespace

TEST(Exception, CodeTravelsUnchanged)
{
    EXPECT_EQ(ThrowingOperation(0), 0);
    EXPECT_EQ(ThrowingOperation(-50), -50);
    EXPECT_EQ(ThrowingOperation(-12345), -12345);
    try {
        CException::DebugThrow(-108, "void f()", __FILE__, __LINE__);
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorCode(), -108);
    }
}

TEST(StMalloc, AllocatesZeroFilledAndReallocates)
{
    StMalloc block(64, true);
    ASSERT_TRUE(block.IsValid());
    // The holder converts itself to a plain pointer. The block still belongs to it, so bytes must
    // not be used after the Allocate call below.
    const unsigned char* bytes = block;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(bytes[i], 0);
    }
    ASSERT_EQ(block.Allocate(16, true), 0);
    EXPECT_TRUE(block.IsValid());
    EXPECT_EQ(static_cast<char*>(block), block.GetPtr());

    // The pointer form takes over memory that was made with std::malloc, so the test must not free
    // it as well.
    StMalloc adopted(static_cast<char*>(std::malloc(8)));  // freed by the holder (ASan checks)
    EXPECT_TRUE(adopted.IsValid());
    StMalloc empty;
    EXPECT_FALSE(empty.IsValid());
}

TEST(StTMalloc, ElementsArePointerSized)
{
    // A count of zero yields no block, even with the fill flag set.
    StTMalloc<const void*> none(0, true);
    EXPECT_FALSE(none.IsValid());

    StTMalloc<const void*> keys(3, true);
    ASSERT_TRUE(keys.IsValid());
    const void** k = keys;
    EXPECT_EQ(k[0], nullptr);
    EXPECT_EQ(k[2], nullptr);
    // Index 4 is the last of the five new elements, so a null there shows that the fill covers the
    // whole larger block.
    ASSERT_EQ(keys.AllocateElement(5, true), 0);
    EXPECT_EQ(keys.GetElements()[4], nullptr);
    // count * 8 does not fit 32 bits: no block rather than a short one
    EXPECT_EQ(keys.AllocateElement(0x20000000u, false), -108);
    // The refused request also costs the five-element block held before it. The size would have
    // been 0x20000000 * 8 = 0x100000000, whose low 32 bits are zero.
    EXPECT_FALSE(keys.IsValid());
}

TEST(CBuffer, AllocateRules)
{
    CBuffer buffer;
    EXPECT_EQ(buffer.Allocate(0, true), -108) << "size 0 on an empty buffer";
    EXPECT_FALSE(buffer.IsValid());

    ASSERT_EQ(buffer.Allocate(8, true), 0);
    void* held = buffer.GetBuffer();
    // Zero is an error only while nothing is held: the same size gave -108 above and gives 0 here.
    EXPECT_EQ(buffer.Allocate(0, false), 0) << "size 0 keeps the held block";
    EXPECT_EQ(buffer.GetBuffer(), held);
    EXPECT_EQ(buffer.GetSize(), 8u);

    const char text[] = "abcdef";  // this form frees the held block first
    // sizeof counts the terminator, so seven bytes are copied and the comparison below includes
    // the NUL.
    ASSERT_EQ(buffer.Allocate(text, sizeof text), 0);
    EXPECT_EQ(std::memcmp(buffer.GetBuffer(), text, sizeof text), 0);
    EXPECT_EQ(buffer.GetSize(), sizeof text);

    buffer.Deallocate();
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetBuffer(), nullptr);

    CBuffer sized(32);
    ASSERT_TRUE(sized.IsValid());
    EXPECT_EQ(static_cast<unsigned char*>(sized.GetBuffer())[31], 0);
}

TEST(CBuffer, CopyFitsOrFails)
{
    struct CopyCase { uint64_t count, offset; OSStatus want; const char* why; };
    // The end of the copy is checked against the 8-byte block: 4 + 4 = 8 passes, 5 + 4 = 9 does
    // not. UINT64_MAX + 1 wraps to 0, so a check on the bare sum would let the last row through.
    constexpr CopyCase kCases[] = {
        {4, 0, 0, "fits at the start"},
        {4, 4, 0, "fits exactly at the end"},
        {5, 4, -50, "one byte too many"},
        {1, 9, -50, "offset beyond the block"},
        {UINT64_MAX, 1, -50, "offset + count wraps around"},
    };
    const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // Each row gets a new zeroed buffer, so any nonzero byte after a refusal would have come
        // from a partial copy.
        CBuffer buffer(8);
        EXPECT_EQ(buffer.Copy(src, c.count, c.offset), c.want);
        if (c.want != 0) {
            const unsigned char* b = static_cast<unsigned char*>(buffer.GetBuffer());
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(b[i], 0) << "nothing copied";
            }
        }
    }
    CBuffer buffer(8);
    ASSERT_EQ(buffer.Copy(src, 3, 5), 0);
    // Three bytes at offset 5 land in bytes 5, 6 and 7, so the last one holds src[2], which is 3.
    EXPECT_EQ(static_cast<unsigned char*>(buffer.GetBuffer())[7], 3);

    CBuffer empty;
    EXPECT_EQ(empty.Copy(src, 4, 0), 0) << "no block: nothing to do";
}

TEST(CBuffer, ClearAfterDetachTouchesNothing)
{
    CBuffer buffer(16);
    std::memset(buffer.GetBuffer(), 0xAB, 16);
    buffer.Clear();
    EXPECT_EQ(static_cast<unsigned char*>(buffer.GetBuffer())[15], 0);

    // The caller owns the block from here on and frees it below. Since the size stays at 16, Clear
    // has to go by the pointer and not by the size.
    void* block = buffer.Detach();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(buffer.GetSize(), 16u) << "the size stays recorded";
    EXPECT_FALSE(buffer.IsValid());
    buffer.Clear();  // used to write 16 bytes through the null block
    std::free(block);

    unsigned char own[4] = {1, 2, 3, 4};
    CBuffer adopted;
    // Attach works on the caller's memory in place, which is why Clear shows up in own.
    adopted.Attach(own, sizeof own);
    adopted.Clear();
    EXPECT_EQ(own[3], 0);
    EXPECT_EQ(adopted.Detach(), own);  // not ours to free
}

TEST(Memory, ZeroMemoryAndFreeMem)
{
    char area[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(zeroMemory(area, 0), 0);
    EXPECT_EQ(zeroMemory(area, -3), 0);
    EXPECT_EQ(area[0], 1);
    // The result is the number of bytes cleared. Five clears indexes 0 to 4 and leaves index 5 at
    // 1, while zero and negative lengths gave 0 and wrote nothing.
    EXPECT_EQ(zeroMemory(area, 5), 5);
    EXPECT_EQ(area[4], 0);
    EXPECT_EQ(area[5], 1);
    // There is no result to check: the call only has to return on null.
    freeMem(nullptr);
}

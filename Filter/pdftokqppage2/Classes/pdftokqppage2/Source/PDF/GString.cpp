// Byte strings. The buffer is replaced only when the room for the new length differs.
#include "GString.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

// Keeps a byte buffer with a trailing NUL and grows it in steps, so that most short appends need
// no allocation. The constructors and append go through Resize, which compares the room for the
// old and new lengths, so mLength must still hold the old length when a growing string calls it.
// Lengths that could overflow an int raise bad_alloc before anything is written.
int GString::RoomFor(int length)
{
    // Smallest multiple of 8 (of 256 from 256 on) strictly above the length: room for the NUL.
    if (length < 256) {
        // Adding 8 before masking leaves a byte for the NUL: length 7 gives 8, length 8 gives 16
        // and length 255 gives 256.
        return (length + 8) & ~7;
    }
    if (length > INT_MAX - 256) {
        throw std::bad_alloc();
    }
    return (length + 256) & ~255;
}

void GString::Resize(int newLength)
{
    if (newLength < 0) {
        throw std::bad_alloc();
    }
    if (mBuffer == nullptr) {
        mBuffer = new char[size_t(RoomFor(newLength))];
    } else if (RoomFor(newLength) != RoomFor(mLength)) {
        char* fresh = new char[size_t(RoomFor(newLength))];
        const int keep = newLength < mLength ? newLength : mLength;
        // Only bytes valid in both lengths are carried over; the caller writes the rest and the
        // final NUL.
        std::memcpy(fresh, mBuffer, size_t(keep));
        fresh[keep] = '\0';
        delete[] mBuffer;
        mBuffer = fresh;
    }
}

GString::GString() : mLength(0), mBuffer(nullptr)
{
    Resize(0);
    mBuffer[0] = '\0';
}

GString::GString(const char* text) : mLength(0), mBuffer(nullptr)
{
    const size_t n = std::strlen(text);
    if (n > size_t(INT_MAX - 256)) {
        throw std::bad_alloc();
    }
    Resize(int(n));
    mLength = int(n);
    std::memcpy(mBuffer, text, n + 1);
}

GString::GString(const char* bytes, int length) : mLength(0), mBuffer(nullptr)
{
    Resize(length);
    mLength = length;
    if (length > 0) {
        std::memcpy(mBuffer, bytes, size_t(length));
    }
    mBuffer[mLength] = '\0';
}

GString::GString(GString* other) : GString(other->mBuffer, other->mLength)
{
}

GString::~GString()
{
    delete[] mBuffer;
}

GString* GString::append(char c)
{
    return append(&c, 1);
}

GString* GString::append(const char* text)
{
    const size_t n = std::strlen(text);
    if (n > size_t(INT_MAX - 256)) {
        throw std::bad_alloc();
    }
    return append(text, int(n));
}

GString* GString::append(const char* bytes, int length)
{
    if (length <= 0) {
        return this;
    }
    if (length > INT_MAX - 256 - mLength) {
        throw std::bad_alloc();
    }
    // The bytes may lie in this very buffer, which Resize may replace.
    const bool inside = bytes >= mBuffer && bytes < mBuffer + mLength;
    const ptrdiff_t offset = inside ? bytes - mBuffer : 0;
    Resize(mLength + length);
    std::memmove(mBuffer + mLength, inside ? mBuffer + offset : bytes, size_t(length));
    mLength += length;
    mBuffer[mLength] = '\0';
    return this;
}

GString* GString::append(GString* other)
{
    return append(other->mBuffer, other->mLength);
}

GString* GString::clear()
{
    // With the length already 0, Resize sees equal rooms and keeps the buffer. A later append that
    // needs more than 8 bytes replaces it.
    mLength = 0;
    mBuffer[0] = '\0';
    Resize(0);
    return this;
}

GString* GString::del(int index, int count)
{
    if (count <= 0) {
        return this;
    }
    // The rest moves down with its NUL; the room is computed from the shorter length already.
    std::memmove(mBuffer + index, mBuffer + index + count, size_t(mLength - index - count + 1));
    mLength -= count;
    Resize(mLength);
    return this;
}

int GString::cmp(const GString* other) const
{
    const int n = mLength < other->mLength ? mLength : other->mLength;
    // Bytes decide first and length only on a tie, so "ab" sorts before "abc". NUL bytes take
    // part, unlike in the overload below, which stops at the first one.
    const int c = std::memcmp(mBuffer, other->mBuffer, size_t(n));
    if (c != 0) {
        return c;
    }
    return mLength - other->mLength;
}

int GString::cmp(const char* text) const
{
    return std::strcmp(mBuffer, text);
}

// Arrays.
#include "Array.h"

#include <climits>

#include "gmem.h"

// Keeps PDF objects in one growable block that owns their values, filled through add by callers or
// by the converting constructor. That constructor brackets its work with Dict's conversion calls,
// and the destructor reports the array's end to Dict when it came from a platform array.
Array::Array() : mElems(nullptr), mSize(0), mLength(0), mRef(1), mPlatform(nullptr)
{
}

Array::Array(CGPDFArray* array)
    : mElems(nullptr), mSize(0), mLength(0), mRef(1), mPlatform(array)
{
    // When the conversion is refused the array stays empty, and EndConversion is not called.
    if (array == nullptr || !Dict::BeginConversion(array, this)) {
        return;
    }
    const size_t n = CGPDFArrayGetCount(array);
    for (size_t i = 0; i < n; ++i) {
        Object obj;
        GetCGPDFArray(i, &obj);
        // add takes over the value, so obj is not freed here.
        add(&obj);
    }
    Dict::EndConversion(array);
}

Array::~Array()
{
    // The items must be freed before the block that holds them.
    for (int i = 0; i < mLength; ++i) {
        mElems[i].free();
    }
    gfree(mElems);
    if (mPlatform != nullptr) {
        Dict::ForgetConversion(mPlatform, this);
    }
}

void Array::add(Object* elem)
{
    if (mLength == mSize) {
        // Doubling: a fixed step copies the whole array again every few elements where the
        // allocator cannot grow in place.
        mSize = mSize < 8 ? 8 : mSize > INT_MAX / 2 ? INT_MAX : 2 * mSize;
        mElems = static_cast<Object*>(greallocn(mElems, mSize, int(sizeof(Object))));
    }
    mElems[mLength++] = *elem;
}

Object* Array::get(int i, Object* dest)
{
    if (i < 0 || i >= mLength) {
        return dest->initNull();
    }
    return mElems[i].fetch(nullptr, dest);
}

Object* Array::getNF(int i, Object* dest)
{
    if (i < 0 || i >= mLength) {
        return dest->initNull();
    }
    return mElems[i].copy(dest);
}

Object* Array::GetCGPDFArray(size_t index, Object* dest)
{
    CGPDFObjectRef value = nullptr;
    if (!CGPDFArrayGetObject(mPlatform, index, &value)) {
        return dest->initNull();
    }
    return Dict::GetObject(value, dest);
}

// A PDF array, shared by reference count (1 when made); the last Object to free it deletes it.
// One made from a platform array converts every element at once; shared platform values are
// converted once and shared while they live (see Dict.h).
#pragma once

#include "Object.h"

class Array {
public:
    Array();
    explicit Array(CGPDFArray* array);
    ~Array();

    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    int incRef() { return ++mRef; }
    int decRef() { return --mRef; }

    int getLength() const { return mLength; }
    // Takes over the object's value; the caller does not free it afterwards.
    void add(Object* elem);
    // A copy of the item; kind null for an index outside the array.
    Object* get(int i, Object* dest);
    Object* getNF(int i, Object* dest);
    // The conversion of one platform element.
    Object* GetCGPDFArray(size_t index, Object* dest);

    CGPDFArray* GetPlatformArray() const { return mPlatform; }

private:
    Object* mElems;
    int mSize;    // room, in items
    int mLength;  // items
    int mRef;
    CGPDFArray* mPlatform;  // not owned; null for arrays built by the content parser
};

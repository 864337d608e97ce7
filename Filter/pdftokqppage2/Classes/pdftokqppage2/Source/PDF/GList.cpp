// Pointer lists.
#include "GList.h"

#include "gmem.h"

// Appends pointers to an array with room for 8 at first; as mInc stays 0, a full array doubles to
// 16, 32 and so on.
GList::GList() : mData(nullptr), mSize(8), mLength(0), mInc(0)
{
    mData = static_cast<void**>(gmallocn(mSize, int(sizeof(void*))));
}

GList::~GList()
{
    gfree(mData);
}

void GList::append(void* item)
{
    if (mLength >= mSize) {
        mSize += mInc > 0 ? mInc : mSize;
        mData = static_cast<void**>(greallocn(mData, mSize, int(sizeof(void*))));
    }
    mData[mLength++] = item;
}

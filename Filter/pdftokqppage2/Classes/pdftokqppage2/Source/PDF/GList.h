// A growable array of untyped pointers. The list never owns its items.
#pragma once

class GList {
public:
    GList();
    ~GList();

    GList(const GList&) = delete;
    GList& operator=(const GList&) = delete;

    int getLength() const { return mLength; }
    // Callers stay below the length.
    void* get(int index) const { return mData[index]; }
    void append(void* item);

private:
    void** mData;
    int mSize;    // room, in items
    int mLength;  // items in use
    int mInc;     // growth step; 0 doubles the room
};

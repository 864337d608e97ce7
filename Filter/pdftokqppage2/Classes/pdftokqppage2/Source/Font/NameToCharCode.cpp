// Glyph-name table: h = 17 * h + byte over the name, probing the next slot on a collision.
#include "NameToCharCode.h"

#include "gmem.h"

#include <cstring>

namespace {

// Growth takes the size to 2 * size + 1, so the slot count stays odd: 31, 63, 127.
constexpr int kInitialSize = 31;

}  // namespace

unsigned NameToCharCode::Hash(const char* name)
{
    // Unsigned arithmetic lets long names wrap harmlessly. "AB" gives 17 * 65 + 66 = 1171, which
    // is slot 24 of 31.
    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        h = 17 * h + *p;
    }
    return h;
}

NameToCharCode::NameToCharCode()
    : mTable(static_cast<Entry*>(gmallocn(kInitialSize, sizeof(Entry)))),
      mSize(kInitialSize),
      mLength(0)
{
    for (int i = 0; i < mSize; ++i) {
        mTable[i].name = nullptr;
        mTable[i].code = 0;
    }
}

NameToCharCode::~NameToCharCode()
{
    for (int i = 0; i < mSize; ++i) {
        gfree(mTable[i].name);
    }
    gfree(mTable);
}

int NameToCharCode::Slot(const char* name) const
{
    return static_cast<int>(Hash(name) % static_cast<unsigned>(mSize));
}

// The size test runs before the search, so the call that finds 15 names in 31 slots grows the
// table to 63 even when its name is already present.
void NameToCharCode::add(const char* name, uint32_t code)
{
    // Growing at half full keeps a free slot for every probe to end on.
    if (mLength >= mSize / 2) {
        Entry* old = mTable;
        const int oldSize = mSize;
        mSize = 2 * mSize + 1;
        mTable = static_cast<Entry*>(gmallocn(mSize, sizeof(Entry)));
        for (int i = 0; i < mSize; ++i) {
            mTable[i].name = nullptr;
            mTable[i].code = 0;
        }
        // A slot depends on mSize, so each entry is placed anew. The name pointers move with their
        // entries, which is why only the old array is freed.
        for (int i = 0; i < oldSize; ++i) {
            if (old[i].name != nullptr) {
                int h = Slot(old[i].name);
                while (mTable[h].name != nullptr) {
                    h = (h + 1 == mSize) ? 0 : h + 1;
                }
                mTable[h] = old[i];
            }
        }
        gfree(old);
    }
    int h = Slot(name);
    while (mTable[h].name != nullptr && std::strcmp(mTable[h].name, name) != 0) {
        h = (h + 1 == mSize) ? 0 : h + 1;
    }
    if (mTable[h].name == nullptr) {
        mTable[h].name = copyString(name);
        ++mLength;
    }
    mTable[h].code = code;
}

// A free slot ends the search; this holds because entries are never removed singly.
uint32_t NameToCharCode::lookup(const char* name) const
{
    int h = Slot(name);
    while (mTable[h].name != nullptr) {
        if (std::strcmp(mTable[h].name, name) == 0) {
            return mTable[h].code;
        }
        h = (h + 1 == mSize) ? 0 : h + 1;
    }
    return 0;
}

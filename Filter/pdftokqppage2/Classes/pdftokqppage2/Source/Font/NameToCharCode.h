// Glyph name to code: an open-addressing hash table that owns copies of its names. Names that
// are not in the table look up as 0.
#pragma once

#include <cstdint>

class NameToCharCode {
public:
    NameToCharCode();
    ~NameToCharCode();
    NameToCharCode(const NameToCharCode&) = delete;
    NameToCharCode& operator=(const NameToCharCode&) = delete;

    // An existing name takes the new code.
    void add(const char* name, uint32_t code);
    uint32_t lookup(const char* name) const;

    // h = 17 * h + byte over the name; the width tables of the standard fonts hash alike.
    static unsigned Hash(const char* name);

    int getSize() const { return mSize; }  // slots
    int getLength() const { return mLength; }

private:
    struct Entry {
        char* name;  // owned; NULL for a free slot
        uint32_t code;
    };
    int Slot(const char* name) const;

    Entry* mTable;
    int mSize;
    int mLength;
};

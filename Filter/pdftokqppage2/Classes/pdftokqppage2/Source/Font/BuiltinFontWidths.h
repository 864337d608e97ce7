// Advance widths of a standard font by glyph name: a chained hash table over static records.
// The records live for the whole process; a table only links them, so it owns its bucket
// array alone.
#pragma once

#include <cstdint>

struct BuiltinFontWidth {
    const char* name;
    uint16_t width;          // 1/1000 of the font size
    BuiltinFontWidth* next;  // chain of the same bucket, set by BuiltinFontWidths
};

class BuiltinFontWidths {
public:
    BuiltinFontWidths(BuiltinFontWidth* widths, int count);
    ~BuiltinFontWidths();
    BuiltinFontWidths(const BuiltinFontWidths&) = delete;
    BuiltinFontWidths& operator=(const BuiltinFontWidths&) = delete;

    // False, with width untouched, for a name that is not in the table.
    bool getWidth(const char* name, uint16_t* width) const;

private:
    BuiltinFontWidth** mTable;
    int mSize;  // buckets, one per record
};

// Gives every standard font record its width table. The tables are made once per process:
// rebuilding would link the same records into the same chains, so every font object keeps a
// valid table however many configurations the process makes.
void initBuiltinFontTables();

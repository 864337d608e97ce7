// Width tables of the standard fonts; same name hash as the glyph-name tables.
#include "BuiltinFontWidths.h"

#include "BuiltinFontTables.h"
#include "NameToCharCode.h"
#include "gmem.h"

#include <cstring>

// Builds hash tables of glyph widths over static records and looks names up in them. The
// constructor threads the records into bucket chains through their own next fields, getWidth walks
// one chain comparing names, and initBuiltinFontTables makes one table for each standard font.
// Because the chains live in the records, a record can belong to only one table at a time.
BuiltinFontWidths::BuiltinFontWidths(BuiltinFontWidth* widths, int count)
    : mTable(static_cast<BuiltinFontWidth**>(gmallocn(count > 0 ? count : 1,
                                                     sizeof(BuiltinFontWidth*)))),
      mSize(count > 0 ? count : 1)
{
    for (int i = 0; i < mSize; ++i) {
        mTable[i] = nullptr;
    }
    // Head insertion: of two records with one name the later one is found.
    for (int i = 0; i < count; ++i) {
        // mSize is at least 1 even for an empty table, so the modulo has no zero divisor.
        const unsigned h = NameToCharCode::Hash(widths[i].name) % static_cast<unsigned>(mSize);
        widths[i].next = mTable[h];
        mTable[h] = &widths[i];
    }
}

BuiltinFontWidths::~BuiltinFontWidths()
{
    gfree(mTable);
}

bool BuiltinFontWidths::getWidth(const char* name, uint16_t* width) const
{
    const unsigned h = NameToCharCode::Hash(name) % static_cast<unsigned>(mSize);
    for (const BuiltinFontWidth* p = mTable[h]; p != nullptr; p = p->next) {
        if (std::strcmp(p->name, name) == 0) {
            *width = p->width;
            return true;
        }
    }
    return false;
}

void initBuiltinFontTables()
{
    static bool built = false;
    if (built) {
        return;
    }
    for (int i = 0; i < nBuiltinFonts; ++i) {
        builtinFonts[i].widths =
            new BuiltinFontWidths(builtinFontWidthTabs[i], builtinFontWidthCounts[i]);
    }
    built = true;
}

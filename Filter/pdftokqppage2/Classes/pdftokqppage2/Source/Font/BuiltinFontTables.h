// The 14 standard fonts with their metrics, and the substitution order the font objects index
// by the descriptor's flags. Generated data (BuiltinFontTables.cpp); initBuiltinFontTables
// (BuiltinFontWidths.h) fills each record's width table.
#pragma once

#include "BuiltinFontWidths.h"

struct BuiltinFont {
    const char* name;
    const char* const* defaultBaseEnc;  // 256 glyph names
    short ascent;                       // 1/1000 of the font size, like every value here
    short descent;
    short bbox[4];                      // left, bottom, right, top
    BuiltinFontWidths* widths;          // set by initBuiltinFontTables
};

constexpr int nBuiltinFonts = 14;
constexpr int nBuiltinFontSubsts = 12;

extern BuiltinFont builtinFonts[nBuiltinFonts];
extern BuiltinFont* const builtinFontSubst[nBuiltinFontSubsts];

// Per face, in builtinFonts order: its width records and their count.
extern BuiltinFontWidth* const builtinFontWidthTabs[nBuiltinFonts];
extern const int builtinFontWidthCounts[nBuiltinFonts];

extern BuiltinFontWidth courierWidthsTab[];
extern BuiltinFontWidth courierBoldWidthsTab[];
extern BuiltinFontWidth courierBoldObliqueWidthsTab[];
extern BuiltinFontWidth courierObliqueWidthsTab[];
extern BuiltinFontWidth helveticaWidthsTab[];
extern BuiltinFontWidth helveticaBoldWidthsTab[];
extern BuiltinFontWidth helveticaBoldObliqueWidthsTab[];
extern BuiltinFontWidth helveticaObliqueWidthsTab[];
extern BuiltinFontWidth symbolWidthsTab[];
extern BuiltinFontWidth timesBoldWidthsTab[];
extern BuiltinFontWidth timesBoldItalicWidthsTab[];
extern BuiltinFontWidth timesItalicWidthsTab[];
extern BuiltinFontWidth timesRomanWidthsTab[];
extern BuiltinFontWidth zapfDingbatsWidthsTab[];

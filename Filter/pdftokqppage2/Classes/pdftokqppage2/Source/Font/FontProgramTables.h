// Standard data of the font-program readers: the compact format's 391 standard strings and
// its three predefined charsets (string ids, glyph 0 first), and the 258 standard Macintosh
// glyph names of the TrueType post table (glyph 1 named "null", glyph 2 "CR"). Generated data
// (FontProgramTables.cpp).
#pragma once

#include <cstdint>

constexpr int kType1CStdStringCount = 391;
constexpr int kType1CISOAdobeCharsetSize = 229;
constexpr int kType1CExpertCharsetSize = 166;
constexpr int kType1CExpertSubsetCharsetSize = 87;
constexpr int kMacGlyphNameCount = 258;

extern const char* const type1CStdStrings[kType1CStdStringCount];
extern const uint16_t type1CISOAdobeCharset[kType1CISOAdobeCharsetSize];
extern const uint16_t type1CExpertCharset[kType1CExpertCharsetSize];
extern const uint16_t type1CExpertSubsetCharset[kType1CExpertSubsetCharsetSize];
extern const char* const macGlyphNames[kMacGlyphNameCount];

// The seven built-in encodings of the font layer: 256 glyph names each, NULL where a code has
// no glyph. Generated data (FontEncodingTables.cpp); the arrays live for the whole process.
#pragma once

extern const char* const standardEncoding[256];
extern const char* const macRomanEncoding[256];
extern const char* const winAnsiEncoding[256];
extern const char* const macExpertEncoding[256];
extern const char* const expertEncoding[256];
extern const char* const symbolEncoding[256];
extern const char* const zapfDingbatsEncoding[256];

// File helpers of the font configuration and its map readers: line reading that accepts LF, CR
// and CR LF, joining a folder with a name, and hexadecimal tokens.
#pragma once

#include <cstdint>
#include <cstdio>

class GString;

// Reads at most size - 1 characters up to and including the line's end; the buffer is always
// terminated. NULL when the file ended before any character was read.
char* getLine(char* buffer, int size, FILE* file);

// Changes and returns path: "." keeps it, ".." drops its last component, any other name is
// appended after a "/".
GString* appendToPath(GString* path, const char* name);

// Hexadecimal digits to a value; false for no digits, more than 8, or a non-hexadecimal one.
bool ParseHex(const char* text, int length, uint32_t* value);

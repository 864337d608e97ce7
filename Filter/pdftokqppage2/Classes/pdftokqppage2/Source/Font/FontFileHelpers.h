// Two file helpers of the font configuration: line reading that accepts LF, CR and CR LF, and
// joining a folder with a name.
#pragma once

#include <cstdio>

class GString;

// Reads at most size - 1 characters up to and including the line's end; the buffer is always
// terminated. NULL when the file ended before any character was read.
char* getLine(char* buffer, int size, FILE* file);

// Changes and returns path: "." keeps it, ".." drops its last component, any other name is
// appended after a "/".
GString* appendToPath(GString* path, const char* name);

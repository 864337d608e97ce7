// The folders that hold the marks' working files: the print cache
// /Library/Caches/Kolva/IJPrinter/PrintCache and, on old systems, /tmp/KOLVALaser/Stampmarks.
// They hold one job's private pictures: missing levels are made 0700, and an existing level
// must be a real folder, never a link planted in its place.
#pragma once

#include <cstddef>

// /Library/Caches/Kolva/IJPrinter[/level1[/level2]] with every missing level made; either level
// may be null, and a level is one folder name. The path goes into the caller's buffer of size
// bytes (at least 256). 0, or -50 when a level is not a usable folder, a name is not a single
// component or the path does not fit (the buffer then holds an empty text).
int checkCachesDirWithCreate(const char* level1, const char* level2, char* path, size_t size);
// Makes every missing level of an absolute path of fewer than 256 bytes; 1 when it made any,
// else 0. It stops at a level that is not a folder (a file, a link) or cannot be made.
int checkDirectoryCreate(const char* path);

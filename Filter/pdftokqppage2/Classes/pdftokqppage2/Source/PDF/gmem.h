// The memory functions of the PDF and font layers. Blocks come from the C allocator and are
// freed with gfree. Running out of memory, or a counted size that fails the bounds check, ends
// the process with status 1 after a raw message on standard error: callers never see null for
// a non-zero size. Sizes that come from a document must be checked before they get here.
#pragma once

#include <cstddef>

void* gmalloc(int size);
void* grealloc(void* block, int size);
// count * size, accepted only for size > 0, count >= 0 and count < INT_MAX / size.
void* gmallocn(int count, int size);
void* greallocn(void* block, int count, int size);
void gfree(void* block);
char* copyString(const char* text);

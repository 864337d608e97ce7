// Allocation that never answers null for a real request: the layers above do not test.
#include "gmem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The job ends as every failed job does: an error line for the printing system and the
// failure status (-50 as the process sees it). Nothing above can go on without the block, and
// no destructor may run over the half-made objects.
[[noreturn]] void die(const char* message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: pdftokqppage2: %s (status -108)\n", message);
    std::fflush(stderr);
    std::_Exit(206);
}

bool counted_size_ok(int count, int size)
{
    return size > 0 && count >= 0 && count < INT_MAX / size;
}

}  // namespace

void* gmalloc(int size)
{
    if (size == 0) {
        return nullptr;
    }
    void* p = size > 0 ? std::malloc(size_t(size)) : nullptr;
    if (p == nullptr) {
        die("out of memory");
    }
    return p;
}

void* grealloc(void* block, int size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    void* p = size > 0 ? std::realloc(block, size_t(size)) : nullptr;
    if (p == nullptr) {
        die("out of memory");
    }
    return p;
}

void* gmallocn(int count, int size)
{
    if (count == 0) {
        return nullptr;
    }
    if (!counted_size_ok(count, size)) {
        die("bogus memory allocation size");
    }
    return gmalloc(count * size);
}

void* greallocn(void* block, int count, int size)
{
    if (count == 0) {
        std::free(block);
        return nullptr;
    }
    if (!counted_size_ok(count, size)) {
        die("bogus memory allocation size");
    }
    return grealloc(block, count * size);
}

void gfree(void* block)
{
    std::free(block);
}

char* copyString(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    if (n > size_t(INT_MAX)) {
        die("out of memory");
    }
    char* p = static_cast<char*>(gmalloc(int(n)));
    std::memcpy(p, text, n);
    return p;
}

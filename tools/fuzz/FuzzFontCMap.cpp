// Fuzz target: a CMap file that may use itself, and decoding through it.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzCMap(data, size);
}

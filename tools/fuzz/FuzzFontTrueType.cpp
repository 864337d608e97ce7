// Fuzz target: a TrueType program: directory, character maps, post names and the repaired copy, read again.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzTrueType(data, size);
}

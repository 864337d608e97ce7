// Fuzz target: the clear text of a Type 1 program: name and encoding.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzType1(data, size);
}

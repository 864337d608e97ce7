// Fuzz target: a compact-format program for a simple font: name, encoding, strings and charsets.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzType1C(data, size);
}

// Fuzz target: a ToUnicode CMap stream read as 8-bit and as 16-bit codes.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzToUnicode(data, size);
}

// Fuzz target: the structure of a compact-format program, CID-keyed ones included, and the positions it reports.
#include "FontFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fontfuzz::FuzzCff(data, size);
}

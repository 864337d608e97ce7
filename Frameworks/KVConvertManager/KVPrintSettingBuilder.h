// Builds the print setting and the CUPS option parameters of one job from the PPD and the
// job's options, deterministically. The defaults and the option names understood are listed
// in README.md.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// Both out dictionaries are +1 results. envp may be null (the process environment is used).
// document (the job's platform PDF document, may be null) is narrowed to the pages "page-ranges"
// selects, and gives "Landscape" when no option does.
// Answers 0, -108 when the PPD cannot be found or opened, -50 for an unusable value.
int32_t KVBuildPrintSetting(char* const* argv, uint32_t argc, char* const* envp,
                            const void* document, CFDictionaryRef* printSetting,
                            CFDictionaryRef* cupsOptions);

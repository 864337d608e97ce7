// The system version as the font code reads it: the version file parsed through the object
// layer's own entry points fetched by name. 100900 (10.9.0) whenever it cannot be read.
#ifndef KV_OSVERSION_H
#define KV_OSVERSION_H

#include <cstdint>

constexpr int32_t kOSVersionFallback = 100900;

// Cached after the first call.
int32_t OSVersion();
// The number of a "NN.m[m][.p[p]][.]" text of 4 to 8 characters with a major number above 0,
// else the fallback.
int32_t OSVersionParse(const char* text);

// The cache of OSVersion; 0 until it was read.
extern int32_t gOSVersion;

#endif

// Status codes of the base services: signed 32-bit, 0 for success. The base services raise only
// the constants below; every other code comes from a platform call or a callee and travels on
// unchanged.
#ifndef KV_BASE_STATUS_H
#define KV_BASE_STATUS_H

#include <cstdint>

typedef int32_t OSStatus;

enum : OSStatus {
    kStatusNoError = 0,
    kStatusBadParameter = -50,        // bad argument, missing item, wrong kind, failed file call
    kStatusNoMemory = -108,           // no memory, or a required out-argument was NULL
    kStatusFrameworkNotLoaded = -4960 // a framework bundle that cannot be loaded by path
};

#endif

// Message records of the settings framework. Little-endian, naturally aligned; every record
// starts with the same 24-byte header and is zero-filled before its fields are set.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    kConvertManagerInitialize = 1007,
    kConvertManagerInitializeRelease = 1006,   // 1007 is released under this number
    kConvertManagerConvert = 3007,
    kConvertManagerGetFilterParameter = 3100,
    kConvertManagerGetCUPSOptionParameter = 3103,
    kConvertManagerTerminate = 2000,
    kConvertManagerReleaseBit = 0x80000000u,
    kConvertManagerRecordVersion = 0x00010000u,
};

struct SConvertManagerHeader {
    uint32_t size;       // bytes of the whole record
    uint32_t version;    // kConvertManagerRecordVersion
    uint64_t context;    // 0 before the initialise message
    uint8_t reserved;    // 0
    uint8_t pad[7];
};

struct SConvertManagerInitialize {
    SConvertManagerHeader header;
    uint32_t interfaceVersion;   // kConvertManagerRecordVersion
    uint32_t zero1;
    uint64_t zero2;
    uint32_t returned32;         // written by the framework
    uint32_t zero3;
    uint64_t returned64;         // written by the framework
    CFStringRef printerID;       // the queue name
};

struct SConvertManagerConvert {
    SConvertManagerHeader header;
    char* const* argv;
    uint32_t argc;
    uint32_t zero;
    char* const* envp;
    const void* document;        // the job's platform PDF document
};

struct SConvertManagerGetDictionary {
    SConvertManagerHeader header;
    CFDictionaryRef dictionary;  // written by the framework; the record's reference, not ours
};

struct SConvertManagerTerminate {
    SConvertManagerHeader header;
};

static_assert(sizeof(SConvertManagerHeader) == 24);
static_assert(sizeof(SConvertManagerInitialize) == 64);
static_assert(offsetof(SConvertManagerInitialize, returned32) == 40);
static_assert(offsetof(SConvertManagerInitialize, returned64) == 48);
static_assert(offsetof(SConvertManagerInitialize, printerID) == 56);
static_assert(sizeof(SConvertManagerConvert) == 56);
static_assert(offsetof(SConvertManagerConvert, argc) == 32);
static_assert(offsetof(SConvertManagerConvert, envp) == 40);
static_assert(offsetof(SConvertManagerConvert, document) == 48);
static_assert(sizeof(SConvertManagerGetDictionary) == 32);
static_assert(offsetof(SConvertManagerGetDictionary, dictionary) == 24);
static_assert(sizeof(SConvertManagerTerminate) == 24);

// The one entry point of the settings framework; the third argument is always null.
extern "C" typedef int32_t (*SendMessageToConvertManagerProc)(uint32_t message, void* record,
                                                              void* reply);

// The status monitor of a bidirectional printer link: bound on every job, its instance made only
// on a bidirectional link; it wraps the XIO plug-in instance in an I/O handler.
#pragma once

#include "CKVWardenFramework.h"

#include <cstddef>
#include <cstdint>

class CPTKPDataManager;

struct SKVWardenInitialize {
    int32_t utilityType;
    int32_t zero1;
    CFStringRef deviceID;
    CFStringRef queueName;
    int32_t processID;
    int32_t jobID;
    int32_t jobAttribute;
    uint8_t zero2[108];
};
static_assert(offsetof(SKVWardenInitialize, deviceID) == 8);
static_assert(offsetof(SKVWardenInitialize, processID) == 24);
static_assert(offsetof(SKVWardenInitialize, jobAttribute) == 32);
static_assert(sizeof(SKVWardenInitialize) == 144);

struct SKVWardenIOSetup {
    uint8_t zero[128];
};

class CKVWardenManager {
public:
    CKVWardenManager() = default;
    // Releases the binding only; the instance lives to the end of the process.
    virtual ~CKVWardenManager() = default;
    CKVWardenManager(const CKVWardenManager&) = delete;
    CKVWardenManager& operator=(const CKVWardenManager&) = delete;

    virtual OSStatus GetUtilityType(int32_t* out);
    virtual OSStatus GetJobAttribute(int32_t* out);

    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    [[nodiscard]] OSStatus InitializeKVWarden();
    [[nodiscard]] OSStatus IOSetup(_QIOHandlerInstance* plugin, _QIOHandlerInstance** handler);
    void IORelease(_QIOHandlerInstance* handler);
    void* GetKVWardenInstance() const { return mInstance; }

private:
    bool IsUTMachineBundleExist() const;

    CKVWardenFramework mFramework;
    void* mInstance = nullptr;
    CPTKPDataManager* mDataManager = nullptr;
};

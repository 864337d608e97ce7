// Binding of the status-monitor framework; eight entry points are required, three are called.
#pragma once

#include "CCFBundle.h"

#include <cstdint>
#include <string>

// Left opaque: handlers are only passed along by pointer here, so their layout is not needed.
struct _QIOHandlerInstance;

class CKVWardenFramework : public CCFBundle {
public:
    CKVWardenFramework() = default;
    ~CKVWardenFramework() override = default;

    [[nodiscard]] OSStatus OnInitialize(const std::string& driverBasePath);
    // Fills *instance, which IOSetup and IORelease then take as their first argument.
    [[nodiscard]] OSStatus InitializeKVWarden(void* record, void** instance);
    [[nodiscard]] OSStatus IOSetup(void* instance, void* setup, _QIOHandlerInstance* plugin,
                                   _QIOHandlerInstance** handler);
    OSStatus IORelease(void* instance, _QIOHandlerInstance* handler);

private:
    using InitializeProc = int32_t (*)(void*, void**);
    using IOSetupProc = int32_t (*)(void*, void*, _QIOHandlerInstance*, _QIOHandlerInstance**);
    using IOReleaseProc = int32_t (*)(void*, _QIOHandlerInstance*);

    // The typed pointers are the ones called; null means not bound, and the matching method then
    // answers -50.
    InitializeProc mInitialize = nullptr;
    // Untyped because it is resolved but not called by this class, as are the four void pointers
    // below.
    void* mTerminal = nullptr;
    IOSetupProc mIOSetup = nullptr;
    IOReleaseProc mIORelease = nullptr;
    void* mGetICInfo = nullptr;
    void* mLaunchKVW = nullptr;
    void* mQuitKVW = nullptr;
    void* mLaunchTESMAR = nullptr;
};

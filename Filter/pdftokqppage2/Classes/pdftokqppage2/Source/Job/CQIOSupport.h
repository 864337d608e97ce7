// Binding of the communication-support framework: printer addresses, the address type and XIO
// plug-in instances for a queue.
#pragma once

#include "CCFBundle.h"

#include <cstdint>

class CCFData;
struct _QIOHandlerInstance;

class CQIOSupport : public CCFBundle {
public:
    using AddressTypeCallback = int32_t (*)(void* context);

    CQIOSupport() = default;
    ~CQIOSupport() override = default;

    // Every one of the nine entry points is required; the first missing one gives -50.
    [[nodiscard]] OSStatus OnInitialize();
    // Adopts the framework's new address; -108 when there is none.
    [[nodiscard]] OSStatus CreateQIOAddressFromQNameV2(CFStringRef queueName, CCFData* out);
    [[nodiscard]] OSStatus XIOPluginInstanceSetup(CFStringRef queueName, void* reserved1,
                                                  void* reserved2, _QIOHandlerInstance** out);
    OSStatus XIOPluginInstanceRelease(_QIOHandlerInstance* instance);
    [[nodiscard]] OSStatus Extension(int32_t code, void* block);
    // The address type of the printer; the framework calls `callback` while it works and stops
    // when it answers -1.
    [[nodiscard]] OSStatus GetAddressTypeV4(CFDataRef address, CFStringRef attribute,
                                            int32_t* type, AddressTypeCallback callback,
                                            void* context);

private:
    using CreateAddressProc = CFDataRef (*)(CFStringRef);
    using InstanceSetupProc = int32_t (*)(CFStringRef, void*, void*, _QIOHandlerInstance**);
    using InstanceReleaseProc = int32_t (*)(_QIOHandlerInstance*);
    using ExtensionProc = int32_t (*)(int32_t, void*);

    void* mCreateAddressFromQName = nullptr;
    CreateAddressProc mCreateAddressFromQNameV2 = nullptr;
    void* mCreateAddressFromDeviceURI = nullptr;
    void* mCreateAddressFromDeviceURIv2 = nullptr;
    void* mCreateInfoFromQName = nullptr;
    void* mUTPreferenceDataBase = nullptr;
    InstanceSetupProc mInstanceSetup = nullptr;
    InstanceReleaseProc mInstanceRelease = nullptr;
    ExtensionProc mExtension = nullptr;
};

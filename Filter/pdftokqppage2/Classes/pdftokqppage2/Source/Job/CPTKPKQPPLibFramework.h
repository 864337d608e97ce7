// Binding of the page-language encoder library: found by its bundle identifier, else under the
// PPD's driver base path, and reached through its single message entry point.
#pragma once

#include "CCFBundle.h"

#include <cstdint>

class CCFString;
class CCFURL;
class CPTKPDataManager;

class CPTKPKQPPLibFramework : public CCFBundle {
public:
    using SendMessageProc = int32_t (*)(int32_t message, void* record, void* reserved);

    CPTKPKQPPLibFramework() = default;
    ~CPTKPKQPPLibFramework() override = default;

    // Binds the library; the data manager is kept (not owned) for the PPD.
    [[nodiscard]] OSStatus OnInitialize(CPTKPDataManager* dataManager);
    // The entry point's result, unchanged; -50 while unbound.
    [[nodiscard]] OSStatus SendMessageToKQPPLib(int32_t message, void* record, void* reserved);

    [[nodiscard]] OSStatus GetIdentifier(CCFString* out) const;
    [[nodiscard]] OSStatus GetPath(CCFURL* out) const;

private:
    CPTKPDataManager* mDataManager = nullptr;
    SendMessageProc mSendMessage = nullptr;
};
